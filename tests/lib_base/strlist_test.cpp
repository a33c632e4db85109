/*
 * Exercises tStringList, a list of owned string copies reached by index, through Add, Get, Delete,
 * the searches, copying, Clear and its lock. Texts reads a list back in index order and serves as
 * the check after each change. Reads are mixed with deletes and Clear, because Get carries a
 * position between calls that must stay valid after each change. The last two tests use threads:
 * one holds the list's tReading lock while another thread adds, and the other has two threads
 * adding and deleting at once.
 */
#include "lib_base/strlist.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copies each entry as a std::string in index order, calling Get once per index.
std::vector<std::string> Texts(const tStringList& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count(); ++i)
        texts.push_back(list.Get(i));
    return texts;
}

TEST(StringListTest, AddStoresOwnCopiesAndIgnoresNull) {
    tStringList list;
    char text[] = "first";
    // Add returns 1 when it stores a text and 0 for null; the change to text[0] afterwards still
    // reads back as "first", so the list holds its own copy.
    EXPECT_EQ(list.Add(text), 1);
    text[0] = 'F';
    EXPECT_EQ(list.Add(nullptr), 0);
    // An empty text is stored as an entry, unlike null.
    EXPECT_EQ(list.Add(""), 1);
    EXPECT_EQ(list.Add("third"), 1);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"first", "", "third"}));
}

TEST(StringListTest, OutOfRangeGivesNullAndFalse) {
    tStringList list;
    EXPECT_EQ(list.Get(0), nullptr);
    EXPECT_FALSE(list.Delete(0));
    list.Add("a");
    list.Add("b");
    // Both -1 and one past the end are refused, and the failed deletes leave the count unchanged.
    for (int index : {-1, 2}) {
        EXPECT_EQ(list.Get(index), nullptr) << index;
        EXPECT_FALSE(list.Delete(index)) << index;
    }
    EXPECT_EQ(list.Count(), 2);
}

TEST(StringListTest, DeleteRelinksHeadMiddleAndTail) {
    tStringList list;
    for (const char* t : {"a", "b", "c", "d"})
        list.Add(t);
    EXPECT_TRUE(list.Delete(1));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_TRUE(list.Delete(0));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"c", "d"}));
    // This removes the tail "d", so the next Add must link after "c", the new last node.
    EXPECT_TRUE(list.Delete(1));
    list.Add("e");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"c", "e"}));

    tStringList single;
    single.Add("only");
    // Removing the only node empties the list, and a later Add must become the head again.
    EXPECT_TRUE(single.Delete(0));
    EXPECT_EQ(single.Count(), 0);
    EXPECT_EQ(single.Get(0), nullptr);
    single.Add("again");
    EXPECT_EQ(Texts(single), (std::vector<std::string>{"again"}));
}

// Get walks on from the node it reached last: any order of reads, deletes and adds still finds
// the right strings.
TEST(StringListTest, GetInAnyOrderBetweenChanges) {
    tStringList list;
    for (int i = 0; i < 10; ++i)
        list.Add(std::to_string(i).c_str());
    // The reads jump forward and backward and repeat index 4.
    for (int index : {7, 3, 9, 0, 4, 4, 5})
        EXPECT_EQ(std::string(list.Get(index)), std::to_string(index));
    EXPECT_TRUE(list.Delete(6)); // the node after the one reached last
    // With "6" gone, every later entry moves down one index, so index 6 now holds "7".
    EXPECT_EQ(std::string(list.Get(6)), "7");
    EXPECT_EQ(std::string(list.Get(5)), "5");
    EXPECT_TRUE(list.Delete(5)); // the node reached last
    EXPECT_EQ(std::string(list.Get(5)), "7");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"0", "1", "2", "3", "4", "7", "8", "9"}));
    // Leaves a remembered position on a node that Clear then frees, so Get(0) after Clear must
    // find the new node.
    list.Get(7);
    list.Clear();
    list.Add("new");
    EXPECT_EQ(std::string(list.Get(0)), "new");
    EXPECT_EQ(list.Get(1), nullptr);
}

