/*
 * Paints the date overlay as a day, week or month view, with an optional weather strip above it,
 * and records the rectangles that can be clicked. The closure from make_date_panel_painter gathers
 * one frame's settings, date and language, and paint_date_panel places the panel, picks the
 * colours and hands the body to one view painter. The DatePanelHits passed along is both input and
 * output: it brings in the paging offset and backdrop brightness, and takes back the clamped
 * offset and fresh rectangles. The week and month views share paint_view_header and day_badge, and
 * must clamp the offset before they use either.
 */
#include "kx/ui/overlay_widgets/date_panel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "date_panel_text.h"
#include "kx/core/language.h"
#include "kx/core/palette.h"
#include "kx/core/text.h"
#include "kx/core/time_format.h"
#include "kx/services/holiday/holiday.h"
#include "kx/services/lunar/lunar.h"

namespace kx::ui::overlay_widgets {

namespace date_text {

// Chinese text is itself the lookup key, so Chinese needs no table. A key with no entry comes back
// unchanged, which leaves a missing translation readable as Chinese instead of blank.
std::string table_text(std::string_view chinese, UiLanguage language) {
    if (language == UiLanguage::Chinese) {
        return std::string(chinese);
    }
    const language::TranslationTable& table = language::builtin_translations();
    const auto found = table.find(chinese);
    return found == table.end() ? std::string(chinese) : found->second;
}

// Index 0 is Monday and 6 is Sunday, matching weekday_from_monday. The index isn't checked, so
// callers must stay within 0 to 6.
std::string_view short_weekday(int weekday, UiLanguage language) {
    static constexpr std::array<std::string_view, 7> kChinese = {"周一", "周二", "周三", "周四",
                                                                 "周五", "周六", "周日"};
    static constexpr std::array<std::string_view, 7> kEnglish = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const auto index = static_cast<std::size_t>(weekday);
    return language == UiLanguage::English ? kEnglish[index] : kChinese[index];
}

std::string todo_count_text(std::size_t count, UiLanguage language) {
    return core::fill_template("{} {}", {std::to_string(count), language == UiLanguage::English ? "Todo" : "待办"});
}

// Reads year, month and day in one pass, counting the digits of the current part. Leading zeros
// are optional, so "2024-3-7" parses like "2024-03-07", while empty text, signs, spaces and a
// fourth part give nullopt. Whether the day exists in that month is left to checked_date.
std::optional<lunar::Date> parse_iso_date(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t part = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == '-') {
            // Refuses an empty part such as the middle of "2024--07". The increment happens inside
            // the test so that part can't pass 2 and index beyond the array.
            if (digits == 0 || ++part > 2) {
                return std::nullopt;
            }
            digits = 0;
            continue;
        }
        // Four digits for the year and two for the others also bound the values, so the
        // multiplication below can't overflow an int.
        if (c < '0' || c > '9' || ++digits > (part == 0 ? 4u : 2u)) {
            return std::nullopt;
        }
        parts[part] = parts[part] * 10 + (c - '0');
    }
    // Catches text that ends early: "2024-03" stops with part at 1, and "2024-03-" reaches part 2
    // but with no digits.
    if (part != 2 || digits == 0) {
        return std::nullopt;
    }
    return lunar::checked_date(parts[0], parts[1], parts[2]);
}

}  // namespace date_text

