// Reading and classifying the recorded log's lines, and when gathered lines are imported.
#include "replay_fixture.h"
#include "support/temp_dir.h"

#include "adapter/replay/line_classifier.h"
#include "adapter/replay/log_reader.h"
#include "adapter/replay/variable_lines.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

using replaytest::ImportFixture;
using replaytest::Rows;

TEST(ReplayLineClassifierTest, ClassifiesLinesAndBlocks) {
    using K = ReplayLineClassifier;
    const std::pair<const char*, K::Kind> lines[] = {
        {"", K::EmptyLine},
        {"<10:00:00:000> P.NXS-1-d", K::TimedLine},
        {"<push>MAIN", K::PushLine},
        {"<POP>MAIN", K::PopLine},
        {"x<Pop>MAIN", K::OtherLine},
        {"<OutScope>nTotal (N) (4)", K::OutScopeLine},
        {"nTotal (N) (4) = 10", K::VariableLine},
        // A time inside a value does not make a step.
        {"cMsg (C) (4) = <12:34:56:789> hora", K::VariableLine},
        {" <10:00:00:000> P.NXS-1-d", K::OtherLine},
        {"<AADD>aNovo (C) (4) = 1", K::AaddLine},
        {"aNovo (C) (4) = 2", K::VariableLine}, // that "<AADD>" began no block
        {"<AADD>aLista = (A) (4) -> ARRAY (2)", K::AaddLine},
        {"aLista (A) (4)[1][1] -> C (1) [P]", K::AaddLine},
        {"<Push>INSIDE", K::AaddLine},
        {"", K::EmptyLine},
        {"aItens (A) (4) -> ARRAY (2)", K::DumpLine},
        {"<Push>MAIN", K::PushLine},
        {"anything at all", K::DumpLine},
        {"<10:00:01:000> P.NXS-2-d", K::TimedLine},
        {"oCli (O) (4) -> OBJECT (2)", K::ObjectDumpLine},
        {"oCli (O) (4):NOME -> C (3) [ANA]", K::DumpLine},
        {"", K::EmptyLine},
        {"<RETURN> [E]nRes (N) (4)", K::ReturnLine},
        {"nTot (N) (4) [RF]", K::ReturnLine},
        {"<Push>X", K::PushLine},
        {"nOutra (N) (4) = 5", K::ReturnLine},
        {"", K::EmptyLine},
        {"x -> ARRAY (2)", K::OtherLine},     // the arrow counts from position 9
        {"nTotal (N) (4) =10", K::VariableLine},
        {"nTotal (NN) (4) = 10", K::OtherLine},
        {"(N) (4) = 10", K::OtherLine},
    };
    // One classifier takes every row in turn and keeps state between them, so the order of the
    // rows is part of the test. An AADD header that opens an ARRAY, a line with "-> ARRAY" or "->
    // OBJECT", and a RETURN line each decide how the rows after them read, until a later empty row
    // does. Moving or dropping a row changes the kinds expected below it.
    ReplayLineClassifier classifier;
    for (const auto& [line, kind] : lines)
        EXPECT_EQ(classifier.classifyLine(line), kind) << '"' << line << '"';
}

TEST(ReplayLogReaderTest, ReadsLinesAcrossChunksWithAnyLineEnd) {
    testsupport::TempDir dir;
    std::string bytes;
    std::vector<std::string> expected;
    // More than two read chunks, lines of many lengths, "\r\n" and "\n" ends, a stray "\r".
    for (int i = 0; bytes.size() < (5u << 19); ++i) {
        std::string line = "x (N) (4) = " + std::string(static_cast<std::size_t>(i % 997), 'a') +
                           std::to_string(i);
        expected.push_back(line);
        bytes += line + (i % 3 == 0 ? "\r\n" : "\n");
    }
    // A "\r" with no "\n" after it is dropped from the line instead of ending it, and this last
    // line has no end at all yet is still returned.
    bytes += "mid\rline";
    expected.push_back("midline");
    testsupport::WriteFile(dir.File("log"), bytes);

    ReplayLogReader reader;
    ASSERT_TRUE(reader.open(QString::fromStdString(dir.File("log"))));
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(&line))
        lines.push_back(line);
    EXPECT_EQ(lines, expected);
    // countLines must agree with readLine, and it counts the unended last line as well.
    EXPECT_EQ(ReplayLogReader::countLines(QString::fromStdString(dir.File("log"))),
              static_cast<long long>(expected.size()));

    std::vector<std::string> split;
    // ForEachLogLine works on bytes already in memory and must split them exactly as the file
    // reader does.
    ForEachLogLine(bytes, [&split](std::string_view l) { split.emplace_back(l); });
    EXPECT_EQ(split, expected);
}

TEST(ReplayLogReaderTest, ALogWithAByteOrderMarkIsReadInItsEncoding) {
    testsupport::TempDir dir;
    // The byte order mark tells the reader the text is UTF-8. \xC3\xA7 and \xC3\xA3 come back as
    // the single code page 1252 bytes \xE7 and \xE3, and the mark is not part of the line.
    testsupport::WriteFile(dir.File("log"), "\xEF\xBB\xBF" "c (C) (4) = \"a\xC3\xA7\xC3\xA3o\"\r\n\n");
    ReplayLogReader reader;
    ASSERT_TRUE(reader.open(QString::fromStdString(dir.File("log"))));
    std::string line;
    ASSERT_TRUE(reader.readLine(&line));
    EXPECT_EQ(line, "c (C) (4) = \"a\xE7\xE3o\""); // code page 1252
    ASSERT_TRUE(reader.readLine(&line));
    EXPECT_EQ(line, "");
    // The final "\n" ends the empty second line; it does not start a third.
    EXPECT_FALSE(reader.readLine(&line));
}

