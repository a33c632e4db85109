#include "adapter/handlers/env_reply.h"

#include "lib_base/memstream.h"

EnvReplyReader::EnvReplyReader(TMemoryStream& stream, bool layout4GL)
    : stream_(stream), layout4GL_(layout4GL) {}

bool EnvReplyReader::ReadCount(int* count) {
    if (stream_.Remaining() < 4) return false;
    *count = stream_.ReadYBInt(-1, false);
    return true;
}

// A text is read only up to its terminator: one that the reply ends without (or no byte at all)
// is not there, and the stream does not move.
bool EnvReplyReader::ReadText(QString* text) {
    const uint32_t before = stream_.GetPosition();
    const tString& bytes = stream_.ReadYBString(-1, false);
    if (stream_.GetPosition() == before) return false;
    *text = QString::fromLocal8Bit(bytes.c_str(), bytes.Length());
    return true;
}

EnvReplyReader::Result EnvReplyReader::Next(EnvRecord* record) {
    if (!ReadText(&record->name)) return UNREADABLE;
    if (layout4GL_) {
        if (!ReadText(&record->type)) return UNREADABLE;
        if (record->type.startsWith(QLatin1Char('X'))) return DROPPED;
    } else {
        if (stream_.Remaining() == 0) return UNREADABLE;
        const char letter = stream_.ReadYBChar(-1, false);
        // A 0 letter is no type, as in an evaluation's answer.
        record->type = letter == '\0' ? QString() : QString::fromLocal8Bit(&letter, 1);
    }
    return ReadText(&record->value) ? RECORD : UNREADABLE;
}
