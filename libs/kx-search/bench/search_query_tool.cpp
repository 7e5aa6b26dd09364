#include "search_query_tool.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include <sys/stat.h>

#include "kx/search/content_search.h"
#include "kx/search/document_text.h"
#include "kx/search/filters.h"
#include "kx/search/index_builder.h"
#include "kx/search/index_file.h"
#include "kx/search/search_files.h"
#include "kx/search/search_index.h"
#include "kx/search/search_state.h"
#include "kx/search/volume_table.h"

namespace kx::search::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kEpochDeltaSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

constexpr const char* kUsage =
    "usage: kx_search_query (--folder DIR | --index FILE) [--limit N] [--pinyin on|off] [--runs N]\n"
    "                       [--print] [--content TEXT [--regex]]... QUERY...\n"
    "       kx_search_query --extract FILE...\n"
    "  --folder DIR   index DIR with the product's walk (no skip rules, no excluded folders)\n"
    "  --index FILE   load a search_index.bin cache file\n"
    "  --limit N      hits per query, 0 for all (default 500)\n"
    "  --pinyin       ASCII terms match Han names by pinyin (default on)\n"
    "  --runs N       times each query runs (default 20)\n"
    "  --print        print every hit's path once, after its query's line\n"
    "  --content TEXT a content search for TEXT in the indexed documents: each hit's path and\n"
    "                 snippet after its line (the first run opens the files, later ones answer\n"
    "                 from the content cache it filled)\n"
    "  --regex        the content searches take their text as a regular expression\n"
    "  --extract      print each file's document text after a '# FILE' line; exit 1 when some\n"
    "                 file gives none\n"
    "Lines about the index and the queries begin with '#'.\n";

std::string to_posix(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::uint64_t windows_ticks(const struct timespec& t) {
    if (t.tv_sec < 0) {
        return 0;
    }
    return (static_cast<std::uint64_t>(t.tv_sec) + kEpochDeltaSeconds) * kTicksPerSecond +
           static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

class PosixFolderSystem final : public IndexSystem {
public:
    std::vector<IndexDrive> list_drives() override { return {}; }
    bool has_seek_penalty(std::string_view) override { return false; }
    bool read_volume_table(std::string_view, VolumeTable&) override { return false; }
    bool folder_exists(std::string_view path) override {
        std::error_code ec;
        return fs::is_directory(to_posix(std::string(path)), ec);
    }
    void list_folder(std::string_view path, const FoundEntrySink& sink) override {
        const std::string folder = to_posix(std::string(path));
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::optional<FoundEntry> entry = describe(it->path());
            if (entry && !sink(*entry)) {
                return;
            }
        }
    }

private:
    static std::optional<FoundEntry> describe(const fs::path& path) {
        std::string name = path.filename().string();
        struct stat link {};
        if (name.find('\\') != std::string::npos || lstat(path.c_str(), &link) != 0) {
            return std::nullopt;
        }
        struct stat target = link;
        const bool is_link = S_ISLNK(link.st_mode);
        if (is_link && stat(path.c_str(), &target) != 0) {
            target = link;  // a broken link is listed as what it is, a file
        }
        FoundEntry entry{.name = std::move(name),
                         .attributes = 0,
                         .reparse_tag = 0,
                         .write_time = windows_ticks(target.st_mtim),
                         .size = 0};
        if (S_ISDIR(target.st_mode)) {
            entry.attributes = kAttrDirectory | (is_link ? kAttrReparsePoint : 0);
            entry.reparse_tag = is_link ? kReparseTagSymlink : 0;
        } else {
            entry.size = target.st_size > 0 ? static_cast<std::uint64_t>(target.st_size) : 0;
        }
        return entry;
    }
};

struct Options {
    std::string folder;
    std::string index_file;
    std::uint64_t limit = 500;
    bool pinyin = true;
    std::size_t runs = 20;
    bool print = false;
    bool regex = false;
    std::vector<std::string> contents;
    std::vector<std::string> queries;
};

template <class T>
bool parse_number(const std::string& text, T& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<Options> parse_options(std::span<const std::string> args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--print") {
            o.print = true;
        } else if (a == "--regex") {
            o.regex = true;
        } else if (a == "--content" && has_value) {
            o.contents.push_back(args[++i]);
        } else if (a == "--folder" && has_value) {
            o.folder = args[++i];
        } else if (a == "--index" && has_value) {
            o.index_file = args[++i];
        } else if (a == "--limit" && has_value) {
            if (!parse_number(args[++i], o.limit)) {
                return std::nullopt;
            }
        } else if (a == "--runs" && has_value) {
            if (!parse_number(args[++i], o.runs) || o.runs == 0) {
                return std::nullopt;
            }
        } else if (a == "--pinyin" && has_value && (args[i + 1] == "on" || args[i + 1] == "off")) {
            o.pinyin = args[++i] == "on";
        } else if (a.starts_with("--")) {
            return std::nullopt;
        } else {
            o.queries.push_back(a);
        }
    }
    if (o.folder.empty() == o.index_file.empty() || (o.queries.empty() && o.contents.empty())) {
        return std::nullopt;
    }
    return o;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The folder as the walk's root: absolute, without a trailing separator.
std::string root_of(const std::string& folder) {
    std::string root = fs::absolute(fs::path(folder)).lexically_normal().string();
    while (root.size() > 1 && root.ends_with('/')) {
        root.pop_back();
    }
    return root;
}

std::optional<SearchIndex> make_index(const Options& o, std::ostream& out, std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    std::string what;
    SearchIndex index;
    if (!o.folder.empty()) {
        const std::string root = root_of(o.folder);
        IndexBuilder builder({}, kMaxEntryCap);
        index_root(builder, root, *posix_folder_system());
        index = std::move(builder).finish(1);
        prepare_search_tables(index);
        what = "folder " + root;
    } else {
        auto loaded = load_search_index(o.index_file, 1);
        if (!loaded) {
            err << loaded.error() << "\n";
            return std::nullopt;
        }
        index = std::move(*loaded);
        what = "cache file " + o.index_file;
    }
    char line[256];
    std::snprintf(line, sizeof line, "# index: %llu entries, ready in %.1f ms (tables included), %.1f MB held\n",
                  static_cast<unsigned long long>(index.entry_count), elapsed_ms(start),
                  static_cast<double>(index_memory_bytes(index)) / 1e6);
    out << "# " << what << "\n" << line;
    return index;
}

double percentile(std::vector<double> times, double p) {
    std::sort(times.begin(), times.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(times.size())));
    return times[std::clamp<std::size_t>(rank, 1, times.size()) - 1];
}

