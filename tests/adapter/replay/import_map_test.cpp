// The map and the folders of the import against what a user who keeps recordings for years, and
// a neighbour on a shared machine, can put in their way: a map that cannot be read, another
// import holding the map, archive names that are not text, and a temporary folder full of
// others' entries.
#include "import_workspace.h"
#include "support/stranger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include "adapter/replay/replay_map.h"
#include "platform/folder_removal.h"
#include "platform/owner_mark.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTextCodec>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Named: the test files of this program are built as one unit, and others have helpers of these
// names.
namespace import_map {

using replaytest::Exists;
using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;
using replaytest::kCancelled;

const char kMapText[] = "Nao foi possivel abrir ou criar o arquivo de mapas\n";


// What the map's folder holds besides the map: the notes of running imports, temporary files.
QStringList MapFolderEntries(const ImportWorkspace& w) {
    return QDir(QString::fromStdString(w.Work() + "/.orxreplay"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

// A map that cannot be read as the import's map is never replaced: the import fails at once, in
// words that name the map, what is wrong with it and what to do, makes nothing, and leaves the
// map (and what a link leads to) as they were; another archive's member survives in it.
TEST(ReplayImportMapTest, AMapThatCannotBeReadFailsTheImportAndStaysAsItIs) {
    const std::string member = "{\n    \"other.orxreplay\": \"/somewhere/orxrply1\"\n}\n";
    struct Case {
        const char* name;
        std::function<void(const std::string& map, const std::string& dir)> make;
        std::string why; // after "cannot be read: "; {folder} stands for the map's folder
        bool stranger = false; // it gives a file away to another user
    };
    const Case cases[] = {
        {"a trailing comma",
         [](const std::string& map, const std::string&) {
             testsupport::WriteFile(map, "{\"a.orxreplay\": \"/x\",}");
         },
         "it is not JSON (at byte 22: object is missing after a comma): repair it or move it "
         "away, then import again"},
        {"cut short",
         [&](const std::string& map, const std::string&) {
             testsupport::WriteFile(map, member.substr(0, 30));
         },
         "it is not JSON (at byte 31: unterminated string): repair it or move it away, then "
         "import again"},
        {"bytes that are not UTF-8",
         [](const std::string& map, const std::string&) {
             testsupport::WriteFile(map, "{\"rec\xe7.orxreplay\": \"/x\"}");
         },
         "it is not JSON (at byte 5: invalid UTF8 string): repair it or move it away, then "
         "import again"},
        {"an array",
         [](const std::string& map, const std::string&) {
             testsupport::WriteFile(map, "[\"a.orxreplay\", \"/x\"]");
         },
         "it is JSON but not an object of archives and their database folders (it is an "
         "array): repair it or move it away, then import again"},
        {"a sparse file of 3 GB",
         [](const std::string& map, const std::string&) {
             const int fd = ::open(map.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
             ::close(fd);
         },
         "it holds 3221225472 bytes, more than a map of 67108864 bytes that the import reads: "
         "repair it or move it away, then import again"},
        {"a link to a map elsewhere",
         [&](const std::string& map, const std::string& dir) {
             testsupport::WriteFile(dir + "/elsewhere.dbmap", member);
             ASSERT_EQ(::symlink((dir + "/elsewhere.dbmap").c_str(), map.c_str()), 0);
         },
         "it is a symbolic link, which the import neither reads nor writes through: put the "
         "file it leads to in its place, then import again"},
        {"a pipe",
         [](const std::string& map, const std::string&) {
             ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0);
         },
         "it is a named pipe (FIFO), not a regular file: move it away, then import again"},
        {"a folder",
         [](const std::string& map, const std::string&) {
             ASSERT_EQ(::mkdir(map.c_str(), 0700), 0);
         },
         "it is a folder, not a regular file: move it away, then import again"},
        {"a map of another user",
         [&](const std::string& map, const std::string&) {
             testsupport::WriteFile(map, member);
             ASSERT_EQ(::chown(map.c_str(), testsupport::kStrangerUid,
                               testsupport::kStrangerUid),
                       0);
         },
         "it belongs to user 65534, not to you: the import neither reads nor replaces another "
         "user's map; move it away, then import again",
         true},
        {"a map that the group may write to",
         [&](const std::string& map, const std::string&) {
             testsupport::WriteFile(map, member);
             ASSERT_EQ(::chmod(map.c_str(), 0664), 0);
         },
         "other users can write to it (mode 0664): the import neither reads nor replaces a map "
         "that another user can change; check what it names, run chmod go-w '{folder}/.dbmap', "
         "then import again"},
        {"a map folder that the group may write to, as umask 002 in a setgid folder makes it",
         [&](const std::string& map, const std::string&) {
             testsupport::WriteFile(map, member);
             ASSERT_EQ(::chmod(map.substr(0, map.rfind('/')).c_str(), 02775), 0);
         },
         "it is in the folder {folder}, which other users can write to (mode 2775): the import "
         "neither reads nor writes a map that another user can change; check what the map "
         "names, run chmod go-w '{folder}', then import again"},
        {"a map folder that is a link to another working folder's",
         [&](const std::string& map, const std::string& dir) {
             const std::string folder = map.substr(0, map.rfind('/'));
             ASSERT_EQ(::rename(folder.c_str(), (dir + "/other-map").c_str()), 0);
             testsupport::WriteFile(dir + "/other-map/.dbmap", member);
             ASSERT_EQ(::symlink((dir + "/other-map").c_str(), folder.c_str()), 0);
         },
         "it is in the folder {folder}, which is a symbolic link: the import reads and writes a "
         "map only in a folder of the working folder's own, never in the one a link leads to; "
         "put a folder in its place, then import again"},
        {"a map folder of another user, open to all",
         [&](const std::string& map, const std::string&) {
             testsupport::WriteFile(map, member);
             const std::string folder = map.substr(0, map.rfind('/'));
             ASSERT_EQ(::chown(folder.c_str(), testsupport::kStrangerUid,
                               testsupport::kStrangerUid), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         "it is in the folder {folder}, which belongs to user 65534, not to you: the import "
         "neither reads nor writes a map that another user can change; move that folder away, "
         "then import again",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stranger && !testsupport::NoStrangers().empty()) continue;
        ImportWorkspace w;
        const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries());
        const std::string map = w.Work() + "/.orxreplay/.dbmap";
        ASSERT_EQ(::mkdir((w.Work() + "/.orxreplay").c_str(), 0700), 0);
        c.make(map, w.At(""));
        struct stat before {};
        ASSERT_EQ(::lstat(map.c_str(), &before), 0);
        const std::string bytes =
            S_ISREG(before.st_mode) && before.st_size < (1 << 20) ? testsupport::ReadFile(map)
                                                                  : "";
        // An import that waited on the pipe for a writer would be let go after the bound, so
        // that the test ends and fails.
        constexpr auto kBound = std::chrono::seconds(20);
        std::atomic<bool> ended{false};
        std::thread writer([&] {
            const auto start = std::chrono::steady_clock::now();
            while (!ended) {
                if (std::chrono::steady_clock::now() - start > kBound) {
                    const int fd = ::open(map.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const ImportRun run = w.Run({"--importORXReplay", archive});
        const auto took = std::chrono::steady_clock::now() - start;
        ended = true;
        writer.join();
        EXPECT_LT(took, kBound);

        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.out, w.PathLines() + kMapText);
        std::string why = c.why;
        for (std::size_t at; (at = why.find("{folder}")) != std::string::npos;)
            why.replace(at, 8, w.Work() + "/.orxreplay");
        EXPECT_EQ(run.err, "replay import: the map " + map + " cannot be read: " + why + "\n");
        struct stat after {};
        ASSERT_EQ(::lstat(map.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        if (!bytes.empty()) {
            EXPECT_EQ(testsupport::ReadFile(map), bytes);
        }
        if (S_ISLNK(before.st_mode)) {
            EXPECT_EQ(testsupport::ReadFile(w.At("elsewhere.dbmap")), member);
        }
        EXPECT_EQ(MapFolderEntries(w), QStringList{".dbmap"});
        EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{});
        EXPECT_FALSE(Exists(w.At("extracted")));
    }
}

// An editor cancels with SIGTERM. While another import holds the map (stopped, or stuck on a
// slow disk), the import says that it waits, and a cancel ends it within two seconds, saying it
// was cancelled and keeping nothing; a holder that lets go in time lets it finish.
TEST(ReplayImportMapTest, TheWaitForTheMapsLockEndsWithACancelOrWithTheHolder) {
    const std::string earlier = "{\n    \"other.orxreplay\": \"/somewhere/orxrply1\"\n}\n";
    const char kWaiting[] = "waiting for it\n";
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "let go");
        ImportWorkspace w;
        const std::string archive = w.MakeRawZip("rec.orxreplay", FixtureEntries());
        const std::string folder = w.Work() + "/.orxreplay";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        testsupport::WriteFile(folder + "/.dbmap", earlier);
        auto holder = std::make_unique<platform::FileLock>();
        const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_TRUE(holder->Take(held, ".dbmap.lock", 0));
        ::close(held);
        std::thread release;
        if (!cancelled) {
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                holder.reset();
            });
        }
        const ImportRun run = w.RunAndStop({"--importORXReplay", archive}, kWaiting,
                                           cancelled ? SIGTERM : 0);
        if (release.joinable()) release.join();
        holder.reset();
        EXPECT_NE(run.err.find("replay import: another import is writing the map " + folder +
                               "/.dbmap; waiting for it\n"),
                  std::string::npos)
            << run.err;
        if (cancelled) {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_GE(run.secondsAfterSignal, 0.0);
            EXPECT_LT(run.secondsAfterSignal, 2.0);
            EXPECT_NE(run.err.find(kCancelled), std::string::npos) << run.err;
            EXPECT_EQ(testsupport::ReadFile(folder + "/.dbmap"), earlier);
            EXPECT_EQ(w.DatabaseFolders(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(w.Map().keys(), (QStringList{QString::fromStdString(archive),
                                                   "other.orxreplay"}));
            EXPECT_EQ(w.DatabaseFolders().size(), 1u);
        }
        EXPECT_EQ(MapFolderEntries(w), (QStringList{".dbmap", ".dbmap.lock"}));
        EXPECT_FALSE(Exists(w.At("extracted")));
    }
}

// Archive names whose bytes are not UTF-8 (written under another locale) keep a key each in the
// map, in the user's locale (UTF-8) and in the C locale alike: each import finds its own
// database, neither replaces the other's, and the launch finds each by its name.
TEST(ReplayImportMapTest, NamesThatAreNotUtf8KeepAKeyEach) {
    ImportWorkspace w;
    const std::string names[] = {"rec\xe7.orxreplay", "rec\xe9.orxreplay"};
    for (const std::string& name : names)
        ::rename(w.MakeRawZip("plain.orxreplay", FixtureEntries()).c_str(), w.At(name).c_str());
    const std::vector<std::pair<std::string, std::string>> locales[] = {
        {{"LC_ALL", "C.UTF-8"}}, {{"LC_ALL", "C"}, {"LANG", ""}}};
    for (const std::string& name : names) {
        const ImportRun run = w.Run({"--importORXReplay", "../" + name}, locales[0]);
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
    const std::vector<std::string> folders = w.DatabaseFolders();
    ASSERT_EQ(folders.size(), 2u);
    // Kept as "\udcXX" escapes, which no name that is text turns into.
    const std::string map = testsupport::ReadFile(w.Work() + "/.orxreplay/.dbmap");
    EXPECT_NE(map.find("\"../rec\\udce7.orxreplay\""), std::string::npos) << map;
    EXPECT_NE(map.find("\"../rec\\udce9.orxreplay\""), std::string::npos) << map;
    for (const auto& locale : locales) {
        for (const std::string& name : names) {
            const ImportRun again = w.Run({"--importORXReplay", "../" + name}, locale);
            EXPECT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(again.out, w.PathLines());
        }
    }
    EXPECT_EQ(w.DatabaseFolders(), folders);

    // The launch, by the name as given and by the absolute path, with files named as the
    // program names them (QFile::decodeName in the server's code page, which maps every byte).
    QTextCodec* const codec = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    const testsupport::ScopedEnv temporary("TMPDIR", w.Temp());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QFile::decodeName(QByteArray::fromStdString(w.Work()))));
    std::vector<std::string> found;
    for (const std::string& name : names) {
        for (const std::string& path : {"../" + name, w.At(name)}) {
            const QString database =
                replay::ImportedDatabase(QFile::decodeName(QByteArray::fromStdString(path)));
            found.push_back(QFile::encodeName(database).toStdString());
        }
    }
    QDir::setCurrent(previous);
    QTextCodec::setCodecForLocale(codec);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], found[1]);
    EXPECT_EQ(found[2], found[3]);
    EXPECT_NE(found[0], found[2]);
    for (const std::string& database : found) {
        EXPECT_TRUE(database == folders[0] + "/tmp.rpl" || database == folders[1] + "/tmp.rpl")
            << database;
    }
}

// Another user on the machine fills the shared temporary folder: 71,000 folders of the names an
// import made before (orxrply and the time in milliseconds, for the next minute) among 200,000
// entries of theirs. The import neither fails nor slows: the search for leftovers reads only the
// user's own notes, so the import never lists the shared folder, whose entries would cost it
// time in proportion to their number (a trace of its listings shows it; a time would show it too,
// but only on a quiet machine).
TEST(ReplayImportMapTest, AnotherUsersEntriesInTheTemporaryFolderNeitherBlockNorSlowTheImport) {
    ImportWorkspace w;
    // A memory file system where there is one (as /tmp often is): hundreds of thousands of
    // entries are made and removed there in a second, not in ten.
    std::string shared = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/nexal-shared-XXXXXX"
                                                         : w.At("shared-XXXXXX");
    ASSERT_NE(::mkdtemp(shared.data()), nullptr);
    struct Removed {
        std::string path;
        ~Removed() { platform::RemoveFolderPath(path); }
    } removed{shared};
    const std::vector<std::pair<std::string, std::string>> settings = {{"TMPDIR", shared}};
    const int temp = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(temp, 0);
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    constexpr int kPredictable = 71000;
    constexpr int kEntries = 200000;
    for (int i = 0; i < kEntries; ++i) {
        if (i < kPredictable) {
            ASSERT_EQ(::mkdirat(temp, ("orxrply" + std::to_string(now + i)).c_str(), 0755), 0);
        } else {
            const int fd = ::openat(temp, ("orxrply-foreign-" + std::to_string(i)).c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    ::close(temp);

    const std::string second = w.MakeRawZip("second.orxreplay", FixtureEntries());
    const std::string trace = w.At("listings.trace");
    // The leak checker cannot work under a tracer, and would fail the run.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::pair<std::string, std::string>> traced = settings;
    traced.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    const ImportRun run =
        w.RunUnder({"strace", "-f", "-qq", "-y", "-e", "trace=getdents64,getdents", "-o", trace},
                   {"--importORXReplay", second}, traced);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each listing names the folder it reads (-y); the import's own folders in the shared one
    // are its to read.
    const std::string listings = testsupport::ReadFile(trace);
    EXPECT_NE(listings.find("getdents"), std::string::npos) << "nothing traced";
    char* real = ::realpath(shared.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string named = "<" + std::string(real) + ">";
    std::free(real);
    EXPECT_EQ(listings.find(named), std::string::npos) << listings.substr(0, 2000);
    const std::string folder =
        w.Map().value(QString::fromStdString(second)).toString().toStdString();
    EXPECT_EQ(folder.rfind(shared + "/orxrply", 0), 0u) << folder;
    EXPECT_TRUE(Exists(folder + "/tmp.rpl"));
    EXPECT_EQ(MapFolderEntries(w), (QStringList{".dbmap", ".dbmap.lock"}));
}

} // namespace import_map
