// korva-sim: runs the real agent on a simulated laptop that a scenario file describes
// and shows what it did, from what the simulated machine saw; or sweeps tuning values
// over scenarios and compares what each combination did, on this machine or cut into
// pieces that other machines run and a merge puts together.
#include <unistd.h>

#include <iostream>
#include <new>
#include <streambuf>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/outputs.h"

namespace {

int Main(int argc, char** argv) {
    korvasim::Options o;
    o.scenarioPath = KORVA_DEFAULT_SCENARIO;
    if (std::optional<int> ended = korvasim::ParseOptions(argc, argv, o)) {
        return *ended;
    }
    if (!o.merge.empty()) {
        return korvasim::MergeCommand(o);
    }
    return o.sweep.empty() ? korvasim::RunCommand(o) : korvasim::SweepCommand(o);
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever the input, the command ends with a message and a status, never an abort.
    korvasim::FdBuffer standardOutput(STDOUT_FILENO);
    korvasim::SetStandardOutput(&standardOutput);
    std::streambuf* before = std::cout.rdbuf(&standardOutput);
    struct Restore {
        std::streambuf* buffer;
        ~Restore() {
            std::cout.flush();
            std::cout.rdbuf(buffer);
            korvasim::SetStandardOutput(nullptr);
        }
    } restore{before};
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "korva-sim: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "korva-sim: stopped by an unexpected error\n";
    }
    return 1;
}
