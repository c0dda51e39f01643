#include "scenario/scenario.h"
#include "sim/calls.h"

namespace korvasim {

// The simulated machine's own table of the calls it answers, so that a fault can name
// exactly the calls that can fail and no list is kept beside it.
const std::vector<std::string>& KnownCalls() {
    static const std::vector<std::string> calls = [] {
        std::vector<std::string> c;
        for (const sim::CallEntry& e : sim::kCallTable) {
            c.emplace_back(e.name);
        }
        return c;
    }();
    return calls;
}

}  // namespace korvasim
