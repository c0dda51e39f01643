// The plot's bands: the mains, the active scheme, the level, the backlight saving and the
// process start that set the load.
#include <cstdio>
#include <map>

#include "model/text.h"
#include "report/plot_panel.h"

namespace korvasim {

namespace {

// The pitch is a band's height plus a gap of 8, so five bands take 5 * 26 = 130. Draw answers top
// + 130, which includes the gap below the last band.
constexpr double kBandHeight = 18, kBandPitch = kBandHeight + 8;
// Has to agree with the names listed in Draw and the cases in Color, whose default serves the last
// band, number 4.
constexpr int kBands = 5;

// Matched by the text SchemeName gives; the order here is also the order of the schemes in the
// key.
const std::pair<const char*, const char*> kSchemeColors[] = {{"agent", "#27ae60"},
                                                             {"balanced", "#e67e22"},
                                                             {"power_saver", "#1abc9c"},
                                                             {"other", "#8e44ad"},
                                                             {"none", "#bdc3c7"}};
constexpr const char* kOff = "#ecf0f1";

// The processes that set the load, longest first, each a colour of its own: apart from
// each other and from every other colour of the plot by a clear margin (CIELAB distance
// 20 or more). Processes past the palette share kOthers, which the key names as such; a
// band's hover title still names its process.
const char* const kHolderColors[] = {"#7570b3", "#e377c2", "#66a61e", "#8c564b",
                                     "#17becf", "#bcbd22", "#000075", "#ff9896",
                                     "#b07aa1", "#98df8a", "#ffbb78", "#b6992d"};
constexpr const char* kOthers = "#dcbeff";

// The constructor fixes each load holder's colour once, and Color is the single source of a band's
// fill, so neighbouring ticks are grouped by the very colour they are drawn in. AddKeys repeats
// the same colour strings for the key; a colour changed in one place must be changed in the other.
class Bands : public PlotPanel {
public:
    explicit Bands(const PlotFrame& frame) : f_(frame) {
        for (const LoadHolder& h : f_.run.summary.loadHolders) {
            const size_t n = holderColor_.size();
            // The size is read before the insertion, so the first holder gets kHolderColors[0],
            // the twelfth the last entry and the thirteenth kOthers. AddKeys picks colours by
            // position in the same list, which matches as long as each pair of instance and pid is
            // listed once.
            holderColor_.emplace(std::make_pair(h.instance, h.pid),
                                 n < std::size(kHolderColors) ? kHolderColors[n] : kOthers);
        }
    }
    double Draw(Canvas& canvas, double top) override;
    void AddKeys(std::vector<KeyEntry>& keys) const override;

private:
    const char* Color(int band, const TickRecord& t) const;
    const PlotFrame& f_;
    std::map<std::pair<uint64_t, uint32_t>, const char*> holderColor_;
};

// Spans compares these results as pointers, by address and not by text, so one colour should come
// from one string constant, as kOff does.
const char* Bands::Color(int band, const TickRecord& t) const {
    static const char* const kLevelColors[] = {"#d5dbdb", "#f7dc6f", "#e74c3c"};
    switch (band) {
        case 0:
            return t.onMains ? "#f39c12" : kOff;
        case 1:
            for (const auto& [name, c] : kSchemeColors) {
                // Wrapping the name in std::string makes this compare characters; two char
                // pointers would compare addresses.
                if (SchemeName(t.active) == std::string(name)) {
                    return c;
                }
            }
            return "#34495e";
        case 2:
            // The clamp keeps the index inside the table: a level of 3 is drawn as 2, and -1 as 0.
            return kLevelColors[std::clamp(t.level, 0, 2)];
        case 3:
            return t.backlightSaving ? "#2980b9" : kOff;
        default: {
            auto c = holderColor_.find({t.loadInstance, t.loadPid});
            // A holder's colour needs an open gate, a pid other than 0 and an entry among the
            // summary's holders; otherwise the band shows as off.
            return t.gate && t.loadPid && c != holderColor_.end() ? c->second : kOff;
        }
    }
}

double Bands::Draw(Canvas& canvas, double top) {
    const char* names[kBands] = {"mains", "active scheme", "level", "backlight", "load set by"};
    std::ostream& out = canvas.out();
    for (int band = 0; band < kBands; ++band) {
        const double by = top + band * kBandPitch;
        f_.Name(canvas, by + 13, names[band]);
        f_.Spans([&](const TickRecord& t) { return Color(band, t); },
                 [&](const TickRecord& t, double x0, double w) {
                     out << "<rect x=\"" << x0 << "\" y=\"" << by << "\" width=\"" << w
                         << "\" height=\"" << kBandHeight << "\" fill=\"" << Color(band, t)
                         << "\">";
                     if (band == 1) {
                         out << "<title>" << Escaped(SchemeName(t.active)) << "</title>";
                     } else if (band == 4 && t.gate && t.loadPid) {
                         // A process name may hold characters that are markup in SVG, hence the
                         // escaping.
                         out << "<title>" << Escaped(LoadHolderText(t.loadPid, t.loadProcess))
                             << "</title>";
                     }
                     out << "</rect>\n";
                 });
    }
    return top + kBands * kBandPitch;
}

void Bands::AddKeys(std::vector<KeyEntry>& keys) const {
    // These entries are added whether or not the run showed them, unlike the schemes below.
    keys.insert(keys.end(), {{"#f39c12", "on mains"},
                             {"#d5dbdb", "level low"},
                             {"#f7dc6f", "medium"},
                             {"#e74c3c", "high"},
                             {"#2980b9", "backlight saving engaged"}});
    for (const auto& [name, c] : kSchemeColors) {
        // The init capture copies the name into an ordinary variable, because lambdas could not
        // capture structured bindings before C++20.
        if (std::any_of(f_.ticks.begin(), f_.ticks.end(), [&, n = name](const TickRecord& t) {
                return SchemeName(t.active) == std::string(n);
            })) {
            keys.push_back({c, std::string("scheme ") + name});
        }
    }
    const auto& holders = f_.run.summary.loadHolders;
    const size_t own = std::min(holders.size(), std::size(kHolderColors));
    for (size_t i = 0; i < own; ++i) {
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, " (%.1f s)", holders[i].seconds);
        keys.push_back(
            {kHolderColors[i], LoadHolderText(holders[i].pid, holders[i].name) + seconds});
    }
    // With 15 holders, 12 have entries of their own and this one stands for the other 3.
    if (holders.size() > own) {
        keys.push_back({kOthers, std::to_string(holders.size() - own) +
                                     " other processes (hover over the band for each)"});
    }
}

}  // namespace

// The panel keeps a reference to the frame, so the frame must outlive it.
std::unique_ptr<PlotPanel> BandsPanel(const PlotFrame& frame) {
    return std::make_unique<Bands>(frame);
}

}  // namespace korvasim
