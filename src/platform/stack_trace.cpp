#include "platform/stack_trace.h"

#include <cstdio>
#include <cstdlib>

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

namespace platform {

namespace {

std::string NameOf(void* address) {
    Dl_info info{};
    void* entry = nullptr;
    if (::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0) return "??";
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    // dladdr names the nearest exported symbol below the address, which for a function that is
    // not exported is some other function: trust the name only when the address lies inside it.
    const char* start = static_cast<const char*>(info.dli_saddr);
    const char* at = static_cast<const char*>(address);
    const bool inside = info.dli_sname != nullptr && symbol != nullptr && at >= start &&
                        at < start + symbol->st_size;
    if (inside) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
        std::free(demangled);
        return name;
    }
    const char* module = info.dli_fname != nullptr ? info.dli_fname : "??";
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%zx",
                  static_cast<std::size_t>(at - static_cast<const char*>(info.dli_fbase)));
    return std::string(module) + offset;
}

} // namespace

std::vector<std::string> CaptureStack(int maxFrames) {
    // The unwinder rather than backtrace(3): sanitizers intercept the latter, which adds their
    // own frames at the top.
    struct Walk {
        std::vector<void*> frames;
        std::size_t limit;
    } walk{{}, maxFrames > 0 ? static_cast<std::size_t>(maxFrames) + 1 : 0};
    if (walk.limit == 0) return {};
    _Unwind_Backtrace(
        [](_Unwind_Context* context, void* arg) -> _Unwind_Reason_Code {
            auto* w = static_cast<Walk*>(arg);
            if (w->frames.size() >= w->limit) return _URC_END_OF_STACK;
            w->frames.push_back(reinterpret_cast<void*>(_Unwind_GetIP(context)));
            return _URC_NO_REASON;
        },
        &walk);
    // The first frame is this routine's own.
    std::vector<std::string> names;
    for (std::size_t i = 1; i < walk.frames.size(); ++i)
        names.push_back(NameOf(walk.frames[i]));
    return names;
}

} // namespace platform
