// The entry point's parts: the option map, the build table and the crash handler (in a child
// process that faults).
#include "adapter/entry/build_version_map.h"
#include "adapter/entry/options.h"
#include "adapter/entry/usage.h"
#include "adapter/replay/import_bounds.h"
#include "adapter/replay/replay_passwords.h"
#include "cliconn/wait_bounds.h"
#include "lib_base/sysinfo.h"
#include "lib_gzip/tybzip_key.h"
#include "lib_ssl/ssl.h"
#include "platform/certstore.h"
#include "platform/crash_dump.h"
#include "platform/host_path.h"
#include "platform/settings.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a real argv for ReadCommandLine from plain strings: the program name goes first, and the
// pointers refer into the by-value copy args, which lives until the call returns.
CommandLine Read(std::vector<std::string> args) {
    args.insert(args.begin(), "nexal-dap");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // A null entry closes argv as main receives it, and the count passed is one less, covering the
    // program name and the arguments but not the null; for {"--port=1"} argv holds three entries
    // and the count is 2.
    argv.push_back(nullptr);
    return ReadCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(OptionsTest, GoodLinesGiveTheirModeAndOptions) {
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        OptionMap options;
    };
    // A later value for the same option replaces an earlier one ("--port 0 --port=4711" keeps
    // 4711), and only the first '=' splits name from value. Flags and "--password=" map to an
    // empty string. --help or --version wins over any other argument, even an unknown or
    // ill-formed one, with --help ahead of --version and an empty option map.
    const Case cases[] = {
        {{}, RunMode::Adapter, {}},
        {{"--wait-for-attach=500"}, RunMode::Adapter, {{"--wait-for-attach", "500"}}},
        {{"--wait-for-attach", "500"}, RunMode::Adapter, {{"--wait-for-attach", "500"}}},
        {{"--log-file=C:\\a=b.log"}, RunMode::Adapter, {{"--log-file", "C:\\a=b.log"}}},
        {{"--port", "0", "--port=4711"}, RunMode::Adapter, {{"--port", "4711"}}},
        {{"--socket", "/run/x.sock"}, RunMode::Adapter, {{"--socket", "/run/x.sock"}}},
        {{"-v", "WARNING"}, RunMode::Adapter, {{"-v", "WARNING"}}},
        {{"--importORXReplay", "a.orxreplay", "--password=", "--keepExtractedFiles", "--log-file",
          "x.log"},
         RunMode::Import,
         {{"--importORXReplay", "a.orxreplay"},
          {"--password", ""},
          {"--keepExtractedFiles", ""},
          {"--log-file", "x.log"}}},
        {{"--make-token", "--address", "h", "--port", "1", "--tls", "--type=-3", "--name", "a b"},
         RunMode::MakeToken,
         {{"--make-token", ""},
          {"--address", "h"},
          {"--port", "1"},
          {"--tls", ""},
          {"--type", "-3"},
          {"--name", "a b"}}},
        // Help and version answer whatever else the line holds.
        {{"--bogus", "--help"}, RunMode::Help, {}},
        {{"--log-file", "-h"}, RunMode::Help, {}},
        {{"--port=x", "--version"}, RunMode::Version, {}},
        {{"--version", "--help"}, RunMode::Help, {}},
    };
    for (const Case& k : cases) {
        // front() on an empty vector is undefined, so the case with no arguments is traced by a
        // fixed label.
        const std::string trace = k.args.empty() ? "(none)" : k.args.front();
        SCOPED_TRACE(trace);
        const CommandLine line = Read(k.args);
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.mode, k.mode);
        EXPECT_EQ(line.options, k.options);
    }
    // NumberOption gives the option's number when it is present and the default passed in when the
    // map lacks it.
    EXPECT_EQ(NumberOption(Read({"--port=4711"}).options, "--port", 8588), 4711);
    EXPECT_EQ(NumberOption(Read({}).options, "--port", 8588), 8588);
}

