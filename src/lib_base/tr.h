// The library's fixed English texts pass through Qt's translation call and come back as 8-bit
// text in the locale codec, so that an application that installs a translator gets its own
// wording in every failure and log line.
#pragma once

#include <QByteArray>

// QObject::tr(text) converted with the locale codec. Keep the result alive while its
// constData() is in use.
QByteArray TrLocal(const char* text);
