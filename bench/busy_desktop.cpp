#include "busy_desktop.h"

#include "sim/session.h"

korvasim::Scenario BusyDesktop(double seconds, DesktopShell shell) {
    korvasim::Scenario s;
    s.name = "busy desktop";
    s.duration = seconds;
    s.adapters = {{"Velmar Graphics", 8}, {"Velmar Discrete", 8}};
    s.driverScale = 200;
    s.mains = {{0, false}};
    s.activeScheme = {{0, "agent"}};
    s.consoleSession = {{0, 1}};
    if (shell == DesktopShell::None) {
        s.shell.kind = korvasim::ShellSpec::None;
    }
    auto process = [](uint32_t pid, uint32_t parent, const char* name) {
        korvasim::ProcessSpec p;
        p.pid = pid;
        p.parent = parent;
        p.name = name;
        return p;
    };
    korvasim::ProcessSpec game = process(5000, sim::kExplorerPid, "game.exe");
    // Opened a second after the programs' windows, so it lies above them.
    game.windows.push_back({100, 80, 1800, 1000, 1.0});
    for (double cycle = 0; cycle < seconds; cycle += 600) {
        game.gpu.push_back({cycle, 0, 0, 0.05});
        game.gpu.push_back({cycle + 200, 0, 0, 0.60});
        game.gpu.push_back({cycle + 400, 0, 0, 0.95});
    }
    game.gpu.push_back({0, 0, 3, 0.4});
    game.gpu.push_back({0, 1, 0, 0.2});
    s.processes.push_back(game);
    for (uint32_t i = 0; i < 30; ++i) {
        uint32_t parent = i < 10 ? (i == 0 ? 5000 : 5000 + 4 * i) : 5000 + 4 * (i % 10);
        korvasim::ProcessSpec child = process(5004 + 4 * i, parent, "helper.exe");
        child.gpu = {{0, 0, i % 8, 0.05}};
        s.processes.push_back(child);
    }
    // Other programs: 39 of them with a window each, tiled over the screen, the rest in
    // the background.
    const bool services = shell == DesktopShell::Programs;
    if (services) {
        s.processes.push_back(process(700, sim::kSystemPid, "services.exe"));
    }
    for (uint32_t i = 0; i < (services ? 218u : 219u); ++i) {
        const bool windowed = i < 39;
        korvasim::ProcessSpec p = windowed || !services
                                      ? process(6000 + 4 * i, sim::kExplorerPid, "app.exe")
                                      : process(6000 + 4 * i, 700, "svchost.exe");
        if (windowed) {
            int x = static_cast<int>(i % 8) * 240, y = static_cast<int>(i / 8) * 210;
            p.windows.push_back({x, y, x + 300, y + 260});
        }
        s.processes.push_back(p);
    }
    return s;
}
