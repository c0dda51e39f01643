// The device description as the device installation functions hand it over: any bytes,
// compared with the software render adapter's name within the buffer alone, and the same
// text as an adapter's description on a simulated machine, listed unless it reads
// exactly that name, with nothing left allocated or open after the listing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/observe/adapters.h"
#include "sim/gpu_model.h"
#include "sim/kernel_objects.h"
#include "sim/machine.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

const std::wstring kBasicRender = L"Microsoft Basic Render Driver";

// The text in a buffer: whole characters up to the first null or the end.
std::wstring TextIn(const uint8_t* data, size_t size) {
    std::wstring text;
    for (size_t i = 0; i + sizeof(WCHAR) <= size; i += sizeof(WCHAR)) {
        WCHAR c;
        std::memcpy(&c, data + i, sizeof c);
        if (c == 0) {
            break;
        }
        text.push_back(static_cast<wchar_t>(c));
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly the size the platform reported: the sanitizer catches a read
    // past it.
    std::vector<BYTE> buffer(data, data + size);
    const std::wstring text = TextIn(data, size);
    const bool basic = IsSoftwareRenderAdapter(buffer.data(), static_cast<DWORD>(buffer.size()));
    Require(basic == (text == kBasicRender));

    if (size == 0) {
        return 0;
    }
    // The first byte chooses how the registry stores the description; the rest is it.
    const uint8_t how = data[0];
    std::wstring description;
    for (size_t i = 1; i + sizeof(WCHAR) <= size; i += sizeof(WCHAR)) {
        WCHAR c;
        std::memcpy(&c, data + i, sizeof c);
        description.push_back(static_cast<wchar_t>(c));
    }
    if (how & 4) {
        description = kBasicRender + description.substr(0, how & 8 ? 0 : 1);
    }
    sim::Machine machine;
    auto& gpu = machine.Model<sim::Graphics>();
    sim::Graphics::ExportEntryPoints(machine.Model<sim::Modules>());
    size_t index = gpu.AddAdapter(description, 2);
    gpu.adapters[index].descriptionTerminated = (how & 1) != 0;
    gpu.adapters[index].hasDescription = (how & 2) != 0;

    std::vector<AdapterInfo> adapters;
    BOOL listed = FALSE;
    sim::ProgramResult r = machine.RunProgram(L"KORVA.exe", 1, [&] {
        Require(BindKernelThunks());
        listed = EnumerateAdapters(adapters);
        return 0;
    });
    // A description read as no bytes at all is empty: listed like any other.
    const std::wstring stored = description.substr(0, description.find(L'\0'));
    const bool expected = (how & 2) && stored != kBasicRender;
    Require((listed != FALSE) == expected && adapters.size() == (expected ? 1u : 0u));
    Require(r.Ended() && r.handlesAtExit.empty() && r.localAllocsAtExit == 0);
    Require(gpu.OpenAdapterHandles() == 0 && gpu.OpenDeviceSets() == 0 && machine.misuse.empty());
    return 0;
}
