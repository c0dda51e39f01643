// One panel of the sweep's chart: its axes, a point per combination with its figures as
// the hover title, the values in force, and the front of the points no other beats on
// both counts, ringed, joined and named by the swept values that act on the panel.
#include <algorithm>
#include <cmath>

#include "model/text.h"
#include "report/energy.h"
#include "report/sweep_chart.h"
#include "report/sweep_text.h"

namespace korvasim {

using namespace sweeptext;

namespace {

// Draws one panel of the chart in a single pass: Scale fixes the ranges that Sx and Sy need, Front
// picks the unbeaten combinations, and Points and Names then ring and label them. Px and Py choose
// the figures for the panel, so the later steps work in the same terms whether the axis across is
// minutes, unneeded boost or backlight writes. Shapes go straight to the canvas's stream while
// text goes through its Place calls. Combinations are told apart by address, so they must be
// passed as references into the sweep and never as copies.
class SweepPanel {
public:
    SweepPanel(const SweepChart& chart, int panel, Canvas& canvas, double top)
        : c_(chart),
          s_(chart.sweep),
          panel_(panel),
          minutes_(panel == 0 && chart.battery),
          canvas_(canvas),
          left_(SweepChart::kLefts[panel]),
          top_(top) {}

    void Draw() {
        // The order matters: each later step reads the scale, Points and Names read front_, and
        // Names reads the axisEnd_ that Axes sets. Drawing the front before the points also puts
        // its dashed line beneath the circles.
        Scale();
        Titles();
        Axes();
        Front();
        Points();
        Names();
    }

private:
    static constexpr double kW = SweepChart::kPanelWidth, kH = SweepChart::kPanelHeight;
    double Px(const Combination& c) const {
        // Minutes answers 0 for the baseline by its address and looks up any other combination by
        // its position in sweep.combinations.
        return minutes_      ? c_.Minutes(c)
               : panel_ == 0 ? c.total.unneeded
                             : static_cast<double>(c.total.writes);
    }
    double Py(const Combination& c) const {
        return panel_ == 0 ? c.total.unserved : c.total.saving;
    }
    // Maps xMin_..xMax_ onto the frame's width. With left_ 100 and a range of -10 to 30, the value
    // 0 lands at 100 + 440 * 10 / 40 = 210.
    double Sx(double v) const { return left_ + kW * (v - xMin_) / (xMax_ - xMin_); }
    // SVG's y grows downwards, so the value is taken off the bottom edge: 0 sits on it and yMax_
    // at top_.
    double Sy(double v) const { return top_ + kH - kH * v / yMax_; }
    bool Eligible(const Combination& c) const;
    bool Beats(const Combination& a, const Combination& b) const;
    void Scale();
    void Titles();
    void Axes();
    void Front();
    void Points();
    void Names();

