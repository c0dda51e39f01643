// docs/scenario-format.md against the scenario reader: the reference a person writes
// scenarios from must name every key the reader takes, and nothing it does not.
//
// The document is read as it stands: under each heading whose first code span is an
// object's path, a table whose first column is the key in backticks and which has a
// "default" column (beginning with "required", or not) and an "example" column (JSON in
// backticks).
// Scenario objects have paths that begin with "/"; the recording file's lines have paths
// that begin with the line's kind (`header`, `reading`, `note`, `gap`). A path that ends
// in "/*" is the object every key of its parent's table holds (`/call_costs/*`).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario/scenario.h"

namespace {

using nlohmann::json;

struct Key {
    std::string name;
    bool required = false;
    json example;
};

// Each documented object's keys, by path.
using Reference = std::map<std::string, std::vector<Key>>;

std::string Trim(const std::string& s) {
    const size_t from = s.find_first_not_of(' ');
    return from == std::string::npos ? "" : s.substr(from, s.find_last_not_of(' ') - from + 1);
}

// The text of the first code span in `s`, or empty.
std::string FirstCode(const std::string& s) {
    const size_t open = s.find('`');
    const size_t close = open == std::string::npos ? open : s.find('`', open + 1);
    return close == std::string::npos ? "" : s.substr(open + 1, close - open - 1);
}

std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::stringstream in(row.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) {
        cells.push_back(Trim(cell));
    }
    return cells;
}

Reference ReadReference(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path << " cannot be read";
    Reference reference;
    std::string object;
    std::vector<std::string> columns;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('#', 0) == 0) {
            object = FirstCode(line);
            columns.clear();
        } else if (object.empty() || line.rfind('|', 0) != 0) {
            columns.clear();
        } else if (columns.empty()) {
            columns = Cells(line);
        } else if (line.rfind("| `", 0) == 0) {
            std::vector<std::string> cells = Cells(line);
            std::map<std::string, std::string> cell;
            for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
                cell[columns[i]] = cells[i];
            }
            Key key{FirstCode(cells[0]), cell["default"].rfind("required", 0) == 0, json()};
            try {
                key.example = json::parse(FirstCode(cell["example"]));
            } catch (const json::exception&) {
                ADD_FAILURE() << object << " " << key.name
                              << ": the example is not JSON: " << cell["example"];
            }
            reference[object].push_back(key);
        }
    }
    return reference;
}

const Reference& Doc() {
    static const Reference reference = ReadReference(KORVA_SCENARIO_FORMAT_DOC);
    return reference;
}

// An object of the path's required keys, each with its example.
json Minimal(const std::string& path) {
    json object = json::object();
    auto it = Doc().find(path);
    if (it != Doc().end()) {
        for (const Key& k : it->second) {
            if (k.required) {
                object[k.name] = k.example;
            }
        }
    }
    return object;
}

// A "*" stands for the first key of its parent's table.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream in(path);
    std::string parent;
    for (std::string part; std::getline(in, part, '/');) {
        if (part.empty()) {
            continue;
        }
        if (part == "*") {
            auto keys = Doc().find(parent.empty() ? "/" : parent);
            part = keys == Doc().end() || keys->second.empty() ? part : keys->second[0].name;
        }
        parent += "/" + part;
        parts.push_back(part);
    }
    return parts;
}

// Puts `value` at the path below `node`, making each object on the way its minimal one:
// "processes[]" is the first item of the list "processes".
void Place(json& node, const std::string& prefix, const std::vector<std::string>& parts, size_t at,
           const json& value) {
    if (at == parts.size()) {
        node = value;
        return;
    }
    const bool list = parts[at].size() > 2 && parts[at].compare(parts[at].size() - 2, 2, "[]") == 0;
    const std::string name = list ? parts[at].substr(0, parts[at].size() - 2) : parts[at];
    const std::string path = (prefix.back() == '/' ? prefix : prefix + "/") + parts[at];
    if (!node.contains(name) || (list && node[name].empty())) {
        node[name] = list ? json::array({Minimal(path)}) : Minimal(path);
    }
    Place(list ? node[name][0] : node[name], path, parts, at + 1, value);
}

bool ScenarioObject(const std::string& path) {
    return path.rfind('/', 0) == 0;
}

// The object at `path` with its required keys. The scenario always has a process, so
// that a shell's pid can name one.
json Base(const std::string& path) {
    json object = Minimal(path);
    if (path == "/") {
        object["processes"] = json::array({Minimal("/processes[]")});
    }
    return object;
}

// The header line as the recorder writes it: the reader knows a recording by the
// version key at the very start.
std::string HeaderText(json header) {
    const char* version = "korva_recording";
    if (!header.contains(version)) {
        return header.dump();
    }
    const std::string first = "{\"" + std::string(version) + "\":" + header[version].dump();
    header.erase(version);
    const std::string rest = header.dump();
    return first + (rest == "{}" ? "}" : "," + rest.substr(1));
}

