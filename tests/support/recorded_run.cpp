/*
 * Builds the recorded log as text and writes it, with two small text entries, into a
 * password-protected zip. Step formats a step marker, SomaCall one nested call, MakeLog joins the
 * blocks through Join, and RecordedRunLog keeps the one copy. The password is derived from the
 * log's byte length, so a change in the log's length changes the password the import must derive.
 */
#include "support/recorded_run.h"

#include "adapter/replay/replay_passwords.h"

#include <QString>
#include <cstdio>
#include <utility>
#include <vector>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <zlib.h>

namespace testsupport {

namespace {

// "<hh:mm:ss:zzz> SOURCE-line-compile date" for the step numbered n (from 0).
std::string Step(int n, const char* source, int line) {
    // The step number gives the clock's seconds and milliseconds: Step(12, "LIB.NXS", 31) starts
    // "<10:00:00:120> LIB.NXS-31-".
    char text[96];
    std::snprintf(text, sizeof text, "<10:00:%02d:%03d> %s-%d-01/01/2019 09:00:00", n / 100,
                  n % 100 * 10, source, line);
    return text;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    // Every line, the last included, ends in CRLF; an empty string becomes an empty line.
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// One call of SOMA from line 23 (steps n, n+1; the caller's steps n+2 on).
std::vector<std::string> SomaCall(int n, int a, int b, int result) {
    return {Step(n - 1, "LIB.NXS", 23),
            "<Push>SOMA",
            "nA (N) (4) = " + std::to_string(a),
            "nB (N) (4) = " + std::to_string(b),
            Step(n, "LIB.NXS", 31),
            "nRes (N) (4) = " + std::to_string(result),
            Step(n + 1, "LIB.NXS", 32),
            "<Pop>SOMA",
            Step(n + 2, "LIB.NXS", 33),
            "<RETURN> [E]nRes (N) (4)",
            "nTotal (N) (4) [RF]",
            "<OutScope>nA (N) (4)",
            "<OutScope>nB (N) (4)",
            "<OutScope>nRes (N) (4)"};
}

std::string MakeLog() {
    std::vector<std::string> lines = {
        "<Push>U_MAIN",
        Step(0, "PROG.NXS", 11),
        "aItens (A) (4) -> ARRAY (2)",
        "aItens (A) (4)[1] -> C (1) [A]",
        "aItens (A) (4)[2] -> N (1) [5]",
        "",
        "nTotal (N) (4) = 0",
        "nQtd (N) (4) = 3",
        Step(1, "PROG.NXS", 12),
        "oCli (O) (2) -> OBJECT (2)",
        "oCli (O) (2):NOME -> C (3) [ANA]",
        "oCli (O) (2):IDADE -> N (2) [30]",
        "",
        Step(2, "PROG.NXS", 13),
        "pGlobal (C) (1) = \"g\"",
        "sVersao (C) (3) = \"1.0\"",
        Step(3, "PROG.NXS", 14),
        "<Push>CALCULA",
        "nVezes (N) (4) = [E]@nQtd (N) (4)",
        Step(4, "LIB.NXS", 21),
        "nTotal (N) (4) = 0",
        Step(5, "LIB.NXS", 22),
        "nI (N) (4) = 1",
    };
    // Step checks nothing, so each block must start at the step after the last one of the block
    // before.
    const auto append = [&lines](const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
    };
    // Steps 6 to 9, the first pass: 0 + 1 = 1.
    append(SomaCall(7, 0, 1, 1));
    append({Step(10, "LIB.NXS", 24), "nI (N) (4) = 2"});
    // Steps 11 to 14: 1 + 2 = 3.
    append(SomaCall(12, 1, 2, 3));
    append({Step(15, "LIB.NXS", 24), "nI (N) (4) = 3"});
    // Steps 16 to 19: 3 + 3 = 6.
    append(SomaCall(17, 3, 3, 6));
    // Steps 20 to 25; the last value written, nResult 99, has no step after it.
    append({Step(20, "LIB.NXS", 24), "nI (N) (4) = 4", Step(21, "LIB.NXS", 25), "lOk (L) (4) = .T.",
            Step(22, "LIB.NXS", 26), "<Pop>CALCULA", Step(23, "LIB.NXS", 27),
            "<RETURN> [E]nTotal (N) (4)", "nResult (N) (4) [RF]", "<OutScope>nI (N) (4)",
            Step(24, "PROG.NXS", 15), "<AADD>aItens (N) (4) = 6", "<OutScope>pGlobal (C) (1)",
            Step(25, "PROG.NXS", 16), "nResult (N) (4) = 99"});
    return Join(lines);
}

bool AddEntry(QuaZip& zip, const std::string& name, const std::string& bytes,
              const std::string& password) {
    QuaZipFile file(&zip);
    // The entry's CRC is needed when the encrypted entry is opened, before any byte is written, so
    // it is computed over the whole content first.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                            static_cast<uInt>(bytes.size()));
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromStdString(name)),
                   password.c_str(), static_cast<quint32>(crc)))
        return false;
    const bool written = file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                         static_cast<qint64>(bytes.size());
    // Closed before getZipError is read, so a failure while finishing the entry is reported too.
    file.close();
    return written && file.getZipError() == ZIP_OK;
}

} // namespace

const std::string& RecordedRunLog() {
    // Built once, on first use.
    static const std::string log = MakeLog();
    return log;
}

bool WriteRecordedRunArchive(const std::string& path, const std::string& passwordBase,
                             std::string* error) {
    const std::string& log = RecordedRunLog();
    // The size is passed as decimal text: a log of 2048 bytes gives "2048".
    const std::string password = replay::DerivePassword(passwordBase, std::to_string(log.size()));
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"VERSION.TXT", "11.4.7.201901011200"},
        {"EXECUTIONSINFO.TXT",
         "{\"replayVersion\":\"1.0\",\"e1\":{\"id\":7,\"recordingStart\":1546336800000,"
         "\"recordingEnd\":1546336800250,\"serverBuild\":\"7.00.170117A\","
         "\"startProgram\":\"U_MAIN\"}}"},
        {"orxreplay.log", log}};
    QuaZip zip(QString::fromStdString(path));
    if (!zip.open(QuaZip::mdCreate)) {
        *error = "cannot create " + path;
        return false;
    }
    for (const auto& [name, bytes] : entries) {
        if (!AddEntry(zip, name, bytes, password)) {
            *error = "cannot write " + name + " into " + path;
            zip.close();
            return false;
        }
    }
    zip.close();
    // Errors in finishing the archive show only after close.
    if (zip.getZipError() != ZIP_OK) {
        *error = "cannot finish " + path;
        return false;
    }
    return true;
}

} // namespace testsupport
