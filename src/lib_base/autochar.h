// AutoChar: a heap scratch buffer with a guard word on each side of its data. Bulk writes are
// checked against the size, and a write past either end is found when the buffer is resized or
// destroyed. Failures are tAssertException objects carrying the file and line that created the
// buffer; they are thrown directly and not logged.
#pragma once

#include <cstdint>

class AutoChar {
public:
    AutoChar(int size, const char* file, int line);
    // Damage to a guard ends the process: the exception cannot leave a destructor.
    ~AutoChar();
    AutoChar(const AutoChar&) = delete;
    AutoChar& operator=(const AutoChar&) = delete;

    // Keeps the first min(old, new) bytes of data.
    void Resize(int size);

    char* GetBuffer() { return reinterpret_cast<char*>(block_ + kGuardBytes); }
    int Size() const { return size_; }

    char& operator[](int index);
    void memcpy(const void* source, std::uint64_t n);
    void memcpy2(std::uint64_t offset, const void* source, std::uint64_t n);
    void memset(int value, std::uint64_t n);

private:
    static constexpr std::uint32_t kGuard = 0x0000FDFDu;
    static constexpr int kGuardBytes = 4;

    bool GuardsIntact() const;
    [[noreturn]] void Fail(const char* text) const;

    unsigned char* block_ = nullptr;
    const char* file_;
    int line_;
    int size_ = 0;
};
