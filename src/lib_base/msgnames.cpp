// The code-to-name table of the message trace.
#include "lib_base/msgtrace.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct BaseName {
    uint16_t code;
    const char* name;
};

constexpr BaseName kBaseNames[] = {
#define NEXAL_MESSAGE_NAME(code, name) {code, name},
#include "lib_base/msgnames.def"
#undef NEXAL_MESSAGE_NAME
};

struct Entry {
    uint16_t code;
    std::string name;
};

// The full names, built once: the suffixes follow from each code's bits.
const std::vector<Entry>& Names() {
    static const std::vector<Entry> names = [] {
        std::vector<Entry> built;
        built.reserve(std::size(kBaseNames));
        for (const BaseName& base : kBaseNames) {
            std::string name = base.name;
            if (base.code & 0x4000) name += " | BIT_END";
            if (base.code & 0x8000) name += " | BIT_COMMIT";
            built.push_back({base.code, std::move(name)});
        }
        std::sort(built.begin(), built.end(),
                  [](const Entry& a, const Entry& b) { return a.code < b.code; });
        return built;
    }();
    return names;
}

} // namespace

const char* MessageName(uint16_t code) {
    const std::vector<Entry>& names = Names();
    const auto found = std::lower_bound(names.begin(), names.end(), code,
                                        [](const Entry& e, uint16_t c) { return e.code < c; });
    if (found == names.end() || found->code != code) return "MSG_UNKNOWN";
    return found->name.c_str();
}

int MessageNameCount() {
    return static_cast<int>(Names().size());
}
