// A replay session over a database built from the input, as a cloned repository could ship one:
// a recorded log imported by the import's own code (pushes, pops, steps, variables, arrays,
// objects, references, returns, scope ends), then rows changed to anything (links between steps,
// levels, ids out of range, stack rows piled on one step), then the requests a client makes
// (stack pages, scopes, members, evaluate, moves both ways, continues with breakpoints, goto),
// now and then with numbers at the end of int's range.
//
// The oracle, besides crashes and the sanitizers' findings: every request returns, and none reads
// more rows than a walk over the database could: 64 for each row the database holds, and 4096
// more. A request that loops is caught there long before its budget would stop it. A failure
// always names the database.
//
// The database lives in memory and its tables and indexes are made once (replay_store.h); each
// input's rows are undone. SQLite's allocations come from the pooled heap of sqlite_arena.cpp.
#include "adapter/replay/log_import.h"
#include "adapter/replay/log_reader.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/timetravel/replay_session.h"
#include "platform/log.h"
#include "replay_store.h"
#include "sqlite_arena.h"

#include <QTextCodec>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace {

using timetravel::ReplaySession;

const QString kName = QStringLiteral("fuzz.rpl");

std::string N(int value) {
    return std::to_string(value);
}

// The recorded log: MAIN pushed, then lines of every form, each picked by the input.
std::string RecordedLog(FuzzedDataProvider& in) {
    std::string log = "<Push>MAIN\n";
    int ms = 0;
    const auto timed = [&](int source, int line) {
        char text[64];
        std::snprintf(text, sizeof text, "<10:00:%02d:%03d> S%d.NXS-%d-d\n", ms / 1000 % 60,
                      ms % 1000, source, line);
        ++ms;
        return std::string(text);
    };
    log += timed(0, 1);
    const int lines = in.ConsumeIntegralInRange(0, 32);
    for (int i = 0; i < lines; ++i) {
        const int k = in.ConsumeIntegralInRange(0, 3);
        const std::string v = "v" + N(k);
        switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0: log += "<Push>F" + N(k) + "\n"; break;
        case 1: log += "<Pop>F" + N(k) + "\n"; break;
        case 2:
        case 3: log += timed(in.ConsumeIntegralInRange(0, 2), in.ConsumeIntegralInRange(1, 40)); break;
        case 4:
            log += v + " (N) (" + N(in.ConsumeIntegralInRange(1, 6)) + ") = " +
                   N(in.ConsumeIntegralInRange(-3, 9)) + "\n";
            break;
        case 5:
            log += "a" + N(k) + " (A) (4) -> ARRAY (2)\na" + N(k) + " (A) (4)[1] -> N (1) [" +
                   N(in.ConsumeIntegralInRange(0, 9)) + "]\na" + N(k) +
                   " (A) (4)[2] -> C (1) [X]\n\n";
            break;
        case 6: log += "o0 (O) (2) -> OBJECT (1)\no0 (O) (2):M -> C (1) [x]\n\n"; break;
        case 7:
            log += k % 2 == 0 ? "r (A) (4) = [E]a" + N(k) + " (A) (4)\n"
                              : "r (N) (4) = [E]@" + v + " (N) (4)\n";
            break;
        case 8: log += "<OutScope>" + v + " (N) (4)\n"; break;
        case 9: log += "<RETURN> [E]" + v + " (N) (4)\nw (N) (4) [RF]\n"; break;
        default: log += "<AADD>a" + N(k) + " (N) (4) = " + N(k) + "\n"; break;
        }
    }
    return log + timed(0, 2);
}

struct Column {
    const char* table;
    const char* column;
};

// What a crafted database may change.
const Column kColumns[] = {
    {"REPLAY_STEP", "STACKLEVEL"},   {"REPLAY_STEP", "NEXT_OVER"},
    {"REPLAY_STEP", "NEXT_OUT"},     {"REPLAY_STEP", "PREV_OVER"},
    {"REPLAY_STEP", "PREV_OUT"},     {"REPLAY_STEP", "HIT"},
    {"REPLAY_STEP", "SOURCEID"},     {"REPLAY_STEP", "STACKFRAMEID"},
    {"REPLAY_STEP", "SOURCELINE"},   {"STACK_MOMENT", "STACKLEVEL"},
    {"STACK_MOMENT", "TIMELINEID"},  {"STACK_MOMENT", "STACKFRAMEID"},
    {"VARIABLEMOMENTENTITY", "VME_REF"}, {"VARIABLEMOMENTENTITY", "VAR_PARENT_ID"},
    {"VARIABLEMOMENTENTITY", "VARIABLE_ID"},
    {"VARIABLEMOMENTENTITY", "CONTEXT_ID"}, {"VARIABLEMOMENTENTITY", "TIMELINE_START_ID"},
    {"VARIABLEMOMENTENTITY", "TIMELINE_END_ID"}, {"VARIABLEMOMENTENTITY", "VALUE_ID"},
    {"VARIABLEMOMENTENTITY", "ID"},  {"VARIABLE", "ID"},
    {"VARIABLE", "NAME"},            {"VARIABLE", "MODIFIER"},
    {"VARIABLE_VALUE", "ID"},        {"VARIABLE_VALUE", "TYPE"},
    {"CONTEXT", "ID"},               {"CONTEXT", "NAME"},
    {"STACK_FRAME", "ID"},           {"STACK_FRAME", "SOURCEID"},
    {"STACK_MOMENT", "SOURCELINE"},  {"TIMELINE", "TIMESTAMP"},
};

