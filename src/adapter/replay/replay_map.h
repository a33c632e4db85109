// The map file of the replay import (".orxreplay/.dbmap" in the working folder): which database
// folder each imported archive went into.
#pragma once

#include <QString>

namespace replay {

// The replay database ("tmp.rpl") of an imported archive, named as the import named it or by a
// path to the same file; empty when the map names none for it or the database is not there.
QString ImportedDatabase(const QString& archivePath);

} // namespace replay
