// The input's reader: every request the client sent is answered once, under its own seq, however
// its length was miscounted and however the bytes are cut; a request whose seq cannot be read is
// said and answered under none; and what owes the client no answer is said a few times in a run,
// then counted.
#include "adapter/dap/input_reader.h"
#include "adapter/dap/protocol.h"
#include "dap_test_util.h"
#include "platform/log.h"
#include "qt_print.h"

#include <QByteArray>
#include <QStringList>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Named: the test files of this folder are built as one unit, and share helper names.
namespace reader_tests {
namespace {

using testsupport::Bytewise;
using testsupport::Frame;
using testsupport::RequestJson;

// What the reader gave: the seq of each message taken and of each request refused with an
// answer, in order, and what it said of the rest.
struct Answers {
    std::vector<qint64> taken;
    std::vector<qint64> refused;
    QStringList said;
    bool operator==(const Answers& other) const {
        return taken == other.taken && refused == other.refused && said == other.said;
    }
};

void PrintTo(const Answers& answers, std::ostream* os) {
    *os << "taken:";
    for (const qint64 seq : answers.taken)
        *os << ' ' << seq;
    *os << ", refused:";
    for (const qint64 seq : answers.refused)
        *os << ' ' << seq;
    *os << ", said: " << answers.said.join(" | ").toStdString();
}

// How a reader is given the stream: to its end (else the input stays open, and nothing follows
// the last bytes), and as a socket's client, which refuses the stream at a dropped header part.
struct Reading {
    bool ended = true;
    bool refusing = false;
};

// The stream handed to a reader in the pieces between the cuts (offsets, ascending), then, where
// the reading says so, its end. A refused stream is said as "refused: why".
Answers ReadAt(const QByteArray& stream, const std::vector<int>& cuts, Reading reading = {}) {
    DAP::InputReader reader;
    if (reading.refusing) reader.SetRefusing();
    Answers answers;
    DAP::Received read;
    const auto take = [&] {
        while (reader.Next(read)) {
            if (read.message)
                answers.taken.push_back(read.message->seq);
            else if (read.answer)
                answers.refused.push_back(read.seq);
            else
                answers.said << read.problem;
        }
    };
    int at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const int end = i < cuts.size() ? cuts[i] : int(stream.size());
        reader.Append(stream.mid(at, end - at));
        at = end;
        take();
    }
    if (reading.ended) reader.End();
    take();
    if (!reader.Refusal().isEmpty()) answers.said << "refused: " + reader.Refusal();
    return answers;
}

// Whole, at every cut in two, and byte by byte.
void ExpectAtEveryCut(const QByteArray& stream, const Answers& want, Reading reading = {}) {
    for (int cut = 0; cut <= stream.size(); ++cut)
        ASSERT_EQ(ReadAt(stream, {cut}, reading), want) << "cut after " << cut << " bytes";
    ASSERT_EQ(ReadAt(stream, Bytewise(stream), reading), want) << "byte by byte";
}

// An evaluate request, its seq first, or last as VS Code writes it.
QByteArray Evaluate(qint64 seq, const QByteArray& arguments, bool seqLast) {
    const QByteArray number = QByteArray::number(seq);
    if (!seqLast)
        return R"({"type":"request","seq":)" + number + R"(,"command":"evaluate","arguments":)" +
               arguments + "}";
    return R"({"command":"evaluate","arguments":)" + arguments + R"(,"type":"request","seq":)" +
           number + "}";
}

QByteArray Counted(const QByteArray& body, int length) {
    return "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" + body;
}

// Lengths counted wrong several times in a row: long (a zero byte dropped, a number off by more
// than the next header, a client that counts UTF-16 units and so every body twice) and short (a
// client that counts characters, its seq last, so that the body ends inside its seq's number).
// Each seq begins the next one (7, 77, 777, ...), so that a seq read from a number cut short
// would name the request before. Each miscounted request is refused once, with its seq, and each
// correct one is taken once, at every cut.
TEST(InputReaderTest, MiscountedLengthsCostTheirOwnFramesAlone) {
    nexlog::StderrOff(); // the refused frames are logged; nobody reads it here
    using Count = int (*)(int);
    const Count right = nullptr;
    const struct {
        const char* name;
        Count length;
    } longer[] = {
        {"one byte long", [](int n) { return n + 1; }},
        {"past the next header", [](int n) { return n + 30; }},
        {"counted twice", [](int n) { return 2 * n; }},
    };
    const Count shorter[] = {
        [](int n) { return n - 1; },
        [](int n) { return n - 2; },
        [](int n) { return n - 3; },
    };
    struct Row {
        std::string name;
        std::vector<Count> sent;
        bool seqLast;
    };
    std::vector<Row> rows;
    for (const auto& a : longer) {
        for (const auto& b : longer) {
            rows.push_back(
                {std::string(a.name) + ", " + b.name, {a.length, b.length, right, right}, false});
            for (const auto& c : longer)
                rows.push_back({std::string(a.name) + ", " + b.name + ", " + c.name,
                                {a.length, b.length, c.length, right, right},
                                false});
        }
    }
    std::vector<Count> twelve(12, longer[2].length);
    twelve.push_back(right);
    rows.push_back({"twelve counted twice", twelve, false});
    for (int k = 0; k < 3; ++k) {
        rows.push_back({std::to_string(k + 1) + " bytes short, seq last",
                        {right, shorter[k], right, right},
                        true});
    }
    rows.push_back({"2 short, 1 short, seq last", {right, shorter[1], shorter[0], right}, true});
    rows.push_back(
        {"one byte long, 2 short, seq last", {right, longer[0].length, shorter[1], right}, true});
    rows.push_back(
        {"3 short, counted twice, seq last", {right, shorter[2], longer[2].length, right}, true});
    // Bodies that grow, and bodies that shrink: a body counted long then holds the next one whole
    // and the header after it, or a part of the next one only.
    const struct {
        const char* name;
        int (*pad)(int at);
    } sizes[] = {
        {"growing", [](int at) { return 12 * at; }},
        {"shrinking", [](int at) { return std::max(0, 160 - 50 * at); }},
    };
    for (const auto& size : sizes) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(size.name) + " bodies: " + row.name);
            QByteArray stream;
            Answers want;
            qint64 seq = 0;
            for (std::size_t i = 0; i < row.sent.size(); ++i) {
                seq = seq * 10 + 7;
                const QByteArray arguments =
                    R"({"expression":")" + QByteArray(size.pad(int(i)), 'x') + R"("})";
                const QByteArray body = Evaluate(seq, arguments, row.seqLast);
                const Count length = row.sent[i];
                stream += Counted(body, length != nullptr ? length(body.size()) : body.size());
                (length != nullptr ? want.refused : want.taken).push_back(seq);
            }
            ExpectAtEveryCut(stream, want);
        }
    }
}

