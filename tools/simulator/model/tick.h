// The record everything downstream of the laptop reads: the machine and the agent right
// after one sampling tick, and the machine's changes between ticks.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace korvasim {

// What the agent's scheme holds for the processor settings on battery: every value a
// personality's default (Balanced or Power saver), some other values, or no scheme.
enum class Profile : uint8_t { kBalanced, kPowerSaver, kOther, kNoScheme };

// The active scheme, as the laptop's schemes are known: the agent's, a personality's, a
// scheme of the user's own, or none.
enum class Scheme : uint8_t { kAgent, kBalanced, kPowerSaver, kOther, kNone };

// The names the outputs use: "balanced", "power_saver", "other", "no_scheme".
const char* ProfileName(Profile p);
// "agent", "balanced", "power_saver", "other", "none", as a scenario names the scheme.
const char* SchemeName(Scheme s);
std::ostream& operator<<(std::ostream& out, Profile p);
std::ostream& operator<<(std::ostream& out, Scheme s);

// Whether the component's record holds the values the agent's engage of the backlight
// saving writes into it.
bool HoldsSavingValues(uint32_t enabled, uint32_t level);

// The machine and the agent right after one sampling tick.
struct TickRecord {
    double time = 0;                    // seconds
    bool onMains = false;               // the power supply
    bool gate = false;                  // the agent's three conditions held for this tick
    float load = 0;                     // the load figure the tick's evaluation saw
    int level = 0;                      // 0 low, 1 medium, 2 high
    Profile profile = Profile::kOther;  // what the agent's scheme holds
    Scheme active = Scheme::kNone;      // the active scheme
    bool backlightSaving = false;       // the component's record holds the saving values
    uint32_t backlightEnabled = 0;
    uint32_t backlightLevel = 0;
    std::optional<std::pair<uint32_t, uint32_t>> saved;  // the per-user copy
    size_t tracked = 0;                                  // processes the agent tracks
    // Who set the load figure: the tracked process whose node average the evaluation
    // took (0 and empty when none did).
    uint32_t loadPid = 0;
    std::string loadProcess;
    // The start of a process that record was made for (each start on the laptop has its
    // own number), so that a reused id is not taken for the same process; 0 when none.
    uint64_t loadInstance = 0;
    // The highest unsmoothed figure among those processes this tick: the node's usage
    // times the driver's scale, before the averaging.
    float demand = 0;
    // Changes of the agent's scheme's profile and writes of the backlight record since
    // the tick before (at the first tick, the start-up's too), as the machine saw them.
    int profileSwitches = 0;
    int backlightWrites = 0;
    // Why the actuators changed at this tick, when they did.
    std::string profileCause;
    std::string backlightCause;
    std::string gateReason;  // why the gate was shut, when it was
    // Why the demand is at the need and still no boost, at the first tick that is so.
    std::string noBoostCause;
    // Not a tick: the laptop slept from here to the next tick (a gap in a recording), and
    // the time between counts for nothing.
    bool asleep = false;
    // The sum, over every process on the laptop, of the busy fractions of the GPU nodes it
    // uses at this tick (1.0: one node busy all the time). Set by the scenario alone, never
    // by the agent, so it is the same in every run of a scenario whatever the thresholds.
    double gpuBusy = 0;
    // What the battery query (CallNtPowerInformation SystemBatteryState) answered at this
    // tick: the draw in W while discharging and the remaining capacity; none when on mains,
    // absent or the rate is unknown.
    std::optional<double> batteryRateW;
    std::optional<double> batteryRemainingWh;
    std::optional<double> batteryFullWh;
};

// A change on the machine that matters to a user, from the machine's journal.
struct Event {
    double time;
    std::string kind;
    std::string text;
};

}  // namespace korvasim
