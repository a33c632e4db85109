/*
 * Checks that DAP's compact JSON writer produces byte for byte what QJsonDocument writes in
 * compact form. The cases are fixed values, seeded random documents, documents built member by
 * member through JsonOut, and messages whose request_seq and seq are added while writing. Ours
 * supplies the writer's text and Qts the reference. RandomValue builds the random trees from a
 * seeded generator, so a failing document comes back on every run.
 */
#include "adapter/dap/json_writer.h"
#include "qt_print.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace {

// Writes after "prefix:" so the writer must append to what the buffer already holds; the check
// catches any loss of those bytes, and mid(7) strips the seven prefix bytes.
QByteArray Ours(const QJsonObject& object) {
    QByteArray out = "prefix:";
    DAP::AppendCompactJson(out, object);
    EXPECT_TRUE(out.startsWith("prefix:"));
    return out.mid(7);
}

// The reference: Qt's own compact serialisation of the same object.
QByteArray Qts(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Every kind of string unit and number that the writer treats apart.
TEST(JsonWriterTest, WritesWhatQtWritesForEachKindOfValue) {
    const QString strings[] = {
        "",
        "plain ascii / slash",
        QString::fromUtf8("quote \" backslash \\ \b\f\n\r\t"),
        QString(QChar(1)) + QChar(0x1F) + QChar(0x7F) + QChar(0),
        QString::fromUtf8("é ß Ç € — 日本 😀"),
        QString(QChar(0xD800)),       // a high surrogate alone, at the end
        QString(QChar(0xDC00)) + "x", // a low surrogate alone
        QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00), // high, then a whole pair
        QString(QChar(0xFFFF)) + QChar(0xFFFE) + QChar(0x800) + QChar(0x7FF) + QChar(0x80),
        QString(5000, QChar(0x1)), // escapes that outgrow the room
        QString(3000, QChar(0xD800)),
    };
    for (const QString& s : strings) {
        // Each string is used both as a value and as a key, so its escaping is compared in both
        // places.
        const QJsonObject object{{"k", s}, {s, 1}};
        EXPECT_EQ(Ours(object), Qts(object)) << s.toStdString();
    }
    const double numbers[] = {0.0,
                              -0.0,
                              1.5,
                              -2.25,
                              0.1,
                              1e300,
                              -1e-300,
                              1e21,
                              3.0,
                              9007199254740993.0,
                              2147483648.0,
                              -2147483649.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::denorm_min()};
    for (const double d : numbers) {
        // Each number is also placed in an array beside its negation, so signs of zero, NaN and
        // the extremes are compared inside arrays too.
        const QJsonObject object{{"n", d}, {"a", QJsonArray{d, -d}}};
        EXPECT_EQ(Ours(object), Qts(object)) << d;
    }
    // Integers around 2^53 and 2^60 check that the writer matches Qt wherever a double cannot hold
    // the value exactly.
    const QJsonObject mixed{{"i", 0},
                            {"max", std::numeric_limits<int>::max()},
                            {"min", std::numeric_limits<int>::min()},
                            {"big", qint64(1) << 60},
                            {"t", true},
                            {"edge", qint64(1) << 53},
                            {"below", (qint64(1) << 53) - 1},
                            {"odd", -((qint64(1) << 62) + 12345)},
                            {"f", false},
                            {"null", QJsonValue()},
                            {"empty", QJsonObject()},
                            {"none", QJsonArray()}};
    EXPECT_EQ(Ours(mixed), Qts(mixed));
}

// Above depth 3 the switch draws only from 2 to 5, which are scalars. At depth 4, 2 + pick(4) is
// always at least 2, so recursion stops there.
QJsonValue RandomValue(std::mt19937& random, int depth) {
    // Uniform over 0 to n - 1.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    auto text = [&] {
        QString s;
        const int length = pick(12);
        for (int i = 0; i < length; ++i) {
            // Mostly ASCII, with every range of units the writer tells apart.
            const int ranges[][2] = {{0x20, 0x7F},    {0, 0x20},        {0x80, 0x800},
                                     {0x800, 0xD800}, {0xD800, 0xE000}, {0xE000, 0x10000}};
            // Two draws in three take printable ASCII. The third draws any of the six ranges,
            // range 0 included, so printable ASCII comes up 13 times in 18.
            const auto& r = ranges[pick(3) == 0 ? pick(6) : 0];
            // The offset stays below the range's end. For example, {0xD800, 0xE000} yields lone
            // surrogates from 0xD800 to 0xDFFF.
            s += QChar(ushort(r[0] + pick(r[1] - r[0])));
        }
        return s;
    };
    switch (depth > 3 ? 2 + pick(4) : pick(6)) {
    case 0: {
        QJsonObject object;
        for (int n = pick(6); n > 0; --n)
            object.insert(text(), RandomValue(random, depth + 1));
        return object;
    }
    case 1: {
        QJsonArray array;
        for (int n = pick(6); n > 0; --n)
            array.append(RandomValue(random, depth + 1));
        return array;
    }
    case 2:
        return text();
    case 3:
        switch (pick(3)) {
        case 0:
            // Integers in [-2^29, 2^29).
            return pick(1 << 30) - (1 << 29);
        case 1:
            // A full-range 64-bit draw, shifted right by 0 to 63 bits, spreads magnitudes over
            // every width.
            return qint64(std::uniform_int_distribution<qint64>()(random) >> pick(64));
        default:
            // Scales an integer below 2^30 by 2^-100 to 2^99, giving fractions as well as huge
            // doubles.
            return std::ldexp(double(pick(1 << 30)), pick(200) - 100);
        }
    case 4:
        return bool(pick(2));
    default:
        return QJsonValue();
    }
}

