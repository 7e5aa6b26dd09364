#include "kx/services/translate/translate.h"

#include <exception>
#include <expected>
#include <limits>
#include <utility>

#include "kx/core/diagnostics.h"
#include "kx/core/env.h"
#include "kx/core/json/reader.h"
#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/services/net/proxy.h"

namespace kx::translate {
namespace {

// A body past this is no translation of a chunk.
constexpr std::size_t kMaxBodyBytes = 4u << 20;

// The code point starting at `pos` (lenient: a bad sequence is one U+FFFD), and `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    for (std::size_t i = 0; i < extra; ++i) {
        if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[pos]) & 0x3F);
        ++pos;
    }
    return cp;
}

bool is_cjk_ideograph(char32_t cp) {
    return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF);
}

bool is_ascii_letter(char32_t cp) {
    return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
}

bool is_break_character(char32_t cp) {
    switch (cp) {
        case U' ':
        case U'!':
        case U'.':
        case U';':
        case U'?':
        case U'！':
        case U'；':
        case U'？':
        case U'。':
            return true;
        default:
            return false;
    }
}

std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) {
        (void)next_code_point(text, pos);
    }
    return n;
}

struct Splitter {
    std::size_t limit = 0;
    std::vector<std::string> chunks;
    std::string current;
    std::size_t n = 0;

    void emit_current() {
        if (!current.empty()) {
            chunks.push_back(std::move(current));
        }
        current.clear();
        n = 0;
    }

    // A line longer than the limit, cut by characters; the rest becomes the current chunk.
    void cut_line(std::string_view line) {
        const std::size_t soft = 3 * limit / 4;
        std::string piece;
        std::size_t p = 0;
        for (std::size_t pos = 0; pos < line.size();) {
            const std::size_t start = pos;
            const char32_t cp = next_code_point(line, pos);
            piece.append(line.substr(start, pos - start));
            ++p;
            if (p >= limit || (is_break_character(cp) && p >= soft)) {
                chunks.push_back(std::move(piece));
                piece.clear();
                p = 0;
            }
        }
        current = std::move(piece);
        n = p;
    }

    void add_line(std::string_view line) {
        const std::size_t k = count_code_points(line);
        if (n + k <= limit) {
            current.append(line);
            n += k;
            return;
        }
        emit_current();
        if (k <= limit) {
            current.assign(line);
            n = k;
            return;
        }
        cut_line(line);
    }
};

std::string endpoint(std::string_view variable, std::string_view built_in) {
    std::string url(built_in);
    if (std::optional<std::string> env = core::get_env(variable)) {
        if (!core::trim_ascii(*env).empty()) {
            url = std::string(core::trim_ascii(*env));
        }
    }
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

net::HttpAgent default_agent(std::chrono::seconds connect, std::chrono::seconds request, std::string user_agent) {
    return net::build_http_agent(net::read_net_settings(), connect, request, std::move(user_agent));
}

net::HttpAgent make_agent(const TranslateDeps& deps, const net::AgentTimeouts& timeouts, std::string_view user_agent) {
    const TranslateAgentFactory& build = deps.build_agent ? deps.build_agent : TranslateAgentFactory(default_agent);
    return build(timeouts.connect, timeouts.request, std::string(user_agent));
}

bool is_blank(std::string_view text) {
    return core::trim_white_space(text).empty();
}

// The body of a successful response, or the attempt's error text ("<service> request failed",
// "<service> body read failed").
std::expected<std::string, std::string> fetch(net::HttpAgent& agent, std::string url, std::string_view service) {
    net::HttpRequest request{.url = std::move(url), .max_body_bytes = kMaxBodyBytes};
    net::HttpResult result = agent.send(request);
    if (!result && result.error().kind == net::HttpErrorKind::TooLarge) {
        return std::unexpected(std::string(service) + " body read failed");
    }
    if (!result || result->status < 200 || result->status > 299) {
        return std::unexpected(std::string(service) + " request failed");
    }
    if (!core::is_valid_utf8(result->body)) {
        return std::unexpected(std::string(service) + " body read failed");
    }
    return std::move(result->body);
}

bool is_json(std::string_view body) {
    json::JsonReader reader(body);
    return reader.skip_value() && reader.finish();
}

// The first string of an element of the first array, when there is one.
bool read_segment(json::JsonReader& reader, std::string& out) {
    if (reader.peek() != json::JsonKind::Array) {
        return reader.skip_value();
    }
    bool first = true;
    bool at_first = true;
    reader.begin_array("segment");
    while (reader.next_element(first)) {
        if (at_first && reader.peek() == json::JsonKind::String) {
            std::string segment;
            reader.read_string(segment, "segment text");
            out += segment;
        } else {
            reader.skip_value();
        }
        at_first = false;
    }
    return reader.ok();
}

// The chunk's translation from a primary response already known to be JSON.
std::expected<std::string, std::string> read_primary_body(std::string_view body) {
    const std::string layout_error = "unexpected google response layout";
    json::JsonReader reader(body);
    if (reader.peek() != json::JsonKind::Array) {
        return std::unexpected(layout_error);
    }
    bool first = true;
    reader.begin_array("response");
    if (!reader.next_element(first) || reader.peek() != json::JsonKind::Array) {
        return std::unexpected(layout_error);
    }
    std::string out;
    bool inner_first = true;
    reader.begin_array("segments");
    while (reader.next_element(inner_first)) {
        read_segment(reader, out);
    }
    return out;
}

std::expected<std::string, std::string> primary_attempt(std::string_view text,
                                                        TranslateDirection dir,
                                                        const std::string& base,
                                                        const TranslateDeps& deps) {
    net::HttpAgent agent = make_agent(deps, net::kTranslatePrimaryTimeouts, kPrimaryUserAgent);
    std::string output;
    for (const std::string& chunk : split_for_translation(text, kPrimaryChunkChars)) {
        std::string url = base + "/translate_a/single?client=gtx&sl=" + std::string(dir.source) +
                          "&tl=" + std::string(dir.target) + "&dt=t&q=" + percent_encode_component(chunk);
        std::expected<std::string, std::string> body = fetch(agent, std::move(url), "google");
        if (!body) {
            return std::unexpected(body.error());
        }
        if (!is_json(*body)) {
            return std::unexpected("google json parse failed");
        }
        std::expected<std::string, std::string> part = read_primary_body(*body);
        if (!part) {
            return std::unexpected(part.error());
        }
        output += *part;
    }
    if (is_blank(output)) {
        return std::unexpected("empty response");
    }
    return output;
}

struct FallbackFields {
    std::optional<std::int64_t> status;
    std::optional<std::string> details;
    std::optional<std::string> translated;
};

std::optional<std::int64_t> as_int64(const json::JsonNumber& n) {
    if (n.form == json::JsonNumber::Form::Signed) {
        return n.i;
    }
    if (n.form == json::JsonNumber::Form::Unsigned &&
        n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n.u);
    }
    return std::nullopt;
}