    const SweepChart& c_;
    const Sweep& s_;
    const int panel_;
    const bool minutes_;
    Canvas& canvas_;
    const double left_, top_;
    double xMin_ = 0, xMax_ = 1, yMax_ = 1, xStep_ = 1, yStep_ = 1;
    double axisEnd_ = 0;  // the last baseline of the title across
    // Points into s_.combinations, sorted by Px and then Py.
    std::vector<const Combination*> front_;
};

// Minutes gained run both ways from the values in force, each with its interval.
void SweepPanel::Scale() {
    // Zero always stays within the range across, which keeps the values in force inside the frame
    // when the axis shows minutes. The other axes reach at least 1, so that all-zero figures still
    // leave a width to divide by.
    xMax_ = minutes_ ? 0.0 : std::max(1.0, std::max(Px(s_.baseline), 0.0));
    yMax_ = std::max(1.0, Py(s_.baseline));
    for (const Combination& c : s_.combinations) {
        xMax_ = std::max(xMax_, minutes_ ? c_.Gained(c).high : Px(c));
        xMin_ = std::min(xMin_, minutes_ ? c_.Gained(c).low : 0.0);
        yMax_ = std::max(yMax_, Py(c));
    }
    // When no combination gains or loses anything the range has no width, and Sx would divide by
    // zero.
    if (minutes_ && xMax_ - xMin_ < 1e-6) {
        xMax_ = xMin_ + 1;
    }
    xStep_ = NiceStep(std::max((xMax_ - xMin_) * 1.05, 1e-9), 4);
    yStep_ = NiceStep(std::max(yMax_ * 1.05, 1e-9), 4);
    // Adds 5 % of room, then rounds outwards to whole steps so that the frame ends on grid lines.
    // With a step of 10, a highest value of 37 becomes 38.85 and then 40.
    xMax_ = std::ceil(xMax_ * 1.05 / xStep_) * xStep_;
    xMin_ = std::floor(xMin_ * 1.05 / xStep_) * xStep_;
    yMax_ = std::ceil(yMax_ * 1.05 / yStep_) * yStep_;
}

// The panel's title and the key to its colours, each inside the panel's column.
void SweepPanel::Titles() {
    const char* title = minutes_      ? "Need unserved against battery time: lower right is better"
                        : panel_ == 0 ? "Need unserved against boost unneeded: lower left is better"
                                      : "Backlight saving against flapping: upper left is better";
    // 640 - 100 - 10 = 530: a title may run past its 440 wide frame but stops 10 short of the next
    // panel's left edge.
    const double room = SweepChart::kLefts[1] - SweepChart::kLefts[0] - 10;
    canvas_.Place(FittedLine(left_, top_ - 40, Anchor::kStart, title, room, {12, true}));
    Label key = OneLine(left_, top_ - 22, Anchor::kStart, "", {}, "#444");
    if (const std::optional<size_t>& axis = c_.colourAxis[panel_]) {
        auto [lo, hi] = c_.Range(*axis);
        key.lines[0] = {{"colour: " + s_.axes[*axis].name + ", "},
                        {"blue " + std::to_string(lo), "#2858f0"},
                        {" to "},
                        {"red " + std::to_string(hi), "#f05a28"}};
    } else {
        // There is no colour axis either because nothing swept acts on this panel or because each
        // value that does was given only one setting. Color paints the points grey in both cases.
        key.lines[0][0].text = c_.acting[panel_].empty()
                                   ? "grey: no swept value acts on these figures"
                                   : "grey: a single value swept";
    }
    key.what = "the colour key of a panel";
    canvas_.Place(key);
}

void SweepPanel::Axes() {
    std::ostream& out = canvas_.out();
    out << "<rect x=\"" << left_ << "\" y=\"" << top_ << "\" width=\"" << kW << "\" height=\"" << kH
        << "\" fill=\"#fafafa\" stroke=\"#888\"/>\n";
    // Enough decimals to tell neighbouring grid lines apart: a step of 0.05 gets two, 0.5 one and
    // 5 none.
    const int decimals = xStep_ < 0.1 ? 2 : xStep_ < 1 ? 1 : 0, yDecimals = yStep_ < 1 ? 1 : 0;
    // Adding the step repeatedly gathers rounding error; the 1e-9 keeps the last grid line from
    // being lost to it.
    for (double xv = xMin_; xv <= xMax_ + 1e-9; xv += xStep_) {
        out << "<line x1=\"" << Sx(xv) << "\" x2=\"" << Sx(xv) << "\" y1=\"" << top_ << "\" y2=\""
            << top_ + kH << "\" stroke=\"#e4e4e4\"/>\n";
        // The same error can leave the zero line a hair below 0, so a value within half a step of
        // zero is printed as a plain 0 and not as -0.
        canvas_.Place(
            OneLine(Sx(xv), top_ + kH + 19, Anchor::kMiddle,
                    std::fabs(xv) < xStep_ / 2 ? Fixed(0, decimals) : Fixed(xv, decimals)));
    }
    for (double yv = 0; yv <= yMax_ + 1e-9; yv += yStep_) {
        out << "<line x1=\"" << left_ << "\" x2=\"" << left_ + kW << "\" y1=\"" << Sy(yv)
            << "\" y2=\"" << Sy(yv) << "\" stroke=\"#e4e4e4\"/>\n";
        canvas_.Place(OneLine(left_ - 6, Sy(yv) + 4, Anchor::kEnd, Fixed(yv, yDecimals)));
    }
    const std::string across =
        minutes_      ? "battery minutes gained over the recording, against the values in force "
                        "(bars: 95 % intervals)"
        : panel_ == 0 ? "boosted without need (s, all scenarios)"
                      : "backlight engages and releases";
    // A title wider than the canvas leaves is broken over two lines.
    Label one = OneLine(left_ + kW / 2, top_ + kH + 39, Anchor::kMiddle, across);
    Label two = one;
    two.lines.clear();
    for (const std::string& line : Wrapped(across, kW, {})) {
        two.lines.push_back({{line}});
    }
    // A result of 1 is taken to mean that the two-line form was used, which puts the title's last
    // baseline one line lower.
    axisEnd_ = one.y + (canvas_.Place(one, {two}) == 1 ? LineHeight({}) : 0);
    Label up = OneLine(left_ - 56, top_ + kH / 2, Anchor::kMiddle,
                       panel_ == 0 ? "need unserved (s)" : "backlight saving engaged (s)");
    up.upwards = true;
    canvas_.Place(up);
}

// On the left a combination that leaves all the need unserved is never ringed while
// another serves some: spending nothing is no answer to the need.
bool SweepPanel::Eligible(const Combination& c) const {
    static auto serves = [](const Combination& x) {
        return x.total.unserved < x.total.needed - 1e-9;
    };
    const auto& all = s_.combinations;
    // With 60 s needed, a combination leaving 60 s unserved is out as soon as another leaves 45 s.
    // When no combination serves any need, or there is none to serve, all stay eligible and the
    // front is not empty for that reason.
    return panel_ != 0 || c.total.needed <= 0 || serves(c) ||
           std::none_of(all.begin(), all.end(), serves);
}

// Beating means being no worse on both figures and strictly better on one. On the right panel 4
// writes with 50 s saved beats 6 writes with 50 s, but not 3 writes with 40 s. Equal points do not
// beat each other, so both stay on the front.
bool SweepPanel::Beats(const Combination& a, const Combination& b) const {
    const double ax = Px(a), bx = Px(b), ay = Py(a), by = Py(b);
    if (minutes_) {
        return ax >= bx && ay <= by && (ax > bx || ay < by);
    }
    if (panel_ == 0) {
        return ax <= bx && ay <= by && (ax < bx || ay < by);
    }
    return ax <= bx && ay >= by && (ax < bx || ay > by);
}

void SweepPanel::Front() {
    const auto& all = s_.combinations;
    for (const Combination& c : all) {
        // Ineligible combinations are left out on both sides: they are not ringed, and they cannot
        // knock another off the front.
        if (Eligible(c) && std::none_of(all.begin(), all.end(), [&](const Combination& o) {
                return Eligible(o) && Beats(o, c);
            })) {
            front_.push_back(&c);
        }
    }
    // Sorting by both figures makes the dashed line run from left to right and puts equal points
    // side by side, which the grouping in Names relies on.
    std::stable_sort(front_.begin(), front_.end(), [&](const Combination* a, const Combination* b) {
        return Px(*a) < Px(*b) || (Px(*a) == Px(*b) && Py(*a) < Py(*b));
    });
    if (front_.size() > 1) {
        canvas_.out()
            << "<polyline fill=\"none\" stroke=\"#555\" stroke-dasharray=\"4,3\" points=\"";
        for (const Combination* c : front_) {
            canvas_.out() << Sx(Px(*c)) << "," << Sy(Py(*c)) << " ";
        }
        canvas_.out() << "\"/>\n";
    }
}

void SweepPanel::Points() {
    std::ostream& out = canvas_.out();
    // The interval bars are drawn first so that the circles lie over them. gained runs parallel to
    // combinations, so one index serves both.
    for (size_t i = 0; minutes_ && i < s_.combinations.size(); ++i) {
        const double y = Sy(Py(s_.combinations[i]));
        out << "<line x1=\"" << Sx(c_.gained[i].low) << "\" x2=\"" << Sx(c_.gained[i].high)
            << "\" y1=\"" << y << "\" y2=\"" << y << "\" stroke=\"#999\"/>\n";
    }
    const std::vector<size_t> all = AllAxes(s_);
    for (const Combination& c : s_.combinations) {
        // Compares addresses, not figures, so a combination is ringed only if Front picked that
        // very one.
        const bool best = std::find(front_.begin(), front_.end(), &c) != front_.end();
        const std::string battery =
            minutes_ ? ", battery " + EstimateText(c_.Gained(c), "min", 2) + " gained" : "";
        const Figures& t = c.total;
        out << "<circle cx=\"" << Sx(Px(c)) << "\" cy=\"" << Sy(Py(c)) << "\" r=\""
            << (best ? 6 : 4.5) << "\" fill=\"" << c_.Color(c, c_.colourAxis[panel_])
            << "\" fill-opacity=\"0.85\"" << (best ? " stroke=\"black\" stroke-width=\"1.5\"" : "")
            << "><title>" << Escaped(Values(s_, c, all)) << ": need unserved " << Fixed(t.unserved)
            << " s, delay " << Delay(t) << " s, boosted " << Fixed(t.boosted) << " s ("
            << Fixed(t.unneeded) << " s without need), saving " << Fixed(t.saving) << " s, "
            << t.writes << " backlight writes, " << t.switches << " profile switches"
            << Escaped(battery) << "</title></circle>\n";
    }
    // The values in force, on top of the combinations.
    const Figures& b = s_.baseline.total;
    const double bx = Sx(Px(s_.baseline)), by = Sy(Py(s_.baseline));
    out << "<path d=\"M" << bx << "," << by - 8 << " l8,8 l-8,8 l-8,-8 z\" fill=\"black\" "
        << "fill-opacity=\"0.8\"><title>the values in force: need unserved " << Fixed(b.unserved)
        << " s, boosted " << Fixed(b.boosted) << " s, saving " << Fixed(b.saving) << " s, "
        << b.writes << " backlight writes</title></path>\n";
}

// Names: first the values in force, then one per place on the front (combinations that
// land on the same point share it), each by its own point where it covers no other.
void SweepPanel::Names() {
    PointLabels labels(canvas_, {left_ + 2, top_ + 2, left_ + kW - 2, top_ + kH - 2});
    const double bx = Sx(Px(s_.baseline)), by = Sy(Py(s_.baseline));
    labels.Mark(bx, by, 8);
    // The diamond and all ringed points are marked before the first name is placed, so that each
    // name can take account of every one of them.
    for (const Combination* c : front_) {
        labels.Mark(Sx(Px(*c)), Sy(Py(*c)), 6);
    }
    // The result is not counted, so unnamed covers ringed places only.
    labels.Place("in force", bx, by, {10, true}, nullptr, false);
    size_t unnamed = 0;
    for (size_t i = 0; i < front_.size();) {
        std::vector<std::string> names = {Values(s_, *front_[i], c_.acting[panel_])};
        size_t j = i + 1;
        // Takes in the run of points at the same place. With A and B both at (3, 40) and C at (5,
        // 20), the first round stops at j = 2 and labels A and B together, and the next labels C.
        for (; j < front_.size() && Px(*front_[j]) == Px(*front_[i]) &&
               Py(*front_[j]) == Py(*front_[i]);
             ++j) {
            std::string name = Values(s_, *front_[j], c_.acting[panel_]);
            // Combinations that differ only in a value not acting on this panel have the same name
            // here and count once, so "and 2 more" means two further distinct names.
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
        // The name is empty when no swept value acts on the panel.
        std::string label = names[0].empty() ? "all combinations" : names[0];
        if (names.size() > 1) {
            label += " and " + std::to_string(names.size() - 1) + " more";
        }
        if (!labels.Place(label, Sx(Px(*front_[i])), Sy(Py(*front_[i])), {10, false}, "#222")) {
            ++unnamed;
        }
        i = j;
    }
    if (unnamed > 0) {
        canvas_.Place(OneLine(left_, axisEnd_ + 20, Anchor::kStart,
                              std::to_string(unnamed) + " ringed point" +
                                  (unnamed == 1 ? "" : "s") +
                                  " not named for want of room: hover for the values",
                              {}, "#777"));
    }
}

}  // namespace

// Each panel gets a fresh object, because Front appends to front_ and Scale widens xMin_ from its
// starting value: Draw is meant to run once per object.
void DrawSweepPanel(const SweepChart& chart, int panel, Canvas& canvas, double top) {
    SweepPanel(chart, panel, canvas, top).Draw();
}

}  // namespace korvasim
