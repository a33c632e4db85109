#include "platform/exec_failure.h"

#include "platform/system_error.h"

#include <cerrno>

#include <sys/stat.h>

namespace platform {

namespace {

const char* Words(int error, const std::string& program) {
    struct stat info {};
    // A bare name was looked for in PATH: a file of that name here says nothing about it.
    const bool exists =
        program.find('/') != std::string::npos && stat(program.c_str(), &info) == 0;
    switch (error) {
    case ENOENT:
        // The file is there, so what is missing is what its first line names.
        return exists ? "its interpreter, named on its first line (#!), was not found"
                      : "not found";
    case EACCES:
        if (exists && S_ISDIR(info.st_mode)) return "it is a folder, not a program";
        if (exists && S_ISREG(info.st_mode) && (info.st_mode & 0111) == 0)
            return "permission denied: the file is not executable";
        return "permission denied";
    case ENOEXEC:
        return "not an executable: neither a program for this machine nor a script whose first "
               "line names its interpreter (#!)";
    case EISDIR:
        return "its interpreter is a folder";
    case ENOTDIR:
        return "a part of its path is not a folder";
    case ETXTBSY:
        return "the file is open for writing";
    default:
        return nullptr;
    }
}

} // namespace

std::string ExecFailureText(int error, const std::string& program) {
    const std::string system = SystemErrorMessage(error);
    const char* words = Words(error, program);
    if (words == nullptr) return program + ": " + system;
    return program + ": " + words + " (" + system + ")";
}

} // namespace platform
