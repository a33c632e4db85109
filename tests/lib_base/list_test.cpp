// Qt's keyword macros ("slots", "signals", "emit") must not break the library's headers when a
// Qt header comes first, as it does in every Qt-facing translation unit.
#include <QObject>

#include "lib_base/list.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"
#include "support/tracked.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The line of the failure that f raises from lib_base/list, or -1 when it raises none.
int FailureLine(const std::function<void()>& f) {
    // Runs f and reports the line of the failure it raised. Every failure must come from
    // lib_base/list with the message "<null>", otherwise the EXPECTs below flag it.
    const testsupport::Failure failure = testsupport::CatchFailure(f);
    if (!failure.thrown) return -1;
    EXPECT_EQ(failure.file, "lib_base/list");
    EXPECT_EQ(failure.message, "<null>");
    return failure.line;
}

// Exposes the slots an array keeps, which its interface does not show.
template <class T>
struct Probe : tArray<T> {
    // Reads tArray's protected capacity_ and items_ by deriving from it. Probe adds no data, so it
    // behaves exactly as a tArray.
    int Capacity() const { return this->capacity_; }
    bool HasItems() const { return this->items_ != nullptr; }
};

// An element of exactly N bytes that is never built. Only its size feeds tArray's growth step, and
// Add(nullptr) stores null pointers to it.
template <std::size_t N>
struct Blob {
    char bytes[N];
};

// Capacity after one Add to a full array of `start` slots of N-byte elements.
template <std::size_t N>
int CapacityAfterAdd(int start) {
    // After SetCount(start) the count equals the capacity, so the single Add below must grow the
    // array.
    Probe<Blob<N>> array;
    array.SetCount(start);
    array.Add(nullptr);
    EXPECT_EQ(array.Count(), start + 1);
    EXPECT_EQ(array.Get(start), nullptr);
    return array.Capacity();
}

// The growth steps traced from the expected list: 2, 4, 6, 8 and 10 grow by 2, and from 10 to 58
// the step is 16. From 74 on the step is a quarter: 74/4 = 18 gives 92, and 92/4 = 23 gives 115.
TEST(ArrayTest, CapacityGrowsByTheStepSequence) {
    Probe<Blob<8>> array;
    std::vector<int> capacities;
    // 115 Adds land exactly on the last growth, from 92 to 115.
    for (int i = 0; i < 115; ++i) {
        const int before = array.Capacity();
        EXPECT_EQ(array.Add(nullptr), i);
        if (array.Capacity() != before) capacities.push_back(array.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{2, 4, 6, 8, 10, 26, 42, 58, 74, 92, 115}));
}

TEST(ArrayTest, StepDependsOnTheElementSizeAndIsNeverZero) {
    struct Case {
        const char* what;
        int (*grow)(int);
        int start;
        int expected;
    };
    // The quarter step holds while slots times element size stays small enough. Past that point
    // the step is a hundredth, and never below 1. For 8-byte elements, 1,179,535 slots still grow
    // by 294,883, but 1,179,536 slots (9,436,288 bytes) grow by only 11,795. For 100,000-byte
    // elements, 95 slots would give a hundredth of 0, so the step is 1 and 95 becomes 96. Below 65
    // slots the fixed step of 16 applies even to 200,000-byte elements.
    const Case cases[] = {
        // 1,179,535 slots of 8 bytes are 9,436,280 bytes: still a quarter.
        {"8-byte elements at the bound", CapacityAfterAdd<8>, 1179535, 1179535 + 294883},
        {"8-byte elements past the bound", CapacityAfterAdd<8>, 1179536, 1179536 + 11795},
        {"100,000-byte elements at the bound", CapacityAfterAdd<100000>, 94, 94 + 23},
        {"100,000-byte elements past the bound", CapacityAfterAdd<100000>, 95, 96},
        {"200,000-byte elements below 65 slots", CapacityAfterAdd<200000>, 58, 74},
        {"200,000-byte elements, a hundredth of 74 is 0", CapacityAfterAdd<200000>, 74, 75},
        {"200,000-byte elements, a hundredth of 250", CapacityAfterAdd<200000>, 250, 252},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.grow(c.start), c.expected) << c.what;
}

