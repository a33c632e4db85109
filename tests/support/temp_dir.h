// A fresh temporary folder, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
// The path with every link and "." or ".." part resolved (the path itself when it cannot be).
std::string RealPath(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

} // namespace testsupport
