// The 7z engine's file streams and file lookup, on the files layer (so every name goes through
// the host-path translation, and share modes and read-only files behave as elsewhere).
#pragma once

#include "platform/files.h"
#include "platform/sevenzip.h"

#include <string>

namespace sevenzip {

// A file read from the start, with seeking; the handler reads archives through it.
class CInFileStream final : public RefCounted<IInStream> {
public:
    CInFileStream() = default;
    ~CInFileStream() override;

    // False with the files layer's last error set.
    bool Open(const char* name);
    // The file the caller holds open as fd, read through a descriptor of its own.
    bool Adopt(int fd);

    HRESULT QueryInterface(Iid iid, void** out) override;
    HRESULT Read(void* data, std::uint32_t size, std::uint32_t* processed) override;
    HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) override;

private:
    winfs::Handle handle_ = winfs::kInvalidHandle;
};

// A file written from the start.
class COutFileStream final : public RefCounted<ISequentialOutStream> {
public:
    COutFileStream() = default;
    ~COutFileStream() override;

    // With createAlways false the call fails when the file exists; otherwise an existing file is
    // replaced. False with the files layer's last error set.
    bool Create(const char* name, bool createAlways);
    // Takes over a handle opened for writing elsewhere (an extraction target).
    void Attach(winfs::Handle handle);

    // The file's modification time, set at once.
    bool SetMTime(const platform::FileTime* time);
    // The read-only attribute, set at once.
    bool SetReadOnly();
    // S_OK, or the Windows error of the failed close.
    HRESULT Close();

    HRESULT QueryInterface(Iid iid, void** out) override;
    HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* processed) override;

    // Why the first failed write or close failed, in the host's words (empty when none did):
    // the engine passes on only the failure's code.
    const std::string& Failure() const { return failure_; }

private:
    winfs::Handle handle_ = winfs::kInvalidHandle;
    std::string failure_;
};

// What a lookup by name finds.
struct FileInfo {
    std::uint32_t attributes = 0; // Windows attribute bits
    std::uint64_t size = 0;
    platform::FileTime cTime{};
    platform::FileTime aTime{};
    platform::FileTime mTime{};

    bool IsDir() const { return (attributes & 0x10) != 0; }
};

// False when nothing is found at the name (the files layer's last error set).
bool FindFile(const char* name, FileInfo* info);

} // namespace sevenzip
