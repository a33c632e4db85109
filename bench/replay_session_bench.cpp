// A replay session's moves and views on a recording of a million log lines, beside a bare indexed
// SQLite query of one TIMELINE row in the same run (the reference: what one step's row costs by
// itself). The recording is generated (a main loop calling a function that calls another three
// times, which now and then calls a fourth; locals, parameters, arrays, an object, returns and
// variables leaving their scope) and imported by the import's own code. Each single move and
// each view runs at positions spread over the recording and is timed alone; the program prints
// the median and the 99th percentile of each, beside the reference's. A continue and a reverse
// continue across the whole recording are timed too, and the memory of the session is read
// before and after 100,000 moves. Last, the launch an editor makes: the built adapter started in a
// working folder whose map names the database, from the launch request to the entry stop.
//
// Both sides are checked where that applies: every move lands where a plain scan of the
// recording in memory says it must, every stack has the recorded depth and line, the main loop's
// counter has the value the generator wrote, and each continue stops where the generator knows
// the condition first holds. The program exits non-zero when any check fails, never for a time.
//
//   bench_replay_session [LINES]     (default 1000000; --quick: a short run for the test suite)
#include "adapter/replay/log_import.h"
#include "adapter/replay/map_binding.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/timetravel/replay_session.h"
#include "bench_timing.h"
#include "bench_util.h"
#include "dap_client.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTextCodec>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using timetravel::BreakpointSpec;
using timetravel::MoveResult;
using timetravel::ReplaySession;
using timetravel::StopReason;

// --- the recording

struct Recording {
    std::string log;
    long lines = 0;
    int steps = 0;
    int iterations = 0;
    // Per step: the main loop's counter k as frame 0 shows it (0 before the first).
    std::vector<int> k;
    // The first step at C.NXS line 31 in the last iteration, and the last one in the first.
    int firstOfLast = -1;
    int lastOfFirst = -1;
    // The last step at that line of all.
    int lastAt31 = -1;
};

class Generator {
public:
    explicit Generator(Recording& r) : r_(r) {}

    void Line(const std::string& line) {
        r_.log += line;
        r_.log += "\r\n";
        ++r_.lines;
    }

    // A step; what was written since the step before becomes visible here.
    int Step(const char* source, int line) {
        const long ms = r_.steps;
        char text[96];
        std::snprintf(text, sizeof text, "<%02ld:%02ld:%02ld:%03ld> %s-%d-01/01/2019 09:00:00",
                      ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60, ms % 1000, source, line);
        Line(text);
        visibleK_ = pendingK_;
        r_.k.push_back(visibleK_);
        return r_.steps++;
    }

    void SetK(int k) {
        pendingK_ = k;
        Line("k (N) (4) = " + std::to_string(k));
    }

private:
    Recording& r_;
    int pendingK_ = 0;
    int visibleK_ = 0;
};

// CALC (C.NXS) called from PROCESS line 22; every tenth iteration it calls UTIL (U.NXS). Each
// function's "<Pop>" comes before its RETURN line, as the recorder writes it.
void Calc(Generator& g, Recording& r, int k, int j, bool first, bool last) {
    g.Step("P.NXS", 22);
    g.Line("<Push>CALC");
    g.Line("nA (N) (4) = " + std::to_string(k));
    g.Line("nB (N) (4) = " + std::to_string(j));
    g.Step("C.NXS", 30);
    g.Line("nR (N) (4) = " + std::to_string(k * j));
    const int at31 = g.Step("C.NXS", 31);
    if (last && r.firstOfLast < 0) r.firstOfLast = at31;
    if (first) r.lastOfFirst = at31;
    r.lastAt31 = at31;
    if (k % 10 == 0) {
        g.Line("<Push>UTIL");
        g.Line("cMsg (C) (4) = \"K " + std::to_string(k) + "\"");
        g.Step("U.NXS", 40);
        g.Line("aBuf (A) (4) -> ARRAY (2)");
        g.Line("aBuf (A) (4)[1] -> N (1) [" + std::to_string(k) + "]");
        g.Line("aBuf (A) (4)[2] -> C (2) [B" + std::to_string(j) + "]");
        g.Line("");
        g.Step("U.NXS", 41);
        g.Line("<Pop>UTIL");
        g.Step("U.NXS", 42);
        g.Line("<OutScope>cMsg (C) (4)");
        g.Line("<OutScope>aBuf (A) (4)");
        g.Step("C.NXS", 33);
    }
    g.Line("<Pop>CALC");
    g.Step("C.NXS", 34);
    g.Line("<RETURN> [E]nR (N) (4)");
    g.Line("nSum (N) (4) [RF]");
    g.Line("<OutScope>nA (N) (4)");
    g.Line("<OutScope>nB (N) (4)");
    g.Line("<OutScope>nR (N) (4)");
}

