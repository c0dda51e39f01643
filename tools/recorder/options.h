// korva-record's command line.
#pragma once

#include <string>
#include <vector>

#include "recorder.h"

namespace korvarec {

extern const char kUsage[];

// Reads the arguments (without the program's name). On bad input returns false with a
// message that names the argument and the fault; `help` is set for -h and --help.
bool ParseOptions(const std::vector<std::wstring>& args, Options& options, bool& help,
                  std::string& error);

}  // namespace korvarec
