// The registry under its Win32 names.
#include <algorithm>
#include <cstring>

#include "sim/registry_model.h"
#include "win32/kernel.h"
#include "win32/registry.h"

using sim::Machine;
using sim::Registry;
using sim::RegKeyNode;

namespace sim {

Registry::Registry()
    : hklm_(std::make_shared<RegKeyNode>()),
      hkcu_(std::make_shared<RegKeyNode>()),
      hkcr_(std::make_shared<RegKeyNode>()) {}

std::shared_ptr<RegKeyNode> Registry::Root(HKEY predefined) const {
    if (predefined == HKEY_LOCAL_MACHINE) {
        return hklm_;
    }
    if (predefined == HKEY_CURRENT_USER) {
        return hkcu_;
    }
    if (predefined == HKEY_CLASSES_ROOT) {
        return hkcr_;
    }
    return nullptr;
}

std::wstring Registry::RootName(HKEY predefined) {
    if (predefined == HKEY_LOCAL_MACHINE) {
        return L"HKLM";
    }
    if (predefined == HKEY_CURRENT_USER) {
        return L"HKCU";
    }
    return L"HKCR";
}

std::shared_ptr<RegKeyNode> Registry::Walk(std::shared_ptr<RegKeyNode> from,
                                           const std::wstring& path, bool create, int* created) {
    size_t pos = 0;
    while (from && pos <= path.size()) {
        size_t end = path.find(L'\\', pos);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        std::wstring part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) {
            if (end == path.size()) {
                break;
            }
            continue;
        }
        auto it = from->subkeys.find(part);
        if (it == from->subkeys.end()) {
            if (!create) {
                return nullptr;
            }
            auto node = std::make_shared<RegKeyNode>();
            from->subkeys[part] = node;
            if (created) {
                ++*created;
            }
            from = node;
        } else {
            from = it->second;
        }
    }
    return from;
}

void Registry::SetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                        std::vector<BYTE> data) {
    Walk(Root(root), path, true)->values[name] = {type, std::move(data)};
}

void Registry::SetDword(HKEY root, const std::wstring& path, const std::wstring& name,
                        DWORD value) {
    std::vector<BYTE> data(4);
    std::memcpy(data.data(), &value, 4);
    SetValue(root, path, name, REG_DWORD, data);
}

