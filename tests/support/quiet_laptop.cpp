/*
 * Splices two caller fragments into a fixed 20-second scenario text and parses it, so a non-empty
 * `processes` or `extra` must begin with its own comma.
 */
#include "support/quiet_laptop.h"

namespace quietlaptop {

korvasim::Scenario Laptop(const std::string& extra, const std::string& processes) {
    return korvasim::ParseScenario(
        R"({"duration": 20, "adapters": [{"nodes": 1}], "driver": {"scale": 200},
            "backlight": {"enabled": 1, "level": 60}, "processes": [
            {"pid": 5300, "parent": 3120, "name": "editor.exe",
             "windows": [{"rect": [0, 0, 900, 700]}], "gpu": [{"at": 0, "node": 0, "busy": 0.01}]})" +
            processes + "]" + extra + "}",
        "s.json");
}

}  // namespace quietlaptop
