// The outside COM component DisplayControlServer, declared from its documented layout:
// its identifiers, the IDisplayControl interface by slot, and the 20-byte backlight
// record. The agent and the simulated component both build against this one header.
#pragma once

#include <cstddef>

#include "platform/win.h"

// {7160A13D-73DA-4CEA-95B9-37356478588A}
inline constexpr CLSID CLSID_DisplayControlServer = {
    0x7160A13D, 0x73DA, 0x4CEA, {0x95, 0xB9, 0x37, 0x35, 0x64, 0x78, 0x58, 0x8A}};
// {A05C525D-B4CB-4108-BFF7-1ACF1A14F00A}
inline constexpr IID IID_IDisplayControl = {
    0xA05C525D, 0xB4CB, 0x4108, {0xBF, 0xF7, 0x1A, 0xCF, 0x1A, 0x14, 0xF0, 0x0A}};
// The data block that holds the backlight record: {6D24D96F-019C-4BAA-ACD5-D48B78050325},
// passed with the data kind 2.
inline constexpr GUID kBacklightDataId = {
    0x6D24D96F, 0x019C, 0x4BAA, {0xAC, 0xD5, 0xD4, 0x8B, 0x78, 0x05, 0x03, 0x25}};
constexpr DWORD kBacklightDataKind = 2;

// The backlight data block: five little-endian 32-bit fields. Only Enabled and Level
// have a meaning the agent relies on; the others go back as the component gave them.
struct BacklightRecord {
    DWORD Enabled;  // offset 0
    DWORD Field4;
    DWORD Field8;
    DWORD Level;  // offset 12
    DWORD Field16;
};
static_assert(sizeof(BacklightRecord) == 20, "the component exchanges exactly 20 bytes");
static_assert(offsetof(BacklightRecord, Enabled) == 0, "Enabled opens the record");
static_assert(offsetof(BacklightRecord, Level) == 12, "Level sits at byte 12");
constexpr DWORD kBacklightRecordSize = sizeof(BacklightRecord);

// The component's interface. Slots count from 0 with IUnknown's three methods; the
// component's other methods stand here as placeholders named by their slot so that the
// four the agent calls land in slots 20, 21, 23 and 24 of the virtual table. Every
// method is __stdcall, as a 32-bit COM server expects, and returns an HRESULT that
// counts as success when it is not negative. The server handle and the error detail are
// 32-bit values of the component's own.
struct IDisplayControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot19() = 0;
    // Slot 20.
    virtual HRESULT STDMETHODCALLTYPE OpenSession(DWORD* serverHandle, DWORD* errorDetail) = 0;
    // Slot 21.
    virtual HRESULT STDMETHODCALLTYPE CloseSession(DWORD serverHandle, DWORD* errorDetail) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot22() = 0;
    // Slot 23: copies the data block into data.
    virtual HRESULT STDMETHODCALLTYPE GetDataBlock(DWORD serverHandle, DWORD kind,
                                                   const GUID* dataId, DWORD size, void* data,
                                                   DWORD* errorDetail) = 0;
    // Slot 24: replaces the data block with data.
    virtual HRESULT STDMETHODCALLTYPE SetDataBlock(DWORD serverHandle, DWORD kind,
                                                   const GUID* dataId, DWORD size, void* data,
                                                   DWORD* errorDetail) = 0;
};
