#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scenario/scenario.h"

namespace korvasim {

Scenario LoadScenario(const std::string& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int error = errno;
        throw ScenarioError(path + ": cannot be opened" +
                            (error ? " (" + std::string(std::strerror(error)) + ")" : ""));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        // A folder opens on some systems and fails at the first read.
        throw ScenarioError(path + ": cannot be read");
    }
    return ParseScenario(text.str(), path);
}

std::vector<std::string> ScenarioFiles(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return {path};
    }
    std::vector<std::string> files;
    fs::directory_iterator entries(path, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        std::error_code kind;
        if (entries->is_regular_file(kind) && entries->path().extension() == ".json") {
            files.push_back(entries->path().string());
        }
    }
    if (ec) {
        throw ScenarioError(path + ": the folder cannot be read (" + ec.message() + ")");
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        throw ScenarioError(path + ": no scenario (*.json) in this folder");
    }
    return files;
}

}  // namespace korvasim