namespace {

using date_text::table_text;

// Geometry and colours shared by the view painters. pad is already scaled when paint_date_panel
// fills it in, so it must not be multiplied by s again, unlike the literal offsets in the
// painters.
struct Frame {
    float x = 0;
    float y = 0;
    float w = 0;
    float s = 1;
    float pad = 12;
    DatePanelColours colours;
};

// Wrapping is off for all text styled here, because the boxes are one line high.
TextStyle style(float size, FontWeight weight, TextAlign align = TextAlign::Leading, bool vcentre = false) {
    return TextStyle{.size = size, .weight = weight, .align = align, .vcentre = vcentre, .wrap = false};
}

void shadowed(Canvas& canvas,
              std::string_view text,
              RectF box,
              const TextStyle& text_style,
              Color colour,
              const Frame& f) {
    draw_text_shadowed(canvas, text, box, text_style, colour, f.colours.halo);
}

std::string number(long long value) {
    return std::to_string(value);
}

// Pads 7 to "07" and leaves longer numbers whole; nothing is cut off.
std::string two_digits(int value) {
    std::string out = std::to_string(value);
    if (out.size() < 2) {
        out.insert(0, 1, '0');
    }
    return out;
}

// Height of the clickable body, to be kept in step with the painters' offsets. The month grid, for
// example, starts at 46 and has six rows of 28, ending at 214 of the 228 units. An unknown mode
// gets the day height, just as paint_date_panel falls back to the day view.
float view_height(std::string_view mode, float s) {
    if (mode == "month") {
        return 228 * s;
    }
    return mode == "week" ? 118 * s : 116 * s;
}

// ---- day view ----

std::string lunar_line(lunar::Date today) {
    const lunar::LunarInfo info = lunar::lunar_info(today);
    // Month 0 marks a date without lunar data. The empty string tells paint_day_view to skip the
    // row and move the next one up.
    if (info.lunar_month == 0) {
        return {};
    }
    std::string line = core::fill_template("农历 {} · {}{}年", {info.lunar_date_text, info.ganzhi_year, info.zodiac});
    // Term before festival, each with its own separator, so a missing one leaves no stray dot.
    for (const std::string* piece : {&info.solar_term, &info.festival}) {
        if (!piece->empty()) {
            line.append(" · ").append(*piece);
        }
    }
    return line;
}

// The colour tells the three cases apart: red for a day off, blue for a make-up workday, green for
// a countdown.
struct HolidayLine {
    std::string text;
    Color colour = 0;
};

// A holiday entry for today wins over the countdown to a later period. The result is empty when
// today has no entry and no listed period starts after it.
std::optional<HolidayLine> holiday_line(lunar::Date today) {
    if (const std::optional<holiday::HolidayDay> day = holiday::holiday_day(today)) {
        if (day->kind == holiday::HolidayKind::Rest) {
            return HolidayLine{core::fill_template("{}放假 · 第 {} 天 / 共 {} 天",
                                                   {day->name, number(day->day_no), number(day->days)}),
                               kRestRed};
        }
        return HolidayLine{core::fill_template("{}调休上班", {day->name}), kWorkdayBlue};
    }
    // Stops at the first period that starts after today, so the list has to be in order of start
    // date for this to be the nearest one.
    for (const holiday::HolidayPeriod& period : holiday::holiday_periods()) {
        if (period.start > today) {
            return HolidayLine{
                core::fill_template("距{}还有 {} 天（共 {} 天）",
                                    {period.name, number(period.start - today), number(period.end - period.start + 1)}),
                kTermGreen};
        }
    }
    return std::nullopt;
}

// English pads both numbers, giving "03/07", where Chinese writes 3 and 7 without zeros.
std::string day_view_date(const lunar::YearMonthDay& d, UiLanguage language) {
    if (language == UiLanguage::English) {
        return core::fill_template("{}/{}", {two_digits(d.month), two_digits(d.day)});
    }
    return core::fill_template("{}月{}日", {number(d.month), number(d.day)});
}

std::string_view weekday_long(lunar::Date date, UiLanguage language) {
    static constexpr std::array<std::string_view, 7> kEnglish = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                                 "Friday", "Saturday", "Sunday"};
    if (language == UiLanguage::English) {
        return kEnglish[static_cast<std::size_t>(lunar::weekday_from_monday(date))];
    }
    return lunar::weekday_name_zh(date);
}

