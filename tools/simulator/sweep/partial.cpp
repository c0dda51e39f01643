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

namespace {

PieceError Fault(const std::string& path, const std::string& what) {
    return PieceError(path + ": " + what);
}

// The first line: the piece's sweep, and which piece of how many it is.
void ReadHead(const std::string& path, const nlohmann::json& j, SweepPiece& piece) {
    if (!j.contains(kPieceKey)) {
        throw Fault(path, "not a piece of a sweep (korva-sim --sweep ... --partial writes them)");
    }
    if (j.at(kPieceKey) != kPieceVersion) {
        throw Fault(path, "a piece in another layout (" + j.at(kPieceKey).dump() +
                              ", this program reads " + std::to_string(kPieceVersion) + ")");
    }
    piece.sweep = SweepIdentity::FromJson(j.at("identity"));
    piece.piece = j.at("piece").get<size_t>();
    piece.pieces = j.at("pieces").get<size_t>();
    if (piece.pieces == 0 || j.at("sweep") != piece.sweep.Digest()) {
        throw Fault(path, "damaged: its first line does not name its sweep");
    }
}

SweepPiece::Part ReadPart(const nlohmann::json& j) {
    SweepPiece::Part part;
    part.scenario = j.at("scenario").get<size_t>();
    part.sha256 = j.at("sha256").get<std::string>();
    part.runs.name = j.at("name").get<std::string>();
    part.runs.need = j.at("need").get<double>();
    part.runs.inForce = j.at("in_force").get<std::vector<uint32_t>>();
    part.runs.battery = EvidenceFromJson(j.at("battery"));
    return part;
}

// One line after the first, into the piece; true for the last line, whose count and
// digest of the lines before it (`number` - 1 of them, `sha`) must match.
bool ReadLine(const std::string& path, const nlohmann::json& j, size_t number, Sha256& sha,
              SweepPiece& piece) {
    if (j.contains("end")) {
        const nlohmann::json& end = j.at("end");
        if (end.at("lines").get<size_t>() != number - 1 ||
            end.at("sha256").get<std::string>() != sha.Hex()) {
            throw Fault(path, "damaged: its contents do not match the digest in its last line");
        }
        return true;
    }
    if (j.contains("scenario")) {
        piece.parts.push_back(ReadPart(j));
    } else if (j.contains("run") && !piece.parts.empty() &&
               j.at("run") == piece.parts.back().runs.runs.size()) {
        piece.parts.back().runs.runs.push_back(FiguresFromJson(j.at("figures")));
    } else {
        throw Fault(path, "damaged: its line " + std::to_string(number) + " is no line of a piece");
    }
    return false;
}

}  // namespace

SweepPiece ReadPartial(const std::string& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Fault(path,
                    std::string("cannot be read (") + std::strerror(errno ? errno : EIO) + ")");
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
            throw Fault(path, "truncated: its line " + std::to_string(number) + " is cut short");
        }
        if (ended) {
            throw Fault(path, "damaged: it goes on after its last line");
        }
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            throw Fault(path, number == 1
                                  ? "not a piece of a sweep (its first line is not JSON)"
                                  : "damaged: its line " + std::to_string(number) + " is not JSON");
        }
        try {
            if (number == 1) {
                ReadHead(path, j, piece);
            } else if (ReadLine(path, j, number, sha, piece)) {
                ended = true;
                continue;
            }
        } catch (const nlohmann::json::exception& e) {
            throw Fault(path, "damaged: its line " + std::to_string(number) + ": " + e.what());
        }
        sha.Add(line);
        sha.Add("\n");
    }
    if (in.bad()) {
        throw Fault(path,
                    std::string("cannot be read (") + std::strerror(errno ? errno : EIO) + ")");
    }
    if (number == 0) {
        throw Fault(path, "empty: not a piece of a sweep");
    }
    if (!ended) {
        throw Fault(path, "truncated: it ends after line " + std::to_string(number) +
                              " without its last line");
    }
    return piece;
}

}  // namespace korvasim
