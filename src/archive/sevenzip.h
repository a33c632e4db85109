// t7zip: 7z archives through the 7z engine (platform/sevenzip.h) and the callbacks of
// sevenzip_callbacks.h. Passwords are not supported: each operation drops the password it is
// given, with a warning to the log hook, so an encrypted archive fails to open or extract.
//
// Every failure is the status 1. Extraction writes only below the destination folder (made when
// missing): an item path that is absolute, carries a drive or climbs out with ".." stops the
// extraction, and no link already in the folder is followed. Nothing here changes the process's
// current folder.
#pragma once

#include "archive/archive_report.h"
#include "lib_base/stringz.h"

class tDiskManLocal;
class tStringList;

class t7zip : public virtual tArchiveReport {
public:
    // Runs the engine's one-time start.
    explicit t7zip(tDiskManLocal* diskMan);
    virtual ~t7zip() = default;
    t7zip(const t7zip&) = delete;
    t7zip& operator=(const t7zip&) = delete;

    // Packs the files into a new archive; an archive name that exists already fails. Entry
    // names and the files read follow the same rules as tZip::Compress. 0 or 1.
    virtual int Compress(tString archive, const tStringList& files, tString prefix,
                         tString password);
    // Unpacks every item into the folder. 1 when the archive cannot be opened, the engine stops,
    // or any item failed (a CRC or data error, a method without a coder); files already written
    // stay, and LastFailure says which item failed first and why (never a password failure: no
    // password is ever tried).
    virtual int Decompress(tString archive, tString folder, tString password);
    // Appends each item's path and size (decimal; empty for a folder) to the listing. 0 or 1 (also
    // when an item passes the budget).
    virtual int List(tString archive, tStringList& listing, tString password);

private:
    tDiskManLocal* diskMan_;
};
