// The handle commands: files opened, created, read, written, positioned, measured and closed
// under the disk manager's handle numbers, and the last file-error code.
#include "lib_base/diskman.h"
#include "messages/catalogue.h"
#include "platform/log.h"
#include "remote/tfileman.h"
#include "remote/tfileman_text.h"

namespace {

// The server's 32-bit handle as the disk manager's number. A number outside its table (0, one
// never issued, or a "negative" one) makes the disk manager throw; the file manager answers
// the failure value set before the call.
int DiskHandle(uint32_t handle) {
    return static_cast<int>(handle);
}

constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

} // namespace

tFileManIO::tFileManIO() : disk_(std::make_unique<tDiskManLocal>("", "")) {}

tFileManIO::~tFileManIO() = default;

bool tFileManIO::HandleFileIoMessage(TReceiveMessage* message) {
    tDiskManLocal& dm = *disk_;
    // Each answer starts as its failure value, which stands when the disk manager refuses the
    // handle by throwing.
    switch (message->GetCode()) {
    case MESSAGE_YB_GETFILESIZE::CODE: {
        auto* m = static_cast<MESSAGE_YB_GETFILESIZE*>(message);
        m->size = -1;
        m->size = dm.FileLength(DiskHandle(m->handle));
        return true;
    }
    case MESSAGE_YB_FILECLOSE::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILECLOSE*>(message);
        m->result = dm.FileClose(DiskHandle(m->handle));
        return true;
    }
    case MESSAGE_YB_FILECREATE::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILECREATE*>(message);
        m->handle = kNoHandle;
        filemantext::PreparePath(m->path, m->lowerCase);
        m->handle =
            static_cast<uint32_t>(dm.FileCreate(m->path.c_str(), m->unused, 0, m->lowerCase));
        return true;
    }
    case MESSAGE_YB_FILEERROR::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEERROR*>(message);
        m->errorCode = dm.LastError();
        return true;
    }
    case MESSAGE_YB_FILEOPEN::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEOPEN*>(message);
        m->handle = kNoHandle;
        int mode = m->mode;
        if (mode == 0 && filemantext::IsDevicePath(m->path)) mode = 66;
        const tString settings(m->device);
        filemantext::PreparePath(m->path, m->lowerCase);
        m->handle = static_cast<uint32_t>(
            dm.FileOpen(m->path.c_str(), mode, 0, settings == "NULL" ? nullptr : settings.c_str(),
                        m->lowerCase, false));
        return true;
    }
    case MESSAGE_YB_FILEREAD::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEREAD*>(message);
        m->bytesRead = -1;
        m->data.Free();
        const int handle = DiskHandle(m->handle);
        if (m->count < 0) {
            // No data field has that size: the disk manager refuses the count itself, so that
            // YB_FILEERROR reports it.
            m->bytesRead = dm.FileRead(handle, nullptr, m->count);
            return true;
        }
        if (m->count > kMaxReadCount) {
            LOG_F(WARNING, "YB_FILEREAD of %d bytes refused: more than %d", m->count,
                  kMaxReadCount);
            return true;
        }
        dm.CheckHandle(handle); // refuses a number outside the table before the allocation
        // The answer carries count bytes whatever was read; the rest stay zero.
        m->data.Resize(m->count);
        m->bytesRead = dm.FileRead(handle, m->data.GetData(), m->count);
        return true;
    }
    case MESSAGE_YB_FILEREADSTRING::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEREADSTRING*>(message);
        m->bytesRead = -1;
        m->bytesRead = dm.FileReadString(DiskHandle(m->handle), m->text, m->count);
        return true;
    }
    case MESSAGE_YB_FILESEEK::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILESEEK*>(message);
        m->position = -1;
        m->position = dm.FileSeek(DiskHandle(m->handle), m->offset, m->origin);
        return true;
    }
    case MESSAGE_YB_FILESEEK64::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILESEEK64*>(message);
        m->position = -1;
        m->position = dm.FileSeek(DiskHandle(m->handle), m->offset, m->origin);
        return true;
    }
    case MESSAGE_YB_FILEWRITE::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEWRITE*>(message);
        m->bytesWritten = -1;
        m->bytesWritten =
            dm.FileWrite(DiskHandle(m->handle), m->data.GetData(), m->data.GetLength());
        return true;
    }
    case MESSAGE_YB_FILEWRITESTRING::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEWRITESTRING*>(message);
        m->bytesWritten = -1;
        m->bytesWritten = dm.FileWriteString(DiskHandle(m->handle), m->text.c_str());
        return true;
    }
    default:
        // The three z-archive codes (YB_ZZIP, YB_ZUNZIP, YB_ZLIST) among them: not answered here.
        return false;
    }
}