void read_response_data(json::JsonReader& reader, FallbackFields& fields) {
    if (reader.peek() != json::JsonKind::Object) {
        reader.skip_value();
        return;
    }
    bool first = true;
    std::string key;
    reader.begin_object("responseData");
    while (reader.next_member(first, key)) {
        if (key == "translatedText" && reader.peek() == json::JsonKind::String) {
            std::string text;
            reader.read_string(text, "translatedText");
            fields.translated = std::move(text);
        } else {
            reader.skip_value();
        }
    }
}

// The members the fallback looks at, from a body already known to be JSON.
FallbackFields read_fallback_fields(std::string_view body) {
    FallbackFields fields;
    json::JsonReader reader(body);
    if (reader.peek() != json::JsonKind::Object) {
        return fields;
    }
    bool first = true;
    std::string key;
    reader.begin_object("response");
    while (reader.next_member(first, key)) {
        const std::optional<json::JsonKind> kind = reader.peek();
        if (key == "responseStatus" && kind == json::JsonKind::Number) {
            json::JsonNumber n;
            reader.read_number(n, "responseStatus");
            fields.status = as_int64(n);
        } else if (key == "responseDetails" && kind == json::JsonKind::String) {
            std::string details;
            reader.read_string(details, "responseDetails");
            fields.details = std::move(details);
        } else if (key == "responseData") {
            read_response_data(reader, fields);
        } else {
            reader.skip_value();
        }
    }
    return fields;
}

std::expected<std::string, std::string> read_fallback_body(std::string_view body) {
    if (!is_json(body)) {
        return std::unexpected("mymemory json parse failed");
    }
    FallbackFields fields = read_fallback_fields(body);
    if (fields.status && *fields.status != 200) {
        return std::unexpected("mymemory status " + std::to_string(*fields.status) + ": " +
                               fields.details.value_or("api error"));
    }
    if (!fields.translated) {
        return std::unexpected("missing translatedText");
    }
    return std::move(*fields.translated);
}

std::expected<std::string, std::string> fallback_attempt(std::string_view text,
                                                         TranslateDirection dir,
                                                         const std::string& base,
                                                         const TranslateDeps& deps) {
    net::HttpAgent agent = make_agent(deps, net::kTranslateFallbackTimeouts, kFallbackUserAgent);
    std::string output;
    const std::vector<std::string> chunks = split_for_translation(text, kFallbackChunkChars);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::string_view trimmed = core::trim_white_space(chunks[i]);
        if (trimmed.empty()) {
            if (i > 0) {
                output += '\n';
            }
            continue;
        }
        std::string url = base + "/get?q=" + percent_encode_component(trimmed) +
                          "&langpair=" + std::string(dir.source) + "%7C" + std::string(dir.target);
        std::expected<std::string, std::string> body = fetch(agent, std::move(url), "mymemory");
        if (!body) {
            return std::unexpected(body.error());
        }
        std::expected<std::string, std::string> part = read_fallback_body(*body);
        if (!part) {
            return std::unexpected(part.error());
        }
        if (!output.empty() && output.back() != '\n' && output.back() != ' ') {
            output += '\n';
        }
        output += *part;
    }
    if (is_blank(output)) {
        return std::unexpected("empty response");
    }
    return output;
}

