#include "lib_base/list.h"

#include "lib_base/stringz.h"

#include <cstring>
#include <memory>

tTokList::tTokList(const char* text, const char* separators) {
    if (!text) return;
    const std::size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length + 1);
    // strtok keeps one position for the whole process here; strtok_r keeps it on our stack.
    const char* set = separators ? separators : "";
    char* position = nullptr;
    for (char* token = strtok_r(copy.get(), set, &position); token;
         token = strtok_r(nullptr, set, &position))
        Add(new tString(token, 0));
}
