/*
 * Each callback below reads the fallback VFS back from pAppData through DefaultOf and passes its
 * arguments to that VFS's matching method unchanged, returning whatever it returns.
 * ForwardToDefault fills a sqlite3_vfs with these callbacks, so a caller can replace only the
 * calls it changes and leave the rest to the default.
 */
#include "adapter/replay/forwarding_vfs.h"

namespace replay {

namespace {

// The sqlite3_file that SQLite passes in was allocated with the fallback's szOsFile, so the
// default's xOpen can fill it in as its own file object.
int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    return DefaultOf(vfs)->xOpen(DefaultOf(vfs), name, file, flags, outFlags);
}
int Delete(sqlite3_vfs* vfs, const char* name, int sync) {
    return DefaultOf(vfs)->xDelete(DefaultOf(vfs), name, sync);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    return DefaultOf(vfs)->xAccess(DefaultOf(vfs), name, flags, result);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return DefaultOf(vfs)->xFullPathname(DefaultOf(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return DefaultOf(vfs)->xDlOpen(DefaultOf(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* message) {
    DefaultOf(vfs)->xDlError(DefaultOf(vfs), size, message);
}
void (*DlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
    return DefaultOf(vfs)->xDlSym(DefaultOf(vfs), library, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* library) {
    DefaultOf(vfs)->xDlClose(DefaultOf(vfs), library);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return DefaultOf(vfs)->xRandomness(DefaultOf(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
    return DefaultOf(vfs)->xSleep(DefaultOf(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* now) {
    return DefaultOf(vfs)->xCurrentTime(DefaultOf(vfs), now);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* message) {
    return DefaultOf(vfs)->xGetLastError(DefaultOf(vfs), size, message);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return DefaultOf(vfs)->xCurrentTimeInt64(DefaultOf(vfs), now);
}

} // namespace

void ForwardToDefault(sqlite3_vfs& vfs, sqlite3_vfs* fallback, const char* name) {
    // Zeroing first leaves every field that version 2 lacks null, and iVersion 2 tells SQLite not
    // to read the later system-call fields.
    vfs = sqlite3_vfs{};
    vfs.iVersion = 2;
    // Copied so SQLite allocates each file object large enough for the one the default's xOpen
    // writes.
    vfs.szOsFile = fallback->szOsFile;
    vfs.mxPathname = fallback->mxPathname;
    vfs.zName = name;
    // Each callback finds the default here, so fallback must stay valid for as long as vfs is in
    // use.
    vfs.pAppData = fallback;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
}

} // namespace replay