TEST(OptionsTest, WrongLinesNameTheirFault) {
    // Names are matched case for case. An argument that starts with '-' is not taken as a value,
    // so "--port -5" and "--log-file --port" report a missing value rather than a bad number, and
    // an empty value after '=' counts as missing. Numbers reject leading spaces, suffixes, values
    // below the range and values too long for it. --make-token narrows --port to 1 to 65535, where
    // the adapter allows 0.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--Port=1"}, "unknown option --Port"},
        {{"abc"}, "unexpected argument 'abc'"},
        {{""}, "unexpected argument ''"},
        {{"-"}, "unexpected argument '-'"},
        {{"--log-file"}, "--log-file needs a value (FILE)"},
        {{"--log-file", "--port", "1"}, "--log-file needs a value (FILE)"},
        {{"--log-file="}, "--log-file needs a value (FILE)"},
        {{"--wait-for-attach=abc"},
         "--wait-for-attach 'abc' is not a whole number from 0 to "
         "2147483647"},
        {{"--wait-for-attach", "500ms"},
         "--wait-for-attach '500ms' is not a whole number from 0 "
         "to 2147483647"},
        {{"--wait-for-attach", " 5"},
         "--wait-for-attach ' 5' is not a whole number from 0 to "
         "2147483647"},
        {{"--wait-for-attach=-1"},
         "--wait-for-attach '-1' is not a whole number from 0 to "
         "2147483647"},
        {{"--port", "-5"}, "--port needs a value (N)"},
        {{"--port=65536"}, "--port '65536' is not a whole number from 0 to 65535"},
        {{"--port=99999999999999999999"},
         "--port '99999999999999999999' is not a whole number "
         "from 0 to 65535"},
        {{"-v", "LOUD"}, "-v 'LOUD' is not a verbosity (FATAL, ERROR, WARNING, INFO or -9 to 9)"},
        {{"--keepExtractedFiles"}, "--keepExtractedFiles goes only with --importORXReplay"},
        {{"--tls"}, "--tls goes only with --make-token"},
        {{"--importORXReplay"}, "--importORXReplay needs a value (ARCHIVE)"},
        {{"--importORXReplay=a", "--port=1"}, "--port does not go with --importORXReplay"},
        {{"--importORXReplay=a", "--make-token"},
         "--importORXReplay and --make-token cannot be "
         "combined"},
        {{"--make-token", "--address", "h"}, "--port is required with --make-token"},
        {{"--make-token", "--port", "1"}, "--address is required with --make-token"},
        {{"--make-token", "--address", "h", "--port", "0"},
         "--port '0' is not a whole number "
         "from 1 to 65535"},
        {{"--make-token", "--address=h", "--port=1", "--tls=1"}, "--tls takes no value"},
        {{"--make-token", "--address=h", "--port=1", "--log-file=x"},
         "--log-file does not go "
         "with --make-token"},
        {{"--make-token", "--address=h", "--port=1", "--type", "x"},
         "--type 'x' is not a whole "
         "number from -2147483648 "
         "to 2147483647"},
        {{"--socket"}, "--socket needs a value (PATH)"},
        {{"--port=1", "--socket=a.sock"}, "--port and --socket cannot be combined"},
        {{"--make-token", "--address=h", "--port=1", "--socket=a.sock"},
         "--socket does not go with --make-token"},
    };
    for (const auto& [args, error] : cases) {
        // Every case here has at least one argument, so front() is defined.
        SCOPED_TRACE(args.front());
        EXPECT_EQ(Read(args).error, error);
    }
}

