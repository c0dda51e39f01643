// Host build only: runs a program the way Windows would start a process of it.
#pragma once

#include <memory>
#include <string>

#include "framework/afxwin.h"

namespace framework {

// Constructs the application object (its construction belongs to the process, as the
// static object's does), enters the framework and destroys the object at exit. If the
// simulated machine ends the process mid-way, the object is destroyed all the same so
// that the host process does not leak it; a real process would simply vanish.
template <class App>
int RunApplication(const std::wstring& commandLine) {
    auto app = std::make_unique<App>();
    std::wstring line = commandLine;
    return AfxWinMain(reinterpret_cast<HINSTANCE>(0x400000), nullptr, line.data(), SW_SHOW);
}

}  // namespace framework