void paint_day_view(Canvas& canvas, const DatePanelInputs& in, const Frame& f, float b) {
    const float s = f.s;
    const DatePanelColours& c = f.colours;
    shadowed(canvas, day_view_date(lunar::ymd(in.today), in.language), {f.x + f.pad, b + 2 * s, 160 * s, 38 * s},
             style(26 * s, FontWeight::Bold, TextAlign::Leading, true), c.text, f);
    shadowed(canvas, weekday_long(in.today, in.language), {f.x + f.pad + 150 * s, b + 14 * s, 96 * s, 22 * s},
             style(13.5f * s, FontWeight::Semibold), c.text, f);
    if (in.open_todos > 0) {
        const RectF pill{f.x + f.w - f.pad - 58 * s, b + 12 * s, 58 * s, 20 * s};
        canvas.fill_round_rect(pill, 10 * s, kTodoPillRed);
        canvas.draw_text(date_text::todo_count_text(in.open_todos, in.language), pill,
                         style(10.5f * s, FontWeight::Semibold, TextAlign::Centre, true), 0xFFFFFFFF);
    }
    // Top of the next free row. It moves down only when a lunar row was really drawn, so the
    // holiday row takes that place when lunar text is off or empty.
    float line = b + 46 * s;
    if (in.datetime.show_lunar) {
        if (const std::string text = lunar_line(in.today); !text.empty()) {
            shadowed(canvas, text, {f.x + f.pad, line, f.w - 2 * f.pad, 20 * s}, style(12 * s, FontWeight::Normal),
                     c.text, f);
            line += 24 * s;
        }
    }
    if (!in.datetime.show_holiday) {
        return;
    }
    if (const std::optional<HolidayLine> holiday = holiday_line(in.today)) {
        // The dot's centre is 10 units down, half of the 20-unit row, to line it up with the text
        // box beside it.
        canvas.fill_ellipse({f.x + f.pad + 4 * s, line + 10 * s}, 3.5f * s, 3.5f * s, holiday->colour);
        shadowed(canvas, holiday->text, {f.x + f.pad + 14 * s, line, f.w - 2 * f.pad - 14 * s, 20 * s},
                 style(11.5f * s, FontWeight::Normal), c.secondary, f);
    }
}

// ---- week and month views ----

BadgeOptions badge_options(const DatePanelInputs& in, Color default_colour) {
    return {.show_holidays = in.datetime.show_holiday,
            .show_lunar = in.datetime.show_lunar,
            .default_colour = default_colour,
            .language = in.language};
}

// Solar-term days are exact for the years 1900 to 2100 only: paging stops at their first and last
// week or month (or at today, when today lies outside them).
constexpr int kFirstTermYear = 1900;
constexpr int kLastTermYear = 2100;

// Integer division in C++ rounds toward zero, which would be a week out for dates before a limit.
// This rounds down instead: -1 / 7 gives 0, then the correction makes it -1. The divisor must not
// be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Works from the Monday of today's week, since an offset moves by whole weeks. If that Monday is
// 10 days after the first date, the lowest offset is -((10 + 6) / 7) = -2: that week starts 4 days
// before the first date and still reaches it, while the week before doesn't.
std::int32_t week_offset_within_terms(lunar::Date today, std::int32_t offset) {
    const lunar::Date monday = today - lunar::weekday_from_monday(today);
    const lunar::Date first = lunar::date_from_ymd(kFirstTermYear, 1, 1);
    const lunar::Date last = lunar::date_from_ymd(kLastTermYear, 12, 31);
    // The first week that still holds a day of the first year, the last that begins in the last.
    const std::int64_t lowest = std::min<std::int64_t>(0, -floor_div(monday + 6 - first, 7));
    // The bounds are widened to include 0, which keeps today's own week reachable and guarantees
    // that clamp gets a lower bound no greater than the upper one.
    const std::int64_t highest = std::max<std::int64_t>(0, floor_div(last - monday, 7));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, lowest, highest));
}

// Counts months from year 0, so paging across a new year is plain addition. For June 2024 the
// count is 2024 * 12 + 5 = 24293, which allows offsets from -1493 (January 1900) to 918 (December
// 2100). As with weeks, 0 is always allowed.
std::int32_t month_offset_within_terms(lunar::Date today, std::int32_t offset) {
    const lunar::YearMonthDay d = lunar::ymd(today);
    const std::int64_t now = static_cast<std::int64_t>(d.year) * 12 + (d.month - 1);
    const std::int64_t lowest = std::min<std::int64_t>(0, std::int64_t{kFirstTermYear} * 12 - now);
    const std::int64_t highest = std::max<std::int64_t>(0, std::int64_t{kLastTermYear} * 12 + 11 - now);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, lowest, highest));
}

