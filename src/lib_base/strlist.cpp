/*
 * Keeps a doubly linked list of heap copies of C strings behind the tRWLock it inherits: Add,
 * Delete, Clear, assignment and the destructor take tWriting, and the readers take tReading. Add
 * links each copy after the tail. Get and Delete reach an index through NodeAt, which walks on
 * from the node last reached, so reading in order costs one step per string. Delete and Clear
 * reset that remembered node, since it may have been freed.
 */
#include "lib_base/strlist.h"

#include <cstring>

// Each Count and Get locks the source only for its own call.
tStringList::tStringList(const tStringList& source) : tRWLock() {
    const int count = source.Count();
    for (int i = 0; i < count; ++i)
        Add(source.Get(i));
}

tStringList::~tStringList() {
    tWriting lock(this);
    Clear();
}

tStringList& tStringList::operator=(tStringList source) {
    tWriting lock(this);
    Clear();
    const int count = source.Count();
    for (int i = 0; i < count; ++i)
        Add(source.Get(i));
    return *this;
}

int tStringList::Add(const char* text) {
    if (!text) return 0;
    tWriting lock(this);
    // The size counts the terminator, so memcpy copies it too.
    const std::size_t size = std::strlen(text) + 1;
    Node* node = new Node{new char[size], nullptr, nullptr};
    std::memcpy(node->text, text, size);
    if (!head_) {
        head_ = node;
    } else {
        tail_->next = node;
        node->prev = tail_;
    }
    tail_ = node;
    ++count_;
    return 1;
}

int tStringList::Clear() {
    tWriting lock(this);
    while (head_) {
        Node* next = head_->next;
        delete[] head_->text;
        delete head_;
        head_ = next;
    }
    tail_ = nullptr;
    cursor_ = nullptr;
    count_ = 0;
    return 1;
}

int tStringList::Count() const {
    tReading lock(this);
    return count_;
}

tStringList::Node* tStringList::NodeAt(int index) const {
    if (index < 0 || index >= count_) return nullptr;
    Node* node = head_;
    int at = 0;
    // The cursor helps only when it is not past index: after Get(5), Get(7) takes 2 steps from it,
    // but Get(3) walks 3 steps from the head.
    if (cursor_ != nullptr && cursorIndex_ <= index) {
        node = cursor_;
        at = cursorIndex_;
    }
    for (; at < index; ++at)
        node = node->next;
    cursor_ = node;
    cursorIndex_ = index;
    return node;
}

const char* tStringList::Get(int index) const {
    tReading lock(this);
    const Node* node = NodeAt(index);
    return node ? node->text : nullptr;
}

bool tStringList::Delete(int index) {
    tWriting lock(this);
    Node* node = NodeAt(index);
    if (!node) return false;
    if (node->prev)
        node->prev->next = node->next;
    else
        head_ = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        tail_ = node->prev;
    // The cursor may be the freed node, and later indices shift down by one.
    cursor_ = nullptr;
    delete[] node->text;
    delete node;
    --count_;
    return true;
}

const char* tStringList::FindSubStr(const char* part, int* offset) const {
    if (!part) return nullptr;
    tReading lock(this);
    for (const Node* node = head_; node; node = node->next) {
        if (const char* match = std::strstr(node->text, part)) {
            if (offset) *offset = static_cast<int>(match - node->text);
            return node->text;
        }
    }
    return nullptr;
}

int tStringList::Exists(const char* text) const {
    return IndexOf(text) >= 0 ? 1 : 0;
}

int tStringList::IndexOf(const char* text) const {
    if (!text) return -1;
    tReading lock(this);
    int index = 0;
    for (const Node* node = head_; node; node = node->next, ++index)
        if (std::strcmp(node->text, text) == 0) return index;
    return -1;
}
