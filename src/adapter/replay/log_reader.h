// Reads a recorded log line by line as a text-mode reader does: a line ends at "\n", and every
// "\r" is dropped (logs recorded on Windows end their lines with "\r\n"). The bytes are the
// log's own code-page 1252 text; a log that starts with a Unicode byte-order mark is decoded from
// that encoding and handed over in code page 1252. Either way the file is read in chunks of a
// mebibyte, and no line is held beyond the reader's cap: a longer line ends the reading.
#pragma once

#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QTextDecoder;

class ReplayLogReader {
public:
    // maxLine: the longest line handed over, in bytes of code page 1252 (at most 1 GiB).
    explicit ReplayLogReader(std::size_t maxLine = std::size_t{16} << 20);
    ~ReplayLogReader();
    ReplayLogReader(const ReplayLogReader&) = delete;
    ReplayLogReader& operator=(const ReplayLogReader&) = delete;

    bool open(const QString& path);
    // The file open as fd (read from its start through a descriptor of its own).
    bool open(int fd);
    // The next line into *line; false at the end, and for a line longer than the cap (then
    // overlong() is true and nothing more is read).
    bool readLine(std::string* line);
    bool overlong() const { return overlong_; }
    void close();

    // The number of lines of the file (a last line without an end counts). between (when given)
    // is called before each megabyte is counted, and may throw to stop the count.
    static long long countLines(const QString& path, const std::function<void()>& between = {});
    // The same for the file open as fd, read by position (its own position stays).
    static long long countLines(int fd, const std::function<void()>& between = {});

private:
    bool Start(std::FILE* file);
    bool fill();

    std::size_t maxLine_;
    std::FILE* file_ = nullptr;
    // The chunk read last (never cleared: every byte used is read first), and what is taken
    // from: the chunk itself, or its text decoded.
    std::unique_ptr<char[]> chunk_;
    std::size_t chunkSize_ = 0;
    bool chunkTaken_ = true;
    std::string decoded_;
    const char* buffer_ = nullptr;
    std::size_t bufferSize_ = 0;
    std::size_t at_ = 0;
    bool overlong_ = false;
    // The decoder of a log with a byte-order mark.
    std::unique_ptr<QTextDecoder> decoder_;
};

// Splits bytes held in memory into lines by the same rules (for logs that are not files); lines
// longer than 64 MiB are cut there.
void ForEachLogLine(std::string_view bytes, const std::function<void(std::string_view)>& onLine);
