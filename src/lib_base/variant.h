// tVariant: a typed value of the server's language as carried in message fields, and
// tVariantList, an owning list of them.
//
// Type letters: 'U' undefined, 'A' array (an owned tVariantList), 'C' text (an owned tString that
// may hold any bytes, 0 included), 'D' date and 'N' number (doubles), 'L' logical. 'I' is the
// wire letter of a text holding a 0 byte: setting it gives 'C'. Any other letter may be set (a
// damaged message can carry one) and then carries no value.
#pragma once

#include "lib_base/list.h"

#include <cstdint>

class tString;
class tVariantList;

class tVariant {
public:
    tVariant();
    virtual ~tVariant();
    // Copies are deep: the copy owns its own text or list.
    tVariant(const tVariant& other);
    tVariant& operator=(const tVariant& other);

    virtual void Clear() { SetType('U'); }

    // Frees the old text or list, then creates an empty value of the new type.
    void SetType(char type);
    char GetType() const { return type; }

    // The value of the current type; null, 0 or false when the variant has another type.
    tString* GetString() const { return type == 'C' ? value.text : nullptr; }
    tVariantList* GetList() const { return type == 'A' ? value.list : nullptr; }
    double GetNumber() const { return type == 'D' || type == 'N' ? value.number : 0.0; }
    bool GetLogical() const { return type == 'L' && value.logical != 0; }
    // Set the value in place; each does nothing unless the type matches.
    void SetNumber(double number);
    void SetLogical(bool logical);

private:
    void Release();

    char type = 'U';
    union Value {
        tString* text;
        tVariantList* list;
        double number;
        uint8_t logical;
    } value;
};

// Owns its variants: Clear and the destructor delete them, last first.
class tVariantList : public tAutoArray<tVariant> {
public:
    tVariantList() = default;
    // Copies every variant: no variant is owned by two lists.
    tVariantList(const tVariantList& other);
    tVariantList& operator=(const tVariantList& other);
};
