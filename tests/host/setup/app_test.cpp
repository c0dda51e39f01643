// The setup launcher on a simulated machine: which package it opens, how it removes
// the earlier installation, and what it does with paths that do not fit its buffers.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/host_run.h"
#include "setup/app.h"
#include "setup/bounded_text.h"
#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/shell_model.h"
#include "sim/user_model.h"

namespace {

const std::wstring kSetup = L"C:\\Dist\\Setup.exe";
const std::wstring kData = L"C:\\Dist\\data\\";
const std::wstring kInstaller = L"C:\\Windows\\system32\\msiexec.exe";
const std::wstring kUninstallParameters =
    L"/uninstall {174E9481-9FC2-4F56-B1B7-A87872382437} /qn /norestart";
constexpr uint64_t kOneMinuteAndASlice = 601 * 100;

// A machine with the distribution folder, Windows Installer in the system folder (its
// uninstall takes two seconds), and kernel32 offering the interface language, U.S.
// English, and the restriction of the library search.
struct SetupMachine {
    SetupMachine()
        : files(machine.Model<sim::Files>()),
          shell(machine.Model<sim::Shell>()),
          locale(machine.Model<sim::UserLocale>()),
          librarySearch(machine.Model<sim::LibrarySearch>()) {
        files.AddFile(kSetup);
        files.AddFile(kData + L"409.msi");
        SetInstaller({2'000, 0});
        locale.Offer();
        librarySearch.Offer();
        machine.faults.record = true;
    }

    void SetInstaller(sim::ProgramBehaviour behaviour) {
        installer = files.systemDirectory + L"\\msiexec.exe";
        shell.AddProgram(installer, behaviour);
        shell.Associate(L".msi", installer);
    }

    sim::ProgramResult Run(const std::wstring& arguments = L"",
                           const std::wstring& image = kSetup) {
        return machine.RunProgram(
            image, 1, [arguments] { return framework::RunApplication<CBrennicApp>(arguments); });
    }

    // The requests that started (or tried to start) the removal.
    std::vector<sim::ShellOpening> Uninstalls() const {
        std::vector<sim::ShellOpening> out;
        for (auto& o : shell.openings) {
            if (o.parameters == kUninstallParameters) {
                out.push_back(o);
            }
        }
        return out;
    }

    // The requests that opened a package.
    std::vector<sim::ShellOpening> Packages() const {
        std::vector<sim::ShellOpening> packages;
        for (auto& o : shell.openings) {
            if (o.parameters != kUninstallParameters) {
                packages.push_back(o);
            }
        }
        return packages;
    }

    // The one request that opened a package.
    sim::ShellOpening Package() const {
        std::vector<sim::ShellOpening> packages = Packages();
        EXPECT_EQ(packages.size(), 1u);
        return packages.empty() ? sim::ShellOpening{} : packages.back();
    }

    std::vector<std::wstring> Searches() const {
        std::vector<std::wstring> out;
        for (auto& c : machine.faults.calls) {
            if (c.name == "FindFirstFileW") {
                out.push_back(c.detail);
            }
        }
        return out;
    }

    sim::Machine machine;
    sim::Files& files;
    sim::Shell& shell;
    sim::UserLocale& locale;
    sim::LibrarySearch& librarySearch;
    std::wstring installer;
};

void ExpectCleanEnd(const sim::ProgramResult& r, const sim::Machine& machine) {
    EXPECT_TRUE(r.Ended());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.handlesAtExit.empty());
    EXPECT_TRUE(machine.misuse.empty());
}

struct PackageCase {
    const char* name;
    std::function<void(SetupMachine&)> arrange;
    std::wstring opened;
    std::vector<std::wstring> searched;
};

void PrintTo(const PackageCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageChoice : public testing::TestWithParam<PackageCase> {};

TEST_P(PackageChoice, OpensTheLanguagePackageOrElse409) {
    const PackageCase& c = GetParam();
    SetupMachine m;
    c.arrange(m);
    sim::ProgramResult r = m.Run(L"/passive");
    ExpectCleanEnd(r, m.machine);
    sim::ShellOpening package = m.Package();
    EXPECT_EQ(package.file, c.opened);
    EXPECT_EQ(package.verb, L"open");
    EXPECT_EQ(package.parameters, L"/passive");
    EXPECT_EQ(package.directory, L"");
    EXPECT_EQ(package.show, SW_SHOW);
    EXPECT_EQ(m.Searches(), c.searched);
}

INSTANTIATE_TEST_SUITE_P(
    SetupLauncher, PackageChoice,
    testing::Values(PackageCase{"ChinesePackagePresent",
                                [](SetupMachine& m) {
                                    m.locale.uiLanguage = 0x0804;
                                    m.files.AddFile(kData + L"804.msi");
                                },
                                kData + L"804.msi",
                                {kData + L"804.msi"}},
                    PackageCase{"NameIsLowerCaseHexWithoutLeadingZero",
                                [](SetupMachine& m) {
                                    m.locale.uiLanguage = 0x0C0A;
                                    m.files.AddFile(kData + L"C0A.msi");
                                },
                                kData + L"c0a.msi",
                                {kData + L"c0a.msi"}},
                    // The fallback is taken without a look, even when it is missing as well.
                    PackageCase{"MissingPackageFallsBackUntested",
                                [](SetupMachine& m) {
                                    m.locale.uiLanguage = 0x0C0A;
                                    m.files.Remove(kData + L"409.msi");
                                },
                                kData + L"409.msi",
                                {kData + L"c0a.msi"}},
                    PackageCase{"NoUILanguageCallInKernel32",
                                [](SetupMachine& m) {
                                    m.locale.uiLanguage = 0x0804;
                                    m.files.AddFile(kData + L"804.msi");
                                    m.locale.Withdraw();
                                },
                                kData + L"409.msi",
                                {}},
                    PackageCase{"Kernel32NotFound",
                                [](SetupMachine& m) {
                                    m.locale.uiLanguage = 0x0804;
                                    m.files.AddFile(kData + L"804.msi");
                                    m.machine.faults.Fail("GetModuleHandleW");
                                },
                                kData + L"409.msi",
                                {}},
                    PackageCase{"EnglishCandidateIs409Itself",
                                [](SetupMachine&) {},
                                kData + L"409.msi",
                                {kData + L"409.msi"}},
                    // Anything the search finds counts; a folder of that name as well.
                    PackageCase{"SearchFailureFallsBack",
                                [](SetupMachine& m) {
                                    m.locale.uiLanguage = 0x0804;
                                    m.files.AddFile(kData + L"804.msi");
                                    m.machine.faults.Fail("FindFirstFileW");
                                },
                                kData + L"409.msi",
                                {kData + L"804.msi"}}),
    [](const testing::TestParamInfo<PackageCase>& row) { return row.param.name; });

TEST(SetupLauncher, PassesItsArgumentsOnUnchanged) {
    for (const std::wstring& arguments :
         {std::wstring(),
          std::wstring(L"/qb TARGETDIR=\"C:\\Program Files\\X\" /l*v \"a b.log\"")}) {
        SetupMachine m;
        ExpectCleanEnd(m.Run(arguments), m.machine);
        EXPECT_EQ(m.Package().parameters, arguments);
    }
}

struct UninstallCase {
    const char* name;
    std::function<void(SetupMachine&)> arrange;
    uint64_t packageAt;   // when the package is opened
    bool terminated;      // the uninstall had to be ended
    bool started = true;  // a process was started for it
};

void PrintTo(const UninstallCase& c, std::ostream* os) {
    *os << c.name;
}

class Uninstall : public testing::TestWithParam<UninstallCase> {};

TEST_P(Uninstall, EndsOrIsTerminatedBeforeThePackageOpens) {
    const UninstallCase& c = GetParam();
    SetupMachine m;
    c.arrange(m);
    sim::ProgramResult r = m.Run();
    ExpectCleanEnd(r, m.machine);

    std::vector<sim::ShellOpening> uninstalls = m.Uninstalls();
    ASSERT_EQ(uninstalls.size(), 1u);
    const sim::ShellOpening& u = uninstalls[0];
    EXPECT_EQ(u.time, 0u);
    EXPECT_EQ(u.verb, L"open");
    EXPECT_EQ(u.file, kInstaller);
    EXPECT_EQ(u.directory, L"C:\\Windows\\system32");
    EXPECT_EQ(u.show, SW_HIDE);
    EXPECT_EQ(u.pid != 0, c.started);

    EXPECT_EQ(m.Package().time, c.packageAt);
    EXPECT_EQ(m.machine.journal.OfKind("process.terminate").size(), c.terminated ? 1u : 0u);
    if (c.terminated) {
        const sim::Process* p = m.machine.FindProcess(u.pid);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->alive);
        EXPECT_EQ(p->exitCode, 0u);
        EXPECT_EQ(m.machine.journal.OfKind("process.terminate")[0].time, kOneMinuteAndASlice);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SetupLauncher, Uninstall,
    testing::Values(
        UninstallCase{"EndsWithinTheFirstSlice",
                      [](SetupMachine& m) {
                          m.SetInstaller({50, 0});
                      },
                      50, false},
        // 1605: the product is not installed.
        UninstallCase{"FailsAfterHalfAMinute",
                      [](SetupMachine& m) {
                          m.SetInstaller({30'000, 1605});
                      },
                      30'000, false},
        UninstallCase{"EndsAtTheLastWait",
                      [](SetupMachine& m) {
                          m.SetInstaller({kOneMinuteAndASlice, 0});
                      },
                      kOneMinuteAndASlice, false},
        UninstallCase{"OneMillisecondTooLong",
                      [](SetupMachine& m) {
                          m.SetInstaller({kOneMinuteAndASlice + 1, 0});
                      },
                      kOneMinuteAndASlice, true},
        UninstallCase{"StillRunningAfterAMinute",
                      [](SetupMachine& m) {
                          m.SetInstaller({sim::ProgramBehaviour::kRunsOn, 0});
                      },
                      kOneMinuteAndASlice, true},
        UninstallCase{"CannotStart",
                      [](SetupMachine& m) {
                          m.SetInstaller({0, 0, ERROR_ACCESS_DENIED});
                      },
                      0, false, false},
        UninstallCase{"InstallerMissing", [](SetupMachine& m) { m.files.Remove(m.installer); }, 0,
                      false, false},
        UninstallCase{"NoProcessHandedBack",
                      [](SetupMachine& m) {
                          m.SetInstaller({5'000, 0, 0, false});
                      },
                      0, false, false},
        UninstallCase{"WaitFails",
                      [](SetupMachine& m) { m.machine.faults.Fail("WaitForSingleObject"); }, 0,
                      false}),
    [](const testing::TestParamInfo<UninstallCase>& row) { return row.param.name; });

TEST(SetupLauncher, RunAndWaitAnswersFalseOnlyWhenItTerminated) {
    struct Row {
        sim::ProgramBehaviour installer;
        BOOL expected;
    };
    for (const Row& row : {Row{{300, 1603}, TRUE}, Row{{sim::ProgramBehaviour::kRunsOn, 0}, FALSE},
                           Row{{0, 0, ERROR_ACCESS_DENIED}, TRUE}}) {
        SetupMachine m;
        m.SetInstaller(row.installer);
        BOOL result = -1;
        m.machine.RunProgram(kSetup, 1, [&] {
            result = RunAndWait(L"C:\\Windows\\system32", kInstaller.c_str(), L"/x");
            return 0;
        });
        EXPECT_EQ(result, row.expected);
    }
}

// Messages that reach the thread while Windows Installer runs.
std::vector<std::pair<uint64_t, UINT>> g_dispatched;

LRESULT CALLBACK RecordingProc(HWND, UINT msg, WPARAM, LPARAM) {
    g_dispatched.emplace_back(sim::M().Now(), msg);
    return 0;
}

TEST(SetupLauncher, AnswersMessagesWithinOneSliceAndNoneEndsTheWait) {
    SetupMachine m;
    m.SetInstaller({5'000, 0});
    auto& windows = m.machine.Model<sim::Windows>();
    HWND window = nullptr;
    g_dispatched.clear();
    // A window of Setup's thread, as a shell hook or an accessibility tool could make
    // one; what it receives must not wait for the uninstall.
    m.machine.At(150, [&] {
        DWORD pid = m.machine.Self().pid;
        window = windows.AddWindow(pid, RECT{0, 0, 1, 1}, L"", false);
        windows.Find(window)->proc = RecordingProc;
        windows.Post(window, WM_USER + 1, 0, 0);
    });
    m.machine.At(250, [&] {
        windows.queues[m.machine.Self().pid].quit = true;
        windows.Post(window, WM_CLOSE, 0, 0);
    });
    m.machine.At(3'333, [&] { windows.Post(window, WM_USER + 2, 0, 0); });

    ExpectCleanEnd(m.Run(), m.machine);
    std::vector<std::pair<uint64_t, UINT>> expected = {
        {200, WM_USER + 1}, {300, WM_CLOSE}, {3'400, WM_USER + 2}};
    EXPECT_EQ(g_dispatched, expected);
    EXPECT_EQ(m.Package().time, 5'000u);
}

TEST(SetupLauncher, MessageMapSendsTheHelpCommandToTheBaseHandler) {
    CBrennicApp app;
    const CWinApp& base = app;
    const AFX_MSGMAP* map = base.GetMessageMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->lpEntries[0].nMessage, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(map->lpEntries[0].nID, 0xE146u);
    EXPECT_TRUE(map->lpEntries[0].pfn == static_cast<AFX_PMSG>(&CWinApp::OnHelp));
    EXPECT_EQ(map->lpEntries[1].nMessage, 0u);
    EXPECT_TRUE(app.OnCmdMsg(ID_HELP));
    EXPECT_FALSE(app.OnCmdMsg(ID_HELP + 1));
}

// Hardening: Windows Installer is started by its full path in the system folder, so that
// a program of that name beside Setup (a download folder), in the working folder, or in
// a private Windows folder that Windows may answer under Remote Desktop is never run
// instead. The working folder stays the Windows directory's "system32".
TEST(SetupLauncher, StartsTheSystemsInstallerNotOnePlantedElsewhere) {
    struct Row {
        const char* what;
        std::wstring windowsDirectory;
        std::wstring planted;
    };
    const std::wstring privateWindows = L"C:\\Users\\ann\\WINDOWS";
    for (const Row& row : {Row{"beside Setup", L"C:\\Windows", L"C:\\Dist\\msiexec.exe"},
                           Row{"in a private Windows folder", privateWindows,
                               privateWindows + L"\\system32\\msiexec.exe"}}) {
        SCOPED_TRACE(row.what);
        SetupMachine m;
        m.files.windowsDirectory = row.windowsDirectory;
        m.shell.AddProgram(row.planted, {0, 0});
        ExpectCleanEnd(m.Run(), m.machine);
        ASSERT_EQ(m.Uninstalls().size(), 1u);
        EXPECT_EQ(m.Uninstalls()[0].file, kInstaller);
        EXPECT_EQ(m.Uninstalls()[0].started, kInstaller);
        EXPECT_EQ(m.Uninstalls()[0].directory, row.windowsDirectory + L"\\system32");
        for (auto& o : m.shell.openings) {
            EXPECT_NE(o.started, row.planted);
        }
    }
}

// Hardening: a Windows or system folder that cannot be read, or that does not fit the
// buffer with "\system32" or "\msiexec.exe" after it, starts nothing; the package is
// opened all the same.
TEST(SetupLauncher, FolderThatCannotBeReadOrDoesNotFitStartsNoUninstall) {
    struct Row {
        size_t length;  // of the Windows directory; the system folder is its "system32"
        bool uninstalls;
    };
    // 238 + "\system32\msiexec.exe" and its null fill the 260 characters exactly.
    for (const Row& row : {Row{238, true}, Row{239, false}, Row{250, false}, Row{259, false},
                           Row{260, false}, Row{400, false}}) {
        SCOPED_TRACE(row.length);
        SetupMachine m;
        m.files.windowsDirectory = L"C:\\" + std::wstring(row.length - 3, L'w');
        m.files.systemDirectory = m.files.windowsDirectory + L"\\system32";
        m.SetInstaller({1'000, 0});
        ExpectCleanEnd(m.Run(), m.machine);
        ASSERT_EQ(m.Uninstalls().size(), row.uninstalls ? 1u : 0u);
        if (row.uninstalls) {
            EXPECT_EQ(m.Uninstalls()[0].file, m.installer);
            EXPECT_EQ(m.Uninstalls()[0].directory, m.files.windowsDirectory + L"\\system32");
        }
        EXPECT_EQ(m.Package().file, kData + L"409.msi");
    }
    for (const char* failing : {"GetWindowsDirectoryW", "GetSystemDirectoryW"}) {
        SCOPED_TRACE(failing);
        SetupMachine m;
        m.machine.faults.Fail(failing);
        ExpectCleanEnd(m.Run(), m.machine);
        EXPECT_TRUE(m.Uninstalls().empty());
        EXPECT_EQ(m.Package().file, kData + L"409.msi");
    }
}

// The folder is what comes before the program path's last backslash. When the path
// cannot be known (hardening: the call fails, the path is cut short by its buffer, or it
// has no backslash), nothing is opened: a package path would begin with "\data\", at the
// root of the current drive, where any local user can create it. The removal still runs.
TEST(SetupLauncher, PackageFolderFollowsTheProgramPathOrNothingIsOpened) {
    std::wstring longFolder = L"C:\\" + std::wstring(1023 - 3 - 10, L'd');  // + "\Setup.exe"
    struct Row {
        std::wstring image;
        bool failing;         // GetModuleFileNameW fails
        std::wstring opened;  // empty: nothing
    };
    for (const Row& row :
         {Row{longFolder + L"\\Setup.exe", false, longFolder + L"\\data\\804.msi"},
          Row{L"C:\\Setup.exe", false, L"C:\\data\\804.msi"}, Row{L"Setup.exe", false, L""},
          Row{kSetup, true, L""}, Row{longFolder + L"x\\Setup.exe", false, L""},
          Row{L"C:\\" + std::wstring(5'000, L'd') + L"\\Setup.exe", false, L""}}) {
        SCOPED_TRACE(testing::Message() << row.image.size() << (row.failing ? " failing" : ""));
        SetupMachine m;
        m.locale.uiLanguage = 0x0804;
        m.files.AddFile(longFolder + L"\\data\\804.msi");
        m.files.AddFile(L"C:\\data\\804.msi");
        m.files.AddFile(L"C:\\data\\409.msi");
        m.files.AddFile(L"C:\\" + std::wstring(5'000, L'd') + L"\\data\\804.msi");
        if (row.failing) {
            m.machine.faults.Fail("GetModuleFileNameW");
        }
        ExpectCleanEnd(m.Run(L"", row.image), m.machine);
        std::vector<sim::ShellOpening> packages = m.Packages();
        if (row.opened.empty()) {
            EXPECT_TRUE(packages.empty());
            EXPECT_TRUE(m.Searches().empty());
        } else {
            ASSERT_EQ(packages.size(), 1u);
            EXPECT_EQ(packages[0].file, row.opened);
        }
        EXPECT_EQ(m.Uninstalls().size(), 1u);
    }
}

// Hardening: before anything can load a library for it, Setup restricts the library
// search to the system folder where the system has the call for it; without the call,
// or when it fails, Setup runs as before.
TEST(SetupLauncher, RestrictsTheLibrarySearchFirstWhereTheSystemCan) {
    struct Row {
        const char* what;
        std::function<void(SetupMachine&)> arrange;
        bool restricted;
    };
    const Row rows[] = {
        {"offered", [](SetupMachine&) {}, true},
        {"not offered", [](SetupMachine& m) { m.librarySearch.Withdraw(); }, false},
        {"refused", [](SetupMachine& m) { m.machine.faults.Fail("SetDefaultDllDirectories"); },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetupMachine m;
        row.arrange(m);
        sim::ProgramResult r = m.Run();
        ExpectCleanEnd(r, m.machine);
        auto set = m.librarySearch.defaultDirectories.find(r.pid);
        ASSERT_EQ(set != m.librarySearch.defaultDirectories.end(), row.restricted);
        if (row.restricted) {
            EXPECT_EQ(set->second, 0x800u);  // LOAD_LIBRARY_SEARCH_SYSTEM32 alone
        }
        // Setup's first calls, before the removal starts.
        const auto& calls = m.machine.faults.calls;
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].name, "GetModuleHandleW");
        EXPECT_EQ(calls[0].detail, L"kernel32");
        EXPECT_EQ(calls[1].name, "GetProcAddress");
        EXPECT_EQ(calls[1].detail, L"SetDefaultDllDirectories");
        if (row.what != std::string("not offered")) {
            ASSERT_GE(calls.size(), 3u);
            EXPECT_EQ(calls[2].name, "SetDefaultDllDirectories");
        }
        EXPECT_EQ(m.Uninstalls().size(), 1u);
        EXPECT_EQ(m.Package().file, kData + L"409.msi");
    }
}

TEST(SetupLauncher, BoundedTextFailsWholeRatherThanCutShort) {
    WCHAR five[5];
    EXPECT_TRUE(BoundedText(five).Append(L"ab").Append(L"cd").Complete());
    EXPECT_EQ(std::wstring(five), L"abcd");
    EXPECT_FALSE(BoundedText(five).Append(L"abc").Append(L"de").Complete());
    EXPECT_EQ(std::wstring(five), L"");
    EXPECT_FALSE(BoundedText(five).Append(L"abcdef").Append(L"").Complete());
    EXPECT_EQ(std::wstring(five), L"");

    struct Hex {
        unsigned value;
        const wchar_t* text;
    };
    for (const Hex& h : {Hex{0, L"0"}, Hex{0x409, L"409"}, Hex{0x0C0A, L"c0a"},
                         Hex{0xFFFF, L"ffff"}, Hex{0x10000, L"10000"}}) {
        WCHAR out[8];
        EXPECT_TRUE(BoundedText(out).AppendHex(h.value).Complete());
        EXPECT_EQ(std::wstring(out), h.text);
    }
    WCHAR four[4];
    EXPECT_FALSE(BoundedText(four).Append(L"x").AppendHex(0xFFFF).Complete());
    EXPECT_EQ(std::wstring(four), L"");
}

}  // namespace
