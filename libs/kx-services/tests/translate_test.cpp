// The quick-translate client over a fake exchange: direction, chunks, encoding, both services'
// recorded bodies and error texts, and the window's slot.
#include "kx/services/translate/translate.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kx/testing/scoped_env.h"
#include "kx/testing/ui_language.h"

namespace kx::translate {
namespace {

using net::HttpError;
using net::HttpErrorKind;
using net::HttpRequest;
using net::HttpResponse;
using net::HttpResult;
using Responder = std::function<HttpResult(const HttpRequest&)>;

// Exchange tells the two services apart by the kPrimary prefix and cuts the matching prefix off
// before it records a URL, so the two addresses must differ and neither may begin with the other.
constexpr std::string_view kPrimary = "https://primary.test";
constexpr std::string_view kFallback = "https://fallback.test";
// The prefix of the combined error when the UI language is not switched to English; the reasons of
// both services follow it in brackets.
constexpr std::string_view kUnavailableZh = "翻译服务暂时不可用，请检查网络连接后重试";

// An error status such as 500 still makes a successful HttpResult, because the error half is kept
// for requests that got no response. Judging the status is left to the client under test.
HttpResult answer(std::string body, int status = 200) {
    return HttpResponse{.status = status, .reason = "", .headers = {}, .body = std::move(body), .url = ""};
}

// The error half of HttpResult: the connection failed, so there is neither a status nor a body.
HttpResult unreachable() {
    return std::unexpected(HttpError{.kind = HttpErrorKind::Connect, .text = "connection refused"});
}

Responder unreachable_responder() {
    return [](const HttpRequest&) { return unreachable(); };
}

// n counts copies, not bytes: repeat("中", 1200) has 1200 characters but 3600 bytes, which is why
// the size checks below count characters.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += piece;
    }
    return out;
}

// Both services behind one fake: each agent the factory builds records its time-outs and
// User-Agent, each request its URL; the responders answer by service.
struct FakeServices {
    // Entries stand in the order in which the agents were built, so a test that reaches both
    // services finds the primary at index 0 and the fallback at index 1.
    struct Agent {
        std::chrono::seconds connect{};
        std::chrono::seconds request{};
        std::string user_agent;
    };
    // With both services unreachable by default, a test that sets no responder gets the path where
    // both fail. The responders are looked up when a request arrives, so they may be replaced up
    // to that moment.
    Responder primary = unreachable_responder();
    Responder fallback = unreachable_responder();
    std::vector<Agent> agents;
    std::vector<std::string> primary_urls;
    std::vector<std::string> fallback_urls;

    // Holds a reference to the fake and not a copy, so that the URLs land in the object the test
    // inspects; the fake must outlive every agent built from it.
    class Exchange final : public net::HttpExchange {
    public:
        explicit Exchange(FakeServices& fake) : fake_(fake) {}
        HttpResult exchange(const HttpRequest& request, net::SteadyTime) override {
            if (request.url.starts_with(kPrimary)) {
                // The URL is recorded before the responder runs, so a request that ends in an
                // error is counted too.
                fake_.primary_urls.push_back(request.url.substr(kPrimary.size()));
                return fake_.primary(request);
            }
            // Whatever does not start with kPrimary is taken for the fallback without a further
            // check, so a wrong host would show up as an odd entry in fallback_urls.
            fake_.fallback_urls.push_back(request.url.substr(kFallback.size()));
            return fake_.fallback(request);
        }

    private:
        FakeServices& fake_;
    };

    // The factory captures this, so the returned deps must not be used after the FakeServices
    // object is gone, nor after it has been moved elsewhere.
    TranslateDeps deps() {
        return {
            .build_agent =
                [this](std::chrono::seconds connect, std::chrono::seconds request, std::string user_agent) {
                    agents.push_back({connect, request, user_agent});
                    return net::HttpAgent(std::make_unique<Exchange>(*this), request, std::nullopt);
                },
            .primary_url = std::string(kPrimary),
            .fallback_url = std::string(kFallback),
        };
    }
};

// A result is turned into a marked text instead of letting std::get throw, so a test that expected
// an error prints the translation it got.
std::string error_of(const TranslateOutcome& outcome) {
    const std::string* error = std::get_if<std::string>(&outcome);
    return error != nullptr ? *error : "(a result: " + std::get<TranslateResult>(outcome).text + ")";
}

