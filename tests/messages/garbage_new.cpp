// Every heap block of this test program starts filled with 0xAB, so that a member the
// constructor leaves unset shows up as bytes that are not zero, with or without a sanitiser.
// A test can also make the next allocation fail.
#include "garbage_new.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
thread_local bool failNext = false;
}

void FailNextAllocation() {
    failNext = true;
}

void* operator new(std::size_t size) {
    if (failNext) {
        failNext = false;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0xAB, size);
    return p;
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
