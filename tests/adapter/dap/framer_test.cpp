// The one framer of every channel: header parts as DAP's base protocol has them, taken however
// the bytes are cut; a client's mistake (a bad header part, a header line left without its blank
// line, a length counted wrong, however many times in a row) costs what it got wrong and never a
// good frame behind it, and a body read again is followed to the next header; and, on a socket,
// the first header part that shows that a connection speaks DAP. What the reader makes of the
// pieces is input_reader_test.cpp's.
#include "adapter/dap/framer.h"
#include "adapter/dap/opening.h"
#include "dap_test_util.h"
#include "qt_print.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::Bytewise;
using testsupport::Frame;
using testsupport::RequestJson;

// What the framer gave: frames as their bodies (cut short: "cut: " and what came of the body),
// dropped parts as "dropped: why".
struct Framed {
    std::vector<QByteArray> pieces;
    int left = 0;
};

bool IsJson(const QByteArray& body) {
    QJsonParseError error{};
    QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError;
}

// A body that may hold a message: a JSON object. Past a mistake, the framer takes no other (a
// header found there whose body is anything else is passed over with what the mistake left).
bool IsMessage(const QByteArray& body) {
    return QJsonDocument::fromJson(body).isObject();
}

// The stream handed to the framer in the pieces between the cuts (offsets, ascending), each
// piece it gives handed on as it comes.
void FeedAt(DAP::Framer& framer, const QByteArray& stream, const std::vector<int>& cuts,
            const std::function<void(const DAP::Framer::Piece&)>& given) {
    DAP::Framer::Piece piece;
    int at = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const int end = i < cuts.size() ? cuts[i] : int(stream.size());
        framer.Append(stream.mid(at, end - at));
        at = end;
        while (framer.Next(piece))
            given(piece);
    }
}

// The stream handed over in the pieces between the cuts; a body that is no JSON is searched
// again, as the input's reader has it searched (received.h).
Framed FramedAt(const QByteArray& stream, const std::vector<int>& cuts) {
    DAP::Framer framer;
    Framed framed;
    FeedAt(framer, stream, cuts, [&](const DAP::Framer::Piece& piece) {
        framed.pieces.push_back(piece.cut     ? "cut: " + piece.bytes
                                : piece.frame ? piece.bytes
                                              : "dropped: " + piece.problem.toUtf8());
        if (piece.frame && !IsJson(piece.bytes)) framer.Reread();
    });
    framed.left = framer.BufferedBytes();
    return framed;
}

// The pieces with each reason cut before what it shows of the bytes: a line dropped at its name
// shows what has arrived of it, which depends on the cut.
std::vector<QByteArray> Kinds(const std::vector<QByteArray>& pieces) {
    std::vector<QByteArray> kinds;
    for (const QByteArray& piece : pieces) {
        if (!piece.startsWith("dropped: ")) {
            kinds.push_back(piece);
            continue;
        }
        const int quote = piece.indexOf('"');
        const int count = piece.indexOf('(');
        kinds.push_back(piece.left(quote < 0 ? count : count < 0 ? quote : std::min(quote, count)));
    }
    return kinds;
}

// Every cut in two, byte by byte, and a few random cuts into many pieces: each must give `want`.
void ExpectAtEveryCut(const QByteArray& stream, const Framed& want) {
    const auto same = [&want](const Framed& got) {
        return Kinds(got.pieces) == Kinds(want.pieces) && got.left == want.left;
    };
    for (int cut = 0; cut <= stream.size(); ++cut)
        ASSERT_TRUE(same(FramedAt(stream, {cut}))) << "cut after " << cut << " bytes";
    ASSERT_TRUE(same(FramedAt(stream, Bytewise(stream)))) << "byte by byte";
    std::mt19937 random(55);
    for (int run = 0; run < 20; ++run) {
        std::vector<int> cuts;
        for (int at = 0;;) {
            at += std::uniform_int_distribution<int>(1, 40)(random);
            if (at >= stream.size()) break;
            cuts.push_back(at);
        }
        ASSERT_TRUE(same(FramedAt(stream, cuts))) << "random cuts, run " << run;
    }
}

