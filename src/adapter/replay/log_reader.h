// Reads a recorded log line by line as a text-mode reader does: a line ends at "\n", and every
// "\r" is dropped (logs recorded on Windows end their lines with "\r\n"). The bytes are the
// log's own code-page 1252 text; a log that starts with a Unicode byte-order mark is decoded from
// that encoding and handed over in code page 1252.
#pragma once

#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QTextStream;
class QFile;

class ReplayLogReader {
public:
    ReplayLogReader();
    ~ReplayLogReader();
    ReplayLogReader(const ReplayLogReader&) = delete;
    ReplayLogReader& operator=(const ReplayLogReader&) = delete;

    bool open(const QString& path);
    // The next line into *line; false at the end.
    bool readLine(std::string* line);
    void close();

    // The number of lines of the file (a last line without an end counts).
    static long long countLines(const QString& path);

private:
    bool fill();

    std::FILE* file_ = nullptr;
    std::string buffer_;
    std::size_t at_ = 0;
    // The decoding reader of a log with a byte-order mark.
    std::unique_ptr<QFile> unicodeFile_;
    std::unique_ptr<QTextStream> unicode_;
};

// Splits bytes held in memory into lines by the same rules (for logs that are not files).
void ForEachLogLine(std::string_view bytes, const std::function<void(std::string_view)>& onLine);