// In auto mode three times the number of ideographs is compared with the number of letters, and a
// tie goes to Chinese as the source. A text with no ideographs goes to English as the source even
// when it has no letters either, although 0 >= 0 would hold.
TEST(TranslateDirectionTest, ModesFixItAndAutoWeighsIdeographsAgainstLetters) {
    struct Case {
        const char* text;
        const char* mode;
        TranslateDirection want;
    };
    const TranslateDirection zh_en{"zh-CN", "en"};
    const TranslateDirection en_zh{"en", "zh-CN"};
    // The row with the two edge blocks has exactly six letters: both ideographs must count to
    // reach 3 x 2 = 6, since with one of them the weight would be 3 and the direction would flip.
    // The two rows with fixed modes carry texts that auto would send the other way.
    const Case cases[] = {
        {"你好 world", "auto", zh_en},      // 3 x 2 >= 5
        {"你 hello world", "auto", en_zh},  // 3 x 1 < 10
        {"  2024-06-01, 12:30!  ", "auto", en_zh},
        {"", "auto", en_zh},
        {"㐀豈 abcdef", "auto", zh_en},  // both edge blocks count as ideographs
        {"，。！ abc", "auto", en_zh},   // CJK punctuation is no ideograph
        {"hello", "zh2en", zh_en},
        {"你好", "en2zh", en_zh},
        {"你好", "ZH2EN", zh_en},  // an unknown mode is auto
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.mode);
        EXPECT_EQ(translation_direction(c.text, c.mode), c.want);
    }
}

// Gives the length of each chunk in code points, the unit in which the split limit is expressed.
std::vector<std::size_t> sizes_in_chars(const std::vector<std::string>& chunks) {
    std::vector<std::size_t> out;
    for (const std::string& chunk : chunks) {
        std::size_t n = 0;
        for (const char c : chunk) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. For "中", the
            // bytes E4 B8 AD, only E4 passes the mask, so three bytes count as one character.
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        out.push_back(n);
    }
    return out;
}

// Joins with no separator, so equality with the input shows that the split neither lost, added nor
// reordered a byte.
std::string joined(const std::vector<std::string>& chunks) {
    std::string out;
    for (const std::string& chunk : chunks) {
        out += chunk;
    }
    return out;
}

TEST(SplitForTranslationTest, ChunksKeepWholeLinesAndCutLongOnesAtABreak) {
    // Each line has 499 letters and its line feed, 500 characters in all; the line feed belongs to
    // the line it ends.
    const std::string three_lines = repeat(repeat("a", 499) + "\n", 3);
    // A break at character 899 is too early; the one at 950 cuts.
    const std::string breaks = repeat("x", 898) + "." + repeat("x", 50) + "." + repeat("x", 251);
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::vector<std::size_t> sizes;
    };
    // At 1200 two lines make 1000 and a third would make 1500, so it starts a new chunk. At 420
    // each line is cut into 420 and 80, and the 80 stays alone because the next line does not fit
    // beside it. In the b row the cut leaves ten letters and a line feed, 11 characters, and
    // "cc\n" brings them to 14. An empty text still gives one empty chunk, not an empty list.
    const Case cases[] = {
        {"1200 ideographs are one chunk", repeat("中", 1200), 1200, {1200}},
        {"1201 without a break are cut at 1200", repeat("中", 1201), 1200, {1200, 1}},
        {"1201 are cut at the first break from 900", breaks, 1200, {950, 251}},
        {"a full-width stop is a break", repeat("中", 900) + "。" + repeat("中", 300), 1200, {901, 300}},
        {"three lines of 500 at 1200", three_lines, 1200, {1000, 500}},
        {"three lines of 500 at 420", three_lines, 420, {420, 80, 420, 80, 420, 80}},
        {"a line that fits after a long one joins its rest", repeat("b", 430) + "\n" + "cc\n", 420, {420, 14}},
        {"empty", "", 420, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> chunks = split_for_translation(c.text, c.limit);
        EXPECT_EQ(sizes_in_chars(chunks), c.sizes);
        // The sizes alone would not notice text that was swapped or replaced by other text of the
        // same length.
        EXPECT_EQ(joined(chunks), c.text);
    }
}

