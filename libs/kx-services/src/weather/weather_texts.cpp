/*
 * Turns raw weather numbers into short display strings: a weather code, a wind direction in
 * degrees and a wind speed in km/h. Directions and speeds are first reduced to a small integer,
 * and the text functions then pick the Chinese or English form through the language module at call
 * time. Every input yields some text or index, because unmatched, extreme and NaN values fall into
 * a defined branch.
 */
#include "kx/services/weather/weather_texts.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "kx/core/language.h"

namespace kx::weather {
namespace {

struct CodeText {
    std::int64_t code;
    std::string_view chinese;
    std::string_view english;
};

constexpr std::array<CodeText, 28> kWmoTexts = {{
    {0, "晴", "Clear"},
    {1, "晴间多云", "Mostly Clear"},
    {2, "多云", "Partly Cloudy"},
    {3, "阴", "Overcast"},
    {45, "雾", "Fog"},
    {48, "雾", "Fog"},
    {51, "毛毛雨", "Drizzle"},
    {53, "毛毛雨", "Drizzle"},
    {55, "毛毛雨", "Drizzle"},
    {56, "冻雨", "Freezing Drizzle"},
    {57, "冻雨", "Freezing Drizzle"},
    {61, "小雨", "Light Rain"},
    {63, "中雨", "Moderate Rain"},
    {65, "大雨", "Heavy Rain"},
    {66, "冻雨", "Freezing Rain"},
    {67, "冻雨", "Freezing Rain"},
    {71, "小雪", "Light Snow"},
    {73, "中雪", "Moderate Snow"},
    {75, "大雪", "Heavy Snow"},
    {77, "雪粒", "Snow Grains"},
    {80, "阵雨", "Rain Showers"},
    {81, "强阵雨", "Heavy Showers"},
    {82, "强阵雨", "Heavy Showers"},
    {85, "阵雪", "Snow Showers"},
    {86, "阵雪", "Snow Showers"},
    {95, "雷阵雨", "Thunderstorm"},
    {96, "雷阵雨伴冰雹", "Thunderstorm w/ Hail"},
    {99, "雷阵雨伴冰雹", "Thunderstorm w/ Hail"},
}};

constexpr std::array<std::string_view, 8> kCompassChinese = {"北风", "东北风", "东风", "东南风",
                                                             "南风", "西南风", "西风", "西北风"};
constexpr std::array<std::string_view, 8> kCompassEnglish = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};

// Exclusive upper limits in km/h for forces 0 to 8. They must stay ascending, because the first
// limit above the speed decides.
constexpr std::array<double, 9> kForceBounds = {1, 6, 12, 20, 29, 39, 50, 62, 75};

}  // namespace

std::string wmo_weather_text(std::int64_t code) {
    for (const CodeText& row : kWmoTexts) {
        if (row.code == code) {
            return std::string(language::ui_text(row.chinese, row.english));
        }
    }
    // A code missing from the table reads as cloudy instead of failing.
    return std::string(language::ui_text("多云", "Cloudy"));
}

unsigned compass_index(double degrees) {
    // The inner fmod keeps the sign of its input, so 360 is added and reduced again: -90 becomes
    // 270.
    const double normalised = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    // Half a sector is added so that each direction is centred on its heading: 350 gives 372.5 /
    // 45 = 8.27.
    const double sector = (normalised + 22.5) / 45.0;
    // Truncation with saturation: negative and NaN give 0.
    std::uint64_t whole = 0;
    if (sector >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        whole = std::numeric_limits<std::uint64_t>::max();
    } else if (sector > 0) {
        whole = static_cast<std::uint64_t>(sector);
    }
    // Wraps sector 8 back to north, so 350 degrees gives index 0.
    return static_cast<unsigned>(whole & 7u);
}

std::string compass_text(double degrees) {
    const unsigned i = compass_index(degrees);
    return std::string(language::ui_text(kCompassChinese[i], kCompassEnglish[i]));
}

// A speed equal to a limit belongs to the next force: 12 km/h fails "< 12", passes "< 20" and
// gives 3. NaN fails every comparison and gives 9.
unsigned beaufort_force(double kmh) {
    for (unsigned i = 0; i < kForceBounds.size(); ++i) {
        if (kmh < kForceBounds[i]) {
            return i;
        }
    }
    return 9;
}

std::string wind_force_text(unsigned force) {
    const std::string n = std::to_string(force);
    return language::EnglishUi.load() ? "Bft " + n : n + "级";
}

}  // namespace kx::weather
