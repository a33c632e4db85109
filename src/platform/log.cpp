#include "platform/log.h"

#include "platform/plain_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nexlog {

namespace {

// Seconds since the process started, as "(  12.345s)".
class UptimeFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto elapsed = std::chrono::steady_clock::now() - start();
        const double seconds = std::chrono::duration<double>(elapsed).count();
        char text[32];
        const int n = std::snprintf(text, sizeof text, "(%8.3fs)", seconds);
        dest.append(text, text + n);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UptimeFlag>();
    }
    static std::chrono::steady_clock::time_point start() {
        static const auto t0 = std::chrono::steady_clock::now();
        return t0;
    }
};

constexpr const char* kPattern = "%* [%6t] %20s:%-4# | %v";

// Our verbosity runs from FATAL (-3) up to 9; spdlog's levels run the other way.
spdlog::level::level_enum ToLevel(int verbosity) {
    if (verbosity <= Verbosity_FATAL)
        return spdlog::level::critical;
    if (verbosity == Verbosity_ERROR)
        return spdlog::level::err;
    if (verbosity == Verbosity_WARNING)
        return spdlog::level::warn;
    if (verbosity == Verbosity_INFO)
        return spdlog::level::info;
    if (verbosity <= 4)
        return spdlog::level::debug;
    return spdlog::level::trace;
}

// Below every verbosity: what no sink takes.
constexpr int kNoVerbosity = Verbosity_FATAL - 1;

struct State {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<spdlog::sinks::stderr_sink_mt> stderrSink;
    int stderrVerbosity = Verbosity_INFO; // kNoVerbosity once switched off
    int fileVerbosity = kNoVerbosity;     // the highest of the files'
};

State& state() {
    static State s;
    return s;
}

// The highest verbosity a sink takes, read without a lock by every record (and by the crash
// handler): standard error at INFO until Init or StderrOff say otherwise.
std::atomic<int> gTaken{Verbosity_INFO};

// Called with the state's mutex held, after each change of a sink.
void UpdateTaken(const State& s) {
    gTaken.store(std::max(s.stderrVerbosity, s.fileVerbosity), std::memory_order_relaxed);
}

std::unique_ptr<spdlog::formatter> MakeFormatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<UptimeFlag>('*').set_pattern(kPattern);
    return formatter;
}

// The logger exists from the first record on, writing to standard error, so that nothing a
// library prints before Init is lost or, worse, written to standard output.
std::shared_ptr<spdlog::logger> Logger() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.logger) {
        UptimeFlag::start();
        s.stderrSink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        s.stderrSink->set_formatter(MakeFormatter());
        s.stderrSink->set_level(ToLevel(Verbosity_INFO));
        s.logger = std::make_shared<spdlog::logger>("nexal", s.stderrSink);
        s.logger->set_level(spdlog::level::trace);
        s.logger->flush_on(spdlog::level::trace);
        s.stderrVerbosity = Verbosity_INFO;
        s.fileVerbosity = kNoVerbosity;
        UpdateTaken(s);
    }
    return s.logger;
}

int ParseVerbosity(const char* text) {
    if (text == nullptr || *text == '\0')
        return Verbosity_INFO;
    if (std::strcmp(text, "FATAL") == 0)
        return Verbosity_FATAL;
    if (std::strcmp(text, "ERROR") == 0)
        return Verbosity_ERROR;
    if (std::strcmp(text, "WARNING") == 0)
        return Verbosity_WARNING;
    if (std::strcmp(text, "INFO") == 0)
        return Verbosity_INFO;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0')
        return Verbosity_INFO;
    return n < Verbosity_FATAL ? Verbosity_FATAL : (n > Verbosity_MAX ? Verbosity_MAX : int(n));
}

// The log file, written through a descriptor that OpenLogFile checked.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LogFileSink(std::FILE* file) : file_(file) {}
    ~LogFileSink() override { std::fclose(file_); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::fwrite(formatted.data(), 1, formatted.size(), file_);
    }
    void flush_() override { std::fflush(file_); }

