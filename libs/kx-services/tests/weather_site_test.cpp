// The weather site's road over a fake exchange: the seven-day page's days and dates, the
// realtime object, the page decoding, the requests and the joined failure texts.
#include "kx/services/weather/weather_site.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/core/text.h"
#include "weather_fake_exchange.h"

namespace kx::weather {
namespace {

using namespace std::chrono_literals;
using std::chrono::year_month_day;

// Builds small Chinese weather pages and reads them, first with the page readers alone and then
// through a whole fetch over a fake exchange. The parser tests turn Item values into HTML with
// item_html and page, then compare the days read against the date in kToday. The road tests first
// put pages into FakeSite's web by full URL, then call fetch and look at the snapshot and the
// recorded requests. Pages carry only day numbers, so the expected dates depend on kToday: from 28
// December on, small numbers fall in January of the next year.
constexpr year_month_day kToday{std::chrono::year(2026), std::chrono::December, std::chrono::day(28)};

// One list item of the page. The defaults read as 多云, 东北风3级, 21 and 13, so a case sets just the
// fields it is about.
struct Item {
    // Has no default text: the day number in it decides the date, and without one the item is
    // skipped.
    std::string heading;  // "28日（今天）"
    std::string weather = "多云";
    // The high is read from the span and the low from the i element, each on its own, so either
    // can be absent.
    std::string temps = "<span>21℃</span>/<i>13℃</i>";
    // The direction comes from the span's title and the force from the i text. They are joined
    // without a blank, here to 东北风3级.
    std::string wind = R"(<em><span title="东北风" class="NE"></span></em><i>3级</i>)";
    // A class with lv and a digit marks a day, also when another word follows, as in "lv3 on".
    // With lvx the item is skipped.
    std::string li_class = "sky skyid lv2";
    std::string weather_p;  // replaces the weather's paragraph when set
};

std::string item_html(const Item& i) {
    // The weather goes into both the title and the text, but the reader takes the title: a
    // paragraph with text alone gives an empty weather.
    return "<li class=\"" + i.li_class + "\">\n<h1>" + i.heading + "</h1>\n<big class=\"png40 d01\"></big>\n" +
           (i.weather_p.empty() ? "<p title=\"" + i.weather + "\" class=\"wea\">" + i.weather + "</p>" : i.weather_p) +
           "\n<p class=\"tem\">\n" + i.temps + "\n</p>\n<p class=\"win\">" + i.wind + "</p>\n</li>\n";
}

// Puts the items under the class t clearfix, where reading starts. With no items the list is still
// there, so the reader does not go back to the whole page.
std::string page(const std::vector<Item>& items, const std::string& before_list = "") {
    std::string html =
        "<html><head><title>七天</title></head><body>" + before_list + "<div id=\"7d\"><ul class=\"t clearfix\">\n";
    for (const Item& i : items) {
        html += item_html(i);
    }
    return html + "</ul></div></body></html>";
}

// Keeps the order and any duplicates, so one comparison checks the count, the order and the dates
// together.
std::vector<std::string> dates(const std::vector<ForecastDay>& days) {
    std::vector<std::string> out;
    for (const ForecastDay& d : days) {
        out.push_back(d.date);
    }
    return out;
}

// Ten items go in. The 27th lies before today and is dropped, and of the nine left, 28 to 5, the
// first seven stay. The numbers 1 to 3 are dated 2027 because they come after the turn of the
// year.
TEST(WeatherSitePageTest, YesterdayIsDroppedAndTheSevenEarliestDatesAreKept) {
    // Yesterday first, then nine dates in page order, the year turning.
    std::vector<Item> items;
    for (const char* h : {"27日（昨天）", "28日（今天）", "29日（明天）", "30日（后天）", "31日（周四）", "1日（周五）",
                          "2日（周六）", "3日（周日）", "4日（周一）", "5日（周二）"}) {
        items.push_back({.heading = h});
    }
    items[1].li_class = "sky skyid lv3 on";
    const std::vector<ForecastDay> days = read_seven_day_page(page(items), kToday);
    EXPECT_EQ(dates(days), (std::vector<std::string>{"2026-12-28", "2026-12-29", "2026-12-30", "2026-12-31",
                                                     "2027-01-01", "2027-01-02", "2027-01-03"}));
    ASSERT_FALSE(days.empty());
    EXPECT_EQ(days[0],
              (ForecastDay{.date = "2026-12-28", .weather = "多云", .wind = "东北风3级", .high = 21, .low = 13}));
}

TEST(WeatherSitePageTest, ItemFieldsFollowTheirPatterns) {
    struct Case {
        const char* name;
        Item item;
        std::optional<ForecastDay> want;  // none: the item is skipped
    };
    // In the second case blanks at the ends of the title and the force are trimmed, while the one
    // inside "微风 级" stays. 99999999999 does not fit 32 bits, so the high is absent and the low is
    // still read. 15日 would be eighteen days ahead and is dropped. Of 128日 just the two digits
    // before 日 count, which gives the 28th.
    const Case cases[] = {
        {"no plain span: no high",
         {.heading = "28日", .temps = "<i>-3℃</i>"},
         ForecastDay{.date = "2026-12-28", .weather = "多云", .wind = "东北风3级", .high = {}, .low = -3}},
        {"no degree sign, class before title",
         {.heading = "29日",
          .temps = "<span>5</span><i>1</i>",
          .wind = R"(<span class="N" title=" 北风 "></span><i> 微风 级</i>)",
          .weather_p = R"(<p class="wea" title=" 小雨 ">小雨</p>)"},
         ForecastDay{.date = "2026-12-29", .weather = "小雨", .wind = "北风微风 级", .high = 5, .low = 1}},
        {"no weather title",
         {.heading = "29日", .weather_p = R"(<p class="wea">晴</p>)"},
         ForecastDay{.date = "2026-12-29", .weather = "", .wind = "东北风3级", .high = 21, .low = 13}},
        {"out of range temperature",
         {.heading = "30日", .temps = "<span>99999999999</span><i>2℃</i>"},
         ForecastDay{.date = "2026-12-30", .weather = "多云", .wind = "东北风3级", .high = {}, .low = 2}},
        {"no wind",
         {.heading = "30日", .wind = ""},
         ForecastDay{.date = "2026-12-30", .weather = "多云", .wind = "", .high = 21, .low = 13}},
        {"heading without a day number", {.heading = "今天"}, std::nullopt},
        {"a day outside the next days", {.heading = "15日"}, std::nullopt},
        {"a three-digit day",
         {.heading = "128日"},
         ForecastDay{.date = "2026-12-28", .weather = "多云", .wind = "东北风3级", .high = 21, .low = 13}},
        {"not a day class", {.heading = "28日", .li_class = "sky skyid lvx"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ForecastDay> days = read_seven_day_page(page({c.item}), kToday);
        // A skipped item leaves the list empty, so the loop must go on before days[0] is used.
        if (!c.want) {
            EXPECT_TRUE(days.empty());
            continue;
        }
        ASSERT_EQ(days.size(), 1u);
        EXPECT_EQ(days[0], *c.want);
    }
}

TEST(WeatherSitePageTest, DaysAreSortedStablyAndDuplicatesRemain) {
    const std::vector<ForecastDay> days = read_seven_day_page(page({{.heading = "30日", .weather = "晴"},
                                                                    {.heading = "29日", .weather = "阴"},
                                                                    {.heading = "29日", .weather = "雨"}}),
                                                              kToday);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(dates(days), (std::vector<std::string>{"2026-12-29", "2026-12-29", "2026-12-30"}));
    // The dates alone cannot show a swap of the two entries for the 29th. Their weather does: 阴
    // came before 雨 on the page and must stay there.
    EXPECT_EQ(days[0].weather, "阴");
    EXPECT_EQ(days[1].weather, "雨");
}

TEST(WeatherSitePageTest, TheListIsReadFromItsClassForTwentyThousandCharacters) {
    const std::string item = item_html({.heading = "29日"});
    // An item before the list is not read.
    EXPECT_TRUE(read_seven_day_page(item + page({}), kToday).empty());
    // Without the list's class the whole page is read.
    EXPECT_EQ(read_seven_day_page("<ul>" + item + "</ul>", kToday).size(), 1u);
    // The cut counts characters, not bytes: 10,000 three-byte characters leave the item in.
    std::string filler;
    for (int i = 0; i < 10'000; ++i) {
        filler += "中";
    }
    EXPECT_EQ(read_seven_day_page("<ul class=\"t clearfix\">" + filler + item, kToday).size(), 1u);
    // The two fillers use up the 20,000 characters by themselves, so the item begins past the cut.
    EXPECT_TRUE(read_seven_day_page("<ul class=\"t clearfix\">" + filler + filler + item, kToday).empty());
}

TEST(WeatherSitePageTest, TheRealtimeObjectGivesTheCurrentConditions) {
    struct Case {
        const char* name;
        std::string page;
        std::optional<CurrentWeather> want;
    };
    // Holds both SD and sd: the humidity must be 65% and not 1, so the case of a key counts. The
    // city's outer blanks are trimmed.
    const std::string object =
        R"({"nameen":"shenzhen","cityname":" 深圳 ","temp":"19","WD":"东北风","WS":"2级","SD":"65%","sd":"1",)"
        R"("aqi":"35","weather":"多云","weathercode":"d01"})";
    const CurrentWeather full{.temp = "19",
                              .weather = "多云",
                              .city_name = "深圳",
                              .wind_dir = "东北风",
                              .wind_scale = "2级",
                              .humidity = "65%",
                              .aqi = "35"};
    // The object may be followed by a semicolon or by the end of the text, and other text there
    // makes it unreadable. A value that is no string does not fail the object: the number 19 gives
    // an empty temp, while WD beside it is still read.
    const Case cases[] = {
        {"assignment with a semicolon", "<script>var dataSK = " + object + ";var x=1;</script>", full},
        {"at the end of the text", "var\ndataSK=\n" + object + "\n", full},
        {"values that are no strings", R"(var dataSK={"temp":19,"cityname":null,"weather":["晴"],"WD":"北风"};)",
         CurrentWeather{.temp = "",
                        .weather = "",
                        .city_name = "",
                        .wind_dir = "北风",
                        .wind_scale = "",
                        .humidity = "",
                        .aqi = ""}},
        {"no assignment", "<html>var other = {\"temp\":\"1\"};</html>", std::nullopt},
        {"invalid JSON", "var dataSK = {temp: 1};", std::nullopt},
        {"trailing text after the object", "var dataSK = {\"temp\":\"1\"} more", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No value at all is a different result from a CurrentWeather whose fields are all empty,
        // and the comparison tells them apart.
        EXPECT_EQ(read_realtime_page(c.page), c.want);
    }
}

// Valid UTF-8 comes back byte for byte, its mark included. With a bad byte the mark is gone and
// that byte becomes the replacement character, EF BF BD.
TEST(WeatherSitePageTest, PagesAreDecodedByTheirForm) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // After FF FE the low byte comes first, so 74 66 is 0x6674, 晴; after FE FF the same unit is
    // written 66 74. In the last case 00 D8 is half of a pair and 41 is half of a unit, and each
    // gives one replacement character. The UTF-16 strings need their lengths because a zero byte
    // would otherwise end them.
    const Case cases[] = {
        {"valid UTF-8 as it is, its mark kept", "\xEF\xBB\xBF晴 ok", "\xEF\xBB\xBF晴 ok"},
        {"UTF-8 mark with a bad byte", "\xEF\xBB\xBF晴\xFF", "晴\xEF\xBF\xBD"},
        {"UTF-16LE", std::string("\xFF\xFE\x74\x66\x41\x00", 6), "晴A"},
        {"UTF-16BE", std::string("\xFE\xFF\x66\x74\x00\x41", 6), "晴A"},
        {"UTF-16LE with an odd byte and a lone surrogate", std::string("\xFF\xFE\x00\xD8\x41", 5),
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_site_page(c.bytes), c.text);
    }
}

// The site behind a fake exchange, a fixed today.
struct FakeSite {
    testing::FakeWeb web;
    // One cache for each FakeSite, so that no test sees what another has stored.
    WeatherCache cache;

    // The two pages have different hosts, so a recorded URL shows which one was asked.
    static constexpr const char* kMain = "http://site.test";
    static constexpr const char* kRealtime = "http://rt.test";

    // Must equal the road's URL to the letter: answers are found by full URL, and a difference
    // would show up as "no route".
    static std::string week_url(std::string_view code) {
        return std::string(kMain) + "/weather/" + std::string(code) + ".shtml";
    }
    static std::string now_url(std::string_view code) {
        return std::string(kRealtime) + "/sk_2d/" + std::string(code) + ".html";
    }

    WeatherSnapshot fetch(std::string_view code, std::string_view name) {
        WeatherDeps deps;
        deps.cache = &cache;
        // The factory keeps a pointer to web, so the road must not outlive this FakeSite. The
        // fixed today keeps the dates the same on whatever day the test runs.
        deps.site_road = make_weather_site_road({.build_agent = web.factory(),
                                                 .site_url = kMain,
                                                 .realtime_url = kRealtime,
                                                 .referer = "http://root.test/",
                                                 .today = [] { return kToday; }});
        // The call is forced, so a second fetch with the same code asks the pages again instead of
        // using the cache.
        return fetch_weather(code, name, true, deps);
    }
};

std::string utf16le_with_mark(std::string_view utf8) {
    std::string bytes = "\xFF\xFE";
    // FF FE announces low byte first, so each unit is split in that order: 0x6674 becomes 74 66.
    for (char16_t u : core::utf8_to_utf16(utf8)) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

TEST(WeatherSiteRoadTest, ABlankCodeAsksBothPagesWithTheSiteHeadersAndNamesTheDefaultPlace) {
    FakeSite site;
    site.web.answer(FakeSite::week_url("101280601"), page({{.heading = "28日"}, {.heading = "29日"}}));
    site.web.answer(FakeSite::now_url("101280601"), R"(var dataSK={"temp":"19","weather":"晴"};)");
    const WeatherSnapshot s = site.fetch("", "");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.error, "");
    // The realtime answer above has no cityname, so this name comes from the default place.
    EXPECT_EQ(s.city, "深圳");
    EXPECT_EQ(dates(s.days), (std::vector<std::string>{"2026-12-28", "2026-12-29"}));
    ASSERT_TRUE(s.current.has_value());
    EXPECT_EQ(s.current->temp, "19");
    // The order counts too: the seven-day page is asked before the realtime page.
    ASSERT_EQ(site.web.asked.size(), 2u);
    EXPECT_EQ(site.web.asked[0].url, FakeSite::week_url("101280601"));
    EXPECT_EQ(site.web.asked[1].url, FakeSite::now_url("101280601"));
    for (const auto& asked : site.web.asked) {
        // 2u << 20 is 2 MiB, 2,097,152 bytes, and holds for both pages.
        EXPECT_EQ(asked.max_body_bytes, 2u << 20);
        // Comparing whole vectors fixes the order of the headers as well as their values.
        EXPECT_EQ(asked.headers,
                  (std::vector<net::HttpHeader>{{"Referer", "http://root.test/"},
                                                {"User-Agent",
                                                 "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                                 "(KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36"},
                                                {"Accept-Language", "zh-CN,zh;q=0.9"}}));
    }
    for (const net::AgentTimeouts& t : site.web.agents) {
        EXPECT_EQ(t.connect, 6s);
        EXPECT_EQ(t.request, 14s);
    }
}

TEST(WeatherSiteRoadTest, ThePlaceIsTheBuiltinRowTheGivenNameOrTheRealtimeCity) {
    struct Case {
        const char* code;
        const char* name;
        const char* realtime;
        const char* city;
    };
    // In the first row the built-in 北京 wins over the given 别名. An unknown code takes the given
    // name with its blanks kept, or 深圳 when there is none. In the last row no name is given, and
    // the realtime 北京市 replaces the built-in 北京.
    const Case cases[] = {
        {"101010100", "别名", R"(var dataSK={"temp":"1"};)", "北京"},
        {"101999999", " 某地 ", R"(var dataSK={"temp":"1"};)", " 某地 "},
        {"101999999", "", R"(var dataSK={"temp":"1"};)", "深圳"},
        {"101010100", "", R"(var dataSK={"temp":"1","cityname":"北京市"};)", "北京市"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + "|" + c.name);
        FakeSite site;
        site.web.answer(FakeSite::now_url(c.code), c.realtime);
        const WeatherSnapshot s = site.fetch(c.code, c.name);
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.city, c.city);
        // The seven-day page failed; the realtime page alone makes the snapshot good.
        EXPECT_EQ(s.error, "");
        EXPECT_TRUE(s.days.empty());
    }
}

TEST(WeatherSiteRoadTest, FailuresAreJoinedOnlyWhenNothingWasRead) {
    {
        FakeSite site;
        // A bad status is reported as its number, while the unanswered realtime URL gives the
        // exchange's own text. Both are joined in the order in which the pages are asked.
        site.web.answer(FakeSite::week_url("101280601"), "busy", 503);
        const WeatherSnapshot s = site.fetch("101280601", "");
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, "7日预报失败: HTTP 503; 实况失败: no route");
        EXPECT_FALSE(site.cache.lookup("101280601").has_value());
    }
    {
        // Both pages read but empty: no failure text.
        FakeSite site;
        site.web.answer(FakeSite::week_url("101280601"), "<html></html>");
        site.web.answer(FakeSite::now_url("101280601"), "<html></html>");
        const WeatherSnapshot s = site.fetch("101280601", "");
        // An empty error does not mean success here, so a caller must look at ok.
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, "");
    }
    {
        // A page without the assignment leaves the current conditions out; the days keep it good.
        FakeSite site;
        site.web.answer(FakeSite::week_url("101280601"), page({{.heading = "29日"}}));
        site.web.answer(FakeSite::now_url("101280601"), "<html>no data</html>");
        const WeatherSnapshot s = site.fetch("101280601", "");
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.error, "");
        EXPECT_FALSE(s.current.has_value());
        EXPECT_EQ(s.days.size(), 1u);
    }
}

TEST(WeatherSiteRoadTest, AMarkedUtf16PageIsReadAndAPagePastTheLimitFailsWhole) {
    FakeSite site;
    // The answer carries no headers, so the mark alone tells the encoding.
    site.web.answer(FakeSite::week_url("101280601"), utf16le_with_mark(page({{.heading = "29日", .weather = "小雨"}})));
    WeatherSnapshot s = site.fetch("101280601", "");
    ASSERT_EQ(s.days.size(), 1u);
    EXPECT_EQ(s.days[0].weather, "小雨");

    // 3 MiB whose first item would be read if the page were cut.
    std::string big = page({{.heading = "29日"}});
    // Blanks after the item bring the page to 3,145,728 bytes, above the limit of 2,097,152, so
    // the exchange answers TooLarge.
    big.resize(3u << 20, ' ');
    site.web.answer(FakeSite::week_url("101280601"), big);
    s = site.fetch("101280601", "");
    EXPECT_FALSE(s.ok);
    // Compares just the start, because the text of the failed realtime page is joined behind it.
    EXPECT_TRUE(s.error.starts_with("7日预报失败: body too large")) << s.error;
    EXPECT_TRUE(s.days.empty());
}

TEST(WeatherSiteRoadTest, TheCodeCannotChangeThePath) {
    FakeSite site;
    (void)site.fetch("../x?y=1#", "");
    ASSERT_EQ(site.web.asked.size(), 2u);
    // The slash, question mark, equals sign and number sign are percent-encoded, so the code stays
    // within one path segment. The dots remain as they are.
    EXPECT_EQ(site.web.asked[0].url, "http://site.test/weather/..%2Fx%3Fy%3D1%23.shtml");
}

}  // namespace
}  // namespace kx::weather