QByteArray Body(int seq) {
    return RequestJson(seq, "threads");
}

QByteArray Length(const QByteArray& body) {
    return QByteArray::number(body.size());
}

// Good frames in every form a client may give its header part, with their bodies.
std::vector<std::pair<QByteArray, QByteArray>> GoodFrames() {
    std::vector<std::pair<QByteArray, QByteArray>> frames;
    const auto add = [&frames](const QByteArray& header, const QByteArray& body) {
        frames.emplace_back(header + "\r\n\r\n" + body, body);
    };
    QByteArray body = Body(1);
    add("Content-Length: " + Length(body), body);
    body = Body(2);
    add("Content-Length: " + Length(body) + "\r\nContent-Type: application/vscode-jsonrpc; "
        "charset=utf-8",
        body);
    body = Body(3);
    add("Content-Type: application/json\r\nContent-Length: " + Length(body), body);
    body = Body(4);
    add("content-length: " + Length(body) + "\r\ncontent-type: text/plain", body);
    body = Body(5);
    add("CONTENT-LENGTH:" + Length(body), body);
    body = Body(6);
    add("Content-Length:\t  " + Length(body) + " \t", body);
    body = " \r\n" + Body(7);
    add("Content-Length: " + Length(body), body);
    body = Body(8);
    add("Content-Length: 0000000000000000" + Length(body), body);
    body = '{' + QByteArray(10077 - 2, ' ') + '}';
    add("Content-Length: " + Length(body), body);
    // Not JSON: the framer takes it whole all the same; the JSON reader refuses it.
    body = "[1,2]";
    add("Content-Length: 5", body);
    return frames;
}

TEST(FramerTest, EveryFormOfTheHeaderPartIsTakenAtEveryCut) {
    QByteArray stream;
    Framed want;
    for (const auto& [frame, body] : GoodFrames()) {
        stream += frame;
        want.pieces.push_back(body);
    }
    ExpectAtEveryCut(stream, want);
}

