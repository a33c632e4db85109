/*
 * Tests tCStringHashMap with char-pointer keys. Lookups hash and compare the text, so a different
 * array holding equal text finds the entry. The map keeps the caller's pointer, so the caller
 * frees each key. The tests also cover growth to 500 keys and erasing, after which iteration skips
 * the erased entries and an erased key can be inserted again. Last, they check that the equality
 * and hash functors handle null and the deleted marker.
 */
#include "lib_base/cstrhashmap.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Map = tCStringHashMap<unsigned char, KondarHash>;

char* HeapCopy(const char* text) {
    char* copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    return copy;
}

TEST(CStringHashMapTest, KeysCompareByContentNotAddress) {
    Map map;
    char* stored = HeapCopy("https://example.com");
    // insert returns the entry's iterator and whether the key was new.
    auto first = map.insert(std::make_pair(stored, static_cast<unsigned char>(7)));
    EXPECT_TRUE(first.second);

    char probe[] = "https://example.com";
    ASSERT_NE(static_cast<void*>(probe), static_cast<void*>(stored));
    // The probe is a separate stack array with the same text, so only a comparison of contents can
    // find the entry.
    auto it = map.find(probe);
    ASSERT_NE(map.end(), it);
    EXPECT_EQ(stored, it->first);
    EXPECT_EQ(7, it->second);

    // Inserting equal content again reports "not new" and keeps the first key pointer.
    auto again = map.insert(std::make_pair(probe, static_cast<unsigned char>(9)));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(stored, again.first->first);
    EXPECT_EQ(1u, map.size());

    char other[] = "https://Example.com";
    // The text differs only in one letter's case, and the lookup misses.
    EXPECT_EQ(map.end(), map.find(other)); // case-sensitive

    map.erase(it);
    EXPECT_EQ(map.end(), map.find(probe));
    EXPECT_TRUE(map.empty());
    delete[] stored;
}

TEST(CStringHashMapTest, ManyKeysSurviveGrowthEraseAndIteration) {
    Map map;
    std::vector<char*> keys;
    for (int i = 0; i < 500; ++i) {
        keys.push_back(HeapCopy(("host-" + std::to_string(i)).c_str()));
        ASSERT_TRUE(map.insert(std::make_pair(keys.back(), static_cast<unsigned char>(i))).second);
    }
    for (int i = 0; i < 500; i += 2) {
        std::string k = "host-" + std::to_string(i);
        auto it = map.find(k.data());
        ASSERT_NE(map.end(), it);
        map.erase(it); // the deleted marker now sits in that slot
    }
    std::set<std::string> seen;
    for (auto& entry : map)
        seen.insert(entry.first);
    EXPECT_EQ(250u, seen.size());
    EXPECT_TRUE(seen.count("host-1"));
    EXPECT_FALSE(seen.count("host-0"));
    // A freed slot is reused for a new key.
    char* again = HeapCopy("host-0");
    // The erased text can be inserted again as a new key, which brings the count to 251.
    EXPECT_TRUE(map.insert(std::make_pair(again, static_cast<unsigned char>(1))).second);
    EXPECT_EQ(251u, map.size());
    delete[] again;
    for (char* k : keys)
        delete[] k;
}

TEST(CStringHashMapTest, MarkersAreNeverEqualToText) {
    sh_eq<char*> eq;
    char a[] = "x";
    char b[] = "x";
    EXPECT_TRUE(eq(a, b));
    // Two null pointers count as equal, but a null never equals text.
    EXPECT_TRUE(eq(nullptr, nullptr));
    EXPECT_FALSE(eq(nullptr, a));
    EXPECT_FALSE(eq(a, cstrhash_detail::DeletedKey()));
    // With the KondarHash policy, the hash functor gives the same value as ElfHash on the text.
    EXPECT_EQ(ElfHash("x"), (sh_hash<char*, KondarHash>()(a)));
}

} // namespace
