/*
 * Describes what makes two sweeps the same and joins the pieces of one sweep into its full result.
 * SweepIdentity turns into JSON, whose digest groups the pieces in MergePieces, and Difference
 * puts a mismatch into words. MergePieces settles in turn on the sweep, the number of pieces and
 * which input holds each piece, gathering faults on the way; it moves the runs into their places
 * only when there are none.
 */
#include "sweep/piece.h"

#include <algorithm>
#include <map>

#include "model/text.h"
#include "sweep/digest.h"
#include "sweep/records.h"

namespace korvasim {

namespace {

// Also serves Difference as the test for equal grids, so the order of axes and of values counts. A
// grid reads like "promote=140,150 backlight=10".
std::string GridText(const std::vector<Axis>& axes) {
    std::string text;
    for (const Axis& a : axes) {
        text += (text.empty() ? "" : " ") + a.name + "=";
        for (size_t i = 0; i < a.values.size(); ++i) {
            text += (i ? "," : "") + std::to_string(a.values[i]);
        }
    }
    return text.empty() ? "none" : text;
}

std::string Pieces(size_t piece, size_t pieces) {
    return "piece " + std::to_string(piece) + " of " + std::to_string(pieces);
}

// A few names, and how many more.
std::string Some(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < 5; ++i) {
        text += (i ? ", " : "") + Printable(names[i]);
    }
    return names.size() > 5 ? text + " and " + std::to_string(names.size() - 5) + " more" : text;
}

}  // namespace

// Digest hashes this object, so a field added, renamed or left out here changes the digest of
// every sweep, and pieces already written no longer match.
nlohmann::json SweepIdentity::Json() const {
    nlohmann::json grid = nlohmann::json::array();
    for (const Axis& a : axes) {
        grid.push_back({{"name", a.name}, {"values", a.values}});
    }
    // Unset values are omitted, which keeps them distinct from a value fixed at 0.
    nlohmann::json fixedValues = nlohmann::json::object();
    for (const TuningKnob& k : kTuning) {
        if (fixed.*k.field) {
            fixedValues[k.option] = *(fixed.*k.field);
        }
    }
    nlohmann::json files = nlohmann::json::array();
    for (const Recording& r : recordings) {
        files.push_back({{"file", r.file}, {"bytes", r.bytes}});
    }
    return {{"tool", tool},
            {"build", build},
            {"grid", grid},
            {"fixed", fixedValues},
            {"need", need ? nlohmann::json(*need) : nlohmann::json()},
            {"replay", replay},
            {"power_model", modelFile.empty() && modelText.empty()
                                ? nlohmann::json()
                                : nlohmann::json{{"file", modelFile}, {"text", modelText}}},
            {"recordings", files}};
}

// at() and get() throw nlohmann's exceptions on a missing key or a wrong type; the checks made
// here throw the same family, so that ReadPartial's one handler names the damaged line.
SweepIdentity SweepIdentity::FromJson(const nlohmann::json& j) {
    SweepIdentity id;
    id.tool = j.at("tool").get<std::string>();
    id.build = j.at("build").get<std::string>();
    for (const nlohmann::json& a : j.at("grid")) {
        id.axes.push_back(
            {a.at("name").get<std::string>(), a.at("values").get<std::vector<uint32_t>>()});
        // An unknown name would leave GridOf a null knob, and an axis without values would make
        // the grid's product 0.
        if (!AxisField(id.axes.back().name) || id.axes.back().values.empty()) {
            throw nlohmann::json::other_error::create(501, "not an axis of a sweep", &a);
        }
    }
    for (const auto& [option, value] : j.at("fixed").items()) {
        const TuningKnob* knob = KnobOf(option);
        if (!knob) {
            throw nlohmann::json::other_error::create(501, "no tuning value " + option, &j);
        }
        id.fixed.*knob->field = value.get<uint32_t>();
    }
    if (!j.at("need").is_null()) {
        id.need = j.at("need").get<double>();
    }
    id.replay = j.at("replay").get<bool>();
    if (!j.at("power_model").is_null()) {
        id.modelFile = j.at("power_model").at("file").get<std::string>();
        id.modelText = j.at("power_model").at("text").get<std::string>();
    }
    for (const nlohmann::json& r : j.at("recordings")) {
        id.recordings.push_back({r.at("file").get<std::string>(), r.at("bytes").get<uint64_t>()});
    }
    return id;
}

