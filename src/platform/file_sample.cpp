/*
 * Samples a regular file through one descriptor. SampleOpenFile takes the size and modification
 * time from fstat, then reads the head and the tail at fixed offsets.
 */
#include "platform/file_sample.h"

#include "platform/read_at.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The size bytes at offset, fewer only at the end of the file.
bool ReadPart(int fd, std::int64_t offset, std::size_t size, std::string* bytes) {
    bytes->assign(size, '\0');
    const long long got = ReadAt(fd, bytes->data(), size, offset);
    // A failed read (negative) leaves the string empty and returns false; a short read at the end
    // of the file keeps only what came.
    bytes->resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return got >= 0;
}

} // namespace

bool SampleFile(const std::string& path, std::size_t edge, FileSample* sample) {
    *sample = FileSample{};
    const int fd = OpenRegularFile(path.c_str());
    if (fd < 0) return false;
    const bool read = SampleOpenFile(fd, edge, sample);
    // errno is kept across close, so the caller sees why the sampling failed and not how the close
    // went.
    const int error = errno;
    ::close(fd);
    errno = error;
    return read;
}

bool SampleOpenFile(int fd, std::size_t edge, FileSample* sample) {
    *sample = FileSample{};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    sample->size = st.st_size;
    sample->modifiedSeconds = st.st_mtim.tv_sec;
    sample->modifiedNanoseconds = st.st_mtim.tv_nsec;
    if (!ReadPart(fd, 0, edge, &sample->head)) return false;
    // The tail starts after the head at the earliest: no byte is read twice.
    const std::int64_t rest = st.st_size - static_cast<std::int64_t>(sample->head.size());
    const std::size_t tail =
        rest > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(rest, edge)) : 0;
    return tail == 0 ||
           ReadPart(fd, st.st_size - static_cast<std::int64_t>(tail), tail, &sample->tail);
}

} // namespace platform