// Only a whole header line ends a body's rest: a request counted in characters, VS Code's seq
// last, whose text holds a header's name or a header's text (in its body's tail, or in the bytes
// behind its count, as a string or with its line ends escaped) is answered once under its own
// seq, as soon as its last byte has come: with nothing behind it, the input still open, and on a
// socket, whose stream is not refused.
TEST(InputReaderTest, AMiscountedRequestIsAnsweredOnceItsWholeMessageHasCome) {
    nexlog::StderrOff();
    const QByteArray many = QByteArray("ã").repeated(60); // two bytes, one character
    const struct {
        const char* name;
        QByteArray arguments;
    } cases[] = {
        {"its tail holds the name",
         R"({"expression":"não headers[\"Content-Length\"]"})"},
        {"its rest holds the name",
         R"({"expression":")" + many + R"(","context":"Content-Length"})"},
        {"its rest holds a header's text",
         R"({"expression":")" + many + R"(","context":"Content-Length: 12"})"},
        {"its rest holds a header with its line ends escaped",
         R"({"expression":")" + many + R"(","context":"Content-Length: 12\r\n\r\n{"})"},
        {"its tail holds a header with its line ends escaped",
         R"({"expression":"ãã Content-Length: 12\r\n\r\n{"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = Evaluate(77, c.arguments, true);
        const QByteArray stream =
            Frame(Evaluate(7, R"({"expression":"x"})", true)) +
            Counted(body, int(QString::fromUtf8(body).size()));
        ASSERT_LT(QString::fromUtf8(body).size(), body.size());
        Answers want;
        want.taken = {7};
        want.refused = {77};
        ExpectAtEveryCut(stream, want, {false, false});
        ExpectAtEveryCut(stream, want, {false, true});
    }
}

// A refused message's request is read only from its whole message, at its top: a request whose
// seq is not a positive whole number, a "seq" nested in its arguments, a client's response, or a
// message that never ends is said in words, and no answer names another request.
TEST(InputReaderTest, ARefusedRequestIsReadOnlyFromItsWholeMessage) {
    nexlog::StderrOff();
    const QByteArray next = Frame(RequestJson(9, "threads"));
    const QByteArray cut = R"({"command":"next","type":"request","seq":7)";
    const QByteArray far = R"({"command":"next","arguments":{"x":")";
    const QByteArray escaped = R"({"command":"ne\u0078t","type":"request","seq":77})";
    const QByteArray textSeq = R"({"command":"next","type":"request","seq":"77"})";
    const QByteArray zeroSeq = R"({"command":"next","type":"request","seq":0})";
    const QByteArray nested = Evaluate(6, R"({"expression":"x","seq":5})", true);
    const QByteArray blanks = " \r\n" + RequestJson(12, "next");
    const QByteArray control = R"({"command":"ne\u001bx\u0085t","type":"request","seq":"3"})";
    const QByteArray response =
        R"({"command":"runInTerminal","type":"response","request_seq":3,"success":true,"seq":8})";
    const struct {
        const char* name;
        QByteArray stream;
        std::vector<qint64> taken;
        const char* said; // null: nothing said
        std::vector<qint64> refused;
    } cases[] = {
        {"a seq that is a text, the body counted short", Counted(textSeq, textSeq.size() - 2) + next,
         {9}, "; it is the request \"next\", whose seq is not a positive whole number", {}},
        {"a seq of 0, the body counted short", Counted(zeroSeq, zeroSeq.size() - 2) + next, {9},
         "; it is the request \"next\", whose seq is not a positive whole number", {}},
        {"a seq nested in the arguments, behind the request of that seq",
         Frame(Evaluate(5, R"({"expression":"x"})", true)) + Counted(nested, nested.size() - 2) +
             next,
         {5, 9}, nullptr, {6}},
        {"a client's response, counted short", Counted(response, response.size() - 2) + next, {9},
         "; it is no request: its type is \"response\" (its command is \"runInTerminal\")", {}},
        {"a body cut in its seq, and then the end of the input", Counted(cut, cut.size()), {},
         "it is not valid JSON (invalid termination by number at offset 42); it seems to be the "
         "request \"next\", whose seq could not be read: the message it begins does not end "
         "before the input's end",
         {}},
        {"a body counted short, completed at the end of the input",
         Counted(cut, cut.size()) + "7}", {}, nullptr, {77}},
        {"a body whose rest runs past what is kept",
         Counted(far, far.size()) + QByteArray(DAP::Framer::kMaxRest, 'x') + R"("},"seq":5})" +
             next,
         {9},
         "; it seems to be the request \"next\", whose seq could not be read: the message it "
         "begins does not end within the 65536 bytes behind it",
         {}},
        {"a number that runs into the next header", Counted(cut, cut.size()) + "7" + next, {9},
         "whose seq could not be read: the message it begins does not end before the next "
         "header",
         {}},
        {"a command that only the JSON reader reads (an escape), completed by its rest",
         Counted(escaped, escaped.size() - 2) + next, {9}, nullptr, {77}},
        {"a body of blanks, its message behind it", Counted(blanks, 3) + next, {9}, nullptr, {12}},
        {"control characters in a command", Counted(control, control.size() - 2) + next, {9},
         "; it is the request \"ne\\x1bx\\u0085t\", whose seq is not a positive whole number", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answers got = ReadAt(c.stream, {});
        EXPECT_EQ(got.taken, c.taken);
        EXPECT_EQ(got.refused, c.refused);
        if (c.said == nullptr) {
            EXPECT_TRUE(got.said.isEmpty()) << got.said.join(" | ").toStdString();
        } else {
            ASSERT_EQ(got.said.size(), 1) << got.said.join(" | ").toStdString();
            EXPECT_TRUE(got.said[0].contains(c.said)) << got.said[0].toStdString();
        }
        // However the bytes are cut (the long one in blocks, as a reader takes them).
        if (c.stream.size() < 4096) {
            ExpectAtEveryCut(c.stream, got);
        } else {
            std::vector<int> blocks;
            for (int at = 1000; at < c.stream.size(); at += 1000)
                blocks.push_back(at);
            EXPECT_EQ(ReadAt(c.stream, blocks), got);
        }
    }
}

