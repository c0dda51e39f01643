#include "sim/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>

namespace sim {

namespace {

// towlower in the C locale, which the programs keep, without the library call for the
// ASCII letters that registry paths and names are made of.
wint_t Fold(wchar_t c) {
    if (static_cast<uint32_t>(c) < 0x80) {
        return c >= L'A' && c <= L'Z' ? static_cast<wint_t>(c + (L'a' - L'A'))
                                      : static_cast<wint_t>(c);
    }
    return std::towlower(static_cast<wint_t>(c));
}

}  // namespace

bool CaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        wint_t x = Fold(a[i]);
        wint_t y = Fold(b[i]);
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    return !CaseLess()(a, b) && !CaseLess()(b, a);
}

std::wstring Lower(std::wstring s) {
    for (auto& c : s) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return s;
}

std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) {
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

std::wstring GuidText(const GUID& g) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return Widen(buf);
}

bool ParseGuid(const std::wstring& text, GUID* out) {
    std::string s = Narrow(text);
    unsigned d1, d2, d3, b[8];
    char tail;
    if (s.size() != 38 ||
        std::sscanf(s.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail) != 11) {
        return false;
    }
    out->Data1 = d1;
    out->Data2 = static_cast<uint16_t>(d2);
    out->Data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i) {
        out->Data4[i] = static_cast<uint8_t>(b[i]);
    }
    return true;
}

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

std::wstring HexText(DWORD value) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return L"0x" + digits;
}

}  // namespace sim
