#pragma once

// The resource-monitor cards: one card per metric group, built afresh from the sampler's latest
// record and the monitor settings on every paint. Reads only; keeps nothing between calls. Texts
// are chosen by `language::EnglishUi` when they are made.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kx/core/config/monitor.h"
#include "kx/services/monitor/snapshot.h"

namespace kx::ui::overlay_widgets {

// One metric line of a card.
struct MetricRow {
    std::optional<double> scale_max;  // the fixed top of the curve's scale; none: its own data
    std::string text;
    std::string short_text;  // ring centre, right-hand figure; may be empty
    std::vector<double> history;
    std::vector<double> history2;  // uploads of `net_speed`, writes of `disk_io`
    const config::MetricDef* metric = nullptr;  // the catalogue row (id and labels)
    float fraction = 0;  // 0..1
    config::MetricStyle style = config::MetricStyle::Bar;
    std::uint8_t level = 0;  // 0 normal, 1 warning, 2 critical
};

struct MonitorCard {
    std::string title;
    std::string subtitle;
    std::vector<MetricRow> rows;  // never empty
    config::MonitorGroup group = config::MonitorGroup::Clock;
};

// The card of `group`: none when the group is hidden, when it is the GPU group and the sampler
// measured no GPU (`gpu_ok` off), or when no row survives (`auto_hide_unavailable` drops the
// metrics the sampler does not have).
[[nodiscard]] std::optional<MonitorCard> monitor_card_rows(const config::MonitorCfg& monitor,
                                                           const monitor::MonitorSnapshot& snapshot,
                                                           config::MonitorGroup group);

// The cards of `groups` in their order, the absent ones skipped.
[[nodiscard]] std::vector<MonitorCard> monitor_cards_of(std::span<const config::MonitorGroup> groups,
                                                        const config::MonitorCfg& monitor,
                                                        const monitor::MonitorSnapshot& snapshot);

}  // namespace kx::ui::overlay_widgets
