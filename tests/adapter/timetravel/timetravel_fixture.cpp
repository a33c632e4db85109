/*
 * Prepares every test in the program: UTC time and the 1252 code page are set once before any
 * test, and the recorded run is imported once by a child nexal-dap, which writes the replay
 * database that each test opens. Small logs are instead imported in this process straight into a
 * new database. A session's stack, scopes and members are turned into short strings to compare
 * with hand-made expectations. Craft edits a database file with raw SQL. Watchdog and Milliseconds
 * end the whole program when a call hangs instead of letting it block the suite.
 */
#include "timetravel_fixture.h"

#include "adapter/replay/log_import.h"
#include "adapter/replay/replay_daos.h"
#include "support/recorded_run.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextCodec>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sqlite3.h>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ttest {

namespace {

// The import's texts are code-page 1252, as the program sets them at start.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    }
};

// Registration happens during static initialization; gtest takes the environment and runs its
// SetUp before the first test.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The archive writer and the child's NEXAL_REPLAY_DEFAULT_PASSWORD get the same text, so the child
// can open the archive.
const char kPasswordBase[] = "timetravel tests";

// On any failing step it records a test failure and returns an empty path.
std::string ImportRecordedRun(const testsupport::TempDir& dir) {
    const std::string work = dir.File("work");
    const std::string temp = dir.File("tmp");
    ::mkdir(work.c_str(), 0700);
    ::mkdir(temp.c_str(), 0700);
    std::string error;
    if (!testsupport::WriteRecordedRunArchive(work + "/run.orxreplay", kPasswordBase, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR keeps the child's temporary files inside the test folder.
    env.insert("TMPDIR", QString::fromStdString(temp));
    env.insert("TZ", "UTC");
    env.insert("NEXAL_REPLAY_DEFAULT_PASSWORD", kPasswordBase);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(work));
    process.start(NEXAL_DAP, {"--importORXReplay", "run.orxreplay"});
    // Closing stdin gives the child end of input, so it never waits on it.
    process.closeWriteChannel();
    // It waits at most 60000 ms. A timeout or a nonzero exit both kill the child and report its
    // standard output.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        process.kill();
        ADD_FAILURE() << "the import failed: " << process.readAllStandardOutput().toStdString();
        return {};
    }
    QFile map(QString::fromStdString(work + "/.orxreplay/.dbmap"));
    if (!map.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the import wrote no map";
        return {};
    }
    // .dbmap is JSON that maps the archive name to its folder. A missing key gives an empty
    // string, and the path becomes "/tmp.rpl".
    const QString folder =
        QJsonDocument::fromJson(map.readAll()).object().value("run.orxreplay").toString();
    return folder.toStdString() + "/tmp.rpl";
}

} // namespace

const std::string& RecordedRunDatabase() {
    // The TempDir is allocated and never deleted, so its destructor never runs. The function-local
    // statics make the import run only once, on the first call.
    static const testsupport::TempDir* dir = new testsupport::TempDir;
    static const std::string database = ImportRecordedRun(*dir);
    return database;
}

std::string ImportLog(const testsupport::TempDir& dir, const std::string& log) {
    // The counter gives each call fresh names (log1, log2, …), so logs in the same dir never
    // clash.
    static int count = 0;
    const std::string name = "log" + std::to_string(++count);
    const std::string logPath = dir.File(name + ".log");
    const std::string database = dir.File(name + ".rpl");
    testsupport::WriteFile(logPath, log);
    ReplayDatabase db;
    db.open(QString::fromStdString(database));
    ReplayDaos daos(&db);
    daos.createTables();
    EXPECT_TRUE(ImportRecordedLog(db, daos, QString::fromStdString(logPath),
                                  QString::fromStdString(dir.File("none.txt")), nullptr));
    // Closing the database before returning lets a session open the finished file.
    db.close();
    return database;
}

std::unique_ptr<timetravel::ReplaySession> OpenSession(const std::string& database) {
    QString error;
    auto session = timetravel::ReplaySession::Open(QString::fromStdString(database), &error);
    // EXPECT rather than ASSERT, because ASSERT can't return a value; the caller receives null on
    // failure.
    EXPECT_NE(session, nullptr) << error.toStdString();
    return session;
}

std::string Stack(timetravel::ReplaySession& session) {
    std::string text;
    for (const timetravel::RecordedFrame& frame : session.stack()) {
        if (!text.empty()) text += " | ";
        text += frame.function.toStdString() + " " + frame.source.toStdString() + ":" +
                std::to_string(frame.line);
    }
    return text;
}

std::string Shown(const timetravel::RecordedVariable& variable) {
    std::string value = variable.value.toStdString();
    // Type letter A shows the element count, O shows {...}, and any other type shows the recorded
    // value text.
    if (variable.type.startsWith('A')) value = "{" + std::to_string(variable.memberCount) + "}";
    if (variable.type.startsWith('O')) value = "{...}";
    return variable.name.toStdString() + "=" + value;
}

std::string Scopes(timetravel::ReplaySession& session, int level) {
    std::string text;
    for (const timetravel::RecordedScope& scope : session.scopes(level)) {
        // Empty scopes are skipped entirely, so " | " appears only between scopes that are shown.
        if (scope.variables.empty()) continue;
        if (!text.empty()) text += " | ";
        text += scope.name.toStdString() + ":";
        for (const timetravel::RecordedVariable& variable : scope.variables)
            text += " " + Shown(variable);
    }
    return text;
}

std::string Members(timetravel::ReplaySession& session,
                    const timetravel::RecordedVariable& container) {
    std::string text;
    for (const timetravel::RecordedVariable& member :
         session.members(container.members, container.path)) {
        if (!text.empty()) text += " ";
        text += Shown(member);
    }
    return text;
}

void Craft(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file fails instead of becoming an empty database.
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* message = nullptr;
    // sqlite3_exec runs every ';'-separated statement in sql. sqlite3_free on a null message does
    // nothing.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// State lives on the heap behind state_, so the raw pointer the thread holds stays valid until the
// destructor has joined it.
struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable gone;
    bool done = false;
    std::thread thread;
};

Watchdog::Watchdog(std::string what, int seconds) : state_(std::make_unique<State>()) {
    State* state = state_.get();
    state->thread = std::thread([state, what = std::move(what), seconds] {
        std::unique_lock<std::mutex> lock(state->mutex);
        // The predicate returns at once if done is already set, and it ignores spurious wakeups.
        // It is true when the wait ended because of done rather than the timeout.
        if (state->gone.wait_for(lock, std::chrono::seconds(seconds),
                                 [state] { return state->done; }))
            return;
        std::fprintf(stderr, "%s did not return within %d s\n", what.c_str(), seconds);
        // _Exit ends the process without running destructors or atexit handlers, which a hung call
        // could otherwise block.
        std::_Exit(1);
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Setting done under the lock keeps the waiting thread's predicate check from missing it.
        state_->done = true;
    }
    state_->gone.notify_one();
    state_->thread.join();
}

double Milliseconds(const std::string& what, const std::function<void()>& call) {
    // The watchdog lives until return, so it covers the whole call.
    const Watchdog watchdog(what, 60);
    const auto start = std::chrono::steady_clock::now();
    call();
    // steady_clock is not moved by wall-clock changes, and the double keeps fractions of a
    // millisecond.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace ttest
