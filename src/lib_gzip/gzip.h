// Compression over zlib: whole strings in the gzip or raw deflate format, and the one-shot
// buffer functions with 32-bit signed lengths that the packet layer frames packets with.
// Failures are results: false with an empty target, or zlib's status unchanged.
#pragma once

#include "lib_base/stringz.h"

// The source as a gzip stream (level 6, the default); length receives its size.
bool GzipCompress(tString source, tString* target, int* length);

// Inflates a gzip stream (gzip true) or a raw deflate stream without header or trailer (false).
// An output beyond the largest string fails like a broken stream.
bool GzipUncompress(tString source, tString* target, bool gzip);

// zlib's compress, compress2 and uncompress. *destLength is the capacity on entry and the
// length written on return; a negative length gives Z_STREAM_ERROR without touching zlib.
int ZCompress(char* dest, int* destLength, const char* source, int sourceLength);
int ZCompress2(char* dest, int* destLength, const char* source, int sourceLength, int level);
int ZUncompress(char* dest, int* destLength, const char* source, int sourceLength);
