// The text below the plot's panels: the key, why the actuators changed, and what was left
// out for want of room.
#include "report/plot_panel.h"

namespace korvasim {

namespace {

// The right edge of the plot area, 1000 - 30 = 970, the same as kLeft + kInner.
constexpr double kRight = PlotFrame::kWidth - PlotFrame::kRight;

}  // namespace

// Answers the top of the key's last row.
double DrawKey(Canvas& canvas, const std::vector<KeyEntry>& keys, double top) {
    double y = top;
    double x = PlotFrame::kLeft;
    for (const KeyEntry& k : keys) {
        // Placed at x = 0 for now, because its width decides which row it goes in. The 16 taken
        // off leaves room for the colour box, so even the longest entry fits a row of its own.
        Label label = FittedLine(0, y + 11, Anchor::kStart, k.label, PlotFrame::kInner - 16);
        const double w = 16 + TextWidth(label.lines[0][0].text, label.style);
        // An entry at the start of a row never wraps, which avoids empty rows. At x = 900 a width
        // of 80 would reach 980, past 970, so it moves to the next row.
        if (x > PlotFrame::kLeft && x + w > kRight) {
            x = PlotFrame::kLeft;
            y += 18;
            label.y = y + 11;
        }
        label.x = x + 16;
        canvas.out() << "<rect x=\"" << x << "\" y=\"" << y
                     << "\" width=\"12\" height=\"12\" fill=\"" << k.color
                     << "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
        label.what = "the key's \"" + k.label + "\"";
        canvas.Place(label);
        x += w + 12;
    }
    return y;
}

double DrawChanges(const PlotFrame& frame, Canvas& canvas, double top) {
    const auto& changes = frame.series.Changes();
    double y = top;
    canvas.Place(
        OneLine(PlotFrame::kLeft, y, Anchor::kStart, "why the actuators changed", {12, true}));
    if (frame.series.ChangeCount() > changes.size()) {
        canvas.Place(OneLine(kRight, y, Anchor::kEnd,
                             "(" + std::to_string(frame.series.ChangeCount() - changes.size()) +
                                 " more in the CSV and JSON lines)",
                             {}, "#555"));
    }
    constexpr double kIndent = 24;
    for (size_t i = 0; i < changes.size(); ++i) {
        // The numbers follow the order of Changes(), as those of the load panel's markers do, so
        // item 3 explains marker 3.
        const std::string item = std::to_string(i + 1) + ". at " +
                                 frame.TimeText(changes[i].first) + ", " + changes[i].second;
        // Lines after the first are indented.
        const std::vector<std::string> parts = Wrapped(item, PlotFrame::kInner - kIndent, {});
        // Every part was wrapped to 870 - 24 = 846, so the indented ones still end inside the
        // plot.
        for (size_t k = 0; k < parts.size(); ++k) {
            y += 16;
            canvas.Place(
                OneLine(PlotFrame::kLeft + (k ? kIndent : 0), y, Anchor::kStart, parts[k]));
        }
    }
    // The baseline of the last line, or of the heading when there are no changes.
    return y;
}

}  // namespace korvasim
