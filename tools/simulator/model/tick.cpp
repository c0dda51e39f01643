/*
 * Gives a tick's enums the words the outputs print and tells whether a backlight record holds the
 * saving values. The stream operators go through the name functions, so both ways of printing
 * agree.
 */
#include "model/tick.h"

#include "agent/actuate/backlight.h"

namespace korvasim {

bool HoldsSavingValues(uint32_t enabled, uint32_t level) {
    return enabled == kSavingEnabled && level == kSavingLevel;
}

const char* ProfileName(Profile p) {
    switch (p) {
        case Profile::kBalanced:
            return "balanced";
        case Profile::kPowerSaver:
            return "power_saver";
        case Profile::kOther:
            return "other";
        case Profile::kNoScheme:
            return "no_scheme";
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new enumerator has no name.
    return "?";
}

const char* SchemeName(Scheme s) {
    switch (s) {
        case Scheme::kAgent:
            return "agent";
        case Scheme::kBalanced:
            return "balanced";
        case Scheme::kPowerSaver:
            return "power_saver";
        case Scheme::kOther:
            return "other";
        case Scheme::kNone:
            return "none";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, Profile p) {
    return out << ProfileName(p);
}

std::ostream& operator<<(std::ostream& out, Scheme s) {
    return out << SchemeName(s);
}

}  // namespace korvasim
