/*
 * Tests TValue, a tagged value whose type letter is 'U' when undefined, 'D' for a date and 'C' for
 * text, together with TRemoteException. Catch runs a callable and turns a TRemoteException into a
 * Thrown record, so tests can compare its message, file and line directly. The tests cover the
 * default state and the typed readers that throw on a type mismatch. They also cover text storage
 * and null handling, Assign and copy semantics, QString conversion through the locale codec, and
 * how the exception trims its fields.
 */
#include "remote/tvalue.h"

#include <QString>
#include <QTextCodec>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// When the call returns normally, thrown stays false and the other fields stay empty.
struct Thrown {
    bool thrown = false;
    std::string message;
    std::string file;
    int line = 0;
};

// Only TRemoteException is caught, so any other exception escapes and fails the test.
Thrown Catch(const std::function<void()>& call) {
    Thrown t;
    try {
        call();
    } catch (const TRemoteException& e) {
        t.thrown = true;
        t.message = e.message;
        t.file = e.file;
        t.line = e.line;
    }
    return t;
}

TEST(TValue, ANewValueIsUndefined) {
    TValue v;
    EXPECT_EQ(v.GetType(), 'U');
    EXPECT_EQ(v.GetSize(), 0);
    EXPECT_EQ(v.GetValueAddress(), nullptr);
    EXPECT_EQ(v.GetMaxLength(), -1);
    // An undefined value's text is 32 blanks.
    EXPECT_EQ(std::string(v.GetText().c_str()), std::string(32, ' '));
    EXPECT_TRUE(v.IsValidDate());
}

TEST(TValue, WrongTypeThrowsTheTextsAndLines) {
    struct Case {
        std::function<void(const TValue&)> read;
        const char* message;
        int line;
    } cases[] = {
        {[](const TValue& v) { v.asNumeric(); }, "ERR0021: Invalid TValue::asNumeric()", 73},
        {[](const TValue& v) { v.asDate(); }, "ERR0022: Invalid TValue::asDate()", 81},
        {[](const TValue& v) { v.asBoolean(); }, "ERR0023: Invalid TValue::asBoolean()", 89},
        {[](const TValue& v) { v.asString(); }, "ERR0024: Invalid TValue::asString()", 109},
    };
    // Each reader runs on an undefined value, so each one fails its type check.
    TValue undefined;
    for (const Case& c : cases) {
        const Thrown t = Catch([&] { c.read(undefined); });
        EXPECT_TRUE(t.thrown) << c.message;
        EXPECT_EQ(t.message, c.message);
        EXPECT_EQ(t.file, "remote/tvalue");
        EXPECT_EQ(t.line, c.line);
    }

    TValue v;
    v.SetNumeric(3.5);
    EXPECT_EQ(v.asNumeric(), 3.5);
    v.SetString("x");
    EXPECT_STREQ(v.asString(), "x");
    // Setting text changes the type, so the numeric reader throws again.
    EXPECT_EQ(Catch([&] { v.asNumeric(); }).message, "ERR0021: Invalid TValue::asNumeric()");
}

TEST(TValue, EmptyTextIsANullValueOfTypeC) {
    TValue v;
    v.SetString("abc");
    // Empty text gives a null pointer and size 0, yet the type becomes 'C', not 'U'.
    v.SetString("");
    EXPECT_EQ(v.GetType(), 'C');
    EXPECT_EQ(v.asString(), nullptr);
    EXPECT_EQ(v.GetSize(), 0);
    v.SetString(static_cast<const char*>(nullptr));
    EXPECT_EQ(v.asString(), nullptr);
    v.SetString("hello");
    EXPECT_EQ(v.GetSize(), 5);
    // For text, the value address is the text buffer itself.
    EXPECT_EQ(v.GetValueAddress(), static_cast<const void*>(v.asString()));
}

TEST(TValue, SettersAndSizes) {
    TValue v;
    v.SetBoolean(true);
    EXPECT_TRUE(v.asBoolean());
    EXPECT_EQ(v.GetSize(), 1);
    EXPECT_EQ(*static_cast<const uint8_t*>(v.GetValueAddress()), 1);
    v.SetDate(45000.25);
    EXPECT_EQ(v.GetSize(), 8);
    double stored;
    // memcpy reads the 8-byte double without assuming the buffer is aligned for a double.
    std::memcpy(&stored, v.GetValueAddress(), 8);
    EXPECT_EQ(stored, 45000.25);
    v.Clear();
    EXPECT_EQ(v.GetType(), 'U');
}

TEST(TValue, AssignFollowsTheSourceType) {
    TValue date;
    date.SetDate(0.0);
    TValue target;
    target.Assign(date);
    EXPECT_EQ(target.asDate(), -1.0) << "a date of 0 becomes the empty date";
    EXPECT_FALSE(target.IsValidDate());

    TValue undefined;
    // Assigning an undefined value keeps the target's 'D' type and resets it to the empty date,
    // -1.
    target.Assign(undefined);
    EXPECT_EQ(target.GetType(), 'D');
    EXPECT_EQ(target.asDate(), -1.0);

    TValue text;
    text.SetString("words");
    target.Assign(text);
    EXPECT_STREQ(target.asString(), "words");
    // Assign copies the text instead of sharing the source's pointer.
    EXPECT_NE(target.asString(), text.asString());
}

TEST(TValue, ACopyNeverPointsIntoTheOriginal) {
    auto original = std::make_unique<TValue>();
    original->SetString("first");
    TValue copy(*original);
    TValue assigned;
    // Both the copy constructor and assignment are checked.
    assigned = *original;
    original->SetString("second");
    EXPECT_STREQ(copy.asString(), "first");
    EXPECT_STREQ(assigned.asString(), "first");
    original.reset(); // AddressSanitizer would see a read of freed text below
    EXPECT_STREQ(copy.asString(), "first");
    EXPECT_STREQ(assigned.asString(), "first");
    EXPECT_EQ(copy.GetSize(), 5);
}

TEST(TValue, QtTextGoesThroughTheLocaleCodec) {
    QTextCodec* before = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    TValue v;
    // Two multi-byte UTF-8 characters each become one Windows-1252 byte, so 9 input bytes become
    // 6.
    v.SetString(QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC"));
    // The previous codec is restored right after the conversion, so later tests don't inherit it.
    QTextCodec::setCodecForLocale(before);
    EXPECT_STREQ(v.asString(), "caf\xE9 \x80");
    EXPECT_EQ(v.GetSize(), 6);
    v.SetString(QString());
    EXPECT_EQ(v.asString(), nullptr);
}

TEST(RemoteException, KeepsBoundedCopies) {
    const std::string long600(600, 'm');
    const TRemoteException e(long600.c_str(), "remote/tvalue", 73);
    // A 600-character message is cut to its first 511 characters.
    EXPECT_EQ(std::string(e.message), std::string(511, 'm'));
    EXPECT_STREQ(e.file, "remote/tvalue");
    const TRemoteException noLine("text", "remote/tvalue", 0);
    EXPECT_STREQ(noLine.file, "");
    EXPECT_EQ(noLine.line, 0);
}

} // namespace
