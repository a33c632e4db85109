#include "adapter/replay/log_reader.h"

#include "adapter/replay/log_text.h"

#include <QFile>
#include <QTextCodec>
#include <QTextDecoder>
#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Positions in a line's layout are 32-bit numbers.
constexpr std::size_t kLongestCap = std::size_t{1} << 30;
// The most a long line reserves at once; longer ones (a cap set that high) grow from there.
constexpr std::size_t kLongLineRoom = std::size_t{256} << 20;

bool StartsWithByteOrderMark(const std::string& bytes) {
    const auto has = [&](const char* mark, std::size_t size) {
        return bytes.size() >= size && std::memcmp(bytes.data(), mark, size) == 0;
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
    file_ = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file_ == nullptr) return false;
    // The first chunk is read raw to look for a mark; the decoder, when there is one, starts
    // from those same bytes (and drops the mark itself).
    raw_.resize(kChunk);
    raw_.resize(std::fread(&raw_[0], 1, kChunk, file_));
    if (StartsWithByteOrderMark(raw_)) {
        QTextCodec* codec = QTextCodec::codecForUtfText(QByteArray::fromRawData(
            raw_.data(), static_cast<int>(std::min<std::size_t>(raw_.size(), 4))));
        decoder_.reset(codec->makeDecoder());
    }
    buffer_.clear();
    at_ = 0;
    return true;
}

void ReplayLogReader::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    decoder_.reset();
    raw_.clear();
    buffer_.clear();
    at_ = 0;
    overlong_ = false;
}

bool ReplayLogReader::fill() {
    at_ = 0;
    if (raw_.empty() && file_ != nullptr) {
        raw_.resize(kChunk);
        raw_.resize(std::fread(&raw_[0], 1, kChunk, file_));
    }
    if (raw_.empty()) {
        buffer_.clear();
        return false;
    }
    if (decoder_ != nullptr) {
        // A character cut between two chunks stays in the decoder until the next one.
        const QByteArray text =
            decoder_->toUnicode(raw_.data(), static_cast<int>(raw_.size())).toLocal8Bit();
        buffer_.assign(text.constData(), static_cast<std::size_t>(text.size()));
    } else {
        buffer_.swap(raw_);
    }
    raw_.clear();
    return true;
}

bool ReplayLogReader::readLine(std::string* line) {
    line->clear();
    if (overlong_) return false;
    bool any = false;
    for (;;) {
        if (at_ >= buffer_.size()) {
            if (!fill()) {
                if (any) DropCarriageReturns(line);
                return any;
            }
            if (buffer_.empty()) continue; // a chunk that decoded to nothing yet
        }
        any = true;
        const char* begin = buffer_.data() + at_;
        const std::size_t left = buffer_.size() - at_;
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

long long ReplayLogReader::countLines(const QString& path) {
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file == nullptr) return 0;
    std::string chunk(kChunk, '\0');
    long long lines = 0;
    char last = '\n';
    std::size_t n;
    while ((n = std::fread(&chunk[0], 1, chunk.size(), file)) > 0) {
        lines += std::count(chunk.begin(), chunk.begin() + static_cast<long>(n), '\n');
        last = chunk[n - 1];
    }
    std::fclose(file);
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
