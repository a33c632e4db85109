// Parts of the import that a run of the program cannot reach on purpose: the order of the
// extraction attempts (an archive front that throws), the passwords and the progress lines.
#include "import_workspace.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include "adapter/replay/import_progress.h"
#include "adapter/replay/replay_importer.h"
#include "adapter/replay/replay_passwords.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace {

// An archive front that lists the fixture's entries and extracts them with the one password it
// takes; the attempts named in throwing throw instead.
class ScriptedArchive : public ReplayArchiveAccess {
public:
    ScriptedArchive(std::string password, std::vector<int> throwing, std::vector<std::string>* tried)
        : password_(std::move(password)), throwing_(std::move(throwing)), tried_(tried) {}

    int List(const std::string&, Listing* entries, winfs::ExtractBudget*) override {
        for (const replaytest::Entry& e : replaytest::FixtureEntries())
            entries->emplace_back(e.name, std::to_string(e.bytes.size()));
        return 0;
    }
    int Decompress(const std::string&, const std::string& folder, const std::string* password,
                   winfs::ExtractBudget*, Failure*) override {
        const int attempt = static_cast<int>(tried_->size());
        tried_->push_back(password != nullptr ? *password : "(none)");
        for (int t : throwing_)
            if (t == attempt) throw std::runtime_error("engine failure");
        if ((password != nullptr ? *password : "(none)") != password_) return -3;
        for (const replaytest::Entry& e : replaytest::FixtureEntries())
            testsupport::WriteFile(folder + "/" + e.name, e.bytes);
        return 0;
    }

private:
    std::string password_;
    std::vector<int> throwing_;
    std::vector<std::string>* tried_;
};

TEST(ReplayImporterTest, ExtractionTriesTheDerivedTheFallbackAndNoPasswordInTurn) {
    const std::string derived =
        replaytest::DerivedPassword(replaytest::kDefaultPassword, replaytest::FixtureLog().size());
    const std::string fallback = replaytest::kFallbackPassword;
    struct Case {
        const char* name;
        std::string opens;       // the password the archive takes
        std::vector<int> throwing;
        std::vector<std::string> tried;
        bool imported;
    };
    const Case cases[] = {
        {"the derived password", derived, {}, {derived}, true},
        {"no password", "(none)", {}, {derived, fallback, "(none)"}, true},
        {"nothing opens it", "other", {}, {derived, fallback, "(none)"}, false},
        // A throwing attempt abandons the round; the fallback comes again, then no password
        // only when the fallback throws too.
        {"the derived attempt throws", fallback, {0}, {derived, fallback}, true},
        {"a throw then a plain failure", "(none)", {1}, {derived, fallback, fallback}, false},
        {"both throw", "(none)", {0, 1}, {derived, fallback, "(none)"}, true},
        {"all throw", "(none)", {0, 1, 2}, {derived, fallback, "(none)"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::WriteFile(dir.File("rec.orxreplay"), "an archive");
        testsupport::ScopedEnv temp("TMPDIR", dir.Path());
        const QString previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path())));
        std::vector<std::string> tried;
        ReplayImporter importer(dir.File("rec.orxreplay"),
                                std::make_unique<ScriptedArchive>(c.opens, c.throwing, &tried));
        const int result = importer.run();
        QDir::setCurrent(previous);
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(result, c.imported ? 0 : 1);
        EXPECT_EQ(importer.databaseFolder().isEmpty(), !c.imported);
    }
}

TEST(ReplayPasswordsTest, TheDerivedPasswordIsTheDigestChainOfBaseAndLogSize) {
    EXPECT_EQ(replay::DerivePassword("base", "1234"), replaytest::DerivedPassword("base", 1234));
    EXPECT_NE(replay::DerivePassword("base", ""), replay::DerivePassword("base", "0"));
    EXPECT_EQ(replay::DerivePassword("base", "").size(), 128u);
}

TEST(ReplayPasswordsTest, TheBuiltInPasswordsGiveWayToTheirSettings) {
    {
        testsupport::ScopedEnv a(replay::kDefaultPasswordSetting, std::nullopt);
        testsupport::ScopedEnv b(replay::kFallbackPasswordSetting, std::string());
        EXPECT_EQ(replay::DefaultPassword(), replaytest::kDefaultPassword);
        EXPECT_EQ(replay::FallbackPassword(), replaytest::kFallbackPassword);
        EXPECT_EQ(replay::DefaultPassword().size(), 64u);
        EXPECT_EQ(replay::FallbackPassword().size(), 256u);
    }
    testsupport::ScopedEnv a(replay::kDefaultPasswordSetting, std::string("one"));
    testsupport::ScopedEnv b(replay::kFallbackPasswordSetting, std::string("two"));
    EXPECT_EQ(replay::DefaultPassword(), "one");
    EXPECT_EQ(replay::FallbackPassword(), "two");
}

TEST(ReplayProgressTest, ALongImportShowsItsLinesAFewTimesASecond) {
    using namespace std::chrono;
    steady_clock::time_point now{};
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    replay::ImportProgress progress(2000000, out, [&now] { return now; });
    // Two million lines over ten seconds of the test's clock, at 5 µs a line.
    for (int i = 0; i < 2000000; ++i) {
        now += microseconds(5);
        progress.lineRead();
    }
    progress.finish();
    std::rewind(out);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
        text.append(buffer, n);
    std::fclose(out);
    // Nothing in the first second, then at most four lines a second, and the final count.
    EXPECT_GE(progress.updates(), 30);
    EXPECT_LE(progress.updates(), 38);
    EXPECT_EQ(text.find("replay import: "), 0u);
    EXPECT_EQ(text.substr(text.rfind("replay import: ")),
              "replay import: 2000000 of 2000000 log lines\n");
    const int firstCount = std::stoi(text.substr(15));
    EXPECT_GE(firstCount, 200000); // a second's worth of lines went by before the first line
}

TEST(ReplayProgressTest, AShortImportShowsNothing) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    replay::ImportProgress progress(100, out);
    for (int i = 0; i < 100; ++i)
        progress.lineRead();
    progress.finish();
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
}

} // namespace
