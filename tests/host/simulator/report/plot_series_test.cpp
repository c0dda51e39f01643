// What the plot keeps of a run of any length.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "report/plot_series.h"

namespace {

// The plot of a run of any length holds a bounded series that keeps every peak and dip
// (the extremes of each bucket) and lists the first changes, counting the rest; a run
// with fewer ticks than buckets is drawn from its ticks as they are.
TEST(SimulatorReports, PlotSeriesIsBoundedAndKeepsExtremes) {
    const double day = 24 * 3600.0;
    korvasim::PlotSeries plot(day);
    const size_t n = 864000;  // a day at 100 ms
    for (size_t i = 0; i < n; ++i) {
        korvasim::TickRecord t;
        t.time = 0.1 * static_cast<double>(i);
        t.load = 50;
        if (i == 123457) {
            t.load = 900;  // one tick's spike
        }
        if (i == 654321) {
            t.load = 0;  // one tick's dip
        }
        if (i % 1000 == 0) {
            t.profileCause = "cause";
        }
        plot.Add(t);
    }
    std::vector<korvasim::TickRecord> kept = plot.Ticks();
    EXPECT_LE(kept.size(), 2 * korvasim::PlotSeries::kBuckets);
    EXPECT_EQ(plot.MaxLoad(), 900.0f);
    auto at = [&](double time) {
        return std::find_if(kept.begin(), kept.end(),
                            [&](const korvasim::TickRecord& t) { return t.time == time; });
    };
    ASSERT_NE(at(0.1 * 123457), kept.end());
    EXPECT_EQ(at(0.1 * 123457)->load, 900.0f);
    ASSERT_NE(at(0.1 * 654321), kept.end());
    EXPECT_EQ(at(0.1 * 654321)->load, 0.0f);
    for (size_t i = 1; i < kept.size(); ++i) {
        EXPECT_LT(kept[i - 1].time, kept[i].time);
    }
    EXPECT_EQ(plot.Changes().size(), korvasim::PlotSeries::kListed);
    EXPECT_EQ(plot.ChangeCount(), n / 1000);

    korvasim::PlotSeries few(60);
    for (int i = 0; i < 60; ++i) {
        korvasim::TickRecord t;
        t.time = i;
        t.load = static_cast<float>(i % 7);
        few.Add(t);
    }
    std::vector<korvasim::TickRecord> all = few.Ticks();
    ASSERT_EQ(all.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(all[i].time, i);
        EXPECT_EQ(all[i].load, static_cast<float>(i % 7));
    }
}

}  // namespace