// Junk of every kind, however much of it comes: a few pieces said one by one, the rest in one
// count said before the request behind it, which is answered; and at the input's end, the count
// of what came last.
TEST(InputReaderTest, JunkIsSaidAFewTimesThenCounted) {
    nexlog::StderrOff();
    const QByteArray request = Frame(RequestJson(9, "threads"));
    const struct {
        const char* name;
        QByteArray junk;
        const char* said; // what each piece said begins with
    } kinds[] = {
        {"header parts that are not DAP", "Content-Length: 1\r\nContent-Type: \x01\r\n",
         "its header part is not DAP (a Content-Type line with control characters"},
        {"headers nested in bodies", "Content-Length: 16000000\r\n\r\n{",
         "its Content-Length (16000000) runs past the next header, which begins 1 bytes into its "
         "body"},
        {"bodies that are not JSON", "Content-Length: 2\r\n\r\n{x", "it is not valid JSON"},
        {"bodies that are no object", "Content-Length: 5\r\n\r\n[1,2]", "it is not a JSON object"},
        {"events the adapter does not take", Frame(R"({"type":"event","seq":3,"event":"x"})"),
         "not an event the adapter takes"},
    };
    const int kCopies = 10;
    const QString count = QStringLiteral("%1 more messages from the client were dropped after the "
                                         "last one said: only the first 4 of a run are said one "
                                         "by one")
                              .arg(kCopies - DAP::InputReader::kSaidDrops);
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        Answers want;
        want.taken = {9};
        const QByteArray stream = k.junk.repeated(kCopies) + request;
        const Answers got = ReadAt(stream, {});
        ASSERT_EQ(got.said.size(), DAP::InputReader::kSaidDrops + 1)
            << got.said.join(" | ").toStdString();
        for (int i = 0; i < DAP::InputReader::kSaidDrops; ++i)
            EXPECT_TRUE(got.said[i].startsWith(k.said)) << got.said[i].toStdString();
        EXPECT_EQ(got.said.back(), count);
        want.said = got.said;
        EXPECT_EQ(got, want);
        ExpectAtEveryCut(stream, want);
        // At the input's end, with nothing behind the junk (a body that never came whole is
        // not said).
        const Answers ended = ReadAt(k.junk.repeated(kCopies), {});
        EXPECT_TRUE(ended.taken.empty());
        ASSERT_EQ(ended.said.size(), DAP::InputReader::kSaidDrops + 1);
        EXPECT_TRUE(ended.said.back().contains(" more messages from the client were dropped"));
    }
    // Four megabytes of headers nested back to back, as a reader takes them: the few said and
    // the count, and the request behind them.
    const QByteArray flood =
        QByteArray("Content-Length: 16000000\r\n\r\n{").repeated(4 * 1024 * 1024 / 29) + request;
    std::vector<int> blocks;
    for (int at = 65536; at < flood.size(); at += 65536)
        blocks.push_back(at);
    const Answers got = ReadAt(flood, blocks);
    EXPECT_EQ(got.taken, std::vector<qint64>{9});
    EXPECT_EQ(got.said.size(), DAP::InputReader::kSaidDrops + 1);
    // A refusal that names a request, behind junk: said on its own, after the count, as soon as
    // its message has come (nothing behind it, the input still open).
    const QByteArray textSeq = R"({"command":"next","type":"request","seq":"77"})";
    const QByteArray named = QByteArray("Content-Length: 2\r\n\r\n{x").repeated(kCopies) +
                             Counted(textSeq, textSeq.size() - 2);
    const Answers after = ReadAt(named, {}, {false, false});
    ASSERT_EQ(after.said.size(), DAP::InputReader::kSaidDrops + 2)
        << after.said.join(" | ").toStdString();
    EXPECT_EQ(after.said[DAP::InputReader::kSaidDrops], count);
    EXPECT_TRUE(after.said.back().endsWith("it is the request \"next\", whose seq is not a "
                                           "positive whole number"))
        << after.said.back().toStdString();
    ExpectAtEveryCut(named, after, {false, false});
    // Refusals that name a request but cannot be answered (bodies cut short by the header nested
    // in them, no seq to read), as many as junk: said a few times, each on its own, then counted
    // by the names they show; the request behind them taken.
    const QByteArray showing =
        QByteArray("Content-Length: 16000000\r\n\r\n{\"command\":\"evaluate\",");
    const Answers shown = ReadAt(showing.repeated(100) + request, {});
    EXPECT_EQ(shown.taken, std::vector<qint64>{9});
    ASSERT_EQ(shown.said.size(), DAP::InputReader::kSaidDrops + 1)
        << shown.said.join(" | ").toStdString();
    for (int i = 0; i < DAP::InputReader::kSaidDrops; ++i)
        EXPECT_TRUE(shown.said[i].contains("it seems to be the request \"evaluate\""))
            << shown.said[i].toStdString();
    EXPECT_EQ(
        shown.said.back(),
        QStringLiteral("96 more messages from the client were dropped after the last one said, "
                       "each seeming to be the request \"evaluate\": only the first 4 of a run "
                       "are said one by one, and the first 4 that seem to be requests"));
    ExpectAtEveryCut(showing.repeated(6) + request, ReadAt(showing.repeated(6) + request, {}));
    // Junk and such refusals mixed: each kind said a few times, the count before each refusal
    // said, and the last count naming the requests it holds.
    QByteArray mixed;
    for (int i = 0; i < 6; ++i) {
        mixed += "Content-Length: 2\r\n\r\n{x";
        mixed += "Content-Length: 16000000\r\n\r\n{\"command\":\"" +
                 QByteArray(i % 2 == 0 ? "evaluate" : "next") + "\",";
    }
    const Answers both = ReadAt(mixed + request, {});
    EXPECT_EQ(both.taken, std::vector<qint64>{9});
    ASSERT_EQ(both.said.size(), 9) << both.said.join(" | ").toStdString();
    EXPECT_EQ(
        both.said.back(),
        QStringLiteral("4 more messages from the client were dropped after the last one said, 2 "
                       "of them seeming to be one of the requests \"evaluate\" or \"next\": only "
                       "the first 4 of a run are said one by one, and the first 4 that seem to "
                       "be requests"));
}

} // namespace
} // namespace reader_tests
