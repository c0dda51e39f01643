// A sweep that cannot be made: the message names the argument or the run and the fault.
#pragma once

#include <stdexcept>

namespace korvasim {

class SweepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace korvasim
