/*
 * Translates a text through Qt and returns it encoded in the locale's 8-bit codec.
 */
#include "lib_base/tr.h"

#include <QObject>
#include <QString>

QByteArray TrLocal(const char* text) {
    return QObject::tr(text).toLocal8Bit();
}
