#include "lib_base/variant.h"

#include "lib_base/stringz.h"

#include <memory>

tVariant::tVariant() {
    value.list = nullptr;
    SetType('U');
}

tVariant::~tVariant() {
    Release();
}

tVariant::tVariant(const tVariant& other) : tVariant() {
    *this = other;
}

tVariant& tVariant::operator=(const tVariant& other) {
    if (this == &other) return *this;
    // Build the copy first, so that assigning a variant from its own nested content is safe.
    tVariant copy;
    copy.SetType(other.type);
    switch (other.type) {
    case 'C':
        *copy.value.text = *other.value.text;
        break;
    case 'A':
        *copy.value.list = *other.value.list;
        break;
    case 'D':
    case 'N':
        copy.value.number = other.value.number;
        break;
    case 'L':
        copy.value.logical = other.value.logical;
        break;
    default:
        break;
    }
    Release();
    type = copy.type;
    value = copy.value;
    copy.type = 'U';
    copy.value.list = nullptr;
    return *this;
}

void tVariant::Release() {
    if (type == 'C' && value.text != nullptr) delete value.text;
    if (type == 'A' && value.list != nullptr) delete value.list;
    value.list = nullptr;
}

void tVariant::SetType(char newType) {
    Release();
    type = newType;
    switch (newType) {
    case 'A':
        value.list = new tVariantList;
        break;
    case 'I':
        type = 'C';
        value.text = new tString;
        break;
    case 'C':
        value.text = new tString;
        break;
    case 'D':
    case 'N':
        value.number = 0.0;
        break;
    case 'L':
        value.number = 0.0; // all 8 bytes, the logical byte included
        break;
    default:
        break;
    }
}

void tVariant::SetNumber(double number) {
    if (type == 'D' || type == 'N') value.number = number;
}

void tVariant::SetLogical(bool logical) {
    if (type == 'L') value.logical = logical ? 1 : 0;
}

tVariantList::tVariantList(const tVariantList& other) : tAutoArray<tVariant>() {
    *this = other;
}

tVariantList& tVariantList::operator=(const tVariantList& other) {
    if (this == &other) return *this;
    tVariantList copy;
    // tAutoArray's copy is deleted: go item by item into a list that frees them on failure.
    for (int i = 0; i < other.Count(); ++i) {
        std::unique_ptr<tVariant> item(new tVariant(*other.Get(i)));
        copy.Add(item.get());
        item.release();
    }
    Clear();
    SetCapacity(copy.Count()); // the last step that may fail: the adds below do not grow
    for (int i = 0; i < copy.Count(); ++i)
        Add(copy.Get(i));
    copy.SetCount(0); // the items now belong to this list
    return *this;
}
