// Every value that a launch places in the client's command line, hostile and benign: a value that
// would change the line is refused in words that name it; any other reaches the program as the
// launcher really splits the line, exactly as given.
#include "adapter/controller/client_command.h"
#include "adapter/controller/client_command_check.h"
#include "adapter/handlers/qt_file_names.h"
#include "remote/waitrun.h"
#include "support/temp_dir.h"

#include <QTextCodec>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Args = DAP::LaunchRequestArguments;
using testsupport::TempDir;

struct Case {
    const char* name;
    bool web;
    // The text value changed (none: the program arguments or the token's address are).
    QString Args::*field;
    QString value;
    QStringList programArguments;
    QString address;
    // The start of the refusal; empty when the launch is accepted.
    QString refusal;
    // Accepted: the program, or one argument it gets, to the letter.
    QString reaches;
};

Case Text(const char* name, bool web, QString Args::*field, const QString& value,
          const QString& refusal, const QString& reaches = QString()) {
    return {name, web, field, value, {}, QStringLiteral("127.0.0.1"), refusal, reaches};
}

Case ProgramArguments(const char* name, const QStringList& items, const QString& refusal,
                      const QString& reaches = QString()) {
    return {name, false, nullptr, QString(), items, QStringLiteral("127.0.0.1"), refusal, reaches};
}