private:
    std::FILE* file_;
};

// The log holds a whole session, tokens masked but everything else in it: a file made here is
// readable by its owner only. A file that already exists is the user's to keep: nothing in it is
// emptied and its mode stays as it is, the log goes on at its end. A name that another user
// prepared (a link to a file of ours, a file of theirs, a pipe) is refused before anything is
// written. Writes append, so that nothing another writer added is overwritten.
std::FILE* OpenLogFile(const char* path, std::string* why) {
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path, flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) fd = ::open(path, flags);
    if (fd < 0) {
        *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    const char* refused = nullptr;
    if (::fstat(fd, &st) != 0)
        refused = "it cannot be examined";
    else if (!S_ISREG(st.st_mode))
        refused = "it is not a regular file";
    else if (st.st_uid != ::geteuid())
        refused = "it belongs to another user";
    else if (st.st_nlink != 1)
        refused = "it has other names (hard links)";
    std::FILE* file = refused == nullptr ? ::fdopen(fd, "a") : nullptr;
    if (file == nullptr) {
        *why = refused != nullptr ? refused : std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

} // namespace

void Init(int& argc, char* argv[], const char* verbosityFlag) {
    auto logger = Logger();
    const std::size_t flagLength = std::strlen(verbosityFlag);
    int stderrVerbosity = Verbosity_INFO;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, verbosityFlag, flagLength) == 0) {
            const char* value = arg + flagLength;
            if (*value == '=')
                ++value;
            if (*value == '\0' && i + 1 < argc && argv[i + 1][0] != '-')
                value = argv[++i];
            stderrVerbosity = ParseVerbosity(value);
            continue;
        }
        argv[out++] = argv[i];
    }
    argc = out;
    if (argv != nullptr)
        argv[argc] = nullptr;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stderrSink->set_level(ToLevel(stderrVerbosity));
        s.stderrVerbosity = stderrVerbosity;
        UpdateTaken(s);
    }
}

bool AddFile(const char* path, bool /*truncate*/, int verbosity) {
    auto logger = Logger();
    std::string why;
    std::FILE* file = OpenLogFile(path, &why);
    if (file == nullptr) {
        logger->error("The log file {} is not used: {}", platform::PlainText(path), why);
        return false;
    }
    auto sink = std::make_shared<LogFileSink>(file);
    sink->set_formatter(MakeFormatter());
    sink->set_level(ToLevel(verbosity));
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logger->sinks().push_back(sink);
    s.fileVerbosity = std::max(s.fileVerbosity, verbosity);
    UpdateTaken(s);
    return true;
}

void StderrOff() {
    Logger();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stderrSink->set_level(spdlog::level::off);
    s.stderrVerbosity = kNoVerbosity;
    UpdateTaken(s);
}

void Reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.logger.reset();
    s.stderrSink.reset();
    s.stderrVerbosity = Verbosity_INFO;
    s.fileVerbosity = kNoVerbosity;
    UpdateTaken(s);
}

bool IsEnabled(int verbosity) {
    return verbosity <= gTaken.load(std::memory_order_relaxed);
}

void Write(int verbosity, const char* file, unsigned line, std::string_view text) {
    auto logger = Logger();
    logger->log(spdlog::source_loc{file, int(line), ""}, ToLevel(verbosity), "{}", text);
    if (verbosity <= Verbosity_FATAL) {
        logger->flush();
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
}

void Logf(int verbosity, const char* file, unsigned line, const char* format, ...) {
    if (verbosity > Verbosity_FATAL && !IsEnabled(verbosity))
        return;
    // A record quotes what others named (a path, an address, a server's words) and is read in a
    // terminal: it is one plain line, whatever it quotes.
    va_list args;
    va_start(args, format);
    const std::optional<std::string> text = platform::PlainLineV(format, args);
    va_end(args);
    Write(verbosity, file, line, text ? std::string_view(*text) : "(bad log format)");
}

} // namespace nexlog
