// The few pieces of JSON text the recorder writes. Written by hand rather than through
// a library: the Windows build has no exceptions, and the output is one small document.
#pragma once

#include <string>

namespace korvarec {

// UTF-8 of a platform string. Wide characters are UTF-16 code units where they are 16
// bits wide (Windows) and code points where they are 32 bits wide (the host build); a
// lone surrogate or a value beyond Unicode becomes U+FFFD.
std::string Utf8(const std::wstring& text);

// A JSON string literal, quotes included, of UTF-8 text.
std::string Quoted(const std::string& utf8);

// The shortest decimal text that reads back as exactly this double.
std::string Number(double value);

// Seconds with at most three decimals and no trailing zeros ("12", "30.5").
std::string Seconds(double seconds);
// A figure the laptop gives in thousandths (a battery's mW and mWh, written as W and Wh),
// as Seconds writes it: "40", "7.25".
inline std::string Thousandths(double value) {
    return Seconds(value);
}

}  // namespace korvarec
