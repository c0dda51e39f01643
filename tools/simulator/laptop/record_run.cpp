/*
 * Runs a scenario with a recording process beside the agent by wrapping the caller's hooks. The
 * prepare hook starts that process, writes the header and schedules the readings on the machine's
 * clock; RunScenario then plays them out, and the inspect hook adds the end line and ends the
 * process. A shared Recorder carries the probe and the growing text through all of these.
 */
#include "laptop/record_run.h"

#include <memory>
#include <vector>

#include "journal.h"
#include "probe.h"
#include "recorder.h"
#include "recording.h"
#include "sim/session.h"
#include "sim/machine.h"
#include "sim/screen_model.h"

namespace korvasim {

namespace {

// The recorder's state across its readings, as its own loop keeps it.
struct Recorder {
    DWORD pid = 0;
    korvarec::Probe probe;
    std::unique_ptr<korvarec::Recording> recording;
    korvarec::ReadingLines lines;
    std::vector<std::string> notes;
    std::string text;

    void WriteNotes() {
        for (const std::string& n : notes) {
            const size_t before = recording->Notes().size();
            recording->Note(n);
            // Only a note that made the recording's list longer gets a line in the text.
            if (recording->Notes().size() > before) {
                text += korvarec::NoteLine(n);
            }
        }
        notes.clear();
    }
};

}  // namespace

RecordedRun RecordWhileAgentRuns(const Scenario& scenario, uint32_t intervalMs,
                                 const Overrides& overrides, Hooks hooks) {
    auto recorder = std::make_shared<Recorder>();
    // An interval of 0 would keep the scheduling loop below at 0 for ever.
    const uint64_t interval = intervalMs ? intervalMs : 1;
    const uint64_t end = static_cast<uint64_t>(scenario.duration * 1000.0);
    auto prepare = hooks.prepare;
    hooks.prepare = [recorder, interval, end, prepare, &scenario](sim::Machine& m) {
        const DWORD shell = m.Model<sim::DesktopShell>().pid;
        recorder->pid = m.NextProcessId();
        m.AddProcess(recorder->pid, shell ? shell : sim::kExplorerPid, L"korva-record.exe",
                     sim::kUserSession);
        m.RunAs(recorder->pid, [&] {
            recorder->recording =
                std::make_unique<korvarec::Recording>(recorder->probe.Start(recorder->notes));
        });
        recorder->probe.TimeCalls(korvarec::kTimeCallsEvery,
                                  korvarec::GapAfter(static_cast<DWORD>(interval)));
        // The header needs the laptop's description from the recording, so it waits for the
        // probe's start, whose notes then follow it.
        recorder->text = korvarec::HeaderLine(scenario.name, static_cast<uint32_t>(interval),
                                              recorder->recording->Laptop());
        recorder->WriteNotes();
        // The end itself is left out: 10 s at 5000 ms gives readings at 0 and 5000. A scenario of
        // no length still gets the one at 0.
        for (uint64_t at = 0; at < end || at == 0; at += interval) {
            m.At(at, [recorder, &m] {
                // A reading still pending when the process has ended, as after the inspect hook,
                // must add nothing behind the end line.
                if (!m.FindLiveProcess(recorder->pid)) {
                    return;
                }
                m.RunAs(recorder->pid, [&] {
                    korvarec::Reading r = recorder->probe.Read(recorder->notes);
                    recorder->recording->Add(r);
                    recorder->text += recorder->lines.Line(r);
                });
                recorder->WriteNotes();
            });
        }
        if (prepare) {
            prepare(m);
        }
    };
    auto inspect = hooks.inspect;
    hooks.inspect = [recorder, inspect](sim::Machine& m, const sim::ProgramResult& r) {
        // The recorder is told to stop when the agent has ended, and ends.
        recorder->text += korvarec::EndLine(recorder->recording->Readings());
        m.EndProcess(recorder->pid);
        if (inspect) {
            inspect(m, r);
        }
    };
    RecordedRun out;
    out.run = RunScenario(scenario, overrides, hooks);
    out.recording = std::move(recorder->text);
    return out;
}

}  // namespace korvasim
