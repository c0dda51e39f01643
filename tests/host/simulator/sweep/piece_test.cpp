// A sweep's pieces as files: read back, they give the sweep's reports as the runs they
// were made of; a file cut short or changed anywhere is refused, never taken; pieces that
// are not of one sweep, or that do not cover it once, are refused with each one named.
// (tests/cli/korva_sim_pieces.sh runs the pieces as processes and merges them.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "report/sweep.h"
#include "scenario/scenario.h"
#include "sweep/piece.h"

namespace {

korvasim::Scenario Bundled(const char* name) {
    return korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + name + ".json");
}

// Two scenarios, one with a simulated battery, so that the battery's evidence holds
// readings and the model is fitted from them.
struct Fixture {
    // Matched by index with the recordings in id: the first scenario stands for a.json, the second
    // for b.json.
    std::vector<korvasim::Scenario> scenarios;
    korvasim::SweepIdentity id;
};

Fixture Made() {
    Fixture f;
    std::string text = korvasim::ScenarioText(std::string(KORVA_SCENARIO_DIR) + "/default.json");
    // Goes in straight after the opening brace and ends with a comma, so the bundled file must
    // have a key of its own to follow and no battery already.
    text.insert(text.find('{') + 1,
                R"("battery": {"capacity_wh": 50, "base_w": 6, "gpu_w": 8, "balanced_w": 1.5,
                    "saving_w": -0.7, "noise_w": 0.2, "update_s": 2},)");
    const korvasim::Scenario battery = korvasim::ParseScenario(text, "battery.json");
    f.scenarios = {battery, Bundled("browsing_video")};
    f.id.tool = "korva-sim test";
    // A fixed text in place of a real build's; a merge compares it with the build it is given, and
    // the last check of this file relies on that.
    f.id.build = std::string(64, 'b');
    f.id.axes = {korvasim::ParseAxis("promote=150,190"), korvasim::ParseAxis("backlight=10,30")};
    f.id.recordings = {{"a.json", 100}, {"b.json", 200}};
    return f;
}

// Runs its share of the scenarios anew on every call, so tests that compare two calls also rely on
// a run giving the same result each time. A piece may hold nothing, as happens when two scenarios
// are cut into three.
korvasim::SweepPiece PieceOf(const Fixture& f, size_t piece, size_t pieces) {
    korvasim::SweepPiece p;
    p.sweep = f.id;
    p.piece = piece;
    p.pieces = pieces;
    for (size_t s = 0; s < f.scenarios.size(); ++s) {
        if (!korvasim::InPiece(s, piece, pieces)) {
            continue;
        }
        // One scenario goes in at a time, so its runs are the only element, runs[0].
        std::vector<korvasim::ScenarioRuns> runs =
            korvasim::RunScenarios({f.scenarios[s]}, f.id.axes, {}, 1);
        // The battery's evidence is gathered separately and has to be in place before the runs are
        // moved into the piece.
        runs[0].battery = korvasim::EvidenceOf(f.scenarios[s], {});
        // The index is the scenario's place in the whole sweep, not in this piece, so a merge can
        // put the parts back in order. The text beside it differs by scenario: 64 times a for the
        // first, b for the second.
        p.parts.push_back({s, std::string(64, 'a' + static_cast<char>(s)), std::move(runs[0])});
    }
    return p;
}

// The table and CSV of a merged sweep, its model fitted from the evidence.
std::string Reports(korvasim::MergedSweep merged) {
    // These point into merged.scenarios, so the model has to be fitted before the scenarios are
    // moved into the sweep below.
    std::vector<const korvasim::BatteryEvidence*> evidence;
    for (const korvasim::ScenarioRuns& s : merged.scenarios) {
        evidence.push_back(&s.battery);
    }
    const korvasim::PowerModel model = korvasim::FittedModel(evidence);
    korvasim::Sweep sweep = korvasim::AssembleSweep(merged.sweep.axes, std::move(merged.scenarios));
    sweep.model = model;
    std::ostringstream out;
    korvasim::WriteSweepTable(out, sweep);
    korvasim::WriteSweepCsv(out, sweep);
    return out.str();
}

