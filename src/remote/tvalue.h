// TValue: a typed value of the debugged program as carried in message fields, and the exception
// that reading it as the wrong type throws.
//
// Type letters: 'U' undefined, 'C' text, 'D' date, 'L' logical, 'N' number. The text of a 'C'
// value lives in the value's own text field; an empty text is held as no text at all.
#pragma once

#include "lib_base/stringz.h"

#include <cstdint>

class QString;

// Thrown by value.
struct TRemoteException {
    // At most 511 characters of the message; the file (at most 259 characters) only when the line
    // is not 0.
    TRemoteException(const char* message, const char* file, int32_t line);

    char message[512];
    char file[260];
    int32_t line;
};

class TValue {
public:
    TValue();
    ~TValue();
    // A copy owns its own text: it never points into the original.
    TValue(const TValue& other);
    TValue& operator=(const TValue& other);

    // Undefined; the text field keeps its characters.
    void Clear();
    void SetString(const char* text);
    // Converted to 8-bit characters with the locale codec.
    void SetString(const QString& text);
    void SetNumeric(double number);
    void SetDate(double date);
    void SetBoolean(bool logical);
    // By the source's type; an undefined source changes nothing, and a date of 0.0 becomes -1.0
    // (the empty date).
    void Assign(const TValue& source);

    char GetType() const { return type; }
    // Each throws TRemoteException when the type differs. asString is null for an empty text.
    const char* asString() const;
    double asNumeric() const;
    double asDate() const;
    bool asBoolean() const;

    // The text's characters for 'C'; the value's bytes for 'D', 'L' and 'N'; else null.
    const void* GetValueAddress() const;
    // The text's length for 'C', 8 for 'D' and 'N', 1 for 'L', else 0.
    int32_t GetSize() const;
    // False only for a date below 0 (-1.0 is the empty date).
    bool IsValidDate() const;
    int32_t GetMaxLength() const { return maxLength; }
    const tString& GetText() const { return text; }

private:
    void SetText(const char* characters, int length);

    int32_t maxLength = -1;
    union Value {
        double number;
        uint8_t logical;
        uint8_t bytes[8];
    } value;
    // For 'C': whether the value holds a text. It stands in for a pointer to the text's
    // characters, which is taken from the text itself whenever it is asked for.
    bool hasText = false;
    char type = 'U';
    tString text;
};
