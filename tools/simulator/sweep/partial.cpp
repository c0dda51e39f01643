// A piece's file, a line of JSON each:
//   {"korva_sweep_piece": 1, "sweep": DIGEST, "identity": {...}, "piece": I, "pieces": N}
//   then for each scenario it ran, in the sweep's order:
//     {"scenario": PLACE, "file": NAME, "sha256": ..., "name": ..., "need": ...,
//      "in_force": [...], "battery": {...}}
//     {"run": 0, "figures": {...}}  the values in force, then a line per combination
//   {"end": {"lines": COUNT, "sha256": DIGEST}}  of every line before it, newlines included
// The figures and the battery's evidence are written by sweep/records.cpp.
#include <cerrno>
#include <cstring>
#include <fstream>

#include "model/text.h"
#include "sweep/digest.h"
#include "sweep/piece.h"
#include "sweep/records.h"

namespace korvasim {

namespace {

constexpr const char* kPieceKey = "korva_sweep_piece";
constexpr int kPieceVersion = 1;

// Writes lines and keeps the digest of what it wrote.
class Lines {
public:
    explicit Lines(std::ostream& out) : out_(out) {}
    void Add(const nlohmann::json& j) {
        const std::string line = JsonLine(j) + "\n";
        sha_.Add(line);
        out_ << line;
        ++count_;
    }
    void End() { out_ << JsonLine({{"end", {{"lines", count_}, {"sha256", sha_.Hex()}}}}) << "\n"; }

private:
    std::ostream& out_;
    Sha256 sha_;
    size_t count_ = 0;
};

}  // namespace

void WritePartial(std::ostream& out, const SweepPiece& piece) {
    Lines lines(out);
    lines.Add({{kPieceKey, kPieceVersion},
               {"sweep", piece.sweep.Digest()},
               {"identity", piece.sweep.Json()},
               {"piece", piece.piece},
               {"pieces", piece.pieces}});
    for (const SweepPiece::Part& part : piece.parts) {
        const ScenarioRuns& s = part.runs;
        lines.Add({{"scenario", part.scenario},
                   {"file", piece.sweep.recordings.at(part.scenario).file},
                   {"sha256", part.sha256},
                   {"name", s.name},
                   {"need", s.need},
                   {"in_force", s.inForce},
                   {"battery", EvidenceJson(s.battery)}});
        for (size_t r = 0; r < s.runs.size(); ++r) {
            lines.Add({{"run", r}, {"figures", FiguresJson(s.runs[r])}});
        }
    }
    lines.End();
}

SweepPiece ReadPartial(const std::string& path) {
    auto fault = [&path](const std::string& what) { return PieceError(path + ": " + what); };
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw fault(std::string("cannot be read (") + std::strerror(errno ? errno : EIO) + ")");
    }
    SweepPiece piece;
    Sha256 sha;
    size_t number = 0;
    bool ended = false;
    std::string line;
    while (std::getline(in, line)) {
        ++number;
        // Every line of a whole piece ends with a newline, its last one too.
        if (in.eof()) {
            throw fault("truncated: its line " + std::to_string(number) + " is cut short");
        }
        if (ended) {
            throw fault("damaged: it goes on after its last line");
        }
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            throw fault(number == 1
                            ? "not a piece of a sweep (its first line is not JSON)"
                            : "damaged: its line " + std::to_string(number) + " is not JSON");
        }
        try {
            if (number == 1) {
                if (!j.contains(kPieceKey)) {
                    throw fault(
                        "not a piece of a sweep (korva-sim --sweep ... --partial writes "
                        "them)");
                }
                if (j.at(kPieceKey) != kPieceVersion) {
                    throw fault("a piece in another layout (" + j.at(kPieceKey).dump() +
                                ", this program reads " + std::to_string(kPieceVersion) + ")");
                }
                piece.sweep = SweepIdentity::FromJson(j.at("identity"));
                piece.piece = j.at("piece").get<size_t>();
                piece.pieces = j.at("pieces").get<size_t>();
                if (piece.pieces == 0 || j.at("sweep") != piece.sweep.Digest()) {
                    throw fault("damaged: its first line does not name its sweep");
                }
            } else if (j.contains("end")) {
                const nlohmann::json& end = j.at("end");
                if (end.at("lines").get<size_t>() != number - 1 ||
                    end.at("sha256").get<std::string>() != sha.Hex()) {
                    throw fault("damaged: its contents do not match the digest in its last line");
                }
                ended = true;
                continue;
            } else if (j.contains("scenario")) {
                SweepPiece::Part part;
                part.scenario = j.at("scenario").get<size_t>();
                part.sha256 = j.at("sha256").get<std::string>();
                part.runs.name = j.at("name").get<std::string>();
                part.runs.need = j.at("need").get<double>();
                part.runs.inForce = j.at("in_force").get<std::vector<uint32_t>>();
                part.runs.battery = EvidenceFromJson(j.at("battery"));
                piece.parts.push_back(std::move(part));
            } else if (j.contains("run") && !piece.parts.empty() &&
                       j.at("run") == piece.parts.back().runs.runs.size()) {
                piece.parts.back().runs.runs.push_back(FiguresFromJson(j.at("figures")));
            } else {
                throw fault("damaged: its line " + std::to_string(number) +
                            " is no line of a piece");
            }
        } catch (const nlohmann::json::exception& e) {
            throw fault("damaged: its line " + std::to_string(number) + ": " + e.what());
        }
        sha.Add(line);
        sha.Add("\n");
    }
    if (in.bad()) {
        throw fault(std::string("cannot be read (") + std::strerror(errno ? errno : EIO) + ")");
    }
    if (number == 0) {
        throw fault("empty: not a piece of a sweep");
    }
    if (!ended) {
        throw fault("truncated: it ends after line " + std::to_string(number) +
                    " without its last line");
    }
    return piece;
}

}  // namespace korvasim
