// Test double of the DisplayControlServer component for the agent under Wine: an
// in-process COM server that implements IDisplayControl. Its identifiers, the slots of
// its virtual table and the byte layout of its 20-byte record are stated below on their
// own, apart from the agent's declaration, so that a mistake there is not repeated here.
// It keeps the backlight record in a text file that the test writes and reads; the path
// comes from the environment variable KORVA_BACKLIGHT_STORE. Test code: never shipped.
//
// Lines of the store:
//   record E F4 F8 L F16     the 20-byte record as five numbers
//   fail NAME                every call of that method fails (Create, OpenSession,
//                            CloseSession, GetDataBlock, SetDataBlock)
//   log TEXT                 appended by the server: each call, and the reference count
//                            after each Release
//   wrote E F4 F8 L F16 [R]  appended on every record written, in order; R is the
//                            driver's count of requests then, with KORVA_TICK_FILE set
//                            (the file where the driver keeps it): the tick that wrote
//   end before N / end after N
//                            the program that makes its Nth record write (counted from
//                            its start) ends itself with TerminateProcess right before
//                            or right after that write reaches the store: a kill placed
//                            on a counted event instead of a moment of wall time
// A rewrite replaces the file whole, so that a program ended in the middle of a call
// leaves the store as it was before or after that call. Each call also sets the named
// event "korva-test-backlight-call" when a test program has created it, so that a test
// can act at the moment the agent reaches the component.
#include <windows.h>
#include <objbase.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "number_file.h"

namespace {

// {7160A13D-73DA-4CEA-95B9-37356478588A}
constexpr CLSID kComponentClass = {
    0x7160A13D, 0x73DA, 0x4CEA, {0x95, 0xB9, 0x37, 0x35, 0x64, 0x78, 0x58, 0x8A}};
// {A05C525D-B4CB-4108-BFF7-1ACF1A14F00A}
constexpr IID kDisplayControlInterface = {
    0xA05C525D, 0xB4CB, 0x4108, {0xBF, 0xF7, 0x1A, 0xCF, 0x1A, 0x14, 0xF0, 0x0A}};
// The data block of the backlight record, {6D24D96F-019C-4BAA-ACD5-D48B78050325}, of the
// data kind 2.
constexpr GUID kBacklightBlock = {
    0x6D24D96F, 0x019C, 0x4BAA, {0xAC, 0xD5, 0xD4, 0x8B, 0x78, 0x05, 0x03, 0x25}};
constexpr DWORD kBacklightKind = 2;

// The record: 20 bytes, five little-endian 32-bit fields; Enabled at byte 0 and Level at
// byte 12 are the two with a meaning.
constexpr DWORD kRecordSize = 20;
constexpr size_t kEnabledAt = 0, kLevelAt = 12;
struct Record {
    uint32_t field[5];  // in the order of their offsets: 0, 4, 8, 12, 16
};
static_assert(sizeof(Record) == kRecordSize, "the record is 20 bytes");
static_assert(kEnabledAt == 0 * 4 && kLevelAt == 3 * 4, "Enabled and Level are fields 0 and 3");

// Slots of the interface's virtual table, counted from 0 with IUnknown's three methods.
// Every method is __stdcall and takes the object first.
constexpr int kSlotQueryInterface = 0, kSlotAddRef = 1, kSlotRelease = 2;
constexpr int kSlotOpenSession = 20, kSlotCloseSession = 21, kSlotGetDataBlock = 23,
              kSlotSetDataBlock = 24, kSlotCount = 25;

std::string StorePath() {
    const char* p = std::getenv("KORVA_BACKLIGHT_STORE");
    return p ? p : "";
}

std::vector<std::string> Load() {
    std::vector<std::string> lines;
    FILE* f = std::fopen(StorePath().c_str(), "r");
    if (!f) {
        return lines;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    std::fclose(f);
    return lines;
}

void Save(const std::vector<std::string>& lines) {
    std::string path = StorePath(), temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        return;
    }
    for (const std::string& l : lines) {
        std::fprintf(f, "%s\n", l.c_str());
    }
    std::fclose(f);
    MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void Log(const std::string& text) {
    if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"korva-test-backlight-call")) {
        SetEvent(event);
        CloseHandle(event);
    }
    std::vector<std::string> lines = Load();
    lines.push_back("log " + text);
    Save(lines);
}

bool Fails(const char* method) {
    for (const std::string& l : Load()) {
        if (l == std::string("fail ") + method) {
            return true;
        }
    }
    return false;
}

// Ends the calling process when the store asks for it at this write ("before" or "after").
LONG g_writes = 0;

void EndAtWrite(LONG write, const char* when) {
    const std::string wanted = std::string("end ") + when + " " + std::to_string(write);
    for (const std::string& l : Load()) {
        if (l == wanted) {
            TerminateProcess(GetCurrentProcess(), 0xDEAD);
        }
    }
}

bool ReadRecord(Record* r) {
    for (const std::string& l : Load()) {
        unsigned long v[5];
        if (std::sscanf(l.c_str(), "record %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3],
                        &v[4]) == 5) {
            for (int i = 0; i < 5; ++i) {
                r->field[i] = static_cast<uint32_t>(v[i]);
            }
            return true;
        }
    }
    return false;
}

