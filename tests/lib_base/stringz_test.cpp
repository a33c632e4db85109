#include "lib_base/stringz.h"

#include <gtest/gtest.h>

TEST(StringSmoke, Builds) {
    tString a("abc");
    tString b(a);
    b.AppendChars("def");
    EXPECT_STREQ(a.c_str(), "abc");
    EXPECT_STREQ(b.c_str(), "abcdef");
    tString c;
    c.sprintf("%s-%d", b.c_str(), 5);
    EXPECT_STREQ(c.c_str(), "abcdef-5");
}
