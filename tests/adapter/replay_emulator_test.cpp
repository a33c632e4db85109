// The replay emulator: its answers to the requests sent through it, the two server messages its
// thread plays, its end on the disconnect request, and a replay launch of the controller that
// routes a whole session to it.
#include "adapter/emulator/replayserveremulator.h"
#include "adapter/handlers/stack_pages.h"
#include "adapter/replay/replay_daos.h"
#include "controller_fixture.h"
#include "messages/catalogue.h"
#include "platform/log.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QJsonDocument>
#include <QTextCodec>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using testsupport::PumpUntil;
using testsupport::TempDir;

// The log records of a test, read back from a log file of its own.
class LogFile {
public:
    LogFile() {
        nexlog::Reset();
        EXPECT_TRUE(nexlog::AddFile(dir_.File("log").c_str(), true, nexlog::Verbosity_9));
    }
    ~LogFile() { nexlog::Reset(); }
    std::string Text() const { return testsupport::ReadFile(dir_.File("log")); }
    bool Has(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

private:
    TempDir dir_;
};

// A replay database holding the given log lines (push markers and timestamped steps) of target
// 500.
void MakeDatabase(const std::string& path, const std::vector<std::string>& steps) {
    ReplayDatabase database;
    ASSERT_TRUE(database.open(QString::fromStdString(path)));
    {
        ReplayDaos daos(&database);
        daos.createTables();
        ReplayDebugInfo info;
        info.execution.id = 7;
        daos.target->getOrInsert(info);
        daos.thread->getOrInsert(info);
        for (const std::string& step : steps) {
            if (step.rfind("<Push>", 0) == 0) {
                daos.timeLine->setPush(step);
            } else {
                daos.timeLine->processLine(step, info);
            }
        }
        daos.saveSequences();
    }
    database.close();
}

// What the controller receives from the emulator's thread, in order.
struct Received {
    std::vector<uint16_t> codes;
    uint16_t channel = 0;
    uint32_t handle = 0;
    std::string firstText, source, lastText;
    int line = 0;
};

void Record(ReplayServerEmulator& emulator, Received* received) {
    QObject::connect(&emulator, &TDebuggerThread::dbgMessageReceived, [received](TMessage* m) {
        received->codes.push_back(m->GetCode());
        received->channel = m->GetChannel();
        if (m->GetCode() == MESSAGE_YB_DBGSETINFO::CODE)
            received->handle = static_cast<MESSAGE_YB_DBGSETINFO*>(m)->handle;
        if (m->GetCode() == MESSAGE_YB_DBGGETACTION::CODE) {
            auto* g = static_cast<MESSAGE_YB_DBGGETACTION*>(m);
            received->firstText = g->firstText.c_str();
            received->source = g->source.c_str();
            received->line = g->line;
            received->lastText = g->lastText.c_str();
        }
    });
}

TEST(ReplayEmulatorTest, AStackRequestReadsBackAsTheOneFixedFrame) {
    ReplayServerEmulator emulator{QString()};
    MESSAGE_YB_DBGSTACK stack(1);
    ASSERT_EQ(emulator.SendMessage(&stack, true), 0);
    int total = 0;
    std::vector<StackReplyFrame> frames;
    ASSERT_TRUE(ReadStackReply(stack.stack, 10, &total, &frames));
    EXPECT_EQ(total, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].line, 321);
    EXPECT_STREQ(frames[0].function.c_str(), "TGridkwd");
    EXPECT_STREQ(frames[0].source.c_str(), "tgridkwd.nxs");
    EXPECT_TRUE(stack.stack.AtEnd());
}

// Every other request succeeds with an empty answer, and only the disconnect ends the emulator.
TEST(ReplayEmulatorTest, OtherRequestsSucceedWithEmptyAnswersAndOnlyTheDisconnectEndsIt) {
    LogFile log;
    ReplayServerEmulator emulator{QString()};
    MESSAGE_YB_DBGEVAL eval(1);
    eval.expression = "nTotal";
    MESSAGE_YB_DBGGETENV env(1);
    MESSAGE_YB_DBGSETBREAK breakpoint(1);
    MESSAGE_YB_DBGEVAL4GL eval4gl(1);
    MESSAGE_YB_PULSESERVER pulse(1);
    const bool breakpointWaits = breakpoint.IsWaitReply();
    EXPECT_EQ(emulator.SendMessage(&eval, true), 0);
    EXPECT_EQ(emulator.SendMessage(&env, true), 0);
    EXPECT_EQ(emulator.SendMessage(&breakpoint, !breakpointWaits), 0);
    EXPECT_EQ(emulator.SendMessage(&eval4gl, true), 0);
    EXPECT_EQ(emulator.SendMessage(&pulse, true), 0);
    EXPECT_STREQ(eval.value.c_str(), "");
    EXPECT_EQ(eval.type, 0);
    EXPECT_EQ(env.result.GetSize(), 0u);
    EXPECT_STREQ(pulse.reply.c_str(), "");
    // The wait flag is ignored: the emulator leaves the message's flags alone.
    EXPECT_EQ(breakpoint.IsWaitReply(), breakpointWaits);
    EXPECT_FALSE(emulator.IsFinished());

    MESSAGE_YB_DBGDISCONNECT disconnect(1);
    EXPECT_EQ(emulator.SendMessage(&disconnect, true), 0);
    EXPECT_TRUE(emulator.IsFinished());
    for (const char* text : {"Mensagem para o servidor (EMULATOR) requisitada: DBGEVAL",
                             "Mensagem para o servidor (EMULATOR) requisitada: DBGGETENV",
                             "Mensagem para o servidor (EMULATOR) requisitada: DBGSETBREAK",
                             "Mensagem  YB_DBGDISCONNET recebida (EMULATOR)"}) {
        EXPECT_TRUE(log.Has(text)) << text;
    }
}

