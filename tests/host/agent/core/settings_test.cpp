// The tuning values read once from the machine-wide key.
#include <gtest/gtest.h>

#include <cstring>

#include "agent/core/settings.h"
#include "support/laptop.h"

namespace {

// Snapshot of the five tuning fields, so that one comparison also catches a change in a field the
// test did not set. Floats are compared exactly, which works because they come from whole numbers
// small enough to be held without rounding.
struct Tuning {
    DWORD interval;
    DWORD count;
    float promote;
    float demote;
    float backlight;
    bool operator==(const Tuning& o) const {
        return interval == o.interval && count == o.count && promote == o.promote &&
               demote == o.demote && backlight == o.backlight;
    }
};

// GoogleTest prints a failed comparison through this operator; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Tuning& t) {
    return os << "{" << t.interval << ", " << t.count << ", " << t.promote << ", " << t.demote
              << ", " << t.backlight << "}";
}

const Tuning kDefaults{1000, 5, 180.0f, 160.0f, 20.0f};

// Reads the settings the way start-up does, on an application object of a process.
Tuning Load(test::Laptop& laptop) {
    Tuning t{};
    // Each call constructs a new application object, so no field carries over from an earlier
    // load. The registry belongs to the laptop, so values set before one load are still there for
    // the next.
    laptop.machine.RunProgram(L"KORVA.exe", test::kSession, [&] {
        CKORVAApp app;
        app.LoadSettings();
        t = {app.m_SamplingInterval, app.m_RefSamplingCount, app.m_PromoteThreshold,
             app.m_DemoteThreshold, app.m_BacklightThreshold};
        return 0;
    });
    return t;
}

// Type and bytes are passed separately so that a test can store a type that does not match its
// data.
void Set(test::Laptop& laptop, const wchar_t* name, DWORD type, std::vector<BYTE> bytes) {
    laptop.registry.SetValue(HKEY_LOCAL_MACHINE, test::kSettingsKey, name, type, bytes);
}

// Copies the number in host byte order: on a little-endian host 0x11223344 becomes 44 33 22 11.
std::vector<BYTE> Bytes(DWORD v) {
    std::vector<BYTE> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

TEST(AgentSettings, DefaultsWithoutTheKeyOrAnyValue) {
    test::Laptop laptop;
    EXPECT_EQ(Load(laptop), kDefaults);
    // Now the key exists but holds only an unrelated name, so each lookup fails by itself rather
    // than the opening of the key.
    laptop.registry.SetValue(HKEY_LOCAL_MACHINE, test::kSettingsKey, L"Other", REG_DWORD, Bytes(1));
    EXPECT_EQ(Load(laptop), kDefaults);
}

TEST(AgentSettings, EachValueReplacesOnlyItsField) {
    test::Laptop laptop;
    Set(laptop, L"DemoteThreshold", REG_DWORD, Bytes(150));
    Tuning expected = kDefaults;
    expected.demote = 150.0f;
    EXPECT_EQ(Load(laptop), expected);

    Set(laptop, L"SamplingInterval", REG_DWORD, Bytes(250));
    Set(laptop, L"RefSamplingCount", REG_DWORD, Bytes(0));
    Set(laptop, L"PromoteThreshold", REG_DWORD, Bytes(100));
    Set(laptop, L"BacklightThreshold", REG_DWORD, Bytes(0));
    // The demote value of 150 is still stored from the first half. Zeros are taken as given and do
    // not fall back to the defaults.
    EXPECT_EQ(Load(laptop), (Tuning{250, 0, 100.0f, 150.0f, 0.0f}));
}

TEST(AgentSettings, TypeIsNotLookedAtButLengthIs) {
    test::Laptop laptop;
    // Eight-byte numbers and strings of more than one character do not fit in four
    // bytes and are ignored; four raw bytes of any type are a number.
    Set(laptop, L"SamplingInterval", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    Set(laptop, L"RefSamplingCount", REG_SZ, {'1', 0, '0', 0, 0, 0});
    Set(laptop, L"PromoteThreshold", REG_BINARY, Bytes(200));
    Set(laptop, L"DemoteThreshold", REG_SZ, {'7', 0, 0, 0});  // "7" fits: bytes 0x37 0 0 0
    EXPECT_EQ(Load(laptop), (Tuning{1000, 5, 200.0f, 55.0f, 20.0f}));
}

TEST(AgentSettings, ShortValuesReplaceOnlyTheLowOrderBytesOfTheSharedBuffer) {
    test::Laptop laptop;
    Set(laptop, L"SamplingInterval", REG_DWORD, Bytes(0x11223344));
    Set(laptop, L"RefSamplingCount", REG_BINARY, {0x05});
    Set(laptop, L"PromoteThreshold", REG_BINARY, {0x00, 0x01});
    // "DemoteThreshold" is missing: its read changes neither its field nor the buffer.
    Set(laptop, L"BacklightThreshold", REG_BINARY, {0x07});
    Tuning t = Load(laptop);
    EXPECT_EQ(t.interval, 0x11223344u);
    // One byte, 05, replaces the lowest byte left by the interval: 0x11223344 becomes 0x11223305.
    // The expectations depend on the order in which the values are read.
    EXPECT_EQ(t.count, 0x11223305u);
    EXPECT_EQ(t.promote, static_cast<float>(0x11220100u));
    EXPECT_EQ(t.demote, 160.0f);
    // Floats of this size are 32 apart, so 0x11220107 rounds to 0x11220100, the same float as the
    // promote threshold.
    EXPECT_EQ(t.backlight, static_cast<float>(0x11220107u));
}

TEST(AgentSettings, ConversionOfRawBytes) {
    // The lowest-order byte comes first.
    const BYTE le[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(DwordFromRegistryBytes(le), 0x12345678u);
    const BYTE high[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(DwordFromRegistryBytes(high), 0xFFFFFFFFu);
    struct {
        DWORD in;
        float out;
    } cases[] = {{0, 0.0f},
                 {180, 180.0f},
                 {16777216, 16777216.0f},
                 {16777217, 16777216.0f},  // nearest float
                 {0xFFFFFFFFu, 4294967296.0f}};
    for (auto& c : cases) {
        EXPECT_EQ(ThresholdFromRegistry(c.in), c.out) << c.in;
    }
}

TEST(AgentSettings, ReadOnceAtStartUp) {
    test::Laptop laptop;
    Set(laptop, L"SamplingInterval", REG_DWORD, Bytes(500));
    // Zero differs from both stored values, so the check fails if the callback that samples the
    // field does not run.
    DWORD seen = 0;
    laptop.machine.At(1'200, [&] {
        laptop.registry.SetDword(HKEY_LOCAL_MACHINE, test::kSettingsKey, L"SamplingInterval", 100);
    });
    laptop.machine.At(1'300, [&] { seen = g_pApp->m_SamplingInterval; });
    laptop.CloseAgentAt(2'100);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_EQ(seen, 500u);
    EXPECT_EQ(laptop.machine.faults.Count("RegOpenKeyExW"), 1u);
}

}  // namespace
