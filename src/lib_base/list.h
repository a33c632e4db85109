// The library's containers.
//
// tArray is a growable array of element pointers; it never owns what they point to. tAutoArray
// owns its elements and deletes them, last first, when cleared or destroyed. tList is a doubly
// linked list whose nodes own their elements; tTokList is such a list of the tokens of a text.
//
// None of them locks anything: a container shared between threads needs its owner's lock.
// Every failed check raises AssertThrow with this file's name as the source and the line that
// the failure reports have always carried, so the lines are named here rather than taken from
// __LINE__.
#pragma once

#include "lib_base/errors.h"
#include "lib_base/logmsg.h"
#include "lib_base/memory.h"
#include "lib_base/stringz.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace list_detail {

constexpr const char* kSource = "lib_base/list";

enum Line : int {
    kLineIndexRange = 506,
    kLineGetNoItems = 571,
    kLineGetNegative = 572,
    kLineGetPastEnd = 573,
    kLineDeleteRange = 613,
    kLineInsert = 688,
    kLineSet = 717,
    kLineCapacityBelowCount = 743,
    kLineStaleItems = 804,
    kLineFirstAllocation = 807,
    kLineReallocation = 814,
    kLineSetCount = 841,
    kLineIteratorNoList = 172,
};

[[noreturn]] inline void Fail(int line) {
    AssertThrow(kSource, line, nullptr, false);
}

[[noreturn]] inline void FailAllocation(int line, int slotCount) {
    AssertAllocFailure(kSource, line, static_cast<std::uint64_t>(slotCount) * 8u);
}

// Up to 9,436,284 bytes of elements an array grows by a quarter; beyond, by a hundredth, but never
// by nothing: a hundredth of fewer than 100 slots is 0, which would let Add write past the end.
inline int GrowthStep(int capacity, std::uint64_t elementSize) {
    if (capacity <= 8) return 2;
    if (capacity <= 64) return 16;
    if (static_cast<std::uint64_t>(capacity) * elementSize <= 0x8FFC7Cu) return capacity / 4;
    return std::max(capacity / 100, 1);
}

} // namespace list_detail

template <class T>
class tArray {
public:
    tArray() = default;
    virtual ~tArray() { tArray::Clear(); }
    tArray(const tArray&) = delete;
    tArray& operator=(const tArray&) = delete;

    int Count() const { return count_; }

    T* Get(int index) const {
        if (!items_) list_detail::Fail(list_detail::kLineGetNoItems);
        if (index < 0) list_detail::Fail(list_detail::kLineGetNegative);
        if (index >= count_) list_detail::Fail(list_detail::kLineGetPastEnd);
        return items_[index];
    }

    T* operator[](int index) const {
        if (index < 0 || index >= count_) list_detail::Fail(list_detail::kLineIndexRange);
        return items_[index];
    }

    int Set(int index, T* item) {
        if (index < 0 || index >= count_) list_detail::Fail(list_detail::kLineSet);
        items_[index] = item;
        return index;
    }

    // Returns the new element's index.
    int Add(T* item) {
        if (count_ == capacity_) Grow();
        items_[count_] = item;
        return count_++;
    }

    tArray& Push(T* item) {
        Add(item);
        return *this;
    }

    // Inserts before an existing element (appending is Add's job); returns the new count.
    int Insert(int index, T* item) {
        if (index < 0 || index >= count_) list_detail::Fail(list_detail::kLineInsert);
        if (count_ == capacity_) Grow();
        std::memmove(items_ + index + 1, items_ + index,
                     static_cast<std::size_t>(count_ - index) * sizeof(T*));
        items_[index] = item;
        return ++count_;
    }

    // The first (or, backward, the last) slot holding this pointer; -1 when none does.
    int IndexOf(const T* item, bool backward = false) const {
        if (backward) {
            for (int i = count_ - 1; i >= 0; --i)
                if (items_[i] == item) return i;
        } else {
            for (int i = 0; i < count_; ++i)
                if (items_[i] == item) return i;
        }
        return -1;
    }

    // Drops n slots from index on; the elements themselves are left alone.
    void DeleteRange(int index, int n) {
        if (n <= 0) return;
        if (index < 0 || static_cast<std::int64_t>(index) + n > count_)
            list_detail::Fail(list_detail::kLineDeleteRange);
        std::memmove(items_ + index, items_ + index + n,
                     static_cast<std::size_t>(count_ - index - n) * sizeof(T*));
        count_ -= n;
    }

    // Takes the first slot holding this pointer out of the array, moving the rest down, without
    // deleting the element: whoever removes it owns it again. False when it is not there.
    bool Remove(const T* item) {
        const int index = IndexOf(item);
        if (index < 0) return false;
        DeleteRange(index, 1);
        return true;
    }

    // New slots read as null; a smaller count drops slots without deleting their elements.
    void SetCount(int n) {
        if (n < 0) list_detail::Fail(list_detail::kLineSetCount);
        if (n > capacity_) SetCapacity(n);
        if (n > count_)
            std::memset(static_cast<void*>(items_ + count_), 0,
                        static_cast<std::size_t>(n - count_) * sizeof(T*));
        count_ = n;
    }

    void SetCapacity(int n) {
        if (n < count_) list_detail::Fail(list_detail::kLineCapacityBelowCount);
        if (n == capacity_) return;
        if (n == 0) {
            MemFree(items_);
            items_ = nullptr;
        } else if (capacity_ == 0) {
            if (items_) list_detail::Fail(list_detail::kLineStaleItems);
            items_ = Allocate(n, list_detail::kLineFirstAllocation);
        } else {
            T** fresh = Allocate(n, list_detail::kLineReallocation);
            // Never negative (both are); said so, because an optimising compiler cannot tell and
            // warns of a copy of more than the address space.
            const int kept = std::max(0, std::min(capacity_, n));
            std::memcpy(static_cast<void*>(fresh), items_,
                        static_cast<std::size_t>(kept) * sizeof(T*));
            MemFree(items_);
            items_ = fresh;
        }
        capacity_ = n;
    }

