#include "kx/search/volume_table.h"

#include <cstring>

#include "kx/core/text.h"
#include "kx/search/index_builder.h"

namespace kx::search {
namespace {

// Field offsets of USN_RECORD_V2.
constexpr std::size_t kRecordLengthAt = 0;
constexpr std::size_t kMajorVersionAt = 4;
constexpr std::size_t kFileReferenceAt = 8;
constexpr std::size_t kParentReferenceAt = 16;
constexpr std::size_t kTimeStampAt = 32;
constexpr std::size_t kAttributesAt = 52;
constexpr std::size_t kNameLengthAt = 56;
constexpr std::size_t kNameOffsetAt = 58;

template <typename T>
T read_le(const std::uint8_t* p) {
    T value{};
    std::memcpy(&value, p, sizeof(T));
    return value;
}

bool is_dot_name(std::string_view name) {
    return name == "." || name == "..";
}

// Keeps folders, and files whose data is on the disk.
bool record_is_kept(std::uint32_t attributes) {
    return (attributes & kAttrDirectory) != 0 || (attributes & kAttrNotLocal) == 0;
}

std::string decode_name(const std::uint8_t* p, std::size_t bytes) {
    std::u16string units(bytes / 2, u'\0');
    std::memcpy(units.data(), p, units.size() * 2);
    return core::utf16_to_utf8(units);
}

// One record of `length` bytes, already known to lie inside the answer.
void file_record(const std::uint8_t* rec, std::size_t length, VolumeTable& table) {
    if (read_le<std::uint16_t>(rec + kMajorVersionAt) != 2) {
        return;
    }
    const auto attributes = read_le<std::uint32_t>(rec + kAttributesAt);
    if (!record_is_kept(attributes)) {
        return;
    }
    const std::size_t name_length = read_le<std::uint16_t>(rec + kNameLengthAt);
    const std::size_t name_offset = read_le<std::uint16_t>(rec + kNameOffsetAt);
    if (name_length == 0 || name_offset < kUsnRecordHeaderBytes || name_offset + name_length > length) {
        return;
    }
    std::string name = decode_name(rec + name_offset, name_length);
    if (is_dot_name(name)) {
        return;
    }
    VolumeRecord child{
        .name = std::move(name),
        .record = read_le<std::uint64_t>(rec + kFileReferenceAt) & kRecordNumberMask,
        .time = file_time_to_index_time(read_le<std::uint64_t>(rec + kTimeStampAt)),
        .folder = (attributes & kAttrDirectory) != 0,
        .system = (attributes & kAttrSystem) != 0,
    };
    const std::uint64_t parent = read_le<std::uint64_t>(rec + kParentReferenceAt) & kRecordNumberMask;
    table.children[parent].push_back(std::move(child));
    ++table.kept;
}

}  // namespace

VolumeTable::VolumeTable() {
    children.reserve(65536);
}

std::optional<std::uint64_t> parse_usn_answer(std::span<const std::uint8_t> answer, VolumeTable& table) {
    if (answer.size() <= 8) {
        return std::nullopt;
    }
    const auto next_start = read_le<std::uint64_t>(answer.data());
    std::size_t pos = 8;
    while (answer.size() - pos >= kUsnRecordHeaderBytes) {
        const std::uint8_t* rec = answer.data() + pos;
        const std::size_t length = read_le<std::uint32_t>(rec + kRecordLengthAt);
        if (length < kUsnRecordHeaderBytes || length > answer.size() - pos) {
            break;
        }
        file_record(rec, length, table);
        pos += length;
    }
    return next_start;
}

void read_volume_table(const UsnEnumCall& call, VolumeTable& table) {
    std::uint64_t start = 0;
    for (;;) {
        const std::optional<std::span<const std::uint8_t>> answer = call(start);
        if (!answer) {
            return;
        }
        const std::optional<std::uint64_t> next = parse_usn_answer(*answer, table);
        if (!next || *next == start) {
            return;
        }
        start = *next;
    }
}

}  // namespace kx::search
