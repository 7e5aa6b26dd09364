#include "kx/ui/dialogs.h"

namespace kx::ui {

namespace {

std::vector<std::u16string_view> split_at_zeros(std::u16string_view buffer) {
    std::vector<std::u16string_view> parts;
    while (!buffer.empty()) {
        const std::size_t end = buffer.find(u'\0');
        const std::u16string_view part = buffer.substr(0, end);
        if (part.empty()) {
            break;
        }
        parts.push_back(part);
        if (end == std::u16string_view::npos) {
            break;
        }
        buffer.remove_prefix(end + 1);
    }
    return parts;
}

std::u16string join_folder(std::u16string_view folder, std::u16string_view name) {
    std::u16string joined(folder);
    // A drive's root comes with its separator ("C:\").
    if (joined.back() != u'\\' && joined.back() != u'/') {
        joined += u'\\';
    }
    joined += name;
    return joined;
}

}  // namespace

std::vector<std::u16string> paths_from_multiselect(std::u16string_view buffer) {
    const std::vector<std::u16string_view> parts = split_at_zeros(buffer);
    std::vector<std::u16string> paths;
    if (parts.size() == 1) {
        paths.emplace_back(parts.front());
        return paths;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        paths.push_back(join_folder(parts.front(), parts[i]));
    }
    return paths;
}

}  // namespace kx::ui