Case Address(const char* name, const QString& address, const QString& refusal,
             const QString& reaches = QString()) {
    return {name, false, nullptr, QString(), {}, address, refusal, reaches};
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Sets the locale's codec for one test and gives the saved one back however the test ends: an
// assertion that fails mid-loop returns early, and the tests after it would read their texts
// through this code page.
class LocaleCodec {
public:
    explicit LocaleCodec(const char* name) : saved_(QTextCodec::codecForLocale()) {
        QTextCodec::setCodecForLocale(QTextCodec::codecForName(name));
    }
    ~LocaleCodec() { QTextCodec::setCodecForLocale(saved_); }
    LocaleCodec(const LocaleCodec&) = delete;
    LocaleCodec& operator=(const LocaleCodec&) = delete;

private:
    QTextCodec* const saved_;
};

TEST(ClientCommandCheckTest, EveryValueOfTheLineIsRefusedWhenHostileAndReachesTheClientWhenNot) {
    const TempDir dir;
    // A client and a navigator with blanks and a non-ASCII letter in their paths; a file "my"
    // beside the folder "my app", so that "my app/ravlen" would start "my".
    for (const char* folder : {"Ravlen Cliente é", "Nave gador", "my app"})
        ::mkdir(dir.File(folder).c_str(), 0700);
    for (const char* file : {"Ravlen Cliente é/ravlen", "Nave gador/nav", "my app/ravlen", "my"})
        testsupport::WriteFile(dir.File(file), "");
    const QString client = Q(dir.File("Ravlen Cliente é/ravlen"));
    const QString navigator = Q(dir.File("Nave gador/nav"));
    const QString shadowed = Q(dir.File("my app/ravlen"));
    const QString decoy = Q(dir.File("my"));
    // File names reach Qt as the adapter gives them, through the server's code page.
    const LocaleCodec serverCodePage("Windows-1252");

    const bool desk = false;
    const bool web = true;
    const QString env = QStringLiteral("The launch argument \"environment\" ");
    const QString prog = QStringLiteral("The launch argument \"program\" ");
    const QString changes = QStringLiteral("would change the client's command line");
    const QString query = QStringLiteral("http://h/ravlen?DEBUG=12&E=");
    const Case cases[] = {
        Text("the client", desk, &Args::ravlenBin, client, {}, client),
        Text("a client whose first words name another file", desk, &Args::ravlenBin, shadowed,
             "The launch argument \"ravlenBin\" " + changes + ": \"" + decoy +
                 "\" names a file of its own, which would start in place of \"" + shadowed + "\"."),
        Text("a client path with a line break", desk, &Args::ravlenBin, client + "\n-Z=x",
             "The launch argument \"ravlenBin\" holds a line break (U+000A), which the "
             "client's command line cannot carry."),
        Text("a quote that ends the environment's argument", desk, &Args::environment,
             "ENV\" -Z=other.example -Y=1 \"X",
             env + "holds a double quote (\"), which the client's command line cannot carry."),
        Text("an apostrophe before a blank", desk, &Args::environment,
             "ENV' -Z=other.example -Y=1 'X",
             env + changes +
                 ": its argument \"-E=ENV' -Z=other.example -Y=1 'X\" would reach "
                 "the client as \"-E=ENV\" \"-Z=other.example\" \"-Y=1\" \"X\" (an "
                 "apostrophe before a blank ends an argument there)."),
        Text("a line break", desk, &Args::environment, "ENV\r\n-Z=other.example",
             env + "holds a line break (U+000D)"),
        Text("switches inside the quoted value", desk, &Args::environment,
             "ENV -Z=other.example -Y=1", {}, "-E=ENV -Z=other.example -Y=1"),
        Text("blanks and non-ASCII letters", desk, &Args::environment, " AMBIENTE  ÁÉ€ç ", {},
             "-E= AMBIENTE  ÁÉ€ç "),
        Text("a tab", desk, &Args::program, "U_MAIN\t-Z=x", prog + "holds a tab (U+0009)"),
        Text("a terminal's escape", desk, &Args::program, "U_MAIN\x1b[2J",
             prog + "holds a control character (U+001B)"),
        Text("a C1 control", desk, &Args::program, QString::fromUtf8("U_MAIN\u0085"),
             prog + "holds a line break (U+0085)"),
        Text("an apostrophe inside a word", desk, &Args::program, "it's PEDIDOS'", {},
             "-P=it's PEDIDOS'"),
        Text("a backslash before the closing quote", desk, &Args::program, "C:\\dir\\", {},
             "-P=C:\\dir\\"),
        ProgramArguments("a quote in the second item", {"ok", "a\" -Z=evil \"b"},
                         "Item 2 of the launch argument \"programArguments\" holds a double "
                         "quote"),
        ProgramArguments("an item whose apostrophe ends it", {"x' -Z=evil"},
                         "Item 1 of the launch argument \"programArguments\" " + changes +
                             ": its argument \"-A=x' -Z=evil\" would reach the client as "
                             "\"-A=x\" \"-Z=evil\""),
        ProgramArguments("an item with blanks", {"X", "two words ç"}, {}, "-A=two words ç"),
        ProgramArguments("an item that looks like a switch", {"-Z=other.example"}, {},
                         "-A=-Z=other.example"),
        Address("a quote in the token's address", "h\" \"-Y=1",
                "The server's address in the connection token holds a double quote"),
        Address("the token's address", "server.example", {}, "-Z=server.example"),
        Text("the navigator", web, &Args::webNavigator, navigator, {}, navigator),
        Text("a navigator whose first words name another file", web, &Args::webNavigator, shadowed,
             "The launch argument \"webNavigator\" " + changes + ": \"" + decoy +
                 "\" names a file of its own"),
        Text("a blank in the web address", web, &Args::ravlenBin, "http://h/app -Z=x",
             "The launch argument \"ravlenUrl\" " + changes +
                 ": its argument \"http://h/app -Z=x?DEBUG=12&E=ENV&P=U_MAIN\" would reach the "
                 "client as \"http://h/app\" \"-Z=x?DEBUG=12&E=ENV&P=U_MAIN\" (a blank ends an "
                 "argument that is not quoted: write it as %20)."),
        Text("a quote in the web address", web, &Args::ravlenBin, "http://h/a\"b",
             "The launch argument \"ravlenUrl\" holds a double quote"),
        Text("the web client's environment holding a query", web, &Args::environment,
             " ENV & P=x #y% ", {}, query + "ENV%20%26%20P%3Dx%20%23y%25&P=U_MAIN"),
        Text("the web client's program with blanks and non-ASCII letters", web, &Args::program,
             "PEDIDOS É€ç'", {}, query + "ENV&P=PEDIDOS%20%C3%89%E2%82%AC%C3%A7%27"),
        Text("a line break in the web client's program", web, &Args::program, "P\nX",
             prog + "holds a line break (U+000A)"),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Args a;
        a.ravlenBin = k.web ? QStringLiteral("http://h/ravlen") : client;
        a.webNavigator = navigator;
        a.environment = QStringLiteral("ENV");
        a.program = QStringLiteral("U_MAIN");
        a.programArguments = k.programArguments;
        if (k.field != nullptr) a.*k.field = k.value;
        const clientcmd::ClientCommand command =
            k.web ? clientcmd::WebCommand(a, false, 12)
                  : clientcmd::DesktopCommand(a, clientcmd::DebugSwitch(false, 12), false,
                                              k.address, 1234);
        const QString refusal = clientcmd::Refusal(command);
        if (!k.refusal.isEmpty()) {
            EXPECT_TRUE(refusal.startsWith(k.refusal)) << refusal.toStdString();
            continue;
        }
        EXPECT_EQ(refusal, QString());
        // As the launcher splits what it is given.
        const waitrun::SplitCommand split = waitrun::Split(ToQtFileName(command.text));
        ASSERT_TRUE(split.found) << command.text.toStdString();
        QStringList got;
        for (const QString& argument : split.arguments)
            got.append(FromQtFileName(argument));
        const QString program = FromQtFileName(split.program);
        EXPECT_TRUE(program == k.reaches || got.contains(k.reaches))
            << command.text.toStdString() << " gives " << program.toStdString() << " "
            << got.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(got, command.arguments);
    }
}

// The desktop client's line as its formats build it: the debug switch after a blank (left empty
// without debugging), the launch's values quoted, then a blank and the client switches' text, in
// which each switch begins with a blank of its own, so that two blanks stand before the first (and
// one is left at the end without any); then each program argument, quoted. The launcher's split
// gives the client exactly the arguments built, never an empty one for a double blank.
TEST(ClientCommandTest, DesktopLinesFollowTheirFormats) {
    const TempDir dir;
    testsupport::WriteFile(dir.File("client.exe"), "");
    const QString client = Q(dir.File("client.exe"));
    struct Case {
        const char* name;
        bool tls;
        bool noDebug;
        bool multiSession;
        bool accessibility;
        bool noSplash;
        QStringList programArguments;
        // After the client's path.
        QString line;
        QStringList arguments;
    };
    const QStringList plain{"-DEBUG=12", "-Z=ADDR", "-Y=1234", "-E=ENV", "-P=U_MAIN"};
    const QStringList tls{"-DEBUG=12", "-C=_DBG_TEMP", "-E=ENV", "-P=U_MAIN"};
    const Case cases[] = {
        {"plain, -M and -Q, one argument", false, false, true, false, true, {"X"},
         " -DEBUG=12 \"-Z=ADDR\" \"-Y=1234\" \"-E=ENV\" \"-P=U_MAIN\"  -M -Q \"-A=X\"",
         plain + QStringList{"-M", "-Q", "-A=X"}},
        {"TLS, -M and -Q, one argument", true, false, true, false, true, {"X"},
         " -DEBUG=12 -C=_DBG_TEMP \"-E=ENV\" \"-P=U_MAIN\"  -M -Q \"-A=X\"",
         tls + QStringList{"-M", "-Q", "-A=X"}},
        {"plain, no switch, no argument", false, false, false, false, false, {},
         " -DEBUG=12 \"-Z=ADDR\" \"-Y=1234\" \"-E=ENV\" \"-P=U_MAIN\" ", plain},
        {"TLS, no switch, two arguments", true, false, false, false, false, {"X", "two  words"},
         " -DEBUG=12 -C=_DBG_TEMP \"-E=ENV\" \"-P=U_MAIN\"  \"-A=X\" \"-A=two  words\"",
         tls + QStringList{"-A=X", "-A=two  words"}},
        {"plain, every switch, no argument", false, false, true, true, true, {},
         " -DEBUG=12 \"-Z=ADDR\" \"-Y=1234\" \"-E=ENV\" \"-P=U_MAIN\"  -M -AC -Q",
         plain + QStringList{"-M", "-AC", "-Q"}},
        {"plain without debugging, -AC, one argument", false, true, false, true, false, {"X"},
         "  \"-Z=ADDR\" \"-Y=1234\" \"-E=ENV\" \"-P=U_MAIN\"  -AC \"-A=X\"",
         plain.mid(1) + QStringList{"-AC", "-A=X"}},
        {"TLS without debugging, no switch, no argument", true, true, false, false, false, {},
         "  -C=_DBG_TEMP \"-E=ENV\" \"-P=U_MAIN\" ", tls.mid(1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Args a;
        a.ravlenBin = client;
        a.environment = QStringLiteral("ENV");
        a.program = QStringLiteral("U_MAIN");
        a.isMultiSession = k.multiSession;
        a.isAccessibilityMode = k.accessibility;
        a.doNotShowSplash = k.noSplash;
        a.programArguments = k.programArguments;
        const clientcmd::ClientCommand command = clientcmd::DesktopCommand(
            a, clientcmd::DebugSwitch(k.noDebug, 12), k.tls, QStringLiteral("ADDR"), 1234);
        const auto shown = [](const QStringList& list) {
            return list.join(QStringLiteral(" | ")).toStdString();
        };
        EXPECT_EQ(command.text.toStdString(), (client + k.line).toStdString());
        EXPECT_EQ(shown(command.arguments), shown(k.arguments));
        const waitrun::SplitCommand split = waitrun::Split(ToQtFileName(command.text));
        EXPECT_TRUE(split.found);
        EXPECT_EQ(shown(split.arguments), shown(k.arguments));
        EXPECT_EQ(clientcmd::Refusal(command).toStdString(), "");
    }
}

} // namespace
