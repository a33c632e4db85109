// A file's sample: its first and last bytes, the tail never repeating a byte of the head, read
// through one descriptor that never waits on a pipe.
#include "platform/file_sample.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

// Named: the test files of this program are built as one unit.
namespace file_sample {

constexpr std::size_t kEdge = 64 * 1024;

// Bytes that differ at every position a sample could start or end on.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

TEST(FileSampleTest, HeadAndTailMeetWithoutOverlapAtEverySizeAroundTheEdge) {
    const struct {
        std::size_t size;
        std::size_t tail; // bytes of the tail
    } cases[] = {
        {0, 0},
        {1, 0},
        {kEdge - 1, 0},
        {kEdge, 0},
        {kEdge + 1, 1},
        {2 * kEdge - 1, kEdge - 1},
        {2 * kEdge, kEdge},
        {2 * kEdge + 1, kEdge},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = Pattern(c.size);
        const std::string path = dir.File("file" + std::to_string(c.size));
        testsupport::WriteFile(path, bytes);
        platform::FileSample sample;
        ASSERT_TRUE(platform::SampleFile(path, kEdge, &sample));
        EXPECT_EQ(sample.size, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(sample.head, bytes.substr(0, kEdge));
        EXPECT_EQ(sample.tail, bytes.substr(c.size - c.tail));
    }
}

TEST(FileSampleTest, APipeIsRefusedAtOnce) {
    testsupport::TempDir dir;
    const std::string path = dir.File("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    platform::FileSample sample;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::SampleFile(path, kEdge, &sample));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace file_sample