std::string SweepIdentity::Digest() const {
    return Sha256Hex(JsonLine(Json()));
}

// Names the first difference only, this sweep's side first, and gives an empty text when there is
// none. The wider causes come first: build, grid and settings before the recordings.
std::string SweepIdentity::Difference(const SweepIdentity& o) const {
    if (tool != o.tool || build != o.build) {
        return "made by another build of korva-sim (" + tool + ", build " + build.substr(0, 12) +
               " against " + o.tool + ", build " + o.build.substr(0, 12) + ")";
    }
    auto grid = [](const std::vector<Axis>& a) { return GridText(a); };
    if (grid(axes) != grid(o.axes)) {
        return "over another grid (" + grid(axes) + " against " + grid(o.axes) + ")";
    }
    if (Json().at("fixed") != o.Json().at("fixed")) {
        return "with other values fixed (" + Json().at("fixed").dump() + " against " +
               o.Json().at("fixed").dump() + ")";
    }
    if (need != o.need) {
        auto text = [](const std::optional<double>& n) {
            return n ? "--need " + nlohmann::json(*n).dump() : std::string("no --need");
        };
        return "with " + text(need) + " against " + text(o.need);
    }
    if (replay != o.replay) {
        return std::string("with replays ") + (replay ? "on" : "off (--no-replay)") + " against " +
               (o.replay ? "on" : "off (--no-replay)");
    }
    if (modelFile != o.modelFile || modelText != o.modelText) {
        auto text = [](const std::string& f) {
            return f.empty() ? std::string("the model fitted") : "--power-model " + f;
        };
        // With the same file name the texts must differ, so the message says the contents changed.
        return "with another power model (" + text(modelFile) + " against " + text(o.modelFile) +
               (modelFile == o.modelFile ? ", its contents changed" : "") + ")";
    }
    // The common stretch is compared first, so a differing file is named before a mere difference
    // in number. Two recordings against the same two and a third pass the loop and are reported as
    // 2 against 3.
    for (size_t i = 0; i < std::min(recordings.size(), o.recordings.size()); ++i) {
        const Recording &a = recordings[i], &b = o.recordings[i];
        if (a.file != b.file) {
            return "over other recordings (" + Printable(a.file) + " where the others have " +
                   Printable(b.file) + ")";
        }
        if (a.bytes != b.bytes) {
            return "over another " + Printable(a.file) + " (" + std::to_string(a.bytes) +
                   " bytes against " + std::to_string(b.bytes) + ")";
        }
    }
    if (recordings.size() != o.recordings.size()) {
        return "over " + std::to_string(recordings.size()) + " recordings against " +
               std::to_string(o.recordings.size());
    }
    return "";
}

