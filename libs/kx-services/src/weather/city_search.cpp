/*
 * Turns a typed place name into candidate cities, each with a code, a name and a region.
 * geocode_city asks the online geocoder first and reads its JSON answer hit by hit into
 * candidates, then appends the matches from the built-in table and drops later entries that show
 * the same name and region. Online candidates carry a "geo:latitude,longitude" code, built-in ones
 * the code of their row. A failed request or a damaged answer only means that there are no online
 * candidates; the built-in matches still follow.
 */
#include "kx/services/weather/city_search.h"

#include <expected>
#include <optional>
#include <set>
#include <utility>

#include "kx/core/json/reader.h"
#include "kx/core/language.h"
#include "kx/core/text.h"
#include "kx/search/unicode.h"
#include "kx/services/monitor/metric_text.h"
#include "kx/services/translate/translate.h"
#include "weather_http.h"

namespace kx::weather {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The query must already be lower case, as search_builtin_cities makes it. Name and province are
// lowered here, while the code is compared as stored.
bool row_matches(const BuiltinCity& row, std::string_view query) {
    return contains(row.code, query) || contains(search::unicode_lower(row.name), query) ||
           contains(search::unicode_lower(row.province), query);
}

// The members of one hit the candidate is made from.
struct Hit {
    std::string name;
    // None when the member is missing or no number. That is kept apart from 0, which is a valid
    // coordinate.
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::string admin1;
    std::string admin2;
    std::string country;
};

// A string member; anything else counts as empty.
std::string read_text(json::JsonReader& reader) {
    std::string text;
    if (reader.peek() == json::JsonKind::String) {
        reader.read_string(text, "string");
    } else {
        reader.skip_value();
    }
    return text;
}

std::optional<double> read_coordinate(json::JsonReader& reader) {
    if (reader.peek() != json::JsonKind::Number) {
        // The value has to be consumed even when it is of no use, or the reader would not stand at
        // the next member.
        reader.skip_value();
        return std::nullopt;
    }
    json::JsonNumber n;
    if (!reader.read_number(n, "number")) {
        return std::nullopt;
    }
    return n.f;
}

// One element of "results"; none when it is no object.
std::optional<Hit> read_hit(json::JsonReader& reader) {
    if (reader.peek() != json::JsonKind::Object) {
        reader.skip_value();
        return std::nullopt;
    }
    Hit hit;
    bool first = true;
    std::string key;
    reader.begin_object("result");
    // A repeated key overwrites the earlier value, so the last one counts, even when it is of the
    // wrong kind and leaves the field empty.
    while (reader.next_member(first, key)) {
        if (key == "name") {
            hit.name = read_text(reader);
        } else if (key == "latitude") {
            hit.latitude = read_coordinate(reader);
        } else if (key == "longitude") {
            hit.longitude = read_coordinate(reader);
        } else if (key == "admin1") {
            hit.admin1 = read_text(reader);
        } else if (key == "admin2") {
            hit.admin2 = read_text(reader);
        } else if (key == "country") {
            hit.country = read_text(reader);
        } else {
            reader.skip_value();
        }
    }
    return hit;
}

std::optional<CityCandidate> candidate_of(const Hit& hit) {
    const std::string name(core::trim_white_space(hit.name));
    // Without a visible name or one of the coordinates the hit can be neither shown nor looked up,
    // so it is dropped.
    if (name.empty() || !hit.latitude || !hit.longitude) {
        return std::nullopt;
    }
    CityCandidate c;
    // The "geo:" prefix and the comma are what fetch_weather and its forecast road later take
    // apart. Latitude 39.9042 and longitude 116.4074 give "geo:39.9042,116.4074".
    c.code = "geo:" + monitor::format_fixed(*hit.latitude, 4) + "," + monitor::format_fixed(*hit.longitude, 4);
    c.name = name;
    // The region leaves out parts that repeat the name or each other. Springfield with admin1
    // Illinois and admin2 Sangamon gives "Illinois · Sangamon"; a city whose admin1 equals its
    // name and that has no admin2 falls back to the country.
    const bool admin1 = !hit.admin1.empty() && hit.admin1 != name;
    const bool admin2 = !hit.admin2.empty() && hit.admin2 != name && hit.admin2 != hit.admin1;
    if (admin2) {
        c.region = admin1 ? hit.admin1 + " · " + hit.admin2 : hit.admin2;
    } else if (admin1) {
        c.region = hit.admin1;
    } else {
        c.region = hit.country;
    }
    return c;
}

// The candidates of a whole answer; any fault of the text gives none.
std::vector<CityCandidate> read_hits(std::string_view body) {
    json::JsonReader reader(body);
    std::vector<CityCandidate> out;
    bool saw_results = false;
    if (reader.peek() != json::JsonKind::Object) {
        return {};
    }
    bool first = true;
    std::string key;
    reader.begin_object("answer");
    while (reader.next_member(first, key)) {
        if (key != "results" || reader.peek() != json::JsonKind::Array) {
            reader.skip_value();
            continue;
        }
        saw_results = true;
        // A second "results" array replaces the first instead of adding to it.
        out.clear();
        bool element_first = true;
        reader.begin_array("results");
        while (reader.next_element(element_first)) {
            if (std::optional<Hit> hit = read_hit(reader)) {
                if (std::optional<CityCandidate> c = candidate_of(*hit)) {
                    out.push_back(std::move(*c));
                }
            }
        }
    }
    // The loop also ends when the text is broken, so the reader's state is checked afterwards.
    // Candidates read before a fault are thrown away with the rest.
    if (!reader.finish() || !reader.ok() || !saw_results) {
        return {};
    }
    return out;
}

std::vector<CityCandidate> search_online(std::string_view query, const GeocodeDeps& deps) {
    const std::string base = deps.geocode_url.empty() ? weather_geocode_url() : deps.geocode_url;
    const std::string_view language = language::EnglishUi.load() ? "en" : "zh";
    // The query is encoded because it is free text: a "&" or a space in it would otherwise change
    // the address.
    std::string url = base + "/v1/search?name=" + translate::percent_encode_component(query) +
                      "&language=" + std::string(language) + "&count=10";
    net::HttpAgent agent = detail::make_weather_agent(deps.build_agent, net::kWeatherCitySearchTimeouts);
    std::expected<std::string, std::string> body =
        detail::get_body(agent, {.url = std::move(url), .max_body_bytes = kMaxGeocodeBodyBytes});
    if (!body || !core::is_valid_utf8(*body)) {
        return {};
    }
    return read_hits(*body);
}

}  // namespace

