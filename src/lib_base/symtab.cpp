/*
 * Interns texts so that equal texts share one stored copy. getSymTabRef lets only one lookup run
 * at a time. Lookup binary-searches the sorted pointer array and, on a miss, copies the text into
 * the character pool through StoreInPool. The stream readers cut a symbol out of a TMemoryStream
 * and hand it to the table. Copies sit in zero-filled pages that are only ever appended to, so a
 * returned pointer stays valid while the table lives. Every lookup uses the same scratch string,
 * which is why overlapping lookups are refused.
 */
#include "lib_base/symtab.h"

#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/memory.h"
#include "lib_base/memstream.h"
#include "lib_base/memstream_impl.h"
#include "lib_base/tr.h"
#include "platform/threads.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kSource = "lib_base/symtab";
constexpr uint32_t kPageSize = 0x80000;
constexpr uint32_t kLargestText = 52428800;

enum Line : int {
    kLinePageAllocation = 262,
    kLineTooLarge = 312,
    kLineNoRoom = 316,
    kLineCollision = 363,
    kLineInvalidSymbol = 475,
};

} // namespace

// --- pages

tCharPage::tCharPage(uint32_t pageSize) : size(pageSize) {
    // The page comes zero-filled, so bytes after the last stored text are already zero; a failed
    // allocation throws with the requested size in the message.
    data = static_cast<char*>(MemCalloc(1, pageSize, MEMKIND_CHARPAGE));
    if (data == nullptr) {
        const QByteArray what = TrLocal("Memory Allocation Failure");
        char text[96];
        std::snprintf(text, sizeof text, "%s ( %u bytes )", what.constData(), pageSize);
        AssertThrow(kSource, kLinePageAllocation, text, false);
    }
}

tCharPage::~tCharPage() {
    MemFree(data);
}

const char* tCharPage::Store(const char* text, uint32_t n) {
    // A page takes a text only when its free bytes exceed the text and its terminator.
    if (size - used <= n + 1) return nullptr;
    // Example: a fresh page of 0x80000 bytes with used at 10 and n of 5 has 524278 free bytes,
    // more than 6, so the text goes to data + 10 and used becomes 16.
    char* copy = data + used;
    std::memcpy(copy, text, n);
    copy[n] = 0;
    // The terminator is counted, so the next text starts right after this one's zero byte.
    used += n + 1;
    return copy;
}

// --- the table

tSymTab::tSymTab(bool threadSafe, uint32_t ownerThread)
    : threadSafe(threadSafe), owner(ownerThread) {}

tSymTab::~tSymTab() = default;

const char* tSymTab::getSymTabRef(const char* text, bool upper) {
    if (text == nullptr) return nullptr;
    std::unique_ptr<tWaiting> hold;
    // Only a thread-safe table takes the section, and it is held until the function returns.
    if (threadSafe) hold.reset(new tWaiting(section));
    // Counts every call with a non-null text, hits and stores alike, including one that then
    // throws on the collision check.
    ++lookups;
    // A nonzero busy count means another lookup is already inside Lookup on this table. Sharing
    // the scratch string would corrupt it, so the call logs a fatal message and throws instead.
    if (busy.load() != 0) {
        tString now;
        now.FormatNow();
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_FATAL, -1, nullptr, nullptr, nullptr,
               "\n[FATAL][SERVER] [%s]%s%u%s%u\n", now.c_str(), "getSymTabRef Collision at ",
               platform::CurrentThreadId(), " Owner ", owner);
        AssertThrow(kSource, kLineCollision, TrLocal("*** GETSYMTABREF COLLISION ***").constData(),
                    false);
    }
    // The guard lowers the count in its destructor, so an exception from Lookup or the pool still
    // leaves the table usable for the next call.
    struct Busy {
        std::atomic<int32_t>& counter;
        explicit Busy(std::atomic<int32_t>& c) : counter(c) { ++counter; }
        ~Busy() { --counter; }
    } busyWhileHere(busy);
    return Lookup(text, upper);
}

