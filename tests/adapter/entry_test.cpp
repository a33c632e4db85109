// The entry point's parts: the option map, the build table and the crash handler (in a child
// process that faults).
#include "adapter/entry/build_version_map.h"
#include "adapter/entry/options.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Unlike the adapter's command-line reader, argv here ends without a null entry and the count
// covers every entry, program name included.
OptionMap Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "nexal-dap");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return ParseArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(OptionsTest, ParsesTheThreeForms) {
    struct Case {
        std::vector<std::string> args;
        OptionMap expected;
    };
    const Case cases[] = {
        {{"--wait-for-attach=500"}, {{"--wait-for-attach", "500"}}},
        {{"--wait-for-attach", "500"}, {{"--wait-for-attach", "500"}}},
        {{"--log-file=C:\\a=b.log"}, {{"--log-file", "C:\\a=b.log"}}},
        {{"--port", "-5"}, {{"--port", ""}, {"-5", ""}}},
        {{"abc", "--flag", "--x=1", "--x=2"}, {{"--flag", ""}, {"--x", "2"}}},
        {{"", "--empty="}, {{"--empty", ""}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.front());
        EXPECT_EQ(Parse(k.args), k.expected);
    }
    EXPECT_TRUE(HasArgument(Parse({"--flag"}), "--flag"));
    // Names are compared case for case.
    EXPECT_FALSE(HasArgument(Parse({"--flag"}), "--Flag"));
}

TEST(OptionsTest, ReadsNumbersAsTheCRuntimeDoes) {
    // Leading spaces, a sign and trailing text are accepted, with the number read from the front:
    // "  -12ms" gives -12.
    const std::pair<const char*, int> good[] = {{"500", 500}, {"  -12ms", -12}, {"+7", 7}};
    for (const auto& [text, value] : good) {
        int n = 0;
        EXPECT_TRUE(ReadOptionNumber(text, &n)) << text;
        EXPECT_EQ(n, value) << text;
    }
    // Empty text, text with no digits at the start, or a value outside int's range gives false.
    for (const char* text : {"", "abc", "99999999999"}) {
        int n = 0;
        EXPECT_FALSE(ReadOptionNumber(text, &n)) << text;
    }
}

TEST(BuildVersionMapTest, KnowsItsBuildsExactly) {
    // Two builds, looked up exactly: the lower-case final letter finds none.
    EXPECT_EQ(BuildVersionMap::Count(), 2);
    std::string timestamp;
    EXPECT_TRUE(BuildVersionMap::Lookup("7.00.170117A", &timestamp));
    EXPECT_EQ(timestamp, "20170117104539");
    EXPECT_TRUE(BuildVersionMap::Lookup("7.00.131227A", &timestamp));
    EXPECT_EQ(timestamp, "20131227104539");
    EXPECT_FALSE(BuildVersionMap::Lookup("7.00.170117a", &timestamp));
}

// The child program copied into a folder of its own: its dumps go beside it.
struct Child {
    testsupport::TempDir dir;
    // program's initialiser uses dir, so dir must stay declared first.
    QString program = QString::fromStdString(dir.File("crash-child"));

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
        // The child gets 30 seconds to end, and its standard output is read only after it has
        // finished.
        EXPECT_TRUE(p.waitForFinished(30000));
        if (out != nullptr) *out = p.readAllStandardOutput();
        return p.exitStatus();
    }

    QStringList Dumps() const {
        return QDir(QString::fromStdString(dir.Path())).entryList({"core_*.dmp"}, QDir::Files);
    }
};

TEST(CrashHandlerTest, AFaultWritesOneDumpReadableByItsOwnerOnly) {
    testsupport::QtApp();
    for (const char* mode : {"once", "race", "worker-overflow"}) {
        SCOPED_TRACE(mode);
        Child child;
        // Each mode must end the child by a signal and leave one dump named core_ and digits, with
        // mode 0600, holding the signal, a backtrace and a memory map.
        EXPECT_EQ(child.Run(mode), QProcess::CrashExit);
        const QStringList dumps = child.Dumps();
        ASSERT_EQ(dumps.size(), 1);
        EXPECT_TRUE(QRegExp("core_[0-9]+\\.dmp").exactMatch(dumps[0]));
        const std::string path = child.dir.File(dumps[0].toStdString());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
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
    // The handler returned 1, then 0 when called again, and only one dump was written.
    EXPECT_EQ(out, "1 0\n");
    EXPECT_EQ(child.Dumps().size(), 1);
}

} // namespace