// From 74 slots on, a 200,000-byte element's hundredth step is 0, clamped to 1. After 100 Adds the
// capacity therefore equals the count exactly.
TEST(ArrayTest, LargeElementsKeepGrowingOneSlotAtATime) {
    Probe<Blob<200000>> array;
    for (int i = 0; i < 100; ++i)
        array.Add(nullptr);
    EXPECT_EQ(array.Count(), 100);
    EXPECT_EQ(array.Capacity(), 100);
}

// Each failed check throws from its own line and leaves count, capacity and items untouched. On an
// empty array, a failed Get must not allocate an item array either.
TEST(ArrayTest, ChecksFailWithTheirLinesAndChangeNothing) {
    int a = 1, b = 2;
    struct Case {
        const char* what;
        bool empty;
        std::function<void(tArray<int>&)> call;
        int line;
    };
    const Case cases[] = {
        {"Get without an item array", true, [](tArray<int>& t) { t.Get(0); }, 571},
        {"Get at -1", false, [](tArray<int>& t) { t.Get(-1); }, 572},
        {"Get at the count", false, [](tArray<int>& t) { t.Get(2); }, 573},
        {"[] at -1", false, [](tArray<int>& t) { t[-1]; }, 506},
        {"[] at the count", false, [](tArray<int>& t) { t[2]; }, 506},
        {"Set at -1", false, [&](tArray<int>& t) { t.Set(-1, &a); }, 717},
        {"Set at the count", false, [&](tArray<int>& t) { t.Set(2, &a); }, 717},
        {"Insert at -1", false, [&](tArray<int>& t) { t.Insert(-1, &a); }, 688},
        {"Insert at the count", false, [&](tArray<int>& t) { t.Insert(2, &a); }, 688},
        {"DeleteRange at -1", false, [](tArray<int>& t) { t.DeleteRange(-1, 1); }, 613},
        {"DeleteRange of 2 from the last", false, [](tArray<int>& t) { t.DeleteRange(1, 2); }, 613},
        {"SetCount -1", false, [](tArray<int>& t) { t.SetCount(-1); }, 841},
        {"SetCapacity below the count", false, [](tArray<int>& t) { t.SetCapacity(1); }, 743},
    };
    // Each case gets a fresh array, so one case's effects cannot reach the next.
    for (const Case& c : cases) {
        Probe<int> array;
        // Two Pushes from empty use the first step exactly, reaching capacity 2. A failed call
        // that reallocated would show up as a different capacity.
        if (!c.empty) array.Push(&a).Push(&b);
        EXPECT_EQ(FailureLine([&] { c.call(array); }), c.line) << c.what;
        if (c.empty) {
            EXPECT_EQ(array.Count(), 0) << c.what;
            EXPECT_FALSE(array.HasItems()) << c.what;
        } else {
            EXPECT_EQ(array.Count(), 2) << c.what;
            EXPECT_EQ(array.Capacity(), 2) << c.what;
            EXPECT_EQ(array.Get(0), &a) << c.what;
            EXPECT_EQ(array.Get(1), &b) << c.what;
        }
    }
}

// The failure is also written to the log hook, at the fatal level. The text reads "Assert" where a
// message would stand.
TEST(ArrayTest, FailureIsReportedToTheLogHook) {
    testsupport::LogCapture log;
    tArray<int> array;
    EXPECT_EQ(FailureLine([&] { array.Get(0); }), 571);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_LEVEL_FATAL);
    EXPECT_NE(lines[0].text.find("] [THROW] Assert at file lib_base/list line 571\n"),
              std::string::npos)
        << lines[0].text;
}

