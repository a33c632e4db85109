// The compact JSON text of an outgoing message. It writes exactly the bytes of
// QJsonDocument::toJson(QJsonDocument::Compact) (keys in the object's order, UTF-8, the same
// escapes and number forms), at a fraction of the cost: Qt's writer builds a separate escaped
// copy of every string before appending it, where this one encodes each string once, straight
// into one growing buffer.
//
// JsonOut writes a message member by member in the same forms, for the bodies that are encoded
// straight to bytes rather than built as objects first (a list of many thousand variables).
#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QtGlobal>
#include <initializer_list>

namespace DAP {

class JsonOut {
public:
    // Appends to `out`; the array holds exactly what was written once the writer is gone.
    explicit JsonOut(QByteArray& out);
    ~JsonOut();
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    // The commas between members and elements are the writer's: a value that follows another in
    // the same object or array gets one.
    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // A member's name (plain ASCII that needs no escape), then its value.
    void Key(QLatin1String key);
    void String(const QString& text);
    void Integer(qint64 value);
    void Bool(bool value);
    // JSON text already written, as one value.
    void Raw(const QByteArray& json);

    void Member(QLatin1String key, const QString& text) {
        Key(key);
        String(text);
    }
    void Member(QLatin1String key, qint64 value) {
        Key(key);
        Integer(value);
    }

    // Internal: the buffer's cursor, for the encoders in json_writer.cpp.
    void Room(int bytes) {
        if (end_ - cursor_ < bytes) Grow(bytes);
    }
    void Put(char c) {
        Room(1);
        *cursor_++ = c;
    }
    void Put(const char* text, int size);
    // Needs Room first.
    void PutUnchecked(char c) { *cursor_++ = c; }

private:
    void Grow(int bytes);
    void Reset();
    void Separate() {
        if (needComma_) Put(',');
        needComma_ = false;
    }
    void Open(char c) {
        Separate();
        Put(c);
    }
    void Close(char c) {
        Put(c);
        needComma_ = true;
    }

    QByteArray& out_;
    int used_;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    bool needComma_ = false;
};

// The object form of a record written straight as JSON text (its `write`): such a record has one
// encoder, and its object form is read back from that encoder's text.
template <typename Write>
QJsonObject ObjectWritten(const Write& write) {
    QByteArray text;
    {
        JsonOut out(text);
        write(out);
    }
    return QJsonDocument::fromJson(text).object();
}
template <typename Record>
QJsonObject ObjectOf(const Record& record) {
    return ObjectWritten([&record](JsonOut& out) { record.write(out); });
}

// Appends the object's compact JSON text to `out`.
void AppendCompactJson(QByteArray& out, const QJsonObject& object);
// The object's text with whole-number members put in, each in place of the object's member of
// that name or added at its place in the key order; `numbers` is in that order. A message is
// numbered as it is written without a copy of its object being made for it.
struct WholeMember {
    QLatin1String key;
    qint64 value;
};
void AppendCompactJson(QByteArray& out, const QJsonObject& object,
                       std::initializer_list<WholeMember> numbers);

} // namespace DAP
