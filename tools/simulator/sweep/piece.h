// A sweep cut into pieces that other machines run (an engine such as GNU parallel, Slurm
// or Kubernetes starts them): what names the sweep, one piece's part of it, and the
// merge of the pieces back into the sweep's scenarios, checked to be of one sweep and to
// cover it exactly once. A sweep on one machine is its one piece, merged in the process,
// so that a merge of pieces gives its reports byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/tuning.h"
#include "sweep/grid.h"
#include "sweep/sweep.h"

namespace korvasim {

// Everything a sweep's result follows from, besides the recordings' contents: the program
// that runs it, the grid, the options, and its recordings by file name and size. Every
// piece of a sweep carries the same; each also carries the digests of the contents of the
// recordings it ran (SweepPiece::Part), so that a piece reads no recording but its own.
struct SweepIdentity {
    std::string tool;   // "korva-sim 1.0.2"
    std::string build;  // the SHA-256 of the program's file
    std::vector<Axis> axes;
    Overrides fixed;  // the values no axis sets that an option fixes
    std::optional<double> need;
    bool replay = true;
    // --power-model's file as given and its text; both empty: the model is fitted.
    std::string modelFile, modelText;
    struct Recording {
        std::string file;  // its name in the sweep's folder
        uint64_t bytes = 0;
        bool operator==(const Recording& o) const { return file == o.file && bytes == o.bytes; }
    };
    std::vector<Recording> recordings;  // in the sweep's order

    nlohmann::json Json() const;
    // Throws nlohmann::json::exception on JSON that is not one.
    static SweepIdentity FromJson(const nlohmann::json& j);
    std::string Digest() const;  // of Json()
    // What differs from `other`, as "another grid (...)"; empty when nothing does.
    std::string Difference(const SweepIdentity& other) const;
};

// The I-th of N pieces runs the scenarios I, I + N, I + 2N, ... of the sweep's order, so
// that each scenario's runs, its full runs among them, are made in one piece.
inline bool InPiece(size_t scenario, size_t piece, size_t pieces) {
    return scenario % pieces == piece;
}

struct SweepPiece {
    SweepIdentity sweep;
    size_t piece = 0, pieces = 1;
    struct Part {
        size_t scenario = 0;  // its place in the sweep's order
        std::string sha256;   // of the recording's contents as it was run
        ScenarioRuns runs;
    };
    std::vector<Part> parts;  // in the sweep's order
};

// A piece that cannot be merged: the message names the file (or the missing piece) and
// the fault, a line each when there are several.
class PieceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A piece as its file holds it (sweep/partial.cpp): lines of JSON, the sweep's identity
// first and last the digest of every line before it, so that a piece cut short or
// changed is told from a whole one. The same piece always gives the same bytes.
// ReadPartial throws PieceError with the file's name and what is wrong with it.
void WritePartial(std::ostream& out, const SweepPiece& piece);
SweepPiece ReadPartial(const std::string& path);

// The scenarios of the sweep the pieces make, in its order. The pieces, each with the
// name a message gives it (its file), must be of one sweep, run by this program (`tool`
// and `build`), and between them hold every scenario once; otherwise a PieceError lists
// every piece that is foreign, doubled or missing.
struct MergedSweep {
    SweepIdentity sweep;
    std::vector<ScenarioRuns> scenarios;
};
MergedSweep MergePieces(std::vector<std::pair<std::string, SweepPiece>> pieces,
                        const std::string& tool, const std::string& build);

}  // namespace korvasim
