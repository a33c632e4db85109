/*
 * Checks the interning symbol table: texts with equal content map to one stored copy, characters
 * are kept in pages whose sizes have fixed limits, and the memory stream's symbol readers return
 * the table's copies. Each test builds a fresh table, so the entry, character and lookup counters
 * begin empty.
 */
#include "lib_base/memstream.h"
#include "lib_base/symtab.h"
#include "support/assert_failure.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(SymTab, EqualTextsShareOneCopy) {
    tSymTab table;
    const char* a = table.getSymTabRef("alpha", false);
    std::string copy = "alpha";
    // A different buffer with the same text gives back the first pointer, so the table matches by
    // content, not by address. The repeat adds no entry and no characters, but it still counts as
    // a lookup.
    EXPECT_EQ(table.getSymTabRef(copy.c_str(), false), a);
    EXPECT_EQ(table.GetEntries(), 1);
    EXPECT_EQ(table.GetTotalChars(), 5);
    EXPECT_EQ(table.GetLookups(), 2);
    // A null text gives null rather than an entry, while an empty text gets a real stored empty
    // string.
    EXPECT_EQ(table.getSymTabRef(nullptr, false), nullptr);
    EXPECT_STREQ(table.getSymTabRef("", false), "");

    // With the flag true, "Alpha" is stored upper-cased and meets the existing "ALPHA" entry; with
    // false, the two stay distinct.
    EXPECT_EQ(table.getSymTabRef("Alpha", true), table.getSymTabRef("ALPHA", false));
    EXPECT_NE(table.getSymTabRef("Alpha", false), table.getSymTabRef("ALPHA", false));

    // Sorted as unsigned bytes: an entry above 0x7F sorts after plain letters.
    const char* high = table.getSymTabRef("\xE9t\xE9", false);
    table.getSymTabRef("zeta", false);
    // Inserting "zeta" after the high-byte entry must neither move nor duplicate it, so the later
    // lookup still finds the same pointer.
    EXPECT_EQ(table.getSymTabRef("\xE9t\xE9", false), high);
}

TEST(SymTab, PagesAndTheirLimits) {
    tSymTab table;
    const char* first = table.getSymTabRef("x", false);
    ASSERT_EQ(table.GetPages().Count(), 1);
    // The first entry does not begin at the start of the page data but 10 bytes into it.
    EXPECT_EQ(first, table.GetPages().Get(0)->GetData() + 10) << "10 bytes into a new page";

    const std::string large(0x90000, 'L');
    table.getSymTabRef(large.c_str(), false);
    const tArray<tCharPage>& pages = table.GetPages();
    // The page is 0x9000C bytes for a 0x90000-byte text, so 12 bytes more than the text.
    EXPECT_EQ(pages.Get(pages.Count() - 1)->GetSize(), 0x9000Cu) << "a page of its own";

    // Both lengths fail, although the longer 0x90000 text above and the 0x7FFF4 text below
    // succeed. The failure reports its source file, line and message.
    for (size_t n : {size_t{0x7FFF5}, size_t{0x80000}}) {
        const std::string awkward(n, 'A');
        EXPECT_FAILURE(table.getSymTabRef(awkward.c_str(), false), "lib_base/symtab", 316,
                       "Cannot allocate a new char page size with actual object");
    }
    const std::string fits(0x7FFF4, 'F');
    EXPECT_NE(table.getSymTabRef(fits.c_str(), false), nullptr);
}

TEST(SymTab, StreamReadsReturnSharedCopies) {
    tSymTab table;
    TMemoryStream s;
    // The 14 bytes are "dir", a backslash, "name", a terminator, "name" and a terminator. The part
    // reader stops at the backslash and consumes it, so the next full read begins at "name".
    s.Write("dir\\name\0name\0", 14, -1);
    s.Rewind();
    const char* part = s.ReadYBSymbolPart(&table, false, true);
    EXPECT_STREQ(part, "dir");
    const char* name = s.ReadYBSymbol(&table, false, true);
    EXPECT_STREQ(name, "name");
    // The second "name" comes back as the same pointer as the first, since both reads go through
    // the table.
    EXPECT_EQ(s.ReadYBSymbol(&table, false, true), name);
    EXPECT_TRUE(s.AtEnd());
    // Reading at the end is a failure with a message, not a null return; the part reader fails the
    // same way.
    EXPECT_FAILURE(s.ReadYBSymbol(&table, false, true), "lib_base/memstream", 602,
                   "Invalid TMemoryStream::ReadYBString");
    EXPECT_FAILURE(s.ReadYBSymbolPart(&table, false, true), "lib_base/memstream", 657,
                   "Invalid TMemoryStream::ReadYBString");

    TMemoryStream open;
    open.Write("no end", 6, -1);
    open.Rewind();
    // Text without a terminator gives null, and the stream position returns to 0, so the partial
    // read is undone.
    EXPECT_EQ(open.ReadYBSymbol(&table, false, true), nullptr);
    EXPECT_EQ(open.GetPosition(), 0u);
}

} // namespace
