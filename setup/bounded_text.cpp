#include "setup/bounded_text.h"

BoundedText::BoundedText(WCHAR* buffer, size_t capacity)
    : buffer_(buffer), capacity_(capacity), complete_(capacity > 0) {
    if (complete_) {
        buffer_[0] = 0;
    }
}

BoundedText& BoundedText::AppendChar(WCHAR c) {
    if (!complete_) {
        return *this;
    }
    if (length_ + 1 >= capacity_) {
        complete_ = false;
        buffer_[0] = 0;
        return *this;
    }
    buffer_[length_++] = c;
    buffer_[length_] = 0;
    return *this;
}

BoundedText& BoundedText::Append(LPCWSTR text) {
    for (; complete_ && *text; ++text) {
        AppendChar(*text);
    }
    return *this;
}

BoundedText& BoundedText::AppendHex(unsigned value) {
    static const WCHAR kDigits[] = L"0123456789abcdef";
    int shift = 28;
    while (shift > 0 && ((value >> shift) & 0xF) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        AppendChar(kDigits[(value >> shift) & 0xF]);
    }
    return *this;
}
