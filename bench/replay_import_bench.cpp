// The replay import against a bare prepared-statement loop. A generated recorded log of a million
// lines (steps with calls and returns, changing variables, array dumps, elements added,
// references, variables leaving scope) is imported as the import does it: reading and classifying
// the lines, the data-access objects, one transaction, and the steps a replay reads derived from
// the timeline's rows. The reference then inserts the very rows that import wrote (the derived
// steps among them), read back into memory, into a fresh database of the same tables with one
// prepared INSERT per table, also in one transaction, and makes the same indexes after its rows,
// as the import does, before it commits. Both run alternately; the rates are rows written per
// second, and the two databases' rows (as sets, table by table) and schemas (sqlite_master
// without the page numbers) are compared. Then logs of a quarter, one and four times the length run
// in turn, each beside the bare loop of its own rows (compared as well), to show how the import's
// cost per row grows with the log (1.00 for a time that grows linearly) and how SQLite's own does
// with these tables and indexes.
#include "adapter/replay/log_import.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "bench_timing.h"
#include "platform/log.h"

#include <QString>
#include <QTextCodec>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Time(long ms) {
    char text[64];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld:%03ld", ms / 3600000 % 24, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return text;
}

// A recording of at least `lines` lines.
std::string GenerateLog(long lines) {
    std::string log;
    long count = 0;
    const auto emit = [&log, &count](const std::string& line) {
        log += line;
        log += "\r\n";
        ++count;
    };
    std::vector<std::string> stack = {"MAIN"};
    emit("<Push>MAIN");
    for (long step = 0; count < lines; ++step) {
        if (step % 7 == 1 && stack.size() < 4) {
            stack.push_back("FN" + std::to_string(step % 5));
            emit("<Push>" + stack.back());
        }
        const bool pop = step % 7 == 4 && stack.size() > 1;
        if (pop) emit("<Pop>" + stack.back());
        emit("<" + Time(step * 7) + "> " + stack.back() + ".NXS-" +
             std::to_string(10 + step % 400) + "-01/01/2019 09:00:00");
        if (pop) stack.pop_back();

        emit("nCount (N) (4) = " + std::to_string(step % 50));
        emit("cName (C) (4) = \"CLIENTE " + std::to_string(step % 1000) + "\"");
        emit("pTotal (N) (1) = " + std::to_string(step / 10));
        emit("sMode (C) (3) = \"" + std::string(step % 20 < 10 ? "A" : "B") + "\"");
        if (step % 5 == 0) emit("nRef (N) (4) = [E]@cName (C) (4)");
        if (step % 13 == 0) emit("<AADD>aLog (N) (4) = " + std::to_string(step));
        if (step % 17 == 0) emit("<OutScope>nCount (N) (4)");
        if (step % 10 == 0) {
            emit("aItems (A) (4) -> ARRAY (3)");
            for (int i = 1; i <= 3; ++i)
                emit("aItems (A) (4)[" + std::to_string(i) + "] -> N (" + std::to_string(i) +
                     ") [" + std::to_string((step / 10 + i) % 7) + "]");
            emit("");
        }
        if (step % 7 == 5) {
            emit("<RETURN> [E]nCount (N) (4)");
            emit("nBack (N) (4) [RF]");
            emit("");
        }
    }
    return log;
}

const char* const kTables[] = {"EXECUTION",   "TARGET",           "THREAD",
                               "CONTEXT",     "EXECUTION_SOURCE", "SOURCE",
                               "STACK_FRAME", "STACK_MOMENT",     "TIMELINE",
                               "VARIABLE",    "VARIABLE_VALUE",   "VARIABLEMOMENTENTITY",
                               "ORX_SEQ",     "REPLAY_STEP"};

// A column value as the import stored it.
struct Value {
    int type;
    long long integer;
    std::string text;
};
struct Table {
    std::string name;
    int columns = 0;
    std::vector<std::vector<Value>> rows;
};

// Every table's rows, the schema last (as a table named sqlite_master, not counted in *total).
std::vector<Table> ReadRows(const std::string& path, long* total) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<Table> tables;
    *total = 0;
    std::vector<std::string> names(std::begin(kTables), std::end(kTables));
    names.emplace_back("sqlite_master");
    for (const std::string& name : names) {
        Table table;
        table.name = name;
        const std::string sql = name == "sqlite_master"
                                    ? "SELECT type, name, tbl_name, sql FROM sqlite_master"
                                    : "SELECT * FROM " + name;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        table.columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<Value> row;
            for (int c = 0; c < table.columns; ++c) {
                const int type = sqlite3_column_type(st, c);
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                row.push_back({type, sqlite3_column_int64(st, c), text != nullptr ? text : ""});
            }
            table.rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        if (name != "sqlite_master") *total += static_cast<long>(table.rows.size());
        tables.push_back(std::move(table));
    }
    sqlite3_close(db);
    return tables;
}

