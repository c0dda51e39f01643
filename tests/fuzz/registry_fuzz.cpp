// The tuning values as the registry hands them over: the five values with any type and
// any data of up to nine bytes, read by LoadSettings through the simulated registry and
// compared with a model of the rules (four bytes or fewer into a buffer zeroed once, as a
// little-endian number; anything longer ignored; thresholds through double precision).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/core/app.h"
#include "agent/core/settings.h"
#include "sim/machine.h"
#include "sim/registry_model.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

const wchar_t* const kNames[] = {L"SamplingInterval", L"RefSamplingCount", L"PromoteThreshold",
                                 L"DemoteThreshold", L"BacklightThreshold"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);

    // The conversions alone.
    BYTE raw[4];
    for (BYTE& b : raw) {
        b = in.ConsumeIntegral<uint8_t>();
    }
    DWORD number = DwordFromRegistryBytes(raw);
    Require(number == (static_cast<DWORD>(raw[0]) | static_cast<DWORD>(raw[1]) << 8 |
                       static_cast<DWORD>(raw[2]) << 16 | static_cast<DWORD>(raw[3]) << 24));
    float threshold = ThresholdFromRegistry(number);
    Require(threshold == static_cast<float>(static_cast<double>(number)) && threshold >= 0.0f);

    // The registry as an installation, or anybody, may have left it.
    sim::Machine machine;
    auto& registry = machine.Model<sim::Registry>();
    bool keyPresent = in.ConsumeBool();
    struct Value {
        bool present;
        DWORD type;
        std::vector<BYTE> bytes;
    } values[5];
    for (Value& v : values) {
        v.present = keyPresent && in.ConsumeBool();
        v.type = in.ConsumeIntegralInRange<DWORD>(0, 11);
        v.bytes = in.ConsumeBytes<BYTE>(in.ConsumeIntegralInRange<size_t>(0, 9));
    }
    if (keyPresent) {
        registry.SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmar\\Tarnis", L"Other", REG_SZ, {});
    }
    for (int i = 0; i < 5; ++i) {
        if (values[i].present) {
            registry.SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmar\\Tarnis", kNames[i],
                              values[i].type, values[i].bytes);
        }
    }

    // What the rules give.
    DWORD expected[5] = {1000, 5, 180, 160, 20};
    bool taken[5] = {};
    BYTE buffer[4] = {0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        if (values[i].present && values[i].bytes.size() <= 4) {
            if (!values[i].bytes.empty()) {
                std::memcpy(buffer, values[i].bytes.data(), values[i].bytes.size());
            }
            std::memcpy(&expected[i], buffer, 4);
            taken[i] = true;
        }
    }

    sim::ProgramResult r = machine.RunProgram(L"KORVA.exe", 1, [&] {
        CKORVAApp app;
        app.LoadSettings();
        Require(app.m_SamplingInterval == expected[0]);
        Require(app.m_RefSamplingCount == expected[1]);
        const float thresholds[3] = {app.m_PromoteThreshold, app.m_DemoteThreshold,
                                     app.m_BacklightThreshold};
        const float defaults[3] = {180.0f, 160.0f, 20.0f};
        for (int i = 0; i < 3; ++i) {
            Require(thresholds[i] == (taken[i + 2]
                                          ? static_cast<float>(static_cast<double>(expected[i + 2]))
                                          : defaults[i]));
        }
        return 0;
    });
    Require(r.Ended() && r.handlesAtExit.empty() && machine.misuse.empty());
    return 0;
}
