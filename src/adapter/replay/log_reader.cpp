#include "adapter/replay/log_reader.h"

#include "adapter/replay/log_text.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kChunk = 1 << 20;

bool StartsWithByteOrderMark(const char* bytes, std::size_t n) {
    const auto has = [&](const char* mark, std::size_t size) {
        return n >= size && std::memcmp(bytes, mark, size) == 0;
    };
    return has("\xEF\xBB\xBF", 3) || has("\xFE\xFF", 2) || has("\xFF\xFE", 2);
}

void DropCarriageReturns(std::string* line) {
    if (line->find('\r') != std::string::npos)
        line->erase(std::remove(line->begin(), line->end(), '\r'), line->end());
    if (line->size() > replay::kMaxLineLength) line->resize(replay::kMaxLineLength);
}

} // namespace

ReplayLogReader::ReplayLogReader() = default;

ReplayLogReader::~ReplayLogReader() { close(); }

bool ReplayLogReader::open(const QString& path) {
    close();
    file_ = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file_ == nullptr) return false;
    fill();
    if (StartsWithByteOrderMark(buffer_.data(), buffer_.size())) {
        std::fclose(file_);
        file_ = nullptr;
        buffer_.clear();
        unicodeFile_ = std::make_unique<QFile>(path);
        if (!unicodeFile_->open(QIODevice::ReadOnly | QIODevice::Text)) {
            unicodeFile_.reset();
            return false;
        }
        unicode_ = std::make_unique<QTextStream>(unicodeFile_.get());
    }
    return true;
}

void ReplayLogReader::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    unicode_.reset();
    unicodeFile_.reset();
    buffer_.clear();
    at_ = 0;
}

bool ReplayLogReader::fill() {
    at_ = 0;
    buffer_.resize(kChunk);
    const std::size_t n = file_ != nullptr ? std::fread(&buffer_[0], 1, kChunk, file_) : 0;
    buffer_.resize(n);
    return n > 0;
}

bool ReplayLogReader::readLine(std::string* line) {
    if (unicode_ != nullptr) {
        if (unicode_->atEnd()) return false;
        *line = unicode_->readLine().toLocal8Bit().toStdString();
        DropCarriageReturns(line);
        return true;
    }
    line->clear();
    bool any = false;
    for (;;) {
        if (at_ >= buffer_.size() && !fill()) {
            if (any) DropCarriageReturns(line);
            return any;
        }
        any = true;
        const char* begin = buffer_.data() + at_;
        const std::size_t left = buffer_.size() - at_;
        const void* newline = std::memchr(begin, '\n', left);
        const std::size_t length =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin)
                               : left;
        // An overlong line keeps its start; the rest up to its end is passed over.
        const std::size_t room = replay::kMaxLineLength - std::min(line->size(), replay::kMaxLineLength);
        line->append(begin, std::min(length, room));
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
        onLine(line);
        at = end + 1;
    }
}
