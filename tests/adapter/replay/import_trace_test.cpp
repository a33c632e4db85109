// Every call the program makes in a folder that others may write to (the archive's folder and the
// working folder in it, group-writable under umask 002) and in the temporary folder (which the
// walk of temporary_folder.h keeps from others) goes through a descriptor the import holds, but
// for the few that docs/replay-import.md lists as made by a path: its table of those calls is
// read, and any other call that looks a name up there by a path fails the test. The import traced
// settles what a killed import left, imports a recording saved again and removes its earlier
// database; then an import run with another temporary folder (as a shell and an editor may have)
// finds it imported before in the first: every kind of call the import makes there.
#include "import_workspace.h"
#include "syscall_stops.h"
#include "support/run_program.h"

#include <QDir>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace import_trace {

using replaytest::Entry;
using replaytest::FixtureEntries;
using replaytest::ImportWorkspace;
using sweeptest::Call;
using sweeptest::StoppedChild;

// The rows of the documentation's table of calls made by a path, each call of a row with what it
// is made on: "openat the archive".
std::set<std::string> DocumentedByPath(std::string* why) {
    std::set<std::string> rows;
    std::istringstream doc(testsupport::ReadFile(NEXAL_IMPORT_DOC));
    std::string line;
    bool inTable = false;
    const std::regex call("`([a-z0-9_]+)`");
    while (std::getline(doc, line)) {
        if (line.rfind("| folder | call | on |", 0) == 0) inTable = true;
        if (!inTable) continue;
        if (line.empty()) break;
        // | folder | call | on | what it does | through |
        std::vector<std::string> cells;
        std::istringstream cut(line);
        for (std::string cell; std::getline(cut, cell, '|');) {
            const std::size_t begin = cell.find_first_not_of(' ');
            const std::size_t end = cell.find_last_not_of(' ');
            cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
        }
        if (cells.size() < 6 || cells[5].find("path") == std::string::npos) continue;
        for (auto at = std::sregex_iterator(cells[2].begin(), cells[2].end(), call);
             at != std::sregex_iterator(); ++at)
            rows.insert((*at)[1].str() + " " + cells[3]);
    }
    if (rows.empty()) *why = "no table of calls made by a path in " NEXAL_IMPORT_DOC;
    return rows;
}

// A name looked up by a path: from the current folder or an absolute one, and not through a
// descriptor's own path ("/proc/self/fd/7/tmp.rpl", which the kernel resolves from the folder
// held).
bool ByPath(const Call::Named& named) {
    if (named.name.rfind("/proc/self/fd/", 0) == 0) return false;
    if (named.name.empty()) return false; // the descriptor itself (AT_EMPTY_PATH)
    return named.folder == AT_FDCWD || named.name[0] == '/';
}

