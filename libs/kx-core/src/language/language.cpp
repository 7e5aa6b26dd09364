#include "kx/core/language.h"

#include <array>
#include <cstddef>
#include <utility>

#include "kx/core/text.h"

namespace kx::embedded {
extern const unsigned char translations_json[];
extern const std::size_t translations_json_size;
}  // namespace kx::embedded

namespace kx::language {

std::atomic<bool> EnglishUi{false};

namespace {

constexpr std::uint16_t kLangChinese = 4;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::string recent_days_title(std::string_view name) {
    constexpr std::string_view kPrefix = "最近 ";
    constexpr std::string_view kSuffix = " 天";
    name.remove_prefix(kPrefix.size());
    while (name.ends_with(kSuffix)) {
        name.remove_suffix(kSuffix.size());
    }
    return core::fill_template("Recent {} Days", {core::trim_ascii(name)});
}

}  // namespace

bool is_english_ui(std::string_view setting, std::uint16_t ui_language) {
    const std::string_view trimmed = core::trim_ascii(setting);
    if (trimmed.empty() || core::iequals_ascii(trimmed, "auto")) {
        return (ui_language & 0x3FF) != kLangChinese;
    }
    return !core::starts_with_ascii_ci(trimmed, "zh");
}

bool is_english_ui(std::string_view setting) {
    return is_english_ui(setting, system_ui_language());
}

const TranslationTable& builtin_translations() {
    static const TranslationTable table = [] {
        const std::string_view json(reinterpret_cast<const char*>(embedded::translations_json),
                                    embedded::translations_json_size);
        return parse_translation_table(json).value_or(TranslationTable{});
    }();
    return table;
}

std::string tr(std::string_view chinese) {
    if (!EnglishUi.load()) {
        return std::string(chinese);
    }
    const TranslationTable& table = builtin_translations();
    const auto it = table.find(chinese);
    return it == table.end() ? std::string(chinese) : it->second;
}

std::string english_box_name(std::string_view name) {
    if (!EnglishUi.load()) {
        return std::string(name);
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kFixedNames = {{
        {"格子", "Box"},  // the name of a box saved without one
        {"常用文件", "Pinned Files"},
        {"文件夹", "Folders"},
        {"压缩包", "Archives"},
        {"桌面", "Desktop"},
        {"系统", "System"},
        {"程序", "Programs"},
        {"文档", "Documents"},
        {"图片", "Images"},
        {"其他", "Other"},
    }};
    const std::string_view trimmed = core::trim_ascii(name);
    for (const auto& [chinese, english] : kFixedNames) {
        if (trimmed == chinese) {
            return std::string(english);
        }
    }
    if (trimmed.starts_with("最近 ") && trimmed.ends_with(" 天")) {
        return recent_days_title(trimmed);
    }
    return std::string(trimmed);
}

std::string english_status_text(std::string_view text) {
    if (!EnglishUi.load()) {
        return std::string(text);
    }
    // Load bearing: " 项（缓存）" must be replaced before " 项".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kReplacements = {{
        {"所有 NTP 服务器均无响应", "All NTP servers timed out"},
        {"已校准", "Synced"},
        {"校准后残差", "Residual"},
        {"延迟", "RTT"},
        {"仅测偏差", "Offset"},
        {"成功 ", "OK "},
        {"，失败 ", ", Failed "},
        {" 张", ""},
        {"可移动/外接磁盘", "Removable Disk"},
        {"本地磁盘", "Local Disk"},
        {"等待索引…", "Waiting to index…"},
        {"正在建立全盘快速索引…", "Building fast disk index…"},
        {"已索引 ", "Indexed "},
        {" 项（缓存）", " items (cached)"},
        {" 项", " items"},
    }};
    std::string out(text);
    for (const auto& [chinese, english] : kReplacements) {
        out = replace_all(std::move(out), chinese, english);
    }
    return out;
}

}  // namespace kx::language