void paint_week_view(Canvas& canvas,
                     const DatePanelInputs& in,
                     overlay::DatePanelHits& layout,
                     const Frame& f,
                     float b) {
    const float s = f.s;
    const DatePanelColours& c = f.colours;
    // month_offset counts weeks here and months in paint_month_view, so a value left from the
    // other mode changes meaning. The clamped value is written back: otherwise clicks past the
    // limit would pile up and have to be undone before paging back showed any effect.
    layout.month_offset = week_offset_within_terms(in.today, layout.month_offset);
    const lunar::Date anchor = in.today + 7LL * layout.month_offset;
    // Steps back to Monday, so the loop index below doubles as the weekday index.
    const lunar::Date start = anchor - lunar::weekday_from_monday(anchor);
    std::string title;
    if (layout.month_offset == 0) {
        title = table_text("本周", in.language);
    } else {
        // Other weeks are titled by their first and last day, and start + 6 is the Sunday.
        const lunar::YearMonthDay first = lunar::ymd(start);
        const lunar::YearMonthDay last = lunar::ymd(start + 6);
        title = core::fill_template("{}/{} – {}/{}",
                                    {number(first.month), number(first.day), number(last.month), number(last.day)});
    }
    paint_view_header(canvas, title, in.open_todos, layout, {f.x, b}, f.w, s, c, in.language);
    const float cw = (f.w - 2 * f.pad) / 7;
    for (int i = 0; i < 7; ++i) {
        const lunar::Date date = start + i;
        const float cx = f.x + f.pad + static_cast<float>(i) * cw;
        const bool is_today = date == in.today;
        if (is_today) {
            // Drawn before the texts of this column so that it lies behind them.
            canvas.fill_round_rect({cx + 1, b + 28 * s, cw - 2, 72 * s}, 6 * s, with_alpha(c.accent, 0x3C));
        }
        shadowed(canvas, date_text::short_weekday(i, UiLanguage::Chinese), {cx, b + 32 * s, cw, 15 * s},
                 style(10 * s, FontWeight::Normal, TextAlign::Centre), c.secondary, f);
        shadowed(canvas, number(lunar::ymd(date).day), {cx, b + 50 * s, cw, 22 * s},
                 style(14 * s, is_today ? FontWeight::Bold : FontWeight::Semibold, TextAlign::Centre), c.text, f);
        const DayBadge badge = day_badge(date, badge_options(in, c.secondary));
        shadowed(canvas, badge.text, {cx, b + 76 * s, cw, 16 * s},
                 style(9.5f * s, FontWeight::Normal, TextAlign::Centre), badge.colour, f);
    }
}

struct ShownMonth {
    int year = 0;
    int month = 1;
};

// Turns today plus an offset into a year and month through a single month count. January 2024 with
// offset -1 gives 24288 - 1 = 24287, so the year is 2023 and the month 24287 - 24276 + 1 = 12.
ShownMonth shown_month(lunar::Date today, std::int32_t offset) {
    const lunar::YearMonthDay d = lunar::ymd(today);
    const long long k = static_cast<long long>(d.year) * 12 + (d.month - 1) + offset;
    // Negative counts need rounding down as well, so that the month stays within 1 to 12: for k =
    // -1 the year is -1 and the month 12.
    const long long year = k >= 0 ? k / 12 : -((-k + 11) / 12);
    return {static_cast<int>(year), static_cast<int>(k - year * 12) + 1};
}

std::string month_title(ShownMonth shown, UiLanguage language) {
    if (language == UiLanguage::English) {
        std::string year = number(shown.year);
        // Pads the year to four digits. The size test comes first because the subtraction is
        // unsigned and would wrap to a huge count for a longer year.
        year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
        return core::fill_template("{}-{}", {year, two_digits(shown.month)});
    }
    return core::fill_template("{}年{}月", {number(shown.year), number(shown.month)});
}

