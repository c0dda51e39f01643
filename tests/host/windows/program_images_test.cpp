// The built programs of each Windows build, read back from their files: both are marked
// aware of Terminal Services, and Setup takes the system folder from kernel32 while it
// looks up the restriction of the library search at run time, so that it still starts
// on a system without it. A build that was not made is skipped with a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "support/pe_resources.h"

namespace {

constexpr uint16_t kTerminalServerAware = 0x8000;  // IMAGE_DLLCHARACTERISTICS_...

struct Program {
    const char* name;
    const char* preset;
    const char* path;
    bool setup;
};

void PrintTo(const Program& program, std::ostream* os) {
    *os << program.path;
}

// The functions imported by name from a library, whatever the case of its name.
std::vector<std::string> ImportsFrom(const test::pe::Image& image, const std::string& library) {
    for (const auto& [name, functions] : image.imports) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == library) {
            return functions;
        }
    }
    return {};
}

bool Imports(const test::pe::Image& image, const std::string& function) {
    for (const auto& [name, functions] : image.imports) {
        if (std::find(functions.begin(), functions.end(), function) != functions.end()) {
            return true;
        }
    }
    return false;
}

class ProgramImage : public testing::TestWithParam<Program> {};

TEST_P(ProgramImage, IsTerminalServicesAwareAndImportsWhatItMay) {
    const Program& program = GetParam();
    auto bytes = test::pe::ReadBytes(program.path);
    if (!bytes) {
        GTEST_SKIP() << program.path << " is not built; to check it run: cmake --preset "
                     << program.preset << " && cmake --build --preset " << program.preset;
    }
    auto image = test::pe::ReadImage(*bytes);
    ASSERT_TRUE(image.has_value()) << "not a readable PE file";
    EXPECT_NE(image->dllCharacteristics & kTerminalServerAware, 0);
    EXPECT_FALSE(image->imports.empty());
    // A load-time import of a call that Windows 7 lacks would keep the program from
    // starting there at all.
    EXPECT_FALSE(Imports(*image, "SetDefaultDllDirectories"));
    if (program.setup) {
        std::vector<std::string> kernel32 = ImportsFrom(*image, "kernel32.dll");
        for (const char* function : {"GetSystemDirectoryW", "GetWindowsDirectoryW",
                                     "GetModuleHandleW", "GetProcAddress"}) {
            EXPECT_NE(std::find(kernel32.begin(), kernel32.end(), function), kernel32.end())
                << function;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    WindowsBuilds, ProgramImage,
    testing::Values(Program{"KORVA_win32", "win32", KORVA_WIN32_AGENT_EXE, false},
                    Program{"Setup_win32", "win32", KORVA_WIN32_SETUP_EXE, true},
                    Program{"KORVA_win64", "win64", KORVA_WIN64_AGENT_EXE, false},
                    Program{"Setup_win64", "win64", KORVA_WIN64_SETUP_EXE, true}),
    [](const testing::TestParamInfo<Program>& row) { return row.param.name; });

}  // namespace
