#pragma once

// The gzip member both search cache files carry after their magic: written with a fixed header
// (1F 8B 08 00 00000000 04 FF) at level 1, read with a bound on how far the data may inflate.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <utility>

#include <zlib.h>

namespace kx::search::detail {

inline constexpr std::size_t kBodyBufferSize = 32 * 1024;
inline constexpr std::size_t kInputBufferSize = 64 * 1024;
inline constexpr int kGzipWindowBits = 15 + 16;
// Real payloads (names, document texts) deflate by well under 20:1; a stream that inflates far beyond that is
// refused before it can fill memory (a false refusal only costs a rebuild or a warm-up).
inline constexpr std::uint64_t kMaxInflateRatio = 64;
inline constexpr std::uint64_t kInflateSlack = 1 << 20;

inline std::string hex_upper(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

inline void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline std::uint32_t get_u32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Deflates the payload into one gzip member with the header 1F 8B 08 00 00000000 04 FF.
class GzipWriter {
public:
    explicit GzipWriter(std::ostream& out) : out_(out) {}
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;
    ~GzipWriter() {
        if (open_) {
            deflateEnd(&stream_);
        }
    }

    [[nodiscard]] bool open() {
        if (deflateInit2(&stream_, 1, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            return false;
        }
        open_ = true;
        header_.os = 255;  // zlib would write its own build's system code; both builds must match
        return deflateSetHeader(&stream_, &header_) == Z_OK;
    }

    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), kBodyBufferSize - buffered_);
            std::memcpy(body_.data() + buffered_, bytes.data(), take);
            buffered_ += take;
            bytes = bytes.subspan(take);
            if (buffered_ == kBodyBufferSize && !flush(Z_NO_FLUSH)) {
                return false;
            }
        }
        return true;
    }

    [[nodiscard]] bool write_u32(std::uint32_t value) {
        std::uint8_t bytes[4];
        put_u32(bytes, value);
        return write(bytes);
    }

    [[nodiscard]] bool finish() { return flush(Z_FINISH); }

private:
    bool flush(int mode) {
        stream_.next_in = body_.data();
        stream_.avail_in = static_cast<uInt>(buffered_);
        int result = Z_OK;
        do {
            stream_.next_out = out_buffer_.data();
            stream_.avail_out = static_cast<uInt>(out_buffer_.size());
            result = deflate(&stream_, mode);
            if (result == Z_STREAM_ERROR) {
                return false;
            }
            const std::size_t produced = out_buffer_.size() - stream_.avail_out;
            if (!out_.write(reinterpret_cast<const char*>(out_buffer_.data()),
                            static_cast<std::streamsize>(produced))) {
                return false;
            }
        } while (stream_.avail_out == 0 || (mode == Z_FINISH && result != Z_STREAM_END));
        buffered_ = 0;
        return true;
    }

    std::ostream& out_;
    z_stream stream_{};
    gz_header header_{};
    bool open_ = false;
    std::array<std::uint8_t, kBodyBufferSize> body_{};
    std::size_t buffered_ = 0;
    std::array<std::uint8_t, kBodyBufferSize> out_buffer_{};
};

// Inflates the gzip member that follows the magic, straight into the caller's buffers.
class GzipReader {
public:
    // `label` (the file's name) begins each error text.
    GzipReader(std::istream& in, std::string label) : in_(in), label_(std::move(label)) {}
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;
    ~GzipReader() {
        if (open_) {
            inflateEnd(&stream_);
        }
    }

    [[nodiscard]] bool open() {
        open_ = inflateInit2(&stream_, kGzipWindowBits) == Z_OK;
        return open_;
    }

    // Fills `out` completely or fails with the reason.
    [[nodiscard]] std::expected<void, std::string> read(std::span<std::uint8_t> out) {
        stream_.next_out = out.data();
        while (!out.empty()) {
            if (ended_) {
                return std::unexpected(label_ + " 数据不完整");
            }
            if (stream_.avail_in == 0 && !refill()) {
                return std::unexpected(label_ + " 数据不完整");
            }
            const std::size_t want = std::min<std::size_t>(out.size(), 1u << 30);
            stream_.next_out = out.data();
            stream_.avail_out = static_cast<uInt>(want);
            const uInt before_in = stream_.avail_in;
            const int result = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t produced = want - stream_.avail_out;
            consumed_ += before_in - stream_.avail_in;
            inflated_ += produced;
            out = out.subspan(produced);
            if (result == Z_STREAM_END) {
                ended_ = true;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                return std::unexpected(label_ + " 解压失败");
            }
            if (inflated_ > kMaxInflateRatio * consumed_ + kInflateSlack) {
                return std::unexpected(label_ + " 压缩比异常");
            }
        }
        return {};
    }

    [[nodiscard]] std::expected<std::uint32_t, std::string> read_u32() {
        std::uint8_t bytes[4];
        if (auto done = read(bytes); !done) {
            return std::unexpected(done.error());
        }
        return get_u32(bytes);
    }

private:
    bool refill() {
        in_.read(reinterpret_cast<char*>(input_.data()), static_cast<std::streamsize>(input_.size()));
        const std::streamsize got = in_.gcount();
        if (got <= 0) {
            return false;
        }
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(got);
        return true;
    }

    std::istream& in_;
    std::string label_;
    z_stream stream_{};
    bool open_ = false;
    bool ended_ = false;
    std::uint64_t consumed_ = 0;
    std::uint64_t inflated_ = 0;
    std::array<std::uint8_t, kInputBufferSize> input_{};
};

}  // namespace kx::search::detail
