/*
 * Routes each packing, unpacking and listing to the 7z or zip base by the archive name's
 * extension. The bases share one tArchiveReport through virtual inheritance, so whichever format
 * ran fills the same report.
 */
#include "archive/filecompress.h"

tFileCompress::tFileCompress(tDiskManLocal* diskMan) : t7zip(diskMan), tZip(diskMan) {}

int tFileCompress::ArchiveKind(const tString& archive) {
    const int dot = archive.RFindChar('.');
    if (dot < 0) return -1;
    tString extension = archive.Copy(dot + 1);
    // The text after the last '.' is compared upper-cased, so "a.7z" and "a.7Z" give 1 and "a.zip"
    // or "a.tar" give 0; "dir.v2\file" gives "v2\file", which is zip.
    return extension.Upper() == "7Z" ? 1 : 0;
}

int tFileCompress::Compress(tString archive, const tStringList& files, tString prefix,
                            tString password) {
    // The qualified calls reach the base's own implementation; an unqualified call would dispatch
    // back to this override.
    switch (ArchiveKind(archive)) {
    case 1:
        return t7zip::Compress(archive, files, prefix, password);
    case 0:
        return tZip::Compress(archive, files, prefix, password);
    default:
        return -1;
    }
}

int tFileCompress::Decompress(tString archive, tString folder, tString password) {
    switch (ArchiveKind(archive)) {
    case 1:
        return t7zip::Decompress(archive, folder, password);
    case 0:
        return tZip::Decompress(archive, folder, password);
    default:
        return -1;
    }
}

int tFileCompress::List(tString archive, tStringList& listing, tString password) {
    switch (ArchiveKind(archive)) {
    case 1:
        return t7zip::List(archive, listing, password);
    case 0:
        return tZip::List(archive, listing, password);
    default:
        return -1;
    }
}
