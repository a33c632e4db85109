/*
 * Turns a command's fields into what the disk manager takes: a path cased and given backslashes, a
 * device-prefix test, a drive root from a number, and a time text clamped to 32 bits. None of them
 * keeps state.
 */
#include "remote/tfileman_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace filemantext {

void PreparePath(tString& path, bool lowerCase) {
    if (lowerCase) path.Lower();
    path.ReplaceChar('/', '\\');
}

bool IsDevicePath(const tString& path) {
    tString copy(path);
    copy.Lower();
    return std::strncmp(copy.c_str(), "lpt", 3) == 0 || std::strncmp(copy.c_str(), "com", 3) == 0;
}

bool DrivePath(int32_t drive, tString& path) {
    if (drive == 0) {
        path = "";
        return true;
    }
    if (drive < 1 || drive > 26) return false;
    // Drive 3 gives 'A' + 2, so the root "C:\".
    const char root[] = {static_cast<char>('A' + drive - 1), ':', '\\', '\0'};
    path = root;
    return true;
}

int64_t TimeFromText(const tString& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return value;
}

} // namespace filemantext
