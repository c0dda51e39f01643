#include "setup/app.h"

std::optional<LANGID> GetUILanguage() {
    // Looked up by name so that the program still starts on a system whose kernel32
    // lacks the call; the package for U.S. English serves there.
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (!kernel) {
        return std::nullopt;
    }
    FARPROC found = GetProcAddress(kernel, "GetUserDefaultUILanguage");
    if (!found) {
        return std::nullopt;
    }
    typedef LANGID(WINAPI * UILanguageFn)();
    auto uiLanguage = reinterpret_cast<UILanguageFn>(reinterpret_cast<void (*)()>(found));
    return uiLanguage();
}
