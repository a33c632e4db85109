// The local disk manager's object: its handle table, construction and destruction, and the
// operations that only report or refuse.
#include "lib_base/diskman_local.h"
#include "lib_base/errors.h"
#include "lib_base/fileerrors.h"
#include "platform/files.h"

namespace {

constexpr const char* kSource = "lib_base/diskman";

} // namespace

// --- the handle table

int tHandleList::AddHandle(tHostHandle host, const char* path) {
    // Each record is owned by the list until RemoveHandle, and IndexOf(nullptr) finds the first
    // slot that RemoveHandle emptied, so numbers are reused before the list grows.
    tDMHandle* record = new tDMHandle;
    int index = IndexOf(nullptr);
    if (index < 0)
        index = Add(record);
    else
        Set(index, record);
    // Handle numbers are the slot index plus one. For example, with handles 1 to 3 open and 2
    // removed, the next AddHandle fills slot 1 and returns 2.
    record->number = index + 1;
    record->host = host;
    record->path.AssignChars(path != nullptr ? path : "");
    return record->number;
}

tHostHandle tHandleList::GetHandle(int number) {
    // Out-of-range numbers throw a silent assert. A number whose slot was emptied gives -1
    // instead.
    if (number - 1 < 0 || number - 1 >= Count())
        AssertThrow(kSource, __LINE__, "invalid handle used", true);
    const tDMHandle* record = items_[number - 1];
    return record != nullptr ? record->host : -1;
}

tHostHandle tHandleList::FindHandle(int number) const {
    // This is the non-throwing form of GetHandle: any number without a live record gives -1.
    if (number < 1 || number > Count() || items_[number - 1] == nullptr) return -1;
    return items_[number - 1]->host;
}

const tString* tHandleList::GetName(int number) const {
    if (number < 1 || number > Count() || items_[number - 1] == nullptr) return nullptr;
    return &items_[number - 1]->path;
}

void tHandleList::RemoveHandle(int number) {
    // Out-of-range numbers are ignored. The slot is nulled rather than erased so that every other
    // open handle keeps its number.
    if (number < 1 || number > Count()) return;
    delete items_[number - 1];
    items_[number - 1] = nullptr;
}

// --- the object

tDiskManLocalAbs::tDiskManLocalAbs(const char* currentPath, const char* rootPath)
    : handles_(new tHandleList) {
    // SetRootPath runs first because ChangeDir resolves the current path below the root and only
    // accepts folders that exist there.
    SetRootPath(rootPath, true);
    if (currentPath != nullptr && *currentPath != '\0') ChangeDir(currentPath, true);
}

tDiskManLocalAbs::~tDiskManLocalAbs() {
    // FindHandle is used here instead of GetHandle so that emptied slots are skipped without an
    // assert. Count() is read again on each pass.
    for (int number = 1; number <= handles_->Count(); ++number)
        if (handles_->FindHandle(number) != -1) FileClose(number);
    delete handles_;
}

void tDiskManLocalAbs::RecordHostError(const char* source, int line) {
    // The host's last error becomes a file-error code. An unknown host code stores -1 after a
    // warning in the log.
    lastError_ = hostToFE(winfs::LastError(), source, line);
}

tHostHandle tDiskManLocalAbs::CheckHandle(int handle) {
    return handles_->GetHandle(handle);
}

int tDiskManLocalAbs::LastError() {
    return lastError_;
}

const char* tDiskManLocalAbs::ErrorText(int code) {
    return FileErrorText(code);
}

int tDiskManLocalAbs::hostToFE(std::uint32_t hostCode, const char* sourceFile, int sourceLine) {
    return FileErrorFromHost(hostCode, sourceFile, sourceLine);
}

tString tDiskManLocalAbs::HandleFileName(int handle) {
    const tString* name = handles_->GetName(handle);
    // Unknown or closed handles give an empty name rather than an error.
    return name != nullptr ? *name : tString();
}

int tDiskManLocalAbs::NotSupported(void*, void*, bool) {
    return -1;
}

bool tDiskManLocalAbs::ZipServerFiles(void*, void*, void*, int) {
    // AssertThrow never returns, so this operation always ends in a silent exception and its bool
    // result is never produced.
    AssertThrow(kSource, __LINE__, "ZipServerFiles not supported on tDiskManLocalAbs", true);
}

bool tDiskManLocalAbs::UnzipServerFile(void*, void*, void*, int) {
    AssertThrow(kSource, __LINE__, "UnzipServerFile not supported on tDiskManLocalAbs", true);
}
