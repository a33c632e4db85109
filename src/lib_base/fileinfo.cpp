#include "lib_base/fileinfo.h"

tFileInfo::tFileInfo(const char* name, int size, std::int64_t time, int attributes)
    : size_(size), time_(time), attributes_(attributes) {
    name_.AssignChars(name);
}
