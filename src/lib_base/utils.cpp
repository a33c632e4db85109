/*
 * Small helpers: IPv4 text, device-path tests, slash conversion, ASCII upper-casing, a random
 * number in a range, broken-down time copies, seconds of the day and a text scrambler. Path and
 * scramble work is done on std::string copies; the random helper puts srand and rand under one
 * process-wide lock.
 */
#include "lib_base/utils.h"

#include "lib_base/errors.h"
#include "lib_base/locks.h"
#include "lib_base/stringz.h"
#include "platform/clock.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool StartsWith(const std::string& text, const char* prefix) {
    // Compares only the prefix's length; a text shorter than the prefix does not match.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool DeviceDigit(const std::string& text, std::size_t index) {
    // An index past the end counts as no digit, so a bare "COM" is false.
    return index < text.size() && text[index] >= '1' && text[index] <= '4';
}

// Never destroyed: a detached thread may still take it while the process exits.
tCriticalSection& RandomLock() {
    static tCriticalSection* lock = new tCriticalSection;
    return *lock;
}

// One pass of a mode's permutation.
std::string Permute(const std::string& in, int mode) {
    std::string work = in;
    std::string out;
    out.reserve(in.size());
    if (mode == 0) {
        while (!work.empty()) {
            const std::size_t n = work.size();
            // Mode 0 takes the middle-left character of an even length, or the last of an odd one.
            // Example "abcd": b, then d from "acd", then a from "ac", then c, giving "bdac".
            const std::size_t at = n % 2 == 0 ? n / 2 - 1 : n - 1;
            out.push_back(work[at]);
            work.erase(at, 1);
        }
    } else {
        const std::size_t half = work.size() / 2;
        for (std::size_t k = 1; k <= half; ++k) {
            // Mode 1 takes half the characters from just before the end, then appends the rest
            // reversed. Example "abcd": c, then a from "abd", then "bd" reversed, giving "cadb"; k
            // <= half keeps at from going below 0.
            const std::size_t at = work.size() - k - 1;
            out.push_back(work[at]);
            work.erase(at, 1);
        }
        out.append(work.rbegin(), work.rend());
    }
    return out;
}

} // namespace

tString& IPToStr(int address, tString& out) {
    const auto a = static_cast<std::uint32_t>(address);
    out.sprintf("%d.%d.%d.%d", static_cast<int>(a & 255), static_cast<int>((a >> 8) & 255),
                static_cast<int>((a >> 16) & 255), static_cast<int>(a / 16777216u));
    return out;
}

bool IsServerDevicePath(const char* path) {
    if (path == nullptr) return false;
    // path[1] is read only when path[0] is not the terminator; any first character followed by ':'
    // counts.
    if (path[0] != '\0' && path[1] == ':') return true;
    std::string upper(path);
    for (char& c : upper)
        c = UpperAscii(c);
    if ((StartsWith(upper, "SERVERLPT") || StartsWith(upper, "SERVERCOM")) && DeviceDigit(upper, 9))
        return false;
    // Only the character at index 3 is checked, so "COM12" and "LPT1.txt" are true too.
    return (StartsWith(upper, "LPT") || StartsWith(upper, "COM")) && DeviceDigit(upper, 3);
}

bool IsLocalPath(const char* path) {
    return IsServerDevicePath(path);
}

char* ToWinPathChars(char* text, bool /*lower*/) {
    if (text == nullptr) return text;
    for (char* p = text; *p != '\0'; ++p)
        if (*p == '/') *p = '\\';
    return text;
}

tString& ToWinPath(tString& text, bool /*lower*/) {
    if (text.FindChar('/') >= 0) text.ReplaceChar('/', '\\');
    return text;
}

char* UpperIfChars(char* text, bool upper) {
    if (text == nullptr || !upper) return text;
    for (char* p = text; *p != '\0'; ++p)
        *p = UpperAscii(*p);
    return text;
}

tString& UpperIf(tString& text, bool upper) {
    if (upper) text.Upper();
    return text;
}

int RandomRange(int low, int high, unsigned seed) {
    // Held for the whole call, so one thread's srand cannot fall between another's srand and rand.
    tWaiting hold(RandomLock());
    if (seed != 0) std::srand(seed);
    if (low >= high) AssertThrowTr("lib_base/utils", __LINE__, "Invalid random range");
    // Computed in long long so high - low cannot overflow int, e.g. INT_MIN to INT_MAX.
    const long long span = static_cast<long long>(high) - low;
    return static_cast<int>(low + std::rand() % span);
}

std::tm* LocalTimeOf(const std::time_t* value, std::tm* out) {
    std::tm fields{};
    // localtime_r fills a local first, so out changes only when the conversion succeeds.
    if (value != nullptr && localtime_r(value, &fields) != nullptr) {
        *out = fields;
    } else {
        out->tm_sec = 0;
        out->tm_min = 0;
    }
    return out;
}

std::tm* GmTimeOf(const std::time_t* value, std::tm* out) {
    std::tm fields{};
    if (value != nullptr && gmtime_r(value, &fields) != nullptr) {
        *out = fields;
    } else {
        out->tm_sec = 0;
        out->tm_min = 0;
    }
    return out;
}

double TimeOfDaySeconds() {
    const platform::LocalTime now = platform::NowLocal();
    // Example: 13:05:07.250 gives 46800 + 300 + 7 + 0.25 = 47107.25.
    return now.hour * 3600.0 + now.minute * 60.0 + now.second + now.millisecond / 1000.0;
}

void ScrambleText(char* data, int length, int mode) {
    if (data == nullptr || (mode != 0 && mode != 1)) return;
    if (length == 0) length = static_cast<int>(std::strlen(data));
    if (length <= 0) return;
    // The explicit length keeps embedded NUL bytes; bytes past length are never touched.
    std::string work(data, static_cast<std::size_t>(length));
    work = Permute(Permute(work, mode), mode);
    std::memcpy(data, work.data(), static_cast<std::size_t>(length));
}
