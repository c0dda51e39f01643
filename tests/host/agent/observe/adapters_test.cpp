// The graphics adapter inventory: binding the display kernel's entry points and listing
// the hardware adapters with their node counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/observe/adapters.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

// Carries the outcome of one enumeration out of the simulated program, so that a test can still
// check it after that program has ended.
struct Listing {
    BOOL result = FALSE;
    std::vector<AdapterInfo> adapters;
};

// Binds and lists as the start-up does, in a process of its own, and checks that the
// listing left nothing behind: no handle, allocation, adapter handle or device set.
Listing List(Laptop& laptop) {
    // Declared outside the lambda and captured by reference: the simulated program fills it in,
    // and it outlives that program.
    Listing listing;
    sim::ProgramResult r = laptop.machine.RunProgram(L"KORVA.exe", test::kSession, [&] {
        // The result of the binding is not checked here. If an entry point were missing,
        // EnumerateAdapters would return FALSE and the test would see that in the listing.
        BindKernelThunks();
        listing.result = EnumerateAdapters(listing.adapters);
        return 0;
    });
    // These checks run for every test that goes through List, so a test that injects a failure
    // also proves that the failing path released what it had acquired. The counters belong to the
    // laptop and must still be zero after the program is gone.
    EXPECT_TRUE(r.Ended());
    EXPECT_TRUE(r.handlesAtExit.empty());
    EXPECT_EQ(r.localAllocsAtExit, 0u);
    EXPECT_EQ(laptop.gpu.adapterHandlesReclaimed, 0u);
    EXPECT_EQ(laptop.gpu.deviceSetsReclaimed, 0u);
    EXPECT_TRUE(laptop.machine.misuse.empty());
    return listing;
}