    virtual void Clear() {
        tArray::SetCount(0);
        tArray::SetCapacity(0);
    }

protected:
    T** items_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;

private:
    // Elements are only pointed to, yet their size picks the step: arrays of large records switch
    // to slow growth at fewer slots.
    void Grow() { SetCapacity(capacity_ + list_detail::GrowthStep(capacity_, sizeof(T))); }

    static T** Allocate(int slotCount, int failureLine) {
        void* block = MemCalloc(static_cast<std::size_t>(slotCount), sizeof(T*), MEMKIND_ARRAY);
        if (!block) list_detail::FailAllocation(failureLine, slotCount);
        return static_cast<T**>(block);
    }
};

template <class T>
class tAutoArray : public tArray<T> {
public:
    tAutoArray() = default;

    // Destroying the same array twice must not delete its elements twice: the second time only
    // leaves a warning in the log.
    ~tAutoArray() override {
        if (deleted_) {
            logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
                   "\n[WARN ][SERVER] %s\n", "Double delete on tAutoArray - Ignored");
            return;
        }
        deleted_ = 1;
        DeleteElements();
    }

    void Clear() override { DeleteElements(); }

private:
    void DeleteElements() {
        while (this->count_ > 0) {
            T* item = this->items_[this->count_ - 1];
            this->DeleteRange(this->count_ - 1, 1);
            delete item;
        }
        tArray<T>::Clear();
    }

    // Written by the destructor for a later destructor to read, so the store must not be
    // dropped as one to an object whose life is ending.
    volatile unsigned char deleted_ = 0;
};

template <class T>
class tBaseList;

// A list node; it never deletes its element (tNode does).
template <class T>
class tRefNode {
public:
    explicit tRefNode(T* data) : data_(data) {}
    virtual ~tRefNode() = default;
    tRefNode(const tRefNode&) = delete;
    tRefNode& operator=(const tRefNode&) = delete;

    T* GetData() const { return data_; }
    tRefNode* GetNext() const { return next_; }
    tRefNode* GetPrev() const { return prev_; }

protected:
    T* data_;
    tRefNode* next_ = nullptr;
    tRefNode* prev_ = nullptr;
    unsigned char owns_ = 1;

    friend class tBaseList<T>;
};

// A list node that owns its element.
template <class T>
class tNode : public tRefNode<T> {
public:
    using tRefNode<T>::tRefNode;
    ~tNode() override {
        if (this->owns_) delete this->data_;
    }
};

template <class T>
class tBaseList {
public:
    tBaseList() = default;
    virtual ~tBaseList() { Clear(); }
    tBaseList(const tBaseList&) = delete;
    tBaseList& operator=(const tBaseList&) = delete;

    int Count() const { return count_; }
    tRefNode<T>* GetHead() const { return head_; }

    // Hands the node back to the caller, who then owns it; returns the new count.
    int Unlink(tRefNode<T>* node) {
        if (node->prev_)
            node->prev_->next_ = node->next_;
        else
            head_ = node->next_;
        if (node->next_)
            node->next_->prev_ = node->prev_;
        else
            tail_ = node->prev_;
        node->prev_ = nullptr;
        node->next_ = nullptr;
        return --count_;
    }

    // Deletes the nodes from the tail on, so elements go last first.
    void Clear() {
        while (tail_) {
            tRefNode<T>* node = tail_;
            Unlink(node);
            delete node;
        }
    }

protected:
    // Links the node in between two neighbours (either may be null at an end of the list);
    // returns the new count.
    int LinkBetween(tRefNode<T>* node, tRefNode<T>* prev, tRefNode<T>* next) {
        node->prev_ = prev;
        node->next_ = next;
        if (prev) prev->next_ = node;
        if (next) next->prev_ = node;
        if (next == head_) head_ = node;
        if (prev == tail_) tail_ = node;
        return ++count_;
    }

    tRefNode<T>* head_ = nullptr;
    tRefNode<T>* tail_ = nullptr;
    int count_ = 0;
};

template <class T>
class tList : public tBaseList<T> {
public:
    // The list owns the element from now on.
    tList& Add(T* item) {
        this->LinkBetween(new tNode<T>(item), this->tail_, nullptr);
        return *this;
    }
};

template <class T>
class tBaseIterator {
public:
    explicit tBaseIterator(const tBaseList<T>* list) : list_(list) {
        if (!list_) list_detail::Fail(list_detail::kLineIteratorNoList);
        current_ = list_->GetHead();
    }
    virtual ~tBaseIterator() = default;

    void Reset() { current_ = list_ ? list_->GetHead() : nullptr; }

protected:
    const tBaseList<T>* list_;
    tRefNode<T>* current_ = nullptr;
};

template <class T>
class tIterator : public tBaseIterator<T> {
public:
    using tBaseIterator<T>::tBaseIterator;
    ~tIterator() override = default;

    // The current element (null at the end), then moves on.
    T* Next() {
        if (!this->current_) return nullptr;
        T* data = this->current_->GetData();
        this->current_ = this->current_->GetNext();
        return data;
    }

    T* Current() const { return this->current_ ? this->current_->GetData() : nullptr; }
};

// The tokens of a text: the maximal runs of characters outside the separator set, so separators
// at either end or in a row give no empty tokens. Lists may be built on several threads at once.
class tTokList : public tList<tString> {
public:
    tTokList(const char* text, const char* separators);
};
