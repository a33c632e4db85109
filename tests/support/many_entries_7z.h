// A 7z archive of count empty entries named 0, 1, 2 ..., written by libarchive (whose header
// compression makes a million entries a header of about 160 kilobytes). The including target
// links libarchive.
#pragma once

#include <string>

#include <archive.h>
#include <archive_entry.h>

namespace testsupport {

inline void WriteEmptyEntries7z(const std::string& path, long count) {
    struct archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    archive_write_open_filename(a, path.c_str());
    struct archive_entry* e = archive_entry_new();
    for (long i = 0; i < count; ++i) {
        archive_entry_clear(e);
        archive_entry_copy_pathname(e, std::to_string(i).c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0600);
        archive_entry_set_size(e, 0);
        archive_write_header(a, e);
    }
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
}

} // namespace testsupport