// Draws a fixed grid of six weeks starting on a Monday, so the layout keeps its height from month
// to month. The offset is clamped and stored first, since both the title and the header's today
// button depend on it.
void paint_month_view(Canvas& canvas,
                      const DatePanelInputs& in,
                      overlay::DatePanelHits& layout,
                      const Frame& f,
                      float b) {
    static constexpr std::array<std::string_view, 7> kWeekdayHeads = {"一", "二", "三", "四", "五", "六", "日"};
    const float s = f.s;
    const DatePanelColours& c = f.colours;
    layout.month_offset = month_offset_within_terms(in.today, layout.month_offset);
    const ShownMonth shown = shown_month(in.today, layout.month_offset);
    paint_view_header(canvas, month_title(shown, in.language), in.open_todos, layout, {f.x, b}, f.w, s, c, in.language);
    const float cw = (f.w - 2 * f.pad) / 7;
    for (int i = 0; i < 7; ++i) {
        const std::string_view head = in.language == UiLanguage::English ? date_text::short_weekday(i, in.language)
                                                                         : kWeekdayHeads[static_cast<std::size_t>(i)];
        shadowed(canvas, head, {f.x + f.pad + static_cast<float>(i) * cw, b + 28 * s, cw, 16 * s},
                 style(10 * s, FontWeight::Semibold, TextAlign::Centre), c.secondary, f);
    }
    const lunar::Date first = lunar::date_from_ymd(shown.year, shown.month, 1);
    // The Monday on or before the 1st. If the 1st is a Thursday, weekday 3, the grid opens with
    // three days of the previous month.
    const lunar::Date start = first - lunar::weekday_from_monday(first);
    const float grid = b + 46 * s;
    // Six rows cover the worst case: a 31-day month that starts on a Sunday needs 6 + 31 = 37 of
    // the 42 cells.
    for (int r = 0; r < 6; ++r) {
        for (int i = 0; i < 7; ++i) {
            const lunar::Date date = start + (7 * r + i);
            const lunar::YearMonthDay d = lunar::ymd(date);
            // Comparing the month alone is enough, because 42 days can't reach the same month of
            // another year. Days outside are still drawn, but fainter.
            const bool inside = d.month == shown.month;
            const bool is_today = date == in.today;
            const float cx = f.x + f.pad + static_cast<float>(i) * cw;
            const float cy = grid + static_cast<float>(r) * 28 * s;
            if (is_today) {
                canvas.fill_round_rect({cx + 2, cy, cw - 4, 28 * s - 2}, 5 * s, with_alpha(c.accent, 0x48));
            }
            shadowed(canvas, number(d.day), {cx, cy + s, cw, 14 * s},
                     style(11 * s, is_today ? FontWeight::Bold : FontWeight::Normal, TextAlign::Centre),
                     inside ? c.text : with_alpha(c.secondary, 0x6E), f);
            const DayBadge badge = day_badge(date, badge_options(in, c.secondary));
            shadowed(canvas, badge.text, {cx, cy + 14 * s, cw, 12 * s},
                     style(8.5f * s, FontWeight::Normal, TextAlign::Centre),
                     inside ? badge.colour : with_alpha(badge.colour, 0x5F), f);
        }
    }
}

// ---- badges ----

std::string_view english_holiday_word(std::string_view short_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWords = {{{"元旦", "NewYear"},
                                                                                             {"春节", "CNY"},
                                                                                             {"清明", "Qingming"},
                                                                                             {"五一", "Labor"},
                                                                                             {"端午", "Dragon"},
                                                                                             {"中秋", "Mid-Aut"},
                                                                                             {"国庆", "National"}}};
    for (const auto& [chinese, english] : kWords) {
        if (chinese == short_name) {
            return english;
        }
    }
    return "Off";
}

// The name appears on day 1 of a holiday alone, and later days off get the general word, so a long
// break doesn't repeat its name in each cell. nullopt means no holiday entry, which lets day_badge
// go on to the lunar text.
std::optional<DayBadge> holiday_badge(lunar::Date date, UiLanguage language) {
    const std::optional<holiday::HolidayDay> day = holiday::holiday_day(date);
    if (!day) {
        return std::nullopt;
    }
    const bool english = language == UiLanguage::English;
    if (day->kind == holiday::HolidayKind::MakeUpWorkday) {
        return DayBadge{english ? "Work" : "班", kWorkdayBlue};
    }
    if (day->day_no != 1) {
        return DayBadge{english ? "Off" : "休", kRestRed};
    }
    return DayBadge{english ? std::string(english_holiday_word(day->short_name)) : day->short_name, kRestRed};
}

