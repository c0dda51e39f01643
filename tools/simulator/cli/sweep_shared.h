// What korva-sim's sweep, its pieces and their merge share: the program's name for a
// sweep's identity, and the reports of a sweep made whole.
#pragma once

#include <string>

#include "cli/options.h"
#include "cli/outputs.h"
#include "sweep/piece.h"

namespace korvasim {

// "korva-sim 1.0.2", and the SHA-256 of this program's file: pieces made by another build
// are not merged, since its figures may differ.
std::string ThisTool();
std::string ThisBuild();

// The model (the file's, else fitted to every scenario's evidence), then the table on
// standard output and the outputs asked for (opened already): the same whether the sweep
// ran here or its pieces were merged. The exit code.
int WriteSweepReports(const Options& o, MergedSweep merged, Outputs& outputs);

}  // namespace korvasim
