/*
 * Reads and writes a container file laid out as an 8-byte header (a signature word and a zero
 * word), then gzip members one after another, then a directory, then a final word holding the
 * directory's length. The constructor parses the directory at once, checking the signature, the
 * stored password and each entry's bounds. AddFile records files; once writing is open it also
 * appends each one immediately. Write opens the file for writing, appends every entry that still
 * holds its source handle, writes a fresh directory and closes. Extraction seeks to a member's
 * recorded range, checks it, then inflates it into a file under the target folder. One
 * process-wide lock orders writers and extractors.
 */
#include "lib_gzip/tybzip.h"
#include "lib_base/console.h"
#include "lib_base/diskman.h"
#include "lib_base/locks.h"
#include "lib_base/memstream.h"
#include "lib_base/utils.h"
#include "lib_gzip/tybzip_key.h"
#include "platform/files_extract.h"
#include "platform/gzip_member.h"

#include <climits>
#include <memory>
#include <string>

namespace {

// Names read back longer than this are taken for damage.
constexpr std::uint32_t kMaxNameBytes = 1024;
// The header is the signature word plus the zero word; no member may start inside it.
constexpr std::int64_t kHeaderBytes = 8;

// The gzip engine kept process-wide state where this container was designed, and one lock
// still orders the container's writers and extractors.
tCriticalSection& ContainerLock() {
    // This is a function-local static, created on first use and shared by every container object.
    static tCriticalSection section;
    return section;
}

bool ReadExact(winfs::Handle handle, void* buffer, std::uint32_t count) {
    std::uint32_t got = 0;
    // A short read fails just like a read error.
    return winfs::ReadFile(handle, buffer, count, &got) && got == count;
}

bool WriteExact(winfs::Handle handle, const void* buffer, std::uint32_t count) {
    std::uint32_t done = 0;
    return winfs::WriteFile(handle, buffer, count, &done) && done == count;
}

std::uint32_t U32(const unsigned char* p) {
    // The word is little-endian, so bytes 01 02 03 04 give 0x04030201; p[3] is widened first
    // because shifting a promoted int by 24 could leave int's range.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void PutU32(std::string& out, std::uint32_t value) {
    // The lowest byte is written first, which is the order U32 reads.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::int64_t Position(winfs::Handle handle) {
    std::int64_t position = -1;
    if (!winfs::SetFilePointerEx(handle, 0, &position, 1)) return -1;
    return position;
}

bool Seek(winfs::Handle handle, std::int64_t position) {
    std::int64_t reached = -1;
    // This succeeds only when the position reached equals the one asked for.
    return winfs::SetFilePointerEx(handle, position, &reached, 0) && reached == position;
}

std::int64_t SizeOf(winfs::Handle handle) {
    std::int64_t size = -1;
    if (!winfs::GetFileSizeEx(handle, &size)) return -1;
    return size;
}

// Reads the directory's fields in order, never past its recorded length.
class DirectoryReader {
public:
    // remaining_ starts at the directory's recorded length and only ever shrinks.
    DirectoryReader(winfs::Handle handle, std::uint32_t length)
        : handle_(handle), remaining_(length) {}

    std::uint32_t Remaining() const { return remaining_; }

    bool Word(std::uint32_t& value) {
        unsigned char bytes[4];
        if (!Bytes(bytes, 4)) return false;
        value = U32(bytes);
        return true;
    }
    bool Bytes(void* buffer, std::uint32_t count) {
        // The count is checked against what is left before reading, so no field can run into the
        // trailing length word or past the directory.
        if (count > remaining_ || !ReadExact(handle_, buffer, count)) return false;
        remaining_ -= count;
        return true;
    }
    // A length word and that many bytes, the text ending at its first NUL.
    bool Name(tString& name) {
        std::uint32_t length = 0;
        // A name of zero bytes, or of more than 1024, is taken for damage.
        if (!Word(length) || length == 0 || length > kMaxNameBytes) return false;
        // The buffer is one byte longer and zero-filled, so the text is always terminated; a
        // stored "ab\0cd" of length 5 yields "ab".
        char buffer[kMaxNameBytes + 1] = {};
        if (!Bytes(buffer, length)) return false;
        name.AssignChars(buffer);
        return true;
    }

private:
    winfs::Handle handle_;
    std::uint32_t remaining_;
};

void Scramble(unsigned char* bytes, std::uint32_t length) {
    // WriteDirectory and ParseDirectory both pass the password through this one call, with the
    // same key.
    const ybzip::ScrambleKeyBytes key = ybzip::ScrambleKey();
    XorBuffer(key.data(), static_cast<std::uint32_t>(key.size()), 0, bytes, length);
}

// The part of a path after its last '/', then after its last '\', then after its last ':'.
tString BaseNameOf(const tString& path) {
    // For "C:\dir/sub\file.txt", cutting after '/' gives "sub\file.txt", cutting after '\' gives
    // "file.txt", and there is no ':' left.
    tString base(path);
    for (const char separator : {'/', '\\', ':'}) {
        const int cut = base.RFindChar(separator);
        if (cut >= 0) base = base.Copy(cut + 1);
    }
    return base;
}

} // namespace