void WriteRecord(const Record& r) {
    std::vector<std::string> lines = Load();
    char buf[128];
    std::snprintf(buf, sizeof buf, "record %lu %lu %lu %lu %lu",
                  static_cast<unsigned long>(r.field[0]), static_cast<unsigned long>(r.field[1]),
                  static_cast<unsigned long>(r.field[2]), static_cast<unsigned long>(r.field[3]),
                  static_cast<unsigned long>(r.field[4]));
    bool replaced = false;
    for (std::string& l : lines) {
        if (l.rfind("record ", 0) == 0) {
            l = buf;
            replaced = true;
        }
    }
    if (!replaced) {
        lines.push_back(buf);
    }
    std::string wrote = std::string("wrote") + (buf + 6);
    if (const char* tick = std::getenv("KORVA_TICK_FILE")) {
        wrote += " " + std::to_string(FileNumber(tick));
    }
    lines.push_back(wrote);
    Save(lines);
}

LONG g_objects = 0;
constexpr DWORD kServerHandle = 0x5E55;

bool BlockArgumentsValid(DWORD handle, DWORD kind, const GUID* dataId, DWORD size, void* data) {
    return handle == kServerHandle && kind == kBacklightKind && dataId &&
           IsEqualGUID(*dataId, kBacklightBlock) && size == kRecordSize && data;
}

// The object: the pointer to its virtual table first, as a COM client expects.
struct Object {
    const void* const* table;
    LONG refs;
};
static_assert(offsetof(Object, table) == 0, "the table pointer opens the object");

HRESULT STDMETHODCALLTYPE QueryInterface(Object* self, REFIID riid, void** ppv);

ULONG STDMETHODCALLTYPE AddRef(Object* self) {
    return static_cast<ULONG>(InterlockedIncrement(&self->refs));
}

ULONG STDMETHODCALLTYPE Release(Object* self) {
    LONG left = InterlockedDecrement(&self->refs);
    Log("release " + std::to_string(left));
    if (left == 0) {
        delete self;
        InterlockedDecrement(&g_objects);
    }
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE OpenSession(Object*, DWORD* serverHandle, DWORD* errorDetail) {
    Log("OpenSession");
    if (Fails("OpenSession") || !serverHandle || !errorDetail) {
        return E_FAIL;
    }
    *serverHandle = kServerHandle;
    *errorDetail = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CloseSession(Object*, DWORD serverHandle, DWORD* errorDetail) {
    Log("CloseSession");
    if (Fails("CloseSession") || serverHandle != kServerHandle || !errorDetail) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GetDataBlock(Object*, DWORD serverHandle, DWORD kind, const GUID* dataId,
                                       DWORD size, void* data, DWORD* errorDetail) {
    Log("GetDataBlock");
    Record r;
    if (Fails("GetDataBlock") || !errorDetail ||
        !BlockArgumentsValid(serverHandle, kind, dataId, size, data) || !ReadRecord(&r)) {
        return E_FAIL;
    }
    std::memcpy(data, r.field, kRecordSize);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SetDataBlock(Object*, DWORD serverHandle, DWORD kind, const GUID* dataId,
                                       DWORD size, void* data, DWORD* errorDetail) {
    Log("SetDataBlock");
    if (Fails("SetDataBlock") || !errorDetail ||
        !BlockArgumentsValid(serverHandle, kind, dataId, size, data)) {
        return E_FAIL;
    }
    Record r;
    std::memcpy(r.field, data, kRecordSize);
    const LONG write = InterlockedIncrement(&g_writes);
    EndAtWrite(write, "before");
    WriteRecord(r);
    EndAtWrite(write, "after");
    return S_OK;
}

// The slots the agent has no business calling: a call is logged, so that a test sees it.
HRESULT STDMETHODCALLTYPE OtherSlot(Object*) {
    Log("unexpected slot");
    return E_NOTIMPL;
}

// Function pointers of any type are kept as the table's entries; each slot holds the
// method that the documented slot number names.
struct Table {
    const void* slots[kSlotCount];
};

template <typename F>
const void* Entry(F* method) {
    const void* entry;
    static_assert(sizeof entry == sizeof method, "a slot holds one code pointer");
    std::memcpy(&entry, &method, sizeof entry);
    return entry;
}

Table MakeTable() {
    Table t;
    for (const void*& slot : t.slots) {
        slot = Entry(&OtherSlot);
    }
    t.slots[kSlotQueryInterface] = Entry(&QueryInterface);
    t.slots[kSlotAddRef] = Entry(&AddRef);
    t.slots[kSlotRelease] = Entry(&Release);
    t.slots[kSlotOpenSession] = Entry(&OpenSession);
    t.slots[kSlotCloseSession] = Entry(&CloseSession);
    t.slots[kSlotGetDataBlock] = Entry(&GetDataBlock);
    t.slots[kSlotSetDataBlock] = Entry(&SetDataBlock);
    return t;
}

const Table g_table = MakeTable();

HRESULT STDMETHODCALLTYPE QueryInterface(Object* self, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, kDisplayControlInterface)) {
        *ppv = self;
        AddRef(self);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        Log("Create");
        if (Fails("Create")) {
            return E_FAIL;
        }
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, kDisplayControlInterface)) {
            return E_NOINTERFACE;
        }
        // The object starts with the one reference that the client receives.
        InterlockedIncrement(&g_objects);
        *ppv = new Object{g_table.slots, 1};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!IsEqualGUID(clsid, kComponentClass)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    return g_objects == 0 ? S_OK : S_FALSE;
}
