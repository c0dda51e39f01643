// korva-sim's commands: a run of one scenario, a sweep over scenarios (or one piece of
// it), and the merge of a sweep's pieces.
#pragma once

#include "cli/options.h"

namespace korvasim {

// The exit code: 0 done, 1 a failure (an output that cannot be written, a run that
// failed), 2 a usage error, 3 (a run) the agent did not end by itself.
int RunCommand(const Options& o);
int SweepCommand(const Options& o);
int MergeCommand(const Options& o);

}  // namespace korvasim