// LUID is a plain Windows structure without an equality operator, so both halves have to be
// compared by hand.
bool SameLuid(const LUID& a, const LUID& b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

TEST(AdapterInventory, ListsHardwareAdaptersInOrderWithTheirNodesAndSkipsSoftwareRendering) {
    Laptop laptop;  // hardware adapter, then the software render adapter
    // The returned index counts the simulated adapters, not the listed ones. The software adapter
    // lies between the two hardware ones and is skipped, so the adapter at this index is expected
    // as entry 1 of the listing.
    size_t second = laptop.gpu.AddAdapter(L"Velmar Discrete Graphics", 0);
    Listing listing = List(laptop);
    EXPECT_TRUE(listing.result);
    // Has to be an ASSERT, because the lines below index both entries and a shorter list would be
    // read past its end.
    ASSERT_EQ(listing.adapters.size(), 2u);
    EXPECT_TRUE(SameLuid(listing.adapters[0].AdapterLuid, laptop.gpu.adapters[0].luid));
    EXPECT_EQ(listing.adapters[0].NodeCount, test::kHardwareNodes);
    // An adapter that reports no nodes is listed all the same.
    EXPECT_TRUE(SameLuid(listing.adapters[1].AdapterLuid, laptop.gpu.adapters[second].luid));
    EXPECT_EQ(listing.adapters[1].NodeCount, 0u);
    // Every adapter that was opened was closed again.
    EXPECT_EQ(laptop.machine.faults.Count("D3DKMTOpenAdapterFromDeviceName"),
              laptop.machine.faults.Count("D3DKMTCloseAdapter"));
}

// Only devices that are there now: an interface whose device was removed stays
// registered, and listing it would cost a failing open at every start.
TEST(AdapterInventory, AsksForThePresentDevicesOfTheAdapterInterface) {
    Laptop laptop;
    // Recording must be on before the listing runs: the loop below reads the text of the recorded
    // calls, not just a count of them.
    laptop.machine.faults.record = true;
    List(laptop);
    std::vector<std::wstring> asked;
    for (const sim::CallInfo& c : laptop.machine.faults.calls) {
        // Collects each matching call instead of stopping at the first. The comparison below is
        // with a list of one, so a second request, even one with the right flags, fails the test
        // as well.
        if (c.name == "SetupDiGetClassDevsW") {
            asked.push_back(c.detail);
        }
    }
    // DIGCF_PRESENT | DIGCF_DEVICEINTERFACE
    EXPECT_EQ(asked, std::vector<std::wstring>{
                         sim::GuidText(sim::Graphics::kDisplayAdapterInterface) + L" flags=0x12"});
}

TEST(AdapterInventory, ListingAgainStartsFromEmpty) {
    Laptop laptop;
    laptop.RunOnApp([](CKORVAApp& app) {
        // The app comes with its list already filled with the one hardware adapter. Passing that
        // same list in again would give 2 entries if the enumeration appended to it without
        // clearing it first.
        ASSERT_EQ(app.m_Adapters.size(), 1u);
        EXPECT_TRUE(EnumerateAdapters(app.m_Adapters));
        EXPECT_EQ(app.m_Adapters.size(), 1u);
    });
}

TEST(AdapterInventory, OnlyTheSoftwareRenderAdapterEndsTheAgentBeforeItTouchesAnything) {
    Laptop laptop;
    // With the only hardware device no longer present, just the software render adapter is left to
    // enumerate. It is skipped, so the list stays empty and the result is FALSE.
    laptop.gpu.adapters[test::kHardwareAdapter].present = false;
    Listing listing = List(laptop);
    EXPECT_FALSE(listing.result);
    EXPECT_TRUE(listing.adapters.empty());

    // The whole agent now runs on the same laptop. Having no adapter is an orderly end with exit
    // code 0, and it must come before the registry is opened, anything is written to the journal
    // or the driver's device is opened.
    sim::ProgramResult r = laptop.RunAgent();
    ASSERT_TRUE(r.Ended());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(laptop.machine.faults.Count("RegOpenKeyExW"), 0u);
    EXPECT_TRUE(laptop.machine.journal.Entries().empty());
    EXPECT_EQ(laptop.driver.opens, 0u);
}

TEST(AdapterInventory, OnlyTheExactSoftwareRenderDescriptionIsLeftOut) {
    // One description as the platform might deliver it, with the outcome expected.
    // sizeQuerySucceeds comes last and defaults to false, so that only the rows about an unusual
    // size query need to name it.
    struct Case {
        const wchar_t* description;
        bool terminated;
        bool hasDescription;
        bool listed;
        bool sizeQuerySucceeds = false;
    };
    // The match is exact in case and in length: a lower-case copy, a longer text and a text one
    // letter short are all listed as hardware. An adapter is left out if its text matches exactly
    // or cannot be read, and an empty text counts as read.
    const Case cases[] = {
        {L"Microsoft Basic Render Driver", true, true, false},
        {L"microsoft basic render driver", true, true, true},
        {L"Microsoft Basic Render Driver (WDDM)", true, true, true},
        {L"Microsoft Basic Render Drive", true, true, true},
        {L"", true, true, true},
        // Without a terminating null the text ends with the buffer.
        {L"Microsoft Basic Render Driver", false, true, false},
        {L"Microsoft Basic Render Drive", false, true, true},
        // Read as no bytes at all: empty, and so not the software render adapter.
        {L"", false, true, true},
        // A description that cannot be read cannot clear the adapter.
        {L"Velmar Integrated Graphics", true, false, false},
        {L"Microsoft Basic Render Driver", true, false, false},
        // A size query that succeeds with bytes to read says nothing about the text.
        {L"Microsoft Basic Render Driver", true, true, false, true},
        {L"Velmar Integrated Graphics", true, true, true, true},
        {L"", true, true, true, true},
    };
    for (const Case& c : cases) {
        // Many rows share the same text, so the trace also prints the flags; the description alone
        // would not tell which row failed.
        SCOPED_TRACE(testing::Message() << "\"" << sim::Narrow(c.description) << "\" terminated "
                                        << c.terminated << " readable " << c.hasDescription
                                        << " size query succeeds " << c.sizeQuerySucceeds);
        // A new laptop for each row keeps the settings of one row from reaching the next.
        Laptop laptop;
        sim::GraphicsAdapter& a = laptop.gpu.adapters[test::kHardwareAdapter];
        a.description = c.description;
        a.descriptionTerminated = c.terminated;
        a.hasDescription = c.hasDescription;
        a.sizeQuerySucceeds = c.sizeQuerySucceeds;
        Listing listing = List(laptop);
        // The laptop's own software render adapter is enumerated in every row but not listed, so
        // the count depends on the altered adapter alone: 1 or 0. The result follows the count,
        // and an empty list means FALSE.
        EXPECT_EQ(listing.adapters.size(), c.listed ? 1u : 0u);
        EXPECT_EQ(listing.result, c.listed ? TRUE : FALSE);
    }
}

TEST(AdapterInventory, DescriptionIsComparedWithinItsBuffer) {
    const std::wstring text = L"Microsoft Basic Render Driver";
    // Buffers of exactly the given size, so that the sanitizers see a read past the end.
    auto check = [](const std::wstring& chars, DWORD bytes) {
        // At least one byte is allocated, so a size of 0 still comes with a valid pointer. The
        // function is told the real size, 0, and must not read that byte.
        std::unique_ptr<BYTE[]> buffer(new BYTE[bytes ? bytes : 1]);
        // Copies no more than the smaller of the two sizes, since some checks announce fewer bytes
        // than the text has and others more. For exact + 1 with an added X, only the first byte of
        // the X is copied.
        std::memcpy(buffer.get(), chars.data(),
                    std::min<size_t>(bytes, chars.size() * sizeof(WCHAR)));
        return IsSoftwareRenderAdapter(buffer.get(), bytes);
    };
    // The text has 29 characters, which makes 58 bytes with two-byte characters. No terminating
    // null is counted, so the first check below covers a text that fills its buffer to the last
    // byte.
    const DWORD exact = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    EXPECT_TRUE(check(text, exact));
    EXPECT_TRUE(check(text + L'\0', exact + sizeof(WCHAR)));
    // Five more characters are the null and the four letters of "tail". The comparison stops at
    // the first null, so whatever follows it in the buffer does not matter.
    EXPECT_TRUE(check(text + L'\0' + L"tail", exact + 5 * sizeof(WCHAR)));
    // A byte that does not make a whole character is not read.
    EXPECT_TRUE(check(text + L'X', exact + 1));
    // Announces 28 characters although the source text has 29. A comparison that ran on to the
    // full length would read past the buffer, and one that stopped early would wrongly report a
    // match.
    EXPECT_FALSE(check(text, exact - sizeof(WCHAR)));
    // Here the X is a whole character, so the text is 30 characters long and no longer equal. With
    // only one byte of it, as in the check above, it is ignored.
    EXPECT_FALSE(check(text + L'X', exact + sizeof(WCHAR)));
    EXPECT_FALSE(check(L"", 0));
    // A null pointer with size 0 must be answered without being read, and it counts as an empty
    // description, which is not the software render adapter.
    EXPECT_FALSE(IsSoftwareRenderAdapter(nullptr, 0));
}

TEST(AdapterInventory, AFailingMemberIsDroppedAloneAndItsAdapterHandleClosed) {
    // Each row breaks one step for adapter 0. The arrange member is a plain function pointer, so
    // its lambda cannot capture anything and is handed the laptop and the device path as
    // arguments.
    struct Case {
        const char* what;
        void (*arrange)(Laptop&, const std::wstring& path);
    };
    // Adapter 0 is enumerated first, which is what the numbered failures rely on: the first
    // LocalAlloc is its detail buffer and the second its description buffer. A change in the order
    // or number of allocations would move these failures to another step or another adapter.
    const Case cases[] = {
        {"open refused", [](Laptop& l, const std::wstring&) { l.gpu.adapters[0].failOpen = true; }},
        {"adapter query failed",
         [](Laptop& l, const std::wstring&) { l.gpu.adapters[0].failAdapterQuery = true; }},
        // An interface that vanishes after it was enumerated reports no size at all.
        {"size query failed",
         [](Laptop& l, const std::wstring& path) {
             // The predicate is called later, while List runs and after arrange has returned, so
             // it holds its own copy of the path. Matching on the path limits the failure to this
             // one interface.
             l.machine.faults.FailWhen([path](const sim::CallInfo& c) {
                 return c.name == "SetupDiGetDeviceInterfaceDetailW" && c.detail == path;
             });
         }},
        {"detail record not read",
         [](Laptop& l, const std::wstring& path) {
             // Call 1 of this name asks for the size and call 2 reads the record. Failing only
             // call 2 reaches the path where the buffer is already allocated and has to be freed.
             l.machine.faults.FailWhen([path](const sim::CallInfo& c) {
                 return c.name == "SetupDiGetDeviceInterfaceDetailW" && c.detail == path &&
                        c.nthOfName == 2;
             });
         }},
        {"description size query failed",
         [](Laptop& l, const std::wstring& path) {
             l.machine.faults.FailWhen([path](const sim::CallInfo& c) {
                 return c.name == "SetupDiGetDeviceRegistryPropertyW" && c.detail == path;
             });
         }},
        {"detail buffer not allocated",
         [](Laptop& l, const std::wstring&) { l.machine.faults.FailNth("LocalAlloc", 1); }},
        {"description buffer not allocated",
         [](Laptop& l, const std::wstring&) { l.machine.faults.FailNth("LocalAlloc", 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        // This healthy adapter is the control: it comes after the broken one, so finding it in the
        // list shows that the walk went on past the failure.
        size_t other = laptop.gpu.AddAdapter(L"Velmar Discrete Graphics", 2);
        c.arrange(laptop, laptop.gpu.adapters[0].devicePath);
        Listing listing = List(laptop);
        EXPECT_TRUE(listing.result);
        ASSERT_EQ(listing.adapters.size(), 1u);
        EXPECT_TRUE(SameLuid(listing.adapters[0].AdapterLuid, laptop.gpu.adapters[other].luid));
        // A refused open yields no handle, so it is taken off the number of opens before that is
        // compared with the closes. In the row where the adapter query fails the open did succeed,
        // and the handle must be closed although the adapter is dropped.
        EXPECT_EQ(laptop.machine.faults.Count("D3DKMTOpenAdapterFromDeviceName") -
                      (laptop.gpu.adapters[0].failOpen ? 1 : 0),
                  laptop.machine.faults.Count("D3DKMTCloseAdapter"));
    }
}

// What korva-record tells from the listing: each description read, then what became of
// the adapter; a watched listing lists exactly what an unwatched one does.
TEST(AdapterInventory, AWatchHearsWhatTheListingMet) {
    // Turns the events into readable lines, so that one comparison checks their order, their
    // number and the descriptions. The callback is static and reaches its object through the
    // context pointer, which must therefore be the address of a Heard.
    struct Heard {
        std::vector<std::string> events;
        static void Seen(void* context, AdapterEvent event, const BYTE* description, DWORD bytes) {
            // Indexed by the value of the event, so the names must stay in the order in which
            // AdapterEvent declares its members.
            static const char* const kNames[] = {"no set", "described", "listed", "not opened",
                                                 "not queried"};
            std::string text = kNames[static_cast<int>(event)];
            if (event == AdapterEvent::Described) {
                std::wstring wide(reinterpret_cast<const WCHAR*>(description),
                                  bytes / sizeof(WCHAR));
                // Cuts the text at its first null. Without one, find returns npos and substr keeps
                // the whole text, so both forms of description print alike.
                text += " \"" + sim::Narrow(wide.substr(0, wide.find(L'\0'))) + "\"";
            }
            static_cast<Heard*>(context)->events.push_back(text);
        }
    };
    for (bool deviceSet : {true, false}) {
        SCOPED_TRACE(deviceSet);
        Laptop laptop;  // the integrated adapter, then the software render adapter
        // AddAdapter returns the index of the new adapter, which is used at once to set the one
        // property that makes it fail.
        laptop.gpu.adapters[laptop.gpu.AddAdapter(L"Refuses", 1)].failOpen = true;
        laptop.gpu.adapters[laptop.gpu.AddAdapter(L"No statistics", 1)].failAdapterQuery = true;
        laptop.gpu.adapters[laptop.gpu.AddAdapter(L"Unread", 1)].hasDescription = false;
        laptop.gpu.AddAdapter(L"", 2);
        if (!deviceSet) {
            laptop.machine.faults.Fail("SetupDiGetClassDevsW");
        }
        Heard heard;
        const AdapterWatch watch = {Heard::Seen, &heard};
        std::vector<AdapterInfo> watched, unwatched;
        laptop.machine.RunProgram(L"korva-record.exe", test::kSession, [&] {
            BindKernelThunks();
            // Both listings run in the same program on the same adapters, so a difference between
            // them can only come from the watch.
            EnumerateAdapters(watched, &watch);
            EnumerateAdapters(unwatched);
            return 0;
        });
        // A description that could not be read causes no event at all, which is why "Unread" does
        // not appear here. The software render adapter is described, but no second event follows.
        // The adapter with the empty description is heard and listed.
        const std::vector<std::string> expected =
            deviceSet ? std::vector<std::string>{"described \"Velmar Integrated Graphics\"",
                                                 "listed",
                                                 "described \"Microsoft Basic Render Driver\"",
                                                 "described \"Refuses\"",
                                                 "not opened",
                                                 "described \"No statistics\"",
                                                 "not queried",
                                                 "described \"\"",
                                                 "listed"}
                      : std::vector<std::string>{"no set"};
        EXPECT_EQ(heard.events, expected);
        // Equal sizes are asserted before the loop, which uses one index for both lists. The 2
        // listed are the integrated adapter and the one with an empty description.
        ASSERT_EQ(watched.size(), unwatched.size());
        EXPECT_EQ(watched.size(), deviceSet ? 2u : 0u);
        for (size_t i = 0; i < watched.size(); ++i) {
            EXPECT_TRUE(SameLuid(watched[i].AdapterLuid, unwatched[i].AdapterLuid));
            EXPECT_EQ(watched[i].NodeCount, unwatched[i].NodeCount);
        }
    }
}

TEST(AdapterInventory, TheWalkEndsAtTheFirstFailedEnumerationAndNeedsADeviceSet) {
    Laptop laptop;
    laptop.gpu.AddAdapter(L"Velmar Discrete Graphics", 2);
    // Enumeration call 1 delivers the hardware adapter and call 2 fails, which ends the walk. The
    // discrete adapter would have come third and is never reached, though it is healthy. What was
    // found before the failure is kept.
    laptop.machine.faults.FailNth("SetupDiEnumDeviceInterfaces", 2);
    Listing listing = List(laptop);
    ASSERT_EQ(listing.adapters.size(), 1u);
    EXPECT_TRUE(SameLuid(listing.adapters[0].AdapterLuid, laptop.gpu.adapters[0].luid));

    Laptop noSet;
    noSet.machine.faults.Fail("SetupDiGetClassDevsW");
    listing = List(noSet);
    EXPECT_FALSE(listing.result);
    EXPECT_TRUE(listing.adapters.empty());
    // When no device set was obtained there is nothing to destroy, and the invalid handle must not
    // be passed on.
    EXPECT_EQ(noSet.machine.faults.Count("SetupDiDestroyDeviceInfoList"), 0u);
}

TEST(AdapterInventory, AMissingEntryPointFailsBindingAndLeavesTheListAlone) {
    for (const char* name :
         {"D3DKMTOpenAdapterFromDeviceName", "D3DKMTCloseAdapter", "D3DKMTQueryStatistics"}) {
        SCOPED_TRACE(name);
        Laptop laptop;
        // The export is taken away before the program starts, so the binding finds gdi32 loaded
        // but one of its three functions gone.
        laptop.machine.Model<sim::Modules>().RemoveExport(L"gdi32.dll", name);
        laptop.machine.RunProgram(L"KORVA.exe", test::kSession, [] {
            // The pointers are globals and may still hold an earlier binding. They are cleared so
            // that the result depends on this binding alone.
            g_pfnOpenAdapterFromDeviceName = nullptr;
            g_pfnCloseAdapter = nullptr;
            g_pfnQueryStatistics = nullptr;
            EXPECT_FALSE(BindKernelThunks());
            // A made-up entry with LowPart 7 and 3 nodes. If the enumeration cleared the list
            // before it checked the pointers, the entry would be gone; it has to refuse first and
            // leave the caller's list as it was.
            std::vector<AdapterInfo> adapters{{{7, 0}, 3}};
            EXPECT_FALSE(EnumerateAdapters(adapters));
            EXPECT_EQ(adapters.size(), 1u);
            EXPECT_EQ(adapters[0].AdapterLuid.LowPart, 7u);
            return 0;
        });
        EXPECT_EQ(laptop.machine.faults.Count("SetupDiGetClassDevsW"), 0u);
    }
    // The agent does not start without them.
    Laptop laptop;
    // One missing export out of three is enough. The agent must end before it opens the registry.
    laptop.machine.Model<sim::Modules>().RemoveExport(L"gdi32.dll", "D3DKMTQueryStatistics");
    sim::ProgramResult r = laptop.RunAgent();
    EXPECT_TRUE(r.Ended());
    EXPECT_EQ(laptop.machine.faults.Count("RegOpenKeyExW"), 0u);
}

TEST(AdapterInventory, WithoutGdi32ThePointersKeepWhatTheyHad) {
    Laptop laptop;
    laptop.machine.RunProgram(L"KORVA.exe", test::kSession, [&] {
        EXPECT_TRUE(BindKernelThunks());
        // Remembered to show that a binding without the library neither clears nor replaces what
        // an earlier one stored.
        PFN_KMT_QUERY_STATISTICS bound = g_pfnQueryStatistics;
        laptop.machine.Model<sim::Modules>().Unload(L"gdi32.dll");
        EXPECT_TRUE(BindKernelThunks());
        EXPECT_EQ(g_pfnQueryStatistics, bound);
        // The binding reports whether all the pointers are set, not whether it looked them up just
        // now. With gdi32 gone, the kept pointers are enough for TRUE, but one cleared pointer
        // cannot be filled again and gives FALSE.
        g_pfnQueryStatistics = nullptr;
        EXPECT_FALSE(BindKernelThunks());
        return 0;
    });
}

}  // namespace
