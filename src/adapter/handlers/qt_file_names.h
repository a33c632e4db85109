// File names between the IDE's Unicode paths and Qt's file calls.
//
// Qt names files through the locale codec, which the adapter sets to the server's code page,
// Windows-1252, for the texts that cross to the server. The host's file names are UTF-8, so a
// path goes to Qt as the text that Qt encodes back to its UTF-8 bytes (Qt's Windows-1252 maps
// every byte to a character and back), and a name from Qt comes back the same way. With a UTF-8
// locale codec both are the identity.
#pragma once

#include <QString>

inline QString ToQtFileName(const QString& path) {
    return QString::fromLocal8Bit(path.toUtf8());
}

inline QString FromQtFileName(const QString& name) {
    return QString::fromUtf8(name.toLocal8Bit());
}