// A null password counts as empty; nothing is thrown, and failures are kept in error_, lastError_
// and writesRefused_.
tYBZip::tYBZip(tString path, const char* password, unsigned char lowerCase)
    : path_(path), password_(password != nullptr ? password : ""), lowerCase_(lowerCase) {
    ToWinPath(path_, lowerCase_ != 0);
    // A file that cannot be opened sets no flag, so a new container can still be written at this
    // path.
    ReadDirectory();
}

tYBZip::~tYBZip() {
    CloseContainer();
    // Entries added but never written still hold their source files open; they are closed here.
    for (int i = 0; i < entries_.Count(); ++i) {
        sZipFile* entry = entries_.Get(i);
        if (entry->source != winfs::kInvalidHandle) winfs::CloseHandle(entry->source);
        entry->source = winfs::kInvalidHandle;
    }
}

bool tYBZip::OpenForReading() {
    if (container_ != winfs::kInvalidHandle) return true;
    container_ = winfs::CreateFile(path_.c_str(), winfs::kGenericRead,
                                   winfs::kShareRead | winfs::kShareWrite, winfs::kOpenExisting);
    return container_ != winfs::kInvalidHandle;
}

void tYBZip::CloseContainer() {
    if (container_ != winfs::kInvalidHandle) winfs::CloseHandle(container_);
    container_ = winfs::kInvalidHandle;
}

// The console line, when asked for, gets the prefix and the path; lastError_ always gets the path
// through errorFormat.
void tYBZip::RefuseDirectory(const char* consoleFormat, const char* errorFormat) {
    CloseContainer();
    error_ = true;
    lastError_.sprintf(errorFormat, path_.c_str());
    if (consoleFormat != nullptr)
        ConsolePrintf(consoleFormat, "Invalid file signature - ", path_.c_str());
}

bool tYBZip::ReadDirectory() {
    if (!OpenForReading()) return false;
    unsigned char word[4];
    // A file shorter than one word is treated like a missing one: no error flag is set.
    if (!ReadExact(container_, word, 4)) {
        CloseContainer();
        return false;
    }
    const std::uint32_t signature = U32(word);
    // A bad signature sets error_, which blocks extraction, but does not set writesRefused_.
    if (signature != kSignature && signature != kSignatureV1) {
        RefuseDirectory("\n%s%s\n", "Signature invalid(1) on file %s.");
        return false;
    }
    if (!ReadExact(container_, word, 4) || U32(word) != 0) {
        RefuseDirectory("\n%s%s\n", "Signature invalid(2) on file %s.");
        return false;
    }
    const std::int64_t size = SizeOf(container_);
    // If the size query failed, size is -1 and ParseDirectory's size check rejects it.
    const bool parsed = ParseDirectory(size, signature);
    if (!parsed) {
        // A password mismatch has already set error_ and its own message, so only other failures
        // get the generic one; either way, later writes are refused.
        if (!error_) RefuseDirectory(nullptr, "Directory invalid on file %s.");
        writesRefused_ = true;
        return false;
    }
    // The handle is closed after a successful read; the read and extract paths reopen it on
    // demand.
    CloseContainer();
    loaded_ = true;
    return true;
}