std::string unavailable_text(std::string_view primary_error, std::string_view fallback_error) {
    const std::string_view prefix = language::EnglishUi.load()
                                        ? "Translation service is temporarily unavailable; please check your "
                                          "network and retry"
                                        : "翻译服务暂时不可用，请检查网络连接后重试";
    return std::string(prefix) + " (Google: " + std::string(primary_error) +
           "; MyMemory: " + std::string(fallback_error) + ")";
}

}  // namespace

void TranslateSlot::store(std::uint64_t request_id, TranslateOutcome outcome) {
    const std::lock_guard lock(mutex_);
    if (content_ && content_->request_id > request_id) {
        return;
    }
    content_ = TranslateSlotContent{.request_id = request_id, .outcome = std::move(outcome)};
}

std::optional<TranslateSlotContent> TranslateSlot::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(content_, std::nullopt);
}

TranslateDirection translation_direction(std::string_view text, std::string_view mode) {
    constexpr TranslateDirection kZhToEn{"zh-CN", "en"};
    constexpr TranslateDirection kEnToZh{"en", "zh-CN"};
    if (mode == "zh2en") {
        return kZhToEn;
    }
    if (mode == "en2zh") {
        return kEnToZh;
    }
    const std::string_view trimmed = core::trim_white_space(text);
    std::size_t cjk = 0;
    std::size_t letters = 0;
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const char32_t cp = next_code_point(trimmed, pos);
        cjk += is_cjk_ideograph(cp) ? 1 : 0;
        letters += is_ascii_letter(cp) ? 1 : 0;
    }
    return cjk > 0 && 3 * cjk >= letters ? kZhToEn : kEnToZh;
}

std::vector<std::string> split_for_translation(std::string_view text, std::size_t limit) {
    if (count_code_points(text) <= limit) {
        return {std::string(text)};
    }
    Splitter splitter{.limit = limit};
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        splitter.add_line(text.substr(0, length));
        text.remove_prefix(length);
    }
    splitter.emit_current();
    return std::move(splitter.chunks);
}

std::string percent_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
            continue;
        }
        out += '%';
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
    return out;
}

std::string translate_primary_url() {
    return endpoint("KX_TRANSLATE_PRIMARY_URL", KX_TRANSLATE_PRIMARY_URL);
}

std::string translate_fallback_url() {
    return endpoint("KX_TRANSLATE_FALLBACK_URL", KX_TRANSLATE_FALLBACK_URL);
}

TranslateOutcome translate_outcome(std::string_view text, std::string_view mode, const TranslateDeps& deps) {
    if (is_blank(text)) {
        return TranslateResult{.text = "", .source = "auto", .target = "auto", .engine = ""};
    }
    const TranslateDirection dir = translation_direction(text, mode);
    const std::string primary_base = deps.primary_url.empty() ? translate_primary_url() : deps.primary_url;
    std::expected<std::string, std::string> primary = primary_attempt(text, dir, primary_base, deps);
    if (primary) {
        return TranslateResult{.text = std::move(*primary),
                               .source = std::string(dir.source),
                               .target = std::string(dir.target),
                               .engine = "Google"};
    }
    const std::string fallback_base = deps.fallback_url.empty() ? translate_fallback_url() : deps.fallback_url;
    std::expected<std::string, std::string> fallback = fallback_attempt(text, dir, fallback_base, deps);
    if (fallback) {
        return TranslateResult{.text = std::move(*fallback),
                               .source = std::string(dir.source),
                               .target = std::string(dir.target),
                               .engine = "MyMemory"};
    }
    return unavailable_text(primary.error(), fallback.error());
}

void translate_text(const TranslateJob& job, const TranslateDeps& deps) {
    TranslateOutcome outcome = translate_outcome(job.text, job.mode, deps);
    if (job.slot) {
        job.slot->store(job.request_id, std::move(outcome));
    }
    if (job.notify) {
        job.notify(job.request_id);
    }
}

void run_translate_job(TranslateJob job, const TranslateDeps& deps) noexcept {
    try {
        translate_text(job, deps);
    } catch (const std::exception& e) {
        // Not the text nor the URL: they carry what the user typed.
        core::diag_log_warn(std::string("快捷翻译: 请求异常: ") + e.what());
        if (job.slot) {
            job.slot->store(job.request_id, std::string(e.what()));
        }
        if (job.notify) {
            job.notify(job.request_id);
        }
    } catch (...) {
        core::diag_log_warn("快捷翻译: 请求异常");
    }
}

}  // namespace kx::translate
