// A list of C strings, each held as the list's own copy, that guards itself: every operation
// holds the list's lock from start to end, so one list may be read and changed from several
// threads. A sequence of calls (Count, then Get of each index) is not atomic, and the texts that
// Get and FindSubStr return are read after the lock is gone: a list shared between threads must
// not lose those strings meanwhile.
//
// The list keeps its tail and the node Get last reached, so that building a list and reading it
// in order cost one step per string: a list read from the wire may hold a million strings.
#pragma once

#include "lib_base/locks.h"

class tStringList : public tRWLock {
public:
    tStringList() = default;
    tStringList(const tStringList& source);
    ~tStringList() override;
    // The caller's copy is taken by value, so a list may be assigned from itself.
    tStringList& operator=(tStringList source);

    // Appends a copy of the text; 0 for a null text, which is not stored.
    int Add(const char* text);
    int Clear();
    int Count() const;
    // The stored text at index, or null outside the list.
    const char* Get(int index) const;
    bool Delete(int index);
    // The first stored text that contains part; offset (when given) receives where it matched.
    const char* FindSubStr(const char* part, int* offset) const;
    int Exists(const char* text) const;
    int IndexOf(const char* text) const;

private:
    struct Node {
        char* text;
        Node* next;
        Node* prev;
    };

    // Walks from the head, or on from the node last reached when that is not past index.
    Node* NodeAt(int index) const;

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int count_ = 0;
    // The node Get or Delete last reached and its index; null when unknown. Readers hold the
    // list's lock too, so they may move it.
    mutable Node* cursor_ = nullptr;
    mutable int cursorIndex_ = 0;
};
