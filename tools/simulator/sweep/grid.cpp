/*
 * Turns sweep arguments into axes, and axes into the full grid of combinations. ParseAxis refuses
 * unknown names and empty or repeated values, and GridOf relies on the names being known when it
 * looks up each axis's knob without a null check. The first GridOf works out every scenario's
 * values in force and hands them to the second, which builds the combinations and marks where each
 * one matches them.
 */
#include "sweep/grid.h"

#include <algorithm>

namespace korvasim {

namespace {

// Bounds a FROM:TO:STEP range, whose few characters could otherwise ask for billions of values.
constexpr size_t kMostValues = 10000;

[[noreturn]] void Bad(const std::string& argument, const std::string& fault) {
    throw SweepError("--sweep " + argument + ": " + fault);
}

// A whole number from 0 to 4294967295, digits only.
bool Whole(const std::string& text, uint32_t& value) {
    // Ten digits are the most a 32-bit number needs, and they keep std::stoull from overflowing;
    // 4294967296 also has ten and is refused by the range check below.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    uint64_t v = std::stoull(text);
    if (v > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Empty parts are kept, so "10,,20" gives "10", "" and "20", and the empty one is then refused by
// Whole. A text without the separator comes back as one part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            return parts;
        }
        from = at + 1;
    }
}

}  // namespace

std::optional<uint32_t> Overrides::*AxisField(const std::string& name) {
    const TuningKnob* knob = KnobOf(name);
    return knob ? knob->field : nullptr;
}

Axis ParseAxis(const std::string& argument) {
    size_t eq = argument.find('=');
    if (eq == std::string::npos) {
        Bad(argument, "expected NAME=FROM:TO:STEP or NAME=A,B,C");
    }
    Axis axis;
    axis.name = argument.substr(0, eq);
    if (!AxisField(axis.name)) {
        std::string names;
        for (const TuningKnob& k : kTuning) {
            names += std::string(names.empty() ? "" : ", ") + k.option;
        }
        Bad(argument, "no tuning value \"" + axis.name + "\" (expected one of: " + names + ")");
    }
    const std::string values = argument.substr(eq + 1);
    if (values.find(':') != std::string::npos) {
        std::vector<std::string> parts = Split(values, ':');
        uint32_t from = 0, to = 0, step = 0;
        if (parts.size() != 3 || !Whole(parts[0], from) || !Whole(parts[1], to) ||
            !Whole(parts[2], step)) {
            Bad(argument, "expected FROM:TO:STEP, three whole numbers from 0 to 4294967295");
        }
        if (step == 0) {
            Bad(argument, "the step must be above 0");
        }
        if (from > to) {
            Bad(argument, "FROM must not exceed TO");
        }
        // In 64 bits: 0:4294967295:1 holds 2^32 values, which 32 bits count as none.
        if (uint64_t{to - from} / step + 1 > kMostValues) {
            Bad(argument, "more than " + std::to_string(kMostValues) + " values");
        }
        // The 64-bit counter can step past 4294967295 and end the loop, where a 32-bit one would
        // wrap round. TO is reached only when the steps land on it: 140:200:25 gives 140, 165 and
        // 190.
        for (uint64_t v = from; v <= to; v += step) {
            axis.values.push_back(static_cast<uint32_t>(v));
        }
    } else {
        for (const std::string& part : Split(values, ',')) {
            uint32_t v = 0;
            if (!Whole(part, v)) {
                Bad(argument, "\"" + part + "\" is not a whole number from 0 to 4294967295");
            }
            if (std::find(axis.values.begin(), axis.values.end(), v) != axis.values.end()) {
                Bad(argument, "the value " + part + " is listed twice");
            }
            axis.values.push_back(v);
        }
    }
    return axis;
}

// all_of holds for an empty list, so the first test keeps a combination with no scenarios from
// counting as in force.
bool Combination::InForceEverywhere() const {
    return !inForce.empty() &&
           std::all_of(inForce.begin(), inForce.end(), [](bool b) { return b; });
}

bool Combination::InForceSomewhere() const {
    return std::any_of(inForce.begin(), inForce.end(), [](bool b) { return b; });
}

Grid GridOf(const std::vector<Scenario>& scenarios, const std::vector<Axis>& axes,
            const Overrides& base) {
    std::vector<std::vector<uint32_t>> inForceValues;
    for (const Scenario& s : scenarios) {
        const Tuning inForce = TuningInForce(s, base);
        inForceValues.emplace_back();
        for (const Axis& a : axes) {
            inForceValues.back().push_back(inForce.Value(*KnobOf(a.name)));
        }
    }
    return GridOf(std::move(inForceValues), axes);
}

Grid GridOf(std::vector<std::vector<uint32_t>> inForceValues, const std::vector<Axis>& axes) {
    Grid grid;
    grid.inForceValues = std::move(inForceValues);
    const size_t n = grid.inForceValues.size();
    size_t combinations = 1;
    for (const Axis& a : axes) {
        combinations *= a.values.size();
    }
    for (size_t c = 0; c < combinations; ++c) {
        Combination combo;
        size_t rest = c;
        combo.values.resize(axes.size());
        // Reads c as a number with one digit per axis, the last axis the fastest. With axes of 2
        // and 3 values, c = 4 takes index 4 % 3 = 1 on the last, then 4 / 3 = 1 leaves index 1 on
        // the first.
        for (size_t a = axes.size(); a-- > 0;) {
            combo.values[a] = axes[a].values[rest % axes[a].values.size()];
            rest /= axes[a].values.size();
        }
        combo.perScenario.resize(n);
        for (size_t s = 0; s < n; ++s) {
            // Every axis must match, in axis order, for the combination to be the one in force.
            combo.inForce.push_back(combo.values == grid.inForceValues[s]);
        }
        grid.combinations.push_back(std::move(combo));
    }
    return grid;
}

}  // namespace korvasim
