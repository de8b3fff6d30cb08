/*
 * Links files received in a session to the inbound messages whose subjects name them, and moves
 * them from the spool into a directory per message. When a message is stored, onStored looks for
 * each named file among the session's spool entries; bind reserves a name with a pending row, and
 * finish copies the file and marks the row present. The pending row is written before the copy, so
 * interrupted work can be found again. When a session is established, handle has resumePending
 * take up such rows through the same finish step.
 */
#include "ftn/attachment_binder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "core/model/attr_word.h"
#include "core/ports/repositories.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/clock.h"
#include "core/runtime/safe_join.h"
#include "core/text/text.h"
#include "ftn/inbound_classify.h"
#include "ftn/outbound_spool.h"

namespace lw {

namespace {
namespace attachment_binder_detail {

// 1 << 20 is 1,048,576 bytes, so a large attachment is never held in memory whole while it is
// copied.
constexpr qint64 kCopyChunk = 1 << 20;

// The last part of a stored path, lower-cased: the name a file takes in its message's directory.
QString storedNameKey(const QString& storedRel) {
  // Without a slash lastIndexOf gives -1, so mid starts at 0 and keeps the whole string. Lower
  // case makes names that differ only in case collide, as they would on a case-insensitive file
  // system.
  return lowerCase(storedRel.mid(storedRel.lastIndexOf(u'/') + 1));
}

// The n-th alternative of a name: "report.txt" gives "report-1.txt", "README" gives "README-1".
QString numberedName(const QString& name, int n) {
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString suffix = u'-' + QString::number(n);
  // A dot in first place does not start an extension, and only the last dot counts: "a.tar.gz"
  // gives "a.tar-1.gz".
  if (dot > 0) return name.left(dot) + suffix + name.mid(dot);
  return name + suffix;
}

// The names the message's files other than `self` take in its directory.
QSet<QString> takenNames(const QList<MessageFile>& files, qint64 self) {
  QSet<QString> taken;
  for (const MessageFile& f : files)
    if (f.id() != self && f.storedRel()) taken.insert(storedNameKey(*f.storedRel()));
  return taken;
}

// Whether a file stored before `self` already holds the name.
bool heldByEarlierFile(const QList<MessageFile>& files, qint64 self, const QString& name) {
  const QString key = lowerCase(name);
  return std::any_of(files.begin(), files.end(), [&](const MessageFile& f) {
    // The strict comparison of ids settles a clash one way: of two rows with the same name only
    // the later one sees it as held.
    return f.id() < self && f.storedRel() && storedNameKey(*f.storedRel()) == key;
  });
}

// Tries the plain name, then -1, -2 and so on until one is free. Each try is built from `safe`,
// not from the previous candidate, so "a.txt" leads to "a-1.txt" and "a-2.txt", not "a-1-2.txt".
// The entries of `taken` must be lower-cased.
QString firstFreeName(const QString& safe, const QSet<QString>& taken) {
  QString candidate = safe;
  for (int n = 1; taken.contains(lowerCase(candidate)); ++n) candidate = numberedName(safe, n);
  return candidate;
}

// Copies `source` to `target` through a temporary file beside it that reaches the disk before it
// is renamed over the target, so a target that exists is always a whole copy.
void copyWhole(const QString& source, const QString& target) {
  const QString dir = QFileInfo(target).absolutePath();
  // Does not return: it throws, so the code after each call may rely on the checked step having
  // worked.
  const auto fail = [&](const QString& why) {
    throw AttachmentCopyError(QStringLiteral("cannot copy %1 to %2: %3").arg(source, target, why));
  };
  if (!QDir().mkpath(dir)) fail(QStringLiteral("cannot create ") + dir);
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) fail(in.errorString());
  try {
    AtomicFileWriter out(target);
    while (!in.atEnd()) {
      const QByteArray chunk = in.read(kCopyChunk);
      // An empty chunk alone is no failure; the error state tells a failed read from one that
      // merely gave no bytes.
      if (chunk.isEmpty() && in.error() != QFileDevice::NoError) fail(in.errorString());
      out.write(chunk);
    }
    // Checked before the commit, so an input that broke off with an error does not replace the
    // target.
    if (in.error() != QFileDevice::NoError) fail(in.errorString());
    out.commit();
  } catch (const FileWriteError& e) {
    // Write failures are turned into the same exception type as the others, with both paths in the
    // text.
    fail(e.message());
  }
}

}  // namespace attachment_binder_detail
}  // namespace

