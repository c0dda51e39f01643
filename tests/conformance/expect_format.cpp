// wsprintfW as the agent names its mutex with it: a text without conversions is copied,
// and the conversions that a name or a path could use format as documented.
#include <cwchar>

#include "conformance/expectations.h"

namespace conformance {

void ExpectFormatting(Checks& c) {
    c.Area("formatting");
    WCHAR out[1024];
    const WCHAR name[] = L"a7d739fe-10a6-4647-99d9-ddeed360744c";
    CHECK_EQ(c, wsprintfW(out, name), std::wcslen(name));
    CHECK(c, std::wcscmp(out, name) == 0);
    CHECK_EQ(c, wsprintfW(out, L"%s\\data\\%x.msi", L"C:\\Dist", 0xC0A), 20);
    CHECK(c, std::wcscmp(out, L"C:\\Dist\\data\\c0a.msi") == 0);
    wsprintfW(out, L"%X|%08x|%-4d|%u|%c|%%", 0xABCu, 0x1F, -7, 4000000000u, L'K');
    CHECK(c, std::wcscmp(out, L"ABC|0000001f|-7  |4000000000|K|%") == 0);
}

}  // namespace conformance