// Encoding works byte by byte with capital hex digits, so "中" becomes three escapes. A space
// becomes %20 and a plus sign %2B, which keeps the two apart, and escaping & and = keeps the text
// from ending its own query parameter.
TEST(PercentEncodeComponentTest, OnlyUnreservedAsciiStaysAsItIs) {
    EXPECT_EQ(percent_encode_component(" \n中"), "%20%0A%E4%B8%AD");
    EXPECT_EQ(percent_encode_component("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode_component("a+b&c=d|e/f%"), "a%2Bb%26c%3Dd%7Ce%2Ff%25");
}

TEST(TranslateOutcomeTest, PrimaryAnswerJoinsItsSegmentsWithThePathUserAgentAndTimeOuts) {
    FakeServices fake;
    fake.primary = [](const HttpRequest&) {
        // The translation is spread over the first array, one segment per element, with the text
        // at the segment's index 0. The null text, the empty segment and the bare string add
        // nothing and do not fail the answer: "Hello " and "world" remain.
        return answer(R"([[["Hello ","你好",null,null,10],["world","世界"],[null,"x"],[],"skip"],null,"zh-CN"])");
    };
    const TranslateOutcome outcome = translate_outcome("你好 world", "auto", fake.deps());
    EXPECT_EQ(outcome, (TranslateOutcome{TranslateResult{"Hello world", "zh-CN", "en", "Google"}}));
    EXPECT_EQ(
        fake.primary_urls,
        std::vector<std::string>{"/translate_a/single?client=gtx&sl=zh-CN&tl=en&dt=t&q=%E4%BD%A0%E5%A5%BD%20world"});
    EXPECT_TRUE(fake.fallback_urls.empty());
    // One agent means that the fallback's is not even built when the primary succeeds.
    ASSERT_EQ(fake.agents.size(), 1u);
    EXPECT_EQ(fake.agents[0].connect, std::chrono::seconds(4));
    EXPECT_EQ(fake.agents[0].request, std::chrono::seconds(6));
    EXPECT_EQ(fake.agents[0].user_agent, "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
}

TEST(TranslateOutcomeTest, FallbackAsksWithItsLanguagePairUserAgentAndTimeOuts) {
    FakeServices fake;
    // Status 200 and valid JSON, yet no segment to read: an answer without text counts as a
    // failure and moves on to the fallback.
    fake.primary = [](const HttpRequest&) { return answer(R"([[]])"); };  // empty first array
    fake.fallback = [](const HttpRequest&) {
        return answer(R"({"responseData":{"translatedText":"你好","match":1},"responseStatus":200})");
    };
    const TranslateOutcome outcome = translate_outcome("hello there", "auto", fake.deps());
    EXPECT_EQ(outcome, (TranslateOutcome{TranslateResult{"你好", "en", "zh-CN", "MyMemory"}}));
    EXPECT_EQ(fake.primary_urls.size(), 1u);
    // The bar between the two languages is sent encoded, as %7C.
    EXPECT_EQ(fake.fallback_urls, std::vector<std::string>{"/get?q=hello%20there&langpair=en%7Czh-CN"});
    // Each service gets an agent of its own, because the whole-request time-out and the User-Agent
    // differ: 6 s for the primary, 8 s for the fallback.
    ASSERT_EQ(fake.agents.size(), 2u);
    EXPECT_EQ(fake.agents[1].connect, std::chrono::seconds(4));
    EXPECT_EQ(fake.agents[1].request, std::chrono::seconds(8));
    EXPECT_EQ(fake.agents[1].user_agent, "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Velloran/2.4");
}

// Runs pairs of failing answers and checks that the final message names the reason of each
// service. Both columns are checked in every row, so a row covers one failure of each parser.
TEST(TranslateOutcomeTest, RecordedBodiesGiveTheirErrorTexts) {
    const Responder status_500 = [](const HttpRequest&) { return answer("oops", 500); };
    // The inner lambda captures the text by value, because the responder is called long after the
    // argument of body() is gone.
    const auto body = [](std::string text) { return [text](const HttpRequest&) { return answer(text); }; };
    struct Case {
        const char* name;
        Responder primary;
        Responder fallback;
        std::string google;
        std::string mymemory;
    };
    // An error status reads the same as no connection: "request failed". A numeric responseStatus
    // such as 403 is reported before translatedText is looked at, with "api error" where no
    // details came. A status that is a string or a fraction is passed over, so those rows fail on
    // the translation itself. Invalid UTF-8 is reported as a failed body read, ahead of any JSON
    // error: 0xFF cannot occur in UTF-8, and 0xC3 needs a continuation byte where the quote
    // stands.
    const Case cases[] = {
        {"unreachable", unreachable_responder(), unreachable_responder(), "google request failed",
         "mymemory request failed"},
        {"empty first array, error status", body(R"([[],null,"en"])"), status_500, "empty response",
         "mymemory request failed"},
        {"non-array", body(R"({"sentences":[]})"),
         body(R"({"responseStatus":403,"responseDetails":"INVALID LANGUAGE PAIR"})"),
         "unexpected google response layout", "mymemory status 403: INVALID LANGUAGE PAIR"},
        {"first element no array", body(R"(["x"])"), body(R"({"responseStatus":429})"),
         "unexpected google response layout", "mymemory status 429: api error"},
        {"not JSON", body("<html>"), body("{\"responseData\":"), "google json parse failed",
         "mymemory json parse failed"},
        {"no responseData", body("[]"), body(R"({"responseStatus":200,"responseDetails":"x"})"),
         "unexpected google response layout", "missing translatedText"},
        {"string status is not examined", body("[[]]"), body(R"({"responseStatus":"403","responseData":{}})"),
         "empty response", "missing translatedText"},
        {"fraction status is not examined", body("[[]]"),
         body(R"({"responseStatus":403.5,"responseData":{"translatedText":7}})"), "empty response",
         "missing translatedText"},
        {"blank translations", body(R"([[[" \n"]]])"), body(R"({"responseData":{"translatedText":"  "}})"),
         "empty response", "empty response"},
        {"bad UTF-8", body("[[[\"\xff\"]]]"), body("{\"responseData\":{\"translatedText\":\"\xc3\"}}"),
         "google body read failed", "mymemory body read failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row keeps the request counts below from adding up across rows.
        FakeServices fake;
        fake.primary = c.primary;
        fake.fallback = c.fallback;
        const TranslateOutcome outcome = translate_outcome("你好", "auto", fake.deps());
        EXPECT_EQ(error_of(outcome),
                  std::string(kUnavailableZh) + " (Google: " + c.google + "; MyMemory: " + c.mymemory + ")");
        // Exactly one request to each service: a failure is not retried.
        EXPECT_EQ(fake.primary_urls.size(), 1u);
        EXPECT_EQ(fake.fallback_urls.size(), 1u);
    }
}

TEST(TranslateOutcomeTest, BothFailingInTheEnglishUiGivesTheEnglishPrefix) {
    // Must exist before translate_outcome runs, since the prefix is chosen by the UI language
    // while the error text is put together.
    const kx::testing::UiLanguageScope english(true);
    FakeServices fake;
    EXPECT_EQ(error_of(translate_outcome("hello", "auto", fake.deps())),
              "Translation service is temporarily unavailable; please check your network and retry "
              "(Google: google request failed; MyMemory: mymemory request failed)");
}

TEST(TranslateOutcomeTest, LongTextsGoInChunksAndTheFallbackJoinsThemByLine) {
    // Chunks at 420: the a-line, a blank chunk of 300 line feeds, the b-line.
    const std::string text = repeat("a", 419) + "\n" + repeat("\n", 300) + repeat("b", 200);
    FakeServices fake;
    fake.primary = [](const HttpRequest&) { return answer("", 503); };
    // Numbers the fallback's answers. "third" is there to give a mistake away: it would turn up in
    // the result if the blank chunk were sent as well.
    int n = 0;
    fake.fallback = [&n](const HttpRequest&) {
        // The first ends in a blank: only the blank chunk's line feed separates it from the next.
        const char* texts[] = {"first ", "second", "third"};
        return answer(std::string(R"({"responseData":{"translatedText":")") + texts[n++] + "\"}}");
    };
    EXPECT_EQ(translate_outcome(text, "en2zh", fake.deps()),
              (TranslateOutcome{TranslateResult{"first \nsecond", "en", "zh-CN", "MyMemory"}}));
    // One request for the primary (920 characters), two for the fallback (the blank one skipped).
    EXPECT_EQ(fake.primary_urls.size(), 1u);
    ASSERT_EQ(fake.fallback_urls.size(), 2u);
    // The chunk ends in a line feed, but no %0A follows the letters: the fallback gets its chunks
    // trimmed, unlike the primary further down.
    EXPECT_EQ(fake.fallback_urls[0], "/get?q=" + repeat("a", 419) + "&langpair=en%7Czh-CN");

    // Three lines of 500: two primary requests, joined with no separator; the first chunk untrimmed.
    FakeServices chunked;
    // The first request is answered with "A" and later ones with "B", so the joined text also
    // shows the order of the chunks.
    int m = 0;
    chunked.primary = [&m](const HttpRequest&) { return answer(m++ == 0 ? R"([[["A"]]])" : R"([[["B"]]])"); };
    const std::string lines = repeat(repeat("a", 499) + "\n", 3);
    EXPECT_EQ(translate_outcome(lines, "en2zh", chunked.deps()),
              (TranslateOutcome{TranslateResult{"AB", "en", "zh-CN", "Google"}}));
    ASSERT_EQ(chunked.primary_urls.size(), 2u);
    EXPECT_TRUE(chunked.primary_urls[0].ends_with(repeat(repeat("a", 499) + "%0A", 2))) << chunked.primary_urls[0];

    // Fallback lines joined with a line feed where the previous does not end in one.
    FakeServices joined_lines;
    joined_lines.primary = [](const HttpRequest&) { return answer("[[]]"); };
    joined_lines.fallback = [](const HttpRequest&) { return answer(R"({"responseData":{"translatedText":"T"}})"); };
    // At 420 the three lines make six chunks (420 and 80, three times), hence six answers "T" with
    // five line feeds between them.
    EXPECT_EQ(translate_outcome(lines, "en2zh", joined_lines.deps()),
              (TranslateOutcome{TranslateResult{"T\nT\nT\nT\nT\nT", "en", "zh-CN", "MyMemory"}}));
}

TEST(TranslateOutcomeTest, ABlankTextSendsNothing) {
    FakeServices fake;
    // A blank text is a success with an empty translation, not an error; the languages stay "auto"
    // and no service is named.
    EXPECT_EQ(translate_outcome(" \n\t", "auto", fake.deps()),
              (TranslateOutcome{TranslateResult{"", "auto", "auto", ""}}));
    // No agent was built, which is stricter than finding no recorded request.
    EXPECT_TRUE(fake.agents.empty());
}

TEST(TranslateEndpointTest, TheEnvironmentReplacesTheBuiltInServices) {
    {
        // The trailing slash is dropped from the value, because the request paths begin with one
        // of their own.
        const kx::testing::ScopedEnv primary("KX_TRANSLATE_PRIMARY_URL", "https://localhost:4431/");
        const kx::testing::ScopedEnv fallback("KX_TRANSLATE_FALLBACK_URL", "https://localhost:4432");
        EXPECT_EQ(translate_primary_url(), "https://localhost:4431");
        EXPECT_EQ(translate_fallback_url(), "https://localhost:4432");
    }
    // A value of blanks counts as not set and the built-in address is used. The block above has
    // ended by now, so the second check below also shows that its address was not kept from the
    // earlier call.
    const kx::testing::ScopedEnv blank("KX_TRANSLATE_PRIMARY_URL", " ");
    EXPECT_TRUE(translate_primary_url().starts_with("https://")) << translate_primary_url();
    EXPECT_NE(translate_primary_url(), "https://localhost:4431");
}

// Fault: a late answer to an older request replaced the newer outcome before the window took it,
// so the window dropped it and stayed at "translating".
TEST(TranslateSlotTest, AnOlderOutcomeNeverReplacesANewerOneStillWaiting) {
    TranslateSlot slot;
    EXPECT_FALSE(slot.take());
    // A larger request id means a newer request. The store of id 1 that follows must lose against
    // the waiting id 2, whatever the order of arrival.
    slot.store(2, std::string("second"));
    slot.store(1, std::string("first, late"));
    std::optional<TranslateSlotContent> taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->request_id, 2u);
    EXPECT_EQ(error_of(taken->outcome), "second");
    // Taking empties the slot, so one outcome cannot be delivered twice.
    EXPECT_FALSE(slot.take());

    // Once taken, the slot holds whatever comes next; a newer outcome replaces an older one.
    slot.store(1, std::string("first, late"));
    slot.store(3, std::string("third"));
    taken = slot.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->request_id, 3u);
}

TEST(RunTranslateJobTest, StoresTheOutcomeThenNotifiesWithTheRequestId) {
    FakeServices fake;
    fake.primary = [](const HttpRequest&) { return answer(R"([[["Hi"]]])"); };
    auto slot = std::make_shared<TranslateSlot>();
    std::vector<std::uint64_t> notices;
    // Filled by a take inside the notification: it has a value only if the outcome was stored
    // before notify was called. In the other order the window would be woken to an empty slot.
    std::optional<TranslateSlotContent> at_notice;
    TranslateJob job{.text = "你好", .mode = "auto", .slot = slot, .request_id = 7, .notify = [&](std::uint64_t id) {
                         notices.push_back(id);
                         at_notice = slot->take();
                     }};
    // Runs the job to its end on the calling thread, so the locals captured by reference in notify
    // are still alive and can be checked straight afterwards.
    run_translate_job(std::move(job), fake.deps());
    EXPECT_EQ(notices, std::vector<std::uint64_t>{7});
    ASSERT_TRUE(at_notice);
    EXPECT_EQ(at_notice->request_id, 7u);
    EXPECT_EQ(at_notice->outcome, (TranslateOutcome{TranslateResult{"Hi", "zh-CN", "en", "Google"}}));
    // The job's share of the slot went with it.
    EXPECT_EQ(slot.use_count(), 1);
}

}  // namespace
}  // namespace kx::translate
