// The records that request arguments carry; Source, Checksum and Thread also travel back to the
// IDE inside response bodies.
#pragma once

#include "adapter/dap/enums.h"
#include "adapter/dap/json_key.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace DAP {

class JsonOut;

struct Checksum {
    // Kept as a number (see checksumAlgorithmFromName); written back as the protocol's name.
    int algorithm = 0;
    QString checksum;

    void toJson(QJsonObject& json) const;
};

struct Source {
    QString name;
    QString path;
    int sourceReference = 0;
    QString presentationHint;
    QString origin;
    QList<Source> sources;
    QString adapterData;
    QList<Checksum> checksums;

    void toJson(QJsonObject& json) const;
    void write(JsonOut& out) const;
};

// One breakpoint of a setBreakpoints request, with the state the breakpoint handler keeps for it.
struct SourceBreakpoint {
    int hitOperator = 0;
    int line = 0;
    int column = 0;
    QString condition;
    QString hitCondition;
    QString logMessage;
    int hitTarget = 0;
    int hitCount = 0;
    // The handler's too: the id the client knows the breakpoint by, and whether the server has
    // taken it (false, with the reason, once it refused or dropped it).
    int id = 0;
    bool verified = true;
    QString message;
};

struct FunctionBreakpoint {
    QString name;
    QString condition;
    QString hitCondition;
};

struct ValueFormat {
    bool hex = false;
};

struct StackFrameFormat {
    bool hex = false;
    bool parameters = false;
    bool parameterTypes = false;
    bool parameterNames = false;
    bool parameterValues = false;
    bool line = false;
    bool module = false;
    bool includeAll = false;
};

struct Thread {
    int id = 0;
    QString name;

    void toJson(QJsonObject& json) const;
};

struct ExceptionPathSegment {
    bool negate = false;
    QStringList names;
};

struct ExceptionOptions {
    QList<ExceptionPathSegment> path;
    ExceptionBreakMode breakMode = ExceptionBreakMode::never;
};

// Encodes each element with its own toJson into an array, in list order.
template <typename T>
QJsonArray ToJsonArray(const QList<T>& list) {
    QJsonArray array;
    for (const T& item : list) {
        QJsonObject json;
        item.toJson(json);
        array.append(json);
    }
    return array;
}

} // namespace DAP
