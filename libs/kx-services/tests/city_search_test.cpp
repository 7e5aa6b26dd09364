// The built-in cities, their search, and the geocoding search over a fake exchange.
#include "kx/services/weather/city_search.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/testing/scoped_env.h"
#include "kx/testing/ui_language.h"
#include "weather_fake_exchange.h"

namespace kx::weather {
namespace {

using namespace std::chrono_literals;

// 1-based row of `code`, 0 when absent.
std::size_t row_of(std::string_view code) {
    // Searches by the code field through a projection. A test that indexes with row_of(...) - 1
    // needs a code that is in the table, since 0 minus 1 wraps to a huge index.
    const auto it = std::ranges::find(BUILTIN_CITIES, code, &BuiltinCity::code);
    return it == BUILTIN_CITIES.end() ? 0 : static_cast<std::size_t>(it - BUILTIN_CITIES.begin()) + 1;
}

// Checks the form of the whole table. Since all codes are nine digits long, comparing them as text
// gives the same order as comparing them as numbers.
TEST(BuiltinCitiesTest, CodesAreNineDigitsUniqueAndAscending) {
    std::set<std::string_view> codes;
    for (std::size_t i = 0; i < BUILTIN_CITIES.size(); ++i) {
        const BuiltinCity& row = BUILTIN_CITIES[i];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(row.code.size(), 9u);
        EXPECT_TRUE(std::ranges::all_of(row.code, [](char c) { return c >= '0' && c <= '9'; }));
        EXPECT_FALSE(row.name.empty());
        EXPECT_FALSE(row.province.empty());
        // insert reports false for a code already in the set, which is how a duplicate shows up,
        // wherever its twin stands.
        EXPECT_TRUE(codes.insert(row.code).second);
        if (i > 0) {
            EXPECT_LT(BUILTIN_CITIES[i - 1].code, row.code);
        }
    }
    EXPECT_EQ(codes.size(), 287u);
}

// Pins the table's layout: each province is one unbroken block, and the blocks follow one another
// in the order listed here. Adding or moving a city shifts the later row numbers, here and in the
// search tests.
TEST(BuiltinCitiesTest, EachProvinceHoldsItsRowsInTableOrder) {
    struct Province {
        const char* name;
        std::size_t first;  // 1-based
        std::size_t last;
        const char* first_city;
        const char* last_city;
    };
    const Province provinces[] = {
        {"北京", 1, 1, "北京", "北京"},           {"上海", 2, 2, "上海", "上海"},
        {"天津", 3, 3, "天津", "天津"},           {"重庆", 4, 4, "重庆", "重庆"},
        {"黑龙江", 5, 13, "哈尔滨", "鸡西"},      {"吉林", 14, 19, "长春", "白城"},
        {"辽宁", 20, 27, "沈阳", "盘锦"},         {"内蒙古", 28, 28, "呼和浩特", "呼和浩特"},
        {"河北", 29, 29, "石家庄", "石家庄"},     {"山西", 30, 30, "太原", "太原"},
        {"陕西", 31, 40, "西安", "铜川"},         {"山东", 41, 55, "济南", "聊城"},
        {"新疆", 56, 71, "乌鲁木齐", "博尔塔拉"}, {"西藏", 72, 78, "拉萨", "阿里"},
        {"青海", 79, 84, "西宁", "格尔木"},       {"甘肃", 85, 96, "兰州", "嘉峪关"},
        {"宁夏", 97, 101, "银川", "中卫"},        {"河南", 102, 118, "郑州", "三门峡"},
        {"江苏", 119, 131, "南京", "宿迁"},       {"湖北", 132, 144, "武汉", "荆门"},
        {"浙江", 145, 155, "杭州", "舟山"},       {"安徽", 156, 170, "合肥", "池州"},
        {"福建", 171, 179, "福州", "南平"},       {"江西", 180, 190, "南昌", "鹰潭"},
        {"湖南", 191, 203, "长沙", "永州"},       {"贵州", 204, 212, "贵阳", "黔西南"},
        {"四川", 213, 233, "成都", "广元"},       {"广东", 234, 254, "广州", "汕尾"},
        {"云南", 255, 270, "昆明", "西双版纳"},   {"广西", 271, 284, "南宁", "防城港"},
        {"海南", 285, 287, "海口", "儋州"},
    };
    // The row at which the next block has to begin. 黑龙江 ends at row 13, so 吉林 must start at 14; a
    // gap or an overlap fails the check. After the last block it is 288, one past the 287 rows.
    std::size_t next = 1;
    for (const Province& p : provinces) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.first, next);
        for (std::size_t row = p.first; row <= p.last; ++row) {
            EXPECT_EQ(BUILTIN_CITIES[row - 1].province, p.name) << row;
        }
        EXPECT_EQ(BUILTIN_CITIES[p.first - 1].name, p.first_city);
        EXPECT_EQ(BUILTIN_CITIES[p.last - 1].name, p.last_city);
        next = p.last + 1;
    }
    EXPECT_EQ(next, 288u);
    // The default place, and the name that occurs twice.
    EXPECT_EQ(row_of("101280601"), 239u);
    // Index 238 is row 239, as rows count from 1.
    EXPECT_EQ(BUILTIN_CITIES[238].name, "深圳");
    // One name stands under two codes, so a name alone doesn't identify a row.
    EXPECT_EQ(BUILTIN_CITIES[row_of("101130201") - 1].name, "巴音郭楞");
    EXPECT_EQ(BUILTIN_CITIES[row_of("101130609") - 1].name, "巴音郭楞");
    EXPECT_EQ(BUILTIN_CITIES[row_of("101060201") - 1].name, "吉林");
}

