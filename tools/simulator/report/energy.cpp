/*
 * Turns a power model and a run's energy use into summary text, lines for the plot and JSON. The
 * three forms draw on the same calculations, with Hours deciding whether a battery time can be
 * given, so a change to a figure belongs in what they share. An estimate that is not known travels
 * with its reason and is shown as that reason instead of a number. Battery capacity is optional
 * throughout, and without it the other figures still appear. The model itself is printed
 * separately, one line per term.
 */
#include "report/energy.h"

#include <cstdio>

#include "energy/model_file.h"
#include "model/text.h"

namespace korvasim {

namespace {

// Fixed decimals, rounded: 1.23456 with 3 gives "1.235".
std::string Number(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

// An unknown estimate becomes an object with only its reason, so a reader must look for "unknown"
// before "value". JSON has no infinity, so an unbounded end of the interval is written as null.
nlohmann::json EstimateJson(const Estimate& e) {
    if (!e.Known()) {
        return {{"unknown", e.unknown}};
    }
    auto bound = [](double v) {
        return std::isinf(v) ? nlohmann::json(nullptr) : nlohmann::json(v);
    };
    return {{"value", e.value}, {"low", bound(e.low)}, {"high", bound(e.high)}};
}

namespace {
// The draw is checked first, so when both it and the capacity are missing, the reason given is the
// draw's. BatteryHours is reached only with a known draw and a capacity.
Estimate Hours(const PowerModel& m, const EnergyUse& u, std::optional<double> capacityWh) {
    if (const Estimate draw = MeanDrawW(m, u); !draw.Known()) {
        return draw;
    }
    if (!capacityWh) {
        Estimate e;
        e.unknown = "the battery's full charge capacity is not known";
        return e;
    }
    return BatteryHours(m, u, *capacityWh);
}
}  // namespace

void WriteEnergy(std::ostream& out, const PowerModel& m, const EnergyUse& u,
                 std::optional<double> capacityWh) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "  on battery                     %9.1f s\n",
                  u.BatterySeconds());
    out << buf;
    out << "  energy drawn (model)           " << EstimateText(EnergyWh(m, u), "Wh", 2) << "\n";
    out << "  mean draw (model)              " << EstimateText(MeanDrawW(m, u), "W", 2) << "\n";
    out << "  battery time at that draw      " << EstimateText(Hours(m, u, capacityWh), "h", 2);
    // Depends on the capacity alone, so the full charge is named even when the battery time before
    // it is unknown. The line is ended after this for both cases.
    if (capacityWh) {
        std::snprintf(buf, sizeof buf, " for a full charge of %.1f Wh", *capacityWh);
        out << buf;
    }
    out << "\n";
    if (u.recordedSeconds > 0) {
        std::snprintf(buf, sizeof buf,
                      "  energy the battery reported    %9.2f Wh over %.1f s with a rate\n",
                      u.recordedWh, u.recordedSeconds);
        out << buf;
    }
    out << "  (model: the power model above; intervals 95 %)\n";
}

std::vector<std::string> EnergyLines(const PowerModel& m, const EnergyUse& u,
                                     std::optional<double> capacityWh) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "on battery %.1f s", u.BatterySeconds());
    // The list copies `buf` into a string of its own, which is why the buffer can be reused below.
    std::vector<std::string> lines = {
        buf, "energy drawn (model): " + EstimateText(EnergyWh(m, u), "Wh", 2),
        "mean draw (model): " + EstimateText(MeanDrawW(m, u), "W", 2),
        "battery time at that draw: " + EstimateText(Hours(m, u, capacityWh), "h", 2)};
    if (capacityWh) {
        std::snprintf(buf, sizeof buf, " for a full charge of %.1f Wh", *capacityWh);
        // Extends the battery time, which must therefore still be the last line at this point.
        lines.back() += buf;
    }
    if (u.recordedSeconds > 0) {
        std::snprintf(buf, sizeof buf,
                      "energy the battery reported: %.2f Wh over %.1f s with a rate", u.recordedWh,
                      u.recordedSeconds);
        lines.push_back(buf);
    }
    lines.push_back("(model: " + m.source + "; intervals 95 %)");
    return lines;
}

nlohmann::json EnergyJson(const PowerModel& m, const EnergyUse& u,
                          std::optional<double> capacityWh) {
    // Every key is present whatever is known: a missing capacity is null, and unknown estimates
    // carry their reason. PowerModelJson gives text, which is parsed so that the model nests as an
    // object and not as a quoted string.
    return {{"type", "energy"},
            {"on_battery_s", u.BatterySeconds()},
            {"energy_wh", EstimateJson(EnergyWh(m, u))},
            {"mean_draw_w", EstimateJson(MeanDrawW(m, u))},
            {"battery_hours", EstimateJson(Hours(m, u, capacityWh))},
            {"capacity_wh", capacityWh ? nlohmann::json(*capacityWh) : nlohmann::json(nullptr)},
            {"reported_wh", u.recordedWh},
            {"reported_s", u.recordedSeconds},
            {"model", nlohmann::json::parse(PowerModelJson(m))}};
}

void WritePowerModel(std::ostream& out, const PowerModel& m) {
    // Indexed by term like kPowerTermNames and the model's values, so the order must follow the
    // terms.
    static const char* const kMeaning[kPowerTerms] = {
        "W with nothing else (the laptop on battery, the GPU idle)", "W per GPU node kept busy",
        "W more while the agent's scheme holds the Balanced profile",
        "W more while the backlight saving is engaged (negative: it saves)"};
    out << "power model, " << Printable(m.source);
    // The fit's details are shown only with degrees of freedom left; the closing line names
    // Student's t under the same condition.
    if (m.dof > 0) {
        out << ": " << m.readings << " readings in " << m.observations
            << " steady states, residual " << Number(m.residualW, 3) << " W, " << m.dof
            << " degrees of freedom";
    }
    out << "\n";
    for (int k = 0; k < kPowerTerms; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "  %-9s", kPowerTermNames[k]);
        out << name;
        if (!m.Known(k)) {
            out << "unknown (" << Printable(m.unknown[static_cast<size_t>(k)]) << ")\n";
            continue;
        }
        // A half width of zero means there is no interval to show, so the value is marked exact.
        const double half = m.HalfWidth(k);
        out << Number(m.value[k], 3);
        if (half > 0) {
            out << " +/- " << Number(half, 3);
        } else {
            out << " (exact)";
        }
        out << "  " << kMeaning[k] << "\n";
    }
    out << "  draw = base + gpu x GPU busy + balanced while boosted + saving while engaged; "
           "+/-: 95 % interval"
        << (m.dof > 0 ? " (Student's t)" : "") << "\n";
}

}  // namespace korvasim