// Insert returns the new count and shifts the later items up by one. DeleteRange(0, 2) then drops
// d and a, leaving b and c at the front.
TEST(ArrayTest, InsertDeleteRangeAndRemoveMovePointersOnly) {
    int a = 1, b = 2, c = 3, d = 4;
    tArray<int> array;
    array.Push(&a).Push(&c);
    EXPECT_EQ(array.Insert(1, &b), 3);
    EXPECT_EQ(array.Insert(0, &d), 4);
    ASSERT_EQ(array.Count(), 4);
    EXPECT_EQ(array[0], &d);
    EXPECT_EQ(array[1], &a);
    EXPECT_EQ(array[2], &b);
    EXPECT_EQ(array[3], &c);

    array.DeleteRange(0, 2);
    ASSERT_EQ(array.Count(), 2);
    EXPECT_EQ(array.Get(0), &b);
    EXPECT_EQ(array.Get(1), &c);

    // n of 0 or below does nothing, not even a range check.
    array.DeleteRange(5, 0);
    array.DeleteRange(-3, -1);
    EXPECT_EQ(array.Count(), 2);

    // Remove returns false and changes nothing when the pointer is absent. Set returns the index
    // it wrote.
    EXPECT_FALSE(array.Remove(&a));
    EXPECT_TRUE(array.Remove(&b));
    ASSERT_EQ(array.Count(), 1);
    EXPECT_EQ(array.Get(0), &c);
    EXPECT_EQ(array.Set(0, &d), 0);
    EXPECT_EQ(array.Get(0), &d);
}

// With true, IndexOf searches from the end. A null pointer is found like any other value.
TEST(ArrayTest, IndexOfFindsFirstOrLast) {
    int a = 1, b = 2, absent = 3;
    tArray<int> array;
    array.Push(&a).Push(&b).Push(&a).Push(nullptr);
    EXPECT_EQ(array.IndexOf(&a), 0);
    EXPECT_EQ(array.IndexOf(&a, true), 2);
    EXPECT_EQ(array.IndexOf(&b, true), 1);
    EXPECT_EQ(array.IndexOf(&absent), -1);
    EXPECT_EQ(array.IndexOf(&absent, true), -1);
    EXPECT_EQ(array.IndexOf(nullptr), 3);
}

// Slots 1 and 2 once held b and c, yet come back null after growing the count again. Three Pushes
// left capacity at 4, so SetCount(5) allocates exactly 5.
TEST(ArrayTest, SetCountGivesNullSlotsEvenWhereItemsWereDropped) {
    int a = 1, b = 2, c = 3;
    Probe<int> array;
    array.Push(&a).Push(&b).Push(&c);
    array.SetCount(1);
    array.SetCount(5);
    EXPECT_EQ(array.Count(), 5);
    EXPECT_EQ(array.Capacity(), 5);
    EXPECT_EQ(array.Get(0), &a);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(array.Get(i), nullptr) << i;
}

// SetCapacity sets the capacity exactly, up or down, as long as it stays above the count. Clear
// frees the item array, so the next Add starts the step sequence again at 2.
TEST(ArrayTest, SetCapacityKeepsItemsAndClearFreesThem) {
    int a = 1, b = 2;
    Probe<int> array;
    array.Push(&a).Push(&b);
    array.SetCapacity(40);
    EXPECT_EQ(array.Capacity(), 40);
    EXPECT_EQ(array.Get(1), &b);
    array.SetCapacity(2);
    EXPECT_EQ(array.Capacity(), 2);
    EXPECT_EQ(array.Get(0), &a);
    array.Clear();
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.Capacity(), 0);
    EXPECT_FALSE(array.HasItems());
    EXPECT_EQ(array.Add(&a), 0);
    EXPECT_EQ(array.Capacity(), 2);
}

using testsupport::Tracked;

