// A sweep's grid as the command line gives it, and the orders its table may be sorted in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sweep/grid.h"
#include "sweep/sweep.h"

namespace {

using korvasim::Axis;

// A range counts up from FROM and includes TO only when a step lands on it: 140, 165 and 190 are
// taken, while the next, 215, is past 200.
TEST(SweepGrid, ReadsRangesAndLists) {
    Axis a = korvasim::ParseAxis("promote=140:200:25");
    EXPECT_EQ(a.name, "promote");
    EXPECT_EQ(a.values, (std::vector<uint32_t>{140, 165, 190}));
    // A list keeps the order in which it was written, and 0 is a value like any other.
    EXPECT_EQ(korvasim::ParseAxis("backlight=10,30,0").values, (std::vector<uint32_t>{10, 30, 0}));
    // The largest 32-bit value as both ends: one more step in 32 bits would wrap to 0, so a count
    // that relied on passing TO would not stop.
    EXPECT_EQ(korvasim::ParseAxis("demote=4294967295:4294967295:1").values,
              (std::vector<uint32_t>{4294967295u}));
}

TEST(SweepGrid, RefusesBadInputSayingWhereAndWhat) {
    struct Case {
        const char* argument;
        // Looked for anywhere in the message, since some entries leave out the leading argument.
        const char* message;
    } cases[] = {
        {"promote", "--sweep promote: expected NAME=FROM:TO:STEP or NAME=A,B,C"},
        {"promot=1,2", "--sweep promot=1,2: no tuning value \"promot\""},
        {"promote=140:200:0", "--sweep promote=140:200:0: the step must be above 0"},
        {"promote=200:140:10", "--sweep promote=200:140:10: FROM must not exceed TO"},
        {"promote=140:200", "--sweep promote=140:200: expected FROM:TO:STEP"},
        {"promote=1:4294967296:1", "expected FROM:TO:STEP, three whole numbers"},
        {"promote=0:100000:1", "--sweep promote=0:100000:1: more than 10000 values"},
        // 2^32 values, which a 32-bit count takes for none.
        {"promote=0:4294967295:1", "--sweep promote=0:4294967295:1: more than 10000 values"},
        {"backlight=10,,30", "--sweep backlight=10,,30: \"\" is not a whole number"},
        {"backlight=10,-5", "\"-5\" is not a whole number"},
        {"backlight=10,10", "the value 10 is listed twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        try {
            korvasim::ParseAxis(c.argument);
            ADD_FAILURE() << "accepted";
        } catch (const korvasim::SweepError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // Holds an axis but no combinations, which shows that the order's name is checked even when
    // there is nothing to sort.
    korvasim::Sweep empty;
    empty.axes = {korvasim::ParseAxis("promote=1,2")};
    EXPECT_THROW(korvasim::SortCombinations(empty, "boost"), korvasim::SweepError);
    // An axis of the sweep is a valid order, and ":desc" may follow its name.
    EXPECT_NO_THROW(korvasim::SortCombinations(empty, "promote:desc"));
}

}  // namespace
