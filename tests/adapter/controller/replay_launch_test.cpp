// The controller's replay launch: the archive must have been imported, and the replay emulator
// then answers a whole session in the server's place.
#include "adapter/emulator/replayserveremulator.h"
#include "adapter/replay_steps.h"
#include "controller_fixture.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::PumpUntil;
using testsupport::TempDir;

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
        adaptertest::MakeDatabase(dir_.File("db/tmp.rpl"),
                                  {"<Push>U_MAIN", "<10:00:00:000> PROG.NXS-10-01/01/2019"});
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
        adaptertest::MakeDatabase(dir_.File("theirs/tmp.rpl"), {"<Push>U_MAIN"});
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
        stops +=
            Controller::EventsOf(c.Capture([] { QCoreApplication::processEvents(); }), "stopped");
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
