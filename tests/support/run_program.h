// Runs a program of the machine (such as 7zz, to make or check test fixtures) without a shell,
// with standard input taken from a file (or nothing) so that nothing waits for a prompt.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The program's exit code (-1 when it could not be run or did not exit normally); output, when
// given, receives what it wrote to standard output and standard error. It runs in the folder
// cwd, or in this process's current folder when cwd is empty, and reads the file input as its
// standard input (/dev/null when empty).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::string& cwd = "", const std::string& input = "");

} // namespace testsupport
