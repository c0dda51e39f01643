// korva-record's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// One Options object goes through all three calls, so later checks run on an object that earlier
// calls have already filled.
TEST(RecorderOptions, ReadsTheCommandLine) {
    korvarec::Options o;
    bool help = false;
    std::string error;
    ASSERT_TRUE(korvarec::ParseOptions({L"--interval", L"250", L"--seconds", L"60", L"out.json"}, o,
                                       help, error))
        << error;
    EXPECT_EQ(o.intervalMs, 250u);
    EXPECT_EQ(o.seconds, 60.0);
    EXPECT_EQ(o.output, L"out.json");
    ASSERT_TRUE(
        korvarec::ParseOptions({L"--laptop", L"Ada's \u00e9cran", L"o.json"}, o, help, error))
        << error;
    // The name comes back as UTF-8, with U+00E9 as the bytes C3 A9. The literal is split because a
    // hex escape takes every hex digit after it, and the c of "cran" would join \xa9.
    EXPECT_EQ(o.laptop,
              "Ada's \xc3\xa9"
              "cran");
    // Help needs no output file among the arguments, while an empty command line is refused in the
    // next test.
    ASSERT_TRUE(korvarec::ParseOptions({L"--help"}, o, help, error));
    EXPECT_TRUE(help);
}

TEST(RecorderOptions, RefusesBadInputNamingTheArgument) {
    struct Case {
        std::vector<std::wstring> args;
        // Only the start of the expected error, so "--laptop xxxx" is enough for the name of 65
        // x's, one over the limit.
        const char* message;
    } cases[] = {
        {{}, "the output file is missing"},
        {{L"--interval", L"abc", L"o.json"}, "--interval abc: expected a whole number"},
        {{L"--interval", L"5", L"o.json"}, "--interval 5: expected a whole number of milliseconds"},
        {{L"--interval", L"-100", L"o.json"}, "--interval -100:"},
        {{L"--seconds", L"0", L"o.json"}, "--seconds 0: expected a whole number of seconds"},
        {{L"--seconds", L"99999999999999", L"o.json"}, "--seconds 99999999999999:"},
        {{L"o.json", L"--seconds"}, "--seconds: a value must follow"},
        {{L"--fast", L"o.json"}, "--fast: unknown option"},
        {{L"a.json", L"b.json"}, "b.json: only one output file may be given"},
        {{L"--laptop", L"", L"o.json"}, "--laptop : expected a name of 1 to 64 printable"},
        {{L"--laptop", std::wstring(65, L'x'), L"o.json"}, "--laptop xxxx"},
        {{L"--laptop", L"tab\there", L"o.json"}, "--laptop tab\there: expected a name"},
        {{L"o.json", L"--laptop"}, "--laptop: a value must follow"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so an output name taken in one cannot hide its absence in another.
        korvarec::Options o;
        bool help = false;
        std::string error;
        EXPECT_FALSE(korvarec::ParseOptions(c.args, o, help, error)) << c.message;
        // Searching back from position 0 can match only there, which makes this a prefix test.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

}  // namespace