// The thread plays the session information, then the stop, and keeps running until the
// disconnect request; the recorded timelines are counted on the way.
TEST(ReplayEmulatorTest, RunEmitsTheSessionInformationThenOneStopAndEndsOnTheDisconnect) {
    struct Case {
        std::vector<std::string> steps;
        const char* counted;
    };
    const Case cases[] = {
        {{}, "Quantidade de timeLines retornada 0"},
        {{"<Push>U_MAIN", "<10:00:00:000> PROG.NXS-10-01/01/2019 09:00:00",
          "<10:00:00:005> PROG.NXS-11-01/01/2019 09:00:00",
          "<10:00:00:010> LIB.NXS-20-02/01/2019"},
         "Quantidade de timeLines retornada 3"},
    };
    testsupport::QtApp();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.counted);
        TempDir dir;
        MakeDatabase(dir.File("tmp.rpl"), k.steps);
        LogFile log;
        ReplayServerEmulator emulator(QString::fromStdString(dir.File("tmp.rpl")));
        emulator.SetPause(0);
        Received received;
        Record(emulator, &received);
        emulator.start();
        ASSERT_TRUE(PumpUntil([&] { return received.codes.size() >= 2; }));
        EXPECT_EQ(received.codes, (std::vector<uint16_t>{MESSAGE_YB_DBGSETINFO::CODE,
                                                         MESSAGE_YB_DBGGETACTION::CODE}));
        EXPECT_EQ(received.channel, 1);
        EXPECT_EQ(received.handle, 5000u);
        EXPECT_EQ(received.firstText, "tgridkwd.nxs");
        EXPECT_EQ(received.source, "tgridkwd.nxs");
        EXPECT_EQ(received.line, 321);
        EXPECT_EQ(received.lastText, "");

        // Without the disconnect request it does not end.
        EXPECT_FALSE(emulator.wait(300));
        MESSAGE_YB_DBGDISCONNECT disconnect(1);
        emulator.SendMessage(&disconnect, true);
        EXPECT_TRUE(emulator.wait(10000));
        EXPECT_TRUE(log.Has(k.counted)) << log.Text();
        EXPECT_TRUE(log.Has("Enviando mensagem DBGSETINFO"));
        EXPECT_TRUE(log.Has("Enviando mensagem DBGGET"));
        EXPECT_TRUE(log.Has("Finalizando o emulador"));
    }
}

// A running emulator that nobody disconnected still ends when it is deleted.
TEST(ReplayEmulatorTest, DeletingARunningEmulatorEndsItsThread) {
    testsupport::QtApp();
    auto emulator = std::make_unique<ReplayServerEmulator>(QString());
    std::atomic<bool> ended{false};
    QObject::connect(emulator.get(), &QThread::finished, [&ended] { ended = true; });
    emulator->start();
    EXPECT_FALSE(emulator->wait(100));
    emulator.reset();
    EXPECT_TRUE(ended.load());
}

// The controller's replay launch: the archive must have been imported (the map of the working
// folder names its database); the emulator then answers the whole session.
class ReplayLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir_.Path())));
        archive_ = dir_.File("run.orxreplay");
        testsupport::WriteFile(archive_, "zip");
        QDir().mkpath(QString::fromStdString(dir_.File("db")));
        MakeDatabase(dir_.File("db/tmp.rpl"), {"<Push>U_MAIN", "<10:00:00:000> PROG.NXS-10-01/01/2019"});
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    void WriteMap(const QString& key, const std::string& folder = "db") {
        QDir().mkpath(QStringLiteral(".orxreplay"));
        const QJsonObject map{{key, QString::fromStdString(dir_.File(folder))}};
        testsupport::WriteFile(".orxreplay/.dbmap", QJsonDocument(map).toJson().toStdString());
    }

    // A launch of the archive that must be refused as not imported.
    void ExpectNotImported() {
        controllertest::Controller c;
        const auto response = controllertest::Controller::ResponseOf(
            c.Request(3, "launch", {{"ORXReplayFile", QString::fromStdString(archive_)}}));
        EXPECT_EQ(response["success"], false);
        EXPECT_EQ(response["message"],
                  "ORX Replay file not imported. Import it with --importORXReplay first.");
    }

    TempDir dir_;
    QString previous_;
    std::string archive_;
};

