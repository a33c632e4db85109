/*
 * Turns listed paths into the names entries are stored under and the files read for them, as both
 * archive wrappers do when packing.
 */
#include "archive/entry_names.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

// The first occurrence of the prefix, then a drive, then leading separators are stripped, e.g.
// "C:\data\logs\a.txt" with prefix "C:\data" gives "\logs\a.txt", then "logs\a.txt".
tString StoredName(const tString& path, const tString& prefix) {
    tString stored(path);
    if (prefix.Length() > 0) {
        const int at = stored.Find(prefix.c_str());
        if (at >= 0) stored.Remove(at, prefix.Length());
    }
    const int colon = stored.FindChar(':');
    if (colon >= 0) stored.Remove(0, colon + 1);
    int skip = 0;
    while (IsSeparator(stored.c_str()[skip]))
        ++skip;
    if (skip > 0) stored.Remove(0, skip);
    return stored;
}

tString SourcePath(const tString& path, const tString& prefix, bool prefixIsFolder) {
    const char* p = path.c_str();
    // A path is relative when it starts with no separator and has no ':' as its second character.
    const bool relative = !IsSeparator(p[0]) && !(p[0] != '\0' && p[1] == ':');
    if (!prefixIsFolder || !relative || prefix.Length() == 0) return path;
    tString source(prefix);
    // A prefix already ending in a separator gets none added, e.g. "a.txt" under "C:\d" or "C:\d\"
    // both give "C:\d\a.txt".
    if (!IsSeparator(prefix.c_str()[prefix.Length() - 1])) source.AppendChar('\\');
    source += path;
    return source;
}
