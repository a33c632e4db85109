// A hash map keyed by C strings compared by content, with sparsehash's dense hash map underneath.
//
// The map stores the key pointers it is given and never copies or frees them: the caller inserts
// a heap copy and deletes it before erasing the entry. The null pointer and the all-ones pointer
// are the map's empty and deleted markers, so neither can be a real key. The map takes no lock.
#pragma once

#include "lib_base/strhash.h"

#include <cstdint>
#include <cstring>
#include <sparsehash/dense_hash_map>
#include <utility>

// The library's hash of a C-string key: its ELF hash.
struct KondarHash {
    std::size_t operator()(const char* key) const { return ElfHash(key); }
};

namespace cstrhash_detail {
inline char* DeletedKey() {
    return reinterpret_cast<char*>(~std::uintptr_t{0});
}
inline bool IsMarker(const char* key) {
    return key == nullptr || key == DeletedKey();
}
} // namespace cstrhash_detail

template <class Key, class Hasher>
struct sh_hash;

template <class Hasher>
struct sh_hash<char*, Hasher> {
    std::size_t operator()(const char* key) const {
        return cstrhash_detail::IsMarker(key) ? 0 : Hasher()(key);
    }
};

template <class Key>
struct sh_eq;

template <>
struct sh_eq<char*> {
    bool operator()(const char* a, const char* b) const {
        if (a == b) return true;
        if (cstrhash_detail::IsMarker(a) || cstrhash_detail::IsMarker(b)) return false;
        return std::strcmp(a, b) == 0;
    }
};

template <class Value, class Hasher>
class tCStringHashMap : public google::dense_hash_map<
                            char*, Value, sh_hash<char*, Hasher>, sh_eq<char*>,
                            google::libc_allocator_with_realloc<std::pair<char* const, Value>>> {
public:
    tCStringHashMap() {
        this->set_empty_key(nullptr);
        this->set_deleted_key(cstrhash_detail::DeletedKey());
    }
    virtual ~tCStringHashMap() = default;
};