// A header part that breaks a rule is dropped, with why, at the line that breaks it; the frame
// whose header comes next is taken, whatever came between.
TEST(FramerTest, AGoodFrameAfterABadHeaderPartIsAlwaysTaken) {
    struct Bad {
        const char* name;
        QByteArray part;
        QByteArray why; // the reason, as it begins
    };
    const QByteArray longLine = "Content-Type: " + QByteArray(300, 't');
    const QByteArray lengthLine = "Content-Length: " + QByteArray(300, '0') + "9";
    // A request counted in characters: its body ends inside its message, and the search passes
    // over the message's rest, where a part that begins with a Content-Length line is found.
    const QByteArray message = RequestJson(7, "evaluate", R"({"expression":"Ã£Ã£"})");
    const QByteArray miscounted =
        "Content-Length: " + QByteArray::number(message.size() - 2) + "\r\n\r\n" + message;
    const Bad bad[] = {
        {"an HTTP request", "POST / HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: null\r\n\r\n",
         "the header line \"POST / HTTP/1.1\", which is not a DAP header (DAP allows "
         "Content-Length and Content-Type)"},
        {"a Host header after the length", "Content-Length: 9\r\nHost: x\r\n\r\n",
         "the header line \"Host: x\", which is not a DAP header"},
        {"a name that begins like the length's", "Content-Lengthy: 9\r\n\r\n",
         "the header line \"Content-Lengthy: 9\", which is not a DAP header"},
        {"a blank before the colon", "Content-Length : 9\r\n\r\n",
         "the header line \"Content-Length : 9\""},
        {"no colon", "Content-Length 9\r\n\r\n", "the header line \"Content-Length 9\""},
        {"no Content-Length", "Content-Type: text/plain\r\n\r\n",
         "a header without Content-Length"},
        {"a blank line alone", "\r\n", "a header without Content-Length"},
        {"a length of 0", "Content-Length: 0\r\n\r\n",
         "the Content-Length \"0\", which is not a length from 1 to 16777216"},
        {"a length of zeros", "Content-Length: 000\r\n\r\n", "the Content-Length \"000\""},
        {"a length past the limit", "Content-Length: 16777217\r\n\r\n",
         "the Content-Length \"16777217\", which is not a length from 1 to 16777216"},
        {"a negative length", "Content-Length: -5\r\n\r\n", "the Content-Length \"-5\""},
        {"an empty length", "Content-Length:\r\n\r\n", "the Content-Length \"\""},
        {"a control character in the type", "Content-Type: a\x01\r\n\r\n",
         "a Content-Type line with control characters: \"Content-Type: a\\x01\""},
        {"a line feed alone", "Content-Length: 9\n\n",
         "a header line that does not end with CR LF: \"Content-Length: 9\""},
        {"a carriage return inside", "Content-Length: 9\r\r\n\r\n",
         "a header line that does not end with CR LF: \"Content-Length: 9\\x0D\\x0D\""},
        {"a line too long", longLine + "\r\n\r\n",
         "a header line longer than 256 bytes: \"" + longLine.left(48) + "\"..."},
        {"a length line too long", lengthLine + "\r\n\r\n",
         "a header line longer than 256 bytes: \"" + lengthLine.left(48) + "\"..."},
        {"bytes that are no header line", "garbage\r\n", "the header line \"garbage\""},
    };
    const auto good = GoodFrames();
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // Once a header part has been taken, a reason shows no bytes: only the kind is kept.
        const int quote = b.why.indexOf('"');
        QByteArray kind = quote < 0 ? b.why : b.why.left(quote).trimmed();
        if (kind.endsWith(':')) kind.chop(1);
        // Alone, with nothing taken before: the reason quotes the bytes.
        const Framed alone = FramedAt(b.part + good[0].first, {});
        ASSERT_EQ(alone.pieces.size(), 2u);
        EXPECT_TRUE(alone.pieces[0].startsWith("dropped: " + b.why)) << alone.pieces[0].toStdString();
        EXPECT_EQ(alone.pieces[1], good[0].second);
        // Between good frames of every form, each frame behind it taken at every cut.
        for (const auto& [frame, body] : good) {
            if (!IsMessage(body)) continue;
            const QByteArray stream = good[1].first + b.part + frame;
            const Framed got = FramedAt(stream, {});
            ASSERT_EQ(got.pieces.size(), 3u) << got.pieces[1].toStdString();
            EXPECT_TRUE(got.pieces[1].startsWith("dropped: " + kind)) << got.pieces[1].toStdString();
            Framed want;
            want.pieces = {good[1].second, got.pieces[1], body};
            ExpectAtEveryCut(stream, want);
        }
        // Behind the miscounted request, the same reason when its line is found; any other part
        // is passed over with the rest.
        const QByteArray behind = miscounted + b.part + good[0].first;
        Framed want;
        want.pieces = {message.left(message.size() - 2), good[0].second};
        if (b.part.toLower().startsWith("content-length:")) {
            const Framed got = FramedAt(behind, {});
            ASSERT_EQ(got.pieces.size(), 3u) << got.pieces.back().toStdString();
            EXPECT_TRUE(got.pieces[1].startsWith("dropped: " + kind))
                << got.pieces[1].toStdString();
            want.pieces.insert(want.pieces.begin() + 1, got.pieces[1]);
        }
        ExpectAtEveryCut(behind, want);
    }
}

// The messages among the pieces, in order: the frames a client's requests arrive in.
std::vector<QByteArray> JsonFrames(const Framed& framed) {
    std::vector<QByteArray> bodies;
    for (const QByteArray& piece : framed.pieces) {
        if (!piece.startsWith("dropped: ") && !piece.startsWith("cut: ") && IsMessage(piece))
            bodies.push_back(piece);
    }
    return bodies;
}

