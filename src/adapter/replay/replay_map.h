// The map file of the replay import (".orxreplay/.dbmap" in the working folder): which database
// folder each imported archive went into, each path as text (path_text.h), keyed by the archive's
// path as the import was given it.
//
// The map holds every archive a user imported there, for years: it is never replaced by what
// could not be read. A map that is not one JSON object of this size (cut short, not JSON, an
// array, a link, a pipe), or that another user can change (theirs, in a folder of theirs, or one
// that the group or others may write to), fails the import in words that say what is wrong with
// it and what to do, and stays as it is. The folder is made 0700 and the map written 0600,
// whatever the umask (an earlier version's, readable by others, is made so); the folder is made
// and opened at once, held, and reached from a descriptor of the working folder without following
// a link, so that a folder put in its place meanwhile is never read or written. The map
// is written whole or not at all (platform/durable_file.h), under a lock on a file that only the
// user can open.
//
// What a member names is not trusted for being there: a copy or a clone of the working folder
// brings its map along (map_binding.h says what is).
#pragma once

#include "adapter/replay/map_binding.h"
#include "platform/held_folder.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace replay {

inline constexpr char kMapFolder[] = ".orxreplay";
inline constexpr char kMapFile[] = ".dbmap";
// The file whose lock a rewrite of the map holds.
inline constexpr char kMapLockFile[] = ".dbmap.lock";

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

// The map's folder of a working folder, held open.
class MapFolder {
public:
    MapFolder() = default;
    ~MapFolder();
    MapFolder(const MapFolder&) = delete;
    MapFolder& operator=(const MapFolder&) = delete;

    // Opens workingFolder/.orxreplay (as Qt names files) when it is there: a folder of the user's,
    // no link, that nobody else can write to, and that holds the map or its lock, or nothing but
    // what imports put there (another folder of the user's that someone renamed to that name is
    // neither written in nor emptied). False, with *why (what is wrong and what to do, as
    // MapRead::why says it), when it is there and is not such a folder; true, and not isOpen(),
    // when there is none.
    bool Open(const QString& workingFolder, std::string* why);
    // The same for the map's folder at folder (as Qt names files), a note's.
    bool OpenFolder(const QString& folder, std::string* why);
    // Makes the folder when there is none (0700, whatever the umask, synced into the working
    // folder), or opens the one that another import made meanwhile. False with *why.
    bool Make(std::string* why);

    bool isOpen() const { return folder_.held(); }
    int fd() const { return folder_.fd(); }
    // The folder and its map, as Qt names files, and the folder as the file system's bytes.
    const QString& path() const { return path_; }
    QString mapPath() const;
    std::string bytes() const;
    const MapIdentity& identity() const { return identity_; }

    // The map in the folder (no map when the folder is not open), read without following a link,
    // within kMaxMapBytes, as one JSON object. A pipe or device in its place answers at once
    // instead of waiting for a writer.
    MapRead Read() const;

    // Takes the folder away again when this run made it and it holds nothing but the map's lock.
    void RemoveIfMade();

private:
    // Opens the working folder (working: "." or its path) and the map's folder in it.
    bool OpenIn(const QByteArray& working, const QString& folderPath, std::string* why);
    bool OpenHeld(std::string* why);
    bool Check(std::string* why);

    QString workingFolder_;
    QString path_;
    std::string name_; // the map's folder's name in the working folder
    int work_ = -1;    // the working folder, held open
    platform::HeldFolder folder_;
    bool made_ = false;
    MapIdentity identity_;
};

// Whether name is one of the notes that earlier versions kept in the map's folder
// (".import-XXXXXXXXXX"), by its name alone.
bool IsEarlierNote(const std::string& name);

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

// Names change.folderText as change.key's database folder in the map of the open folder. Under
// the lock the map is read again (an import that ran meanwhile keeps its member), changed, and
// put in place of the old one whole, so that no reader ever sees it half written or empty, not
// even after a power cut.
MapWrite NameInMap(const MapFolder& folder, const MapChange& change, std::string* why);

// The replay database ("tmp.rpl") of an imported archive, named as the import named it or by a
// path to the same file, in the map of the working folder; empty when the map names none for it,
// nothing is at the database's path, or the folder the map names is not a database imported
// through this map (map_binding.h) or lies where it cannot be trusted (temporary_folder.h). Those
// last, and a map that cannot be read, give *why (when given) as a sentence ("The map ... cannot
// be read: ..."). Both paths as Qt names files. The folder checked is held in *folder (when
// given): the launch reads the database through it, never by the path again.
QString ImportedDatabase(const QString& archivePath, std::string* why = nullptr,
                         platform::HeldFolder* folder = nullptr);

} // namespace replay
