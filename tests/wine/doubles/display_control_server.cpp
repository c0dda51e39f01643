// Test double of the DisplayControlServer component for the agent under Wine: an
// in-process COM server that implements IDisplayControl from our shared declaration.
// It keeps the backlight record in a text file that the test writes and reads; the path
// comes from the environment variable KORVA_BACKLIGHT_STORE. Test code: never shipped.
//
// Lines of the store:
//   record E F4 F8 L F16     the 20-byte record as five numbers
//   fail NAME                every call of that method fails (Create, OpenSession,
//                            CloseSession, GetDataBlock, SetDataBlock)
//   log TEXT                 appended by the server: each call, and the reference count
//                            after each Release
//   wrote E F4 F8 L F16      appended on every record written, in order
// A rewrite replaces the file whole, so that a program ended in the middle of a call
// leaves the store as it was before or after that call. Each call also sets the named
// event "korva-test-backlight-call" when a test program has created it, so that a test
// can act at the moment the agent reaches the component.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display_control.h"

namespace {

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

bool ReadRecord(BacklightRecord* r) {
    for (const std::string& l : Load()) {
        unsigned long v[5];
        if (std::sscanf(l.c_str(), "record %lu %lu %lu %lu %lu", &v[0], &v[1], &v[2], &v[3],
                        &v[4]) == 5) {
            *r = {static_cast<DWORD>(v[0]), static_cast<DWORD>(v[1]), static_cast<DWORD>(v[2]),
                  static_cast<DWORD>(v[3]), static_cast<DWORD>(v[4])};
            return true;
        }
    }
    return false;
}

void WriteRecord(const BacklightRecord& r) {
    std::vector<std::string> lines = Load();
    char buf[128];
    std::snprintf(buf, sizeof buf, "record %lu %lu %lu %lu %lu",
                  static_cast<unsigned long>(r.Enabled), static_cast<unsigned long>(r.Field4),
                  static_cast<unsigned long>(r.Field8), static_cast<unsigned long>(r.Level),
                  static_cast<unsigned long>(r.Field16));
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
    lines.push_back(std::string("wrote") + (buf + 6));
    Save(lines);
}

LONG g_objects = 0;
constexpr DWORD kServerHandle = 0x5E55;

bool BlockArgumentsValid(DWORD handle, DWORD kind, const GUID* dataId, DWORD size, void* data) {
    return handle == kServerHandle && kind == kBacklightDataKind && dataId &&
           IsEqualGUID(*dataId, kBacklightDataId) && size == kBacklightRecordSize && data;
}

class DisplayControl : public IDisplayControl {
public:
    DisplayControl() { InterlockedIncrement(&g_objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDisplayControl)) {
            *ppv = static_cast<IDisplayControl*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        Log("release " + std::to_string(left));
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

#define KORVA_UNUSED_SLOT(n)                       \
    HRESULT STDMETHODCALLTYPE Slot##n() override { \
        return E_NOTIMPL;                          \
    }
    KORVA_UNUSED_SLOT(3)
    KORVA_UNUSED_SLOT(4)
    KORVA_UNUSED_SLOT(5)
    KORVA_UNUSED_SLOT(6)
    KORVA_UNUSED_SLOT(7)
    KORVA_UNUSED_SLOT(8)
    KORVA_UNUSED_SLOT(9)
    KORVA_UNUSED_SLOT(10)
    KORVA_UNUSED_SLOT(11)
    KORVA_UNUSED_SLOT(12)
    KORVA_UNUSED_SLOT(13)
    KORVA_UNUSED_SLOT(14)
    KORVA_UNUSED_SLOT(15)
    KORVA_UNUSED_SLOT(16)
    KORVA_UNUSED_SLOT(17)
    KORVA_UNUSED_SLOT(18)
    KORVA_UNUSED_SLOT(19)
    KORVA_UNUSED_SLOT(22)
#undef KORVA_UNUSED_SLOT

    HRESULT STDMETHODCALLTYPE OpenSession(DWORD* serverHandle, DWORD* errorDetail) override {
        Log("OpenSession");
        if (Fails("OpenSession") || !serverHandle || !errorDetail) {
            return E_FAIL;
        }
        *serverHandle = kServerHandle;
        *errorDetail = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CloseSession(DWORD serverHandle, DWORD* errorDetail) override {
        Log("CloseSession");
        if (Fails("CloseSession") || serverHandle != kServerHandle || !errorDetail) {
            return E_FAIL;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataBlock(DWORD serverHandle, DWORD kind, const GUID* dataId,
                                           DWORD size, void* data, DWORD* errorDetail) override {
        Log("GetDataBlock");
        BacklightRecord r;
        if (Fails("GetDataBlock") || !errorDetail ||
            !BlockArgumentsValid(serverHandle, kind, dataId, size, data) || !ReadRecord(&r)) {
            return E_FAIL;
        }
        std::memcpy(data, &r, sizeof r);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDataBlock(DWORD serverHandle, DWORD kind, const GUID* dataId,
                                           DWORD size, void* data, DWORD* errorDetail) override {
        Log("SetDataBlock");
        if (Fails("SetDataBlock") || !errorDetail ||
            !BlockArgumentsValid(serverHandle, kind, dataId, size, data)) {
            return E_FAIL;
        }
        BacklightRecord r;
        std::memcpy(&r, data, sizeof r);
        WriteRecord(r);
        return S_OK;
    }

    virtual ~DisplayControl() { InterlockedDecrement(&g_objects); }

private:
    LONG refs_ = 1;
};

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
        // The object starts with the one reference that the client receives.
        auto* object = new DisplayControl();
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IDisplayControl)) {
            delete object;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IDisplayControl*>(object);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!IsEqualGUID(clsid, CLSID_DisplayControlServer)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    return g_objects == 0 ? S_OK : S_FALSE;
}
