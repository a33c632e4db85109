// The double-destruction guard of tAutoArray. Destroying one object twice is the very mistake the
// guard absorbs, so this file turns off the sanitizer check that calls on a destroyed object
// would trip (see CMakeLists.txt); storage of our own keeps the memory valid between the calls.
#include "lib_base/list.h"
#include "support/log_capture.h"
#include "support/tracked.h"

#include <new>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::Tracked;

TEST(AutoArrayGuardTest, SecondDestructionOnlyWarns) {
    using Array = tAutoArray<Tracked>;
    std::vector<int> deleted;
    testsupport::LogCapture log;
    alignas(Array) unsigned char storage[sizeof(Array)];
    Array* array = new (storage) Array;
    array->Add(new Tracked(&deleted, 1));
    array->Add(new Tracked(&deleted, 2));

    array->Array::~Array();
    EXPECT_EQ(deleted, (std::vector<int>{2, 1}));
    EXPECT_TRUE(log.Lines().empty());

    array->Array::~Array();
    EXPECT_EQ(deleted, (std::vector<int>{2, 1}));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_LEVEL_WARN);
    EXPECT_EQ(lines[0].text, "\n[WARN ][SERVER] Double delete on tAutoArray - Ignored\n");
}

} // namespace
