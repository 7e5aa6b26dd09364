#pragma once

// Reading an NTFS volume's file table from the answers of FSCTL_ENUM_USN_DATA. The answers are
// parsed here, without Windows types, so the parser runs in both builds; the control call itself
// lives in the Windows half of the index build.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kx::search {

inline constexpr std::size_t kUsnAnswerBytes = 262144;
inline constexpr std::size_t kUsnRecordHeaderBytes = 60;  // the fixed part of USN_RECORD_V2
inline constexpr std::uint64_t kVolumeRootRecord = 5;     // the root folder of an NTFS volume
inline constexpr std::uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;

inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;
inline constexpr std::uint32_t kAttrOffline = 0x1000;
inline constexpr std::uint32_t kAttrRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kAttrRecallOnDataAccess = 0x400000;
// Cloud placeholders and offline files: their data is not on the disk.
inline constexpr std::uint32_t kAttrNotLocal = kAttrOffline | kAttrRecallOnOpen | kAttrRecallOnDataAccess;

// One entry of the table, filed under its parent's record number.
struct VolumeRecord {
    std::string name;          // UTF-8; unpaired surrogates became U+FFFD
    std::uint64_t record = 0;  // low 48 bits of the file reference number
    std::uint32_t time = 0;    // index time of the record's time stamp
    bool folder = false;
    bool system = false;
};

struct VolumeTable {
    VolumeTable();

    std::unordered_map<std::uint64_t, std::vector<VolumeRecord>> children;  // by parent record number
    std::uint64_t kept = 0;
};

// Files the records of one answer (8-byte next start number, then USN_RECORD_V2 records) into
// `table`. Returns the next start number, or nullopt when the answer holds 8 bytes or fewer.
// Outside data: every length and offset is checked against the bytes actually returned.
std::optional<std::uint64_t> parse_usn_answer(std::span<const std::uint8_t> answer, VolumeTable& table);

// One FSCTL_ENUM_USN_DATA call from `start`: the returned bytes, or nullopt when the call failed
// (the end of the table included). The span must stay valid until the next call.
using UsnEnumCall = std::function<std::optional<std::span<const std::uint8_t>>(std::uint64_t start)>;

// Calls from start 0 until a call fails, an answer holds 8 bytes or fewer, or the next start
// number equals the one just used.
void read_volume_table(const UsnEnumCall& call, VolumeTable& table);

}  // namespace kx::search
