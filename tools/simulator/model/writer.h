// The interface every output of a run is written through: the events and ticks in time
// order as the laptop makes them, then the end.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "model/run.h"

namespace korvasim {

// Takes a run as the simulator makes it: events and ticks in time order (the events of
// a moment before its tick), then the end with the complete summary. A writer keeps
// only what it needs, so that its memory does not grow with the run's length.
class RunWriter {
public:
    virtual ~RunWriter() = default;
    // The scenario, its thresholds and its duration are known; no tick yet.
    virtual void Start(const Run& /*run*/) {}
    virtual void OnEvent(const Event& /*event*/) {}
    virtual void OnTick(const TickRecord& /*tick*/) {}
    virtual void Finish(const Run& /*run*/) {}
};

// Hands the run to each writer in turn, so that several outputs take one stream of ticks.
class RunWriters : public RunWriter {
public:
    void Add(std::unique_ptr<RunWriter> w) { list_.push_back(std::move(w)); }
    void Start(const Run& run) override {
        for (auto& w : list_) {
            w->Start(run);
        }
    }
    void OnEvent(const Event& e) override {
        for (auto& w : list_) {
            w->OnEvent(e);
        }
    }
    void OnTick(const TickRecord& t) override {
        for (auto& w : list_) {
            w->OnTick(t);
        }
    }
    void Finish(const Run& run) override {
        for (auto& w : list_) {
            w->Finish(run);
        }
    }

private:
    std::vector<std::unique_ptr<RunWriter>> list_;
};

// Hands a finished run (ticks kept) to a writer in the order the simulator would have.
void Replay(const Run& run, RunWriter& writer);

}  // namespace korvasim
