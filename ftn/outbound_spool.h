// Queuing outbound files: the per-server spool directories and the ledger entry of each file.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "core/ports/outbound_rendering.h"
#include "core/ports/repositories.h"

namespace lw {

// "server_<id>": the name of a server's directory under the spool root.
QString spoolServerDirName(qint64 serverId);

// File operations on the spool directories below one root.
class IoSpoolFiles {
 public:
  explicit IoSpoolFiles(QString root) : _root(std::move(root)) {}
  const QString& root() const { return _root; }

  // "<root>/server_<id>/<name>"; a name that is not a plain relative path is refused with an
  // ArgumentError.
  QString pathOf(qint64 serverId, const QString& name) const;
  bool exists(qint64 serverId, const QString& name) const;
  // Creates the server's directory (0700) when needed and writes the file (0600) under a
  // temporary name before renaming it into place, replacing earlier content. Fails with a
  // StateError.
  void writeBytes(qint64 serverId, const QString& name, const QByteArray& bytes) const;

 private:
  QString _root;
};

// Writes the bytes as a new outbound spool file and records its entry; returns the entry id.
// A name already in the server's spool fails with the StateError
// "outbound spool collision: <name> already queued".
QCoro::Task<qint64> spoolOutboundBytes(QByteArray bytes, QString name, const IoSpoolFiles& files,
                                       QDateTime time, qint64 serverId, SpoolRepository& spool);
QCoro::Task<qint64> spoolOutboundArtifact(OutboundArtifact artifact, const IoSpoolFiles& files,
                                          QDateTime time, qint64 serverId, SpoolRepository& spool);

}  // namespace lw