std::vector<std::string> names(const std::vector<const BuiltinCity*>& rows) {
    std::vector<std::string> out;
    for (const BuiltinCity* r : rows) {
        out.emplace_back(r->name);
    }
    return out;
}

// Turns results into row numbers by pointer subtraction, which is valid only because the search
// returns pointers into BUILTIN_CITIES and not to copies.
std::vector<std::size_t> rows(const std::vector<const BuiltinCity*>& found) {
    std::vector<std::size_t> out;
    for (const BuiltinCity* r : found) {
        out.push_back(static_cast<std::size_t>(r - BUILTIN_CITIES.data()) + 1);
    }
    return out;
}

// Both ends are included: 1 to 40 gives 40 numbers.
std::vector<std::size_t> row_range(std::size_t first, std::size_t last) {
    std::vector<std::size_t> out;
    for (std::size_t r = first; r <= last; ++r) {
        out.push_back(r);
    }
    return out;
}

TEST(BuiltinCitySearchTest, QueriesMatchCodeNameOrProvinceUpToForty) {
    struct Case {
        const char* query;
        std::vector<std::size_t> rows;
    };
    // Blank queries, U+3000 included, give the first 40 rows, and "1" is cut at the same limit.
    // "10128" stays below it with 21 rows. 吉林 is both a city and a province, yet its rows appear
    // once each. "SZ" finds nothing, so initials of a spelled-out name don't match.
    const Case cases[] = {
        {"", row_range(1, 40)},
        {" \t\u3000", row_range(1, 40)},
        {"1", row_range(1, 40)},
        {"10128", row_range(234, 254)},
        {"广东", row_range(234, 254)},
        {" 1012806 ", {239}},
        {"吉林", row_range(14, 19)},
        {"巴音郭楞", {57, 62}},
        {"SZ", {}},
        {"纽约", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(rows(search_builtin_cities(c.query)), c.rows);
    }
    // Name and province matches come mixed in table order. The first, 鸡西, matches by its name and
    // the last, 梧州, by its province 广西, where the limit of 40 cuts the list.
    const std::vector<const BuiltinCity*> west = search_builtin_cities("西");
    ASSERT_EQ(west.size(), 40u);
    EXPECT_EQ(west.front()->name, "鸡西");
    EXPECT_EQ(west.back()->name, "梧州");
    EXPECT_EQ(names(search_builtin_cities("1012806")), std::vector<std::string>{"深圳"});
}

constexpr const char* kGeocode = "https://geo.test";

// Builds the exact address the fake web is asked for, so the order of the parameters matters. The
// name must already be percent-encoded.
std::string search_url(std::string_view encoded, std::string_view language = "zh") {
    return std::string(kGeocode) + "/v1/search?name=" + std::string(encoded) + "&language=" + std::string(language) +
           "&count=10";
}

// Keeps the fake web beside the search, so a test can prepare answers first and look at the
// recorded requests afterwards.
struct GeocodeFixture {
    testing::FakeWeb web;
    std::vector<CityCandidate> search(std::string_view query) {
        return geocode_city(query, {.build_agent = web.factory(), .geocode_url = kGeocode});
    }
};

TEST(GeocodeCityTest, HitsBecomeGeoCodesWithTheirRegionsBeforeTheBuiltinRows) {
    const kx::testing::UiLanguageScope chinese(false);
    GeocodeFixture f;
    // Each entry tests one rule. A region part equal to the name is dropped, and the country is
    // used only when no other part is left: Town gets "Land", Sydney keeps its state. The second
    // Spot repeats name and region and is dropped in spite of its other coordinates. Entries
    // without a usable name or with a latitude given as text are skipped singly, and the rest are
    // kept.
    f.web.answer(search_url("%E6%B7%B1%E5%9C%B3"), R"({"results": [
        {"name": " 深圳 ", "latitude": 22.5, "longitude": 114, "admin1": "广东", "country": "中国"},
        {"name": "Sydney", "latitude": -33.86882, "longitude": 151.20929, "admin1": "New South Wales",
         "admin2": "Sydney", "country": "Australia"},
        {"name": "Town", "latitude": 1, "longitude": 2, "admin1": "Town", "country": "Land"},
        {"name": "Spot", "latitude": 1.23456, "longitude": -0.00001, "admin1": "A", "admin2": "B", "country": "C"},
        {"name": "Only2", "latitude": 1, "longitude": 2, "admin1": 5, "admin2": "B"},
        {"name": "Spot", "latitude": 9, "longitude": 9, "admin1": "A", "admin2": "B"},
        {"name": "", "latitude": 1, "longitude": 2},
        {"name": "NoLat", "latitude": "1", "longitude": 2},
        {"latitude": 1, "longitude": 2},
        "not an object"
    ], "generationtime_ms": 0.5})");
    const std::vector<CityCandidate> got = f.search(" 深圳 ");
    // Coordinates are rounded to four decimals, so 1.23456 becomes 1.2346 and -0.00001 becomes
    // 0.0000 without a minus sign. Town and Only2 share a code and both stay, since duplicates are
    // judged by name and region.
    const std::vector<CityCandidate> want = {
        {"geo:22.5000,114.0000", "深圳", "广东"}, {"geo:-33.8688,151.2093", "Sydney", "New South Wales"},
        {"geo:1.0000,2.0000", "Town", "Land"},    {"geo:1.2346,0.0000", "Spot", "A · B"},
        {"geo:1.0000,2.0000", "Only2", "B"},
        // The built-in 深圳 of 广东 makes the same key as the first hit and is left out.
    };
    EXPECT_EQ(got, want);
    ASSERT_EQ(f.web.asked.size(), 1u);
    // The reply is limited to 1,048,576 bytes.
    EXPECT_EQ(f.web.asked[0].max_body_bytes, 1u << 20);
    EXPECT_TRUE(f.web.asked[0].headers.empty());
    ASSERT_EQ(f.web.agents.size(), 1u);
    EXPECT_EQ(f.web.agents[0].connect, 4s);
    EXPECT_EQ(f.web.agents[0].request, 6s);
}

