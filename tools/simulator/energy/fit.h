// The power model fitted to the battery's own readings.
#pragma once

#include <string>
#include <vector>

#include "energy/power_model.h"

namespace korvasim {

// Fits the model by least squares. A battery refreshes its rate every few seconds and in
// steps, so readings taken more often repeat a value: each refresh counts once (see
// fit.cpp), so that the intervals are not narrowed by copies.
class DrawFit {
public:
    // A reading on battery: the reported draw, and the state the laptop was in then.
    void Reading(double at, double rateW, const DrawState& s);
    // No reading that can be used here (on mains, asleep, the rate unknown): the readings
    // on either side are not consecutive.
    void Break();
    // A simulated run's tick: its battery reading, when there is one.
    void Tick(const TickRecord& t);
    // Another fit's readings after these, with a break between: a fit fed one scenario
    // after another is the fits of each scenario appended in that order.
    void Append(const DrawFit& other);
    PowerModel Finish(const std::string& source) const;

    struct Sample {
        double at;
        double rate;
        DrawState state;
        bool afterBreak;
    };
    // The readings as fed, for a sweep's pieces (sweep/records.cpp writes and reads them),
    // and a fit of readings read back.
    const std::vector<Sample>& Samples() const { return samples_; }
    static DrawFit OfSamples(std::vector<Sample> samples);

private:
    std::vector<Sample> samples_;
    bool broken_ = true;
};

}  // namespace korvasim