Recording Generate(long lines, int* lastK) {
    Recording r;
    Generator g(r);
    g.Line("<Push>MAIN");
    // The iterations a log of that length holds, so that the last one is known while writing it.
    const int iterations = static_cast<int>(lines / 74) + 1;
    for (int k = 1; k <= iterations; ++k) {
        g.Step("M.NXS", 10);
        g.SetK(k);
        g.Step("M.NXS", 11);
        g.Line("<Push>PROCESS");
        g.Line("nK (N) (4) = " + std::to_string(k));
        g.Step("P.NXS", 20);
        g.Line("nSum (N) (4) = 0");
        for (int j = 1; j <= 3; ++j) {
            g.Step("P.NXS", 21);
            g.Line("j (N) (4) = " + std::to_string(j));
            Calc(g, r, k, j, k == 1, k == iterations);
        }
        g.Step("P.NXS", 23);
        g.Line("oRec (O) (2) -> OBJECT (2)");
        g.Line("oRec (O) (2):ID -> N (1) [" + std::to_string(k) + "]");
        g.Line("oRec (O) (2):NAME -> C (3) [R" + std::to_string(k % 97) + "]");
        g.Line("");
        g.Step("P.NXS", 24);
        g.Line("<Pop>PROCESS");
        g.Step("P.NXS", 25);
        g.Line("<RETURN> [E]nSum (N) (4)");
        g.Line("nLast (N) (4) [RF]");
        g.Line("<OutScope>nSum (N) (4)");
        g.Line("<OutScope>j (N) (4)");
        g.Line("<OutScope>nK (N) (4)");
        g.Step("M.NXS", 12);
        g.Line("pCount (N) (1) = " + std::to_string(k));
    }
    g.Step("M.NXS", 99);
    r.iterations = iterations;
    *lastK = iterations;
    return r;
}

std::string Import(const std::string& folder, const Recording& r) {
    const std::string logPath = folder + "/orxreplay.log";
    std::FILE* f = std::fopen(logPath.c_str(), "wb");
    std::fwrite(r.log.data(), 1, r.log.size(), f);
    std::fclose(f);
    const std::string database = folder + "/tmp.rpl";
    ReplayDatabase db;
    db.open(QString::fromStdString(database));
    ReplayDaos daos(&db);
    daos.createTables();
    ImportRecordedLog(db, daos, QString::fromStdString(logPath),
                      QString::fromStdString(folder + "/none.txt"), nullptr);
    db.close();
    std::remove(logPath.c_str());
    return database;
}

// --- the reference: the recording read plainly

struct Plain {
    std::vector<int> ids, levels, lines;
};

Plain ReadPlain(sqlite3* db) {
    Plain p;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT t.ID, sm.STACKLEVEL, sm.SOURCELINE FROM TIMELINE t JOIN STACK_MOMENT "
        "sm ON sm.ID = t.CURRENTSTACKMOMENTID ORDER BY t.ID",
        -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        p.ids.push_back(sqlite3_column_int(st, 0));
        p.levels.push_back(sqlite3_column_int(st, 1));
        p.lines.push_back(sqlite3_column_int(st, 2));
    }
    sqlite3_finalize(st);
    return p;
}