// The path is relative to the attachments root. bind stores it in the row and finish joins it to
// the root.
QString attachmentsMessageDir(qint64 serverId, qint64 messageId) {
  return spoolServerDirName(serverId) + u'/' + QString::number(messageId);
}

// A null clock selects the system clock.
AttachmentBinder::AttachmentBinder(SpoolRepository& spool, AttachmentRepository& attachments,
                                   QString spoolRoot, QString attachmentsRoot, const Clock* clock)
    : _spool(spool),
      _attachments(attachments),
      _spoolRoot(std::move(spoolRoot)),
      _attachmentsRoot(std::move(attachmentsRoot)),
      _clock(clock ? *clock : SystemClock::instance()) {}

QCoro::Task<> AttachmentBinder::handle(SyncEvent event, SyncEmit emitLog) {
  if (!std::holds_alternative<SyncSessionEstablished>(event)) co_return;
  auto task = resumePending(emitLog);
  co_await task;
}

QCoro::Task<> AttachmentBinder::onStored(StoredMessage stored, SyncEmit emitLog) {
  const IncomingMessage& message = stored.message;
  // Messages that belong to an area, or lack the file-attached attribute, are left alone even if
  // their subject looks like a file list.
  if (message.area() || !AttrWord::fileAttached(message.attrs())) co_return;
  const QStringList names = SubjectFileList::parse(message.subject());
  if (names.isEmpty()) co_return;

  // Without a spool entry or its session both stay empty, and each name not yet known is then
  // recorded as missing.
  std::optional<QString> sessionId;
  QList<SpoolEntry> sessionFiles;
  if (stored.spoolEntryId) {
    auto carrierTask = _spool.getById(*stored.spoolEntryId);
    const std::optional<SpoolEntry> carrier = co_await carrierTask;
    if (carrier && carrier->sessionId()) {
      sessionId = carrier->sessionId();
      auto sessionTask = _spool.bySession(stored.serverId, *sessionId);
      sessionFiles = co_await sessionTask;
      // The ledger gives them in no fixed order: the earliest received one wins a name.
      std::sort(sessionFiles.begin(), sessionFiles.end(),
                [](const SpoolEntry& a, const SpoolEntry& b) { return a.id() < b.id(); });
    }
  }

  auto knownTask = _attachments.listByMessage(stored.messageId);
  const QList<MessageFile> existing = co_await knownTask;
  QSet<QString> known;
  // A name that already has a row is skipped whatever its state, so handling a message again
  // neither binds it twice nor reports it missing twice.
  for (const MessageFile& f : existing) known.insert(lowerCase(f.wireName()));

  for (const QString& name : names) {
    const QString key = lowerCase(name);
    if (known.contains(key)) continue;
    std::optional<SpoolEntry> found;
    for (SpoolEntry& entry : sessionFiles) {
      if (entry.status() != SpoolStatus::received) continue;
      // The name used on the wire is compared, since that is what the subject refers to; the
      // spool's file name stands in when none was recorded.
      if (lowerCase(entry.wireName().value_or(entry.filename())) != key) continue;
      // The kind is worked out only for an entry whose name matches, as this means reading the
      // file. The result goes into the ledger and into the local copy, so a later name in this
      // loop need not read it again.
      if (!entry.kind()) {
        const std::optional<SpoolFileKind> kind = classify(entry);
        // The file could not be read or classified; another entry with the same name may still
        // serve.
        if (!kind) continue;
        auto markTask = _spool.markKind(entry.id(), *kind);
        co_await markTask;
        SpoolEntry::Fields f = entry.fields();
        f.kind = kind;
        entry = SpoolEntry(std::move(f));
      }
      // Packets and bundles are passed over even when the name matches; they are not bound as
      // attachments.
      if (entry.kind() == SpoolFileKind::file || entry.kind() == SpoolFileKind::tic) {
        found = entry;
        break;
      }
    }
    if (found) {
      auto bindTask = bind(*found, stored.messageId, stored.serverId, name, emitLog);
      co_await bindTask;
      continue;
    }
    // The row has no stored path, so it occupies no name in the message's directory.
    MessageFile missing(MessageFile::Fields{
        .messageId = stored.messageId,
        .direction = MessageFileDirection::inbound,
        .wireName = name,
        .state = MessageFileState::missing,
        .sizeBytes = 0,
        .sessionId = sessionId,
    });
    auto missingTask = _attachments.upsert(missing);
    co_await missingTask;
    if (emitLog) {
      emitLog(SyncLog{SyncLogLevel::warning,
                      QStringLiteral("attachment %1 of \"%2\" did not arrive in this session")
                          .arg(name, message.subject())});
    }
  }
}

