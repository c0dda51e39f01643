// Text built piece by piece in a fixed-size buffer.
#pragma once

#include <cstddef>

#include "platform/win.h"

// A piece that does not fit, with the terminating null, fails the whole text and leaves
// the buffer empty: a path cut short names some other file, so it must never be used in
// place of the one that was meant.
class BoundedText {
public:
    template <size_t N>
    explicit BoundedText(WCHAR (&buffer)[N]) : BoundedText(buffer, N) {}

    BoundedText& Append(LPCWSTR text);
    // Lower-case hexadecimal without leading zeros.
    BoundedText& AppendHex(unsigned value);
    bool Complete() const { return complete_; }

private:
    BoundedText(WCHAR* buffer, size_t capacity);
    BoundedText& AppendChar(WCHAR c);

    WCHAR* buffer_;
    size_t capacity_;
    size_t length_ = 0;
    bool complete_;
};