std::optional<RegValue> Registry::GetValue(HKEY root, const std::wstring& path,
                                           const std::wstring& name) const {
    auto node = Walk(Root(root), path, false);
    if (!node) {
        return std::nullopt;
    }
    auto it = node->values.find(name);
    if (it == node->values.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<DWORD> Registry::GetDword(HKEY root, const std::wstring& path,
                                        const std::wstring& name) const {
    auto v = GetValue(root, path, name);
    if (!v || v->data.size() != 4) {
        return std::nullopt;
    }
    DWORD d;
    std::memcpy(&d, v->data.data(), 4);
    return d;
}

bool Registry::KeyExists(HKEY root, const std::wstring& path) const {
    return Walk(Root(root), path, false) != nullptr;
}

void Registry::DeleteTree(HKEY root, const std::wstring& path) {
    size_t cut = path.rfind(L'\\');
    auto parent =
        cut == std::wstring::npos ? Root(root) : Walk(Root(root), path.substr(0, cut), false);
    if (!parent) {
        return;
    }
    std::wstring leaf = cut == std::wstring::npos ? path : path.substr(cut + 1);
    auto it = parent->subkeys.find(leaf);
    if (it != parent->subkeys.end()) {
        it->second->deleted = true;
        parent->subkeys.erase(it);
    }
}

}  // namespace sim

namespace {

Registry& R() {
    return Machine::Current().Model<Registry>();
}

// The node and journal path behind a predefined root or an open key handle, and the
// access the handle grants (a predefined root grants everything).
bool Resolve(HKEY hKey, std::shared_ptr<RegKeyNode>* node, std::wstring* path,
             REGSAM* access = nullptr) {
    if (auto root = R().Root(hKey)) {
        *node = root;
        *path = Registry::RootName(hKey);
        if (access) {
            *access = KEY_ALL_ACCESS;
        }
        return true;
    }
    Machine& m = Machine::Current();
    auto key = m.handles.GetAs<sim::KeyObject>(reinterpret_cast<HANDLE>(hKey), m.Self().pid);
    if (!key) {
        return false;
    }
    *node = key->node;
    *path = key->path;
    if (access) {
        *access = key->access;
    }
    return true;
}

std::wstring Join(const std::wstring& a, LPCWSTR b) {
    return b && *b ? a + L"\\" + b : a;
}

HKEY NewKeyHandle(std::shared_ptr<RegKeyNode> node, const std::wstring& path, REGSAM access) {
    Machine& m = Machine::Current();
    return reinterpret_cast<HKEY>(m.handles.Add(
        std::make_shared<sim::KeyObject>(std::move(node), path, access), m.Self().pid));
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired,
                             PHKEY phkResult) {
    if (SIM_ENTER("RegOpenKeyExW", lpSubKey ? lpSubKey : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    std::shared_ptr<RegKeyNode> node;
    std::wstring path;
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!Resolve(hKey, &node, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (node->deleted) {
        return ERROR_KEY_DELETED;
    }
    auto target = Registry::Walk(node, lpSubKey ? lpSubKey : L"", false);
    if (!target) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The view flags choose a registry view; they grant nothing.
    REGSAM access = samDesired & ~static_cast<REGSAM>(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    *phkResult = NewKeyHandle(target, Join(path, lpSubKey), access);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("RegCreateKeyW", lpSubKey ? lpSubKey : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    std::shared_ptr<RegKeyNode> node;
    std::wstring path;
    if (!phkResult) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!Resolve(hKey, &node, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (node->deleted) {
        return ERROR_KEY_DELETED;
    }
    // Without a subkey a predefined key comes back as it was passed in; an open key
    // gets a new handle of its own, which the caller closes besides the first.
    if (!lpSubKey || !*lpSubKey) {
        *phkResult = R().Root(hKey) ? hKey : NewKeyHandle(node, path, KEY_ALL_ACCESS);
        return ERROR_SUCCESS;
    }
    int created = 0;
    auto target = Registry::Walk(node, lpSubKey, true, &created);
    std::wstring full = Join(path, lpSubKey);
    if (created) {
        m.journal.Add(m.Now(), "registry.create", sim::Narrow(full));
    }
    *phkResult = NewKeyHandle(target, full, KEY_ALL_ACCESS);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    if (SIM_ENTER("RegQueryValueExW", lpValueName ? lpValueName : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    std::shared_ptr<RegKeyNode> node;
    std::wstring path;
    REGSAM access = 0;
    if (!Resolve(hKey, &node, &path, &access)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(access & KEY_QUERY_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    if (node->deleted) {
        return ERROR_KEY_DELETED;
    }
    if (lpData && !lpcbData) {
        return ERROR_INVALID_PARAMETER;
    }
    auto it = node->values.find(lpValueName ? lpValueName : L"");
    if (it == node->values.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const sim::RegValue& v = it->second;
    if (lpType) {
        *lpType = v.type;
    }
    DWORD size = static_cast<DWORD>(v.data.size());
    if (lpData && *lpcbData < size) {
        // Too small: the required size comes back and the buffer is left alone.
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) {
        std::memcpy(lpData, v.data.data(), size);
    }
    if (lpcbData) {
        *lpcbData = size;
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("RegSetValueExW", lpValueName ? lpValueName : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    std::shared_ptr<RegKeyNode> node;
    std::wstring path;
    REGSAM access = 0;
    if (!Resolve(hKey, &node, &path, &access)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!(access & KEY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    if (node->deleted) {
        return ERROR_KEY_DELETED;
    }
    if (cbData && !lpData) {
        return ERROR_INVALID_PARAMETER;
    }
    std::wstring name = lpValueName ? lpValueName : L"";
    node->values[name] = {dwType, std::vector<BYTE>(lpData, lpData + cbData)};
    std::string text = sim::Narrow(path + L"\\" + name);
    if (dwType == REG_DWORD && cbData == 4) {
        DWORD d;
        std::memcpy(&d, lpData, 4);
        text += " = " + std::to_string(d);
    } else {
        text += " (" + std::to_string(cbData) + " bytes of type " + std::to_string(dwType) + ")";
    }
    m.journal.Add(m.Now(), "registry.set", text);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("RegDeleteKeyW", lpSubKey ? lpSubKey : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    std::shared_ptr<RegKeyNode> node;
    std::wstring path;
    if (!Resolve(hKey, &node, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!lpSubKey || !*lpSubKey) {
        return ERROR_INVALID_PARAMETER;
    }
    std::wstring sub = lpSubKey;
    size_t cut = sub.rfind(L'\\');
    auto parent =
        cut == std::wstring::npos ? node : Registry::Walk(node, sub.substr(0, cut), false);
    std::wstring leaf = cut == std::wstring::npos ? sub : sub.substr(cut + 1);
    if (!parent) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto it = parent->subkeys.find(leaf);
    if (it == parent->subkeys.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Only the last key of the path goes, and only when it has no subkeys.
    if (!it->second->subkeys.empty()) {
        return ERROR_ACCESS_DENIED;
    }
    it->second->deleted = true;
    parent->subkeys.erase(it);
    m.journal.Add(m.Now(), "registry.delete", sim::Narrow(path + L"\\" + sub));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    Machine& m = Machine::Current();
    SIM_ENTER("RegCloseKey", L"");
    if (R().Root(hKey)) {
        return ERROR_SUCCESS;  // closing a predefined key is allowed and does nothing
    }
    if (!m.handles.GetAs<sim::KeyObject>(reinterpret_cast<HANDLE>(hKey), m.Self().pid)) {
        m.misuse.push_back("RegCloseKey of a key that is not open");
        return ERROR_INVALID_HANDLE;
    }
    m.handles.Close(reinterpret_cast<HANDLE>(hKey), m.Self().pid);
    return ERROR_SUCCESS;
}