void Change(ReplayDatabase& database, FuzzedDataProvider& in) {
    const Column& c = in.PickValueInArray(kColumns);
    ReplayStatement update(&database,
                           std::string("UPDATE ") + c.table + " SET " + c.column +
                               " = ?1 WHERE rowid = (SELECT rowid FROM " + c.table +
                               " LIMIT 1 OFFSET ?2)");
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: update.bindNull(1); break;
    case 1: update.bind(1, in.PickValueInArray({-1LL, 1LL << 32, -(1LL << 40), 2147483647LL})); break;
    case 2: update.bindText(1, in.PickValueInArray({"A", "O", "v0", "V0", "2", "MAIN", "F1"})); break;
    default: update.bind(1, in.ConsumeIntegralInRange(495, 560)); break;
    }
    update.bind(2, in.ConsumeIntegralInRange(0, 40)).run();
}

// Rows piled on one step: stack rows at levels from 0, and that step's level raised to them.
void Pile(ReplayDatabase& database, FuzzedDataProvider& in) {
    const int step = in.ConsumeIntegralInRange(500, 520);
    // Past the most frames a stack request gives, now and then.
    const int rows = in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 64)
                                      : in.ConsumeIntegralInRange(1, ReplaySession::kMaxFrames + 8);
    ReplayStatement pile(&database,
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i "
                         "< ?2) INSERT INTO STACK_MOMENT SELECT 90000000 + i, 7, i, 500, ?1 FROM n");
    pile.bind(1, step).bind(2, rows - 1).run();
    ReplayStatement raise(&database,
                          "UPDATE REPLAY_STEP SET STACKLEVEL = ?2 WHERE ID = ?1");
    raise.bind(1, step).bind(2, rows - 1).run();
}

long long Rows(ReplayDatabase& database) {
    ReplayStatement count(
        &database,
        "SELECT (SELECT COUNT(*) FROM REPLAY_STEP) + (SELECT COUNT(*) FROM STACK_MOMENT) + "
        "(SELECT COUNT(*) FROM TIMELINE) + (SELECT COUNT(*) FROM STACK_FRAME) + "
        "(SELECT COUNT(*) FROM SOURCE) + (SELECT COUNT(*) FROM CONTEXT) + "
        "(SELECT COUNT(*) FROM VARIABLE) + (SELECT COUNT(*) FROM VARIABLE_VALUE) + "
        "(SELECT COUNT(*) FROM VARIABLEMOMENTENTITY)");
    long long rows = 0;
    count.query([&rows](const ReplayRow& row) { rows = row.integer(0); });
    return rows;
}

void Check(ReplaySession& session, long long bound, const char* request) {
    if (session.rowsRead() > bound) {
        std::fprintf(stderr, "%s read %lld rows of a database of a bound of %lld\n", request,
                     session.rowsRead(), bound);
        std::abort();
    }
    if (!session.failure().isEmpty() && !session.failure().contains(kName)) {
        std::fprintf(stderr, "%s failed without naming the database: %s\n", request,
                     session.failure().toLocal8Bit().constData());
        std::abort();
    }
}

// The highest value a request's range offers stands for a number at the end of int's range,
// where a page's or a step's arithmetic would leave it.
int AtTheEnd(int value, int highest, int end) {
    return value == highest ? end : value;
}

const char* const kExpressions[] = {"v0", "V1", "a0[1]", "a1[2]", "o0:M", "r", "r[1]", "w",
                                    "a0[1][1]", "nope", "1+1", "o0:M:N"};
const char* const kConditions[] = {"v0 == 1", "v1 > 2", "a0[1] = 5", "o0:M != 'x'", "r == NIL",
                                   "v2 <= -1", "f(x)"};

