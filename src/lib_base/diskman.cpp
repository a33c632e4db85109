// The interface's own operations, the facade that creates its implementation on first use, the
// factory, and the attribute bit translation.
#include "lib_base/diskman.h"

#include "lib_base/diskman_local.h"

tDiskManAbs::~tDiskManAbs() = default;

unsigned char tDiskManAbs::SetFlag(unsigned char value) {
    const unsigned char previous = flag_;
    flag_ = value;
    return previous;
}

tDiskManFactory g_diskManFactory = CreateDiskManLocalAbs;

tDiskManLocalAbs* CreateDiskManLocalAbs(const char* currentPath, const char* rootPath) {
    return new tDiskManLocalAbs(currentPath, rootPath);
}

tDiskManLocal::tDiskManLocal(const char* currentPath, const char* rootPath)
    : currentPath_(currentPath != nullptr ? currentPath : ""),
      rootPath_(rootPath != nullptr ? rootPath : "") {}

tDiskManLocal::~tDiskManLocal() {
    delete inner_;
}

tDiskManLocalAbs* tDiskManLocal::GetImpl() {
    if (inner_ == nullptr) inner_ = g_diskManFactory(currentPath_.c_str(), rootPath_.c_str());
    return inner_;
}

#define DISKMAN_OP(result, name, params, args)                                                     \
    result tDiskManLocal::name params {                                                            \
        return GetImpl()->name args;                                                               \
    }
#include "lib_base/diskman_ops.def"
#undef DISKMAN_OP

namespace {

struct AttrBit {
    std::uint32_t host;
    int entry;
};

const AttrBit kAttrBits[] = {
    {0x0001, FATTR_READONLY},      {0x0002, FATTR_HIDDEN},     {0x0004, FATTR_SYSTEM},
    {0x0010, FATTR_DIRECTORY},     {0x0020, FATTR_ARCHIVE},    {0x4000, FATTR_ENCRYPTED},
    {0x0080, FATTR_NORMAL},        {0x0100, FATTR_TEMPORARY},  {0x0200, FATTR_SPARSE},
    {0x0400, FATTR_REPARSE_POINT}, {0x0800, FATTR_COMPRESSED}, {0x1000, FATTR_OFFLINE},
    {0x0008, FATTR_OFFLINE}, // the old volume-label bit
    {0x2000, FATTR_NOT_INDEXED},
};

} // namespace

int HostToFileAttr(std::uint32_t hostBits) {
    // The bits are added up, not or-ed: a word with both offline bits, which only the host's
    // failure value 0xFFFFFFFF has, comes out as 0x4FF7 as it always has.
    int entry = 0;
    for (const AttrBit& bit : kAttrBits)
        if (hostBits & bit.host) entry += bit.entry;
    return entry;
}

std::uint32_t FileAttrToHost(int entryBits) {
    std::uint32_t host = 0;
    for (const AttrBit& bit : kAttrBits)
        if (entryBits & bit.entry) host |= bit.host;
    return host;
}
