// The mint-token fixture (nexal-dap --make-token for a chosen home), run as the end-to-end tests
// run it.
#include "key_store_fixture.h"
#include "lib_comm_toolchains/security_manager.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using sectest::TempHome;
using testsupport::ReadFile;

// Outcome of one tool run: the exit code, or -1 when the process did not exit normally (for
// example when killed by a signal), plus the full text of its standard output and standard error.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool through the shell, so the shell splits and unquotes the arguments, and the 'QA
// box' name below relies on that. Both streams go to files in a fresh temporary folder and are
// read back before that folder goes out of scope at return.
ToolRun MintToken(const std::string& arguments) {
    testsupport::TempDir dir;
    const std::string command = std::string(MINT_TOKEN_PATH) + " " + arguments + " >" +
                                dir.File("out") + " 2>" + dir.File("err");
    const int raw = std::system(command.c_str());
    ToolRun run;
    // std::system returns a wait status, not an exit code; WEXITSTATUS is only meaningful when
    // WIFEXITED holds.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(dir.File("out"));
    run.err = ReadFile(dir.File("err"));
    return run;
}

// Both cases share one home folder, so the second run finds whatever the first run left there.
TEST(MintTokenTest, TokenOpensWithTheSameHomesKeyStore) {
    testsupport::TempDir home;
    const struct {
        std::string arguments;
        std::string name;
        int type;
        int port;
        bool secure;
        std::string build;
    } cases[] = {
        {"--address 127.0.0.1 --port 4455 --tls", "Nexal server", 1, 4455, true, "7.00.170117A"},
        {"--address=localhost --port=65535 --type 3 --build 7.00.131227A --name 'QA box'", "QA box",
         3, 65535, false, "7.00.131227A"},
    };
    // The first case gives no --type, --name or --build, so its expected 1, "Nexal server" and
    // build text are what the tool writes when those options are left out. The second case
    // overrides all three and uses the --opt=value form for address and port.
    for (const auto& c : cases) {
        const ToolRun run = MintToken("--home " + home.Path() + " " + c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n');
        // The token is the output without the single trailing newline that was checked just above.
        const std::string token = run.out.substr(0, run.out.size() - 1);

        // The adapter's side: its own start on that HOME, then what the launch does.
        sectest::ScopedEnv homeEnv("HOME", home.Path());
        SecurityManager& manager = sectest::Start();
        bool authentic = false;
        manager.IsAuthentic(token, authentic);
        EXPECT_TRUE(authentic);
        std::string server, login, extra;
        manager.ParseConnectionToken(token, server, login, extra);
        bool current = false;
        std::string name, address, build;
        int type = 0, port = 0;
        bool secure = false;
        manager.DecodeServerInfo(current, server, name, type, address, port, secure, build);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(address,
                  c.arguments.find("localhost") != std::string::npos ? "localhost" : "127.0.0.1");
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(secure, c.secure);
        EXPECT_EQ(build, c.build);
    }
}

TEST(MintTokenTest, TokenOfAnotherHomeIsNotAuthentic) {
    testsupport::TempDir other;
    // The token is minted under a different home than the one TempHome sets up below, so the
    // manager started afterwards holds other keys.
    const ToolRun run = MintToken("--home " + other.Path() + " --address h --port 1");
    ASSERT_EQ(run.status, 0) << run.err;
    TempHome home;
    SecurityManager& manager = sectest::Start();
    EXPECT_FALSE(sectest::Authentic(manager, run.out.substr(0, run.out.size() - 1)));
}

TEST(MintTokenTest, WrongCommandLinesPrintTheUsageAndNoToken) {
    testsupport::TempDir home;
    const std::string h = "--home " + home.Path();
    // Each command line lacks something required or carries a bad value: no --home, no --address,
    // no --port, a non-numeric port, --type without its value, and an unknown option.
    for (const std::string& arguments :
         {std::string("--address h --port 1"), h + " --port 1", h + " --address h",
          h + " --address h --port x", h + " --address h --port 1 --type",
          h + " --address h --port 1 --colour red"}) {
        const ToolRun run = MintToken(arguments);
        // Exit code 2 marks a usage error, which keeps it apart from the 1 of a failed mint in the
        // last test.
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_NE(run.err.find("mint-token"), std::string::npos) << arguments;
    }
    // This is checked once after all six runs, so none of them may have created anything in the
    // home.
    EXPECT_EQ(sectest::Listing(home.Path()), "") << "nothing is created for a wrong command line";
}

TEST(MintTokenTest, UnusableKeyStoreGivesNoToken) {
    testsupport::TempDir home;
    // A first good run leaves a working key store in the home, which is then damaged.
    ASSERT_EQ(MintToken("--home " + home.Path() + " --address h --port 1").status, 0);
    // A private key nobody can read any more: the store still verifies, but can neither sign nor
    // open the user symmetric key that seals the login part.
    testsupport::WriteFile(home.Path() + "/.durizev/prv.bin", std::string(17, 'x'));
    const ToolRun run = MintToken("--home " + home.Path() + " --address h --port 1");
    // The command line is valid here, so the failure comes from the mint itself: exit 1, no token
    // on output, and both the tool's reason and the store's load failure on the error stream.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("mint-token: no token: Could not encrypt the password."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Failed to load user keys (0/1)."), std::string::npos) << run.err;
}

} // namespace