// A table's rows as comparable texts, sorted: the same set of rows gives the same list.
std::vector<std::string> RowTexts(const Table& table) {
    std::vector<std::string> texts;
    for (const auto& row : table.rows) {
        std::string text;
        for (const Value& v : row)
            text += std::to_string(v.type) + ":" + v.text + "|";
        texts.push_back(std::move(text));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Whether two databases hold the same rows; names the first table that differs.
bool SameRows(const std::vector<Table>& a, const std::vector<Table>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (RowTexts(a[i]) != RowTexts(b[i])) {
            std::fprintf(stderr, "bench: table %s differs\n", a[i].name.c_str());
            return false;
        }
    }
    return a.size() == b.size();
}

// The processor time (user and system, all threads) that a call takes.
double CpuSeconds(const std::function<void()>& call) {
    const auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double start = now();
    call();
    return now() - start;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Remove(const std::string& path) {
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
}

// The import as the command-line mode runs it, after extraction.
void Import(const std::string& folder, const std::string& database) {
    Remove(database);
    ReplayDatabase db;
    db.open(QString::fromStdString(database));
    ReplayDaos daos(&db);
    daos.createTables();
    ImportRecordedLog(db, daos, QString::fromStdString(folder + "/orxreplay.log"),
                      QString::fromStdString(folder + "/EXECUTIONSINFO.TXT"), nullptr);
    db.close();
}

// The same rows through one prepared INSERT per table, then the same indexes, in one
// transaction.
void BareLoop(const std::vector<Table>& tables, const std::string& database) {
    Remove(database);
    std::vector<std::string> indexes;
    {
        ReplayDatabase schema;
        schema.open(QString::fromStdString(database));
        ReplayDaos daos(&schema);
        daos.createTables();
        for (BaseDAO* dao : daos.list)
            for (const std::string& sql : dao->getCreateIndexSql())
                indexes.push_back(sql);
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr); // as the import's
    sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    for (const Table& table : tables) {
        if (table.name == "sqlite_master") continue;
        std::string sql = "INSERT INTO " + table.name + " VALUES(";
        for (int c = 0; c < table.columns; ++c)
            sql += c == 0 ? "?" : ",?";
        sql += ")";
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        for (const auto& row : table.rows) {
            for (int c = 0; c < table.columns; ++c) {
                const Value& v = row[static_cast<std::size_t>(c)];
                if (v.type == SQLITE_NULL) {
                    sqlite3_bind_null(st, c + 1);
                } else if (v.type == SQLITE_INTEGER) {
                    sqlite3_bind_int64(st, c + 1, v.integer);
                } else {
                    sqlite3_bind_text(st, c + 1, v.text.data(), static_cast<int>(v.text.size()),
                                      SQLITE_TRANSIENT);
                }
            }
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    sqlite3_exec(db, replay::kIndexSortSql, nullptr, nullptr, nullptr); // as the import's
    for (const std::string& sql : indexes)
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "END TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

std::string MakeRecording(const std::string& root, const std::string& name, long lines) {
    const std::string folder = root + "/" + name;
    ::mkdir(folder.c_str(), 0700);
    const std::string log = GenerateLog(lines);
    std::FILE* f = std::fopen((folder + "/orxreplay.log").c_str(), "wb");
    std::fwrite(log.data(), 1, log.size(), f);
    std::fclose(f);
    f = std::fopen((folder + "/EXECUTIONSINFO.TXT").c_str(), "wb");
    std::fputs("{\"replayVersion\":\"1.0\",\"e1\":{\"id\":7,\"recordingStart\":1546300800000,"
               "\"recordingEnd\":1546304400000}}",
               f);
    std::fclose(f);
    return folder;
}

} // namespace

int main(int argc, char** argv) {
    // The log's length in lines: a million unless given; --quick is the test suite's one short
    // round, which only shows that the measure still runs and both sides agree.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const long kLines = quick ? 2000 : argc > 1 ? std::atol(argv[1]) : 1000000;
    const int kRuns = quick ? 1 : 5;     // alternating pairs for the rates
    const int kLongRuns = quick ? 1 : 5; // rounds of the three lengths
    nexlog::StderrOff();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    const char* tmp = std::getenv("TMPDIR");
    std::string root =
        std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/nexal-replay-bench-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) return 1;

    const std::string imported = root + "/imported.rpl";
    const std::string bare = root + "/bare.rpl";
    const std::string one = MakeRecording(root, "one", kLines);

    Import(one, imported);
    struct {
        std::vector<double> measured, reference;
    } cpu;
    bool same = false;
    {
        // The rows, held only while this comparison runs.
        long rows = 0;
        const std::vector<Table> tables = ReadRows(imported, &rows);
        const bench::Medians m = bench::AlternatingMedians(
            kRuns, [&] { cpu.measured.push_back(CpuSeconds([&] { Import(one, imported); })); },
            [&] { cpu.reference.push_back(CpuSeconds([&] { BareLoop(tables, bare); })); });
        long bareRows = 0;
        same = SameRows(tables, ReadRows(bare, &bareRows)) && bareRows == rows;
        std::printf("%ld log lines, %ld rows\n", kLines, rows);
        bench::PrintRates("replay import, rows written", "rows/s", rows / m.measured,
                          rows / m.reference);
        // The same runs' processor time (this process's, so the machine's other work drops out).
        bench::PrintRates("the same, per processor second", "rows/s", rows / Median(cpu.measured),
                          rows / Median(cpu.reference));
        std::printf("same result (the rows and schemas of both databases): %s\n",
                    same ? "yes" : "NO");
    }

    // A quarter, one and four times the log, in turn, each beside the bare loop of its own rows;
    // the cost per row of each beside the shortest's, for both sides: the bare loop shows how
    // SQLite itself grows with these tables and indexes.
    const long lengths[] = {kLines / 4, kLines, 4 * kLines};
    struct Length {
        std::string folder;
        long rows = 0;
        std::vector<double> times, cpuTimes, bareTimes, bareCpuTimes;
    };
    std::vector<Length> runs(std::size(lengths));
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i].folder = MakeRecording(root, "log" + std::to_string(lengths[i]), lengths[i]);
    bool sameAtLengths = true;
    for (int run = 0; run < kLongRuns; ++run) {
        for (Length& l : runs) {
            l.times.push_back(bench::TimeOnce(
                [&] { l.cpuTimes.push_back(CpuSeconds([&] { Import(l.folder, imported); })); }));
            // The rows that import wrote, read back only now: the import runs without them in
            // memory, as it runs in the program.
            const std::vector<Table> written = ReadRows(imported, &l.rows);
            l.bareTimes.push_back(bench::TimeOnce(
                [&] { l.bareCpuTimes.push_back(CpuSeconds([&] { BareLoop(written, bare); })); }));
            if (run == 0) {
                long n = 0;
                sameAtLengths =
                    SameRows(written, ReadRows(bare, &n)) && n == l.rows && sameAtLengths;
            }
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Length& l = runs[i];
        std::printf("replay import of %8ld lines: %8ld rows in %7.2f s (%7.2f s of processor), "
                    "%.3f us/row; reference %7.2f s (%7.2f s of processor), %.3f us/row\n",
                    lengths[i], l.rows, Median(l.times), Median(l.cpuTimes),
                    Median(l.times) / l.rows * 1e6, Median(l.bareTimes), Median(l.bareCpuTimes),
                    Median(l.bareTimes) / l.rows * 1e6);
    }
    // What each further row costs between two lengths: the costs that do not grow with the log
    // (the tables' creation, the commit) drop out.
    const auto growth = [&](const char* what, std::vector<double> Length::*measure) {
        const auto marginal = [&](std::size_t from, std::size_t to) {
            return (Median(runs[to].*measure) - Median(runs[from].*measure)) /
                   static_cast<double>(runs[to].rows - runs[from].rows) * 1e6;
        };
        const double lower = marginal(0, 1);
        const double upper = marginal(1, 2);
        std::printf("%s of a further row: %.3f us from %ld to %ld lines, %.3f us from %ld to %ld "
                    "lines: ratio %.2f\n",
                    what, lower, lengths[0], lengths[1], upper, lengths[1], lengths[2],
                    upper / lower);
        return upper / lower;
    };
    const double timeGrowth = growth("import, time", &Length::times);
    const double cpuGrowth = growth("import, processor time", &Length::cpuTimes);
    const double bareGrowth = growth("reference, time", &Length::bareTimes);
    const double bareCpuGrowth = growth("reference, processor time", &Length::bareCpuTimes);
    std::printf("growth of the cost per row, import against reference: %.2f against %.2f (%.2f "
                "against %.2f in processor time) (goal: import at most 1.10)\n",
                timeGrowth, bareGrowth, cpuGrowth, bareCpuGrowth);
    std::printf("same result at every length: %s\n", sameAtLengths ? "yes" : "NO");
    same = same && sameAtLengths;

    Remove(imported);
    Remove(bare);
    std::vector<std::string> folders = {one};
    for (const Length& l : runs)
        folders.push_back(l.folder);
    for (const std::string& folder : folders) {
        std::remove((folder + "/orxreplay.log").c_str());
        std::remove((folder + "/EXECUTIONSINFO.TXT").c_str());
        ::rmdir(folder.c_str());
    }
    ::rmdir(root.c_str());
    return same ? 0 : 1;
}
