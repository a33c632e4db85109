// The records of a variable-list reply (MESSAGE_YB_DBGGETENV and MESSAGE_YB_DBGGETENV4GL): a
// 32-bit count, then per variable its name, its type and its value as text. The older message
// gives the type as one byte; the 4GL one as a text, and a type beginning with 'X' ends its
// record early (no value) and drops it.
//
// Every read is checked against the bytes left: a reply that ends early (a text without its
// terminator included) gives the records it holds, never an exception.
#pragma once

#include <QString>

class TMemoryStream;

struct EnvRecord {
    QString name;
    QString type;
    QString value;
};

class EnvReplyReader {
public:
    enum Result { RECORD, DROPPED, UNREADABLE };

    // Reads from the stream's position on; texts are converted with the locale codec.
    EnvReplyReader(TMemoryStream& stream, bool layout4GL);

    // The count at the start of the reply; false when not even that is there.
    bool ReadCount(int* count);
    // The next record. UNREADABLE when the reply ends inside it: the reply holds nothing more.
    Result Next(EnvRecord* record);

private:
    bool ReadText(QString* text);

    TMemoryStream& stream_;
    bool layout4GL_;
};
