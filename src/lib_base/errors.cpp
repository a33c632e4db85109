#include "lib_base/errors.h"

#include "lib_base/console.h"
#include "lib_base/logmsg.h"
#include "lib_base/tr.h"
#include "platform/stack_trace.h"
#include "platform/system_error.h"
#include "platform/threads.h"

#include <QByteArray>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

} // namespace

// --- the exception

tAssertException::tAssertException(const char* file_, int line_, const char* message_, bool silent_)
    : file(CopyText(file_)), message(CopyText(message_)), line(line_), silent(silent_) {}

tAssertException::~tAssertException() {
    delete[] file;
    delete[] message;
}

// --- reporting

void AssertThrow(const char* file, int line, const char* message, bool silent) {
    // The line is built only for a sink that takes it: hostile input can make failures by the
    // thousand, and without a sink each would format a time stamp for nothing.
    if (!silent && LogSinkInstalled()) {
        tString now;
        now.FormatNow();
        // Built from bytes: the message and the file are already 8-bit text, and a round trip
        // through QString could change bytes the locale codec does not map.
        QByteArray text(now.c_str());
        text += TrLocal("[Thread ");
        text += QByteArray::number(platform::CurrentThreadId());
        text += TrLocal("] [THROW] ");
        text += message != nullptr ? message : "Assert";
        text += TrLocal(" at file ");
        text += file != nullptr ? file : "NULL";
        text += TrLocal(" line ");
        text += QByteArray::number(line);
        text += '\n';
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_FATAL, -1, nullptr, nullptr, nullptr,
               "\n[FATAL][SERVER] %s", text.constData());
    }
    throw new tAssertException(file, line, message, silent);
}

void AssertThrowTr(const char* file, int line, const char* text) {
    if (text == nullptr) AssertThrow(file, line, nullptr, false);
    const QByteArray local = TrLocal(text);
    AssertThrow(file, line, local.constData(), false);
}

void AssertAllocFailure(const char* file, int line, std::uint64_t bytes) {
    QByteArray text = TrLocal("Memory Allocation Failure");
    const int n = std::snprintf(nullptr, 0, "%s ( %u bytes )", text.constData(),
                                static_cast<unsigned>(bytes));
    QByteArray message(n > 0 ? n : 0, '\0');
    std::snprintf(message.data(), static_cast<std::size_t>(message.size()) + 1, "%s ( %u bytes )",
                  text.constData(), static_cast<unsigned>(bytes));
    AssertThrow(file, line, message.constData(), false);
}

// --- error texts

char* LastErrorText(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return buffer;
    const int code = platform::LastSystemError();
    const std::string message = platform::SystemErrorMessage(code);
    // The system's messages are measured as they come from the Windows message table, which
    // ends each one with "\r\n" that the result leaves out.
    const int n = message.empty() ? 0 : static_cast<int>(message.size()) + 2;
    if (n > 0 && size >= n + 14)
        std::snprintf(buffer, static_cast<std::size_t>(size), "%s (0x%x)", message.c_str(),
                      static_cast<unsigned>(code));
    else
        buffer[0] = '\0';
    return buffer;
}

const char* ErrnoText(unsigned number) {
    // Keyed by symbolic name: this platform numbers several of these errors differently from
    // the runtime the texts were written for.
    struct Row {
        int number;
        const char* text;
    };
    static const Row kRows[] = {
        {0, "Success"},
        {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},
        {ESRCH, "No such process"},
        {EINTR, "Interrupted function"},
        {EIO, "I/O error"},
        {ENXIO, "No such device or address"},
        {E2BIG, "Argument list too long"},
        {ENOEXEC, "Exec format error"},
        {EBADF, "Bad file number"},
        {ECHILD, "No spawned processes"},
        {EAGAIN, "No more processes or not enough memory or maximum nesting level reached"},
        {ENOMEM, "Not enough memory"},
        {EACCES, "Permission denied"},
        {EFAULT, "Bad address"},
        {EBUSY, "Device or resource busy"},
        {EEXIST, "File exists"},
        {EXDEV, "Cross-device link"},
        {ENODEV, "No such device"},
        {ENOTDIR, "Not a directory"},
        {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},
        {ENFILE, "Too many files open in system"},
        {EMFILE, "Too many open files"},
        {ENOTTY, "Inappropriate I/O control operation"},
        {EFBIG, "File too large"},
        {ENOSPC, "No space left on device"},
        {ESPIPE, "Invalid seek"},
        {EROFS, "Read-only file system"},
        {EMLINK, "Too many links"},
        {EPIPE, "Broken pipe"},
        {EDOM, "Math argument"},
        {ERANGE, "Result too large"},
        {EDEADLK, "Resource deadlock would occur"},
        {ENAMETOOLONG, "Filename too long"},
        {ENOLCK, "No locks available"},
        {ENOSYS, "Function not supported"},
        {ENOTEMPTY, "Directory not empty"},
        {EILSEQ, "Illegal byte sequence"},
        // "String was truncated" (STRUNCATE) has no errno on this platform.
    };
    for (const Row& row : kRows)
        if (static_cast<unsigned>(row.number) == number) return row.text;
    return "UNKNOW ERROR (WIN)";
}

// --- stack and termination

tString StackTraceText() {
    tString text;
    try {
        // Frame 0 is this routine; the rest are numbered from 1.
        const std::vector<std::string> frames = platform::CaptureStack(1024);
        for (std::size_t i = 1; i < frames.size(); ++i) {
            tString line;
            line.sprintf("  [%d] %s\n", static_cast<int>(i), frames[i].c_str());
            text += line;
        }
    } catch (...) {
        text.AppendChars("Exception to Retrieve Stack \n");
    }
    return text;
}

void TerminateHandler() {
    tString now;
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_FATAL, -1, nullptr, nullptr, nullptr,
           "\n[FATAL][SERVER] [ThreadID %u] [%s] Terminate Handler Called\n",
           platform::CurrentThreadId(), now.GetCurrentTimeText());
    const tString stack = StackTraceText();
    ConsolePrintf("*** Stack Trace \n%s", stack.c_str());
    ConsolePrintf("*** End of Stack Trace\n \n");
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_FATAL, -1, nullptr, nullptr, nullptr,
           "\n[FATAL][SERVER] [ThreadID %u] [%s] Calling Abort() \n", platform::CurrentThreadId(),
           now.GetCurrentTimeText());
    std::abort();
}

void BreakIntoDebugger() {
    std::raise(SIGTRAP);
}
