// tString: the reference-counted, copy-on-write 8-bit string of the server side (code page 1252
// text, or raw bytes when built with an explicit length).
//
// The characters live in a shared buffer (tStrRef) whose count changes atomically, so strings
// that share a buffer may live on different threads; a single tString object is not safe for
// concurrent use. The first change through a string whose buffer is shared gives that string a
// private copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The largest string of the library (50 MiB); capacities never grow beyond it.
constexpr int MAX_STRING_SIZE = 52428800;

// Buffer header, followed directly by the characters (capacity bytes, then at least 16 spare).
struct tStrRef {
    std::atomic<std::int64_t> references;
    std::int32_t capacity; // character bytes, terminator included; a multiple of 16
    std::int32_t length;   // characters before the terminator

    constexpr tStrRef(std::int32_t cap, std::int64_t count)
        : references(count), capacity(cap), length(0) {}

    char* Chars() { return reinterpret_cast<char*>(this) + sizeof(tStrRef); }
    const char* Chars() const { return reinterpret_cast<const char*>(this) + sizeof(tStrRef); }

    // One block of capacity + 64 bytes holding the header and a copy of length bytes of source
    // (none when source is null); count 1. Fails with "Memory Allocation Failure".
    static tStrRef* Alloc(std::int64_t capacity, int length, const char* source);
    static void Init(tStrRef* ref, int capacity, int length, const char* source);
    static void AddRef(tStrRef* ref);
    // One reference fewer; returns the new count. A count below 0 is reported on the console.
    static std::int64_t Release(tStrRef* ref);
    // Frees the block and leaves owner pointing at the shared empty buffer.
    static void Free(tStrRef*& owner);

    // The process-wide buffer of every empty string: capacity 1, never counted, never freed.
    static tStrRef* Empty();
};

class tString {
public:
    // Tag of the bounded constructor.
    struct Bounded {
        int size; // terminator included
    };

    tString();
    // size <= 0: empty. Otherwise a private buffer; a non-zero fill gives size - 1 copies of it.
    explicit tString(int size, char fill = 0);
    // length 0 takes the C-string length; the bytes are copied as given (NULs included).
    tString(const char* text, int length = 0);
    // At most bound.size - 1 characters of text.
    tString(const char* text, Bounded bound);
    tString(const tString& other);
    virtual ~tString();

    tString& operator=(const tString& other);

    // --- assignment
    void AssignString(const tString* other);
    tString& AssignChars(const char* text);
    void Assign(tStrRef* buffer);
    void Clear();
    // Refers to buffer without counting it (the string becomes constant until reassigned).
    void Attach(tStrRef* buffer);

    // --- growth and length control
    // Makes the buffer private and at least n bytes (terminator included).
    void EnsureUnique(int n);
    int Reserve(int n);
    int Resize(int n);
    // The caller guarantees a private buffer and n < capacity.
    void SetLength(int n);
    // The length becomes the position of the first NUL, after direct writes into the buffer.
    void SyncLength();

    // --- access
    char& operator[](int position);
    const char& operator[](int position) const;
    const char* c_str() const { return ref_->Chars(); }
    int Length() const { return ref_->length; }
    int Capacity() const { return ref_->capacity; }
    bool IsConstant() const { return constant_; }
    // The buffer itself (tests and the code that hands buffers to Attach).
    tStrRef* Ref() const { return ref_; }

    // --- appending and inserting
    tString& Append(const char* text, int n = 0);
    tString& AppendChars(const char* text);
    tString& AppendString(const tString& other);
    tString& operator+=(const tString& other);
    tString& AppendChar(char c);
    tString& PushChar(char c);
    tString& AppendRepeat(char c, int n);
    tString& Insert(int position, const char* text, int n = 0);
    tString& InsertString(int position, const tString& other);
    tString& Overwrite(int position, const char* text, int n = 0);
    tString& Fill(char c, int n = 0);

    // --- removing and extracting
    tString& Remove(int position, int n = 0);
    tString Copy(int position) const;
    tString Copy(int position, int n) const;
    tString& GetSubStr(const tString& source, int position, int n);
    tString& TrimLeft();
    tString& TrimRight();
    tString& Trim();
    tString& Upper();
    tString& Lower();

    // --- formatting and numbers
    [[gnu::format(printf, 2, 3)]] tString& sprintf(const char* format, ...);
    tString& SetInt(int value);
    tString& SetDouble(double value);
    int ToInt() const;
    double ToDouble() const;
    tString operator+(const char* text) const;

    // --- searching and comparing
    int Find(const char* text, int start = 0) const;
    int FindChar(char c, int start = 0) const;
    int RFindChar(char c) const;
    int RFind(const char* text) const;
    bool operator==(const char* text) const;
    bool Differs(const char* text) const;
    bool IsBlank() const;

    // --- replacing
    tString& Replace(const char* search, const char* replacement);
    tString& Replace(const tString& search, const tString& replacement);
    tString& ReplaceFirst(tString search, tString replacement);
    int ReplaceChar(char from, char to);

    // --- time stamps of failure and log lines
    // "%02d/%02d/%04d %02d:%02d:%02d" (day first) of the local time.
    tString& FormatNow();
    // The same with ".%03d" milliseconds; returns the characters.
    const char* GetCurrentTimeText();

    // Heap strings report allocation failures like every other buffer of the library.
    static void* operator new(std::size_t size);
    static void operator delete(void* block);

private:
    // EnsureUnique with a count computed in 64 bits, so that sums of lengths cannot wrap.
    void EnsureUniqueSize(std::int64_t n);
    void WarnIfConstant() const;

    tStrRef* ref_;
    bool constant_ = false;
    bool sizeCheck_ = true;
};

bool operator==(const tString& a, const tString& b);
bool operator!=(const tString& a, const tString& b);

tString IntToStr(int value);
tString UIntToStr(unsigned value);
tString Int64ToStr(long long value);
tString UInt64ToStr(unsigned long long value);
tString StrConcat(const char* text, const tString& string);