// The file's text with `value` as the object at `path`, all else minimal.
std::string Document(const std::string& path, const json& value) {
    if (ScenarioObject(path)) {
        json root = Base("/");
        Place(root, "/", Split(path), 0, value);
        return root.dump();
    }
    // A recording: its header, one reading, a note or gap line when that is the object,
    // and the end.
    const std::vector<std::string> parts = Split(path);
    std::map<std::string, json> lines = {{"header", Minimal("header")},
                                         {"reading", Minimal("reading")}};
    if (!lines.count(parts[0])) {
        lines[parts[0]] = Minimal(parts[0]);
    }
    Place(lines[parts[0]], parts[0], parts, 1, value);
    std::string text = HeaderText(lines["header"]) + "\n" + lines["reading"].dump() + "\n";
    if (parts[0] != "header" && parts[0] != "reading") {
        text += lines[parts[0]].dump() + "\n";
    }
    return text + "{\"end\":{\"readings\":1}}\n";
}

// The reader's refusal of the document, or empty when it takes it.
std::string Refusal(const std::string& path, const json& value) {
    try {
        korvasim::ParseScenario(Document(path, value), "doc");
        return "";
    } catch (const korvasim::ScenarioError& e) {
        return e.what();
    }
}

std::set<std::string> Names(const std::vector<Key>& keys) {
    std::set<std::string> names;
    for (const Key& k : keys) {
        names.insert(k.name);
    }
    return names;
}

// A key whose example is an object, or a list of objects, has that object's table, so
// that no nested object goes undocumented. The tuning values are named by the registry:
// `/tuning` lists them, and the header's tuning holds the same.
void ExpectTableOfNested(const std::string& path, const Key& k) {
    const json& item = k.example.is_array() && !k.example.empty() ? k.example[0] : k.example;
    if (!item.is_object() || (k.name == "tuning" && !ScenarioObject(path))) {
        return;
    }
    const std::string child =
        (path == "/" ? "/" : path + "/") + k.name + (k.example.is_array() ? "[]" : "");
    EXPECT_TRUE(Doc().count(child) || Doc().count(path + "/*")) << child << " has no table";
}

// Every documented key of a scenario object is taken with its example, a required one
// left out is refused as missing, and an unknown key is refused with a list of exactly
// the documented ones.
TEST(ScenarioFormatDoc, EveryScenarioObjectTakesExactlyItsDocumentedKeys) {
    // From the scenario's own table every nested object is reached.
    ASSERT_TRUE(Doc().count("/")) << "no table of the scenario's keys";
    for (const auto& [path, keys] : Doc()) {
        if (!ScenarioObject(path)) {
            continue;
        }
        SCOPED_TRACE(path);
        for (const Key& k : keys) {
            json object = Base(path);
            object[k.name] = k.example;
            EXPECT_EQ(Refusal(path, object), "") << k.name << " = " << k.example.dump();
            if (k.required) {
                object.erase(k.name);
                EXPECT_NE(Refusal(path, object).find("missing \"" + k.name + "\""),
                          std::string::npos)
                    << k.name << " is documented as required";
            }
            ExpectTableOfNested(path, k);
        }
        json object = Base(path);
        object["undocumented"] = 0;
        const std::string refusal = Refusal(path, object);
        const std::string needle = "unknown key \"undocumented\" (expected one of: ";
        const size_t from = refusal.find(needle);
        ASSERT_NE(from, std::string::npos) << refusal;
        const size_t start = from + needle.size();
        std::set<std::string> accepted;
        std::stringstream names(refusal.substr(start, refusal.rfind(')') - start));
        for (std::string name; std::getline(names, name, ',');) {
            accepted.insert(Trim(name));
        }
        EXPECT_EQ(Names(keys), accepted) << "the reader's keys and the table's differ";
    }
}

// The recording reader takes keys it does not know as absent, so its tables are checked
// the other way: each documented key is taken with its example and read, a wrong value
// being refused with the key named.
TEST(ScenarioFormatDoc, EveryRecordingKeyIsRead) {
    ASSERT_TRUE(Doc().count("header") && Doc().count("reading")) << "no table of a recording";
    for (const auto& [path, keys] : Doc()) {
        if (ScenarioObject(path)) {
            continue;
        }
        SCOPED_TRACE(path);
        for (const Key& k : keys) {
            json object = Minimal(path);
            object[k.name] = k.example;
            EXPECT_EQ(Refusal(path, object), "") << k.name << " = " << k.example.dump();
            object[k.name] = json::object({{"?", json::array()}});
            const std::string refusal = Refusal(path, object);
            EXPECT_TRUE(refusal.find(": " + k.name + ":") != std::string::npos ||
                        refusal.find("\"" + k.name + "\"") != std::string::npos)
                << k.name << " with a wrong value: " << (refusal.empty() ? "taken" : refusal);
            if (k.required) {
                object.erase(k.name);
                EXPECT_NE(Refusal(path, object), "") << k.name << " is documented as required";
            }
            ExpectTableOfNested(path, k);
        }
    }
}

// The files docs/getting-started.md replays still read as they are.
TEST(ScenarioFormatDoc, TheExamplesRead) {
    const std::string doc = KORVA_SCENARIO_FORMAT_DOC;
    const std::string examples = doc.substr(0, doc.rfind('/')) + "/examples/";
    for (const char* file : {"evening.json", "evening-laptop.json"}) {
        EXPECT_NO_THROW(korvasim::LoadScenario(examples + file)) << file;
    }
}

}  // namespace
