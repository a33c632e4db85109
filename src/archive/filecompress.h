// tFileCompress: the one object through which the program packs, unpacks and lists archives. The
// archive name's extension picks the format: "7Z" in any case goes to t7zip, any other extension
// to tZip, and a name without any dot is refused with -1 before either sees it.
#pragma once

#include "archive/sevenzip.h"
#include "archive/zip.h"

class tFileCompress : public t7zip, public tZip {
public:
    // Both wrappers work with the same disk manager, which stays the caller's.
    explicit tFileCompress(tDiskManLocal* diskMan);
    ~tFileCompress() override = default;

    // 1 for 7z, 0 for zip, -1 when the name holds no '.'. The extension is the text after the
    // last '.' of the whole name, folders included.
    static int ArchiveKind(const tString& archive);

    int Compress(tString archive, const tStringList& files, tString prefix,
                 tString password) override;
    int Decompress(tString archive, tString folder, tString password) override;
    int List(tString archive, tStringList& listing, tString password) override;
};
