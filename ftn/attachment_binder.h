// Joins files received over binkp to the file-attach netmail that names them: each named file is
// copied from the spool into a directory of its own message under the attachments root and
// recorded as a message file; what did not arrive is recorded as missing.
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/ports/sync_steps.h"
#include "core/runtime/errors.h"

namespace lw {

class Clock;
class SpoolRepository;
class AttachmentRepository;

// "server_<server id>/<message id>": the directory of a message's files under the attachments
// root.
QString attachmentsMessageDir(qint64 serverId, qint64 messageId);

// A received file could not be copied into the attachments root.
class AttachmentCopyError : public Error {
 public:
  using Error::Error;
};

class AttachmentBinder {
 public:
  // `spoolRoot` holds one "server_<id>" directory per server. `clock` defaults to the wall clock
  // and must outlive the binder, as must the repositories.
  AttachmentBinder(SpoolRepository& spool, AttachmentRepository& attachments, QString spoolRoot,
                   QString attachmentsRoot, const Clock* clock = nullptr);

  // The consumer step: at the start of a session, finishes what an earlier run left pending.
  QCoro::Task<> handle(SyncEvent event, SyncEmit emitLog);
  // The stored-message hook: binds the files a file-attach netmail names to the files received
  // in the same session.
  QCoro::Task<> onStored(StoredMessage stored, SyncEmit emitLog);
  // Copies the received file of `entry` to the message under a name no other file of the
  // message has; answers the file as finally stored. `emitLog` may be empty.
  QCoro::Task<MessageFile> bind(SpoolEntry entry, qint64 messageId, qint64 serverId,
                                QString wireName, SyncEmit emitLog = {});
  // Settles every pending file: copied when its spool entry still waits, else missing.
  QCoro::Task<> resumePending(SyncEmit emitLog);

 private:
  QCoro::Task<MessageFile> finish(MessageFile file, SpoolEntry entry, SyncEmit emitLog);
  QCoro::Task<std::optional<SpoolEntry>> sourceOf(MessageFile file);
  std::optional<SpoolFileKind> classify(const SpoolEntry& entry) const;
  static QString safeName(const QString& name);
  // The received file of the entry; none when its name is not a plain path under the spool.
  std::optional<QString> receivedPath(const SpoolEntry& entry) const;

  SpoolRepository& _spool;
  AttachmentRepository& _attachments;
  QString _spoolRoot;
  QString _attachmentsRoot;
  const Clock& _clock;
};

}  // namespace lw
