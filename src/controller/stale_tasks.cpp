#include "controller/stale_tasks.h"

#include <cstdint>

#include "kx/core/paths.h"
#include "kx/core/text.h"

namespace kx::app {

namespace {

std::optional<char32_t> named_entity(std::string_view name) {
    if (name == "amp") {
        return U'&';
    }
    if (name == "lt") {
        return U'<';
    }
    if (name == "gt") {
        return U'>';
    }
    if (name == "quot") {
        return U'"';
    }
    if (name == "apos") {
        return U'\'';
    }
    return std::nullopt;
}

bool is_valid_code_point(std::uint64_t cp) {
    return cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

std::optional<char32_t> numeric_entity(std::string_view body) {
    const bool hex = body.starts_with("x") || body.starts_with("X");
    const std::string_view digits = hex ? body.substr(1) : body;
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char ch : digits) {
        int digit = -1;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (hex && ch >= 'a' && ch <= 'f') {
            digit = ch - 'a' + 10;
        } else if (hex && ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    }
    if (!is_valid_code_point(value)) {
        return std::nullopt;
    }
    return static_cast<char32_t>(value);
}

std::optional<char32_t> entity_value(std::string_view body) {
    if (body.starts_with("#")) {
        return numeric_entity(body.substr(1));
    }
    return named_entity(body);
}

}  // namespace

std::string decode_xml_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        const std::size_t semi = text.find(';', amp + 1);
        std::optional<char32_t> value;
        if (semi != std::string_view::npos) {
            value = entity_value(text.substr(amp + 1, semi - amp - 1));
        }
        if (!value) {
            out.push_back('&');
            i = amp + 1;
            continue;
        }
        core::append_utf8(out, *value);
        i = semi + 1;
    }
    return out;
}

bool task_points_elsewhere(std::string_view command, const std::filesystem::path& exe) {
    const std::string decoded = decode_xml_entities(command);
    return core::ascii_lower(core::trim_ascii(decoded)) != core::ascii_lower(core::path_to_utf8(exe));
}

std::vector<std::string> remove_stale_tasks(StaleTaskSystem& system, const std::filesystem::path& exe) {
    std::vector<std::string> removed;
    for (std::string_view name : {kSensorHostTask, kNtpSyncTask}) {
        const std::optional<ScheduledTaskInfo> task = system.read_task_definition(name);
        if (!task || !task->registered || task->command.empty()) {
            continue;
        }
        if (!task_points_elsewhere(task->command, exe)) {
            continue;
        }
        const std::string task_name(name);
        if (name == kSensorHostTask) {
            const std::string end[] = {"/End", "/TN", task_name};
            system.run_schtasks(end);
        }
        if (!system.delete_scheduled_task(name)) {
            const std::string fallback[] = {"/Delete", "/TN", task_name, "/F"};
            system.run_schtasks(fallback);
        }
        removed.push_back(task_name);
    }
    return removed;
}

}  // namespace kx::app