TEST_F(ReplayLaunchTest, AnArchiveTheMapDoesNotNameIsNotLaunched) {
    ExpectNotImported();
}

// The map lies in the working folder, where others may write: a database folder that is not the
// user's own (a link to one, another user's) counts as none, as it does for the import.
TEST_F(ReplayLaunchTest, ADatabaseFolderThatIsNotTheUsersOwnIsNotLaunched) {
    ASSERT_EQ(::symlink(dir_.File("db").c_str(), dir_.File("link").c_str()), 0);
    std::vector<std::string> folders = {"link"};
    if (::geteuid() == 0) {
        QDir().mkpath(QString::fromStdString(dir_.File("theirs")));
        MakeDatabase(dir_.File("theirs/tmp.rpl"), {"<Push>U_MAIN"});
        ASSERT_EQ(::chown(dir_.File("theirs").c_str(), 65534, 65534), 0);
        folders.push_back("theirs");
    }
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        WriteMap(QStringLiteral("run.orxreplay"), folder);
        ExpectNotImported();
    }
}

TEST_F(ReplayLaunchTest, TheEmulatorAnswersEveryRequestOfTheSessionUntilTheDisconnect) {
    using controllertest::Controller;
    // Keyed by a relative path, as an import run in this folder writes it; launched by the
    // absolute one.
    WriteMap(QStringLiteral("run.orxreplay"));
    Controller c;
    c.Request(1, "initialize", {{"adapterID", "nexal"}});
    c.Request(2, "setBreakpoints",
              {{"source", QJsonObject{{"path", QString::fromStdString(dir_.File("tgridkwd.nxs"))},
                                      {"name", "tgridkwd.nxs"}}},
               {"breakpoints", QJsonArray{QJsonObject{{"line", 321}}}}});
    const auto launched = Controller::ResponseOf(
        c.Request(3, "launch", {{"ORXReplayFile", QString::fromStdString(archive_)}}));
    EXPECT_EQ(launched["success"], true);
    auto* emulator = dynamic_cast<ReplayServerEmulator*>(c.protocol->Connection());
    ASSERT_NE(emulator, nullptr);
    emulator->SetPause(0);
    c.Request(4, "configurationDone");

    QList<QJsonObject> stops;
    ASSERT_TRUE(PumpUntil([&] {
        stops += Controller::EventsOf(c.Capture([] { QCoreApplication::processEvents(); }),
                                      "stopped");
        return !stops.isEmpty();
    }));
    EXPECT_EQ(stops[0]["body"].toObject()["reason"], "breakpoint");
    EXPECT_EQ(stops[0]["body"].toObject()["threadId"], 1);

    const auto stack = Controller::ResponseOf(c.Request(5, "stackTrace", {{"threadId", 1}}));
    EXPECT_EQ(stack["success"], true);
    const QJsonObject body = stack["body"].toObject();
    EXPECT_EQ(body["totalFrames"], 1);
    ASSERT_EQ(body["stackFrames"].toArray().size(), 1);
    const QJsonObject frame = body["stackFrames"].toArray()[0].toObject();
    EXPECT_EQ(frame["name"], "TGridkwd");
    EXPECT_EQ(frame["line"], 321);
    EXPECT_EQ(frame["source"].toObject()["name"], "tgridkwd.nxs");

    const auto scopes = Controller::ResponseOf(c.Request(6, "scopes", {{"frameId", 0}}));
    EXPECT_EQ(scopes["success"], true);
    EXPECT_EQ(scopes["body"].toObject()["scopes"].toArray().size(), 0);
    const auto evaluated = Controller::ResponseOf(
        c.Request(7, "evaluate", {{"expression", "nTotal"}, {"frameId", 0}}));
    EXPECT_EQ(evaluated["success"], true);

    const auto ended = c.Request(8, "disconnect", {{"terminateDebuggee", true}});
    EXPECT_EQ(Controller::ResponseOf(ended)["success"], true);
    EXPECT_EQ(Controller::EventsOf(ended, "terminated").size(), 1);
    EXPECT_TRUE(emulator->IsFinished());
    EXPECT_TRUE(emulator->wait(10000));
}

} // namespace