std::vector<const BuiltinCity*> search_builtin_cities(std::string_view query) {
    const std::string q = core::ascii_lower(core::trim_white_space(query));
    std::vector<const BuiltinCity*> out;
    for (const BuiltinCity& row : BUILTIN_CITIES) {
        // Checked before the row is tested, so the list stops at the limit in table order.
        if (out.size() == kMaxBuiltinMatches) {
            break;
        }
        // An empty query matches each row and so gives the first rows of the table. The pointers
        // handed out refer to BUILTIN_CITIES itself, not to copies.
        if (q.empty() || row_matches(row, q)) {
            out.push_back(&row);
        }
    }
    return out;
}

std::string weather_geocode_url() {
    return detail::endpoint_setting("KX_WEATHER_GEOCODE_URL", KX_WEATHER_GEOCODE_URL);
}

std::vector<CityCandidate> geocode_city(std::string_view query, const GeocodeDeps& deps) {
    const std::string_view trimmed = core::trim_white_space(query);
    std::vector<CityCandidate> out;
    std::set<std::string, std::less<>> seen;
    const auto add = [&](CityCandidate c) {
        // The first candidate with a given name and region wins. As online hits are added first,
        // they keep their "geo:" code over a built-in row that reads the same.
        if (seen.insert(c.name + "|" + c.region).second) {
            out.push_back(std::move(c));
        }
    };
    // A blank query sends no request, but the built-in search below still runs and offers its
    // first rows.
    if (!trimmed.empty()) {
        for (CityCandidate& c : search_online(trimmed, deps)) {
            add(std::move(c));
        }
    }
    for (const BuiltinCity* row : search_builtin_cities(trimmed)) {
        add({std::string(row->code), std::string(row->name), std::string(row->province)});
    }
    return out;
}

}  // namespace kx::weather
