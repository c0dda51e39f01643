// The actuators' changes only, one per line: what the scenario tests compare.
#include <cstdio>

#include "report/outputs.h"

namespace korvasim {

namespace {

// Compares each tick with the one before, so the ticks must come in time order. `out` is held by
// reference and has to outlive the writer.
class Actuators : public RunWriter {
public:
    explicit Actuators(std::ostream& out) : out_(out) {}
    void OnTick(const TickRecord& t) override {
        char buf[128];
        // first_ forces both lines at the first tick, so a run that opens in kOther or with saving
        // off still states where it started.
        if (first_ || t.profile != profile_) {
            std::snprintf(buf, sizeof buf, "%.3f profile %s\n", t.time, ProfileName(t.profile));
            out_ << buf;
        }
        // A new enabled or level value alone writes no line.
        if (first_ || t.backlightSaving != saving_) {
            std::snprintf(buf, sizeof buf, "%.3f backlight %s %u/%u\n", t.time,
                          t.backlightSaving ? "saving" : "user", t.backlightEnabled,
                          t.backlightLevel);
            out_ << buf;
        }
        first_ = false;
        profile_ = t.profile;
        saving_ = t.backlightSaving;
    }

private:
    std::ostream& out_;
    bool first_ = true;
    Profile profile_ = Profile::kOther;
    bool saving_ = false;
};

}  // namespace

std::unique_ptr<RunWriter> ActuatorsWriter(std::ostream& out) {
    return std::make_unique<Actuators>(out);
}

void WriteActuators(std::ostream& out, const Run& run) {
    Replay(run, *ActuatorsWriter(out));
}

}  // namespace korvasim
