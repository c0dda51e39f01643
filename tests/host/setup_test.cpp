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
// English.
struct SetupMachine {
    SetupMachine()
        : files(machine.Model<sim::Files>()),
          shell(machine.Model<sim::Shell>()),
          locale(machine.Model<sim::UserLocale>()) {
        files.AddFile(kSetup);
        files.AddFile(kData + L"409.msi");
        SetInstaller({2'000, 0});
        locale.Offer();
        machine.faults.record = true;
    }

    void SetInstaller(sim::ProgramBehaviour behaviour) {
        installer = files.windowsDirectory + L"\\system32\\msiexec.exe";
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

    // The one request that opened a package.
    sim::ShellOpening Package() const {
        std::vector<sim::ShellOpening> packages;
        for (auto& o : shell.openings) {
            if (o.parameters != kUninstallParameters) {
                packages.push_back(o);
            }
        }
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

// Hardening: Windows Installer is started by its full path, so that a program of that
// name beside Setup (a download folder) or in the working folder is never run instead.
TEST(SetupLauncher, StartsTheSystemsInstallerNotOnePlantedBesideIt) {
    SetupMachine m;
    m.shell.AddProgram(L"C:\\Dist\\msiexec.exe", {0, 0});
    ExpectCleanEnd(m.Run(), m.machine);
    ASSERT_EQ(m.Uninstalls().size(), 1u);
    EXPECT_EQ(m.Uninstalls()[0].started, kInstaller);
    for (auto& o : m.shell.openings) {
        EXPECT_NE(o.started, L"C:\\Dist\\msiexec.exe");
    }
}

// Hardening: a Windows directory that does not fit the buffer, with "\system32" and
// "\msiexec.exe" after it, starts nothing; the package is opened all the same.
TEST(SetupLauncher, WindowsDirectoryTooLongForItsBufferStartsNoUninstall) {
    struct Row {
        size_t length;  // of the Windows directory
        bool uninstalls;
    };
    // 238 + "\system32\msiexec.exe" and its null fill the 260 characters exactly.
    for (const Row& row : {Row{238, true}, Row{239, false}, Row{250, false}, Row{259, false},
                           Row{260, false}, Row{400, false}}) {
        SCOPED_TRACE(row.length);
        SetupMachine m;
        m.files.windowsDirectory = L"C:\\" + std::wstring(row.length - 3, L'w');
        m.SetInstaller({1'000, 0});
        ExpectCleanEnd(m.Run(), m.machine);
        ASSERT_EQ(m.Uninstalls().size(), row.uninstalls ? 1u : 0u);
        if (row.uninstalls) {
            EXPECT_EQ(m.Uninstalls()[0].file, m.installer);
            EXPECT_EQ(m.Uninstalls()[0].directory, m.files.windowsDirectory + L"\\system32");
        }
        EXPECT_EQ(m.Package().file, kData + L"409.msi");
    }
    SetupMachine failing;
    failing.machine.faults.Fail("GetWindowsDirectoryW");
    ExpectCleanEnd(failing.Run(), failing.machine);
    EXPECT_TRUE(failing.Uninstalls().empty());
    EXPECT_EQ(failing.Package().file, kData + L"409.msi");
}

// The folder is what comes before the program path's last backslash; without one it is
// empty. A path cut short by its buffer (hardening) has no folder to trust, so only the
// fallback is opened, as for a path without a folder.
TEST(SetupLauncher, PackageFolderFollowsTheProgramPath) {
    std::wstring longFolder = L"C:\\" + std::wstring(1023 - 3 - 10, L'd');  // + "\Setup.exe"
    struct Row {
        std::wstring image;
        std::wstring opened;
    };
    for (const Row& row :
         {Row{L"Setup.exe", L"\\data\\409.msi"},
          Row{longFolder + L"\\Setup.exe", longFolder + L"\\data\\804.msi"},
          Row{longFolder + L"x\\Setup.exe", L"\\data\\409.msi"},
          Row{L"C:\\" + std::wstring(5'000, L'd') + L"\\Setup.exe", L"\\data\\409.msi"}}) {
        SCOPED_TRACE(row.image.size());
        SetupMachine m;
        m.locale.uiLanguage = 0x0804;
        m.files.AddFile(longFolder + L"\\data\\804.msi");
        m.files.AddFile(L"C:\\" + std::wstring(5'000, L'd') + L"\\data\\804.msi");
        ExpectCleanEnd(m.Run(L"", row.image), m.machine);
        EXPECT_EQ(m.Package().file, row.opened);
        EXPECT_EQ(m.Uninstalls().size(), 1u);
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
