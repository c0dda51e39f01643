// A fingerprint of everything a scenario makes the agent do: every platform call in
// order (its name and what it is about: a value name, a path, a process and node) and
// every tick's figures as the simulator saw them. Two builds that print the same lines
// made the same calls in the same order and saw the same answers; a change that is
// meant only to make the agent or the simulated machine faster must leave them alone.
//
//   korva-call-trace scenarios/*.json
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "laptop/run.h"
#include "scenario/scenario.h"

namespace {

// FNV-1a, 64-bit: stable across builds and machines.
struct Fingerprint {
    uint64_t hash = 0xcbf29ce484222325ull;
    uint64_t items = 0;
    void Bytes(const void* data, size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash = (hash ^ p[i]) * 0x100000001b3ull;
        }
    }
    template <class T>
    void Value(const T& value) {
        Bytes(&value, sizeof value);
    }
    void Text(const std::string& text) { Bytes(text.data(), text.size() + 1); }
    void Text(const std::wstring& text) {
        for (wchar_t c : text) {
            Value(static_cast<uint32_t>(c));
        }
        Value(uint32_t{0});
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: korva-call-trace scenario.json...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        korvasim::Scenario scenario;
        try {
            scenario = korvasim::LoadScenario(argv[i]);
        } catch (const korvasim::ScenarioError& e) {
            std::fprintf(stderr, "korva-call-trace: %s\n", e.what());
            return 2;
        }
        Fingerprint calls, ticks;
        korvasim::Hooks hooks;
        hooks.ticks = korvasim::TickMemory::kStreamed;
        hooks.prepare = [](sim::Machine& m) { m.faults.record = true; };
        hooks.tick = [&](const korvasim::TickRecord& t) {
            ++ticks.items;
            ticks.Value(t.time);
            ticks.Value(t.onMains);
            ticks.Value(t.gate);
            ticks.Value(t.load);
            ticks.Value(t.level);
            ticks.Text(korvasim::ProfileName(t.profile));
            ticks.Text(korvasim::SchemeName(t.active));
            ticks.Value(t.backlightSaving);
            ticks.Value(t.backlightEnabled);
            ticks.Value(t.backlightLevel);
            ticks.Value(t.saved.has_value());
            if (t.saved) {
                ticks.Value(t.saved->first);
                ticks.Value(t.saved->second);
            }
            ticks.Value(t.tracked);
        };
        hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult&) {
            for (const sim::CallInfo& call : m.faults.calls) {
                ++calls.items;
                calls.Text(call.name);
                calls.Text(call.detail);
            }
            m.faults.calls.clear();
        };
        korvasim::RunScenario(scenario, {}, hooks);
        const char* name = std::strrchr(argv[i], '/');
        std::printf("%-28s calls %9llu  %016llx   ticks %6llu  %016llx\n",
                    name ? name + 1 : argv[i], static_cast<unsigned long long>(calls.items),
                    static_cast<unsigned long long>(calls.hash),
                    static_cast<unsigned long long>(ticks.items),
                    static_cast<unsigned long long>(ticks.hash));
    }
    return 0;
}
