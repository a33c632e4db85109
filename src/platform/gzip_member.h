// The gzip engine of the multi-file container: single gzip members (RFC 1952) written and read
// between handles of the files layer, streamed through fixed buffers so that no file is held
// whole in memory. The engine's own complaints (read and write errors, damaged members) go to the
// process log; the callers see a result only.
#pragma once

#include "platform/files.h"

#include <cstdint>
#include <string>

namespace gzipmember {

// Deflates everything that can be read from in, to its end, into one member written to out at
// its position: method 8 at level 6, the flag byte with FNAME alone, MTIME = mtime, XFL 0, OS 11,
// the name and a NUL, the deflate data, then the CRC-32 and the input's length. False on a read
// or write error.
bool CompressMember(winfs::Handle in, winfs::Handle out, const std::string& name,
                    std::uint32_t mtime);

// Reads the fixed part of a member header at in's position, within length bytes: 0 for a gzip
// member of method 8, -1 for anything else (another format, another method, too few bytes).
int CheckMember(winfs::Handle in, std::uint64_t length);

// Inflates the member at in's position, reading no more than length bytes, into out, and checks
// its CRC-32 and length: 0 when the member came out whole, 1 when it is damaged or cut short,
// 2 on a read or write error.
int InflateMember(winfs::Handle in, std::uint64_t length, winfs::Handle out);

} // namespace gzipmember