// Reserves a name in the message's directory, records the file as pending and lets finish do the
// copy. The parameters are taken by value, so the coroutine owns them across its suspensions.
QCoro::Task<MessageFile> AttachmentBinder::bind(SpoolEntry entry, qint64 messageId, qint64 serverId,
                                                QString wireName, SyncEmit emitLog) {
  const QString dir = attachmentsMessageDir(serverId, messageId);
  const QString safe = safeName(wireName);

  auto listTask = _attachments.listByMessage(messageId);
  const QList<MessageFile> before = co_await listTask;
  // The own row does not exist yet, so 0 is passed as the id to leave out.
  QString candidate = attachment_binder_detail::firstFreeName(
      safe, attachment_binder_detail::takenNames(before, 0));

  // The source entry's id goes into the row because resumePending needs it to find the spool file
  // again.
  MessageFile pending(MessageFile::Fields{
      .messageId = messageId,
      .direction = MessageFileDirection::inbound,
      .wireName = wireName,
      .state = MessageFileState::pending,
      .storedRel = dir + u'/' + candidate,
      .sizeBytes = entry.sizeBytes(),
      .sessionId = entry.sessionId(),
      .sourceSpoolId = entry.id(),
  });
  auto insertTask = _attachments.upsert(pending);
  const qint64 id = co_await insertTask;

  // Another bind of the same message may have picked the same name meanwhile (a hook and a
  // link made by hand). The row stored first keeps the name; a later one moves on until no
  // earlier row holds its name.
  for (;;) {
    // Read afresh on every pass, because other binds can write rows while this one is suspended.
    // With rows 7 and 8 both at "a.txt", row 8 moves to "a-1.txt" and row 7 stays.
    auto recheckTask = _attachments.listByMessage(messageId);
    const QList<MessageFile> now = co_await recheckTask;
    if (!attachment_binder_detail::heldByEarlierFile(now, id, candidate)) break;
    candidate = attachment_binder_detail::firstFreeName(
        safe, attachment_binder_detail::takenNames(now, id));
    MessageFile::Fields moved = pending.fields();
    // `pending` was built before the row had an id; setting it makes the upsert address that row
    // instead of a new one.
    moved.id = id;
    moved.storedRel = dir + u'/' + candidate;
    auto moveTask = _attachments.upsert(MessageFile(moved));
    co_await moveTask;
  }

  // `pending` lacks the id and may hold an outdated path, so finish gets the row as stored.
  auto readTask = _attachments.getById(id);
  const std::optional<MessageFile> stored = co_await readTask;
  if (!stored) throw StateError(QStringLiteral("Message file %1 vanished while binding").arg(id));
  auto finishTask = finish(*stored, entry, emitLog);
  const MessageFile finished = co_await finishTask;
  co_return MessageFile(finished);
}

