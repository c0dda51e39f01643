// The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER with typed values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/text.h"
#include "win32/registry.h"

namespace sim {

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct RegKeyNode {
    std::map<std::wstring, std::shared_ptr<RegKeyNode>, CaseLess> subkeys;
    std::map<std::wstring, RegValue, CaseLess> values;
    bool deleted = false;
};

// An open key handle, with the access it was opened for.
class KeyObject : public KernelObject {
public:
    KeyObject(std::shared_ptr<RegKeyNode> keyNode, std::wstring keyPath, REGSAM keyAccess)
        : node(std::move(keyNode)), path(std::move(keyPath)), access(keyAccess) {}
    const char* Kind() const override { return "Key"; }
    std::shared_ptr<RegKeyNode> node;
    std::wstring path;  // "HKCU\SOFTWARE\...", for the journal
    REGSAM access;
};

class Registry : public Model {
public:
    Registry();
    std::shared_ptr<RegKeyNode> Root(HKEY predefined) const;  // null if not predefined

    // Test and scenario access, by root and backslash-separated path.
    void SetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                  std::vector<BYTE> data);
    void SetDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value);
    std::optional<RegValue> GetValue(HKEY root, const std::wstring& path,
                                     const std::wstring& name) const;
    std::optional<DWORD> GetDword(HKEY root, const std::wstring& path,
                                  const std::wstring& name) const;
    bool KeyExists(HKEY root, const std::wstring& path) const;
    void DeleteTree(HKEY root, const std::wstring& path);

    // Walks from a node along a path; creates missing keys when asked.
    static std::shared_ptr<RegKeyNode> Walk(std::shared_ptr<RegKeyNode> from,
                                            const std::wstring& path, bool create,
                                            int* created = nullptr);
    static std::wstring RootName(HKEY predefined);

private:
    std::shared_ptr<RegKeyNode> hklm_, hkcu_, hkcr_;
};

}  // namespace sim
