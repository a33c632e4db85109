// A known recorded run for the replay tests, and the archive the import reads it from. The
// program it records, and the steps (TIMELINE ids) its log gives:
//
//   PROG.NXS                                        LIB.NXS
//   11 LOCAL aItens := {"A", 5}, nTotal := 0,       20 FUNCTION CALCULA(nVezes)
//            nQtd := 3                              21    LOCAL nTotal := 0
//   12 PRIVATE oCli := Cliente("ANA", 30)           22    FOR nI := 1 TO nVezes
//   13 PUBLIC pGlobal := "g"; STATIC sVersao := "1.0"  23       nTotal := SOMA(nTotal, nI)
//   14 nResult := CALCULA(@nQtd)                    24    NEXT
//   15 AADD(aItens, nResult); RELEASE pGlobal       25    lOk := nTotal > 5
//   16 RETURN                                       26    ? nTotal
//                                                   27    RETURN nTotal
//                                                   30 FUNCTION SOMA(nA, nB)
//                                                   31    nRes := nA + nB
//                                                   32    ? nRes
//                                                   33    RETURN nRes
//
//   step  500 501 502 503 | 504 505 506 | 507 508 | 509 510 511 | 512 513 | 514 515 516 |
//   line   11  12  13  14 |  21  22  23 |  31  32 |  33  24  23 |  31  32 |  33  24  23 |
//   level   0   0   0   0 |   1   1   1 |   2   2 |   1   1   1 |   2   2 |   1   1   1 |
//
//   step  517 518 | 519 520 521 522 | 523 524 525
//   line   31  32 |  33  24  25  26 |  27  15  16
//   level   2   2 |   1   1   1   1 |   0   0   0
//
// The recorder writes a "<Pop>" before the returning function's last line (its RETURN), so that
// line is a step of the caller's level; the variables a line changes are written after it and
// belong to the next step. The values a step shows are therefore those before its line runs:
// CALCULA's nTotal is 0 at 505 to 509, 1 at 510 to 514, 3 at 515 to 519 and 6 from 520 (a
// reference to SOMA's nRes each time); nI is 1 at 506, 2 at 511, 3 at 516, 4 at 521; SOMA's nA,
// nB and nRes are 0, 1, 1 in its first call (507, 508), 1, 2, 3 in the second and 3, 3, 6 in the
// third, and leave their scope with each return; nVezes refers to U_MAIN's nQtd (3); nResult (a
// reference to CALCULA's last nTotal, 6) is there from 524; pGlobal leaves its scope after 524;
// aItens gets its third element (6) at 525. A value written after the last step (nResult 99) is
// never imported.
#pragma once

#include <string>

namespace testsupport {

// The recorded log (CRLF line ends, as a Windows recorder writes them).
const std::string& RecordedRunLog();

// Writes the run's archive (VERSION.TXT, EXECUTIONSINFO.TXT and orxreplay.log in a zip) at path,
// protected with the password the import derives from passwordBase and the log's size. False,
// with the reason in *error, when it cannot.
bool WriteRecordedRunArchive(const std::string& path, const std::string& passwordBase,
                             std::string* error);

} // namespace testsupport