TEST(StringListTest, FindSubStrExistsAndIndexOf) {
    tStringList list;
    for (const char* t : {"abc", "hello", "Hello", "hello"})
        list.Add(t);
    int offset = -1;
    // Returns the first entry containing "lo", which is "hello" at index 1, and sets offset to 3,
    // where "lo" starts in "hello".
    const char* found = list.FindSubStr("lo", &offset);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "hello");
    EXPECT_EQ(found, list.Get(1)); // the list's own copy
    EXPECT_EQ(offset, 3);
    EXPECT_STREQ(list.FindSubStr("bc", nullptr), "abc");
    offset = -1;
    // When nothing matches, offset is left as it was.
    EXPECT_EQ(list.FindSubStr("xyz", &offset), nullptr);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(list.FindSubStr(nullptr, &offset), nullptr);
    EXPECT_EQ(tStringList().FindSubStr("a", nullptr), nullptr);

    // IndexOf matches whole texts with case, and it returns the first of the duplicate "hello"
    // entries; the prefix "hell" does not match.
    EXPECT_EQ(list.IndexOf("hello"), 1);
    EXPECT_EQ(list.IndexOf("Hello"), 2);
    EXPECT_EQ(list.IndexOf("HELLO"), -1);
    EXPECT_EQ(list.IndexOf("hell"), -1);
    EXPECT_EQ(list.IndexOf(nullptr), -1);
    // Exists returns 1 or 0 and matches whole texts, so "ab" is not found although "abc" begins
    // with it.
    EXPECT_EQ(list.Exists("abc"), 1);
    EXPECT_EQ(list.Exists("ab"), 0);
    EXPECT_EQ(list.Exists(nullptr), 0);
}

TEST(StringListTest, CopiesAreSeparate) {
    tStringList source;
    source.Add("one");
    source.Add("two");

    tStringList copy(source);
    tStringList assigned;
    assigned.Add("old");
    // Assignment replaces "old" with copies of the source's entries.
    assigned = source;
    EXPECT_EQ(Texts(copy), Texts(source));
    EXPECT_EQ(Texts(assigned), Texts(source));
    // The different pointers show that each list owns separate copies, so the changes below leave
    // source intact.
    EXPECT_NE(copy.Get(0), source.Get(0));
    EXPECT_NE(assigned.Get(0), source.Get(0));

    assigned.Delete(0);
    copy.Clear();
    EXPECT_EQ(Texts(source), (std::vector<std::string>{"one", "two"}));

    // Self-assignment must keep the single remaining entry.
    assigned = assigned; // from a copy of itself
    EXPECT_EQ(Texts(assigned), (std::vector<std::string>{"two"}));
}

TEST(StringListTest, ClearEmptiesTheList) {
    tStringList list;
    list.Add("a");
    list.Add("b");
    // Clear returns 1 here, on a list that had entries.
    EXPECT_EQ(list.Clear(), 1);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Get(0), nullptr);
}

TEST(StringListTest, HolderOfTheListLockKeepsOtherThreadsOut) {
    tStringList list;
    std::atomic<bool> added{false};
    std::thread other;
    {
        // The holder of tReading can still Add, while the other thread's Add waits until this
        // scope ends; after 60 ms that thread has not added and the count is still 1.
        tReading reading(&list);
        list.Add("mine"); // the holder may go on to write
        other = std::thread([&] {
            list.Add("theirs");
            added = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_FALSE(added.load());
        EXPECT_EQ(list.Count(), 1);
    }
    other.join();
    // "theirs" comes after "mine", so the other thread's Add went through once the lock was
    // released.
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"mine", "theirs"}));
}

TEST(StringListTest, ThreadsAddAndDeleteAtOnce) {
    tStringList list;
    // Each thread adds 500 texts and deletes on every odd round, 250 times, while IndexOf("c"),
    // which never matches, reads the list as the other thread writes.
    auto work = [&list](const char* text) {
        for (int i = 0; i < 500; ++i) {
            list.Add(text);
            if (i % 2 == 1) {
                EXPECT_TRUE(list.Delete(0)); // never empty: this thread has just added
            }
            EXPECT_EQ(list.IndexOf("c"), -1);
        }
    };
    std::thread a(work, "a");
    std::thread b(work, "b");
    a.join();
    b.join();
    // 2 x 500 adds minus 2 x 250 deletes leaves 500 entries, each of which must be "a" or "b".
    ASSERT_EQ(list.Count(), 500);
    for (int i = 0; i < list.Count(); ++i) {
        const std::string text = list.Get(i);
        EXPECT_TRUE(text == "a" || text == "b") << text;
    }
}

} // namespace