// In Chinese the order is festival, solar term, then lunar day, as a cell has room for one text.
// In English just two festivals have a word, and other dates get empty text.
DayBadge lunar_badge(lunar::Date date, const BadgeOptions& options) {
    const lunar::LunarInfo info = lunar::lunar_info(date);
    if (options.language == UiLanguage::English) {
        if (info.festival == "圣诞节") {
            return {"Xmas", kRestRed};
        }
        if (info.festival == "元旦") {
            return {"NewYear", kRestRed};
        }
        return {"", options.default_colour};
    }
    if (!info.festival.empty()) {
        return {info.festival, kRestRed};
    }
    if (!info.solar_term.empty()) {
        return {info.solar_term, kTermGreen};
    }
    // The first day of a lunar month shows the month's name instead of the day's, which marks
    // where the month begins.
    return {info.lunar_day == 1 ? info.month_name : info.day_name, options.default_colour};
}

}  // namespace

UiLanguage current_ui_language() {
    return language::EnglishUi.load() ? UiLanguage::English : UiLanguage::Chinese;
}

// Holiday entries take priority over lunar text. With both options off, or nothing to say, the
// badge has empty text but still a valid colour, so callers can draw it without a test.
DayBadge day_badge(lunar::Date date, const BadgeOptions& options) {
    if (options.show_holidays) {
        if (std::optional<DayBadge> badge = holiday_badge(date, options.language)) {
            return std::move(*badge);
        }
    }
    if (options.show_lunar) {
        return lunar_badge(date, options);
    }
    return {"", options.default_colour};
}

// Draws the title row and stores the rectangles of its buttons. They are placed from the right
// edge inward: with origin x 0, w 300 and s 1, next starts at 266, previous at 240 and today at
// 200.
void paint_view_header(Canvas& canvas,
                       std::string_view title,
                       std::size_t open_todos,
                       overlay::DatePanelHits& layout,
                       PointF origin,
                       float w,
                       float s,
                       const DatePanelColours& colours,
                       UiLanguage language) {
    const float x = origin.x;
    const float y = origin.y;
    draw_text_shadowed(canvas, title, {x + 12 * s, y, 140 * s, 24 * s},
                       style(14 * s, FontWeight::Bold, TextAlign::Leading, true), colours.text, colours.halo);
    if (open_todos > 0) {
        const RectF pill{x + 120 * s, y + 3 * s, 46 * s, 18 * s};
        canvas.fill_round_rect(pill, 9 * s, kTodoPillRed);
        canvas.draw_text(date_text::todo_count_text(open_todos, language), pill,
                         style(9.5f * s, FontWeight::Semibold, TextAlign::Centre, true), 0xFFFFFFFF);
    }
    const RectF next{x + w - 12 * s - 22 * s, y + 2 * s, 22 * s, 20 * s};
    const RectF prev{next.x - 26 * s, next.y, next.w, next.h};
    const TextStyle arrow = style(14 * s, FontWeight::Bold, TextAlign::Centre);
    draw_text_shadowed(canvas, "‹", prev, arrow, colours.text, colours.halo);
    draw_text_shadowed(canvas, "›", next, arrow, colours.text, colours.halo);
    layout.previous_month = prev;
    layout.next_month = next;
    // At offset 0 there is nothing to return to, so no button is drawn. layout.today isn't touched
    // here and stays empty only because paint_date_panel cleared it at the start of the frame.
    if (layout.month_offset == 0) {
        return;
    }
    const RectF today{prev.x - 40 * s, y + 3 * s, 36 * s, 18 * s};
    canvas.fill_round_rect(today, 9 * s, with_alpha(colours.accent, 0x40));
    draw_text_shadowed(canvas, table_text("今天", language), today,
                       style(10 * s, FontWeight::Semibold, TextAlign::Centre), colours.text, colours.halo);
    layout.today = today;
}