const char* tSymTab::Lookup(const char* text, bool upper) {
    // An empty text is answered with the table's own empty string and is never stored or counted.
    if (text[0] == 0) return empty.c_str();
    // The text is copied into scratch so that upper-casing never touches the caller's buffer.
    scratch.AssignChars(text);
    if (upper) scratch.Upper();
    const char* wanted = scratch.c_str();
    // Binary search: when it ends without a match, low is the index where the text belongs.
    // Example: with entries A, C, E and wanted D, the search ends with low 2, so D is inserted
    // before E.
    int low = 0;
    int high = symbols.Count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const char* entry = symbols.Get(middle);
        if (entry == nullptr)
            AssertThrow(kSource, kLineInvalidSymbol, TrLocal("invalid symbol found").constData(),
                        false);
        const int order = std::strcmp(entry, wanted);
        if (order == 0) return entry;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // Only misses reach here; n is the length of the possibly upper-cased copy, without its
    // terminator, and totalChars adds it the same way.
    const uint32_t n = static_cast<uint32_t>(scratch.Length());
    const char* stored = StoreInPool(wanted, n);
    char* slot = const_cast<char*>(stored);
    // Inserting at low keeps the array in ascending strcmp order, which the next search depends
    // on; low equal to the count means the text sorts last.
    if (low < symbols.Count())
        symbols.Insert(low, slot);
    else
        symbols.Add(slot);
    totalChars += static_cast<int32_t>(n);
    entries += 1;
    return stored;
}

tCharPage* tSymTab::AddPage(uint32_t size) {
    // The unique_ptr frees the page if adding it to the list throws; after Add returns, the
    // pointer is released to the list.
    std::unique_ptr<tCharPage> page(new tCharPage(size));
    pages.Add(page.get());
    return page.release();
}

const char* tSymTab::StoreInPool(const char* text, uint32_t n) {
    // Only the last page is ever tried, so free bytes left in earlier pages stay unused.
    tCharPage* last = pages.Count() > 0 ? pages.Get(pages.Count() - 1) : nullptr;
    // A new standard page is started when there is no page or the last one has fewer free bytes
    // than the text plus its terminator.
    if (last == nullptr || last->GetSize() - last->GetUsed() < n + 1) last = AddPage(kPageSize);
    // Store wants strictly more free bytes than n + 1, so it still refuses when the free bytes
    // equal n + 1; that case and texts longer than a page fall through below.
    if (const char* stored = last->Store(text, n)) return stored;
    // A text above 52428800 bytes throws here instead of getting a page of its own.
    if (n > kLargestText)
        AssertThrow(
            kSource, kLineTooLarge,
            TrLocal("Cannot allocate a new char page size. Check constant size configuration.")
                .constData(),
            false);
    // A text longer than a standard page gets a page of n + 12 bytes. Example: 600000 bytes give a
    // 600012-byte page with 600002 bytes free after the 10 reserved ones, more than the 600001
    // needed.
    tCharPage* own = AddPage(n > kPageSize ? n + 12 : kPageSize);
    if (const char* stored = own->Store(text, n)) return stored;
    // Reached only when even a fresh page refuses the text.
    AssertThrow(kSource, kLineNoRoom,
                TrLocal("Cannot allocate a new char page size with actual object").constData(),
                false);
}

// --- the stream's symbol reads

using namespace memstream_detail;

// Symbols in this form end with a zero byte in the stream.
const char* TMemoryStream::ReadYBSymbol(tSymTab* table, bool upper, bool fatal) {
    return ReadSymbol(table, upper, fatal, 0, kLineSymbolEmpty, kLineSymbolLength);
}

// A symbol part ends at a backslash instead.
const char* TMemoryStream::ReadYBSymbolPart(tSymTab* table, bool upper, bool fatal) {
    return ReadSymbol(table, upper, fatal, '\\', kLineSymbolPartEmpty, kLineSymbolPartLength);
}

// Both readers share this body; the two Line values passed in only choose what Fail reports.
const char* TMemoryStream::ReadSymbol(tSymTab* table, bool upper, bool fatal, char end,
                                      int emptyLine, int lengthLine) {
    if (Remaining() == 0) {
        Fail(fatal, emptyLine, "Invalid TMemoryStream::ReadYBString");
        return nullptr;
    }
    const char* start = reinterpret_cast<const char*>(GetBuffer()) + position;
    // When no terminator lies within the remaining bytes, the read returns null without moving the
    // position or calling Fail.
    const void* stop = std::memchr(start, end, Remaining());
    if (stop == nullptr) return nullptr;
    // Example: if the remaining bytes are ab\cd and this is a part read, length is 2, the table
    // gets ab, and the position advances by 3, past the backslash.
    const uint32_t length = static_cast<uint32_t>(static_cast<const char*>(stop) - start);
    if (Remaining() < length) {
        Fail(fatal, lengthLine, "Invalid String Len TMemoryStream::ReadYBString");
        return nullptr;
    }
    // The table wants a terminated text: the part before a backslash is not.
    tString text;
    if (length > 0) text.Append(start, static_cast<int>(length));
    // The table keeps its own copy, so the temporary string may go when the function returns.
    const char* stored = table->getSymTabRef(text.c_str(), upper);
    // Skipping length + 1 consumes the terminator as well, so the next read starts after it.
    Skip(static_cast<int32_t>(length + 1));
    return stored;
}
