// Where the program keeps its data, and how private it is.
//
//   appSupportDirectory    the platform's application data directory for this program
//   settingsFilePath       "<support>/settings.json"
//   makeSupportDirPrivate  the directory 0700, the database, WAL and settings files 0600
//   freeSpaceProbe         free bytes for a path, from the volume that holds it
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace lw {

QString appSupportDirectory();
QString settingsFilePath(const QString& supportDir);

// Creates the directory (with parents) when missing and makes it 0700; makes each of
// "larkwing.db", its "-wal", "-shm" and "-journal" files, "sync_status.db" with its own, and the
// settings file 0600 where they exist. SQLite gives the log files it creates later the
// database's mode. Fails with a StateError when the directory cannot be made or protected.
void makeSupportDirPrivate(const QString& supportDir);

// The free-space probe of the FTN transport: the free bytes of the volume that holds the path
// (its nearest existing ancestor while it does not exist yet) and, when given, of the volume
// that holds `databaseDir`, whichever is less; nothing when neither volume answers.
// (QStorageInfo answers at once, so the probe is a plain call.)
using FreeSpaceProbe = std::function<std::optional<qint64>(const QString& path)>;
FreeSpaceProbe freeSpaceProbe(QString databaseDir);
// The probe's answer for one path.
std::optional<qint64> freeBytesFor(const QString& path, const QString& databaseDir);

}  // namespace lw
