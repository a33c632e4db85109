// How both wrappers turn a list of files to pack into entry names and files to read.
#pragma once

#include "lib_base/stringz.h"

// The name an entry is stored under: the path less the first occurrence of the prefix, less
// everything up to and including the first ':', less leading separators. Separators inside the
// name stay as they are.
tString StoredName(const tString& path, const tString& prefix);

// The file a listed path names. When the prefix is a folder, a relative path is taken from it,
// as if it were the current folder: the process's current folder itself is never changed, since
// every other thread resolves relative paths against it.
tString SourcePath(const tString& path, const tString& prefix, bool prefixIsFolder);
