/*
 * Builds tFileInfo entries and checks that the constructors store their fields and that the
 * accessors read and write them. It also checks that a tFileList deletes its entries, and that
 * after Clear a Get fails with the same check an empty tArray raises.
 */
#include "lib_base/fileinfo.h"
#include "support/assert_failure.h"

#include <gtest/gtest.h>

namespace {

TEST(FileInfoTest, ConstructorsStoreTheFieldsAndFlagZero) {
    // A default-constructed entry has an empty name, zero size, time and attributes, and a flag of
    // 0.
    const tFileInfo blank;
    EXPECT_EQ(blank.GetName().Length(), 0);
    EXPECT_EQ(blank.GetFlag(), 0);

    tFileInfo empty("", 10, 1000, 0x20);
    EXPECT_EQ(empty.GetName().Length(), 0);
    EXPECT_EQ(empty.GetSize(), 10);
    EXPECT_EQ(empty.GetTime(), 1000);
    EXPECT_EQ(empty.GetAttributes(), 0x20);
    EXPECT_EQ(empty.GetFlag(), 0);

    tFileInfo zeros;
    EXPECT_EQ(zeros.GetSize(), 0);
    EXPECT_EQ(zeros.GetTime(), 0);
    EXPECT_EQ(zeros.GetAttributes(), 0);

    const char name[] = "report.txt";
    // The name is copied into the entry's own tString, so its pointer differs from the source
    // array. A size of -1 and a time past 32 bits are kept exactly as given.
    tFileInfo named(name, -1, 0x100000000LL, 0x10);
    EXPECT_STREQ(named.GetName().c_str(), "report.txt");
    EXPECT_NE(named.GetName().c_str(), name);
    EXPECT_EQ(named.GetSize(), -1);
    EXPECT_EQ(named.GetTime(), 0x100000000LL);
}

TEST(FileInfoTest, FieldsAreWrittenThroughTheirAccessors) {
    tFileInfo entry("a", 1, 2, 3);
    // The Get accessors return references, so assigning through them writes the stored fields.
    entry.GetSize() = 4096;
    entry.GetTime() = 1700000000;
    // The attributes were 3 before; OR-ing in 0x01 leaves them at 3.
    entry.GetAttributes() |= 0x01;
    entry.GetName().AssignChars("b");
    EXPECT_EQ(entry.GetSize(), 4096);
    EXPECT_EQ(entry.GetTime(), 1700000000);
    EXPECT_EQ(entry.GetAttributes(), 3);
    EXPECT_STREQ(entry.GetName().c_str(), "b");
}

TEST(FileListTest, OwnsItsEntries) {
    tFileList list;
    // Push returns the list, so calls chain; Add appends the same way.
    list.Push(new tFileInfo("one", 1, 0, 0)).Push(new tFileInfo("two", 2, 0, 0));
    list.Add(new tFileInfo("three", 3, 0, 0));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_STREQ(list.Get(2)->GetName().c_str(), "three");
    EXPECT_EQ(list.Get(1)->GetSize(), 2);

    // Clear deletes the entries (the leak checker would see them otherwise) and the item array.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FAILURE(list.Get(0), "lib_base/list", 571, "<null>"); // no item array left

    list.Add(new tFileInfo("four", 4, 0, 0)); // deleted by the destructor
}

} // namespace