TEST(JsonWriterTest, WritesWhatQtWritesForRandomDocuments) {
    std::mt19937 random(7);
    for (int n = 0; n < 2000; ++n) {
        QJsonObject object;
        // The top level must be an object; its keys are "0" to "3".
        for (int k = 0; k < 4; ++k)
            object.insert(QString::number(k), RandomValue(random, 0));
        ASSERT_EQ(Ours(object), Qts(object));
    }
}

// Member by member: the commas, nesting, empty containers, text already written and integers
// whole to the ends of 64 bits.
TEST(JsonWriterTest, WritesMemberByMember) {
    QByteArray out = "prefix:";
    {
        // The writer lives in its own scope, and out is checked only after the writer is gone.
        DAP::JsonOut json(out);
        json.BeginObject();
        json.Key(QLatin1String("a"));
        json.BeginArray();
        json.Integer(0);
        json.Integer(std::numeric_limits<qint64>::min());
        json.Integer(std::numeric_limits<qint64>::max());
        json.BeginObject();
        json.Key(QLatin1String("b"));
        json.Bool(true);
        json.Member(QLatin1String("c"), QString::fromUtf8("é\"\n"));
        json.EndObject();
        json.BeginArray();
        json.EndArray();
        // Raw text goes in unchanged, yet the expected output still has the comma that separates
        // it from the array before it.
        json.Raw(R"({"r":[1]})");
        json.EndArray();
        json.Member(QLatin1String("d"), qint64(-7));
        json.Key(QLatin1String("e"));
        json.BeginObject();
        json.EndObject();
        json.Key(QLatin1String("f"));
        json.Bool(false);
        json.EndObject();
    }
    EXPECT_EQ(out, "prefix:"
                   R"({"a":[0,-9223372036854775808,9223372036854775807,)"
                   "{\"b\":true,\"c\":\"\xc3\xa9\\\"\\n\"},"
                   R"([],{"r":[1]}],"d":-7,"e":{},"f":false})");
}

// A message numbered as it is written: its numbers go in at their places in the key order, in
// place of members of the same name, and are written whole beyond a double's integers.
TEST(JsonWriterTest, PutsNumbersInAtTheirPlaces) {
    // The two numbers are passed beside the object rather than in it. The writer must sort them
    // into key order and drop the object's own members of those names.
    const auto numbered = [](const QJsonObject& object, qint64 requestSeq, qint64 seq) {
        QByteArray out = "prefix:";
        DAP::AppendCompactJson(
            out, object, {{QLatin1String("request_seq"), requestSeq}, {QLatin1String("seq"), seq}});
        EXPECT_TRUE(out.startsWith("prefix:"));
        return out.mid(7);
    };
    const qint64 whole = std::numeric_limits<qint64>::max();
    struct Case {
        QJsonObject object;
        qint64 requestSeq;
        const char* expected;
    };
    // Example: {"request_seq":0, "seq":"x", "sequence":3} with 7 gives {"request_seq":7, "seq":2,
    // "sequence":3}. "sequence" follows "seq", of which it is an extension, and likewise "request"
    // comes before "request_seq" and "seq0" after "seq".
    const Case cases[] = {
        {{}, 1, R"({"request_seq":1,"seq":2})"},
        {{{"a", 1}}, 1, R"({"a":1,"request_seq":1,"seq":2})"},
        {{{"z", 1}}, -1, R"({"request_seq":-1,"seq":2,"z":1})"},
        {{{"body", QJsonObject()}, {"type", "response"}},
         whole,
         R"({"body":{},"request_seq":9223372036854775807,"seq":2,"type":"response"})"},
        {{{"request_seq", 0}, {"seq", "x"}, {"sequence", 3}},
         7,
         R"({"request_seq":7,"seq":2,"sequence":3})"},
        {{{"request", true}, {"seq0", 1}},
         0,
         R"({"request":true,"request_seq":0,"seq":2,"seq0":1})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(numbered(c.object, c.requestSeq, 2), c.expected) << c.expected;

    // And for any document, what Qt writes once the numbers are in the object.
    std::mt19937 random(11);
    // The key list holds both numbered names, so replacing them is exercised at random.
    const char* const keys[] = {"body", "request_seq", "seq", "success", "type", "r", "s", "t"};
    for (int n = 0; n < 500; ++n) {
        QJsonObject object;
        for (const char* key : keys) {
            if (random() % 2 == 0) object.insert(key, RandomValue(random, 1));
        }
        const qint64 requestSeq = qint64(random() % 100000);
        // QJsonObject keeps its keys sorted and insert replaces an existing key. Inserting the
        // numbers into a copy therefore gives the text the writer must match.
        QJsonObject inserted = object;
        inserted.insert("request_seq", requestSeq);
        inserted.insert("seq", 42);
        ASSERT_EQ(numbered(object, requestSeq, 42), Qts(inserted));
    }
}

} // namespace
