// tHttpClient: file uploads and multipart bodies, both reading local files through the disk
// manager.
#include "lib_base/diskman.h"
#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "platform/threads.h"
#include "web/httpclient.h"
#include "web/multipart.h"

#include <memory>

namespace {

// Size of the stack buffer the upload copies the file through, one send per filled piece.
constexpr int kFileRead = 2048;

// The files of a multipart body, read through the client's disk manager.
class DiskFiles : public tMultipartFiles {
public:
    // The disk manager is borrowed: it is neither owned nor freed here.
    explicit DiskFiles(tDiskManAbs* diskManager) : diskManager_(diskManager) {}

    // Loads the whole named file into bytes. A missing disk manager, or a path that ResolvePath
    // classes as 2, throws through AssertThrow. A failed open or a negative length returns false
    // through MultipartError. A short read logs the expected and read counts, clears bytes and
    // returns false. The handle is closed on every path after a successful open.
    bool Read(const tString& name, tString& bytes) override {
        if (diskManager_ == nullptr)
            AssertThrow("web/httpclient", __LINE__, "DiskManager not informed", false);
        tString resolved;
        if (diskManager_->ResolvePath(name.c_str(), resolved, 0, true) == 2) {
            AssertThrow("web/httpclient", __LINE__, "Only server path are allowed (multipart)",
                        false);
        }
        const int handle = diskManager_->FileOpen(resolved.c_str(), 0, 0, nullptr, true, false);
        if (handle == -1) {
            MultipartError("Fail to Open File", resolved.c_str());
            return false;
        }
        const int size = diskManager_->FileLength(handle);
        if (size < 0) {
            diskManager_->FileClose(handle);
            MultipartError("Error to read FileSize", nullptr);
            return false;
        }
        bytes.Resize(size);
        // The string is sized first and read into directly; an empty file skips the read, so n
        // stays 0 and matches size.
        const int n = size > 0 ? diskManager_->FileRead(handle, bytes.Ref()->Chars(), size) : 0;
        diskManager_->FileClose(handle);
        if (n != size) {
            logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
                   "\n[ERROR][SERVER] [%s %u] %s %d %s %d\n", "ThreadID",
                   platform::CurrentThreadId(), "Invalid File Size. Expected", size, "Readed", n);
            bytes.Clear();
            return false;
        }
        return true;
    }

private:
    tDiskManAbs* diskManager_;
};

// One attempt's file: a disk manager of its own and the handle it opened.
class UploadFile {
public:
    // Every Open first closes any earlier handle and makes a fresh local disk manager. A builder
    // called again on a retry therefore reopens the file without leaving the first handle open.
    ~UploadFile() { Close(); }

    bool Open(const tString& path) {
        Close();
        disk_ = std::make_unique<tDiskManLocal>("", "");
        handle_ = disk_->FileOpen(path.c_str(), 0, 0, nullptr, true, false);
        return handle_ != -1;
    }
    void Close() {
        // Closes only a valid handle and then resets, so the destructor may call it again after an
        // explicit Close.
        if (disk_ != nullptr && handle_ != -1) disk_->FileClose(handle_);
        handle_ = -1;
        disk_.reset();
    }
    // Both need a successful Open; after Close, disk_ is empty.
    int Length() { return disk_->FileLength(handle_); }
    int Read(char* buffer, int count) { return disk_->FileRead(handle_, buffer, count); }

private:
    std::unique_ptr<tDiskManLocal> disk_;
    int handle_ = -1;
};

} // namespace

bool tHttpClient::CheckMultipart(tString& line, tString& boundary, bool& hasContentType) {
    return CheckMultipartLine(line, boundary, hasContentType);
}

// The DiskFiles reader lives only for this call and reads through the client's disk manager.
bool tHttpClient::BuildMultipart(tString& body, const tString& boundary) {
    DiskFiles files(diskManager_);
    return BuildMultipartBody(body, boundary, files);
}

bool tHttpClient::PostXmlFile(const tString& url, const tString& query, const tString& filePath,
                              tString& response) {
    return PostFile(url, query, filePath, "text/xml", response);
}

// Each pass opens the file and sends the header through Transmit, then streams exactly the
// announced bytes, sends the trailing CRLFs and reads the answer. RepeatAfterUnauthorized decides
// whether to go round again, with repeats counting the passes.
bool tHttpClient::PostFile(const tString& url, const tString& query, const tString& filePath,
                           const tString& contentType, tString& response) {
    if (!ParseURL(url)) return false;
    BindCredentials();
    for (int repeats = 0;; ++repeats) {
        UploadFile file;
        int length = 0;
        // Transmit may call the builder more than once (the TLS client retries), so the file is
        // opened and measured anew each time.
        const Built built = Transmit([&](tString& request) {
            if (!file.Open(filePath)) return Built::Failed;
            length = file.Length();
            if (length < 0) return Built::Failed;
            // target_ is stored as well as sent, since AppendDigest hashes the same value.
            target_ = RequestTarget(query);
            contentType_.Clear();
            request = "POST ";
            request += target_;
            request.AppendChars(" HTTP/1.1\r\n");
            // The port belongs on the Host line as on every other request's.
            request += HostLine();
            request.AppendChars("Content-Type: ");
            request += contentType;
            request.AppendChars("\r\nContent-Length: ");
            request += IntToStr(length);
            request.AppendChars("\r\n\r\n");
            return Built::Ready;
        });
        if (built != Built::Ready) return false;

        // Exactly the announced bytes: a file that changed meanwhile must not leave the server
        // waiting for more, nor send it bytes it would take for the next request.
        char buffer[kFileRead];
        // The loop ends early on a read that returns nothing or an error, or on a failed send,
        // leaving left above zero.
        int left = length;
        while (left > 0) {
            const int n = file.Read(buffer, left < kFileRead ? left : kFileRead);
            if (n <= 0 || !SendAll(buffer, n)) break;
            left -= n;
        }
        file.Close();
        if (left > 0) {
            DropSocket();
            return false;
        }
        if (!SendAll("\r\n\r\n", 4)) return false;

        const bool read = ReadResponse();
        // Asked even when the read failed; response is set only when the read succeeded and no
        // repeat follows.
        if (RepeatAfterUnauthorized(repeats)) continue;
        if (read) response = body_;
        return read;
    }
}
