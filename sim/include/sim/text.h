// Small text helpers shared by the models.
#pragma once

#include <string>

#include "win32/types.h"

namespace sim {

// Case-insensitive ordering for names the platform compares without case (registry
// keys and values, window classes, module names).
struct CaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};
bool EqualNoCase(const std::wstring& a, const std::wstring& b);
std::wstring Lower(std::wstring s);
std::string Narrow(const std::wstring& s);
std::wstring Widen(const std::string& s);
// "{C3F25B27-4AC8-4DE1-9024-A61C763F5175}"
std::wstring GuidText(const GUID& g);
bool ParseGuid(const std::wstring& text, GUID* out);
bool SameGuid(const GUID& a, const GUID& b);
// "0x1FFFFF": flags and access masks in call details.
std::wstring HexText(DWORD value);

}  // namespace sim
