// What tells a recording from another one saved later under the same name, kept beside the
// database imported from it (RECORDING.TXT in the database's folder): the archive's size, its
// modification time to the nanosecond, and a SHA-256 digest of its first and last 64 KiB. A zip
// or 7z archive ends with the directory of its entries, which holds each entry's size and CRC-32,
// so the last bytes change with any entry's content; the whole file is not read, which an archive
// of gigabytes would make a wait of seconds at every import that finds it imported.
#pragma once

#include <QByteArray>

#include <string>

namespace replay {

inline constexpr char kRecordingFile[] = "RECORDING.TXT";

// The identity of the archive open as fd; empty when it cannot be read.
QByteArray RecordingIdentity(int archive);

// Whether the open database folder keeps identity as its recording's.
bool KeepsRecording(int folder, const QByteArray& identity);

// Keeps identity in the open database folder (named folder in the words), written whole and
// synced. False, with the file, the step and the system's reason in *why, when it cannot be
// written.
bool KeepRecording(int folder, const std::string& shown, const QByteArray& identity,
                   std::string* why);

} // namespace replay
