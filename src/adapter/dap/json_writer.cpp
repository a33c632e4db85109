/*
 * Turns a QJsonObject, or a stream of JsonOut calls, into compact JSON bytes appended to a
 * QByteArray. JsonOut enlarges the array at the start and writes through a raw cursor into its
 * spare bytes. The encoders reserve bytes with Room and then write with PutUnchecked, and the
 * destructor trims the array back to what was written. AppendCompactJson views the object as a
 * QCborMap and walks it with PutMapWith, PutValue, PutArray and PutString, merging the WholeMember
 * numbers into the key order. JsonOut's member calls track commas through needComma_.
 */
#include "adapter/dap/json_writer.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QLocale>
#include <QString>
#include <cmath>
#include <cstring>

namespace DAP {

namespace {

char HexDigit(unsigned value) {
    // Meant only for 0 to 15: 11 gives 'b' and 15 gives 'f'.
    return char(value < 10 ? '0' + value : 'a' + value - 10);
}

void PutUnitEscape(JsonOut& sink, unsigned unit) {
    sink.Room(6);
    sink.PutUnchecked('\\');
    sink.PutUnchecked('u');
    for (int shift = 12; shift >= 0; shift -= 4)
        sink.PutUnchecked(HexDigit((unit >> shift) & 0xF));
}

// JSON's escapes for '"', '\' and the control characters; UTF-8 for the rest, but a surrogate
// without its partner, which has no UTF-8 form, as a \u escape (as Qt writes it).
void PutString(JsonOut& sink, const QString& text) {
    const ushort* unit = text.utf16();
    const ushort* const end = unit + text.size();
    // The opening quote plus three bytes per unit is enough room for every UTF-8 form below, so
    // those are written unchecked; the closing quote uses the checked Put.
    sink.Room(2 + 3 * text.size()); // three bytes at most per unit but for escapes
    sink.PutUnchecked('"');
    while (unit != end) {
        const unsigned u = *unit++;
        if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
            sink.PutUnchecked(char(u));
        } else if (u < 0x80) {
            const char* escape = nullptr;
            switch (u) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            default:
                break;
            }
            if (escape != nullptr) {
                sink.Put(escape, 2);
            } else {
                PutUnitEscape(sink, u);
            }
            // An escape can take up to six bytes where three were reserved, so room for the units
            // still to come is reserved again; without this, the unchecked writes after it could
            // pass end_.
            sink.Room(3 * int(end - unit) + 1);
        } else if (u < 0x800) {
            // Two bytes: U+00E9 gives 0xC3 0xA9.
            sink.PutUnchecked(char(0xC0 | (u >> 6)));
            sink.PutUnchecked(char(0x80 | (u & 0x3F)));
        } else if (u < 0xD800 || u > 0xDFFF) {
            // Three bytes: U+20AC gives 0xE2 0x82 0xAC.
            sink.PutUnchecked(char(0xE0 | (u >> 12)));
            sink.PutUnchecked(char(0x80 | ((u >> 6) & 0x3F)));
            sink.PutUnchecked(char(0x80 | (u & 0x3F)));
        } else if (u < 0xDC00 && unit != end && *unit >= 0xDC00 && *unit <= 0xDFFF) {
            // Four bytes for the two units of a surrogate pair, within the three-per-unit room.
            const unsigned code = 0x10000 + ((u - 0xD800) << 10) + (*unit++ - 0xDC00);
            // U+D83D followed by U+DE00 gives code 0x1F600, written as 0xF0 0x9F 0x98 0x80.
            sink.PutUnchecked(char(0xF0 | (code >> 18)));
            sink.PutUnchecked(char(0x80 | ((code >> 12) & 0x3F)));
            sink.PutUnchecked(char(0x80 | ((code >> 6) & 0x3F)));
            sink.PutUnchecked(char(0x80 | (code & 0x3F)));
        } else {
            // A lone surrogate, or a low one standing first, is escaped; that again can use more
            // than the three reserved bytes.
            PutUnitEscape(sink, u);
            sink.Room(3 * int(end - unit) + 1);
        }
    }
    sink.Put('"');
}

void PutValue(JsonOut& sink, const QCborValue& value);

// Whole, however large: a request_seq echoes any 64-bit integer the client sent.
void PutWholeDigits(JsonOut& sink, qint64 value) {
    char digits[24];
    char* at = digits + sizeof digits;
    // The negation is done in unsigned arithmetic, so the most negative qint64 gives its magnitude
    // 9223372036854775808 without signed overflow.
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--at = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--at = '-';
    sink.Put(at, int(digits + sizeof digits - at));
}

void PutWhole(JsonOut& sink, const WholeMember& member) {
    sink.Put('"');
    // The key is copied as it stands, without escaping, so it must be ASCII with no quote or
    // backslash.
    sink.Put(member.key.data(), member.key.size());
    sink.Put("\":", 2);
    PutWholeDigits(sink, member.value);
}

