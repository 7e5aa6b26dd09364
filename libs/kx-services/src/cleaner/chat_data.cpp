#include "kx/services/cleaner/chat_data.h"

#include <array>
#include <unordered_set>
#include <utility>

#include "kx/core/language.h"
#include "kx/core/native/child_process.h"
#include "kx/core/paths.h"
#include "kx/core/text.h"
#include "kx/search/search_state.h"
#include "kx/services/cleaner/measure.h"

namespace kx::cleaner {

namespace {

namespace fs = std::filesystem;
using language::ui_text;

enum class Base { Local, Roaming, Documents };

struct Candidate {
    Base base;
    std::string_view relative;
};

struct AppRow {
    std::string_view name_zh;
    std::string_view name_en;
    std::string_view description_zh;
    std::string_view description_en;
    std::vector<Candidate> candidates;
    std::vector<std::string_view> search_names;
    std::vector<std::string_view> process_names;
};

const std::array<AppRow, kChatAppCount>& app_rows() {
    static const std::array<AppRow, kChatAppCount> rows{{
        {"微信",
         "WeChat",
         "聊天图片 / 视频 / 文档与记录目录",
         "Chat images, videos, documents & history",
         {{Base::Documents, "WeChat Files"}, {Base::Documents, "xwechat_files"}},
         {"wechat files", "xwechat_files"},
         {"wechat.exe", "weixin.exe"}},
        {"企业微信",
         "WeCom",
         "企业微信聊天文件与媒体目录 (WXWork)",
         "WeCom chat files & media (WXWork)",
         {{Base::Documents, "WXWork"}, {Base::Roaming, "Tencent\\WXWork\\Data"}},
         {"wxwork"},
         {"wxwork.exe"}},
        {"QQ",
         "QQ",
         "QQ 接收文件与群聊图片/视频目录 (Tencent Files)",
         "QQ received files & media (Tencent Files)",
         {{Base::Documents, "Tencent Files"}},
         {"tencent files"},
         {"qq.exe", "qqnt.exe"}},
        {"飞书",
         "Feishu / Lark",
         "飞书本地缓存与聊天文件目录",
         "Feishu / Lark local cache & chat data",
         {{Base::Local, "LarkShell"}, {Base::Local, "Feishu"}},
         {"larkshell", "feishu"},
         {"feishu.exe", "lark.exe"}},
        {"钉钉",
         "DingTalk",
         "钉钉聊天图片 / 文件数据目录",
         "DingTalk chat images & files",
         {{Base::Roaming, "DingTalk"}, {Base::Documents, "DingTalk"}},
         {"dingtalk"},
         {"dingtalk.exe"}},
        {"Telegram Desktop",
         "Telegram Desktop",
         "Telegram 本地媒体缓存与数据目录 (tdata)",
         "Telegram local media cache & data (tdata)",
         {{Base::Roaming, "Telegram Desktop\\tdata"}},
         {"telegram desktop"},
         {"telegram.exe"}},
        {"Discord",
         "Discord",
         "Discord 本地缓存与媒体数据目录",
         "Discord local cache & media data",
         {{Base::Roaming, "discord"}},
         {},
         {"discord.exe"}},
        {"WhatsApp Desktop",
         "WhatsApp Desktop",
         "WhatsApp 桌面端本地媒体与聊天数据目录",
         "WhatsApp Desktop local media & chat data",
         {{Base::Local, "Packages\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm\\LocalState"}},
         {},
         {"whatsapp.exe"}},
        {"Slack",
         "Slack",
         "Slack 本地工作区缓存与文件目录",
         "Slack workspace cache & storage",
         {{Base::Roaming, "Slack"}},
         {},
         {"slack.exe"}},
        {"Microsoft Teams",
         "Microsoft Teams",
         "Microsoft Teams 本地缓存与会议数据目录",
         "Microsoft Teams local cache & WebView data",
         {{Base::Local, "Packages\\MSTeams_8wekyb3d8bbwe\\LocalCache\\Microsoft\\MSTeams"},
          {Base::Roaming, "Microsoft\\Teams"}},
         {},
         {"ms-teams.exe", "teams.exe"}},
    }};
    return rows;
}

const fs::path& base_folder(const BaseFolders& bases, Base base) {
    switch (base) {
        case Base::Local:
            return bases.local_app_data;
        case Base::Roaming:
            return bases.roaming_app_data;
        case Base::Documents:
            return bases.documents;
    }
    return bases.documents;
}

std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    return text;
}

bool is_excluded(std::string_view key) {
    return key.find("\\program files") != std::string_view::npos || key.find("\\windows\\") != std::string_view::npos;
}

// "C:\x", "\\server\x" and "/x" stand on their own; anything else is relative to a folder.
bool is_absolute_text(std::string_view text) {
    if (text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
        return true;
    }
    return text.starts_with("\\\\") || text.starts_with('/');
}

// The folder the link at `link` lives in, by its text.
fs::path folder_of(const fs::path& link) {
    const std::string text = path_text(link);
    const std::size_t cut = text.find_last_of("\\/");
    return cut == std::string::npos ? fs::path() : core::path_from_utf8(text.substr(0, cut));
}

// Bytes and files of a folder that is no reparse point itself; 0 for anything else.
std::pair<std::uint64_t, std::uint64_t> measure_folder(CleanerPlatform& platform, const fs::path& folder) {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    if (is_directory(platform, folder)) {
        folder_size_walk(platform, folder, std::nullopt, 0, bytes, files);
    }
    return {bytes, files};
}

ChatDataLocation located(CleanerPlatform& platform, const ChatAppSpec& app, const fs::path& candidate, bool running) {
    ChatDataLocation row{.app_name = std::string(app.app_name),
                         .description = std::string(app.description),
                         .data_dir = candidate,
                         .process_names = app.process_names,
                         .junction_target = std::nullopt,
                         .size_bytes = 0,
                         .file_count = 0,
                         .running = running};
    fs::path measured = candidate;
    if (is_reparse_point(platform, candidate)) {
        row.junction_target = platform.link_target(candidate);
        if (row.junction_target) {
            const std::string target = path_text(*row.junction_target);
            // A relative link points from its own folder, not from this process's current one.
            measured = is_absolute_text(target) ? *row.junction_target : join_path(folder_of(candidate), target);
        }
    }
    std::tie(row.size_bytes, row.file_count) = measure_folder(platform, measured);
    return row;
}

}  // namespace

