/*
 * Turns the command line into the Options that the commands work from, or into an exit code when
 * the program ends here. The parser is bound to the fields of `o`, so a field's value before the
 * parse is its default and the parse overwrites what was given. A single value is checked while
 * parsing; which options go together is left to the commands, which look in `given`. ParseShard
 * serves twice, first as the check on --shard and then to fill in the pair.
 */
#include "cli/options.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace korvasim {

// Cuts at the first slash and needs plain digits on both sides, so "1/2/3" fails on its second
// half, "2/3". "2/8" gives the pair (2, 8); "8/8" gives none, as pieces count from 0.
std::optional<std::pair<size_t, size_t>> ParseShard(const std::string& text) {
    const size_t slash = text.find('/');
    auto whole = [](const std::string& digits, size_t& value) {
        // Seven digits are enough for 1000000 and keep std::stoul from throwing on overflow. The
        // digit test also refuses the signs and leading spaces that std::stoul would take.
        if (digits.empty() || digits.size() > 7 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        value = std::stoul(digits);
        return true;
    };
    size_t piece = 0, pieces = 0;
    // The test for a missing slash must come first: npos + 1 wraps to 0, and the whole text would
    // be read as the count.
    if (slash == std::string::npos || !whole(text.substr(0, slash), piece) ||
        !whole(text.substr(slash + 1), pieces) || pieces < 1 || pieces > 1000000 ||
        piece >= pieces) {
        return std::nullopt;
    }
    return std::make_pair(piece, pieces);
}

std::optional<int> ParseOptions(int argc, char** argv, Options& o) {
    CLI::App app{"Runs the KORVA agent on a simulated laptop and shows what it did."};
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 when it cannot tell, which leaves one worker.
    o.jobs = cores > 0 ? static_cast<unsigned>(cores) : 1;
    // The help shows the path that `o` holds at this moment, so the caller sets the default
    // scenario before the call.
    app.add_option("scenario", o.scenarioPath,
                   "Scenario file (JSON), or with --sweep a folder of them")
        ->capture_default_str();
    app.add_option("--csv", o.csv, "Write one row per tick (with --sweep: per combination) as CSV");
    app.add_option("--jsonl", o.jsonl, "Write ticks and events as JSON lines");
    app.add_option("--svg", o.svg,
                   "Write a plot of the load over time (with --sweep: the trade-offs)");
    app.add_option("--actuators", o.actuators, "Write the actuators' changes, one per line");
    app.add_flag("--every", o.every, "Show every tick, not only the changes");
    app.add_flag("-q,--quiet", o.quiet, "Print only the summary (with --sweep: only the table)");
    app.add_option("--sampling-interval", o.overrides.samplingInterval, "SamplingInterval (ms)");
    app.add_option("--ref-sampling-count", o.overrides.refSamplingCount, "RefSamplingCount");
    app.add_option("--promote", o.overrides.promoteThreshold, "PromoteThreshold");
    app.add_option("--demote", o.overrides.demoteThreshold, "DemoteThreshold");
    app.add_option("--backlight", o.overrides.backlightThreshold, "BacklightThreshold");
    app.add_option("--sweep", o.sweep,
                   "Sweep a tuning value: NAME=FROM:TO:STEP or NAME=A,B,C (NAME: "
                   "sampling-interval, ref-sampling-count, promote, demote, backlight); repeat "
                   "for a grid")
        ->allow_extra_args(false);  // one value each time, so the scenario may follow
    app.add_option("--sort", o.sort,
                   "Sort the sweep's table by boosted, unserved, delay, unneeded, saving, "
                   "switches, writes, energy, minutes or a swept value; add :desc for largest "
                   "first");
    app.add_option("--need", o.need,
                   "With --sweep: the demand level at which a boost is needed (default: each "
                   "scenario's promotion threshold in force)")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                const double v = std::strtod(text.c_str(), &end);
                // An empty text also ends at '\0', hence its own test. strtod reads "inf" and
                // "nan" as numbers, and "1e999" overflows to infinity; isfinite refuses all three.
                // An empty string returned means the value is accepted.
                if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0) {
                    return "expected a number above 0, the load figure's units, not \"" + text +
                           "\"";
                }
                // Every demand is at or above 0: each second the agent is in charge would be
                // need, and every figure judged against it would say nothing.
                return v > 0 ? std::string()
                             : "0 makes every second the agent is in charge a second of need, "
                               "whatever the load; give a level above 0";
            },
            "LEVEL"));
    app.add_flag("--no-replay", o.noReplay,
                 "With --sweep: run every combination in full, none replayed from a recorded "
                 "run (slower; the figures are the same)");
    app.add_option("--power-model", o.modelFile,
                   "Take the laptop's power model from this file (JSON: base_w, gpu_w, "
                   "balanced_w, saving_w) instead of fitting it to the battery's readings");
    app.add_option("--save-power-model", o.saveModel,
                   "Write the power model used (fitted or read) to this file, for --power-model");
    app.add_option("--jobs", o.jobs, "Worker processes for a sweep (1 to 64)")
        ->check(CLI::Range(1u, 64u));
    std::string shard;
    app.add_option("--shard", shard,
                   "With --sweep and --partial: run only piece I of N (0 to N-1) of the sweep, "
                   "every N-th scenario from the I-th")
        ->check(CLI::Validator(
            [](std::string& text) {
                return ParseShard(text) ? std::string()
                                        : "expected I/N, whole numbers with N from 1 to "
                                          "1000000 and I from 0 to N-1, not \"" +
                                              text + "\"";
            },
            "I/N"));
    app.add_option("--partial", o.partial,
                   "With --shard: write the piece's runs to this file, for --merge");
    // Takes one file or more, up to the next option, so names after the first need no --merge of
    // their own.
    app.add_option("--merge", o.merge,
                   "Merge the pieces' files (--partial) of a sweep into its table, CSV, chart "
                   "and power model, as the sweep on one machine writes them")
        ->expected(1, -1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end well; every usage error ends with 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (!shard.empty()) {
        // The check has already passed this text during the parse, so a pair comes back here.
        o.shard = ParseShard(shard);
    }
    // Defaults do not count, only what was typed: `jobs` always holds a number, but "--jobs" is in
    // `given` only when it was on the command line. The long name is stored even for -q, and
    // commands look options up by exactly these strings.
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() > 0) {
            o.given.insert(option->get_name());
        }
    }
    return std::nullopt;
}

}  // namespace korvasim