// What --help prints comes from the table: every option, and every setting the code reads, named
// as the code names it; no line is wider than a terminal.
TEST(OptionsTest, HelpListsEveryOptionAndSetting) {
    const std::string help = UsageText();
    for (const OptionSpec& spec : OptionTable()) {
        EXPECT_NE(help.find(spec.name), std::string::npos) << spec.name;
        // Only the first 20 characters of each option's help must appear unbroken, so the rest of
        // its text may be wrapped across lines.
        EXPECT_NE(help.find(std::string(spec.help).substr(0, 20)), std::string::npos) << spec.name;
    }
    for (const SettingHelp& setting : SettingTable())
        EXPECT_NE(help.find(setting.name), std::string::npos) << setting.name;
    // Each name here is a setting or environment variable named by a constant the program
    // declares; one missing from the help fails the test under that name.
    for (const char* name : {platform::kSystemKeyFileSetting,
                             platform::kTlsPassPhraseSetting,
                             kEnvTlsVerify,
                             kEnvTlsCaFile,
                             platform::certstore::kRootSetting,
                             kOSCodeVariable,
                             kConnectTimeoutSetting,
                             kAnswerTimeoutSetting,
                             replay::kDefaultPasswordSetting,
                             replay::kFallbackPasswordSetting,
                             ybzip::kKeySetting,
                             winfs::kDriveSettingPrefix,
                             winfs::kDeviceSettingPrefix,
                             winfs::kServerFilesSetting,
                             replay::kPasswordFileSetting,
                             replay::kMaxEntriesSetting,
                             replay::kMaxEntryBytesSetting,
                             replay::kMaxTotalBytesSetting,
                             replay::kMaxVersionBytesSetting,
                             replay::kMaxInfoBytesSetting,
                             replay::kMaxLineBytesSetting,
                             replay::kMaxHeldBytesSetting,
                             replay::kMaxMemorySetting}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
    // Walks the help line by line, from newline to newline, and each line must be at most 79
    // characters wide.
    std::size_t start = 0;
    while (start < help.size()) {
        const std::size_t end = help.find('\n', start);
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
        start = end + 1;
    }
}

TEST(BuildVersionMapTest, KnowsItsBuildsExactly) {
    // The table holds exactly two builds, so a third entry would fail this count.
    EXPECT_EQ(BuildVersionMap::Count(), 2);
    std::string timestamp;
    EXPECT_TRUE(BuildVersionMap::Lookup("7.00.170117A", &timestamp));
    EXPECT_EQ(timestamp, "20170117104539");
    EXPECT_TRUE(BuildVersionMap::Lookup("7.00.131227A", &timestamp));
    EXPECT_EQ(timestamp, "20131227104539");
    // Lookup compares the version exactly: a lower-case final letter finds nothing.
    EXPECT_FALSE(BuildVersionMap::Lookup("7.00.170117a", &timestamp));
}

// The child program copied into a folder of its own: its dumps go beside it.
struct Child {
    // dir is declared before program, so it is built first and program's initialiser can ask it
    // for a path; swapping the two would use dir before its construction.
    testsupport::TempDir dir;
    QString program = QString::fromStdString(dir.File("crash-child"));

    // QFile::copy does not overwrite an existing file, so each Child needs its fresh folder for
    // the copy to succeed.
    Child() { EXPECT_TRUE(QFile::copy(NEXAL_CRASH_CHILD, program)); }

    QProcess::ExitStatus Run(const char* mode, QByteArray* out = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The sanitizers keep their hands off the signals the handler takes, and off the
        // alternate signal stacks, which the program must give its threads itself.
        env.insert("ASAN_OPTIONS",
                   "handle_segv=0:handle_abort=0:allow_user_segv_handler=1:use_sigaltstack=0");
        env.insert("UBSAN_OPTIONS", "handle_segv=0:handle_abort=0");
        p.setProcessEnvironment(env);
        p.start(program, {mode});
        // A child that runs past 30 seconds fails here instead of stalling the whole test run.
        EXPECT_TRUE(p.waitForFinished(30000));
        if (out != nullptr) *out = p.readAllStandardOutput();
        // CrashExit means the child was ended by a signal, as after the handler has run;
        // NormalExit means it returned.
        return p.exitStatus();
    }

    QStringList Dumps() const {
        // Only regular files named core_*.dmp count, so the copied program and any other entries
        // are ignored.
        return QDir(QString::fromStdString(dir.Path())).entryList({"core_*.dmp"}, QDir::Files);
    }
};

TEST(CrashHandlerTest, AFaultWritesOneDumpReadableByItsOwnerOnly) {
    testsupport::QtApp();
    // Each mode must leave exactly one dump: in "race" two threads fault at once yet one dump is
    // written, and in "worker-overflow" the faulting thread has run out of stack.
    for (const char* mode : {"once", "race", "worker-overflow"}) {
        SCOPED_TRACE(mode);
        Child child;
        EXPECT_EQ(child.Run(mode), QProcess::CrashExit);
        const QStringList dumps = child.Dumps();
        ASSERT_EQ(dumps.size(), 1);
        // The name must be core_ followed only by digits.
        EXPECT_TRUE(QRegExp("core_[0-9]+\\.dmp").exactMatch(dumps[0]));
        const std::string path = child.dir.File(dumps[0].toStdString());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Only the permission bits are compared: the owner may read and write, and no one else may
        // do anything.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = testsupport::ReadFile(path);
        EXPECT_NE(text.find("signal 11 SIGSEGV"), std::string::npos);
        EXPECT_NE(text.find("backtrace"), std::string::npos);
        EXPECT_NE(text.find("memory map"), std::string::npos);
    }
}

TEST(CrashHandlerTest, ASecondFaultWritesNoDump) {
    testsupport::QtApp();
    Child child;
    QByteArray out;
    EXPECT_EQ(child.Run("twice", &out), QProcess::NormalExit);
    // The child prints the handler's two return values: 1 for the call that wrote the dump and 0
    // for the second, which wrote nothing, so the folder holds a single dump.
    EXPECT_EQ(out, "1 0\n");
    EXPECT_EQ(child.Dumps().size(), 1);
}

// The executable's folder may be one that others write to: a dump never removes or writes through
// what stands at its name (a link to a file of the user's, another name of a file of the
// user's), and only an earlier dump of the user's own there is written over.
TEST(CrashHandlerTest, ADumpWritesOverOnlyAnEarlierDumpOfItsOwn) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("precious"), "the user's");
    ASSERT_EQ(::chmod(dir.File("precious").c_str(), 0644), 0);
    // core_1.dmp is a symbolic link to precious and core_2.dmp a second hard link to it;
    // core_3.dmp is an earlier plain file of the user's, filled with 100000 x's, and core_4.dmp
    // does not exist.
    ASSERT_EQ(::symlink(dir.File("precious").c_str(), dir.File("core_1.dmp").c_str()), 0);
    ASSERT_EQ(::link(dir.File("precious").c_str(), dir.File("core_2.dmp").c_str()), 0);
    testsupport::WriteFile(dir.File("core_3.dmp"), std::string(100000, 'x'));
    ASSERT_EQ(::chmod(dir.File("core_3.dmp").c_str(), 0644), 0);
    const struct {
        const char* name;
        bool written;
    } cases[] = {{"core_1.dmp", false}, {"core_2.dmp", false}, {"core_3.dmp", true},
                 {"core_4.dmp", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool created = false;
        // The dump for thread 7 and signal 11 is written, and created set, only for core_3 and
        // core_4.
        EXPECT_EQ(platform::WriteDumpFile(dir.File(c.name).c_str(), 7, 11, &created), c.written);
        EXPECT_EQ(created, c.written);
        if (!c.written) continue;
        const std::string text = testsupport::ReadFile(dir.File(c.name));
        // rfind with a start of 0 checks that the text begins with the header.
        EXPECT_EQ(text.rfind("thread 7\nsignal 11 SIGSEGV", 0), 0u) << text.substr(0, 40);
        // No run of 64 x's remains, so the earlier file was emptied before writing, not written
        // over in place with its tail left behind.
        EXPECT_EQ(text.find(std::string(64, 'x')), std::string::npos) << "emptied first";
        struct stat st {};
        ASSERT_EQ(::stat(dir.File(c.name).c_str(), &st), 0);
        // The rewritten file ends with mode 0600 even though core_3 was 0644 before.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Neither link reached precious: its text, its 0644 mode and the symbolic link to it are all
    // as they were.
    EXPECT_EQ(testsupport::ReadFile(dir.File("precious")), "the user's");
    struct stat precious {};
    ASSERT_EQ(::stat(dir.File("precious").c_str(), &precious), 0);
    EXPECT_EQ(precious.st_mode & 0777, 0644u);
    EXPECT_EQ(QFile::symLinkTarget(QString::fromStdString(dir.File("core_1.dmp"))).toStdString(),
              dir.File("precious"));
}

} // namespace
