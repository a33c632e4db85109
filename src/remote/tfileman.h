// The remote file manager: answers the server's file-system commands on this machine's disk.
//
// The server treats the machine that runs the adapter as the client side of the connection and
// asks it to open, read, write, seek and close files by handle, to list, test, make and remove
// folders, to copy, rename and delete files, to set times and attributes, to report free disk
// space and a file's CRC-32, and to pack files into and unpack them from the maker's multi-file
// container. Every path goes through one disk manager (and so through its host-path
// translation, which keeps what the server names beneath the folders of its drives and opens only
// regular files, folders and the configured ports); the handles the server holds are that disk
// manager's own numbers, valid for the life of the connection.
//
// The dispatcher offers every received command here first. A file-system command gets its answer
// fields filled in the command object and HandleFileMessage returns true; the dispatcher then
// sends the answer. Anything else (the three z-archive codes among them) returns false.
//
// Nothing the server sends makes this throw: a handle outside the disk manager's table, a count
// no buffer can hold, or a failed operation is answered with the command's failure value, and
// the server can ask YB_FILEERROR for the file-error code of the last disk operation.
#pragma once

#include "remote/tconnection.h"

#include <cstdint>
#include <memory>

class tDiskManLocal;

// The handle commands, on the one disk manager of the connection.
class tFileManIO {
public:
    // The largest byte count YB_FILEREAD answers: the answer carries that many bytes whatever
    // the file holds, so a larger count is refused (-1 and no data) rather than allocated.
    static constexpr int32_t kMaxReadCount = 52428800;

    tFileManIO();
    // Deletes the disk manager, which closes every file the server left open.
    ~tFileManIO();
    tFileManIO(const tFileManIO&) = delete;
    tFileManIO& operator=(const tFileManIO&) = delete;

    // True for a handle command, after doing its work and filling its answer.
    bool HandleFileIoMessage(TReceiveMessage* message);

    tDiskManLocal* GetDiskMan() const { return disk_.get(); }

private:
    std::unique_ptr<tDiskManLocal> disk_;
};

class tFileMan : public TFileMessageHandler {
public:
    tFileMan();
    ~tFileMan() override;
    tFileMan(const tFileMan&) = delete;
    tFileMan& operator=(const tFileMan&) = delete;

    // True when the command was a file-system command, its answer fields now filled.
    bool HandleFileMessage(TReceiveMessage* message) override;

private:
    // The path commands.
    bool HandlePathMessage(TReceiveMessage* message);

    std::unique_ptr<tFileManIO> io_;
};
