// Whether a client's source lies in the launch's workspace folders: a wrong answer either shows a
// breakpoint that can never stop as set, or refuses one the program does reach.
#include "adapter/handlers/workspace_paths.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace handlerstest {
namespace {

TEST(WorkspacePathsTest, ASourceIsInsideOnlyUnderOneOfTheFolders) {
    testsupport::TempDir root;
    const QString base = QString::fromStdString(root.Path());
    for (const char* folder : {"/ws/sub", "/ws2", "/other"})
        QDir().mkpath(base + folder);
    for (const char* file : {"/ws/a.nxs", "/ws/sub/b.nxs", "/ws2/c.nxs", "/other/d.nxs"})
        testsupport::WriteFile((base + file).toStdString(), "");
    // A link in the workspace that leads out of it, and one outside that leads in.
    ASSERT_TRUE(QFile::link(base + "/other", base + "/ws/out"));
    ASSERT_TRUE(QFile::link(base + "/ws", base + "/into"));

    struct Case {
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"/ws/a.nxs", true},
        {"/ws/sub/b.nxs", true},
        {"/ws/missing.nxs", true}, // not there yet: judged by its name
        {"/ws2/c.nxs", false},     // a folder whose name begins with the workspace's
        {"/other/d.nxs", false},
        {"/ws/../other/d.nxs", false}, // ".." steps out
        {"/ws/../ws/a.nxs", true},
        {"/ws/out/d.nxs", false},      // through a link, the file is elsewhere
        {"/into/a.nxs", true},         // through a link, the file is in the workspace
        {"/ws/../ghost/e.nxs", false}, // missing, and out by its name
    };
    const QStringList folders{base + "/ws"};
    for (const Case& c : cases) {
        EXPECT_EQ(InWorkspace(base + c.path, folders), c.inside) << c.path;
    }
    // A folder given with its final slash, or among others.
    EXPECT_TRUE(InWorkspace(base + "/ws/a.nxs", {base + "/ws/"}));
    EXPECT_TRUE(InWorkspace(base + "/other/d.nxs", {base + "/ws", base + "/other"}));
}

TEST(WorkspacePathsTest, NothingToJudgeByIsNoRefusal) {
    // Before a launch names its folders, and for a source without a path, nothing is refused.
    EXPECT_TRUE(InWorkspace(QStringLiteral("/anywhere/a.nxs"), {}));
    EXPECT_TRUE(InWorkspace(QString(), {QStringLiteral("/ws")}));
}

} // namespace
} // namespace handlerstest