void run_query(const SearchIndex& index, const Options& o, const std::string& text, std::ostream& out) {
    SearchQuery query;
    query.text = text;
    query.limit = o.limit;
    query.pinyin = o.pinyin;
    const std::uint32_t now = current_time_s();
    std::vector<double> times;
    std::vector<SearchHit> hits;
    for (std::size_t run = 0; run < o.runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        hits = search_files(index, FilterSettings{}, query, now);
        times.push_back(elapsed_ms(start));
    }
    char line[512];
    std::snprintf(line, sizeof line, "# \"%s\": %zu hits, first %.3f ms, p50 %.3f ms, p95 %.3f ms (%zu runs)\n",
                  text.c_str(), hits.size(), times.front(), percentile(times, 0.5), percentile(times, 0.95),
                  times.size());
    out << line;
    if (o.print) {
        for (const SearchHit& hit : hits) {
            out << (o.folder.empty() ? hit.path : to_posix(hit.path)) << "\n";
        }
    }
}

// The content search over `state`, whose index holds the walk's backslash paths: the files are
// read with '/' again.
void run_content(SearchState& state, const Options& o, const std::string& text, std::ostream& out) {
    const ContentSearchEnv env{
        .extract = [](const fs::path& path) { return extract_text(fs::path(to_posix(path.string()))); },
        .now = {},
        .spawn_save = {}};
    const std::size_t limit =
        o.limit == 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(o.limit);
    std::vector<double> times;
    std::vector<SearchHit> hits;
    for (std::size_t run = 0; run < o.runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        hits = search_content(state, text, o.regex, limit, std::nullopt, {}, env);
        times.push_back(elapsed_ms(start));
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "# content \"%s\": %zu hits, first %.3f ms, p50 %.3f ms, p95 %.3f ms (%zu runs), %zu cached\n",
                  text.c_str(), hits.size(), times.front(), percentile(times, 0.5), percentile(times, 0.95),
                  times.size(), state.content_cache_size());
    out << line;
    for (const SearchHit& hit : hits) {
        out << (o.folder.empty() ? hit.path : to_posix(hit.path)) << "\t" << hit.snippet << "\n";
    }
}

}  // namespace

std::shared_ptr<IndexSystem> posix_folder_system() {
    return std::make_shared<PosixFolderSystem>();
}

namespace {

// Each file's text after a "# FILE" line ("# FILE: no text" when it gives none).
int run_extract(std::span<const std::string> files, std::ostream& out) {
    int code = 0;
    for (const std::string& file : files) {
        const std::optional<std::string> text = extract_text(fs::path(file));
        if (!text) {
            out << "# " << file << ": no text\n";
            code = 1;
            continue;
        }
        out << "# " << file << '\n' << *text;
        if (!text->ends_with('\n')) {
            out << '\n';
        }
    }
    return code;
}

}  // namespace

int run_search_query_tool(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && args.front() == "--extract") {
        if (args.size() == 1) {
            err << kUsage;
            return 2;
        }
        return run_extract(args.subspan(1), out);
    }
    const std::optional<Options> options = parse_options(args);
    if (!options) {
        err << kUsage;
        return 2;
    }
    std::optional<SearchIndex> index = make_index(*options, out, err);
    if (!index) {
        return 1;
    }
    for (const std::string& text : options->queries) {
        run_query(*index, *options, text, out);
    }
    if (!options->contents.empty()) {
        SearchState state;  // no data folder: the content cache is kept in memory only
        state.publish_index(std::move(*index), "");
        for (const std::string& text : options->contents) {
            run_content(state, *options, text, out);
        }
    }
    return 0;
}

}  // namespace kx::search::tool
