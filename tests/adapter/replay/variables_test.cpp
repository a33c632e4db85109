// Variable lines into VARIABLE, VARIABLE_VALUE and VARIABLEMOMENTENTITY: plain lines, scopes,
// array and object dumps, "<AADD>", "<OutScope>", references and "<RETURN>" blocks.
#include "replay_fixture.h"

#include <gtest/gtest.h>

namespace {

using replaytest::ImportFixture;
using replaytest::Rows;

// Nulls are rendered as the text NULL so whole rows compare as strings. The columns are moment id,
// variable, value, context, parent variable, referenced moment, stack moment, and the timelines
// where the moment starts and ends.
const char kMoments[] = "SELECT ID, VARIABLE_ID, IFNULL(VALUE_ID, 'NULL'), CONTEXT_ID, "
                        "IFNULL(VAR_PARENT_ID, 'NULL'), IFNULL(VME_REF, 'NULL'), STACK_MOMENT_ID, "
                        "TIMELINE_START_ID, IFNULL(TIMELINE_END_ID, 'NULL') "
                        "FROM VARIABLEMOMENTENTITY ORDER BY ID";
// The variable columns are id, the scope number from the second parentheses, name, and nesting
// level.
const char kVariables[] = "SELECT * FROM VARIABLE ORDER BY ID";
// The value columns are id, type and the value's text.
const char kValues[] = "SELECT * FROM VARIABLE_VALUE ORDER BY ID";

// Each step of these logs has one frame, so its stack moment and timeline ids go together:
// the n-th timestamped line is timeline 499 + n with stack moment 499 + n.

TEST(ReplayVariablesTest, AMomentLastsWhileTheValueStays) {
    // A dump is read up to the next timestamped line and belongs to that step, so the first dump
    // gets timeline 501 and not 500.
    ImportFixture f;
    f.Import("<Push>MAIN\n"
             "<10:00:00:000> P.NXS-1-d\n"
             "nTotal (N) (4) = 10\n"
             "cNome (C) (4) = \"A\"\n"
             "<10:00:00:100> P.NXS-2-d\n"   // 501: both open
             "nTotal (N) (4) = 10\n"
             "cNome (C) (4) = \"B\"\n"
             "<10:00:00:200> P.NXS-3-d\n"   // 502: cNome's moment ends here, a new one starts
             "nOutro (N) (4) = 10\n"
             "<OutScope>nTotal (N) (4)\n"
             "<10:00:00:300> P.NXS-4-d\n"   // 503: nTotal ends at the step before
             "<OutScope>nTotal (N) (4)\n"
             "<OutScope>nNunca (N) (4)\n"
             "<10:00:00:400> P.NXS-5-d\n"); // 504: nothing more
    EXPECT_EQ(f.Query(kVariables),
              (Rows{{"500", "4", "nTotal", "0"}, {"501", "4", "cNome", "0"},
                    {"502", "4", "nOutro", "0"}}));
    // Values are shared by type and text. nTotal's repeated 10 and nOutro's 10 all use value 500,
    // while cNome's "B" adds value 502.
    EXPECT_EQ(f.Query(kValues),
              (Rows{{"500", "N", "10"}, {"501", "C", "\"A\""}, {"502", "C", "\"B\""}}));
    // An unchanged value keeps its moment open, so nTotal's moment 500 spans 501 and 502 until its
    // OutScope at 503 ends it at 502. cNome's change at 502 ends moment 501 there and starts
    // moment 502. The second OutScope of nTotal, and the OutScope of nNunca, which was never
    // dumped, change nothing.
    EXPECT_EQ(f.Query(kMoments),
              (Rows{{"500", "500", "500", "500", "NULL", "NULL", "501", "501", "502"},
                    {"501", "501", "501", "500", "NULL", "NULL", "501", "501", "502"},
                    {"502", "501", "502", "500", "NULL", "NULL", "502", "502", "NULL"},
                    {"503", "502", "500", "500", "NULL", "NULL", "503", "503", "NULL"}}));
    // The one pushed function gets one context, named after it.
    EXPECT_EQ(f.Query("SELECT * FROM CONTEXT"), (Rows{{"500", "MAIN"}}));
}

// The scope numbers in these rows are 1 public, 2 private, 3 static, 5 database and 8 macro.
TEST(ReplayVariablesTest, ScopesChooseTheContext) {
    ImportFixture f;
    f.Import("<Push>MAIN\n"
             "<10:00:00:000> P.NXS-1-d\n"
             "pPub (N) (1) = 1\n"
             "pPriv (N) (2) = 2\n"
             "sStat (N) (3) = 3\n"
             "dCampo (C) (5) = \"x\"\n"
             "mMacro (C) (8) = \"y\"\n"
             "<10:00:00:100> P.NXS-2-d\n"   // 501
             "<Push>SUB\n"
             "pPriv (N) (2) = 2\n"
             "<10:00:00:200> P.NXS-3-d\n"); // 502, stack moments 502 and 503 (SUB on top)
    EXPECT_EQ(f.Query(kVariables),
              (Rows{{"500", "1", "pPub", "0"}, {"501", "2", "pPriv", "0"},
                    {"502", "3", "sStat", "0"}, {"503", "5", "dCampo", "0"},
                    {"504", "8", "mMacro", "0"}}));
    // The static variable's context is named after the step's source, P.NXS.
    EXPECT_EQ(f.Query("SELECT * FROM CONTEXT ORDER BY ID"),
              (Rows{{"500", "2"}, {"501", "P.NXS"}}));
    // Public moments have no context; the private one, dumped again one level deeper with the
    // same value, starts anew; database and macro variables have no moments.
    EXPECT_EQ(f.Query(kMoments),
              (Rows{{"500", "500", "500", "-1", "NULL", "NULL", "501", "501", "NULL"},
                    {"501", "501", "501", "500", "NULL", "NULL", "501", "501", "502"},
                    {"502", "502", "502", "501", "NULL", "NULL", "501", "501", "NULL"},
                    {"503", "501", "501", "500", "NULL", "NULL", "503", "502", "NULL"}}));
}

// Unlike a repeat in MAIN, which keeps its moment, nI dumped with the same value in F2 starts a
// new moment at each step: 501 at timeline 502 and 502 at timeline 503. None of them is ended.
TEST(ReplayVariablesTest, ALocalOfOneNameInASecondFunctionGetsAMomentAtEveryDump) {
    ImportFixture f;
    f.Import("<Push>F1\n"
             "<10:00:00:000> P.NXS-1-d\n"
             "nI (N) (4) = 1\n"
             "<10:00:00:100> P.NXS-2-d\n"   // 501, stack moment 501
             "<Push>F2\n"
             "nI (N) (4) = 1\n"
             "<10:00:00:200> P.NXS-3-d\n"   // 502, stack moments 502, 503
             "nI (N) (4) = 1\n"
             "<10:00:00:300> P.NXS-4-d\n"   // 503, stack moments 504, 505
             "r (N) (4) = [E]@nI (N) (4)\n"
             "<10:00:00:400> P.NXS-5-d\n"); // 504, stack moments 506, 507
    // r gets a variable row of its own. The reference shows only in its moment, which has no
    // value.
    EXPECT_EQ(f.Query(kVariables), (Rows{{"500", "4", "nI", "0"}, {"501", "4", "r", "0"}}));
    // Three moments of nI stay open; a reference to nI takes the newest.
    EXPECT_EQ(f.Query(kMoments),
              (Rows{{"500", "500", "500", "500", "NULL", "NULL", "501", "501", "NULL"},
                    {"501", "500", "500", "501", "NULL", "NULL", "503", "502", "NULL"},
                    {"502", "500", "500", "501", "NULL", "NULL", "505", "503", "NULL"},
                    {"503", "501", "NULL", "501", "NULL", "502", "507", "504", "NULL"}}));
}

// An element's name is the container's name plus its index or ":member" path. Its level counts the
// steps below the top variable, so oCli:END:RUA is level 2.
TEST(ReplayVariablesTest, ArrayAndObjectDumpsMakeElementsUnderTheirContainer) {
    ImportFixture f;
    f.Import("<Push>MAIN\n"
             "<10:00:00:000> P.NXS-1-d\n"
             "aItens (A) (4) -> ARRAY (2)\n"
             "aItens (A) (4)[1] -> C (1) [A]\n"
             "aItens (A) (4)[2] -> N (2) [20]\n"
             "\n"
             "oCli (O) (4) -> OBJECT (2)\n"
             "oCli (O) (4):NOME -> C (3) [ANA [1]]\n"
             "oCli (O) (4):END:RUA -> C (4) [X]\n"
             "<10:00:00:100> P.NXS-2-d\n");
    EXPECT_EQ(f.Query(kVariables),
              (Rows{{"500", "4", "aItens", "0"}, {"501", "4", "aItens[1]", "1"},
                    {"502", "4", "aItens[2]", "1"}, {"503", "4", "oCli", "0"},
                    {"504", "4", "oCli:NOME", "1"}, {"505", "4", "oCli:END:RUA", "2"},
                    {"506", "4", "oCli:END", "1"}}));
    // Array headers store "{ size=n }" and objects store "[ size=n ]". An element's text is what
    // lies inside its outermost brackets, so "[ANA [1]]" keeps "ANA [1]". The made container
    // oCli:END gets "...".
    EXPECT_EQ(f.Query(kValues),
              (Rows{{"500", "A", "{ size=2 }"}, {"501", "C", "A"}, {"502", "N", "20"},
                    {"503", "O", "[ size=2 ]"}, {"504", "C", "ANA [1]"}, {"505", "C", "X"},
                    {"506", "O", "..."}}));
    // An object member whose object was never dumped gets the object as a container first.
    EXPECT_EQ(f.Query(kMoments),
              (Rows{{"500", "500", "500", "500", "NULL", "NULL", "501", "501", "NULL"},
                    {"501", "501", "501", "500", "500", "NULL", "501", "501", "NULL"},
                    {"502", "502", "502", "500", "500", "NULL", "501", "501", "NULL"},
                    {"503", "503", "503", "500", "NULL", "NULL", "501", "501", "NULL"},
                    {"504", "504", "504", "500", "503", "NULL", "501", "501", "NULL"},
                    {"505", "506", "506", "500", "NULL", "NULL", "501", "501", "NULL"},
                    {"506", "505", "505", "500", "506", "NULL", "501", "501", "NULL"}}));
}

// An AADD line with a plain value adds the next element to the named array, making the array with
// value "..." when it is absent. The two aNovo lines give aNovo[1] and aNovo[2].
TEST(ReplayVariablesTest, AaddLinesAddElementsToArrays) {
    ImportFixture f;
    f.Import("<Push>MAIN\n"
             "<10:00:00:000> P.NXS-1-d\n"
             "<AADD>aNovo (C) (4) = \"x\"\n"
             "<AADD>aNovo (N) (4) = 5\n"
             "<AADD>aLista = (A) (4) -> ARRAY (2)\n"
             "aLista (A) (4)[1][1] -> C (1) [P]\n"
             "aLista (A) (4)[1][2] -> N (2) [7]\n"
             "<10:00:00:100> P.NXS-2-d\n");
    EXPECT_EQ(f.Query(kVariables),
              (Rows{{"500", "4", "aNovo", "0"}, {"501", "4", "aNovo[1]", "1"},
                    {"502", "4", "aNovo[2]", "1"}, {"503", "4", "aLista", "0"},
                    {"504", "4", "aLista[1]", "1"}, {"505", "4", "aLista[1][1]", "2"},
                    {"506", "4", "aLista[1][2]", "2"}}));
    EXPECT_EQ(f.Query(kValues),
              (Rows{{"500", "A", "..."}, {"501", "C", "\"x\""}, {"502", "N", "5"},
                    {"503", "A", "{ size=2 }"}, {"504", "C", "P"}, {"505", "N", "7"}}));
    // aNovo and aLista share the placeholder value 500. The added array aLista[1] takes the "{
    // size=2 }" value 503, and both of its elements name variable 504, aLista[1], as their parent.
    EXPECT_EQ(f.Query(kMoments),
              (Rows{{"500", "500", "500", "500", "NULL", "NULL", "501", "501", "NULL"},
                    {"501", "501", "501", "500", "500", "NULL", "501", "501", "NULL"},
                    {"502", "502", "502", "500", "500", "NULL", "501", "501", "NULL"},
                    {"503", "503", "500", "500", "NULL", "NULL", "501", "501", "NULL"},
                    {"504", "504", "503", "500", "503", "NULL", "501", "501", "NULL"},
                    {"505", "505", "504", "500", "504", "NULL", "501", "501", "NULL"},
                    {"506", "506", "505", "500", "504", "NULL", "501", "501", "NULL"}}));
}

// A "[E]@name" value refers to the named variable's open moment. At 503, x's open moment is 502,
// not 500, because x's change to 3 started a new one.
TEST(ReplayVariablesTest, AReferenceByNamePointsAtTheMomentOfThatVariable) {
    ImportFixture f;
    f.Import("<Push>MAIN\n"
             "<10:00:00:000> P.NXS-1-d\n"
             "x (N) (4) = 1\n"
             "y (N) (4) = 2\n"
             "<10:00:00:100> P.NXS-2-d\n"   // 501: x moment 500, y moment 501
             "x (N) (4) = 3\n"
             "w (N) (4) = 4\n"
             "<10:00:00:200> P.NXS-3-d\n"   // 502: x moment 502 (variable 500), w moment 503
             "z (N) (4) = [E]@x (N) (4)\n"
             "<10:00:00:300> P.NXS-4-d\n"); // 503: z refers to x's open moment
    // Moment 502 is x's; looking 502 up as a variable id would find w's moment 503.
    EXPECT_EQ(f.Query("SELECT VARIABLE_ID, IFNULL(VALUE_ID, 'NULL'), VME_REF "
                      "FROM VARIABLEMOMENTENTITY WHERE VME_REF IS NOT NULL"),
              (Rows{{"503", "NULL", "502"}}));
    // Reads the ids back to show that moment 502 belongs to x's variable 500 and moment 503
    // belongs to w's variable 502.
    EXPECT_EQ(f.Query("SELECT ID, VARIABLE_ID FROM VARIABLEMOMENTENTITY WHERE ID IN (502, 503)"),
              (Rows{{"502", "500"}, {"503", "502"}}));
}

// An "[E]name" value without "@" refers to an array's open moment the same way. Because n's change
// makes moment 501, aOrig's variable id (501) and its moment id (502) differ.
TEST(ReplayVariablesTest, AReferenceToAnArrayPointsAtTheArraysOpenMoment) {
    ImportFixture f;
    f.Import("<Push>MAIN\n"
             "<10:00:00:000> P.NXS-1-d\n"
             "n (N) (4) = 1\n"
             "<10:00:00:100> P.NXS-2-d\n"   // 501: n moment 500
             "n (N) (4) = 2\n"
             "aOrig (A) (4) -> ARRAY (1)\n"
             "aOrig (A) (4)[1] -> N (1) [9]\n"
             "\n"
             "<10:00:00:200> P.NXS-3-d\n"   // 502: n moment 501, aOrig (variable 501) moment 502
             "aCopia (A) (4) = [E]aOrig (A) (4)\n"
             "<10:00:00:300> P.NXS-4-d\n"); // 503
    EXPECT_EQ(f.Query("SELECT ID, VARIABLE_ID FROM VARIABLEMOMENTENTITY WHERE ID = 502"),
              (Rows{{"502", "501"}}));
    EXPECT_EQ(f.Query("SELECT v.NAME, IFNULL(m.VALUE_ID, 'NULL'), m.VME_REF FROM "
                      "VARIABLEMOMENTENTITY m JOIN VARIABLE v ON v.ID = m.VARIABLE_ID "
                      "WHERE m.VME_REF IS NOT NULL"),
              (Rows{{"aCopia", "NULL", "502"}}));
}

// A [RF] line after "<RETURN>" refers to the named variable's moment in the function most recently
// popped, so nTot points to moment 500, nRes in CALC. nOutra, after it, is dumped as usual.
TEST(ReplayVariablesTest, AReturnBlockRefersToTheReturnedFunctionsMoment) {
    ImportFixture f;
    f.Import("<Push>MAIN\n"
             "<10:00:00:000> P.NXS-1-d\n"
             "<Push>CALC\n"
             "<10:00:00:100> P.NXS-2-d\n"   // 501
             "nRes (N) (4) = 42\n"
             "<10:00:00:200> P.NXS-3-d\n"   // 502: nRes moment 500 in CALC
             "<Pop>CALC\n"
             "<10:00:00:300> P.NXS-4-d\n"   // 503
             "<RETURN> [E]nRes (N) (4)\n"
             "nTot (N) (4) [RF]\n"
             "nOutra (N) (4) = 5\n"
             "<10:00:00:400> P.NXS-5-d\n"); // 504
    EXPECT_EQ(f.Query(kVariables),
              (Rows{{"500", "4", "nRes", "0"}, {"501", "4", "nTot", "0"},
                    {"502", "4", "nOutra", "0"}}));
    // Contexts are made in order of first use: CALC for nRes, then MAIN for the lines after the
    // pop.
    EXPECT_EQ(f.Query("SELECT * FROM CONTEXT ORDER BY ID"), (Rows{{"500", "CALC"}, {"501", "MAIN"}}));
    EXPECT_EQ(f.Query("SELECT ID, VARIABLE_ID, IFNULL(VALUE_ID, 'NULL'), CONTEXT_ID, "
                      "IFNULL(VME_REF, 'NULL'), TIMELINE_START_ID FROM VARIABLEMOMENTENTITY "
                      "ORDER BY ID"),
              (Rows{{"500", "500", "500", "500", "NULL", "502"},
                    {"501", "501", "NULL", "501", "500", "504"},
                    {"502", "502", "501", "501", "NULL", "504"}}));
}

// With no push and no pop there is no returned function, so nTot's moment is still written but
// with a null reference.
TEST(ReplayVariablesTest, AReturnBeforeAnyFunctionReturnedRefersToNothing) {
    ImportFixture f;
    f.Import("<10:00:00:000> P.NXS-1-d\n"
             "<RETURN> [E]nRes (N) (4)\n"
             "nTot (N) (4) [RF]\n"
             "<10:00:00:100> P.NXS-2-d\n");
    EXPECT_EQ(f.Query("SELECT VARIABLE_ID, IFNULL(VME_REF, 'NULL') FROM VARIABLEMOMENTENTITY"),
              (Rows{{"500", "NULL"}}));
}

// Variable, source and function names and values that hold quotes, semicolons and SQL keywords are
// stored verbatim, and every table keeps its rows.
TEST(ReplayVariablesTest, QuotesSemicolonsAndKeywordsAreStoredAsText) {
    const std::string value = "\"a'b\"; DROP TABLE VARIABLE; --";
    const std::string attach = "'); ATTACH DATABASE '/tmp/nexal-planted.db' AS x; --";
    ImportFixture f;
    f.Import("<Push>O'BRIEN; DELETE FROM SOURCE\n"
             "<10:00:00:000> P'NXS-1-d'); DROP TABLE TIMELINE; --\n"
             "c'x (C) (4) = " + value + "\n" +
             "c2 (C) (4) = " + attach + "\n" +
             "<10:00:00:100> P'NXS-2-d\n");
    EXPECT_EQ(f.Query("SELECT NAME FROM VARIABLE ORDER BY ID"), (Rows{{"c'x"}, {"c2"}}));
    EXPECT_EQ(f.Query("SELECT VALUE_AS_STRING FROM VARIABLE_VALUE ORDER BY ID"),
              (Rows{{value}, {attach}}));
    // The compile date is everything after the number's "-", quotes included.
    EXPECT_EQ(f.Query("SELECT SOURCENAME, COMPILEDATE FROM SOURCE"),
              (Rows{{"P'NXS", "d'); DROP TABLE TIMELINE; --"}}));
    // The pushed name becomes both the frame's function name and its context's name.
    EXPECT_EQ(f.Query("SELECT FUNCTIONNAME FROM STACK_FRAME"), (Rows{{"O'BRIEN; DELETE FROM SOURCE"}}));
    EXPECT_EQ(f.Query("SELECT NAME FROM CONTEXT"), (Rows{{"O'BRIEN; DELETE FROM SOURCE"}}));
    // Both steps follow the push, so each writes a timeline row.
    EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM TIMELINE"), "2");
    // Only the main database is listed, so nothing was attached.
    EXPECT_EQ(f.Query("PRAGMA database_list").size(), 1u);
}

} // namespace