// Entry point for one frame. The background goes first, then the weather strip, then the view,
// each later part drawn over the earlier ones.
void paint_date_panel(Canvas& canvas, const DatePanelInputs& in, overlay::DatePanelHits& layout) {
    // Cleared before the enabled test, so a hidden panel, or a view without arrows, keeps no
    // clickable areas from an earlier frame. month_offset is left alone because it must last
    // between frames.
    layout.panel = {};
    layout.weather_area = {};
    layout.view_button = {};
    layout.previous_month = {};
    layout.next_month = {};
    layout.today = {};
    if (!in.datetime.enabled) {
        return;
    }
    const float s = static_cast<float>(std::clamp(in.datetime.scale, 0.8, 2.4));
    const WidgetSize size = date_panel_size(in.datetime, in.weather_cfg);
    const PointF at =
        anchored_widget_origin(in.datetime.anchor, in.datetime.margin_x, in.datetime.margin_y, in.datetime.x_ratio,
                               in.datetime.y_ratio, size.width, size.height, in.surface_w, in.surface_h, in.work);
    layout.panel = {at.x, at.y, size.width, size.height};
    // Invisible, but it makes the panel's pixels hit-testable on the layered surface.
    canvas.fill_round_rect(layout.panel, 10 * s, 0x01000000);

    // Text colours follow the measured brightness stored in the layout, with the dark setting
    // passed along, while the accent comes straight from the inputs.
    const palette::BackdropTextColors backdrop = palette::pick_backdrop_text_colors(layout.brightness, in.dark);
    const Frame f{.x = at.x,
                  .y = at.y,
                  .w = size.width,
                  .s = s,
                  .pad = 12 * s,
                  .colours = {backdrop.text, backdrop.halo, backdrop.secondary, in.accent}};
    const float top = at.y + 8 * s;
    // Needs both the weather switch and the panel's own option. Zero height removes the strip and
    // moves the view up into its place.
    const float strip = in.weather_cfg.enabled && in.datetime.show_weather ? 118 * s : 0;
    if (strip > 0) {
        layout.weather_area = {at.x, top, size.width, strip};
        paint_weather_strip(canvas, in, layout.weather_area, s, f.colours);
    }
    const float body = top + strip;
    // Covers the whole view. The arrows and today button of the week and month views lie inside
    // it, so hit testing has to try those smaller rectangles first.
    layout.view_button = {at.x, body, size.width, view_height(in.datetime.mode, s)};
    if (in.datetime.mode == "week") {
        paint_week_view(canvas, in, layout, f, body);
    } else if (in.datetime.mode == "month") {
        paint_month_view(canvas, in, layout, f, body);
    } else {
        paint_day_view(canvas, in, f, body);
    }
}

// The closure owns the date callback and calls it for each frame, so a new day or a language
// change shows at the next paint without building a new painter. The callback must not be empty,
// since calling an empty std::function throws.
overlay::PanelPainter make_date_panel_painter(std::function<lunar::Date()> today) {
    return
        [today = std::move(today)](Canvas& canvas, const overlay::FrameContext& frame, overlay::OverlayState& state) {
            const DatePanelInputs inputs{
                .datetime = frame.config.datetime,
                .weather_cfg = frame.config.weather,
                .dark = frame.palette.dark,
                .accent = frame.palette.accent,
                .weather = frame.weather,
                .open_todos = frame.open_todos,
                .surface_w = frame.width,
                .surface_h = frame.height,
                .work = {frame.work_area.x, frame.work_area.y, frame.work_area.w, frame.work_area.h},
                .today = today(),
                .language = current_ui_language(),
            };
            paint_date_panel(canvas, inputs, state.date_panel);
        };
}

// Converts to local time before dropping the clock time, so the date changes at local midnight and
// not at midnight UTC.
lunar::Date local_today() {
    const core::CivilTime now = core::to_local_civil(std::chrono::system_clock::now());
    return lunar::date_from_ymd(now.year, now.month, now.day);
}

}  // namespace kx::ui::overlay_widgets