bool tYBZip::ParseDirectory(std::int64_t size, std::uint32_t signature) {
    unsigned char word[4];
    // The smallest acceptable file is the header plus the length word, 12 bytes; the limit of
    // INT32_MAX matches the int32 fields that member positions are stored in.
    if (size < kHeaderBytes + 4 || size > INT32_MAX || !Seek(container_, size - 4) ||
        !ReadExact(container_, word, 4))
        return false;
    const std::uint32_t length = U32(word);
    // For a size of 1000 and a length of 200, the directory fills bytes 796 to 995 and the length
    // word fills 996 to 999. A length larger than the file gives a start below the header and is
    // refused.
    const std::int64_t directoryStart = size - 4 - length;
    if (directoryStart < kHeaderBytes || !Seek(container_, directoryStart)) return false;
    DirectoryReader reader(container_, length);

    std::uint32_t passwordLength = 0;
    if (!reader.Word(passwordLength)) return false;
    tString stored;
    if (passwordLength > 0) {
        // There must be room for the password and the NUL stored after it; because passwordLength
        // is below Remaining, adding 1 cannot overflow.
        if (passwordLength >= reader.Remaining()) return false;
        std::string block(passwordLength + 1, '\0');
        if (!reader.Bytes(block.data(), passwordLength + 1)) return false;
        // Only the password bytes are unscrambled; the NUL was stored unscrambled, so c_str stops
        // there.
        Scramble(reinterpret_cast<unsigned char*>(block.data()), passwordLength);
        stored.AssignChars(block.c_str());
    }
    // An empty stored password matches only an empty password_.
    if (stored != password_) {
        CloseContainer();
        error_ = true;
        lastError_.sprintf("Invalid password on file %s.", path_.c_str());
        ConsolePrintf("\n%s\n", lastError_.c_str());
        return false;
    }

    std::uint32_t count = 0;
    if (!reader.Word(count)) return false;
    const bool hasPaths = signature == kSignature;
    // Each name takes a 4-byte length and at least one byte, and three words follow, so an entry
    // is at least 22 bytes with paths and 17 without. With 220 bytes left and paths, at most 10
    // entries are possible.
    const std::uint32_t smallestEntry = 4 + 1 + (hasPaths ? 4 + 1 : 0) + 12;
    if (count > reader.Remaining() / smallestEntry) return false;
    entries_.Clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        auto entry = std::make_unique<sZipFile>();
        std::uint32_t start = 0, end = 0, original = 0;
        // Containers without paths leave storedPath empty; ExtractEntry then falls back to
        // baseName.
        if (!reader.Name(entry->baseName) || (hasPaths && !reader.Name(entry->storedPath)) ||
            !reader.Word(start) || !reader.Word(end) || !reader.Word(original))
            return false;
        // A member lies between the header and the directory.
        if (start < kHeaderBytes || start > end || end > directoryStart) return false;
        // Because end is at most directoryStart, which is at most INT32_MAX, start and end both
        // fit.
        entry->start = static_cast<std::int32_t>(start);
        entry->end = static_cast<std::int32_t>(end);
        entry->originalSize = static_cast<std::int32_t>(original);
        appendPosition_ = entry->end + 1;
        entries_.Add(entry.release());
    }
    return true;
}

bool tYBZip::AddFile(tString folder, tString name, unsigned char deleteAfter,
                     unsigned char baseNameOnly) {
    if (writesRefused_) return false;
    tString full(folder);
    full += name;
    ToWinPath(full, lowerCase_ != 0);
    const tString base = BaseNameOf(full);
    // The check compares the name as given, even when baseNameOnly will store only the base; a
    // repeated name refuses the add.
    for (int i = 0; i < entries_.Count(); ++i)
        if (entries_.Get(i)->storedPath == name) return false;

    const winfs::Handle source = winfs::CreateFile(
        full.c_str(), winfs::kGenericRead, winfs::kShareRead | winfs::kShareWrite,
        winfs::kOpenExisting);
    if (source == winfs::kInvalidHandle) return false;
    std::int64_t size = 0;
    platform::FileTime written{};
    // Sizes are refused above INT32_MAX because originalSize is an int32.
    if (!winfs::GetFileSizeEx(source, &size) || size > INT32_MAX ||
        !winfs::GetFileTime(source, nullptr, nullptr, &written)) {
        winfs::CloseHandle(source);
        return false;
    }
    auto entry = std::make_unique<sZipFile>();
    entry->baseName = base;
    entry->storedPath = baseNameOnly != 0 ? base : name;
    entry->originalSize = static_cast<std::int32_t>(size);
    // The file's last-write time is stored as Unix seconds, narrowed to int32.
    entry->modificationTime = static_cast<std::int32_t>(platform::UnixFromFileTime(written));
    // The handle stays open until CompressEntry closes it, or until the destructor does if the
    // entry is never written.
    entry->source = source;
    entry->deleteAfter = deleteAfter != 0;
    entry->sourcePath = full;
    sZipFile* added = entry.get();
    entries_.Add(entry.release());

    // Before OpenForWrite the entry just waits in the list for Write; after it, the entry is
    // appended at once.
    return !writing_ || AppendMember(added);
}

