// The engine's start, the handler's creation, property values and the locale scope.
#include "platform/sevenzip_internal.h"

#include <archive.h>

#include <cstdio>

namespace sevenzip {

namespace detail {

namespace {

// FILETIME counts 100-nanosecond ticks, ten million to the second.
constexpr std::uint64_t kTicksPerSecond = 10000000u;

locale_t Utf8Locale() {
    // Made once and kept; when the system has no C.UTF-8 locale this is 0 and Utf8Names changes
    // nothing.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

} // namespace

Utf8Names::Utf8Names() {
    // Switches only this thread's locale, keeping the one it replaces for the destructor to
    // restore.
    if (const locale_t utf8 = Utf8Locale()) previous_ = uselocale(utf8);
}

Utf8Names::~Utf8Names() {
    if (previous_ != nullptr) uselocale(previous_);
}

platform::FileTime FileTimeOf(std::int64_t seconds, long nanoseconds) {
    const platform::FileTime whole = platform::FileTimeFromUnix(seconds);
    // The sub-second part is added as whole ticks, dropping what is under 100 ns: 250 ns adds 2
    // ticks to the whole second's count.
    const std::uint64_t ticks =
        ((static_cast<std::uint64_t>(whole.highDateTime) << 32) | whole.lowDateTime) +
        static_cast<std::uint64_t>(nanoseconds / 100);
    return platform::FileTime{static_cast<std::uint32_t>(ticks),
                              static_cast<std::uint32_t>(ticks >> 32)};
}

void UnixOf(const platform::FileTime& time, std::int64_t* seconds, long* nanoseconds) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.highDateTime) << 32) | time.lowDateTime;
    *seconds = platform::UnixFromFileTime(time); // rounded down
    *nanoseconds = static_cast<long>(ticks % kTicksPerSecond * 100u);
}

} // namespace detail

PropVariant PropVariant::Text(std::wstring text) {
    // Each factory starts from a default value, so only the member its tag names is set.
    PropVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = std::move(text);
    return v;
}

PropVariant PropVariant::Bool(bool value) {
    PropVariant v;
    v.vt = VT_BOOL;
    v.boolVal = value;
    return v;
}

PropVariant PropVariant::UInt32(std::uint32_t value) {
    PropVariant v;
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

PropVariant PropVariant::UInt64(std::uint64_t value) {
    PropVariant v;
    v.vt = VT_UI8;
    v.uhVal = value;
    return v;
}

PropVariant PropVariant::Time(platform::FileTime value) {
    PropVariant v;
    v.vt = VT_FILETIME;
    v.filetime = value;
    return v;
}

std::wstring ConvertPropertyToString(const PropVariant& value) {
    switch (value.vt) {
    case VT_BSTR:
        return value.bstrVal;
    case VT_BOOL:
        return value.boolVal ? L"+" : L"-";
    case VT_UI4:
        return std::to_wstring(value.ulVal);
    case VT_UI8:
        return std::to_wstring(value.uhVal);
    case VT_FILETIME: {
        platform::SystemTime t{};
        // A time that cannot be converted gives the empty text rather than a wrong date.
        if (!platform::FileTimeToSystemTime(value.filetime, t)) return std::wstring();
        wchar_t text[32];
        std::swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        return text;
    }
    default:
        return std::wstring();
    }
}

HRESULT Initialize() {
    // Reading and writing 7z with LZMA came with libarchive 3.0.
    return archive_version_number() >= 3000000 ? S_OK : E_NOTIMPL;
}

HRESULT CreateObject(ClassId classId, Iid iid, void** out) {
    *out = nullptr;
    // Only the 7z class exists; any other is answered like an unknown interface.
    if (classId != ClassId::Format7z) return E_NOINTERFACE;
    if (iid == Iid::IInArchive) {
        IInArchive* reader = detail::NewReader();
        // This AddRef is the one reference CreateObject hands to the caller, whose Release ends
        // the object.
        reader->AddRef();
        *out = reader;
        return S_OK;
    }
    if (iid == Iid::IOutArchive) {
        IOutArchive* writer = detail::NewWriter();
        writer->AddRef();
        *out = writer;
        return S_OK;
    }
    return E_NOINTERFACE;
}

} // namespace sevenzip