// Brings a pending row to present or missing. It serves both a fresh bind and a resumed one, so it
// must cope with a source that is already gone.
QCoro::Task<MessageFile> AttachmentBinder::finish(MessageFile file, SpoolEntry entry,
                                                  SyncEmit emitLog) {
  const std::optional<QString> source = receivedPath(entry);
  if (!file.storedRel())
    throw StateError(QStringLiteral("Message file %1 has no stored path").arg(file.id()));
  // The stored path is joined again with the root here rather than used as it is, which ties the
  // target to the attachments directory.
  const QString target = safeJoin(_attachmentsRoot, *file.storedRel());
  const bool haveSource = source && QFileInfo(*source).isFile();

  if (haveSource) {
    // If this throws, the row stays pending and the source stays in the spool, still marked
    // received, so resumePending can repeat the copy.
    attachment_binder_detail::copyWhole(*source, target);
  } else if (!QFileInfo(target).isFile()) {
    const MessageFile missing = file.copyWith(MessageFileState::missing);
    auto missingTask = _attachments.upsert(missing);
    co_await missingTask;
    co_return MessageFile(missing);
  }

  // The size is measured on the copied file and replaces the one taken from the spool entry.
  const MessageFile present = file.copyWith(MessageFileState::present, QFileInfo(target).size());
  auto presentTask = _attachments.upsert(present);
  co_await presentTask;
  auto tossTask = _spool.markTossed(entry.id(), _clock.now());
  co_await tossTask;
  // Deleted last: until the row is present and the entry is tossed, the source may be needed for
  // another attempt.
  if (haveSource) QFile::remove(*source);
  if (emitLog) {
    emitLog(SyncLog{SyncLogLevel::info,
                    QStringLiteral("attached %1 (%2 bytes) to message %3")
                        .arg(present.wireName(), QString::number(present.sizeBytes()),
                             QString::number(present.messageId()))});
  }
  co_return MessageFile(present);
}

// Finishes the rows left pending by an earlier run. A row whose spool entry is gone or no longer
// marked received becomes missing, so it is not tried again in later sessions.
QCoro::Task<> AttachmentBinder::resumePending(SyncEmit emitLog) {
  auto pendingTask = _attachments.pending();
  const QList<MessageFile> files = co_await pendingTask;
  for (const MessageFile& file : files) {
    auto sourceTask = sourceOf(file);
    const std::optional<SpoolEntry> source = co_await sourceTask;
    if (source) {
      auto finishTask = finish(file, *source, emitLog);
      co_await finishTask;
    } else {
      auto missingTask = _attachments.upsert(file.copyWith(MessageFileState::missing));
      co_await missingTask;
    }
  }
}

QCoro::Task<std::optional<SpoolEntry>> AttachmentBinder::sourceOf(MessageFile file) {
  std::optional<SpoolEntry> out;
  if (!file.sourceSpoolId()) co_return out;
  auto entryTask = _spool.getById(*file.sourceSpoolId());
  const std::optional<SpoolEntry> entry = co_await entryTask;
  // An entry in another state, such as one already tossed, is no longer a source.
  if (entry && entry->status() == SpoolStatus::received) out = entry;
  co_return std::optional<SpoolEntry>(out);
}

// Tells the kind from the file's name and content, reading it whole. None means that the path was
// refused or the file could not be read, and onStored then tries the next entry.
std::optional<SpoolFileKind> AttachmentBinder::classify(const SpoolEntry& entry) const {
  const std::optional<QString> path = receivedPath(entry);
  if (!path) return std::nullopt;
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  switch (classifyInboundFile(entry.filename(), bytes).kind) {
    case InboundFileKind::packet:
      return SpoolFileKind::packet;
    case InboundFileKind::arcmailBundle:
      return SpoolFileKind::bundle;
    case InboundFileKind::tic:
      return SpoolFileKind::tic;
    case InboundFileKind::file:
      return SpoolFileKind::file;
  }
  return std::nullopt;
}

// Reduces a wire name to ASCII letters, digits, '-', '.' and '_', with no leading dots. "../my
// file.txt" first becomes ".._my_file.txt" and then "_my_file.txt".
QString AttachmentBinder::safeName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (QChar c : name) {
    const char16_t u = c.unicode();
    const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                      (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' || u == u'_';
    out.append(kept ? c : QChar(u'_'));
  }
  // Removing leading dots rules out "." and ".." as results and keeps the file from being hidden
  // on Unix.
  qsizetype dots = 0;
  while (dots < out.size() && out[dots] == u'.') ++dots;
  out.remove(0, dots);
  // A name that was empty or consisted only of dots still needs a usable file name.
  return out.isEmpty() ? QStringLiteral("file") : out;
}

// Gives the entry's place in its server's spool directory, or none when the name cannot be joined
// below the spool root.
std::optional<QString> AttachmentBinder::receivedPath(const SpoolEntry& entry) const {
  return trySafeJoin(_spoolRoot, spoolServerDirName(entry.serverId()) + u'/' + entry.filename());
}

}  // namespace lw
