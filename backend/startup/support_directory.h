// Where the program keeps its data, and how private it is.
//
//   appSupportDirectory    the platform's application data directory for this program
//   settingsFilePath       "<support>/settings.json"
//   checkSupportDirUsable  refuses a data directory its owner made read-only or another user owns
//   makeSupportDirPrivate  group and other bits taken from the directory, the database, WAL and
//                          settings files
//   freeSpaceProbe         free bytes for a path, from the volume that holds it
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace lw {

QString appSupportDirectory();
QString settingsFilePath(const QString& supportDir);

// Reads, writes nothing: fails with a StateError when the directory exists and
//   - is no directory: "The data directory <dir> is not a folder";
//   - belongs to another user: "The data directory <dir> belongs to another user (uid <n>);
//     Larkwing changes nothing there";
//   - lacks its owner's read, write or search permission: "The data directory <dir> is
//     read-only; Larkwing changes nothing there. Give it back its owner's write permission
//     (chmod u+rwx) to start";
//   - holds one of the program's files (below, and "instance.lock") that belongs to another
//     user or that its owner cannot read and write: "The data directory <dir> is read-only:
//     <file> cannot be written; Larkwing changes nothing there".
// A directory that does not exist yet passes (it is created later).
void checkSupportDirUsable(const QString& supportDir);

// Checks the directory (checkSupportDirUsable), creates it (with parents) 0700 when missing, and
// takes the group and other bits from it and from each of "larkwing.db", its "-wal", "-shm" and
// "-journal" files, "sync_status.db" with its own, and the settings file where they exist; a
// permission its owner took away is not given back. SQLite gives the log files it creates later
// the database's mode. Fails with a StateError when the directory cannot be made or protected.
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