// Where a move must land, by looking at every step in turn: the index of the first step after
// (before) i whose level passes, or the last (first) step when none does.
int Scan(const Plain& p, int i, int step, const std::function<bool(int level)>& passes) {
    const int n = static_cast<int>(p.ids.size());
    for (int j = i + step; j >= 0 && j < n; j += step) {
        if (passes(p.levels[static_cast<size_t>(j)])) return j;
    }
    return step > 0 ? n - 1 : 0;
}

// --- timing

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

long RssKb() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int g_failures = 0;

std::string ReadAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// An editor's replay launch of the database (imported in folder, of the temporary folder, as
// tmp.rpl) through the built adapter: the milliseconds from the launch request to the entry stop,
// or -1 when it fails.
double LaunchToEntry(const std::string& temporary, const std::string& folder) {
    const QString work = QString::fromStdString(temporary + "/work");
    QDir().mkpath(work + "/.orxreplay");
    QFile archive(work + "/run.orxreplay");
    archive.open(QIODevice::WriteOnly);
    archive.close();
    QFile map(work + "/.orxreplay/.dbmap");
    map.open(QIODevice::WriteOnly);
    map.write(QJsonDocument(QJsonObject{{"run.orxreplay", QString::fromStdString(folder)}})
                  .toJson());
    map.close();
    // The database keeps that it was made for this map, in this temporary folder, as the import
    // leaves it: the launch trusts it there whatever TMPDIR the adapter has.
    const int mapFolder = ::open(QFile::encodeName(work + "/.orxreplay").constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int database = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int made = ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    replay::MapIdentity identity;
    replay::MapIdentity madeIn;
    std::string why;
    const bool bound = mapFolder >= 0 && database >= 0 && made >= 0 &&
                       replay::IdentityOf(mapFolder, &identity) &&
                       replay::IdentityOf(made, &madeIn) &&
                       replay::KeepBinding(database, folder, identity, "run.orxreplay", madeIn,
                                           &why);
    ::close(mapFolder);
    ::close(database);
    ::close(made);
    if (!bound) return -1;
    QProcess adapter;
    adapter.setWorkingDirectory(work);
    adapter.setStandardErrorFile(QProcess::nullDevice());
    adapter.start(QStringLiteral(NEXAL_DAP), QStringList());
    if (!adapter.waitForStarted()) return -1;
    bench::Client dap(adapter);
    dap.Await(dap.Send("initialize", {{"adapterID", "nexal"}}));
    const auto start = Clock::now();
    const QJsonObject launched =
        dap.Await(dap.Send("launch", {{"ORXReplayFile", work + "/run.orxreplay"}}));
    QJsonObject stopped;
    dap.Await(dap.Send("configurationDone"), "stopped", &stopped);
    const double ms = Ms(start);
    dap.Await(dap.Send("disconnect", {{"terminateDebuggee", true}}));
    adapter.closeWriteChannel();
    adapter.waitForFinished(10000);
    const bool entered = launched["success"].toBool() &&
                         stopped["body"].toObject()["reason"].toString() == "entry";
    return entered ? ms : -1;
}

void Check(bool ok, const char* what, int at) {
    if (ok) return;
    if (++g_failures <= 10) std::fprintf(stderr, "disagree: %s at step %d\n", what, at);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = bench::Quick(argc, argv);
    const long kLines = quick ? 20000 : argc > 1 ? std::atol(argv[1]) : 1000000;
    const int kPositions = quick ? 100 : 1000;
    const int kMoves = quick ? 5000 : 100000;
    nexlog::StderrOff();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    const char* tmp = std::getenv("TMPDIR");
    std::string root =
        std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/nexal-session-bench-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) return 1;

    int lastK = 0;
    const Recording recording = Generate(kLines, &lastK);
    auto start = Clock::now();
    // The database folder as an import names it, in the temporary folder.
    const std::string folder = root + "/orxrply1546300800000-benchbench";
    if (::mkdir(folder.c_str(), 0700) != 0) return 1;
    const std::string database = Import(folder, recording);
    const double importMs = Ms(start);

    // What a launch does before its entry stop, the first time in this process: the checks of
    // the file and its schema, the first and last steps, and the stack an editor asks for first.
    start = Clock::now();
    QString error;
    std::unique_ptr<ReplaySession> session =
        ReplaySession::Open(QString::fromStdString(database), &error);
    const std::size_t firstFrames = session ? session->stack().size() : 0;
    const double firstOpenMs = Ms(start);
    if (!session || firstFrames == 0) {
        std::fprintf(stderr, "bench: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    const std::string imported = ReadAll(database);
    session.reset();
    start = Clock::now();
    session = ReplaySession::Open(QString::fromStdString(database), &error);
    const double openMs = Ms(start);

    sqlite3* ref = nullptr;
    sqlite3_open_v2(database.c_str(), &ref, SQLITE_OPEN_READONLY, nullptr);
    // As the session reads: its shared lock kept, not taken again for each query, and a page
    // cache of the same size.
    sqlite3_exec(ref, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3_exec(ref, "PRAGMA cache_size = -16384", nullptr, nullptr, nullptr);
    const Plain plain = ReadPlain(ref);
    sqlite3_stmt* row = nullptr;
    sqlite3_prepare_v2(ref,
                       "SELECT ID, TIMESTAMP, CURRENTSTACKMOMENTID, TARGETID FROM TIMELINE "
                       "WHERE ID = ?1",
                       -1, &row, nullptr);
    const int n = static_cast<int>(plain.ids.size());
    Check(n == recording.steps, "the number of steps", n);

    std::printf("%ld log lines, %d steps, %d iterations of the main loop\n", recording.lines, n,
                recording.iterations);
    std::printf("  %-40s %10.0f ms\n", "import (the import's code, in process)", importMs);
    std::printf("  %-40s %10.2f ms\n", "first open and first stack", firstOpenMs);
    std::printf("  %-40s %10.2f ms\n", "later open", openMs);

    std::vector<int> positions;
    for (int p = 0; p < kPositions; ++p)
        positions.push_back(
            static_cast<int>(static_cast<long long>(p) * (n - 1) / (kPositions - 1)));

    // The reference: one TIMELINE row by its id, the row after the position, as a session that
    // stands at the position reads the step after it (the position's own row read first, as a
    // session's move to it reads it).
    std::vector<double> reference;
    const auto readRow = [&](int id) {
        sqlite3_bind_int(row, 1, id);
        const bool found = sqlite3_step(row) == SQLITE_ROW && sqlite3_column_int(row, 0) == id;
        sqlite3_reset(row);
        return found;
    };
    for (int i : positions) {
        const int at = std::min(i + 1, n - 1);
        readRow(plain.ids[static_cast<size_t>(i)]);
        const auto t = Clock::now();
        const bool found = readRow(plain.ids[static_cast<size_t>(at)]);
        reference.push_back(Ms(t));
        Check(found, "the reference row", plain.ids[static_cast<size_t>(at)]);
    }
    const double refMedian = Percentile(reference, 0.5);
    const double refP99 = Percentile(reference, 0.99);

    const auto level = [&plain](int i) { return plain.levels[static_cast<size_t>(i)]; };
    struct Measure {
        const char* name;
        // Runs the measured call at step index i and returns whether it agrees.
        std::function<bool(int i, std::vector<double>& times)> run;
    };
    const auto timedMove = [&](MoveResult (ReplaySession::*move)(), int i, int expected,
                               std::vector<double>& times) {
        session->moveTo(plain.ids[static_cast<size_t>(i)]);
        const auto t = Clock::now();
        const MoveResult result = (*session.*move)();
        times.push_back(Ms(t));
        return result.step == plain.ids[static_cast<size_t>(expected)];
    };
    const std::vector<Measure> measures = {
        {"next",
         [&](int i, std::vector<double>& t) {
             return timedMove(&ReplaySession::next, i,
                              Scan(plain, i, 1, [&](int l) { return l <= level(i); }), t);
         }},
        {"stepIn",
         [&](int i, std::vector<double>& t) {
             return timedMove(&ReplaySession::stepIn, i, std::min(i + 1, n - 1), t);
         }},
        {"stepOut",
         [&](int i, std::vector<double>& t) {
             return timedMove(&ReplaySession::stepOut, i,
                              Scan(plain, i, 1, [&](int l) { return l < level(i); }), t);
         }},
        {"stepBack",
         [&](int i, std::vector<double>& t) {
             return timedMove(&ReplaySession::stepBack, i,
                              Scan(plain, i, -1, [&](int l) { return l <= level(i); }), t);
         }},
        {"stackTrace",
         [&](int i, std::vector<double>& t) {
             session->moveTo(plain.ids[static_cast<size_t>(i)]);
             const auto s = Clock::now();
             const auto frames = session->stack();
             t.push_back(Ms(s));
             return static_cast<int>(frames.size()) == level(i) + 1 &&
                    frames.front().line == plain.lines[static_cast<size_t>(i)];
         }},
        {"scopes and variables, top frame",
         [&](int i, std::vector<double>& t) {
             session->moveTo(plain.ids[static_cast<size_t>(i)]);
             const auto s = Clock::now();
             const auto scopes = session->scopes(level(i));
             t.push_back(Ms(s));
             return scopes.size() == 4;
         }},
        {"variables of frame 0 (the loop's k)",
         [&](int i, std::vector<double>& t) {
             session->moveTo(plain.ids[static_cast<size_t>(i)]);
             const auto s = Clock::now();
             const auto scopes = session->scopes(0);
             t.push_back(Ms(s));
             const int k = recording.k[static_cast<size_t>(i)];
             std::string shown = "-";
             for (const auto& v : scopes.at(0).variables) {
                 if (v.name == QLatin1String("k")) shown = v.value.toStdString();
             }
             return shown == (k == 0 ? std::string("-") : std::to_string(k));
         }},
        {"evaluate k in frame 0",
         [&](int i, std::vector<double>& t) {
             session->moveTo(plain.ids[static_cast<size_t>(i)]);
             const auto s = Clock::now();
             const timetravel::Evaluation e = session->evaluate("k", 0);
             t.push_back(Ms(s));
             const int k = recording.k[static_cast<size_t>(i)];
             return k == 0 ? !e.found : e.found && e.variable.value.toInt() == k;
         }},
    };

    std::printf("  %-40s %10s %10s   reference %8s %8s   ratio  goal (10 ms, 50 ms)  agree\n",
                "per call, " /* positions */, "median ms", "p99 ms", "median", "p99");
    for (const Measure& m : measures) {
        std::vector<double> times;
        int disagree = 0;
        for (int i : positions) {
            if (!m.run(i, times)) {
                ++disagree;
                Check(false, m.name, plain.ids[static_cast<size_t>(i)]);
            }
        }
        const double median = Percentile(times, 0.5);
        const double p99 = Percentile(times, 0.99);
        std::printf("  %-40s %10.4f %10.4f   reference %8.4f %8.4f %7.1f  %-19s  %s\n", m.name,
                    median, p99, refMedian, refP99, median / refMedian,
                    median <= 10 && p99 <= 50 ? "met" : "NOT met", disagree == 0 ? "yes" : "NO");
    }

    // Across the whole recording: from the first step to the last iteration's first stop, and
    // from the last step back to the first iteration's last, each a condition tested at every
    // arrival on the way; and a plain breakpoint and a hit count, found by seeks.
    BreakpointSpec nA;
    nA.line = 31;
    nA.condition = QStringLiteral("nA == %1").arg(lastK);
    BreakpointSpec end;
    end.line = 99;
    const struct {
        const char* name;
        const char* source;
        BreakpointSpec spec;
        bool forward;
        int expected;
    } continues[] = {
        {"continue to a line that runs at the end", "M.NXS", end, true, n - 1},
        {"continue, condition tested all the way", "C.NXS", nA, true, recording.firstOfLast},
        {"reverse continue, condition all the way", "C.NXS",
         [] {
             BreakpointSpec s;
             s.line = 31;
             s.condition = QStringLiteral("nA == 1");
             return s;
         }(),
         false, recording.lastOfFirst},
        {"continue to the last hit (hit count)", "C.NXS",
         [&] {
             BreakpointSpec s;
             s.line = 31;
             s.hasHitCondition = true;
             s.hitTarget = 3 * lastK;
             return s;
         }(),
         true, recording.lastAt31},
    };
    for (const auto& c : continues) {
        session->setBreakpoints(c.source, {c.spec});
        session->moveTo(c.forward ? session->firstStep() : session->lastStep());
        const auto t = Clock::now();
        const MoveResult r = c.forward ? session->continueForward() : session->reverseContinue();
        const double ms = Ms(t);
        const int expected = plain.ids[static_cast<size_t>(c.expected)];
        const bool agree = r.reason == StopReason::Breakpoint && r.step == expected;
        Check(agree, c.name, r.step);
        std::printf("  %-40s %10.1f ms   (goal: 1 s) %s  agree %s\n", c.name, ms,
                    ms <= 1000 ? "met" : "NOT met", agree ? "yes" : "NO");
    }
    session->setBreakpoints("C.NXS", {});
    session->setBreakpoints("M.NXS", {});

    // Memory over many moves: after a warm-up that fills the page cache, none of the moves may
    // leave anything behind.
    unsigned seed = 12345;
    const auto random = [&seed](int limit) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<unsigned>(limit));
    };
    const auto moves = [&](int count) {
        for (int m = 0; m < count; ++m) {
            switch (m % 8) {
            case 0:
                session->moveTo(plain.ids[static_cast<size_t>(random(n))]);
                break;
            case 1:
                session->next();
                break;
            case 2:
                session->stepIn();
                break;
            case 3:
                session->stepOut();
                break;
            case 4:
                session->stepBack();
                break;
            case 5:
                bench::Sink(session->stack().size());
                break;
            case 6:
                bench::Sink(session->scopes(session->current().level).size());
                break;
            default:
                bench::Sink(session->evaluate("k", 0).found);
                break;
            }
        }
    };
    moves(kMoves / 10);
    const long before = RssKb();
    moves(kMoves);
    const long after = RssKb();
    std::printf("  %-40s %10ld KB before, %ld KB after (%+ld KB, %.1f bytes a move)\n",
                "memory over moves", before, after, after - before,
                static_cast<double>(after - before) * 1024 / kMoves);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::printf("  (a sanitised build holds freed memory back: the figure is not the session's)\n");
#endif

    sqlite3_finalize(row);
    sqlite3_close(ref);
    session.reset();
    // The sessions only read.
    Check(ReadAll(database) == imported, "the database left as imported", 0);

    std::vector<double> launches;
    for (int i = 0; i < (quick ? 1 : 5); ++i) {
        const double ms = LaunchToEntry(root, folder);
        Check(ms >= 0, "a launch to its entry stop", i);
        if (ms >= 0) launches.push_back(ms);
    }
    if (!launches.empty())
        std::printf("  %-40s %10.1f ms median of %zu (%.1f to %.1f; goal 500 ms) %s\n",
                    "launch request to the entry stop", bench::Median(launches), launches.size(),
                    *std::min_element(launches.begin(), launches.end()),
                    *std::max_element(launches.begin(), launches.end()),
                    bench::Median(launches) <= 500 ? "met" : "NOT met");
    QDir(QString::fromStdString(root + "/work")).removeRecursively();
    QDir(QString::fromStdString(folder)).removeRecursively();
    ::rmdir(root.c_str());
    if (g_failures > 0) std::printf("  %d checks disagree\n", g_failures);
    return g_failures > 0 ? 1 : 0;
}
