// The registry as the agent uses it: values read into fixed buffers whatever their type
// (the settings), a per-user key created, written, read back and deleted while a handle
// to it is still open (the saved backlight values).
#include <cstring>

#include "conformance/expectations.h"

namespace conformance {

namespace {

const WCHAR kBase[] = L"Software\\KorvaConformance";
const WCHAR kInner[] = L"Software\\KorvaConformance\\Outer\\Inner";

LSTATUS Set(HKEY key, const WCHAR* name, DWORD type, const void* data, DWORD size) {
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
}

}  // namespace

void ExpectRegistry(Checks& c) {
    c.Area("registry values");
    HKEY key = nullptr;
    // Creation makes every missing key along the path.
    if (!CHECK_EQ(c, RegCreateKeyW(HKEY_CURRENT_USER, kInner, &key), ERROR_SUCCESS)) {
        return;
    }
    const DWORD dword = 0x12345678;
    const WCHAR text[] = L"conformance";
    const BYTE two[2] = {0xAB, 0xCD};
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CHECK_EQ(c, Set(key, L"Dword", REG_DWORD, &dword, sizeof dword), ERROR_SUCCESS);
    CHECK_EQ(c, Set(key, L"Text", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    CHECK_EQ(c, Set(key, L"Short", REG_BINARY, two, sizeof two), ERROR_SUCCESS);
    CHECK_EQ(c, Set(key, L"Long", REG_QWORD, eight, sizeof eight), ERROR_SUCCESS);

    // Keys and values are found whatever the case of their names.
    HKEY again = nullptr;
    CHECK_EQ(c,
             RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\korvaconformance\\OUTER\\inner", 0,
                           KEY_QUERY_VALUE, &again),
             ERROR_SUCCESS);
    DWORD type = 0xFFFF;
    DWORD size = 0;
    CHECK_EQ(c, RegQueryValueExW(again, L"DWORD", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    CHECK_EQ(c, type, REG_DWORD);
    // A handle opened for reading only cannot write.
    const DWORD other = 1;
    CHECK_EQ(c, Set(again, L"Dword", REG_DWORD, &other, sizeof other), ERROR_ACCESS_DENIED);
    CHECK_EQ(c, RegCloseKey(again), ERROR_SUCCESS);

    // Without a buffer: the type and the size the data needs.
    type = 0xFFFF;
    CHECK_EQ(c, RegQueryValueExW(key, L"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    CHECK_EQ(c, type, REG_SZ);
    CHECK_EQ(c, size, sizeof text);
    // Too small a buffer: ERROR_MORE_DATA, with the size the data needs.
    BYTE buffer[64];
    size = 4;
    CHECK_EQ(c, RegQueryValueExW(key, L"Text", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    CHECK_EQ(c, size, sizeof text);
    // A buffer of the exact size, then a larger one: the data and its own size.
    std::memset(buffer, 0xEE, sizeof buffer);
    size = sizeof text;
    CHECK_EQ(c, RegQueryValueExW(key, L"Text", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    CHECK(c, std::memcmp(buffer, text, sizeof text) == 0);
    size = sizeof buffer;
    CHECK_EQ(c, RegQueryValueExW(key, L"Text", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    CHECK_EQ(c, size, sizeof text);

    // The settings' reads: any type into four bytes, the type never asked for.
    BYTE four[4] = {0x11, 0x22, 0x33, 0x44};
    size = sizeof four;
    CHECK_EQ(c, RegQueryValueExW(key, L"Dword", nullptr, nullptr, four, &size), ERROR_SUCCESS);
    DWORD read = 0;
    std::memcpy(&read, four, sizeof read);
    CHECK_EQ(c, read, dword);
    // A shorter value fills only its own bytes and reports its own size.
    std::memset(four, 0x5A, sizeof four);
    size = sizeof four;
    CHECK_EQ(c, RegQueryValueExW(key, L"Short", nullptr, &type, four, &size), ERROR_SUCCESS);
    CHECK_EQ(c, type, REG_BINARY);
    CHECK_EQ(c, size, 2);
    CHECK(c, four[0] == 0xAB && four[1] == 0xCD && four[2] == 0x5A && four[3] == 0x5A);
    // A longer one does not fit.
    size = sizeof four;
    CHECK_EQ(c, RegQueryValueExW(key, L"Long", nullptr, &type, four, &size), ERROR_MORE_DATA);
    CHECK_EQ(c, size, sizeof eight);

    // A missing value; data without a place for its size.
    size = sizeof four;
    CHECK_EQ(c, RegQueryValueExW(key, L"Missing", nullptr, nullptr, four, &size),
             ERROR_FILE_NOT_FOUND);
    CHECK_EQ(c, RegQueryValueExW(key, L"Dword", nullptr, nullptr, four, nullptr),
             ERROR_INVALID_PARAMETER);

    // Writing a value again replaces its type and data.
    CHECK_EQ(c, Set(key, L"Short", REG_DWORD, &dword, sizeof dword), ERROR_SUCCESS);
    size = sizeof four;
    CHECK_EQ(c, RegQueryValueExW(key, L"Short", nullptr, &type, four, &size), ERROR_SUCCESS);
    CHECK_EQ(c, type, REG_DWORD);
    CHECK_EQ(c, size, sizeof dword);
    CHECK_EQ(c, RegCloseKey(key), ERROR_SUCCESS);
}

void ExpectKeyLifetime(Checks& c) {
    c.Area("registry keys");
    HKEY key = nullptr;
    if (!CHECK_EQ(c, RegCreateKeyW(HKEY_CURRENT_USER, kInner, &key), ERROR_SUCCESS)) {
        return;
    }
    // Creating a key that exists opens it, values and all.
    HKEY same = nullptr;
    const DWORD value = 7;
    CHECK_EQ(c, Set(key, L"Kept", REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
    CHECK_EQ(c, RegCreateKeyW(HKEY_CURRENT_USER, kInner, &same), ERROR_SUCCESS);
    DWORD read = 0;
    DWORD size = sizeof read;
    CHECK_EQ(
        c, RegQueryValueExW(same, L"Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
        ERROR_SUCCESS);
    CHECK_EQ(c, read, value);
    CHECK_EQ(c, RegCloseKey(same), ERROR_SUCCESS);
    // Without a subkey, an open key comes back as a handle of its own, closed apart.
    CHECK_EQ(c, RegCreateKeyW(key, L"", &same), ERROR_SUCCESS);
    CHECK(c, same != key);
    size = sizeof read;
    CHECK_EQ(
        c, RegQueryValueExW(same, L"Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
        ERROR_SUCCESS);
    CHECK_EQ(c, RegCloseKey(same), ERROR_SUCCESS);

    // A key that has subkeys is not deleted.
    CHECK_EQ(c, RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KorvaConformance\\Outer"),
             ERROR_ACCESS_DENIED);
    // A key with an open handle is deleted; only the last key of the path goes.
    CHECK_EQ(c, RegDeleteKeyW(HKEY_CURRENT_USER, kInner), ERROR_SUCCESS);
    HKEY probe = nullptr;
    CHECK_EQ(c, RegOpenKeyExW(HKEY_CURRENT_USER, kInner, 0, KEY_QUERY_VALUE, &probe),
             ERROR_FILE_NOT_FOUND);
    HKEY outer = nullptr;
    CHECK_EQ(c,
             RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KorvaConformance\\Outer", 0,
                           KEY_QUERY_VALUE, &outer),
             ERROR_SUCCESS);
    // The handle that stayed open now answers that its key was deleted, and closes.
    size = sizeof read;
    CHECK_EQ(
        c, RegQueryValueExW(key, L"Kept", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
        ERROR_KEY_DELETED);
    CHECK_EQ(c, Set(key, L"Kept", REG_DWORD, &value, sizeof value), ERROR_KEY_DELETED);
    CHECK_EQ(c, RegCloseKey(key), ERROR_SUCCESS);
    // Deleting what is not there, by full path or relative to an open key.
    CHECK_EQ(c, RegDeleteKeyW(HKEY_CURRENT_USER, kInner), ERROR_FILE_NOT_FOUND);
    CHECK_EQ(c, RegDeleteKeyW(outer, L"Inner"), ERROR_FILE_NOT_FOUND);
    CHECK_EQ(c, RegCloseKey(outer), ERROR_SUCCESS);

    CHECK_EQ(c, RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KorvaConformance\\Outer"),
             ERROR_SUCCESS);
    CHECK_EQ(c, RegDeleteKeyW(HKEY_CURRENT_USER, kBase), ERROR_SUCCESS);
    CHECK_EQ(c, RegOpenKeyExW(HKEY_CURRENT_USER, kBase, 0, KEY_QUERY_VALUE, &probe),
             ERROR_FILE_NOT_FOUND);
}

}  // namespace conformance