// tAutoArray deletes its elements from last to first, on Clear and in its destructor. The null
// entry adds nothing to the record, and after Clear the array can be filled again.
TEST(AutoArrayTest, ClearAndDestructorDeleteElementsLastFirst) {
    std::vector<int> deleted;
    {
        tAutoArray<Tracked> array;
        for (int i = 1; i <= 3; ++i)
            array.Add(new Tracked(&deleted, i));
        array.Add(nullptr);
        array.Clear();
        EXPECT_EQ(deleted, (std::vector<int>{3, 2, 1}));
        EXPECT_EQ(array.Count(), 0);
        deleted.clear();
        array.Add(new Tracked(&deleted, 4));
        array.Add(new Tracked(&deleted, 5));
    }
    EXPECT_EQ(deleted, (std::vector<int>{5, 4}));
}

// Clear called through a tArray reference still deletes the owned elements.
TEST(AutoArrayTest, ClearThroughTheBaseDeletesToo) {
    std::vector<int> deleted;
    tAutoArray<Tracked> owning;
    owning.Add(new Tracked(&deleted, 1));
    tArray<Tracked>& base = owning;
    base.Clear();
    EXPECT_EQ(deleted, (std::vector<int>{1}));
}

// Remove hands the element back undeleted; the destructor then deletes the rest last first (3, 1).
// deleted is declared before kept, so it still exists when kept records itself at the end of the
// test.
TEST(AutoArrayTest, RemovedElementBelongsToTheCallerAgain) {
    std::vector<int> deleted;
    auto kept = std::make_unique<Tracked>(&deleted, 2);
    {
        tAutoArray<Tracked> array;
        array.Add(new Tracked(&deleted, 1));
        array.Add(kept.get());
        array.Add(new Tracked(&deleted, 3));
        EXPECT_TRUE(array.Remove(kept.get()));
        EXPECT_EQ(array.Count(), 2);
        EXPECT_EQ(array.Get(1)->id, 3);
    }
    EXPECT_EQ(deleted, (std::vector<int>{3, 1}));
}

// Add returns the list itself, so calls chain. Next returns the current element and then moves on,
// Current stays null past the end, and Reset goes back to the head.
TEST(ListTest, AddKeepsOrderAndClearDeletesLastFirst) {
    std::vector<int> deleted;
    tList<Tracked> list;
    EXPECT_EQ(&list.Add(new Tracked(&deleted, 1)), &list);
    list.Add(new Tracked(&deleted, 2)).Add(new Tracked(&deleted, 3));
    EXPECT_EQ(list.Count(), 3);
    tIterator<Tracked> it(&list);
    EXPECT_EQ(it.Current()->id, 1);
    EXPECT_EQ(it.Next()->id, 1);
    EXPECT_EQ(it.Next()->id, 2);
    EXPECT_EQ(it.Next()->id, 3);
    EXPECT_EQ(it.Next(), nullptr);
    EXPECT_EQ(it.Current(), nullptr);
    it.Reset();
    EXPECT_EQ(it.Current()->id, 1);

    list.Clear();
    EXPECT_EQ(deleted, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
}

std::vector<int> Ids(const tList<Tracked>& list) {
    std::vector<int> ids;
    tIterator<Tracked> it(&list);
    // Next yields null after the last element, which ends the loop.
    while (Tracked* t = it.Next())
        ids.push_back(t->id);
    return ids;
}

// Unlink returns the remaining count and clears the node's links. The caller then owns the node,
// and deleting it deletes its element.
TEST(ListTest, UnlinkHandsTheNodeBackAndKeepsTheEndsRight) {
    std::vector<int> deleted;
    tList<Tracked> list;
    for (int i = 1; i <= 4; ++i)
        list.Add(new Tracked(&deleted, i));

    // The unique_ptr owns the node from here on; after Unlink the list no longer deletes it.
    std::unique_ptr<tRefNode<Tracked>> second(list.GetHead()->GetNext());
    EXPECT_EQ(list.Unlink(second.get()), 3);
    EXPECT_EQ(second->GetNext(), nullptr);
    EXPECT_EQ(second->GetPrev(), nullptr);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 3, 4}));

    std::unique_ptr<tRefNode<Tracked>> head(list.GetHead());
    EXPECT_EQ(list.Unlink(head.get()), 2);
    EXPECT_EQ(list.GetHead()->GetData()->id, 3);
    EXPECT_EQ(list.GetHead()->GetPrev(), nullptr);

    // Unlinking the tail must move the tail back, or the next Add links after a lost node.
    std::unique_ptr<tRefNode<Tracked>> tail(list.GetHead()->GetNext());
    EXPECT_EQ(list.Unlink(tail.get()), 1);
    list.Add(new Tracked(&deleted, 5));
    EXPECT_EQ(Ids(list), (std::vector<int>{3, 5}));
    EXPECT_TRUE(deleted.empty());

    // An unlinked node still owns its element.
    tail.reset();
    EXPECT_EQ(deleted, (std::vector<int>{4}));
}