// The map, with the given whole-number members put in at their places.
void PutMapWith(JsonOut& sink, const QCborMap& map, const WholeMember* number,
                const WholeMember* const numbersEnd) {
    sink.Put('{');
    bool first = true;
    const auto separate = [&sink, &first] {
        if (!first) sink.Put(',');
        first = false;
    };
    const auto end = map.cend();
    for (auto it = map.cbegin(); it != end; ++it) {
        const QString key = it.key().toString();
        // The order the object keeps its keys in: by UTF-16 unit.
        while (number != numbersEnd && key.compare(number->key) > 0) {
            // Numbers whose keys sort before the current key are written first. With map keys body
            // and type and numbers request_seq then seq, the output order is body, request_seq,
            // seq, type. This holds only while the numbers come in that same order.
            separate();
            PutWhole(sink, *number++);
        }
        separate();
        // A number with the same name replaces the map's member; the separator was already written
        // for either case.
        if (number != numbersEnd && key == number->key) {
            PutWhole(sink, *number++);
            continue;
        }
        PutString(sink, key);
        sink.Put(':');
        PutValue(sink, it.value());
    }
    // Numbers that sort after every map key are written last; if the map is empty, that is all of
    // them.
    for (; number != numbersEnd; ++number) {
        separate();
        PutWhole(sink, *number);
    }
    sink.Put('}');
}

void PutArray(JsonOut& sink, const QCborArray& array) {
    sink.Put('[');
    bool first = true;
    for (const QCborValue& item : array) {
        if (!first) sink.Put(',');
        first = false;
        PutValue(sink, item);
    }
    sink.Put(']');
}

void PutNumber(JsonOut& sink, const QByteArray& digits) {
    sink.Put(digits.constData(), digits.size());
}

// A JSON object holds only what JSON has: maps, arrays, strings, integers, doubles, booleans
// and null (an integral double is kept as an integer).
void PutValue(JsonOut& sink, const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Map:
        PutMapWith(sink, value.toMap(), nullptr, nullptr);
        break;
    case QCborValue::Array:
        PutArray(sink, value.toArray());
        break;
    case QCborValue::String:
        PutString(sink, value.toString());
        break;
    case QCborValue::Integer: {
        // Qt writes an integer as the shortest decimal of the nearest double, which is the
        // integer itself wherever a double holds every integer.
        const qint64 i = value.toInteger();
        constexpr qint64 kExactInDouble = qint64(1) << 53;
        // Below 2^53 in magnitude the digits are exact. Beyond that the value is rounded first:
        // 9007199254740993 is written 9007199254740992, and 'f' keeps it out of exponent form.
        if (i > -kExactInDouble && i < kExactInDouble)
            PutNumber(sink, QByteArray::number(i));
        else
            PutNumber(sink, QByteArray::number(double(i), 'f', QLocale::FloatingPointShortest));
        break;
    }
    case QCborValue::Double: {
        const double d = value.toDouble();
        // JSON has no NaN or infinity, so those values are written as null.
        if (std::isfinite(d))
            PutNumber(sink, QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
        else
            sink.Put("null", 4);
        break;
    }
    case QCborValue::True:
        sink.Put("true", 4);
        break;
    case QCborValue::False:
        sink.Put("false", 5);
        break;
    // Null and every other CBOR type are written as null.
    default:
        sink.Put("null", 4);
        break;
    }
}

} // namespace

JsonOut::JsonOut(QByteArray& out) : out_(out), used_(out.size()) {
    // The existing bytes are kept, and writing starts after used_. The array is enlarged by at
    // least 256 spare bytes or to its whole capacity, so writes land in place; an empty array with
    // no capacity becomes 256 bytes.
    out_.resize(std::max(used_ + 256, out_.capacity()));
    Reset();
}

JsonOut::~JsonOut() {
    out_.resize(int(cursor_ - out_.data()));
}

void JsonOut::Grow(int bytes) {
    // The offset is taken before the resize, because the resize can move the data and leave
    // cursor_ and end_ pointing at freed memory; Reset rebuilds both pointers from it.
    used_ = int(cursor_ - out_.data());
    // Doubling keeps growth amortised: with 256 bytes, 250 used and 10 needed, the array becomes
    // 512.
    out_.resize(std::max(out_.size() * 2, used_ + bytes));
    Reset();
}

void JsonOut::Reset() {
    cursor_ = out_.data() + used_;
    end_ = out_.data() + out_.size();
}

void JsonOut::Put(const char* text, int size) {
    Room(size);
    std::memcpy(cursor_, text, size_t(size));
    cursor_ += size;
}

void JsonOut::Key(QLatin1String key) {
    Separate();
    // Room for two quotes and a colon besides the name. needComma_ stays cleared after Separate,
    // so the value that follows gets no comma.
    Room(key.size() + 3);
    PutUnchecked('"');
    std::memcpy(cursor_, key.data(), size_t(key.size()));
    cursor_ += key.size();
    PutUnchecked('"');
    PutUnchecked(':');
}

void JsonOut::String(const QString& text) {
    Separate();
    PutString(*this, text);
    needComma_ = true;
}

void JsonOut::Integer(qint64 value) {
    Separate();
    PutWholeDigits(*this, value);
    needComma_ = true;
}

void JsonOut::Bool(bool value) {
    Separate();
    if (value)
        Put("true", 4);
    else
        Put("false", 5);
    needComma_ = true;
}

void JsonOut::Raw(const QByteArray& json) {
    Separate();
    Put(json.constData(), json.size());
    needComma_ = true;
}

void AppendCompactJson(QByteArray& out, const QJsonObject& object) {
    AppendCompactJson(out, object, {});
}

void AppendCompactJson(QByteArray& out, const QJsonObject& object,
                       std::initializer_list<WholeMember> numbers) {
    // The writer's destructor trims out when this scope ends.
    JsonOut sink(out);
    // The same data as the object's, shared, not copied.
    PutMapWith(sink, QCborMap::fromJsonObject(object), numbers.begin(), numbers.end());
}

} // namespace DAP