void Requests(ReplaySession& session, FuzzedDataProvider& in, long long bound) {
    std::vector<timetravel::RecordedVariable> structured;
    const int count = in.ConsumeIntegralInRange(1, 24);
    for (int i = 0; i < count; ++i) {
        const char* request = "";
        switch (in.ConsumeIntegralInRange(0, 13)) {
        case 0: {
            request = "stack";
            const int start = AtTheEnd(in.ConsumeIntegralInRange(-1, 1100), 1100, INT_MAX - 1);
            const int count = in.ConsumeBool()
                                  ? in.ConsumeIntegralInRange(0, 20)
                                  : AtTheEnd(in.ConsumeIntegralInRange(0, 1100), 1100, INT_MAX);
            const timetravel::StackPage page = session.stack(start, count);
            if (page.frames.size() > static_cast<std::size_t>(ReplaySession::kMaxFrames)) {
                std::fprintf(stderr, "a stack page of %zu frames\n", page.frames.size());
                std::abort();
            }
            break;
        }
        case 1:
            request = "scopes";
            for (const auto& scope :
                 session.scopes(AtTheEnd(in.ConsumeIntegralInRange(-1, 1100), 1100, INT_MAX)))
                for (const auto& variable : scope.variables)
                    if (variable.members.valid()) structured.push_back(variable);
            break;
        case 2:
            request = "members";
            if (!structured.empty()) {
                const auto& container = structured[in.ConsumeIntegralInRange<std::size_t>(
                    0, structured.size() - 1)];
                for (const auto& member : session.members(container.members, container.path))
                    if (member.members.valid()) structured.push_back(member);
            }
            break;
        case 3:
            request = "evaluate";
            session.evaluate(in.PickValueInArray(kExpressions), in.ConsumeIntegralInRange(-1, 4));
            break;
        case 4: request = "next"; session.next(); break;
        case 5: request = "stepIn"; session.stepIn(); break;
        case 6: request = "stepOut"; session.stepOut(); break;
        case 7: request = "stepBack"; session.stepBack(); break;
        case 8: request = "continue"; session.continueForward(); break;
        case 9: request = "reverseContinue"; session.reverseContinue(); break;
        case 10:
            request = "gotoTarget";
            session.gotoTarget(AtTheEnd(in.ConsumeIntegralInRange(0, 41), 41, INT_MAX));
            break;
        case 11:
            request = "moveTo";
            session.moveTo(AtTheEnd(in.ConsumeIntegralInRange(495, 560), 560, INT_MAX));
            break;
        default: {
            request = "setBreakpoints";
            std::vector<timetravel::BreakpointSpec> specs(in.ConsumeIntegralInRange(0, 3));
            for (timetravel::BreakpointSpec& spec : specs) {
                spec.line = in.ConsumeIntegralInRange(1, 40);
                if (in.ConsumeBool()) spec.condition = in.PickValueInArray(kConditions);
                spec.hasHitCondition = in.ConsumeBool();
                spec.hitOperator = in.ConsumeIntegralInRange(0, 5);
                spec.hitTarget = AtTheEnd(in.ConsumeIntegralInRange(-1, 5), 5, INT_MAX);
            }
            session.setBreakpoints(
                QString::fromStdString("S" + N(in.ConsumeIntegralInRange(0, 2)) + ".NXS"), specs);
            break;
        }
        }
        Check(session, bound, request);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseSqliteArena();
    nexlog::StderrOff(); // the database's console texts
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::ReplayStore* const store = new fuzzsupport::ReplayStore(true);
    ReplayDatabase& database = store->database();
    FuzzedDataProvider in(data, size);
    store->input(
        [&](ReplayDaos& daos, ReplayDebugInfo& info) {
            ReplayLogImport log(daos, info);
            ForEachLogLine(RecordedLog(in),
                           [&log](std::string_view line) { log.importLine(line); });
            // The steps need only the timeline's rows; the indexes are there already.
            std::string ignored;
            daos.step->derive(nullptr, &ignored);
        },
        [&] {
            const int changes = in.ConsumeIntegralInRange(0, 8);
            for (int i = 0; i < changes; ++i) {
                if (in.ConsumeIntegralInRange(0, 15) == 0)
                    Pile(database, in);
                else
                    Change(database, in);
            }
            const long long bound = 64 * Rows(database) + 4096;
            QString error;
            const std::unique_ptr<ReplaySession> session =
                ReplaySession::Over(&database, kName, &error);
            if (session != nullptr) Requests(*session, in, bound);
        });
    return 0;
}
