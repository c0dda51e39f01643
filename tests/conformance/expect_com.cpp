// COM as the backlight saving uses it: the multithreaded apartment, the display
// component created by its class, its references counted, and one session's read and
// write of the backlight record.
#include <cstring>

#include "conformance/expectations.h"

namespace conformance {

namespace {

// {00000000-0000-0000-C000-000000000046}
const IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {4E1F28C6-0A3B-4D55-8F1E-2B7C9D0E6A13}: registered nowhere.
const CLSID kNoSuchClass = {
    0x4E1F28C6, 0x0A3B, 0x4D55, {0x8F, 0x1E, 0x2B, 0x7C, 0x9D, 0x0E, 0x6A, 0x13}};

bool SameRecord(const BacklightRecord& a, const BacklightRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void ExpectCom(Checks& c, const Environment& env) {
    c.Area("com");
    IDisplayControl* control = nullptr;
    // Nothing is created before the thread enters an apartment.
    CHECK_EQ(c,
             CoCreateInstance(CLSID_DisplayControlServer, nullptr, CLSCTX_SERVER,
                              IID_IDisplayControl, reinterpret_cast<void**>(&control)),
             CO_E_NOTINITIALIZED);
    CHECK(c, control == nullptr);
    // Entering the same apartment again counts; another kind is refused uncounted.
    CHECK_EQ(c, CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CHECK_EQ(c, CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CHECK_EQ(c, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);

    void* object = reinterpret_cast<void*>(1);
    CHECK_EQ(c,
             CoCreateInstance(kNoSuchClass, nullptr, CLSCTX_SERVER, IID_IDisplayControl, &object),
             REGDB_E_CLASSNOTREG);
    CHECK(c, object == nullptr);
    object = reinterpret_cast<void*>(1);
    CHECK_EQ(
        c,
        CoCreateInstance(CLSID_DisplayControlServer, nullptr, CLSCTX_SERVER, kNoSuchClass, &object),
        E_NOINTERFACE);
    CHECK(c, object == nullptr);
    if (!CHECK_EQ(c,
                  CoCreateInstance(CLSID_DisplayControlServer, nullptr, CLSCTX_SERVER,
                                   IID_IDisplayControl, reinterpret_cast<void**>(&control)),
                  S_OK) ||
        !CHECK(c, control != nullptr)) {
        CoUninitialize();
        CoUninitialize();
        return;
    }
    // References: one from the creation, one per AddRef and per interface handed out.
    CHECK_EQ(c, control->AddRef(), 2);
    CHECK_EQ(c, control->Release(), 1);
    IUnknown* unknown = nullptr;
    CHECK_EQ(c, control->QueryInterface(kIUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    CHECK(c, unknown != nullptr);
    CHECK_EQ(c, unknown->Release(), 1);
    void* none = reinterpret_cast<void*>(1);
    CHECK_EQ(c, control->QueryInterface(kNoSuchClass, &none), E_NOINTERFACE);
    CHECK(c, none == nullptr);

    // One session: the record as the component holds it, a write, and the write read
    // back.
    DWORD session = 0;
    DWORD detail = 0xFFFF;
    if (CHECK_EQ(c, control->OpenSession(&session, &detail), S_OK)) {
        BacklightRecord record;
        std::memset(&record, 0, sizeof record);
        CHECK_EQ(c,
                 control->GetDataBlock(session, kBacklightDataKind, &kBacklightDataId,
                                       kBacklightRecordSize, &record, &detail),
                 S_OK);
        CHECK(c, SameRecord(record, env.backlight));
        BacklightRecord saving = record;
        saving.Enabled = 1;
        saving.Level = 25;
        CHECK_EQ(c,
                 control->SetDataBlock(session, kBacklightDataKind, &kBacklightDataId,
                                       kBacklightRecordSize, &saving, &detail),
                 S_OK);
        BacklightRecord back;
        std::memset(&back, 0, sizeof back);
        CHECK_EQ(c,
                 control->GetDataBlock(session, kBacklightDataKind, &kBacklightDataId,
                                       kBacklightRecordSize, &back, &detail),
                 S_OK);
        CHECK(c, SameRecord(back, saving));
        // The user's record goes back before the session ends.
        CHECK_EQ(c,
                 control->SetDataBlock(session, kBacklightDataKind, &kBacklightDataId,
                                       kBacklightRecordSize, &record, &detail),
                 S_OK);
        CHECK(c, SUCCEEDED(control->CloseSession(session, &detail)));
    }
    CHECK_EQ(c, control->Release(), 0);

    CoUninitialize();
    CoUninitialize();
    control = nullptr;
    CHECK_EQ(c,
             CoCreateInstance(CLSID_DisplayControlServer, nullptr, CLSCTX_SERVER,
                              IID_IDisplayControl, reinterpret_cast<void**>(&control)),
             CO_E_NOTINITIALIZED);
}

}  // namespace conformance