TEST(ReplayImportTraceTest, EveryCallByAPathInAFolderOthersMayWriteIsOneTheDocumentationLists) {
    std::string why;
    const std::set<std::string> documented = DocumentedByPath(&why);
    ASSERT_FALSE(documented.empty()) << why;
    {
        StoppedChild probe;
        if (!probe.Start({"exit_group"}, "/dev/null", "/dev/null", [] { return 7; }, &why))
            GTEST_SKIP() << "this machine does not let a process trace its child: " << why;
    }

    // The archive's folder and the working folder in it: each the group's to write, new entries
    // in its group. The temporary folders are the user's alone, as the import asks.
    ImportWorkspace w("team");
    const std::string shared = w.Work();
    const std::string working = shared + "/project";
    const std::string temporary = w.At("shared-tmp");
    const std::string otherTemporary = w.At("other-tmp");
    for (const std::string& folder : {working, temporary, otherTemporary})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const std::string& folder : {shared, working})
        ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    std::string tmpdir = temporary;
    const std::string archive = shared + "/rec.orxreplay";
    ::rename(w.MakeRawZip("old.orxreplay", FixtureEntries(), true).c_str(), archive.c_str());
    // The program as an editor's task runs it there, under umask 002.
    const auto program = [&] {
        if (::chdir(working.c_str()) != 0) return 2;
        ::umask(002);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        ::setenv("XDG_STATE_HOME", w.State().c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        const char* argv[] = {NEXAL_DAP, "--importORXReplay", "../rec.orxreplay", nullptr};
        ::execv(NEXAL_DAP, const_cast<char**>(argv));
        return 127;
    };
    {
        StoppedChild first;
        ASSERT_TRUE(first.Start({"exit_group"}, w.At("first.out"), w.At("first.err"), program,
                                &why))
            << why;
        Call call;
        while (first.Next(&call)) {
        }
        ASSERT_EQ(first.exitCode(), 0) << testsupport::ReadFile(w.At("first.err"));
    }
    // Saved again, and an import of it killed once it began its database: its extraction and
    // database folders, and its notes, are left for the next one.
    std::vector<Entry> next = FixtureEntries();
    next[2].bytes += "<10:00:00:040> PROG.NXS-13-01/01/2019 09:00:00\r\n";
    ::rename(w.MakeRawZip("new.orxreplay", next, true).c_str(), archive.c_str());
    {
        StoppedChild killed;
        ASSERT_TRUE(killed.Start({"openat"}, w.At("killed.out"), w.At("killed.err"), program, &why))
            << why;
        Call call;
        bool stopped = false;
        while (!stopped && killed.Next(&call)) {
            if ((call.args[2] & O_CREAT) != 0 && !call.paths.empty() &&
                call.paths[0].size() > 8 &&
                call.paths[0].compare(call.paths[0].size() - 8, 8, "/tmp.rpl") == 0) {
                killed.Kill();
                stopped = true;
            }
        }
        ASSERT_TRUE(stopped) << "the import made no database";
    }

    // Each call by a path there, by its kind ("call on"), with one example.
    std::map<std::string, std::string> byPath;
    std::size_t there = 0;
    const auto on = [&](const std::string& path) -> std::string {
        const auto in = [&path](const std::string& folder) {
            return path == folder || path.rfind(folder + "/", 0) == 0;
        };
        // The thread checker's runtime keeps a file of its own in the temporary folder.
        if (path.find("/tsan.") != std::string::npos) return std::string();
        if (path == archive) return "the archive";
        if (path == shared) return "the archive's folder";
        if (path == working) return "the working folder";
        // The run's own temporary folder, and the one of the import that made its database.
        const std::string& another = tmpdir == temporary ? otherTemporary : temporary;
        if (path == tmpdir) return "the temporary folder";
        if (path == another) return "another import's temporary folder";
        if (in(working)) return "a name in the working folder: " + path.substr(working.size());
        if (in(shared)) return "a name in the archive's folder: " + path.substr(shared.size());
        if (in(tmpdir)) return "a name in the temporary folder: " + path.substr(tmpdir.size());
        if (in(another))
            return "a name in another import's temporary folder: " + path.substr(another.size());
        return std::string();
    };
    const auto trace = [&](const std::string& name) {
        StoppedChild traced;
        ASSERT_TRUE(traced.Start(sweeptest::NamingCalls(), w.At(name + ".out"),
                                 w.At(name + ".err"), program, &why))
            << why;
        bool begun = false;
        Call call;
        while (traced.Next(&call)) {
            // The program's own start (its libraries, the sanitisers' files) comes before its
            // exec.
            if (call.name == "execve") begun = true;
            if (!begun) continue;
            for (std::size_t i = 0; i < call.given.size() && i < call.paths.size(); ++i) {
                const std::string where = on(call.paths[i]);
                if (where.empty()) continue;
                ++there;
                if (ByPath(call.given[i]))
                    byPath.emplace(call.name + " " + where, call.given[i].name);
            }
        }
        ASSERT_EQ(traced.exitCode(), 0) << testsupport::ReadFile(w.At(name + ".err"));
    };
    trace("traced");
    const std::string err = testsupport::ReadFile(w.At("traced.err"));
    EXPECT_NE(err.find("left by an import that was ended before it was done"), std::string::npos)
        << err;
    tmpdir = otherTemporary;
    trace("elsewhere");
    const std::string elsewhere = testsupport::ReadFile(w.At("elsewhere.err"));
    EXPECT_NE(elsewhere.find("was imported before; its database is " + temporary + "/orxrply"),
              std::string::npos)
        << elsewhere;
    EXPECT_GT(there, 20u) << "the trace saw the import's calls there";
    for (const auto& [kind, example] : byPath)
        EXPECT_EQ(documented.count(kind), 1u)
            << "a call by a path that the table does not list: " << kind << " (" << example << ")";
    // The table lists nothing that is no longer made that way (or names no file this test sees).
    for (const std::string& row : documented) {
        if (row.find("no /proc") == std::string::npos) {
            EXPECT_EQ(byPath.count(row), 1u)
                << "the table lists a call the trace never saw: " << row;
        }
    }
}

} // namespace import_trace
