// Kernel objects of general use: named mutexes and process handles.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "sim/machine.h"
#include "win32/kernel.h"

namespace sim {

class MutexObject : public KernelObject {
public:
    const char* Kind() const override { return "Mutex"; }
};

class ProcessObject : public KernelObject {
public:
    explicit ProcessObject(DWORD processId, DWORD granted = PROCESS_ALL_ACCESS)
        : pid(processId), access(granted) {}
    const char* Kind() const override { return "Process"; }
    bool Signaled() const override;
    DWORD pid;
    DWORD access;  // the rights the handle was opened with
};

// Objects with names live in the namespace of the session that created them (names
// without a "Global\" prefix); an object goes away with its last handle.
class NamedObjects : public Model {
public:
    std::shared_ptr<KernelObject> Find(DWORD session, const std::wstring& name);
    void Add(DWORD session, const std::wstring& name, std::shared_ptr<KernelObject> object);

private:
    std::map<std::pair<DWORD, std::wstring>, std::weak_ptr<KernelObject>> objects_;
};

// Loaded modules and their exports, for GetModuleHandleW and GetProcAddress.
class Modules : public Model {
public:
    // Makes a module loaded (name as "gdi32.dll") and returns its handle.
    HMODULE Load(const std::wstring& name);
    void Unload(const std::wstring& name);
    void Export(const std::wstring& module, const std::string& name, FARPROC fn);
    void RemoveExport(const std::wstring& module, const std::string& name);
    HMODULE Find(const std::wstring& name) const;  // name with or without ".dll"
    FARPROC Lookup(HMODULE module, const std::string& name) const;

private:
    struct Module {
        HMODULE handle;
        std::map<std::string, FARPROC> exports;
    };
    std::map<std::wstring, Module> modules_;  // by lower-case name with extension
    uintptr_t next_ = 0x70000000;
};

// The power supply that GetSystemPowerStatus reports.
class PowerSupply : public Model {
public:
    BYTE acLineStatus = 0;  // 0 offline (battery), 1 online, 255 unknown
    // Changes the line status and sends PBT_APMPOWERSTATUSCHANGE to the running
    // program's top-level windows, as Windows does.
    void SetAcLine(BYTE status);
    // Resume from sleep: PBT_APMRESUMEAUTOMATIC to the same windows.
    void Resume();
};

}  // namespace sim
