// The root and current paths, path tests and rewrites, the process's current folder and the
// temporary folder and names.
#include "lib_base/diskman_local.h"
#include "lib_base/utils.h"
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr const char* kSource = "lib_base/dm_paths";

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool EqualNoCase(const tString& a, const tString& b) {
    if (a.Length() != b.Length()) return false;
    for (int i = 0; i < a.Length(); ++i)
        if (UpperAscii(a.c_str()[i]) != UpperAscii(b.c_str()[i])) return false;
    return true;
}

bool EndsWithBackslash(const tString& text) {
    return text.Length() > 0 && text.c_str()[text.Length() - 1] == '\\';
}

// Whether a and b agree over the shorter length, each character taken with bit 0x20 cleared
// (ASCII letters without regard to case); a position where either becomes 0 (a blank or the
// end) decides alone.
bool SameStart(const tString& a, const tString& b) {
    const int n = std::min(a.Length(), b.Length());
    for (int i = 0; i < n; ++i) {
        const char ca = static_cast<char>(a.c_str()[i] & ~0x20);
        const char cb = static_cast<char>(b.c_str()[i] & ~0x20);
        if (ca == 0 || cb == 0) return ca == cb;
        if (ca != cb) return false;
    }
    return true;
}

// "serverlpt1" to "serverlpt4" and "servercom1" to "servercom4", in lower case: the server's
// own ports, which stay as they are.
bool IsServerPort(const tString& path) {
    const std::string text = path.c_str();
    if (text.size() < 10) return false;
    const std::string head = text.substr(0, 9);
    return (head == "serverlpt" || head == "servercom") && text[9] >= '1' && text[9] <= '4';
}

} // namespace

const char* tDiskManLocalAbs::GetCurrentPath() {
    return currentPath_.c_str();
}

const char* tDiskManLocalAbs::GetRootPath() {
    return rootPath_.c_str();
}

bool tDiskManLocalAbs::SetRootPath(const char* path, bool caseFlag) {
    const tString given(path != nullptr ? path : "");
    if (!EqualNoCase(given, rootPath_)) {
        tString copy(given);
        ToWinPath(copy, caseFlag);
        if (EndsWithBackslash(copy)) copy.Remove(copy.Length() - 1, 1);
        if (!DirExists(copy.c_str())) return false;
        rootPath_ = copy;
        ChangeDir("\\", caseFlag);
    }
    ToWinPath(rootPath_, caseFlag);
    return true;
}

int tDiskManLocalAbs::ChangeDir(const char* path, bool caseFlag) {
    tString copy(path != nullptr ? path : "");
    ToWinPath(copy, caseFlag);
    NormalizePath(copy);
    if (copy == "..") {
        // The current path is relative to the root, so ".." stops at the root itself: the
        // single backslash.
        const int cut = currentPath_.RFindChar('\\');
        if (cut >= 0) currentPath_.Remove(cut, 0);
        if (currentPath_.Length() == 0) currentPath_.AssignChars("\\");
        return 0;
    }
    if (copy.Length() > 0 && copy.c_str()[0] != '\\' && currentPath_.Length() > 0) {
        tString joined(currentPath_);
        if (!EndsWithBackslash(joined)) joined.AppendChar('\\');
        joined += copy;
        copy = joined;
    }
    ToWinPath(copy, caseFlag);
    tString resolved;
    ResolvePath(copy.c_str(), resolved, 0, caseFlag);
    if (!DirExists(resolved.c_str())) return -1;
    currentPath_ = copy;
    return 0;
}

int tDiskManLocalAbs::ResolvePath(const char* path, tString& result, int, bool caseFlag) {
    tString copy(path != nullptr ? path : "");
    copy.Trim();
    ToWinPath(copy, caseFlag);
    const bool network = copy.Length() >= 2 && copy.c_str()[0] == '\\' && copy.c_str()[1] == '\\';
    if (IsServerPort(copy) || IsLocalPath(copy.c_str()) || network) {
        result = copy;
    } else {
        // No drive can be left here, so the folder part is empty exactly when there is no
        // backslash: a bare name lives in the current path, anything else below the root.
        const bool hasFolder = copy.FindChar('\\') >= 0;
        tString base(rootPath_);
        if (!hasFolder) base += currentPath_;
        ToWinPath(base, caseFlag);
        if (copy.Length() > 0 && copy.c_str()[0] != '\\' && base.Length() > 0 &&
            !EndsWithBackslash(base))
            base.AppendChar('\\');
        if (SameStart(base, copy)) {
            result = copy;
        } else {
            result = base;
            result += copy;
        }
    }
    ToWinPath(result, caseFlag);
    return 1;
}

bool tDiskManLocalAbs::IsLocalPath(const char* path) {
    return ::IsLocalPath(path);
}

bool tDiskManLocalAbs::MakeFullPath(tString& result, const char* path) {
    const tString given(path != nullptr ? path : "");
    if (given.Length() > 0 && given.c_str()[0] == '\\') {
        tString full(currentPath_);
        if (EndsWithBackslash(full)) full.Remove(full.Length() - 1, 1);
        full += given;
        result = full;
    } else {
        result = given;
    }
    return true;
}

bool tDiskManLocalAbs::NormalizePath(tString& path) {
    while (path.Find("/\\/") >= 0)
        path.Replace("/\\/", "");
    path.ReplaceChar('/', '\\');
    return true;
}

bool tDiskManLocalAbs::GetCurDir(tString& result) {
    lastError_ = 0;
    std::string folder;
    if (winfs::GetCurrentDirectory(&folder))
        result.AssignChars(folder.c_str());
    else
        RecordHostError(kSource, __LINE__);
    return lastError_ == 0;
}

bool tDiskManLocalAbs::SetCurDir(tString folder) {
    lastError_ = 0;
    if (winfs::SetCurrentDirectory(folder.c_str()))
        ChangeDir(folder.c_str(), true); // its own existence test may record an error
    else
        RecordHostError(kSource, __LINE__);
    return lastError_ == 0;
}

bool tDiskManLocalAbs::PushDir(tString folder, tString& previous) {
    if (!GetCurDir(previous)) return false;
    return SetCurDir(folder);
}

int tDiskManLocalAbs::GetTempPath(tString& result) {
    std::string folder;
    const std::uint32_t length = winfs::GetTempPath(&folder);
    result.AssignChars(folder.c_str());
    return static_cast<int>(length);
}

int tDiskManLocalAbs::GetTempFileName(const char* folder, const char* prefix, int,
                                      tString& result) {
    std::string name;
    const std::uint32_t unique = winfs::GetTempFileName(folder, prefix, 0, &name);
    if (unique != 0) result.AssignChars(name.c_str());
    return static_cast<int>(unique);
}

char* JoinPath(const char* first, const char* second, const char* third, const char* extension,
               bool caseFlag, char (&buffer)[kDiskManPathSize]) {
    tString path(first != nullptr ? first : "");
    for (const char* folderPart : {second, third}) {
        if (folderPart == nullptr) continue;
        path.AppendChar('\\');
        path += folderPart;
    }
    if (extension != nullptr) path += extension;
    while (path.Find("\\\\") >= 0)
        path.Replace("\\\\", "\\");
    ToWinPath(path, caseFlag);
    const std::size_t length = std::min(static_cast<std::size_t>(path.Length()), sizeof buffer - 1);
    std::memcpy(buffer, path.c_str(), length);
    buffer[length] = '\0';
    return buffer;
}
