// The file manager's front: the guard that keeps the server's commands from throwing, and the
// path commands (containers, folders, copies, renames, deletes, listings, times, attributes,
// disk space and the CRC-32 of an open file).
#include "remote/tfileman.h"

#include "lib/ybcrc32.h"
#include "lib_base/diskman.h"
#include "lib_base/errors.h"
#include "lib_base/msgtrace.h"
#include "messages/catalogue.h"
#include "platform/host_path.h"
#include "platform/log.h"
#include "remote/tfileman_text.h"
#include "remote/tfileman_zip.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

// The CRC-32 of the whole file behind the handle, read from the start in blocks, so that a file
// of any size takes one block of memory; the position is left where the reading ended. False
// when the handle cannot be positioned or read.
bool FileChecksum(tDiskManAbs& dm, int handle, uint32_t* checksum) {
    constexpr int kBlock = 1 << 16;
    const int64_t size = dm.FileSeek(handle, int64_t{0}, 2);
    if (size < 0 || dm.FileSeek(handle, int64_t{0}, 0) < 0) return false;
    static const ybcrc32 crc;
    std::vector<unsigned char> block(kBlock);
    uint32_t running = ybcrc32::kStart;
    int64_t done = 0;
    while (done < size) {
        const int want = static_cast<int>(std::min<int64_t>(kBlock, size - done));
        const int got = dm.FileRead(handle, block.data(), want);
        if (got < 0) return false;
        if (got == 0) break; // the file became shorter since its end was taken
        running = crc.Update(running, block.data(), got);
        done += got;
    }
    *checksum = ybcrc32::Finish(running, done);
    return true;
}

} // namespace

tFileMan::tFileMan() : io_(std::make_unique<tFileManIO>()) {}

tFileMan::~tFileMan() = default;

bool tFileMan::HandleFileMessage(TReceiveMessage* message) {
    // Every path these commands name is the server's: it stays beneath the folders of the
    // drives, and with the file commands off each is refused (platform/host_path.h).
    const winfs::ServerPathScope serverPaths;
    // The disk manager throws for a handle number outside its table, and the base library for
    // memory it cannot have; the command is then answered with the failure value it was given
    // first, and the connection goes on.
    try {
        return io_->HandleFileIoMessage(message) || HandlePathMessage(message);
    } catch (tAssertException* e) {
        LOG_F(WARNING, "Server file command %s failed: %s", MessageName(message->GetCode()),
              e->message != nullptr ? e->message : "");
        delete e;
    } catch (const std::exception& e) {
        LOG_F(WARNING, "Server file command %s failed: %s", MessageName(message->GetCode()),
              e.what());
    }
    return true;
}

