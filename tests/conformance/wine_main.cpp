// The conformance expectations under Wine. The same program is the child that the shell
// expectations start ("conformance.exe sleep MS"). The setup registers the display
// component's test double, which lies beside this program, for the prefix and gives it
// the backlight record the expectations start from.
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "conformance/expectations.h"

namespace {

const WCHAR kDisplayComponentKey[] =
    L"Software\\Classes\\CLSID\\{7160A13D-73DA-4CEA-95B9-37356478588A}\\InprocServer32";

bool SetText(HKEY key, const WCHAR* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool SetUp(conformance::Environment& env) {
    WCHAR path[1024];
    DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    if (n == 0 || n >= 1024) {
        return false;
    }
    std::wstring own(path, n);
    std::wstring folder = own.substr(0, own.rfind(L'\\'));

    env.runsOn = {own, L"sleep 120000"};
    env.endsSoon = {own, L"sleep 300"};
    env.unassociatedFile = folder + L"\\notes.korvatest";
    HANDLE file = CreateFileW(env.unassociatedFile.c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDisplayComponentKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    bool registered = SetText(key, nullptr, folder + L"\\DisplayControlServer.dll") &&
                      SetText(key, L"ThreadingModel", L"Both");
    RegCloseKey(key);

    // The double keeps its record in the file that the test run names.
    env.backlight = {1, 11, 12, 70, 13};
    const char* store = std::getenv("KORVA_BACKLIGHT_STORE");
    FILE* f = store ? std::fopen(store, "w") : nullptr;
    if (!f) {
        return false;
    }
    std::fprintf(f, "record %lu %lu %lu %lu %lu\n",
                 static_cast<unsigned long>(env.backlight.Enabled),
                 static_cast<unsigned long>(env.backlight.Field4),
                 static_cast<unsigned long>(env.backlight.Field8),
                 static_cast<unsigned long>(env.backlight.Level),
                 static_cast<unsigned long>(env.backlight.Field16));
    std::fclose(f);
    return registered;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"sleep") == 0) {
        Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    conformance::Environment env;
    if (!SetUp(env)) {
        std::printf("the Wine side could not be set up\n");
        return 2;
    }
    conformance::Checks checks;
    conformance::RunExpectations(checks, env);
    return checks.Summary();
}
