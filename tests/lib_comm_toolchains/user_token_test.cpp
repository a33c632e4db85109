// The user's side of the connection token: a token made with the key folder of the home in force,
// and the reason a launch gives for refusing one.
#include "key_store_fixture.h"
#include "lib_comm_toolchains/user_token.h"
#include "platform/identity.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

using sectest::TempHome;

// The token is made inside an inner scope, so its TempHome and that key folder are gone before the
// second TempHome takes over. Every case below is then judged against the new home's keys, not the
// ones that signed the token.
TEST(UserTokenTest, ATokenMadeForTheHomeIsAcceptedThereAndRefusedElsewhereWithItsReason) {
    std::string token;
    std::string otherFolder;
    {
        TempHome other;
        // InitSecurityManager runs after each TempHome is set up, so the manager takes that home's
        // key folder and not the one from the scope before.
        InitSecurityManager();
        otherFolder = other.KeyFolder();
        token = secmgr::MakeUserToken({"srv", 2, "10.0.0.5", 1234, true, "7.00.170117A"});
        EXPECT_EQ(secmgr::TokenRefusal(token), "");
        // Making one token leaves exactly these four files in the key folder, in the order
        // sectest::Listing gives them.
        EXPECT_EQ(sectest::Listing(other.KeyFolder()), "lsKey.bin prv.bin pub.bin userKey.bin");
    }
    TempHome home;
    InitSecurityManager();
    // The token is split at its first '.'. That lets the cases keep a real signature behind a bad
    // payload ("abc." + sig), and cut 40 characters off the signature's end.
    const std::string sig = token.substr(token.find('.') + 1);
    const std::string payload = token.substr(0, token.find('.'));
    const struct {
        std::string token;
        std::string reason;
    } cases[] = {
        {"", "No connection token was given: the launch configuration has no \"token\"."},
        {"abc", "The connection token is malformed: it has no signature part."},
        {"abc." + sig, "The connection token is malformed: it lacks its server, login or extra "
                       "part."},
        {"\"" + token + "\"", "The connection token is malformed: it holds characters no token "
                              "has (quotes, blanks or line breaks copied with it?)."},
        {token.substr(0, token.size() - 40), "The connection token is malformed: its signature "
                                             "is incomplete (was the token cut short?)."},
        {token, "The connection token was signed with another key folder than the one at " +
                    home.KeyFolder() +
                    " (or changed since); make one here with nexal-dap "
                    "--make-token."},
        {"A" + token.substr(1), "The connection token was signed with another key folder than "
                                "the one at " +
                                    home.KeyFolder() +
                                    " (or changed since); make one here with nexal-dap "
                                    "--make-token."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token.substr(0, 20));
        EXPECT_EQ(secmgr::TokenRefusal(c.token), c.reason);
    }
    // The two TempHome objects must give different folders, or the "another key folder" cases
    // would pass for the wrong reason.
    EXPECT_NE(home.KeyFolder(), otherFolder);
}

TEST(UserTokenTest, AFolderThatCannotBeWrittenIsNamedAndGivesNoToken) {
    testsupport::TempDir dir;
    // A file where the home folder should be: no folder can be made beneath it, even by root.
    const std::string home = dir.File("home");
    testsupport::WriteFile(home, "");
    std::string token;
    {
        TempHome elsewhere;
        InitSecurityManager();
        // This token comes from a working home. Below, TokenRefusal must still answer with the
        // folder fault, which is checked before the token itself.
        token = secmgr::MakeUserToken({});
    }
    sectest::ScopedEnv homeEnv("HOME", home);
    InitSecurityManager();
    // The folder in the message is HOME followed by "/.durizev".
    const std::string fault = "The key folder is not writable at " + home + "/.durizev.";
    EXPECT_EQ(GetSecurityManager()->KeyFolderFault(), fault);
    EXPECT_EQ(secmgr::TokenRefusal(token), fault);
    // MakeUserToken must throw the same text rather than return a token whose keys could not be
    // saved.
    try {
        secmgr::MakeUserToken({});
        ADD_FAILURE() << "a token signed with keys that were not saved";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), fault);
    }
}

TEST(HomeFolderTest, WithoutHomeTheUserDatabaseNamesIt) {
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    // An unset HOME (the empty optional) and an empty HOME both fall back to the user database
    // entry for the effective user id.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), {""}}) {
        sectest::ScopedEnv homeEnv("HOME", value);
        EXPECT_EQ(platform::HomeFolder(), entry->pw_dir);
    }
    sectest::ScopedEnv homeEnv("HOME", "/somewhere/else");
    EXPECT_EQ(platform::HomeFolder(), "/somewhere/else");
}

} // namespace