TEST(ReplayLogImportTest, GatheredLinesGoInAtTheNextStepAndAreLostAtTheEnd) {
    ImportFixture f;
    f.Import("<Push>MAIN\n"
             "<10:00:00:000> P.NXS-1-d\n"  // A: timeline 500
             "p (N) (4) = 1\n"
             "<10:00:00:100> P.NXS-2-d\n"  // B: timeline 501, p imported here
             "q (N) (4) = 2\n");           // never imported
    // A single row is expected. A result of 500 would mean the gathered line went in at its own
    // step instead of the next one.
    EXPECT_EQ(f.Query("SELECT v.NAME, m.TIMELINE_START_ID FROM VARIABLEMOMENTENTITY m "
                      "JOIN VARIABLE v ON v.ID = m.VARIABLE_ID"),
              (Rows{{"p", "501"}}));
}

TEST(ReplayLogImportTest, ALogWithWindowsLineEndsImportsTheSameRows) {
    const std::string log = "<Push>MAIN\n"
                            "<10:00:00:000> P.NXS-1-d\n"
                            "aItens (A) (4) -> ARRAY (1)\n"
                            "aItens (A) (4)[1] -> C (1) [A]\n"
                            "\n"
                            "nTotal (N) (4) = 10\n"
                            "<10:00:00:100> P.NXS-2-d\n";
    std::string crlf;
    // Every "\n" becomes "\r\n", the empty line's too. That line must still read as empty so that
    // it ends the aItens dump.
    for (char c : log)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const char* const queries[] = {"SELECT * FROM VARIABLE ORDER BY ID",
                                   "SELECT * FROM VARIABLE_VALUE ORDER BY ID",
                                   "SELECT * FROM VARIABLEMOMENTENTITY ORDER BY ID",
                                   "SELECT * FROM SOURCE", "SELECT * FROM TIMELINE"};
    ImportFixture lf;
    lf.Import(log);
    ImportFixture windows;
    windows.Import(crlf);
    for (const char* query : queries)
        EXPECT_EQ(windows.Query(query), lf.Query(query)) << query;
    // The empty line ended the dump: nTotal is a variable of its own, not an element.
    EXPECT_EQ(lf.Scalar("SELECT COUNT(*) FROM VARIABLE WHERE NAME = 'nTotal' AND TREE_LEVEL = 0"),
              "1");
}

TEST(ReplayVariableLinesTest, DamagedLinesReadAsThePositionsFall) {
    // Truncated lines, missing parentheses and arrows: no failure, the fields the positions give.
    const replay::VariableLine plain = replay::ParseVariableLine("nome sem layout");
    EXPECT_EQ(plain.name, "nome sem layout");
    EXPECT_EQ(plain.scope, 4);
    const replay::BlockLine block = replay::ParseBlockLine("a (A) (7)[2] -> C");
    // The one index, [2], is added to the name and gives level 1; the scope comes from "(7)".
    EXPECT_EQ(block.name, "a[2]");
    EXPECT_EQ(block.scope, 7);
    EXPECT_EQ(block.level, 1);
    EXPECT_EQ(block.type, "C");
    EXPECT_EQ(block.value, "C"); // no "[": the text from the start to the end
    const replay::AaddHeader header = replay::ParseAaddHeader("<AADD>");
    EXPECT_EQ(header.scope, 4);
    const replay::OutScopeLine out = replay::ParseOutScopeLine("<OutScope>x");
    EXPECT_EQ(out.name, "x");
    std::string_view name;
    // The name is the text that follows "[E]".
    EXPECT_TRUE(replay::ParseReturnReference("<RETURN> [E]nRes", &name));
    EXPECT_EQ(name, "nRes");
    // With no name before "[RF]", the whole text stands as the name.
    EXPECT_EQ(replay::ParseReturnedLine("[RF]").name, "[RF]");
    // A "(" at the very start cannot open the pattern, but the pattern is still looked for after it.
    const replay::VariableLine parenthesised = replay::ParseVariableLine("(a) (C) (2) = 1");
    EXPECT_EQ(parenthesised.name, "(a)");
    EXPECT_EQ(parenthesised.type, "C");
    EXPECT_EQ(parenthesised.scope, 2);
    EXPECT_EQ(parenthesised.value, "1");
    // The block parser passes a leading parenthesis the same way, and its value is the text inside
    // "[v]".
    const replay::BlockLine parenthesisedBlock = replay::ParseBlockLine("(a) (A) (2)[1] -> C (1) [v]");
    EXPECT_EQ(parenthesisedBlock.name, "(a)[1]");
    EXPECT_EQ(parenthesisedBlock.scope, 2);
    EXPECT_EQ(parenthesisedBlock.value, "v");
    // Case does not matter for .t. and .F., and a decimal point gives F rather than N. Empty text
    // and nil are U, while quoted text, text in braces and anything not recognised are C.
    const std::pair<const char*, const char*> types[] = {
        {"", "U"}, {"\"x\"", "C"}, {"{1}", "C"}, {"nil", "U"}, {".t.", "L"},
        {".F.", "L"}, {"12", "N"}, {"1.5", "F"}, {"abc", "C"}};
    for (const auto& [value, type] : types)
        EXPECT_EQ(replay::InferType(value), type) << value;
}

} // namespace
