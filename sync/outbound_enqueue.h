// Spooling outgoing items with the extras of attachments and file requests, and the safe paths of
// spool entries. The plain spooling of a rendered artifact, the spool file access and the server
// directory name are ftn/outbound_spool.h's (the robots there use them too).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "core/ports/repositories.h"
#include "ftn/outbound_spool.h"

namespace lw {

// What an outbound entry may carry besides its file.
struct OutboundSpoolExtras {
  // Binds entries that go out together (a message and its attached files).
  std::optional<QString> groupId;
  std::optional<SpoolFileKind> kind;
  // The name on the wire, when it differs from the spool name.
  std::optional<QString> wireName;
};

// Writes the bytes as a new outbound spool file named `name` and records its entry (status
// received, size the byte count, received at `now`, with the extras); returns the entry id. A name
// already in the server's spool fails with the StateError "outbound spool collision: <name>
// already queued" before anything is written. The file is written before the row: a row that
// cannot be written leaves the file for the spool janitor.
QCoro::Task<qint64> spoolOutboundBytes(QByteArray bytes, QString name, const IoSpoolFiles& files,
                                       QDateTime now, qint64 serverId, SpoolRepository& spool,
                                       OutboundSpoolExtras extras);

// The same for a file on disk, copied into place (0600, written under a temporary name first);
// the entry has kind file, the given group and wire name, and the copy's size.
QCoro::Task<qint64> spoolOutboundFile(QString name, const IoSpoolFiles& files,
                                      std::optional<QString> groupId, QDateTime now,
                                      qint64 serverId, QString sourcePath, SpoolRepository& spool,
                                      std::optional<QString> wireName);

// True only for a non-empty name that does not begin with "." and is its own last path
// component (no "/" or "\\"): names from the network and the database stay inside the server's
// directory and away from its hidden working files.
bool isSafeSpoolFilename(const QString& name);

// "<spoolRoot>/server_<id>/<filename>", or none for an unsafe name.
std::optional<QString> spoolEntryFile(const QString& spoolRoot, qint64 serverId,
                                      const QString& filename);

}  // namespace lw
