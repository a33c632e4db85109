#include "adapter/replay/log_reader.h"

#include "adapter/replay/log_text.h"
#include "platform/read_at.h"

#include <QFile>
#include <QTextCodec>
#include <QTextDecoder>
#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Positions in a line's layout are 32-bit numbers.
constexpr std::size_t kLongestCap = std::size_t{1} << 30;
// The most a long line reserves at once; longer ones (a cap set that high) grow from there.
constexpr std::size_t kLongLineRoom = std::size_t{256} << 20;

bool StartsWithByteOrderMark(const char* bytes, std::size_t size) {
    const auto has = [&](const char* mark, std::size_t n) {
        return size >= n && std::memcmp(bytes, mark, n) == 0;
    };
    return has("\xEF\xBB\xBF", 3) || has("\xFE\xFF", 2) || has("\xFF\xFE", 2);
}

void DropCarriageReturns(std::string* line) {
    if (line->find('\r') != std::string::npos)
        line->erase(std::remove(line->begin(), line->end(), '\r'), line->end());
}

} // namespace

ReplayLogReader::ReplayLogReader(std::size_t maxLine)
    : maxLine_(std::min(std::max<std::size_t>(maxLine, 1), kLongestCap)) {}

ReplayLogReader::~ReplayLogReader() { close(); }

bool ReplayLogReader::open(const QString& path) {
    close();
    return Start(std::fopen(QFile::encodeName(path).constData(), "rb"));
}

bool ReplayLogReader::open(int fd) {
    close();
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy < 0) return false;
    std::FILE* file = ::lseek(copy, 0, SEEK_SET) == 0 ? ::fdopen(copy, "rb") : nullptr;
    if (file == nullptr) ::close(copy);
    return Start(file);
}

bool ReplayLogReader::Start(std::FILE* file) {
    file_ = file;
    if (file_ == nullptr) return false;
    if (chunk_ == nullptr) chunk_.reset(new char[kChunk]);
    // The first chunk is read here to look for a mark; the decoder, when there is one, starts
    // from those same bytes (and drops the mark itself).
    chunkSize_ = std::fread(chunk_.get(), 1, kChunk, file_);
    chunkTaken_ = false;
    if (StartsWithByteOrderMark(chunk_.get(), chunkSize_)) {
        QTextCodec* codec = QTextCodec::codecForUtfText(QByteArray::fromRawData(
            chunk_.get(), static_cast<int>(std::min<std::size_t>(chunkSize_, 4))));
        decoder_.reset(codec->makeDecoder());
    }
    return true;
}

void ReplayLogReader::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    decoder_.reset();
    chunkSize_ = 0;
    chunkTaken_ = true;
    decoded_.clear();
    buffer_ = nullptr;
    bufferSize_ = 0;
    at_ = 0;
    overlong_ = false;
}

bool ReplayLogReader::fill() {
    at_ = 0;
    if (chunkTaken_) {
        chunkSize_ = file_ != nullptr ? std::fread(chunk_.get(), 1, kChunk, file_) : 0;
        chunkTaken_ = false;
    }
    if (chunkSize_ == 0) {
        bufferSize_ = 0;
        return false;
    }
    chunkTaken_ = true;
    if (decoder_ != nullptr) {
        // A character cut between two chunks stays in the decoder until the next one.
        const QByteArray text =
            decoder_->toUnicode(chunk_.get(), static_cast<int>(chunkSize_)).toLocal8Bit();
        decoded_.assign(text.constData(), static_cast<std::size_t>(text.size()));
        buffer_ = decoded_.data();
        bufferSize_ = decoded_.size();
    } else {
        buffer_ = chunk_.get();
        bufferSize_ = chunkSize_;
    }
    return true;
}

bool ReplayLogReader::readLine(std::string* line) {
    line->clear();
    if (overlong_) return false;
    bool any = false;
    for (;;) {
        if (at_ >= bufferSize_) {
            if (!fill()) {
                if (any) DropCarriageReturns(line);
                return any;
            }
            if (bufferSize_ == 0) continue; // a chunk that decoded to nothing yet
        }
        any = true;
        const char* begin = buffer_ + at_;
        const std::size_t left = bufferSize_ - at_;
        const void* newline = std::memchr(begin, '\n', left);
        const std::size_t length =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin)
                               : left;
        // Carriage returns count: the cap bounds what is held, before they are dropped.
        if (length > maxLine_ - line->size()) {
            overlong_ = true;
            line->clear();
            return false;
        }
        // A line longer than a chunk gets its room at once: growing it by doubling would hold
        // the old copy beside the new one, half as much again as the line.
        if (line->size() + length > std::max(line->capacity(), kChunk))
            line->reserve(std::min(maxLine_, kLongLineRoom));
        line->append(begin, length);
        at_ += length;
        if (newline != nullptr) {
            ++at_;
            DropCarriageReturns(line);
            return true;
        }
    }
}

long long ReplayLogReader::countLines(const QString& path, const std::function<void()>& between) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    const long long lines = countLines(fd, between);
    ::close(fd);
    return lines;
}

long long ReplayLogReader::countLines(int fd, const std::function<void()>& between) {
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    long long lines = 0;
    long long at = 0;
    char last = '\n';
    for (;;) {
        const long long n = platform::ReadAt(fd, chunk.get(), kChunk, at);
        if (n <= 0) break;
        if (between) between();
        lines += std::count(chunk.get(), chunk.get() + n, '\n');
        last = chunk[n - 1];
        at += n;
    }
    return last == '\n' ? lines : lines + 1;
}

void ForEachLogLine(std::string_view bytes, const std::function<void(std::string_view)>& onLine) {
    std::string line;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) end = bytes.size();
        line.assign(bytes.substr(at, end - at));
        DropCarriageReturns(&line);
        if (line.size() > replay::kMaxLineLength) line.resize(replay::kMaxLineLength);
        onLine(line);
        at = end + 1;
    }
}
