/*
 * Builds a simulated machine from a scenario, runs a program on it and gathers what was seen into
 * a Run. The constructor installs the scenario and puts its events on the machine's clock; Execute
 * then starts the program, and Observe is called back during that run, after a sampling timer
 * message or when a gap begins. Observe joins the machine's state with the agent's trace in one
 * TickRecord and passes it to the explainer, the summary, the caller's hook and the event stream.
 */
#include "laptop/laptop.h"

#include "agent/core/app.h"
#include "json_text.h"
#include "laptop/install.h"
#include "laptop/schemes.h"
#include "sim/battery_model.h"
#include "sim/device_model.h"
#include "sim/display_control_model.h"
#include "sim/gpu_model.h"
#include "sim/kernel_objects.h"
#include "sim/power_model.h"
#include "sim/registry_model.h"
#include "sim/screen_model.h"
#include "sim/user_model.h"

namespace korvasim {

// The scenario and the hooks are kept by reference and must outlive the laptop; scheduled
// callbacks hold its address, so it must stay where it was built.
Laptop::Laptop(const Scenario& s, const Overrides& o, const Hooks& h)
    : s_(s), hooks_(h), battery_(s, m_) {
    // The models in the order the laptop has always made them: the machine tells them of
    // a process's end in this order.
    m_.Model<sim::Windows>();
    m_.Model<sim::Power>();
    m_.Model<sim::PowerSupply>();
    m_.Model<sim::Registry>();
    m_.Model<sim::Graphics>();
    m_.Model<sim::KorvaDevice>();
    m_.Model<sim::DisplayControlServer>();
    m_.Model<sim::Battery>();
    Install(m_, s, o);
    run_.thresholds = TuningInForce(s, o).Held();
    run_.need = run_.thresholds.promote;
    summary_ = Summarizer(run_.need);
    Schedule();
    explainer_.emplace(run_.thresholds.promote, run_.need, SchemeProfile(m_));
    events_.emplace(h.writer, h.ticks == TickMemory::kKept ? &run_.events : nullptr,
                    h.journal == JournalMemory::kEmptied);
    // Set only after explainer_ is filled, because each entry heard dereferences it.
    m_.journal.listener = [this](const sim::JournalEntry& e) {
        battery_.Feed();
        explainer_->Heard(e, m_);
    };
    battery_.Feed();
}

void Laptop::Observe() {
    const TickTrace& trace = g_pApp->m_Trace;
    TickRecord t = ReadMachine(m_);
    ReadTrace(trace, starts_, m_, t);
    t.gpuBusy = battery_.GpuBusyNow();
    // Comes before the journal is read below, so that a flat battery noted now goes out ahead of
    // this tick.
    TellFlat();
    if (asleepUntil_) {
        t.asleep = true;
        t.gate = false;
        t.load = 0;
        t.loadPid = 0;
        t.loadInstance = 0;
        t.loadProcess.clear();
        t.demand = 0;
        t.gateReason =
            "asleep until " + korvarec::Seconds(*asleepUntil_) + " s (no reading in the recording)";
    } else if (!t.gate) {
        t.gateReason = Explainer::GateReason(trace, t);
    }
    explainer_->Explain(trace, t, m_.Now(), observed_);
    observed_ = true;
    if (hooks_.summary == SummaryMemory::kBuilt) {
        summary_.Add(t);
    }
    if (hooks_.tick) {
        hooks_.tick(t);
    }
    events_->Read(m_.journal);
    events_->Tick(t);
    if (hooks_.ticks == TickMemory::kKept) {
        // Comes last, because the move takes the record that the steps above still read.
        run_.ticks.push_back(std::move(t));
    }
}

void Laptop::TellFlat() {
    if (flatTold_) {
        return;
    }
    if (const std::optional<double> flat = m_.Model<sim::Battery>().FlatAt()) {
        flatTold_ = true;
        m_.journal.Add(m_.Now(), "battery",
                       "the battery ran flat at " + korvarec::Seconds(*flat / 1000) +
                           " s; a real laptop would have shut down there, the simulated one "
                           "runs on");
    }
}

Run Laptop::Execute() {
    run_.scenario = s_.name;
    run_.summary.duration = s_.duration;
    if (hooks_.prepare) {
        hooks_.prepare(m_);
    }
    if (hooks_.writer) {
        hooks_.writer->Start(run_);
    }
    sim::ProgramResult r = hooks_.program ? hooks_.program(m_) : StartAgent(m_);
    // An inspect hook may start the agent again on this machine; those entries must not reach the
    // explainer of the ended run.
    m_.journal.listener = nullptr;
    if (hooks_.inspect) {
        hooks_.inspect(m_, r);
    }
    // Replaces the whole summary, so the flat time, the exit code and the ending have to be filled
    // in after it.
    run_.summary = summary_.Finish(s_.duration);
    if (const std::optional<double> flat = m_.Model<sim::Battery>().FlatAt()) {
        run_.summary.batteryFlatAt = *flat / 1000;
    }
    run_.summary.exitCode = r.exitCode;
    run_.summary.ended = r.Ended();
    events_->Read(m_.journal);
    events_->End();
    if (hooks_.writer) {
        hooks_.writer->Finish(run_);
    }
    return run_;
}

}  // namespace korvasim