bool tYBZip::AppendMember(sZipFile* entry) {
    // The member starts at the current position and ends at the file's size once it is compressed.
    const std::int64_t start = Position(container_);
    if (start < 0 || start > INT32_MAX || !CompressEntry(entry)) return false;
    // The entry ends where the file ends, which is where the next member starts.
    const std::int64_t end = SizeOf(container_);
    // The handle is moved to the end so that the next member follows this one.
    if (end > INT32_MAX || !Seek(container_, end)) return false;
    entry->start = static_cast<std::int32_t>(start);
    entry->end = static_cast<std::int32_t>(end);
    return true;
}

bool tYBZip::AddFile(tString name, unsigned char baseNameOnly) {
    return AddFile(tString(), name, 0, baseNameOnly);
}

bool tYBZip::OpenForWrite() {
    tWaiting lock(ContainerLock());
    if (writing_) return true;
    if (writesRefused_) return false;
    CloseContainer(); // a descriptor left open for reading cannot write
    // A new container replaces the file: old bytes behind it would make it unreadable.
    container_ = appendPosition_ < 0
                     ? winfs::CreateFile(path_.c_str(), winfs::kGenericWrite, winfs::kShareRead,
                                         winfs::kCreateAlways)
                     : winfs::CreateFile(path_.c_str(), winfs::kGenericWrite, winfs::kShareRead,
                                         winfs::kOpenExisting);
    if (container_ == winfs::kInvalidHandle) return false;
    std::string header;
    // The signature is always kSignature, the layout with stored paths, which is the one
    // WriteDirectory writes; an existing container of the other layout is rewritten to it.
    PutU32(header, kSignature);
    PutU32(header, 0);
    if (!WriteExact(container_, header.data(), static_cast<std::uint32_t>(header.size())) ||
        (appendPosition_ >= 0 && !Seek(container_, appendPosition_))) {
        CloseContainer();
        return false;
    }
    writing_ = true;
    return true;
}

bool tYBZip::CompressEntry(sZipFile* entry) {
    // Only into the container this object has open for writing: reopening it here would write
    // over the header of a container already finished.
    if (!writing_ || container_ == winfs::kInvalidHandle) return false;
    // If this fails, the source stays open and is not deleted.
    if (!gzipmember::CompressMember(entry->source, container_, entry->baseName.c_str(),
                                    static_cast<std::uint32_t>(entry->modificationTime)))
        return false;
    winfs::CloseHandle(entry->source);
    // An invalid handle marks the entry as written, so Write skips it on later calls.
    entry->source = winfs::kInvalidHandle;
    if (entry->deleteAfter) {
        tDiskManLocal diskMan("", "");
        diskMan.FileDelete(entry->sourcePath.c_str(), lowerCase_ != 0);
    }
    return true;
}

bool tYBZip::Write() {
    tWaiting lock(ContainerLock());
    // Nothing to write leaves the file alone: a lone header could not be read back.
    if (writesRefused_ || entries_.Count() == 0 || !OpenForWrite()) return false;
    for (int i = 0; i < entries_.Count(); ++i) {
        sZipFile* entry = entries_.Get(i);
        if (entry->source == winfs::kInvalidHandle) continue; // read from the directory
        // One failed member stops the write before any directory is written.
        if (!AppendMember(entry)) return false;
    }
    // The directory lists every entry, both those read back and those just added.
    const bool written = WriteDirectory();
    CloseContainer();
    return written;
}

