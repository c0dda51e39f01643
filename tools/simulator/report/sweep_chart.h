// The sweep's chart of the trade-offs: what its two panels share (sweep_svg.cpp) and the
// drawing of one panel (sweep_panel.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "energy/power_model.h"
#include "report/chart.h"
#include "sweep/sweep.h"

namespace korvasim {

struct SweepChart {
    static constexpr double kWidth = 1100, kPanelWidth = 440, kPanelHeight = 400;
    static constexpr double kLefts[2] = {100, 640};

    explicit SweepChart(const Sweep& s);
    // The battery minutes a combination gains over the values in force (0 for them).
    double Minutes(const Combination& c) const;
    const Estimate& Gained(const Combination& c) const;
    std::pair<uint32_t, uint32_t> Range(size_t axis) const;
    // A combination's colour on a panel coloured by `axis`: blue for the axis's lowest
    // value to red for its highest; grey with no axis.
    std::string Color(const Combination& c, const std::optional<size_t>& axis) const;

    const Sweep& sweep;
    // The main panel shows battery minutes gained over the recording against need
    // unserved when the power model tells the minutes of every combination; else the
    // boost spent without need stands in for the battery.
    std::vector<Estimate> gained;
    bool battery = true;
    // The swept values that act on each panel's figures.
    std::vector<size_t> acting[2];
    // Each panel is coloured by the first swept value acting on it that takes more than
    // one value.
    std::optional<size_t> colourAxis[2];
};

// One panel of the chart, its titles from `top` - 40 and its frame at `top`.
void DrawSweepPanel(const SweepChart& chart, int panel, Canvas& canvas, double top);

}  // namespace korvasim
