// tSymTab: a sorted table of unique texts whose characters live in large pages, so that equal
// texts read from streams share one stored copy and can be compared by pointer. A stored text
// never moves for the life of the table.
#pragma once

#include "lib_base/list.h"
#include "lib_base/locks.h"
#include "lib_base/stringz.h"

#include <atomic>
#include <cstdint>

// One page of the pool. The first 10 bytes of a page never hold a text.
class tCharPage {
public:
    explicit tCharPage(uint32_t size);
    ~tCharPage();
    tCharPage(const tCharPage&) = delete;
    tCharPage& operator=(const tCharPage&) = delete;

    // Copies the n bytes and returns where they went, or null when the page is too full.
    const char* Store(const char* text, uint32_t n);

    uint32_t GetSize() const { return size; }
    uint32_t GetUsed() const { return used; }
    const char* GetData() const { return data; }

private:
    char* data;
    uint32_t size;
    uint32_t used = 10;
};

class tSymTab {
public:
    // With threadSafe, lookups on one table are serialised; without it a second lookup that starts
    // while one is under way fails instead of corrupting the table.
    explicit tSymTab(bool threadSafe = false, uint32_t ownerThread = 0);
    ~tSymTab();
    tSymTab(const tSymTab&) = delete;
    tSymTab& operator=(const tSymTab&) = delete;

    // The stored copy of the text (upper-cased first with upper), stored on first sight; null
    // for a null text.
    const char* getSymTabRef(const char* text, bool upper);

    int32_t GetEntries() const { return entries; }
    int32_t GetTotalChars() const { return totalChars; }
    int32_t GetLookups() const { return lookups; }
    const tArray<tCharPage>& GetPages() const { return pages; }

private:
    const char* Lookup(const char* text, bool upper);
    const char* StoreInPool(const char* text, uint32_t n);
    tCharPage* AddPage(uint32_t size);

    tArray<char> symbols; // the stored texts, in ascending byte order
    tCriticalSection section;
    tString scratch;
    tString empty;
    int32_t totalChars = 0;
    int32_t entries = 0;
    int32_t lookups = 0;
    bool threadSafe;
    std::atomic<int32_t> busy{0};
    uint32_t owner;
    tAutoArray<tCharPage> pages;
};
