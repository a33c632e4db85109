// The map file of the replay import (".orxreplay/.dbmap" in the working folder): which database
// folder each imported archive went into, each path as text (path_text.h), keyed by the archive's
// path as the import was given it.
#pragma once

#include <QJsonObject>
#include <QString>

#include <string>

namespace replay {

inline constexpr char kMapFolder[] = ".orxreplay";
inline constexpr char kMapFile[] = ".dbmap";

// The members of the map at mapPath; none when there is no map or it is no JSON object. A map
// that is there but cannot be read (a pipe or a folder in its place included, which answers at
// once) sets *unreadable and the cause in *why (when given). A map that cannot be read is not
// rewritten: NameInMap fails with that cause.
QJsonObject ReadMap(const QString& mapPath, bool* unreadable = nullptr,
                    std::string* why = nullptr);

// Whether a member of the map names folderText.
bool MapNames(const QJsonObject& map, const QString& folderText);

// Names folderText as key's database folder in the map of mapFolder, which is made when missing.
// Under the folder's lock the map is read again (an import that ran meanwhile keeps its member),
// changed, and put in place of the old one whole, so that no reader ever sees it half written or
// empty. *previous receives the folder the map named for key before (empty: none). False, with
// the reason in *why, when it cannot be written.
bool NameInMap(const QString& mapFolder, const QString& key, const QString& folderText,
               QString* previous, std::string* why);

// The replay database ("tmp.rpl") of an imported archive, named as the import named it or by a
// path to the same file; empty when the map names none for it or the database is not there.
// Both paths as Qt names files.
QString ImportedDatabase(const QString& archivePath);

} // namespace replay