MergedSweep MergePieces(std::vector<std::pair<std::string, SweepPiece>> pieces,
                        const std::string& tool, const std::string& build) {
    if (pieces.empty()) {
        throw PieceError("no piece to merge");
    }
    std::vector<std::string> faults;
    // The sweep is the one most of the pieces are of (the first given on a tie); every
    // other piece is foreign.
    std::map<std::string, std::vector<size_t>> bySweep;
    std::vector<std::string> digests;
    for (size_t i = 0; i < pieces.size(); ++i) {
        digests.push_back(pieces[i].second.sweep.Digest());
        bySweep[digests.back()].push_back(i);
    }
    std::string sweep = digests[0];
    for (const auto& [digest, members] : bySweep) {
        // Both keys are already in the map, so the lookup inserts nothing during the loop.
        if (members.size() > bySweep[sweep].size()) {
            sweep = digest;
        }
    }
    const SweepIdentity& id = pieces[bySweep[sweep][0]].second.sweep;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (digests[i] != sweep) {
            faults.push_back(pieces[i].first + ": a piece of another sweep: " +
                             pieces[i].second.sweep.Difference(id));
        }
    }
    if (id.tool != tool || id.build != build) {
        faults.push_back("the pieces were made by another build of korva-sim (" + id.tool +
                         ", build " + id.build.substr(0, 12) + ") than this one (" + tool +
                         ", build " + build.substr(0, 12) +
                         "); merge them with the program that made them");
    }
    // The number of pieces the sweep was cut into: the most pieces' count.
    std::map<size_t, size_t> counts;
    for (size_t i : bySweep[sweep]) {
        ++counts[pieces[i].second.pieces];
    }
    // The map runs from the smallest count up and only a larger share replaces it, so on a tie the
    // smaller count wins: two pieces of 3 and two of 4 give 3.
    size_t cut = counts.begin()->first;
    for (const auto& [n, members] : counts) {
        if (members > counts[cut]) {
            cut = n;
        }
    }
    size_t runs = 1;
    // Axes of 2 and 3 values make 6 combinations, and 7 runs with the one added below.
    for (const Axis& a : id.axes) {
        runs *= a.values.size();
    }
    ++runs;  // and the values in force
    std::vector<std::vector<size_t>> holders(cut);
    for (size_t i : bySweep[sweep]) {
        const SweepPiece& p = pieces[i].second;
        // The second test also keeps p.piece a valid index into holders.
        if (p.pieces != cut || p.piece >= cut) {
            faults.push_back(pieces[i].first + ": " + Pieces(p.piece, p.pieces) +
                             ", where the other pieces are of " + std::to_string(cut));
            continue;
        }
        // Its scenarios, each with a run per combination and the values in force.
        bool whole = true;
        // Recordings are dealt out in turn: of 8 cut into 3 pieces, piece 1 holds 1, 4 and 7. The
        // parts must come in that order, and next must end at or past 8 (here 10), else the last
        // ones are lacking.
        size_t next = p.piece;
        for (const SweepPiece::Part& part : p.parts) {
            whole = whole && part.scenario == next && next < id.recordings.size() &&
                    part.runs.runs.size() == runs && part.runs.inForce.size() == id.axes.size();
            next += cut;
        }
        if (!whole || next < id.recordings.size()) {
            faults.push_back(pieces[i].first + ": damaged: it does not hold the runs of " +
                             Pieces(p.piece, cut));
            continue;
        }
        // Only a piece that passed is entered, so a refused one leaves its number open, to be
        // listed as missing too unless another piece fills it.
        holders[p.piece].push_back(i);
    }
    for (size_t k = 0; k < cut; ++k) {
        for (size_t again = 1; again < holders[k].size(); ++again) {
            const std::string &name = pieces[holders[k][again]].first,
                              &first = pieces[holders[k][0]].first;
            faults.push_back(name + ": " + Pieces(k, cut) +
                             (name == first ? " given twice" : " again, as " + first + " is"));
        }
        std::vector<std::string> names;
        for (size_t s = k; s < id.recordings.size(); s += cut) {
            names.push_back(id.recordings[s].file);
        }
        // With more pieces than recordings some have nothing to run, such as piece 2 of 3 over two
        // recordings, and their absence is no fault.
        if (holders[k].empty() && !names.empty()) {
            faults.push_back(Pieces(k, cut) + " is missing (its recordings: " + Some(names) + ")");
        }
    }
    // One exception carries every fault, a line each, so that all of them can be mended in one go.
    if (!faults.empty()) {
        std::string text;
        for (const std::string& f : faults) {
            text += (text.empty() ? "" : "\n") + f;
        }
        throw PieceError(text);
    }
    MergedSweep merged;
    merged.sweep = id;
    merged.scenarios.resize(id.recordings.size());
    for (size_t k = 0; k < cut; ++k) {
        // Each scenario goes to its own place, so the order the pieces came in does not matter. By
        // now every recording has a holder, so no place stays unfilled; a number without a holder
        // has no recordings.
        if (!holders[k].empty()) {
            for (SweepPiece::Part& part : pieces[holders[k][0]].second.parts) {
                merged.scenarios[part.scenario] = std::move(part.runs);
            }
        }
    }
    return merged;
}

}  // namespace korvasim
