#include "platform/stack_trace.h"

#include <cstdio>
#include <cstdlib>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

namespace platform {

namespace {

std::string NameOf(void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0) return "??";
    if (info.dli_sname != nullptr) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
        std::free(demangled);
        return name;
    }
    const char* module = info.dli_fname != nullptr ? info.dli_fname : "??";
    char offset[32];
    std::snprintf(
        offset, sizeof offset, "+0x%zx",
        static_cast<std::size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
    return std::string(module) + offset;
}

} // namespace

std::vector<std::string> CaptureStack(int maxFrames) {
    std::vector<std::string> names;
    if (maxFrames <= 0) return names;
    // One more than asked: this routine's own frame is dropped.
    std::vector<void*> frames(static_cast<std::size_t>(maxFrames) + 1);
    const int count = ::backtrace(frames.data(), maxFrames + 1);
    for (int i = 1; i < count; ++i)
        names.push_back(NameOf(frames[static_cast<std::size_t>(i)]));
    return names;
}

} // namespace platform
