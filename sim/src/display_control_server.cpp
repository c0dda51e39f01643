// The simulated DisplayControlServer component behind IDisplayControl.
#include <algorithm>
#include <cstring>
#include <string>

#include "sim/com_model.h"
#include "sim/display_control_model.h"
#include "sim/text.h"

namespace sim {

namespace {

const IID kIUnknownIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Error details the component hands back with a failure; the values are its own.
constexpr DWORD kDetailNone = 0;
constexpr DWORD kDetailFailed = 0x0D01;
constexpr DWORD kDetailBadSession = 0x0D02;
constexpr DWORD kDetailBadRequest = 0x0D03;

// E_HANDLE: a server handle that names no open session.
const HRESULT kBadHandle = static_cast<HRESULT>(0x80070006u);

}  // namespace

class DisplayControlServer::Object final : public IDisplayControl {
public:
    Object(DisplayControlServer& server, DWORD client) : server_(server), client_(client) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (SIM_ENTER("IDisplayControl::QueryInterface", GuidText(riid))) {
            return E_FAIL;
        }
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (!Alive("QueryInterface")) {
            return E_UNEXPECTED;
        }
        if (!SameGuid(riid, kIUnknownIid) && !SameGuid(riid, IID_IDisplayControl)) {
            return E_NOINTERFACE;
        }
        ++refs_;
        *ppv = static_cast<IDisplayControl*>(this);
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        SIM_ENTER("IDisplayControl::AddRef", L"");
        if (!Alive("AddRef")) {
            return 0;
        }
        return ++refs_;
    }

    ULONG STDMETHODCALLTYPE Release() override {
        SIM_ENTER("IDisplayControl::Release", L"");
        if (!Alive("Release")) {
            return 0;
        }
        if (--refs_ == 0) {
            for (const Session& s : sessions_) {
                if (!s.closeTried) {
                    Machine::Current().misuse.push_back(
                        "IDisplayControl released with a session never closed");
                }
            }
            sessions_.clear();
        }
        return refs_;
    }

    // The component's other methods: nothing on this machine calls them.
    HRESULT STDMETHODCALLTYPE Slot3() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot4() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot5() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot6() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot7() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot8() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot9() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot10() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot11() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot12() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot13() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot14() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot15() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot16() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot17() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot18() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot19() override { return Unused(); }
    HRESULT STDMETHODCALLTYPE Slot22() override { return Unused(); }