// No answers are prepared because only the requested addresses matter here. Each language holds
// just for its block.
TEST(GeocodeCityTest, TheQueryIsEncodedByBytesInTheInterfaceLanguage) {
    GeocodeFixture f;
    {
        const kx::testing::UiLanguageScope english(true);
        (void)f.search("São Paulo");
    }
    {
        const kx::testing::UiLanguageScope chinese(false);
        (void)f.search("a-b._~+&=/");
    }
    ASSERT_EQ(f.web.asked.size(), 2u);
    // The letter ã is two bytes in UTF-8 and becomes %C3%A3; the space becomes %20, not a plus
    // sign.
    EXPECT_EQ(f.web.asked[0].url, search_url("S%C3%A3o%20Paulo", "en"));
    // Letters and - . _ ~ pass unchanged, while + & = / are escaped so that they can't split the
    // query into further parameters.
    EXPECT_EQ(f.web.asked[1].url, search_url("a-b._~%2B%26%3D%2F", "zh"));
}

TEST(GeocodeCityTest, TheServiceAddressIsASettingTheEnvironmentReplaces) {
    // The spaces and the closing slash must go, or the joined address would hold a double slash.
    // An empty geocode_url in the call below makes the search use this setting.
    const kx::testing::ScopedEnv address("KX_WEATHER_GEOCODE_URL", " https://geo.test/ ");
    EXPECT_EQ(weather_geocode_url(), kGeocode);
    testing::FakeWeb web;
    (void)geocode_city("x", {.build_agent = web.factory(), .geocode_url = ""});
    ASSERT_EQ(web.asked.size(), 1u);
    // Only the start is compared, since this test doesn't fix the language that follows in the
    // address.
    EXPECT_TRUE(web.asked[0].url.starts_with(std::string(kGeocode) + "/v1/search?name=x&")) << web.asked[0].url;
}