TEST(ListTest, IteratorOverEmptyListAndOverNoList) {
    tList<Tracked> list;
    tIterator<Tracked> it(&list);
    EXPECT_EQ(it.Current(), nullptr);
    EXPECT_EQ(it.Next(), nullptr);
    EXPECT_EQ(FailureLine([] { tIterator<Tracked> none(nullptr); }), 172);
}

std::vector<std::string> Tokens(const tTokList& list) {
    std::vector<std::string> tokens;
    tIterator<tString> it(&list);
    while (tString* token = it.Next())
        tokens.push_back(std::string(token->c_str(), static_cast<std::size_t>(token->Length())));
    return tokens;
}

// Runs of separators produce no empty tokens, and an empty separator set yields the whole text as
// one token. A null text gives no tokens and null separators give the whole text, while bytes
// above 0x7F count as ordinary characters.
TEST(TokListTest, SplitsIntoRunsBetweenSeparators) {
    using Tokens_ = std::vector<std::string>;
    struct Case {
        const char* text;
        const char* separators;
        Tokens_ tokens;
    };
    const Case cases[] = {
        {",a,,b,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"one two\tthree", " \t", {"one", "two", "three"}},
        {"a;b c", ";", {"a", "b c"}},
        {"whole", "", {"whole"}},
        {"caf\xe9,na\xefve", ",", {"caf\xe9", "na\xefve"}},
        {nullptr, ",", {}},
        {"x,y", nullptr, {"x,y"}},
    };
    for (const Case& c : cases) {
        tTokList list(c.text, c.separators);
        EXPECT_EQ(Tokens(list), c.tokens) << (c.text ? c.text : "(null)");
        EXPECT_EQ(list.Count(), static_cast<int>(c.tokens.size()));
    }
}

TEST(TokListTest, TwoThreadsTokenizeAtOnce) {
    // With one process-wide tokenizer position, each thread would pick up the other's text.
    struct Job {
        std::string text;
        std::vector<std::string> tokens;
        int mismatches = 0;
    };
    Job jobs[2];
    // Job 0 is "word0,word1,...,word299," with a trailing comma; job 1 is " 0 1 ... 299" with a
    // leading space on each number.
    for (int i = 0; i < 300; ++i) {
        jobs[0].tokens.push_back("word" + std::to_string(i));
        jobs[0].text += jobs[0].tokens.back() + ",";
        jobs[1].tokens.push_back(std::to_string(i));
        jobs[1].text += " " + jobs[1].tokens.back();
    }
    // Each thread counts itself in, then spins until both have started, so their 300 tokenizing
    // rounds overlap.
    std::atomic<int> ready{0};
    auto work = [&ready](Job* job, const char* separators) {
        ++ready;
        while (ready < 2) {
        }
        for (int i = 0; i < 300; ++i) {
            tTokList list(job->text.c_str(), separators);
            // Each job's mismatch count is written only by its own thread and read only after both
            // joins.
            if (Tokens(list) != job->tokens) ++job->mismatches;
        }
    };
    std::thread a(work, &jobs[0], ",");
    std::thread b(work, &jobs[1], " ");
    a.join();
    b.join();
    EXPECT_EQ(jobs[0].mismatches, 0);
    EXPECT_EQ(jobs[1].mismatches, 0);
}

} // namespace