// Each mistake between a good frame and a good frame of every form: both good frames are taken,
// at every cut, and the mistake costs no more than its own frame.
void ExpectOnlyTheMistakeLost(const QByteArray& mistake) {
    const auto good = GoodFrames();
    for (const auto& [frame, body] : good) {
        if (!IsMessage(body)) continue;
        const QByteArray stream = good[1].first + mistake + frame;
        const Framed got = FramedAt(stream, {});
        ASSERT_EQ(JsonFrames(got), (std::vector<QByteArray>{good[1].second, body}))
            << "before the frame " << frame.left(60).toStdString();
        EXPECT_EQ(got.left, 0);
        ExpectAtEveryCut(stream, got);
    }
}

// A header line left without its blank line: a field that comes again begins a header part of
// its own at its line, so the frame behind it is taken, whatever its header holds.
TEST(FramerTest, AHeaderLineWithoutItsBlankLineNeverTakesTheFrameBehindIt) {
    const struct {
        const char* name;
        QByteArray orphan;
    } cases[] = {
        {"a Content-Length line", "Content-Length: 9\r\n"},
        {"a Content-Type line", "Content-Type: text/plain\r\n"},
        {"both", "Content-Length: 9\r\nContent-Type: text/plain\r\n"},
        {"both, the type first", "Content-Type: text/plain\r\nContent-Length: 9\r\n"},
        {"a Content-Length line without its line end", "Content-Length: 9"},
        {"a Content-Length line without its number", "Content-Length: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOnlyTheMistakeLost(c.orphan);
    }
    // Said as what it is.
    const Framed got = FramedAt("Content-Length: 9\r\n" + Frame(Body(1)), {});
    ASSERT_EQ(got.pieces.size(), 2u);
    EXPECT_EQ(got.pieces[0],
              "dropped: a header part without its blank line (its Content-Length line came again)");
}

// A length counted wrong (characters for bytes, a zero byte that something dropped, a number
// off by more than the next header holds), or a body whose count was right but that holds a
// header: the frames behind are found wherever their header begins, inside the body too.
TEST(FramerTest, AMiscountedFrameCostsThatFrameAlone) {
    const auto counted = [](const QByteArray& body, int length) {
        return "Content-Length: " + QByteArray::number(length) + "\r\n\r\n" + body;
    };
    const QByteArray nao = RequestJson(7, "evaluate", R"({"expression":"não"})");
    const QByteArray kanji = RequestJson(7, "evaluate", R"({"expression":"日本語"})");
    const QByteArray plain = RequestJson(7, "evaluate", R"({"expression":"x"})");
    QByteArray zero = plain;
    zero.insert(zero.indexOf("\"x\"") + 1, '\0');
    // Cut before its end by the client itself, with a header's text in its last string.
    const QByteArray holdsHeader = RequestJson(7, "evaluate", "{\"expression\":\"a\r\nContent-Length: "
                                                              "100\r\n\r\n\"}")
                                       .chopped(3);
    const QByteArray restHoldsHeader =
        RequestJson(7, "evaluate", R"({"expression":"não Content-Length: 4000\r\n\r\n"})");
    const struct {
        const char* name;
        QByteArray mistake;
    } cases[] = {
        {"\"não\" counted in characters", counted(nao, QString::fromUtf8(nao).size())},
        {"\"日本語\" counted in characters", counted(kanji, QString::fromUtf8(kanji).size())},
        {"one byte short", counted(plain, plain.size() - 1)},
        {"a zero byte in the body", counted(zero, zero.size())},
        {"one byte long", counted(plain, plain.size() + 1)},
        {"longer than the next header", counted(plain, plain.size() + 30)},
        {"a length and its blank line with no body", "Content-Length: 9\r\n\r\n"},
        {"a body that holds a header", counted(holdsHeader, holdsHeader.size())},
        {"a body counted short whose rest holds a header",
         counted(restHoldsHeader, QString::fromUtf8(restHoldsHeader).size() - 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOnlyTheMistakeLost(c.mistake);
    }
}

// A body that is no message is followed to the next header: the bytes behind it are its rest,
// up to the header found, however the bytes are cut; a header that begins inside its last bytes
// (its length counted long by less than a header line) leaves it none; what passes the bound is
// not followed.
TEST(FramerTest, ABodyReadAgainIsFollowedToTheNextHeader) {
    const QByteArray whole = Body(7);
    const QByteArray next = Frame(Body(8));
    const QByteArray junk(DAP::Framer::kMaxRest + 10, 'j');
    const QByteArray longLine(300, 'a');
    using State = DAP::Framer::Rest::State;
    const struct {
        const char* name;
        QByteArray stream;
        State state;
        QByteArray rest;
    } cases[] = {
        {"counted 2 short",
         "Content-Length: " + Length(whole.chopped(2)) + "\r\n\r\n" + whole + next,
         State::kHeader, whole.right(2)},
        {"counted 3 long", "Content-Length: " + QByteArray::number(whole.size() + 3) + "\r\n\r\n" +
                               whole + next,
         State::kHeader, ""},
        // Only a header line found ends it: the name in a string, or a line whose CR LF is
        // escaped, is the rest's own.
        {"a rest that holds the name of the header",
         "Content-Length: 5\r\n\r\n{\"a\":\"content-length\"}" + next, State::kHeader,
         "\"content-length\"}"},
        {"a rest that holds a header's text",
         "Content-Length: 5\r\n\r\n{\"a\":\"Content-Length: 12\\r\\n\\r\\n{\"}" + next,
         State::kHeader, "\"Content-Length: 12\\r\\n\\r\\n{\"}"},
        {"a rest whose header has come, not yet its line end",
         "Content-Length: 5\r\n\r\n{\"a\":1}Content-Length: 12\r", State::kOpen, "1}"},
        {"a rest whose header has not come", "Content-Length: 5\r\n\r\n{\"a\":1,\"b\":2}",
         State::kOpen, "1,\"b\":2}"},
        {"a rest past the bound", "Content-Length: 1\r\n\r\n{" + junk + next, State::kTooLong,
         junk.left(DAP::Framer::kMaxRest)},
        // A line too long ends the rest at its name; one that a quote shows to be none is the
        // rest's own, every byte of it; one whose line end comes past the bound ends nothing.
        {"a line too long behind it",
         "Content-Length: 5\r\n\r\n{\"a\":1}Content-Length:" + longLine + "\r\n" + next,
         State::kHeader, "1}"},
        {"a line too long that a quote shows to be none",
         "Content-Length: 5\r\n\r\n{\"a\":1}Content-Length:" + longLine + "\"}" + next,
         State::kHeader, "1}Content-Length:" + longLine + "\"}"},
        {"a line whose end comes past the bound",
         "Content-Length: 1\r\n\r\n{Content-Length:" + junk + "\r\n" + next, State::kTooLong,
         ("Content-Length:" + junk).left(DAP::Framer::kMaxRest)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto followed = [&](const std::vector<int>& cuts) {
            DAP::Framer framer;
            int bodies = 0;
            FeedAt(framer, c.stream, cuts, [&](const DAP::Framer::Piece& piece) {
                if (piece.frame && bodies++ == 0) framer.Reread();
            });
            return framer.TheRest();
        };
        std::vector<std::vector<int>> cuts = {{}, Bytewise(c.stream)};
        for (int cut = 1; cut < std::min(int(c.stream.size()), 200); ++cut)
            cuts.push_back({cut});
        for (const std::vector<int>& at : cuts) {
            const DAP::Framer::Rest rest = followed(at);
            ASSERT_EQ(int(rest.state), int(c.state)) << at.size() << " cuts";
            ASSERT_EQ(rest.bytes, c.rest) << at.size() << " cuts";
        }
    }
}

// After a first header part has been taken, what a bad line holds is most often the rest of a
// body counted short (characters, not bytes): a launch's, with its connection token. The reason
// then counts its bytes, and shows none.
TEST(FramerTest, OnceAHeaderWasTakenAReasonShowsNoneOfTheBytes) {
    const QByteArray launch =
        R"({"seq":2,"type":"request","command":"launch","arguments":{"token":"SECRET"}})";
    const QByteArray first = Frame(Body(1));
    const struct {
        const char* name;
        QByteArray bytes;
        const char* why;
    } cases[] = {
        {"the rest of a launch behind a frame", launch.right(20) + "\r\n",
         "the header line (20 bytes, not shown), which is not a DAP header"},
        {"a length that is no number", "Content-Length: SECRET\r\n",
         "the Content-Length (6 bytes, not shown), which is not"},
        {"a control character in the type", "Content-Type: SECRET\x01\r\n",
         "a Content-Type line with control characters: (21 bytes, not shown)"},
        {"a line too long", "Content-Type: SECRET" + QByteArray(300, 'a') + "\r\n",
         "a header line longer than 256 bytes"},
        {"a line feed alone", "Content-Type: SECRET\n",
         "a header line that does not end with CR LF: (20 bytes, not shown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Framed framed = FramedAt(first + c.bytes, {});
        ASSERT_GE(framed.pieces.size(), 2u);
        const QByteArray& dropped = framed.pieces.back();
        EXPECT_TRUE(dropped.startsWith(QByteArray("dropped: ") + c.why)) << dropped.toStdString();
        EXPECT_FALSE(dropped.contains("SECRET")) << dropped.toStdString();
    }
}

// A zero byte never belongs to a frame: it is dropped as it arrives, wherever it is.
TEST(FramerTest, ZeroBytesAreDroppedAsTheyArrive) {
    const QByteArray one = Frame(Body(1));
    QByteArray stream;
    for (const char c : one) {
        stream += c;
        stream += '\0';
    }
    stream = QByteArray(3, '\0') + stream + QByteArray(2, '\0') + Frame(Body(2));
    Framed want;
    want.pieces = {Body(1), Body(2)};
    ExpectAtEveryCut(stream, want);
}

// Hostile input cannot make the buffer grow past one frame of the largest length, and a frame
// on the line after each rejected part is still taken.
TEST(FramerTest, TheBufferIsBounded) {
    const int max = DAP::Framer::kMaxBodyLength;
    QByteArray letters(3 * 1024 * 1024, 'C');
    for (int i = 0; i < letters.size(); i += 7)
        letters[i] = "ontent-Length:\r"[i % 15];
    const struct {
        const char* name;
        QByteArray hostile;
        int bound; // the most the buffer may hold while the hostile part arrives
    } cases[] = {
        {"bytes that hold no line end", letters, DAP::Framer::kMaxHeaderLine + 2},
        {"a header line without its end", "Content-Length: " + QByteArray(1024 * 1024, '7'),
         DAP::Framer::kMaxHeaderLine + 2},
        {"lines that begin like the length's name",
         QByteArray("\ncontent-lengt").repeated(100000), 14},
        {"a length past the limit",
         "Content-Length: " + QByteArray::number(max + 1) + "\r\n\r\n{" + QByteArray(max, 'x'), 0},
        {"a body of the largest length", "Content-Length: " + QByteArray::number(max) +
                                             "\r\n\r\n" + QByteArray(max - 1, 'x'),
         max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DAP::Framer framer;
        int most = 0;
        DAP::Framer::Piece piece;
        for (int at = 0; at < c.hostile.size(); at += 65536) {
            framer.Append(c.hostile.mid(at, 65536));
            while (framer.Next(piece))
                EXPECT_FALSE(piece.frame);
            most = std::max(most, framer.BufferedBytes());
        }
        EXPECT_LE(most, c.bound);
        // What would end the hostile part's body, then a frame on a line of its own.
        framer.Append("x\r\n" + Frame(Body(1)));
        bool taken = false;
        while (framer.Next(piece))
            taken = taken || (piece.frame && piece.bytes == Body(1));
        EXPECT_TRUE(taken);
    }
}

// A socket's connection: heard once its first header part has been taken, with the frame that
// came with it, and refused at a header part that the framer drops before that (a web page's
// POST, a header that DAP does not have), however the bytes are cut.
TEST(OpeningTest, AConnectionIsHeardAtItsFirstHeaderPartAndRefusedAtAnyOtherStart) {
    using Verdict = DAP::Opening::Verdict;
    const QByteArray body = Body(1);
    const QByteArray frame = Frame(body);
    const struct {
        const char* name;
        QByteArray input;
        Verdict verdict;
        int frames;      // heard: the frames it gave
        const char* why; // refused: the reason, as the log shows it
    } cases[] = {
        {"a frame", frame, Verdict::Heard, 1, nullptr},
        {"two frames: the second is the client's input", frame + frame, Verdict::Heard, 1,
         nullptr},
        {"a header part whose body has not come", "Content-Length: 9\r\n\r\n", Verdict::Heard, 0,
         nullptr},
        {"a header part not yet whole", "Content-Length: 9\r\n", Verdict::Waiting, 0, nullptr},
        {"a frame, then an HTTP request", frame + "GET / HTTP/1.1\r\n\r\n", Verdict::Heard, 1,
         nullptr},
        {"the browser's request",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: https://example.com\r\n"
         "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
             QByteArray::number(frame.size()) + "\r\n\r\n" + frame,
         Verdict::Refused, 0,
         "the header line \"POST / HTTP/1.1\", which is not a DAP header (DAP allows "
         "Content-Length and Content-Type)"},
        {"a Host header first", "Host: 127.0.0.1\r\n" + frame, Verdict::Refused, 0,
         "the header line \"Host: 127.0.0.1\""},
        {"an Origin header after the length", "Content-Length: 2\r\nOrigin: null\r\n\r\n{}",
         Verdict::Refused, 0, "the header line \"Origin: null\""},
        {"a blank line first", "\r\n" + frame, Verdict::Refused, 0,
         "a header without Content-Length"},
        {"bytes before the header", "x" + frame, Verdict::Refused, 0,
         "the header line \"xContent-Length: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> cuts = {0};
        for (int cut = 1; cut < c.input.size(); ++cut)
            cuts.push_back(cut);
        for (const int cut : cuts) {
            DAP::Opening opening;
            Verdict verdict = opening.Feed(c.input.constData(), std::size_t(cut));
            if (verdict == Verdict::Waiting)
                verdict = opening.Feed(c.input.constData() + cut, std::size_t(c.input.size() - cut));
            ASSERT_EQ(int(verdict), int(c.verdict)) << "cut after " << cut;
            // Whole, the reason quotes the line; cut, what had arrived of it.
            if (c.why != nullptr) {
                const QString why = QString::fromUtf8(c.why);
                ASSERT_TRUE(opening.Why().startsWith(cut == 0 ? why : why.left(why.indexOf('"'))))
                    << "cut after " << cut << ": " << opening.Why().toStdString();
            }
            if (verdict != Verdict::Heard) continue;
            // Heard as soon as the header part was: a body that came later is the reader's.
            if (cut == 0) {
                ASSERT_EQ(int(opening.Frames().size()), c.frames);
            } else {
                ASSERT_LE(int(opening.Frames().size()), c.frames) << "cut after " << cut;
            }
            if (!opening.Frames().empty()) {
                ASSERT_EQ(opening.Frames()[0].bytes, body);
            }
        }
    }
}

} // namespace