std::vector<ChatAppSpec> chat_app_table(const BaseFolders& bases) {
    std::vector<ChatAppSpec> table;
    table.reserve(kChatAppCount);
    for (const AppRow& row : app_rows()) {
        ChatAppSpec spec;
        for (const Candidate& c : row.candidates) {
            spec.candidate_dirs.push_back(join_path(base_folder(bases, c.base), c.relative));
        }
        spec.process_names = row.process_names;
        spec.app_name = ui_text(row.name_zh, row.name_en);
        spec.description = ui_text(row.description_zh, row.description_en);
        for (std::string_view name : row.search_names) {
            spec.drive_search_names.emplace_back(name);
        }
        table.push_back(std::move(spec));
    }
    return table;
}

ProcessNames parse_process_list(std::string_view output) {
    const std::string text = core::sanitize_utf8(output);
    ProcessNames names;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const std::string_view field = trim_quotes(core::trim_white_space(line.substr(0, line.find(','))));
        if (!field.empty()) {
            names.insert(core::ascii_lower(field));
        }
    }
    return names;
}

fs::path system_tool_path(CleanerPlatform& platform, std::string_view program) {
    const fs::path windows =
        platform.known_folder_path(core::KnownFolder::Windows).value_or(core::path_from_utf8("C:\\Windows"));
    return join_path(join_path(windows, "System32"), program);
}

ProcessNames running_process_names(CleanerPlatform& platform) {
    static const std::array<std::string, 3> kArgs{"/NH", "/FO", "CSV"};
    const core::native::ToolResult run = core::native::run_tool(path_text(system_tool_path(platform, "tasklist.exe")),
                                                                kArgs, core::native::kToolTimeoutMs);
    if (!run) {
        return {};
    }
    return parse_process_list(run->output);
}

FolderFinder search_index_finder() {
    return [](std::span<const std::string> names) { return search::find_folders_by_name(names); };
}

ProcessNames running_process_names() {
    return running_process_names(cleaner_platform());
}

std::vector<ChatDataLocation> locate_chat_data(CleanerPlatform& platform,
                                               const FolderFinder& find_folders,
                                               const ProcessNames& running) {
    const std::vector<ChatAppSpec> table = chat_app_table(resolve_base_folders(platform));
    std::unordered_set<std::string> seen;
    std::vector<ChatDataLocation> found;
    for (const ChatAppSpec& app : table) {
        std::vector<fs::path> candidates = app.candidate_dirs;
        if (find_folders && !app.drive_search_names.empty()) {
            for (const std::string& folder : find_folders(app.drive_search_names)) {
                candidates.push_back(core::path_from_utf8(folder));
            }
        }
        bool app_running = false;
        for (std::string_view name : app.process_names) {
            app_running = app_running || running.contains(std::string(name));
        }
        for (const fs::path& candidate : candidates) {
            if (!platform.metadata(candidate, Follow::Links)) {
                continue;
            }
            std::string key = path_key(candidate);
            if (is_excluded(key) || !seen.insert(std::move(key)).second) {
                continue;
            }
            found.push_back(located(platform, app, candidate, app_running));
        }
    }
    return found;
}

}  // namespace kx::cleaner
