/*
 * Checks tVariant and tVariantList through their public calls: SetType builds a new empty value of
 * the requested type, value setters act only when the type matches, and copies duplicate the whole
 * tree of nested lists so that each copy can be changed or freed alone.
 */
#include "lib_base/stringz.h"
#include "lib_base/variant.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Builds the std::string from the pointer and Length, so the comparison uses the text's stated
// length rather than stopping at a terminator.
std::string Str(const tString* s) {
    return std::string(s->c_str(), s->Length());
}

TEST(Variant, SetTypeCreatesAFreshEmptyValue) {
    tVariant v;
    EXPECT_EQ(v.GetType(), 'U');
    v.SetType('I');
    EXPECT_EQ(v.GetType(), 'C');
    ASSERT_NE(v.GetString(), nullptr);
    EXPECT_EQ(v.GetString()->Length(), 0);

    *v.GetString() = tString("old");
    // Setting the type the variant already has still discards the text, just as repeating 'A'
    // below empties the list.
    v.SetType('C');
    EXPECT_EQ(v.GetString()->Length(), 0) << "a new, empty text";

    v.SetType('A');
    v.GetList()->Add(new tVariant);
    v.SetType('A');
    EXPECT_EQ(v.GetList()->Count(), 0) << "a new, empty list";

    v.SetType('N');
    EXPECT_EQ(v.GetNumber(), 0.0);
    v.SetType('L');
    EXPECT_FALSE(v.GetLogical());

    // For 'Z' the variant holds neither a string nor a list, and Clear returns it to 'U', the type
    // a new variant starts with.
    v.SetType('Z');
    EXPECT_EQ(v.GetType(), 'Z');
    EXPECT_EQ(v.GetString(), nullptr);
    EXPECT_EQ(v.GetList(), nullptr);
    v.Clear();
    EXPECT_EQ(v.GetType(), 'U');
}

TEST(Variant, ValueSettersFollowTheType) {
    tVariant v;
    v.SetType('D');
    v.SetNumber(44000.5);
    EXPECT_EQ(v.GetNumber(), 44000.5);
    v.SetLogical(true); // not a logical: ignored
    EXPECT_EQ(v.GetNumber(), 44000.5);
    // Switching to 'L' drops the number, so the getter for the old type reads 0.0 afterwards.
    v.SetType('L');
    v.SetLogical(true);
    EXPECT_TRUE(v.GetLogical());
    EXPECT_EQ(v.GetNumber(), 0.0);
}

// Returns a new heap text variant; every caller passes it straight to a list's Add.
tVariant* Text(const char* text) {
    tVariant* v = new tVariant;
    v->SetType('C');
    *v->GetString() = tString(text);
    return v;
}

TEST(Variant, CopiesAreDeep) {
    tVariant a;
    a.SetType('A');
    tVariant* inner = new tVariant;
    inner->SetType('A');
    inner->GetList()->Add(Text("x"));
    a.GetList()->Add(inner);
    a.GetList()->Add(Text("y"));

    tVariant b(a);
    ASSERT_EQ(b.GetList()->Count(), 2);
    EXPECT_NE(b.GetList(), a.GetList());
    EXPECT_NE(b.GetList()->Get(0), a.GetList()->Get(0));
    *a.GetList()->Get(1)->GetString() = tString("changed");
    EXPECT_EQ(Str(b.GetList()->Get(1)->GetString()), "y");
    a.SetType('U'); // frees a's tree; b's must stay whole (AddressSanitizer watches)
    EXPECT_EQ(Str(b.GetList()->Get(0)->GetList()->Get(0)->GetString()), "x");

    // Assigning a variant from a value nested inside it.
    tVariant nested(*b.GetList()->Get(0));
    // The source lives inside b's own list, so this checks that the value is taken before b's old
    // contents are released.
    b = *b.GetList()->Get(0);
    ASSERT_EQ(b.GetType(), 'A');
    EXPECT_EQ(Str(b.GetList()->Get(0)->GetString()), "x");

    tVariantList list;
    list.Add(Text("p"));
    tVariantList copy(list);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_NE(copy.Get(0), list.Get(0));
    tVariantList assigned;
    assigned.Add(Text("gone"));
    assigned = list;
    ASSERT_EQ(assigned.Count(), 1);
    EXPECT_EQ(Str(assigned.Get(0)->GetString()), "p");
}

TEST(Variant, ElementSizeSetsWhereListGrowthSlowsDown) {
    // A quarter more while capacity x 24 stays within 9,436,284 bytes: below 393,179 items.
    EXPECT_EQ(sizeof(tVariant), 24u);
}

} // namespace
