// The controller's replay launch: the archive must have been imported, and a replay session over
// its database then answers the session's requests.
#include "adapter/replay/map_binding.h"
#include "adapter/replay_steps.h"
#include "controller_fixture.h"
#include "support/scoped_env.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::PumpUntil;
using testsupport::TempDir;

// The controller's replay launch: the archive must have been imported (the map of the working
// folder names its database); a replay session then answers the whole session.
// The database folder as an import names one, in the temporary folder of the tests' launches.
constexpr char kDatabase[] = "orxrply1546300800000-abcdefghij";

class ReplayLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir_.Path())));
        archive_ = dir_.File("run.orxreplay");
        testsupport::WriteFile(archive_, "zip");
        QDir().mkpath(QString::fromStdString(dir_.File(kDatabase)));
        ::chmod(dir_.File(kDatabase).c_str(), 0700);
        adaptertest::MakeDatabase(dir_.File(std::string(kDatabase) + "/tmp.rpl"),
                                  {"<Push>U_MAIN", "<10:00:00:000> PROG.NXS-10-01/01/2019"});
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    // The map names folder (absolute in the test's folder, or as it is when relative is set) for
    // key, and the folder keeps that it was made for this map, as the import leaves it (bound:
    // false leaves it without, as an earlier version did).
    void WriteMap(const QString& key, const std::string& folder = kDatabase, bool bound = true,
                  bool relative = false) {
        QDir().mkpath(QStringLiteral(".orxreplay"));
        const QJsonObject map{
            {key, QString::fromStdString(relative ? folder : dir_.File(folder))}};
        testsupport::WriteFile(".orxreplay/.dbmap", QJsonDocument(map).toJson().toStdString());
        if (bound) Bind(dir_.File(folder), ".orxreplay", key);
    }

    // Keeps in folder that it was made for key in the map whose folder is mapFolder, by an import
    // whose temporary folder was madeIn (by default the folder's own holder).
    static void Bind(const std::string& folder, const std::string& mapFolder, const QString& key,
                     const std::string& madeIn = std::string()) {
        const int map = ::open(mapFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int database = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string temporary =
            madeIn.empty() ? QFileInfo(QString::fromStdString(folder)).path().toStdString()
                           : madeIn;
        const int made = ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        replay::MapIdentity identity;
        replay::MapIdentity madeInIdentity;
        std::string why;
        EXPECT_TRUE(map >= 0 && database >= 0 && made >= 0 &&
                    replay::IdentityOf(map, &identity) &&
                    replay::IdentityOf(made, &madeInIdentity) &&
                    replay::KeepBinding(database, folder, identity, key, madeInIdentity, &why))
            << why;
        ::close(map);
        ::close(database);
        ::close(made);
    }

    // A launch of the archive that must be refused as not imported; because: what the sentence
    // after that says (empty: none follows).
    void ExpectNotImported(const std::string& because = std::string()) {
        controllertest::Controller c;
        const auto response = controllertest::Controller::ResponseOf(
            c.Request(3, "launch", {{"ORXReplayFile", QString::fromStdString(archive_)}}));
        EXPECT_EQ(response["success"], false);
        const std::string message = response["message"].toString().toStdString();
        const std::string notImported =
            "ORX Replay file not imported. Import it with --importORXReplay first.";
        if (because.empty()) {
            EXPECT_EQ(message, notImported);
        } else {
            EXPECT_EQ(message.rfind(notImported + " The map ", 0), 0u) << message;
            EXPECT_NE(message.find(because), std::string::npos) << message;
        }
    }

    TempDir dir_;
    // An import makes its databases in the temporary folder, and a launch trusts none elsewhere.
    testsupport::ScopedEnv temporary_{"TMPDIR", dir_.Path()};
    QString previous_;
    std::string archive_;
};

TEST_F(ReplayLaunchTest, AnArchiveTheMapDoesNotNameIsNotLaunched) {
    ExpectNotImported();
}