    HRESULT STDMETHODCALLTYPE OpenSession(DWORD* serverHandle, DWORD* errorDetail) override {
        if (SIM_ENTER("IDisplayControl::OpenSession", L"")) {
            return Failed(errorDetail);
        }
        if (!serverHandle || !errorDetail) {
            return E_POINTER;
        }
        if (!Alive("OpenSession")) {
            return E_UNEXPECTED;
        }
        DWORD session = server_.nextSession_++;
        sessions_.push_back({session, false});
        *serverHandle = session;
        *errorDetail = kDetailNone;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CloseSession(DWORD serverHandle, DWORD* errorDetail) override {
        if (SIM_ENTER("IDisplayControl::CloseSession", std::to_wstring(serverHandle))) {
            // The client did its part; the session is the component's to drop.
            for (Session& s : sessions_) {
                s.closeTried = s.closeTried || s.handle == serverHandle;
            }
            return Failed(errorDetail);
        }
        if (!errorDetail) {
            return E_POINTER;
        }
        if (!Alive("CloseSession")) {
            return E_UNEXPECTED;
        }
        auto it = FindSession(serverHandle);
        if (it == sessions_.end()) {
            Machine::Current().misuse.push_back(
                "IDisplayControl::CloseSession of a session that is not open");
            *errorDetail = kDetailBadSession;
            return kBadHandle;
        }
        sessions_.erase(it);
        *errorDetail = kDetailNone;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDataBlock(DWORD serverHandle, DWORD kind, const GUID* dataId,
                                           DWORD size, void* data, DWORD* errorDetail) override {
        HRESULT hr = CheckBlock(SIM_CALL_ID("IDisplayControl::GetDataBlock"), "GetDataBlock",
                                __builtin_return_address(0), serverHandle, kind, dataId, size, data,
                                errorDetail);
        if (FAILED(hr)) {
            return hr;
        }
        std::memcpy(data, &server_.record, sizeof server_.record);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetDataBlock(DWORD serverHandle, DWORD kind, const GUID* dataId,
                                           DWORD size, void* data, DWORD* errorDetail) override {
        HRESULT hr = CheckBlock(SIM_CALL_ID("IDisplayControl::SetDataBlock"), "SetDataBlock",
                                __builtin_return_address(0), serverHandle, kind, dataId, size, data,
                                errorDetail);
        if (FAILED(hr)) {
            return hr;
        }
        BacklightRecord& r = server_.record;
        std::memcpy(&r, data, sizeof r);
        Machine& m = Machine::Current();
        m.journal.Add(m.Now(), "backlight.write",
                      "Enabled=" + std::to_string(r.Enabled) + " Level=" + std::to_string(r.Level));
        return S_OK;
    }

    DWORD Client() const { return client_; }
    ULONG References() const { return refs_; }
    size_t Sessions() const { return sessions_.size(); }
    // The client's process ended: its references and sessions go with it.
    void Reclaim() {
        refs_ = 0;
        sessions_.clear();
    }

private:
    struct Session {
        DWORD handle;
        bool closeTried;  // a close was asked for and failed on demand
    };

    std::vector<Session>::iterator FindSession(DWORD handle) {
        return std::find_if(sessions_.begin(), sessions_.end(),
                            [handle](const Session& s) { return s.handle == handle; });
    }

    bool Alive(const char* method) {
        if (refs_ > 0) {
            return true;
        }
        Machine::Current().misuse.push_back(std::string("IDisplayControl::") + method +
                                            " after the last Release");
        return false;
    }

    // A failure on demand, as a component reports one that went wrong inside it.
    static HRESULT Failed(DWORD* errorDetail) {
        if (errorDetail) {
            *errorDetail = kDetailFailed;
        }
        return E_FAIL;
    }

    HRESULT Unused() {
        if (SIM_ENTER("IDisplayControl::Unused", L"")) {
            return E_FAIL;
        }
        Machine::Current().misuse.push_back("IDisplayControl method the agent never calls");
        return E_NOTIMPL;
    }

    // What a real component checks before it touches the block: an open session, the
    // backlight block's identifier, its kind and its exact size. `site` is the client's
    // call site, as the method itself saw it.
    HRESULT CheckBlock(CallId call, const char* method, const void* site, DWORD serverHandle,
                       DWORD kind, const GUID* dataId, DWORD size, void* data, DWORD* errorDetail) {
        if (SIM_ENTER_AT(call, site, std::to_wstring(serverHandle))) {
            return Failed(errorDetail);
        }
        if (!errorDetail || !dataId || !data) {
            return E_POINTER;
        }
        if (!Alive(method)) {
            return E_UNEXPECTED;
        }
        if (FindSession(serverHandle) == sessions_.end()) {
            *errorDetail = kDetailBadSession;
            return kBadHandle;
        }
        if (!SameGuid(*dataId, kBacklightDataId) || kind != kBacklightDataKind ||
            size != sizeof(BacklightRecord)) {
            *errorDetail = kDetailBadRequest;
            return E_INVALIDARG;
        }
        *errorDetail = kDetailNone;
        return S_OK;
    }

    DisplayControlServer& server_;
    DWORD client_;
    ULONG refs_ = 1;
    std::vector<Session> sessions_;
};

DisplayControlServer::DisplayControlServer() = default;
DisplayControlServer::~DisplayControlServer() = default;

void DisplayControlServer::Install(DWORD contexts) {
    Machine::Current().Model<Com>().Register(
        CLSID_DisplayControlServer, contexts,
        [this](REFIID riid, void** ppv) { return Create(riid, ppv); });
}

void DisplayControlServer::Uninstall() {
    Machine::Current().Model<Com>().Unregister(CLSID_DisplayControlServer);
}

HRESULT DisplayControlServer::Create(REFIID riid, void** ppv) {
    if (!SameGuid(riid, kIUnknownIid) && !SameGuid(riid, IID_IDisplayControl)) {
        return E_NOINTERFACE;
    }
    Machine& m = Machine::Current();
    objects_.push_back(std::make_unique<Object>(*this, m.HasSelf() ? m.Self().pid : 0));
    ++created;
    *ppv = static_cast<IDisplayControl*>(objects_.back().get());
    return S_OK;
}

ULONG DisplayControlServer::References() const {
    ULONG total = 0;
    for (auto& o : objects_) {
        total += o->References();
    }
    return total;
}

int DisplayControlServer::OpenSessions() const {
    size_t total = 0;
    for (auto& o : objects_) {
        total += o->Sessions();
    }
    return static_cast<int>(total);
}

void DisplayControlServer::ForgetReleased() {
    objects_.erase(std::remove_if(objects_.begin(), objects_.end(),
                                  [](const std::unique_ptr<Object>& o) {
                                      return o->References() == 0 && o->Sessions() == 0;
                                  }),
                   objects_.end());
}

void DisplayControlServer::OnProcessExit(Machine&, DWORD pid) {
    for (auto& o : objects_) {
        if (o->Client() == pid && o->References() > 0) {
            o->Reclaim();
            ++reclaimed;
        }
    }
}

}  // namespace sim
