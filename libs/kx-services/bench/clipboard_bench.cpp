// The listener's time for one clipboard change over a clipboard held in memory: a 64 MiB text
// (skipped above the cap), a text at the cap (recorded) and a 100-byte CF_DIB whose header
// claims 8192 x 8192 x 32 (refused). "Cold" runs once on a fresh history, "warm" repeats.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kx/core/clipboard_store.h"
#include "kx/core/file_io.h"
#include "kx/services/clipboard_hook/formats.h"
#include "kx/services/clipboard_hook/listener.h"

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;
using kx::clipboard_hook::ClipboardReader;
using kx::clipboard_hook::ClipFormat;
using Bytes = std::vector<std::uint8_t>;

// Copies at most what it is asked, as the Windows reader copies at most GlobalSize.
class MemoryClipboard final : public ClipboardReader {
public:
    std::map<ClipFormat, Bytes> content;
    std::uint32_t seq = 1;

    std::uint32_t sequence_number() override { return seq; }
    bool open() override { return true; }
    void close() override {}
    bool available(ClipFormat format) override { return content.contains(format); }
    std::optional<Bytes> read(ClipFormat format, std::size_t max_bytes) override {
        const Bytes& block = content.at(format);
        return Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(max_bytes, block.size())));
    }
};

// A data folder of the run's own.
struct BenchFolder {
    BenchFolder() {
        path = fs::temp_directory_path() / ("kx-clipboard-bench-" + std::to_string(kx::core::current_process_id()));
        fs::create_directories(path);
        setenv("KX_DATA_DIR", path.c_str(), 1);
    }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);  // host build only
    }
    fs::path path;
};

Bytes text_block(std::size_t units) {
    Bytes block(units * 2 + 2, 0);
    for (std::size_t i = 0; i < units; ++i) {
        block[i * 2] = static_cast<std::uint8_t>('a' + i % 26);
    }
    return block;
}

Bytes lying_dib() {
    Bytes b(100, 0);
    const auto put = [&b](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put(0, 40);
    put(4, 8192);
    put(8, 8192);
    b[12] = 1;
    b[14] = 32;
    return b;
}

void run(benchmark::State& state, ClipFormat format, const Bytes& block) {
    BenchFolder folder;
    kx::clipboard::ClipboardHistory history;
    kx::clipboard::load_clipboard_history(history, 10);
    MemoryClipboard clipboard;
    clipboard.content[format] = block;
    for (auto _ : state) {
        ++clipboard.seq;
        kx::clipboard_hook::record_clipboard_update(clipboard, 0, history, true);
        if (kx::clipboard::clipboard_history_len(history) > 0) {
            state.PauseTiming();
            kx::clipboard::clear_clipboard_history(history);  // the next run records afresh
            state.ResumeTiming();
        }
    }
}

const Bytes& text_64_mib() {
    static const Bytes block = text_block(std::size_t{32} << 20);
    return block;
}
const Bytes& text_at_cap() {
    static const Bytes block = text_block(kx::clipboard_hook::kMaxClipboardTextBytes / 2);
    return block;
}

void BM_Text64MiB(benchmark::State& state) {
    run(state, ClipFormat::UnicodeText, text_64_mib());
}
void BM_TextAtCap(benchmark::State& state) {
    run(state, ClipFormat::UnicodeText, text_at_cap());
}
void BM_LyingDib(benchmark::State& state) {
    run(state, ClipFormat::Dib, lying_dib());
}

BENCHMARK(BM_Text64MiB)->Name("Text64MiB/cold")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text64MiB)->Name("Text64MiB/warm")->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextAtCap)->Name("TextAtCap/cold")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextAtCap)->Name("TextAtCap/warm")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LyingDib)->Name("LyingDib/cold")->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LyingDib)->Name("LyingDib/warm")->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
