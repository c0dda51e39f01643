// COM apartments and class creation under their Win32 names.
#include "sim/com_model.h"
#include "sim/text.h"
#include "win32/com.h"
#include "win32/kernel.h"

using sim::Machine;

namespace sim {

void Com::Register(const GUID& clsid, DWORD contexts,
                   std::function<HRESULT(REFIID, void**)> create) {
    classes_[GuidText(clsid)] = {contexts, std::move(create)};
}

void Com::Unregister(const GUID& clsid) {
    classes_.erase(GuidText(clsid));
}

const Com::Class* Com::Find(const GUID& clsid) const {
    auto it = classes_.find(GuidText(clsid));
    return it == classes_.end() ? nullptr : &it->second;
}

}  // namespace sim

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit) {
    if (SIM_ENTER("CoInitializeEx", L"")) {
        return E_OUTOFMEMORY;
    }
    sim::Process& self = Machine::Current().Self();
    DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
    if (self.comInitCount > 0) {
        // Joining again counts like a first entry, as long as the kind is the same.
        if (self.comMode != mode) {
            return RPC_E_CHANGED_MODE;
        }
        ++self.comInitCount;
        return S_FALSE;
    }
    self.comMode = mode;
    self.comInitCount = 1;
    return S_OK;
}

void WINAPI CoUninitialize() {
    SIM_ENTER("CoUninitialize", L"");
    sim::Process& self = Machine::Current().Self();
    if (self.comInitCount == 0) {
        Machine::Current().misuse.push_back("CoUninitialize without CoInitializeEx");
        return;
    }
    --self.comInitCount;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
    Machine& m = Machine::Current();
    // Every failure hands back a null interface pointer.
    bool fail = SIM_ENTER("CoCreateInstance", sim::GuidText(rclsid));
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (fail) {
        return E_OUTOFMEMORY;
    }
    if (m.Self().comInitCount == 0) {
        return CO_E_NOTINITIALIZED;
    }
    if (pUnkOuter) {
        return CLASS_E_NOAGGREGATION;
    }
    const sim::Com::Class* cls = m.Model<sim::Com>().Find(rclsid);
    if (!cls || !(cls->contexts & dwClsContext)) {
        return REGDB_E_CLASSNOTREG;
    }
    return cls->create(riid, ppv);
}
