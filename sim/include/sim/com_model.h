// COM classes that CoCreateInstance can make on this machine.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "sim/machine.h"
#include "win32/com.h"

namespace sim {

class Com : public Model {
public:
    // A class: the contexts it is registered for and a factory that answers like
    // IClassFactory::CreateInstance.
    struct Class {
        DWORD contexts;
        std::function<HRESULT(REFIID, void**)> create;
    };
    void Register(const GUID& clsid, DWORD contexts, std::function<HRESULT(REFIID, void**)> create);
    void Unregister(const GUID& clsid);
    const Class* Find(const GUID& clsid) const;

private:
    std::map<std::wstring, Class> classes_;  // by GUID text
};

}  // namespace sim