// The map lies in the working folder, which a copy or a clone brings along: a database folder
// that is not of the shape an import makes (anywhere else, a relative path into the working
// folder), not the user's own (a link to one, another user's), that keeps no word of the map it
// was made for (an earlier version's import), or that was made for another map (the folder the
// map came from) counts as none, and the launch says why and to import again.
TEST_F(ReplayLaunchTest, ADatabaseNotImportedThroughThisMapIsNotLaunched) {
    const std::string link = "orxrply2-linkABCDEF";
    ASSERT_EQ(::symlink(dir_.File(kDatabase).c_str(), dir_.File(link).c_str()), 0);
    QDir().mkpath(QString::fromStdString(dir_.File("elsewhere/.orxreplay")));
    QDir().mkpath(QString::fromStdString(dir_.File("elsewhere/db")));
    adaptertest::MakeDatabase(dir_.File("elsewhere/db/tmp.rpl"), {"<Push>U_MAIN"});
    struct Case {
        std::string folder;
        bool bound;
        std::string because;
        bool relative = false;
    };
    std::vector<Case> cases = {
        {"elsewhere/db", true, "its name is none that an import gives a database folder it makes"},
        {kDatabase, false, "it is not an absolute path without \".\" and \"..\" parts", true},
        {link, false, "it is a symbolic link"},
        {kDatabase, false,
         "it does not say which map it was made for (MAP.TXT): an earlier "
         "version imported it"},
    };
    if (::geteuid() == 0) {
        const std::string theirs = "orxrply3-theirsABCD";
        QDir().mkpath(QString::fromStdString(dir_.File(theirs)));
        adaptertest::MakeDatabase(dir_.File(theirs + "/tmp.rpl"), {"<Push>U_MAIN"});
        ASSERT_EQ(::chown(dir_.File(theirs).c_str(), 65534, 65534), 0);
        cases.push_back({theirs, true, "it is another user's folder (user 65534), not yours"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        WriteMap(QStringLiteral("run.orxreplay"), c.folder, c.bound, c.relative);
        ExpectNotImported((c.relative ? c.folder : dir_.File(c.folder)) +
                          " for it, which is not a database imported through this map: " +
                          c.because);
    }
    // Made for the map of another working folder, which this one's map was copied from.
    Bind(dir_.File(kDatabase), dir_.File("elsewhere/.orxreplay"), QStringLiteral("run.orxreplay"));
    WriteMap(QStringLiteral("run.orxreplay"), kDatabase, false);
    ExpectNotImported("it was made for the map of another folder: this working folder was "
                      "copied, or its map came with a clone of another's; import the archive "
                      "again");
}

// An editor may start the adapter with another TMPDIR than the shell that imported (an import in
// a terminal, a launch from an editor started elsewhere), with none, or with one that is missing
// (a login's runtime folder gone): the database folder keeps the temporary folder its import made
// it in, and is launched right there whatever TMPDIR the launch has. A folder of the import's
// shape anywhere else (moved or copied there), or one whose record names no temporary folder (an
// earlier version's), is refused, saying which TMPDIR finds it; a missing TMPDIR finds none.
TEST_F(ReplayLaunchTest, ALaunchWithAnotherTemporaryFolderReplaysWhereTheImportMadeIt) {
    const std::string other = dir_.File("other-tmp");
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    const std::string missing = dir_.File("missing");
    const auto launch = [&]() {
        controllertest::Controller c;
        c.Request(1, "initialize", {{"adapterID", "nexal"}});
        return controllertest::Controller::ResponseOf(
            c.Request(2, "launch", {{"ORXReplayFile", QString::fromStdString(archive_)}}));
    };
    WriteMap(QStringLiteral("run.orxreplay"));
    for (const std::optional<std::string>& temporary :
         {std::optional<std::string>(other), std::optional<std::string>(),
          std::optional<std::string>(missing)}) {
        SCOPED_TRACE(temporary.value_or("no TMPDIR"));
        const testsupport::ScopedEnv launchedWith("TMPDIR", temporary);
        const QJsonObject launched = launch();
        EXPECT_EQ(launched["success"], true) << launched["message"].toString().toStdString();
    }

    const testsupport::ScopedEnv launchedWith("TMPDIR", other);
    const std::string inTemporary = "the temporary folder " + other + " (TMPDIR), where this "
                                    "process's imports make their databases, and it does not "
                                    "record that its import made it in ";
    // Moved out of the temporary folder its import made it in, into one of the user's.
    const std::string moved = std::string("moved/") + kDatabase;
    ASSERT_EQ(::mkdir(dir_.File("moved").c_str(), 0700), 0);
    ASSERT_EQ(::rename(dir_.File(kDatabase).c_str(), dir_.File(moved).c_str()), 0);
    WriteMap(QStringLiteral("run.orxreplay"), moved, false);
    Bind(dir_.File(moved), ".orxreplay", QStringLiteral("run.orxreplay"), dir_.Path());
    ExpectNotImported(inTemporary + dir_.File("moved") + " (an earlier version's import, or a "
                      "folder moved there): run with TMPDIR=" + dir_.File("moved") +
                      " as its import did; import the archive again");
    ASSERT_EQ(::rename(dir_.File(moved).c_str(), dir_.File(kDatabase).c_str()), 0);

    // A record of the map without the temporary folder, as an earlier version kept it: found
    // only where TMPDIR says.
    WriteMap(QStringLiteral("run.orxreplay"));
    const std::string binding = dir_.File(std::string(kDatabase) + "/" + replay::kBindingFile);
    QJsonObject kept = QJsonDocument::fromJson(
                           QByteArray::fromStdString(testsupport::ReadFile(binding)))
                           .object();
    ASSERT_TRUE(kept.contains("temporaryFolder"));
    kept.remove("temporaryFolder");
    testsupport::WriteFile(binding, QJsonDocument(kept).toJson().toStdString());
    ExpectNotImported(inTemporary + dir_.Path());
    {
        const testsupport::ScopedEnv launchedMissing("TMPDIR", missing);
        ExpectNotImported("the temporary folder " + missing + " (TMPDIR), where this process's "
                          "imports make their databases, and it does not record that its import "
                          "made it in " + dir_.Path());
    }
    const testsupport::ScopedEnv asImported("TMPDIR", dir_.Path());
    const QJsonObject launched = launch();
    EXPECT_EQ(launched["success"], true) << launched["message"].toString().toStdString();
}

// A temporary folder whose path the system takes, but not its database's (a path of 4060 bytes:
// its database folder's path is 4092 bytes long, its tmp.rpl's 4100): the launch finds and reads
// the database through the folder it checked, never by its path, with that TMPDIR as with
// another.
TEST_F(ReplayLaunchTest, ADatabaseWhosePathPassesPathMaxIsLaunchedThroughItsFolder) {
    std::string deep = dir_.File("deep");
    while (deep.size() < 4060) {
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << std::strerror(errno);
        deep += "/" + std::string(std::min<std::size_t>(200, 4060 - deep.size() - 1), 'd');
    }
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0) << std::strerror(errno);
    const std::string folder = deep + "/" + kDatabase;
    ASSERT_EQ(::rename(dir_.File(kDatabase).c_str(), folder.c_str()), 0) << std::strerror(errno);
    WriteMap(QStringLiteral("run.orxreplay"), folder, false, true);
    Bind(folder, ".orxreplay", QStringLiteral("run.orxreplay"));
    for (const std::string& temporary : {deep, dir_.Path()}) {
        SCOPED_TRACE(temporary.substr(0, 60));
        const testsupport::ScopedEnv launchedWith("TMPDIR", temporary);
        controllertest::Controller c;
        c.Request(1, "initialize", {{"adapterID", "nexal"}});
        const QJsonObject launched = controllertest::Controller::ResponseOf(
            c.Request(2, "launch", {{"ORXReplayFile", QString::fromStdString(archive_)}}));
        EXPECT_EQ(launched["success"], true) << launched["message"].toString().toStdString();
    }
}

// The launch opens a replay session over the database: it stops on entry once the launch and
// the configuration are done, moves forwards and backwards with a stop after each answer, never
// ends by itself and ends on the disconnect.
TEST_F(ReplayLaunchTest, AReplaySessionStopsOnEntryMovesBothWaysAndEndsOnTheDisconnect) {
    using controllertest::Controller;
    // Keyed by a relative path, as an import run in this folder writes it; launched by the
    // absolute one.
    WriteMap(QStringLiteral("run.orxreplay"));
    Controller c;
    c.Request(1, "initialize", {{"adapterID", "nexal"}});
    const auto launched = Controller::ResponseOf(
        c.Request(2, "launch", {{"ORXReplayFile", QString::fromStdString(archive_)}}));
    EXPECT_EQ(launched["success"], true);
    // The stop may be written while the pump runs the events itself: everything written from
    // configurationDone on is read, not only what one capture saw.
    const std::size_t configured = c.Written().size();
    c.Request(3, "configurationDone");
    QList<QJsonObject> stops;
    ASSERT_TRUE(PumpUntil([&] {
        stops = Controller::EventsOf(controllertest::Frames(c.Written().substr(configured)),
                                     "stopped");
        return !stops.isEmpty();
    }));
    ASSERT_EQ(stops.size(), 1);
    EXPECT_EQ(stops[0]["body"].toObject()["reason"], "entry");
    const int thread = stops[0]["body"].toObject()["threadId"].toInt();
    EXPECT_EQ(thread, 1);

    const auto stack = Controller::ResponseOf(c.Request(4, "stackTrace", {{"threadId", thread}}));
    const QJsonObject body = stack["body"].toObject();
    EXPECT_EQ(body["totalFrames"], 1);
    const QJsonObject frame = body["stackFrames"].toArray()[0].toObject();
    EXPECT_EQ(frame["name"], "U_MAIN");
    EXPECT_EQ(frame["line"], 10);
    EXPECT_EQ(frame["source"].toObject()["name"], "PROG.NXS");

    // Each move is answered before its stop; the ends of the recording say so.
    const struct {
        const char* command;
        const char* description;
    } moves[] = {
        {"next", "The recording ends here."},
        {"stepBack", "The recording starts here."},
        {"continue", "The recording ends here."},
        {"reverseContinue", "The recording starts here."},
    };
    int seq = 5;
    for (const auto& move : moves) {
        SCOPED_TRACE(move.command);
        const auto frames = c.Request(seq++, move.command, {{"threadId", thread}});
        ASSERT_EQ(frames.size(), 2);
        EXPECT_EQ(frames[0]["type"], "response");
        EXPECT_EQ(frames[0]["success"], true);
        EXPECT_EQ(frames[1]["event"], "stopped");
        EXPECT_EQ(frames[1]["body"].toObject()["reason"], "step");
        EXPECT_EQ(frames[1]["body"].toObject()["description"], move.description);
        EXPECT_EQ(frames[1]["body"].toObject()["threadId"], thread);
    }
    // Nothing recorded can be changed.
    const auto assigned = Controller::ResponseOf(c.Request(
        seq++, "setExpression", {{"expression", "nTotal"}, {"value", "1"}, {"frameId", 0}}));
    EXPECT_EQ(assigned["success"], false);

    const auto ended = c.Request(seq++, "disconnect", {{"terminateDebuggee", true}});
    EXPECT_EQ(Controller::ResponseOf(ended)["success"], true);
    EXPECT_EQ(Controller::EventsOf(ended, "terminated").size(), 1);
    // The session has gone: a move now is a live session's.
    const auto after = Controller::ResponseOf(c.Request(seq++, "stepBack", {{"threadId", 1}}));
    EXPECT_EQ(after["success"], false);
}

// A database an earlier version imported, in the folder the import made for it, keeps no word of
// the map it was made for: the launch cannot tell it from a database another working folder's map
// named, and asks for the archive to be imported again.
TEST_F(ReplayLaunchTest, AnEarlierImportIsNotLaunchedAndTheArchiveIsToBeImportedAgain) {
    // The folder as an earlier version's import named it (this version adds random letters).
    const QString folder = QDir::tempPath() + "/orxrply1";
    ASSERT_EQ(::mkdir(folder.toStdString().c_str(), 0700), 0);
    const std::string database = folder.toStdString() + "/tmp.rpl";
    adaptertest::MakeDatabase(database, {"<Push>U_MAIN", "<10:00:00:000> PROG.NXS-10-01/01/2019"});
    WriteMap(QStringLiteral("run.orxreplay"), "orxrply1", false);
    const std::string before = testsupport::ReadFile(database);
    ExpectNotImported("orxrply1 for it, which is not a database imported through this map: it "
                      "does not say which map it was made for (MAP.TXT): an earlier version "
                      "imported it, or another program made it; import the archive again");
    EXPECT_EQ(testsupport::ReadFile(database), before);
}

// The adapter may end (its input closed) while the workspace listing of a launch still runs: the
// listing, which writes the controller's file cache, stops before the controller goes.
TEST_F(ReplayLaunchTest, AControllerThatGoesWhileItListsTheWorkspaceStopsTheListingFirst) {
    WriteMap(QStringLiteral("run.orxreplay"));
    const std::string workspace = dir_.File("workspace");
    for (int folder = 0; folder < 40; ++folder) {
        const std::string sub = workspace + "/f" + std::to_string(folder);
        QDir().mkpath(QString::fromStdString(sub));
        for (int file = 0; file < 500; ++file)
            testsupport::WriteFile(sub + "/S" + std::to_string(file) + ".NXS", "");
    }
    for (int round = 0; round < 3; ++round) {
        controllertest::Controller c;
        c.Request(1, "initialize", {{"adapterID", "nexal"}});
        const auto launched = controllertest::Controller::ResponseOf(
            c.Request(2, "launch", {{"ORXReplayFile", QString::fromStdString(archive_)},
                                    {"workspaceFolders", QJsonArray{QString::fromStdString(workspace)}}}));
        EXPECT_EQ(launched["success"], true);
        // Gone at once, the listing still under way.
    }
}

} // namespace
