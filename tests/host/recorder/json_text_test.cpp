// The JSON text korva-record writes, which korva-sim must read back to the same values.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "json_text.h"

namespace {

// Whatever a process may be called, the text reads back as the same string, and numbers
// read back as the same double.
TEST(RecorderJsonText, StringsAndNumbersReadBackUnchanged) {
    std::wstring names[] = {L"game.exe",         L"quote\"back\\slash", L"tab\tnew\nline\x01",
                            L"\u00e9diteur.exe", L"\u6e38\u620f.exe",   std::wstring(1, 0xD800)};
    for (const std::wstring& name : names) {
        std::string utf8 = korvarec::Utf8(name);
        auto parsed = nlohmann::json::parse(korvarec::Quoted(utf8));
        EXPECT_EQ(parsed.get<std::string>(), utf8);
    }
    EXPECT_EQ(korvarec::Utf8(std::wstring(1, 0xD800)), "\xEF\xBF\xBD");  // a lone surrogate
    for (double v : {0.0, 1.0, 0.95, 0.1 + 0.2, 9275000.0 / 1e7, 1.0 / 3, 123456.789e-10}) {
        EXPECT_EQ(std::stod(korvarec::Number(v)), v) << korvarec::Number(v);
    }
    EXPECT_EQ(korvarec::Number(0.95), "0.95");
    EXPECT_EQ(korvarec::Seconds(30.5), "30.5");
    EXPECT_EQ(korvarec::Seconds(12.0), "12");
    EXPECT_EQ(korvarec::Seconds(1.0156), "1.016");
}

}  // namespace