TEST(GeocodeCityTest, AFailingServiceLeavesOnlyTheBuiltinRows) {
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // A reply counts as a whole or not at all: a good hit is ignored when the status is 500, when
    // the JSON breaks off after it, or when the text isn't valid UTF-8.
    const Case cases[] = {
        {"no answer", "", -1},
        {"error status", R"({"results": [{"name": "X", "latitude": 1, "longitude": 2}]})", 500},
        {"invalid JSON after a good hit", R"({"results": [{"name": "X", "latitude": 1, "longitude": 2}], )", 200},
        {"no results array", R"({"generationtime_ms": 1})", 200},
        {"results not an array", R"({"results": {"name": "X"}})", 200},
        {"not UTF-8", "{\"results\": [{\"name\": \"\xFF\", \"latitude\": 1, \"longitude\": 2}]}", 200},
    };
    const kx::testing::UiLanguageScope chinese(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeocodeFixture f;
        // Status -1 prepares no answer, so the request itself fails.
        if (c.status > 0) {
            f.web.answer(search_url("%E5%B7%B4%E9%9F%B3%E9%83%AD%E6%A5%9E"), c.body, c.status);
        }
        // Both built-in rows make one key; the first is kept.
        EXPECT_EQ(f.search("巴音郭楞"), (std::vector<CityCandidate>{{"101130201", "巴音郭楞", "新疆"}}));
        // One request even after a failure: the search doesn't try again.
        EXPECT_EQ(f.web.asked.size(), 1u);
    }
}

TEST(GeocodeCityTest, ABlankQueryAsksNothingAndOffersTheFirstRows) {
    GeocodeFixture f;
    const std::vector<CityCandidate> got = f.search("  ");
    EXPECT_TRUE(f.web.asked.empty());
    // The same first 40 rows as a blank built-in search, ending with row 40, 铜川.
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(got.front(), (CityCandidate{"101010100", "北京", "北京"}));
    EXPECT_EQ(got.back(), (CityCandidate{"101111001", "铜川", "陕西"}));
}

}  // namespace
}  // namespace kx::weather
