// One row per tick; with a power model, each tick's modelled draw.
#include <iomanip>
#include <optional>

#include "energy/draw_state.h"
#include "report/outputs.h"
#include "model/text.h"

namespace korvasim {

namespace {

// Keeps no rows: each tick is written as it arrives. The stream and the model are only referred
// to, so both must outlive the writer; the model may be null.
class Csv : public RunWriter {
public:
    Csv(std::ostream& out, const PowerModel* model) : out_(out), model_(model) {}
    // The names are in the order in which OnTick writes its cells; a column added here needs its
    // cell at the same place there.
    void Start(const Run&) override {
        out_ << "time_s,on_mains,gate,load,level,profile,active_scheme,backlight_enabled,"
                "backlight_level,saved_enabled,saved_level,tracked,load_pid,load_process,demand,"
                "profile_cause,backlight_cause,gate_reason,no_boost_cause,battery_rate_w,"
                "modelled_draw_w\n";
    }
    void OnTick(const TickRecord& t) override {
        // The precision stays set on the stream until changed: 3 decimals for the time, 4 from the
        // load on, and 3 again for the two watt figures at the end. A missing saved pair or a load
        // pid of 0 leaves its cells empty.
        out_ << std::fixed << std::setprecision(3) << t.time << "," << t.onMains << "," << t.gate
             << "," << std::setprecision(4) << t.load << "," << t.level << "," << t.profile << ","
             << t.active << "," << t.backlightEnabled << "," << t.backlightLevel << ","
             << (t.saved ? std::to_string(t.saved->first) : "") << ","
             << (t.saved ? std::to_string(t.saved->second) : "") << "," << t.tracked << ","
             << (t.loadPid ? std::to_string(t.loadPid) : "") << "," << CsvField(t.loadProcess)
             << "," << t.demand << "," << CsvField(t.profileCause) << ","
             << CsvField(t.backlightCause) << "," << CsvField(t.gateReason) << ","
             << CsvField(t.noBoostCause) << "," << std::setprecision(3);
        if (t.batteryRateW) {
            out_ << *t.batteryRateW;
        }
        out_ << ",";
        // The cell stays empty without a model, when OnBattery refuses the tick, or when DrawW has
        // no value. The test is for presence, so a draw of zero is still written as 0.000.
        if (std::optional<double> w =
                model_ && OnBattery(t) ? DrawW(*model_, StateOf(t)) : std::nullopt) {
            out_ << *w;
        }
        out_ << "\n";
    }

private:
    std::ostream& out_;
    const PowerModel* model_;
};

}  // namespace

std::unique_ptr<RunWriter> CsvWriter(std::ostream& out, const PowerModel* model) {
    return std::make_unique<Csv>(out, model);
}

void WriteCsv(std::ostream& out, const Run& run, const PowerModel* model) {
    // The temporary writer lives until the end of this statement, so it covers the whole replay.
    Replay(run, *CsvWriter(out, model));
}

}  // namespace korvasim