// A temporary folder that lives as long as the object and takes its files with it, even when a
// failed ASSERT leaves the test early.
class Folder {
public:
    Folder() {
        // A writable array and not a string literal, because mkdtemp replaces the six X characters
        // in place.
        char name[] = "/tmp/korva-piece-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string file = path_ + "/" + name;
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // its path is returned. Binary mode keeps the bytes exactly as given, and an existing file
        // of that name is replaced.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

private:
    std::string path_;
};

std::string Text(const korvasim::SweepPiece& p) {
    std::ostringstream out;
    korvasim::WritePartial(out, p);
    return out.str();
}

// The same sweep is reported by two routes: as one piece that never leaves memory, and as two
// pieces written to files, read back and merged. The reports must match to the byte.
TEST(SweepPieces, ReadBackTheyGiveTheReportsOfTheRunsTheyHold) {
    const Fixture f = Made();
    const std::string whole =
        Reports(korvasim::MergePieces({{"in memory", PieceOf(f, 0, 1)}}, f.id.tool, f.id.build));
    // Makes sure the report really contains a fitted model; otherwise the comparison at the end
    // could pass without the battery's evidence having been carried through the files.
    ASSERT_NE(whole.find("fitted to the simulated battery of 1 scenario"), std::string::npos)
        << whole;
    Folder folder;
    std::vector<std::pair<std::string, korvasim::SweepPiece>> read;
    for (size_t k : {1u, 0u}) {  // in any order
        const korvasim::SweepPiece p = PieceOf(f, k, 2);
        const std::string file = folder.Write("p" + std::to_string(k), Text(p));
        read.emplace_back(file, korvasim::ReadPartial(file));
        // Written again, what was read gives the same bytes: nothing is lost on the way.
        EXPECT_EQ(Text(read.back().second), Text(p));
    }
    EXPECT_EQ(Reports(korvasim::MergePieces(std::move(read), f.id.tool, f.id.build)), whole);
}

// Whatever the cut or the changed byte, the piece is refused with its file's name and a
// reason, never read as a smaller or different piece.
TEST(SweepPieces, AFileCutShortOrChangedAnywhereIsRefused) {
    const Fixture f = Made();
    const std::string text = Text(PieceOf(f, 1, 2));
    Folder folder;
    // Writes the bytes over the same file each time and expects a PieceError that begins with the
    // file's path. Which reason it gives depends on where the damage falls, so any of the known
    // ones will do.
    auto refused = [&](const std::string& bytes, const std::string& what) {
        const std::string file = folder.Write("piece", bytes);
        try {
            korvasim::ReadPartial(file);
            ADD_FAILURE() << what << ": taken";
        } catch (const korvasim::PieceError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(file + ": ", 0), 0u) << what << ": " << message;
            const bool told = message.find("truncated") != std::string::npos ||
                              message.find("damaged") != std::string::npos ||
                              message.find("not a piece") != std::string::npos ||
                              message.find("another layout") != std::string::npos ||
                              message.find("empty") != std::string::npos;
            EXPECT_TRUE(told) << what << ": " << message;
        }
    };
    // Tries about 400 places in a long text: 100000 bytes give a step of 250. The lower bound of 1
    // matters for a text under 400 bytes, where the division gives 0 and the loop would not
    // advance.
    const size_t step = std::max<size_t>(1, text.size() / 400);
    for (size_t at = 0; at < text.size(); at += step) {
        // The first cut, at 0, leaves an empty file.
        refused(text.substr(0, at), "cut at " + std::to_string(at));
        std::string changed = text;
        // A byte that is already 1 becomes 2, since writing the same character back would leave
        // the piece whole and rightly accepted.
        changed[at] = changed[at] == '1' ? '2' : '1';
        refused(changed, "byte " + std::to_string(at) + " changed");
    }
    // Repeats the first line at the end: nothing before it is damaged, yet the extra line must be
    // refused as well.
    refused(text + text.substr(0, text.find('\n') + 1), "a line after the last");
}

TEST(SweepPieces, AMergeNamesEveryPieceThatIsForeignDoubledOrMissing) {
    const Fixture f = Made();
    // Only the identity is altered here, not the runs, so the merge has to notice from the
    // identity that the piece is foreign.
    korvasim::SweepPiece otherGrid = PieceOf(f, 1, 3);
    otherGrid.sweep.axes[1] = korvasim::ParseAxis("backlight=10,20");
    korvasim::SweepPiece otherRecording = PieceOf(f, 1, 3);
    // The recording keeps its name and differs by one byte in size, which is enough to make it
    // another one.
    otherRecording.sweep.recordings[1].bytes = 201;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, korvasim::SweepPiece>> pieces;
        // Each of these must appear somewhere in the one message. A foreign piece does not fill
        // its place, so the foreign grid case expects both the stranger and the missing piece 1 to
        // be named.
        std::vector<std::string> faults;
    } cases[] = {
        {"missing",
         {{"p0", PieceOf(f, 0, 2)}},
         {"piece 1 of 2 is missing (its recordings: b.json)"}},
        {"doubled",
         {{"p0", PieceOf(f, 0, 2)}, {"p1", PieceOf(f, 1, 2)}, {"copy", PieceOf(f, 1, 2)}},
         {"copy: piece 1 of 2 again, as p1 is"}},
        {"foreign grid",
         {{"p0", PieceOf(f, 0, 3)}, {"x", otherGrid}, {"p2", PieceOf(f, 2, 3)}},
         {"x: a piece of another sweep: over another grid (promote=150,190 backlight=10,20 "
          "against promote=150,190 backlight=10,30)",
          "piece 1 of 3 is missing (its recordings: b.json)"}},
        {"a recording changed",
         {{"p0", PieceOf(f, 0, 3)}, {"x", otherRecording}, {"p2", PieceOf(f, 2, 3)}},
         {"x: a piece of another sweep: over another b.json (201 bytes against 200)"}},
        {"cut otherwise",
         {{"p0", PieceOf(f, 0, 2)}, {"p1", PieceOf(f, 1, 2)}, {"q", PieceOf(f, 1, 3)}},
         {"q: piece 1 of 3, where the other pieces are of 2"}},
    };
    // Not const, because the pieces are moved out of the case into the merge.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            korvasim::MergePieces(std::move(c.pieces), f.id.tool, f.id.build);
            ADD_FAILURE() << "merged";
        } catch (const korvasim::PieceError& e) {
            for (const std::string& fault : c.faults) {
                EXPECT_NE(std::string(e.what()).find(fault), std::string::npos) << e.what();
            }
        }
    }
    try {
        // This piece covers the sweep by itself and the tool matches, so the differing build is
        // the only ground for refusal.
        korvasim::MergePieces({{"p0", PieceOf(f, 0, 1)}}, f.id.tool, std::string(64, 'c'));
        ADD_FAILURE() << "merged by another build";
    } catch (const korvasim::PieceError& e) {
        EXPECT_NE(std::string(e.what()).find("the pieces were made by another build"),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
