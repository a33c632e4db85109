/*
 * Recognises a multipart/form-data Content-Type line and expands a text description of parts into
 * a multipart body. CheckMultipartLine yields the boundary, which BuildMultipartBody then uses for
 * every delimiter. Errors go to the log through MultipartError. The body is replaced only once
 * every part has been built.
 */
#include "web/multipart.h"

#include "lib_base/logmsg.h"
#include "platform/threads.h"

const char* const kDefaultBoundary = "WebKitFormBoundary7MA4YWxkTrZu0gW";

void MultipartError(const char* text, const char* detail) {
    if (detail != nullptr) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][SERVER] [%s %u] %s %s\n", "ThreadID", platform::CurrentThreadId(), text,
               detail);
    } else {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][SERVER] [%s %u] %s\n", "ThreadID", platform::CurrentThreadId(), text);
    }
}

bool CheckMultipartLine(tString& line, tString& boundary, bool& hasContentType) {
    tString lower = line;
    lower.Lower();
    // hasContentType is set before any early return, so callers learn it even when the result is
    // false.
    hasContentType = lower.Find("content-type:") >= 0;
    if (!hasContentType) return false;
    const int multipart = lower.Find("multipart/form-data");
    if (multipart < 0) return false;
    const int at = lower.Find("boundary=", multipart);
    constexpr int kName = 9; // "boundary="
    // At least one character must follow "boundary=": for "...; boundary=abc" the boundary is
    // "abc", copied from the original line so its case is kept.
    if (at >= 0 && at + kName < line.Length()) {
        boundary = line.Copy(at + kName);
        return true;
    }
    boundary = kDefaultBoundary;
    // The line itself is rewritten, so whoever sends it announces the same default boundary the
    // body uses.
    line.AppendChars("; boundary=");
    line.AppendChars(kDefaultBoundary);
    return true;
}

bool BuildMultipartBody(tString& body, const tString& boundary, tMultipartFiles& files) {
    tString lower = body;
    lower.Lower();
    const char* const kDisposition = "content-disposition";
    // Without a single part there is nothing to build the body from.
    if (lower.Find(kDisposition) < 0) return false;
    tString delimiter("--");
    delimiter += boundary;
    delimiter.AppendChars("\r\n");

    tString out;
    int position = 0;
    while (position < body.Length()) {
        const int start = lower.Find(kDisposition, position);
        if (start < 0) break;
        // Each part runs from one Content-Disposition to the next one, or to the end of the body.
        int next = lower.Find(kDisposition, start + 1);
        if (next < 0) next = body.Length();
        const tString part = body.Copy(start, next - start);
        const tString lowerPart = lower.Copy(start, next - start);
        const int filename = lowerPart.Find("filename=");
        out += delimiter;
        out += part;
        if (filename >= 0) {
            // The file name is the text between the first two quotes after "filename=".
            const int open = part.FindChar('"', filename);
            const int close = open >= 0 ? part.FindChar('"', open + 1) : -1;
            if (close < 0) {
                MultipartError("Fail to locate file name in", part.c_str());
                return false;
            }
            tString bytes;
            if (!files.Read(part.Copy(open + 1, close - open - 1), bytes)) return false;
            const int lastLineFeed = part.RFindChar('\n');
            // A part ending in "\r\n" (at most two characters after its last line feed) already
            // ends its header line; otherwise a line end is added first.
            if (lastLineFeed < 0 || part.Length() - 1 - lastLineFeed > 2) out.AppendChars("\r\n");
            out.AppendChars("Content-Length: ");
            out += IntToStr(bytes.Length());
            out.AppendChars("\r\n\r\n");
            out += bytes;
            // The next delimiter starts on a line of its own (the closing one brings its own
            // line end).
            if (next < body.Length()) out.AppendChars("\r\n");
        }
        position = next;
    }
    // The closing delimiter "--boundary--" ends the body.
    out.AppendChars("\r\n--");
    out += boundary;
    out.AppendChars("--\r\n");
    body = out;
    return true;
}
