/*
 * Builds small zip and 7z archives in memory from name and data pairs. Zip entries go through the
 * zip API into a QBuffer, deflated at level 1 with a small window. 7z entries are written
 * uncompressed by libarchive into a string sized up front, then cut to what was written.
 */
#include "archive_inputs.h"

#include <QBuffer>

#include <archive.h>
#include <archive_entry.h>
#include <quazip/zip.h>

namespace fuzzsupport {

namespace {

// A full-size compressor set up for every entry would cost more than everything the input then
// tests.
constexpr int kSmallWindow = 9;
constexpr int kSmallMemory = 1;

} // namespace

std::string ZipOf(const ArchiveEntries& entries) {
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    zipFile zip = zipOpen(&buffer, APPEND_STATUS_CREATE);
    // An empty result means no archive could be started.
    if (zip == nullptr) return std::string();
    // Without a trailing data descriptor, each local header carries the entry's sizes.
    zipClearFlags(zip, ZIP_WRITE_DATA_DESCRIPTOR);
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info{};
        // Level 1 with a negative window size gives raw deflate, the form zip stores.
        zipOpenNewFileInZip3(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             1, 0, -kSmallWindow, kSmallMemory, Z_DEFAULT_STRATEGY, nullptr, 0);
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return buffer.data().toStdString();
}

std::string SevenZipOf(const ArchiveEntries& entries) {
    // Room is estimated ahead of writing: one entry with a 3-byte name and 10 bytes of data gives
    // 4096 + 3 + 10 + 256 = 4365.
    std::size_t size = 4096;
    for (const auto& entry : entries)
        size += entry.first.size() + entry.second.size() + 256;
    std::string bytes(size, '\0');
    std::size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    archive_write_set_format_option(a, "7zip", "compression", "copy");
    archive_write_open_memory(a, bytes.data(), bytes.size(), &used);
    struct archive_entry* e = archive_entry_new();
    for (const auto& [name, data] : entries) {
        archive_entry_clear(e);
        archive_entry_copy_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
    }
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    // The string is trimmed to the count libarchive reports through used.
    bytes.resize(used);
    return bytes;
}

} // namespace fuzzsupport