bool tYBZip::WriteDirectory() {
    std::string directory;
    // The length does not count the NUL that is written after the password.
    const auto passwordLength = static_cast<std::uint32_t>(password_.Length());
    PutU32(directory, passwordLength);
    if (passwordLength > 0) {
        std::string block(password_.c_str(), passwordLength);
        block += '\0'; // the NUL is written as it is
        Scramble(reinterpret_cast<unsigned char*>(block.data()), passwordLength);
        directory += block;
    }
    PutU32(directory, static_cast<std::uint32_t>(entries_.Count()));
    for (int i = 0; i < entries_.Count(); ++i) {
        const sZipFile* entry = entries_.Get(i);
        for (const tString* text : {&entry->baseName, &entry->storedPath}) {
            // Each name is stored with its NUL, and the length counts it; "a.txt" is stored as the
            // word 6 followed by 6 bytes, so a written name is never zero-length when read back.
            PutU32(directory, static_cast<std::uint32_t>(text->Length() + 1));
            directory.append(text->c_str(), static_cast<std::size_t>(text->Length()) + 1);
        }
        PutU32(directory, static_cast<std::uint32_t>(entry->start));
        PutU32(directory, static_cast<std::uint32_t>(entry->end));
        PutU32(directory, static_cast<std::uint32_t>(entry->originalSize));
    }
    // This word is the directory's size before the word itself is appended, which matches the size
    // - 4 - length computed when it is read back.
    PutU32(directory, static_cast<std::uint32_t>(directory.size()));
    return WriteExact(container_, directory.data(), static_cast<std::uint32_t>(directory.size()));
}

bool tYBZip::ExtractAll(tString folder) {
    tWaiting lock(ContainerLock());
    if (error_ || entries_.Count() == 0 || !OpenForReading()) return false;
    // Extraction stops at the first entry that fails; files already extracted remain.
    for (int i = 0; i < entries_.Count(); ++i)
        if (!ExtractEntry(folder, i)) return false;
    CloseContainer();
    return true;
}

bool tYBZip::ExtractEntry(tString folder, std::int32_t index) {
    tWaiting lock(ContainerLock());
    if (error_ || entries_.Count() == 0 || index < 0 || index >= entries_.Count()) return false;
    // An empty folder names no place to extract to (and would be the current folder).
    if (folder.Length() == 0 || !OpenForReading()) return false;
    const sZipFile* entry = entries_.Get(index);
    // The difference is taken in 64 bits, so an end below start gives a negative length rather
    // than wrapping.
    const std::int64_t length = static_cast<std::int64_t>(entry->end) - entry->start;
    // The range is checked again against the real file size, because entries can be changed by
    // writes after the directory was read.
    if (entry->start < kHeaderBytes || length < 0 || entry->end > SizeOf(container_) ||
        !Seek(container_, entry->start))
        return false;
    // The member is checked before any output is created, so a damaged member never removes an
    // existing file through DeleteFirst.
    if (gzipmember::CheckMember(container_, static_cast<std::uint64_t>(length)) < 0) return false;

    const tString& relative = entry->storedPath.Length() > 0 ? entry->storedPath : entry->baseName;
    winfs::ExtractFolder target;
    if (!target.Open(folder.c_str(), true)) return false;
    const winfs::Handle out = target.CreateFile(relative.c_str(), winfs::Existing::DeleteFirst);
    if (out == winfs::kInvalidHandle) return false;
    // The handle is moved back to the member's start, because CheckMember has read from it.
    const bool inflated =
        Seek(container_, entry->start) &&
        gzipmember::InflateMember(container_, static_cast<std::uint64_t>(length), out) == 0;
    // If inflation fails, the partly written file is left in place.
    winfs::CloseHandle(out);
    return inflated;
}

bool tYBZip::List() {
    // Only a directory that was parsed successfully can be listed.
    if (!loaded_) return false;
    ConsolePrintf("\n%s%ld\n", "Number of files inside YBZip file ",
                  static_cast<long>(entries_.Count()));
    for (int i = 0; i < entries_.Count(); ++i) {
        const sZipFile* entry = entries_.Get(i);
        // The compressed size printed is end minus start.
        ConsolePrintf("%s%s%s%ld%s%ld%s", "File name ", entry->baseName.c_str(),
                      " - original size ", static_cast<long>(entry->originalSize),
                      " - compressed ", static_cast<long>(entry->end) - entry->start, " \n");
    }
    return true;
}

bool tYBZip::GetEntryName(std::int32_t index, tString& name) const {
    if (index < 0 || index >= entries_.Count()) return false;
    // The base name is returned, never the stored path.
    name = entries_.Get(index)->baseName;
    return true;
}
