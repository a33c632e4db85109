// The map file of the replay import (".orxreplay/.dbmap" in the working folder): which database
// folder each imported archive went into, each path as text (path_text.h), keyed by the archive's
// path as the import was given it.
//
// The map holds every archive a user imported there, for years: it is never replaced by what
// could not be read. A map that is not one JSON object of this size (cut short, not JSON, an
// array, a link, a pipe), or that another user can change (theirs, or in a folder of theirs),
// fails the import in words that say what is wrong with it and what to do, and stays as it is.
// It is written whole or not at all (platform/durable_file.h).
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace replay {

inline constexpr char kMapFolder[] = ".orxreplay";
inline constexpr char kMapFile[] = ".dbmap";

// The largest map read: some 200 bytes a member, so hundreds of thousands of archives.
inline constexpr std::int64_t kMaxMapBytes = 64LL << 20;

// What reading the map found.
struct MapRead {
    QJsonObject members; // none when there is no map (or an empty file)
    bool readable = true;
    // When not readable: what is wrong with it, and what to do ("it is not JSON (at byte 57: ...):
    // repair it or move it away, then import again").
    std::string why;
};

// Reads the map at mapPath without following a link, within kMaxMapBytes, as one JSON object.
// A pipe or device in its place answers at once instead of waiting for a writer.
MapRead ReadMap(const QString& mapPath);

// Whether a member of the map names folderText.
bool MapNames(const QJsonObject& map, const QString& folderText);

// How NameInMap ended.
enum class MapWrite {
    Written,
    Unsynced,  // in place, but its folder could not be synced (why says so)
    Failed,    // the map stays as it was (why says why)
    Cancelled, // stop said true while another import held the map
};

struct MapChange {
    QString key;
    QString folderText;
    // Called under the lock once the map is read again, with the folder it named for the key
    // before (empty: none), before the new map is put in place; false (with *why) leaves the
    // map as it was.
    std::function<bool(const QString& previous, std::string* why)> beforeReplace;
    // Asked while another import holds the map, every few milliseconds.
    bool (*stop)() = nullptr;
    // Called once when the map is found held by another import, before the wait.
    std::function<void()> waiting;
};

// Names change.folderText as change.key's database folder in the map of mapFolder, which must
// exist. Under the folder's lock the map is read again (an import that ran meanwhile keeps its
// member), changed, and put in place of the old one whole, so that no reader ever sees it half
// written or empty, not even after a power cut.
MapWrite NameInMap(const QString& mapFolder, const MapChange& change, std::string* why);

// The replay database ("tmp.rpl") of an imported archive, named as the import named it or by a
// path to the same file; empty when the map names none for it or nothing is at the database's
// path (whatever is there, the launch checks). A map that cannot be read gives empty too, and
// *why (when given) says why as a sentence ("The map ... cannot be read: ..."). Both paths as Qt
// names files.
QString ImportedDatabase(const QString& archivePath, std::string* why = nullptr);

} // namespace replay
