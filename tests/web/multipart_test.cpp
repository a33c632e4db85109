// Multipart bodies from a description, byte for byte, and the Content-Type line's boundary.
#include "support/log_capture.h"
#include "web/http_test_util.h"
#include "web/multipart.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using webtest::Str;

// Serves files from the map by name and appends each name asked for, followed by ';', to asked; a
// name that is not in the map makes Read fail.
class FakeFiles : public tMultipartFiles {
public:
    bool Read(const tString& name, tString& bytes) override {
        asked += std::string(name.c_str()) + ";";
        const auto found = files.find(name.c_str());
        if (found == files.end()) return false;
        // The explicit length keeps any embedded NUL bytes in the file contents.
        bytes = tString(found->second.data(), static_cast<int>(found->second.size()));
        return true;
    }
    std::map<std::string, std::string> files;
    std::string asked;
};

// The description is rewritten in place with the boundary B. Each part opens with --B\r\n, and a
// file header is followed by Content-Length and the file's bytes. A part not ending in \r\n gets
// one before the closing \r\n--B--\r\n; a text part that ends in \r\n is followed by the extra
// \r\n shown in the preamble case.
TEST(Multipart, BuildsTheBodyByteForByte) {
    const std::string text = "Content-Disposition: form-data; name=\"title\"\r\n\r\nhello\r\n";
    const std::string fileHeader =
        "Content-Disposition: form-data; name=\"f\"; filename=\"dir/a.bin\"\r\n"
        "Content-Type: application/octet-stream";
    const struct {
        const char* what;
        std::string description;
        std::string body;
    } cases[] = {
        {"a text part and a file part", text + fileHeader,
         "--B\r\n" + text + "--B\r\n" + fileHeader + "\r\nContent-Length: 10\r\n\r\n" + kTen +
             "\r\n--B--\r\n"},
        {"a file part ending in its line feed, then a text part", fileHeader + "\r\n" + text,
         "--B\r\n" + fileHeader + "\r\nContent-Length: 10\r\n\r\n" + kTen + "\r\n--B\r\n" + text +
             "\r\n--B--\r\n"},
        {"text before the first part is dropped", "preamble\r\n" + text,
         "--B\r\n" + text + "\r\n--B--\r\n"},
        {"the name matched in any case", "CONTENT-DISPOSITION: form-data; name=\"x\"\r\n\r\n1",
         "--B\r\nCONTENT-DISPOSITION: form-data; name=\"x\"\r\n\r\n1\r\n--B--\r\n"},
    };
    for (const auto& c : cases) {
        FakeFiles files;
        files.files["dir/a.bin"] = kTen;
        // The explicit length keeps the description's bytes exact, and the body is both input and
        // output.
        tString body(c.description.data(), static_cast<int>(c.description.size()));
        ASSERT_TRUE(BuildMultipartBody(body, "B", files)) << c.what;
        EXPECT_EQ(Str(body), c.body) << c.what;
    }
}

// Every failure leaves the body untouched. Only the unquoted file name logs an ERROR/SERVER line
// with a thread id; a description with no part, or a file the source cannot read, fails with no
// log line.
TEST(Multipart, AFileThatCannotBeNamedOrReadEndsTheBuild) {
    const struct {
        const char* what;
        const char* description;
        const char* logged; // a text of the error line, or null for none
    } cases[] = {
        {"no part at all", "just text", nullptr},
        {"no quoted file name", "Content-Disposition: form-data; filename=a.txt\r\n",
         "Fail to locate file name in"},
        {"a file the source cannot read",
         "Content-Disposition: form-data; name=\"f\"; filename=\"missing\"\r\n", nullptr},
    };
    for (const auto& c : cases) {
        FakeFiles files;
        // A fresh LogCapture for each case keeps lines from earlier cases out of the search.
        testsupport::LogCapture log;
        tString body(c.description);
        EXPECT_FALSE(BuildMultipartBody(body, "B", files)) << c.what;
        EXPECT_STREQ(body.c_str(), c.description) << c.what;
        bool found = false;
        for (const std::string& line : log.Texts())
            found = found || (c.logged != nullptr && line.find(c.logged) != std::string::npos &&
                              line.find("[ERROR][SERVER] [ThreadID ") != std::string::npos);
        EXPECT_EQ(found, c.logged != nullptr) << c.what;
    }
}

// Header name and media type match in any case. A missing or empty boundary makes the call append
// "; boundary=" followed by kDefaultBoundary, so the empty case ends up with two boundary
// parameters; a header other than Content-Type leaves hasContentType false.
TEST(Multipart, TheContentTypeLineGivesOrGetsTheBoundary) {
    const std::string fallback = kDefaultBoundary;
    const struct {
        const char* line;
        bool multipart;
        bool contentType;
        std::string boundary;
        std::string lineAfter;
    } cases[] = {
        {"Content-Type: multipart/form-data; boundary=AbC", true, true, "AbC",
         "Content-Type: multipart/form-data; boundary=AbC"},
        {"content-type: Multipart/Form-Data", true, true, fallback,
         "content-type: Multipart/Form-Data; boundary=" + fallback},
        {"Content-Type: multipart/form-data; boundary=", true, true, fallback,
         "Content-Type: multipart/form-data; boundary=; boundary=" + fallback},
        {"Content-Type: text/plain", false, true, "", "Content-Type: text/plain"},
        {"X-Form: multipart/form-data", false, false, "", "X-Form: multipart/form-data"},
    };
    for (const auto& c : cases) {
        tString line(c.line);
        tString boundary;
        // Each flag starts as the opposite of its expected value, so the checks below prove the
        // call wrote it.
        bool hasContentType = !c.contentType;
        EXPECT_EQ(CheckMultipartLine(line, boundary, hasContentType), c.multipart) << c.line;
        EXPECT_EQ(hasContentType, c.contentType) << c.line;
        EXPECT_EQ(Str(boundary), c.boundary) << c.line;
        EXPECT_EQ(Str(line), c.lineAfter) << c.line;
    }
}

} // namespace
