/*
 * Writes a run's figures as indented text for a person to read: a fixed block first, then boost
 * delays, load holders and the flat battery where there is something to tell, and last the agent's
 * exit status. Each piece is formatted into one local buffer, which is streamed before the next
 * use overwrites it. Scenario and process names go through Printable straight to the stream, so a
 * long one takes no room in that buffer.
 */
#include <algorithm>
#include <cstdio>

#include "report/outputs.h"
#include "model/text.h"

namespace korvasim {

void WriteSummary(std::ostream& out, const Run& run) {
    const Summary& s = run.summary;
    // A run of zero length gives 0 % instead of dividing by zero.
    auto pct = [&](double part) { return s.duration > 0 ? 100.0 * part / s.duration : 0.0; };
    char buf[512];
    // A run of a few seconds needs its milliseconds to say anything.
    const int digits = s.duration < 10 ? 3 : 1;
    // Each %.*f takes an int precision ahead of its value, so these arguments go in pairs. A
    // duration of 7.5 s prints as 7.500, one of 90 s as 90.
    std::snprintf(buf, sizeof buf,
                  " (%.*f s simulated)\n"
                  "  on battery with the gate open  %9.*f s  (%5.1f %%)\n"
                  "  boosted (Balanced profile)     %9.*f s  (%5.1f %%)\n"
                  "  backlight saving engaged       %9.*f s  (%5.1f %%)\n"
                  "  processor profile switches     %9d\n"
                  "  backlight engages and releases %9d\n",
                  s.duration < 10 ? 3 : 0, s.duration, digits, s.onBatteryGateOpen,
                  pct(s.onBatteryGateOpen), digits, s.boosted, pct(s.boosted), digits,
                  s.backlightEngaged, pct(s.backlightEngaged), s.profileSwitches,
                  s.backlightWrites);
    out << "summary of " << Printable(run.scenario) << buf;
    if (!s.boostDelays.empty()) {
        double sum = 0, most = 0;
        for (double d : s.boostDelays) {
            sum += d;
            most = std::max(most, d);
        }
        std::snprintf(buf, sizeof buf,
                      "  boost delay after the demand   %9.1f s  (mean of %zu, longest %.1f s)\n",
                      sum / static_cast<double>(s.boostDelays.size()), s.boostDelays.size(), most);
        out << buf;
    }
    if (!s.loadHolders.empty()) {
        out << "  processes that held the load longest:\n";
        for (size_t i = 0; i < s.loadHolders.size() && i < 5; ++i) {
            std::string who =
                Printable(LoadHolderText(s.loadHolders[i].pid, s.loadHolders[i].name));
            // Pads short names to 32 characters to line up the seconds; a longer name is kept
            // whole.
            who.resize(std::max<size_t>(who.size(), 32), ' ');
            std::snprintf(buf, sizeof buf, " %9.1f s\n", s.loadHolders[i].seconds);
            out << "    " << who << buf;
        }
    }
    if (s.batteryFlatAt) {
        std::snprintf(buf, sizeof buf,
                      "  the battery ran flat at %.1f s: a real laptop would have shut down "
                      "there; the simulated one ran on\n",
                      *s.batteryFlatAt);
        out << buf;
    }
    std::snprintf(buf, sizeof buf, "  agent ended with status %d%s\n", s.exitCode,
                  s.ended ? "" : " (did not end by itself)");
    out << buf;
}

}  // namespace korvasim
