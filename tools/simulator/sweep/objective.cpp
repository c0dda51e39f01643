/*
 * Builds a run's figures from its ticks and sums figures over scenarios. Each tick's state is held
 * until the next one, so Tick charges the previous state's time before it opens, serves or closes
 * a need episode. Finish does the same for the last tick and must be called once, after all the
 * ticks.
 */
#include "sweep/objective.h"

#include <algorithm>

namespace korvasim {

void FiguresMeter::Hold(const State& s, double until) {
    const double span = s.asleep ? 0.0 : std::max(0.0, until - s.time);
    if (s.boosted) {
        r_.boosted += span;
    }
    if (s.saving) {
        r_.saving += span;
    }
    if (s.needed) {
        r_.needed += span;
        if (!s.boosted) {
            r_.unserved += span;
        }
    } else if (s.boosted) {
        r_.unneeded += span;
    }
}

// Called once per episode, at its first boost or at its unserved end, while episodeStart_ is still
// set. longestWait starts at -1, so even a wait of 0 is recorded.
void FiguresMeter::Wait(double wait) {
    ++r_.episodes;
    r_.delaySum += wait;
    if (wait > r_.longestWait) {
        r_.longestWait = wait;
        r_.longestWaitAt = *episodeStart_;
    }
}

void FiguresMeter::EndEpisode(double at) {
    if (!episodeServed_) {
        Wait(at - *episodeStart_);
        ++r_.unservedEpisodes;
    }
    episodeStart_.reset();
}

void FiguresMeter::Tick(const TickRecord& t) {
    const State s{t.time, t.gate && t.demand >= need_, t.profile == Profile::kBalanced,
                  t.backlightSaving, t.asleep};
    if (last_) {
        Hold(*last_, s.time);
    }
    // As the machine saw them, as the run's summary counts them.
    r_.switches += t.profileSwitches;
    r_.writes += t.backlightWrites;
    if (!s.needed && episodeStart_) {
        EndEpisode(s.time);
    }
    if (s.needed && !episodeStart_) {
        episodeStart_ = s.time;
        episodeServed_ = false;
    }
    // Follows the opening above, so an episode that begins boosted waits 0. With the need from 10
    // s and the boost at 13 s the wait is 3.
    if (episodeStart_ && s.boosted && !episodeServed_) {
        episodeServed_ = true;
        Wait(s.time - *episodeStart_);
    }
    last_ = s;
}

Figures FiguresMeter::Finish(double duration) {
    if (last_) {
        Hold(*last_, duration);
        if (episodeStart_) {
            // A duration short of the last tick must not cut the episode's wait.
            EndEpisode(std::max(duration, last_->time));
        }
    }
    return r_;
}

void Add(Figures& total, const Figures& f, size_t scenario) {
    total.boosted += f.boosted;
    total.saving += f.saving;
    total.switches += f.switches;
    total.writes += f.writes;
    total.needed += f.needed;
    total.unserved += f.unserved;
    total.unneeded += f.unneeded;
    total.episodes += f.episodes;
    total.delaySum += f.delaySum;
    total.unservedEpisodes += f.unservedEpisodes;
    total.energy.seconds += f.energy.seconds;
    total.energy.recordedWh += f.energy.recordedWh;
    total.energy.recordedSeconds += f.energy.recordedSeconds;
    // The longest wait is a maximum, so it moves together with its time and scenario; on a tie the
    // one added earlier stays.
    if (f.longestWait > total.longestWait) {
        total.longestWait = f.longestWait;
        total.longestWaitAt = f.longestWaitAt;
        total.longestWaitScenario = scenario;
    }
}

double MeanDelay(const Figures& f) {
    return f.episodes == 0 ? -1 : f.delaySum / f.episodes;
}

}  // namespace korvasim
