// Runs a call that must fail through the library's assertion routine and returns what it threw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_base/errors.h"

namespace testsupport {

// What one call ended with; when nothing was thrown, every field but thrown keeps the default
// shown here.
struct Failure {
    bool thrown = false;
    std::string file;
    std::string message; // "<null>" when the exception carries none
    int line = 0;
    bool silent = false;
};

// Catches only a tAssertException thrown by pointer, and the unique_ptr deletes it; any other
// exception leaves this function and reaches the test. Null file or message pointers become
// "<null>", so the strings never copy from a null pointer.
template <typename Call>
Failure CatchFailure(Call&& call) {
    Failure failure;
    try {
        call();
    } catch (tAssertException* raw) {
        std::unique_ptr<tAssertException> e(raw);
        failure.thrown = true;
        failure.file = e->file != nullptr ? e->file : "<null>";
        failure.message = e->message != nullptr ? e->message : "<null>";
        failure.line = e->line;
        failure.silent = e->silent;
    }
    return failure;
}

} // namespace testsupport

#define EXPECT_FAILURE(call, expectedFile, expectedLine, expectedMessage)                          \
    do {                                                                                           \
        const testsupport::Failure failure_ = testsupport::CatchFailure([&] { call; });            \
        EXPECT_TRUE(failure_.thrown) << #call " did not fail";                                     \
        EXPECT_EQ(failure_.file, expectedFile);                                                    \
        EXPECT_EQ(failure_.line, expectedLine);                                                    \
        EXPECT_EQ(failure_.message, expectedMessage);                                              \
    } while (0)
