// Shared by the 7z engine's sources: the handler's two halves and the locale scope under which
// libarchive converts item names.
#pragma once

#include "platform/sevenzip.h"

#include <locale.h>

namespace sevenzip::detail {

IInArchive* NewReader();
IOutArchive* NewWriter();

// libarchive converts 7z's UTF-16 names through the current locale's character set, and the
// program runs in the "C" locale, where anything beyond ASCII fails. This switches the calling
// thread alone to UTF-8 for the scope's life.
class Utf8Names {
public:
    Utf8Names();
    ~Utf8Names();
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t previous_ = nullptr;
};

// The file time of a libarchive time (seconds and nanoseconds since 1970).
platform::FileTime FileTimeOf(std::int64_t seconds, long nanoseconds);
// The reverse; the nanoseconds come out below one second, also before 1970.
void UnixOf(const platform::FileTime& time, std::int64_t* seconds, long* nanoseconds);

} // namespace sevenzip::detail