bool tFileMan::HandlePathMessage(TReceiveMessage* message) {
    tDiskManLocal& dm = *io_->GetDiskMan();
    using filemantext::PreparePath;
    switch (message->GetCode()) {
    case MESSAGE_YB_UNZIPFILE::CODE: {
        auto* m = static_cast<MESSAGE_YB_UNZIPFILE*>(message);
        m->extracted = false;
        PreparePath(m->container, m->lowerCase);
        PreparePath(m->folder, m->lowerCase);
        m->extracted = filemanzip::UnpackAll(m->container, m->folder, m->password, m->lowerCase);
        return true;
    }
    case MESSAGE_YB_ZIPFILE::CODE: {
        auto* m = static_cast<MESSAGE_YB_ZIPFILE*>(message);
        m->added = false;
        PreparePath(m->container, m->lowerCase);
        PreparePath(m->file, m->lowerCase);
        m->added = filemanzip::PackFile(m->container, m->file, m->password, m->lowerCase);
        return true;
    }
    case MESSAGE_YB_EXISTDIR::CODE: {
        auto* m = static_cast<MESSAGE_YB_EXISTDIR*>(message);
        m->exists = false;
        PreparePath(m->path, m->lowerCase);
        m->exists = dm.DirExists(m->path.c_str());
        return true;
    }
    case MESSAGE_YB_CHKSUM32::CODE: {
        auto* m = static_cast<MESSAGE_YB_CHKSUM32*>(message);
        // A handle that cannot be read has no checksum; 0 is less likely than the empty file's
        // 0xFFFFFFFF to pass for the one the server expects.
        m->checksum = 0;
        uint32_t checksum = 0;
        if (FileChecksum(dm, static_cast<int>(m->handle), &checksum)) m->checksum = checksum;
        return true;
    }
    case MESSAGE_YB_REMOVEDIR::CODE: {
        auto* m = static_cast<MESSAGE_YB_REMOVEDIR*>(message);
        m->result = -1;
        PreparePath(m->path, m->lowerCase);
        m->result = dm.RemoveDir(m->path.c_str());
        return true;
    }
    case MESSAGE_YB_MAKEDIR::CODE: {
        auto* m = static_cast<MESSAGE_YB_MAKEDIR*>(message);
        m->result = 5;
        PreparePath(m->path, m->lowerCase);
        m->result = dm.MakeDir(m->path.c_str(), m->lowerCase);
        return true;
    }
    case MESSAGE_YB_FILECOPY::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILECOPY*>(message);
        m->copied = false;
        PreparePath(m->sourcePath, m->lowerCase);
        PreparePath(m->targetPath, m->lowerCase);
        m->copied = dm.FileCopy(m->sourcePath.c_str(), m->targetPath.c_str(), false, false);
        return true;
    }
    case MESSAGE_YB_FILEDELETE::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEDELETE*>(message);
        m->result = -1;
        PreparePath(m->path, m->lowerCase);
        m->result = dm.FileDelete(m->path.c_str(), m->lowerCase);
        return true;
    }
    case MESSAGE_YB_FILEDIR::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEDIR*>(message);
        m->listing.Clear();
        PreparePath(m->pattern, m->lowerCase);
        tFileList list;
        dm.Directory(m->pattern.c_str(), m->attributes.c_str(), list, true);
        // Name, size, time as "%ld" text and attributes per entry, then an empty name: the
        // stream's own file-list form.
        m->listing.WriteYBFileList(&list, -1);
        return true;
    }
    case MESSAGE_YB_FILEEXISTS::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILEEXISTS*>(message);
        m->exists = false;
        PreparePath(m->path, m->lowerCase);
        m->exists = dm.FileFindInfo(m->path.c_str(), nullptr, m->lowerCase);
        return true;
    }
    case MESSAGE_YB_FILERENAME::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILERENAME*>(message);
        m->renamed = false;
        // Both paths in lower case whatever the flags say; the flags go to the rename.
        PreparePath(m->oldPath, true);
        PreparePath(m->newPath, true);
        m->renamed = dm.FileRename(m->oldPath.c_str(), m->newPath.c_str(), m->oldPathFlag,
                                   m->newPathFlag) == 0;
        return true;
    }
    case MESSAGE_YB_FILESETTIME::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILESETTIME*>(message);
        m->timeSet = false;
        const int64_t time = filemantext::TimeFromText(m->timeText);
        PreparePath(m->path, m->lowerCase);
        m->timeSet = dm.FileSetTime(m->path.c_str(), &time);
        return true;
    }
    case MESSAGE_YB_GETDISKSPACE::CODE: {
        auto* m = static_cast<MESSAGE_YB_GETDISKSPACE*>(message);
        m->freeSpace = -1.0;
        tString path;
        if (!filemantext::DrivePath(m->drive, path)) {
            LOG_F(WARNING, "YB_GETDISKSPACE of drive %d refused: no such drive", m->drive);
            return true;
        }
        m->freeSpace = dm.DiskFreeSpace(path.c_str());
        return true;
    }
    case MESSAGE_YB_FILECHMOD::CODE: {
        auto* m = static_cast<MESSAGE_YB_FILECHMOD*>(message);
        m->result = false;
        PreparePath(m->path, m->lowerCase);
        m->result = dm.FileSetAttr(m->path.c_str(), m->mode, 0, true);
        return true;
    }
    default:
        return false;
    }
}
