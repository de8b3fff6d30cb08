/*
 * Keeps drafts with their attachment rows, and separately the file records of stored messages. A
 * draft is flattened into a change set before the worker closure runs, and both ways of saving
 * meet in store, which writes the draft, its queued record and its files in one transaction.
 * Reading reverses this: a join yields a row per file and assemble folds the rows back into
 * drafts. In both repositories id 0 means insert, and an update that matches no row throws. The
 * message file methods work on one table and need a single write each.
 */
#include "db/repositories/drift_draft_repository.h"

#include <algorithm>

#include "core/runtime/errors.h"
#include "db/rows/drafts_row.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drift_draft_repository_detail {

// Covers the columns an ordinary save may overwrite. queued_json is not among them; store and
// markQueued write it with their own statement, so a plain save leaves the queued record alone.
DraftsCompanion draftChanges(const Draft& d) {
  const AddresseeColumns to = addresseeToColumns(d.to());
  QStringList flags(d.flags().begin(), d.flags().end());
  // Sorting makes the stored text independent of the order in which the flags come: "b" and "A"
  // are stored as "A b", since 'A' (0x41) precedes 'b' (0x62).
  std::sort(flags.begin(), flags.end());  // by UTF-16 code unit
  DraftsCompanion c;
  c.serverId = d.serverId();
  c.groupId = d.groupId();
  c.toName = to.name;
  c.toFtn = to.ftn;
  c.toRaw = to.raw;
  c.subject = d.subject();
  c.body = d.text();
  c.replyTo = d.replyTo();
  c.savedAt = d.savedAt() ? std::optional<qint64>(d.savedAt()->toMSecsSinceEpoch())
                          : std::optional<qint64>();
  c.sendUtf8 = d.sendUtf8();
  c.forwardOf = d.forwardOf();
  c.replyMsgId =
      d.replyMsgId() ? std::optional<QString>(d.replyMsgId()->key()) : std::optional<QString>();
  c.attrs = std::optional<qint64>(d.attrs());
  c.flags = flags.join(u' ');
  c.templateId = d.templateId();
  c.omitSignature = d.omitSignature();
  return c;
}

// Folds joined rows into drafts, keeping the order in which the ids first appear. Rows (4, a), (4,
// b), (7, NULL) give draft 4 with two files and draft 7 with none. The fields are collected first
// and the Draft objects built at the end, once the attachments are complete.
QList<Draft> assemble(const QList<SqlRow>& rows) {
  QList<Draft::Fields> drafts;
  // Maps a draft id to its position in `drafts`. A position stays valid when the list grows, where
  // a pointer to an element might not.
  QHash<qint64, qsizetype> index;
  for (const SqlRow& r : rows) {
    // Read by position, so a query passed to assemble must select drafts.* first; the file's id is
    // reachable under its alias file_id.
    const qint64 id = r.at(0).toInteger();  // drafts.id comes first
    auto it = index.find(id);
    if (it == index.end()) {
      it = index.insert(id, drafts.size());
      drafts.append(draftFromRow(DraftRow::fromRow(r)).fields());
    }
    // A NULL file_id is what the outer join gives for a draft without files. A query that does not
    // select the column at all is treated the same way.
    const SqlValue* fileId = r.find(u"file_id");
    if (fileId && !fileId->isNull())
      drafts[*it].attachments.append(DraftFile(r.at(u"file_wire_name").toText(),
                                               r.at(u"file_stored_rel").toText(),
                                               r.at(u"file_size_bytes").toInteger()));
  }
  QList<Draft> out;
  for (const Draft::Fields& f : drafts) out.append(Draft(f));
  return out;
}

MessageFilesCompanion fileChanges(const MessageFile& f) {
  // Indexed by the numeric value of the state, so the order here must follow the enumerators, and
  // a new state needs an entry or the lookup runs past the end. pending() searches for the literal
  // "pending" and has to change along with it.
  static const char* const kStates[] = {"pending", "present", "missing"};
  MessageFilesCompanion c;
  c.messageId = f.messageId();
  c.direction = QString::fromLatin1(f.direction() == MessageFileDirection::outbound ? "out" : "in");
  c.wireName = f.wireName();
  c.storedRel = f.storedRel();
  c.sizeBytes = f.sizeBytes();
  c.state = QString::fromLatin1(kStates[int(f.state())]);
  c.sessionId = f.sessionId();
  c.sourceSpoolId = f.sourceSpoolId();
  return c;
}

QList<MessageFile> filesOf(const QList<SqlRow>& rows) {
  QList<MessageFile> out;
  for (const SqlRow& r : rows) out.append(messageFileFromRow(MessageFileRow::fromRow(r)));
  return out;
}

// Ordering by id lists the files in a steady order, for the one-time read and the watch alike.
QList<SqlRow> filesByMessage(SqlConnection& c, qint64 messageId) {
  return c.select(
      QStringLiteral("SELECT * FROM message_files WHERE message_id = ? ORDER BY id ASC"),
      {messageId});
}

// Gathers the values of all selected columns into one set. SQL DISTINCT works on whole rows, so
// (5, NULL) and (5, 9) both arrive; the set reduces them to 5 and 9 and the NULL is skipped. For a
// T other than qint64 the values are read as text.
template <typename T>
QSet<T> distinctValues(SqlConnection& c, const QString& sql) {
  QSet<T> out;
  for (const SqlRow& r : c.select(sql)) {
    for (const SqlValue& v : r.values()) {
      if (v.isNull()) continue;
      if constexpr (std::is_same_v<T, qint64>)
        out.insert(v.toInteger());
      else
        out.insert(v.toText());
    }
  }
  return out;
}

}  // namespace drift_draft_repository_detail
}  // namespace

// Passing no queued record means "leave it as it is", not "clear it": a queued draft that is saved
// again keeps its mark.
QCoro::Task<qint64> DriftDraftRepository::upsert(Draft draft) {
  auto storing = store(std::move(draft), std::nullopt);  // named for co_await
  const qint64 stored = co_await storing;
  co_return qint64(stored);
}

QCoro::Task<qint64> DriftDraftRepository::insertQueued(Draft draft, QueuedDraft queued) {
  // A saved draft is refused because store would take its id as an update and overwrite the row
  // instead of adding one.
  if (draft.id() != 0)
    throw StateError(QStringLiteral("Cannot insert saved draft %1 again").arg(draft.id()));
  // The record travels with the insert, so no reader can find the new draft without its queued
  // mark, as could happen with upsert followed by markQueued.
  auto storing = store(std::move(draft), queuedDraftToJson(queued));  // named for co_await
  const qint64 stored = co_await storing;
  co_return qint64(stored);
}

QCoro::Task<qint64> DriftDraftRepository::store(Draft draft, std::optional<QString> queuedJson) {
  // Everything the closure needs is taken out of the draft here and captured by value, as the
  // closure runs on the worker and not in this coroutine.
  const ChangeSet changes = drift_draft_repository_detail::draftChanges(draft).toChangeSet();
  const qint64 id = draft.id();
  const QList<DraftFile> files = draft.attachments();
  const TableDescriptor drafts = _database.drafts();
  const TableDescriptor draftFiles = _database.draftFiles();
  auto tx = _database.worker().transaction([=](Transaction& t) -> QCoro::Task<qint64> {
    auto step = t.write(
        {{draftsTable(), UpdateKind::any}, {draftFilesTable(), UpdateKind::any}},
        [=](SqlConnection& c) -> qint64 {
          qint64 draftId = id;
          if (id == 0) {
            draftId = drafts.insert(c, changes);
          } else if (drafts.update(c, changes, QStringLiteral("id = ?"), {id}) == 0) {
            throw StateError(QStringLiteral("Cannot update missing draft %1").arg(id));
          }
          if (queuedJson) {
            c.execute(QStringLiteral("UPDATE drafts SET queued_json = ? WHERE id = ?"),
                      {*queuedJson, draftId});
          }
          // The file list is replaced as a whole: files dropped from the draft disappear and the
          // rest are inserted anew in list order. Ids of draft_files rows therefore do not survive
          // a save and must not be kept elsewhere.
          c.execute(QStringLiteral("DELETE FROM draft_files WHERE draft_id = ?"), {draftId});
          for (const DraftFile& f : files) {
            DraftFilesCompanion row;
            row.draftId = draftId;
            row.wireName = f.wireName();
            row.storedRel = f.storedRel();
            row.sizeBytes = f.sizeBytes();
            draftFiles.insert(c, row.toChangeSet());
          }
          return draftId;
        });
    const qint64 stored = co_await step;
    co_return qint64(stored);
  });
  const qint64 stored = co_await tx;
  co_return qint64(stored);
}

QCoro::Task<> DriftDraftRepository::remove(qint64 id) {
  auto tx = _database.worker().transaction([id](Transaction& t) -> QCoro::Task<> {
    auto step =
        t.write({{draftsTable(), UpdateKind::remove}, {draftFilesTable(), UpdateKind::remove}},
                [id](SqlConnection& c) {
                  // Files go before their draft, so at no step does a draft_files row refer to a
                  // deleted draft. An unknown id deletes nothing and is not an error.
                  c.execute(QStringLiteral("DELETE FROM draft_files WHERE draft_id = ?"), {id});
                  c.execute(QStringLiteral("DELETE FROM drafts WHERE id = ?"), {id});
                });
    co_await step;
  });
  co_await tx;
}

// Both tables are watched because a change to an attachment changes the list too. The aliases keep
// the file columns apart from those of drafts.*, as both tables have an id, and sorting by file id
// restores the order in which store inserted the files.
EventStream<QList<Draft>> DriftDraftRepository::watchAll() {
  return _database.worker().watch({draftsTable(), draftFilesTable()}, [](SqlConnection& c) {
    return drift_draft_repository_detail::assemble(c.select(QStringLiteral(
        "SELECT drafts.*, draft_files.id AS file_id, draft_files.wire_name AS "
        "file_wire_name, draft_files.stored_rel AS file_stored_rel, draft_files.size_bytes "
        "AS file_size_bytes FROM drafts LEFT OUTER JOIN draft_files ON "
        "draft_files.draft_id = drafts.id ORDER BY drafts.id ASC, draft_files.id ASC")));
  });
}

// Ids of messages that some draft replies to or forwards, merged into one set without telling
// which is which. A row is selected when either column is filled, so the other may be NULL.
QCoro::Task<QSet<qint64>> DriftDraftRepository::referencedMessageIds() {
  auto task = _database.worker().run([](SqlConnection& c) {
    return drift_draft_repository_detail::distinctValues<qint64>(
        c, QStringLiteral("SELECT DISTINCT reply_to, forward_of FROM drafts WHERE reply_to IS "
                          "NOT NULL OR forward_of IS NOT NULL"));
  });
  const QSet<qint64> ids = co_await task;
  co_return QSet<qint64>(ids);
}

QCoro::Task<QSet<QString>> DriftDraftRepository::attachmentRels() {
  auto task = _database.worker().run([](SqlConnection& c) {
    return drift_draft_repository_detail::distinctValues<QString>(
        c, QStringLiteral("SELECT DISTINCT stored_rel FROM draft_files"));
  });
  const QSet<QString> rels = co_await task;
  co_return QSet<QString>(rels);
}

// Replaces an earlier record. An id without a draft changes no row and raises no error, unlike
// store.
QCoro::Task<> DriftDraftRepository::markQueued(qint64 id, QueuedDraft queued) {
  const QString json = queuedDraftToJson(queued);
  auto task =
      _database.worker().write({{draftsTable(), UpdateKind::update}}, [id, json](SqlConnection& c) {
        c.execute(QStringLiteral("UPDATE drafts SET queued_json = ? WHERE id = ?"), {json, id});
      });
  co_await task;
}

// Empty both for a draft that was not queued and for an id that does not exist; callers cannot
// tell the two apart here.
QCoro::Task<std::optional<QueuedDraft>> DriftDraftRepository::queuedMark(qint64 id) {
  auto task = _database.worker().run([id](SqlConnection& c) {
    std::optional<QString> json;
    if (const auto r = c.selectOne(
            QStringLiteral("SELECT queued_json FROM drafts WHERE id = ? AND queued_json IS NOT "
                           "NULL"),
            {id}))
      json = r->at(0).toText();
    return json;
  });
  const std::optional<QString> json = co_await task;
  if (!json) co_return std::nullopt;
  co_return queuedDraftFromJson(*json);
}

QCoro::Task<qint64> DriftAttachmentRepository::upsert(MessageFile file) {
  const ChangeSet changes = drift_draft_repository_detail::fileChanges(file).toChangeSet();
  const qint64 id = file.id();
  const TableDescriptor table = _database.messageFiles();
  // A single statement does the work, so no explicit transaction is opened. The update kind is
  // known beforehand from the id, where store has to announce UpdateKind::any.
  auto task = _database.worker().write(
      {{messageFilesTable(), id == 0 ? UpdateKind::insert : UpdateKind::update}},
      [=](SqlConnection& c) -> qint64 {
        if (id == 0) return table.insert(c, changes);
        if (table.update(c, changes, QStringLiteral("id = ?"), {id}) == 0)
          throw StateError(QStringLiteral("Cannot update missing message file %1").arg(id));
        return id;
      });
  const qint64 stored = co_await task;
  co_return qint64(stored);
}

QCoro::Task<std::optional<MessageFile>> DriftAttachmentRepository::getById(qint64 id) {
  auto task = _database.worker().run([id](SqlConnection& c) {
    std::optional<MessageFile> out;
    if (const auto r =
            c.selectOne(QStringLiteral("SELECT * FROM message_files WHERE id = ?"), {id}))
      out = messageFileFromRow(MessageFileRow::fromRow(*r));
    return out;
  });
  const std::optional<MessageFile> found = co_await task;
  co_return found;
}

QCoro::Task<QList<MessageFile>> DriftAttachmentRepository::listByMessage(qint64 messageId) {
  auto task = _database.worker().run([messageId](SqlConnection& c) {
    return drift_draft_repository_detail::filesOf(
        drift_draft_repository_detail::filesByMessage(c, messageId));
  });
  const QList<MessageFile> files = co_await task;
  co_return QList<MessageFile>(files);
}

EventStream<QList<MessageFile>> DriftAttachmentRepository::watchByMessage(qint64 messageId) {
  return _database.worker().watch({messageFilesTable()}, [messageId](SqlConnection& c) {
    return drift_draft_repository_detail::filesOf(
        drift_draft_repository_detail::filesByMessage(c, messageId));
  });
}

// Covers the files of all messages, and the query sets no order, so callers cannot rely on one.
QCoro::Task<QList<MessageFile>> DriftAttachmentRepository::pending() {
  auto task = _database.worker().run([](SqlConnection& c) {
    return drift_draft_repository_detail::filesOf(
        c.select(QStringLiteral("SELECT * FROM message_files WHERE state = 'pending'")));
  });
  const QList<MessageFile> files = co_await task;
  co_return QList<MessageFile>(files);
}

QCoro::Task<> DriftAttachmentRepository::remove(qint64 id) {
  auto task =
      _database.worker().write({{messageFilesTable(), UpdateKind::remove}}, [id](SqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM message_files WHERE id = ?"), {id});
      });
  co_await task;
}

// A file record may have no stored path yet; those rows are left out.
QCoro::Task<QSet<QString>> DriftAttachmentRepository::storedRels() {
  auto task = _database.worker().run([](SqlConnection& c) {
    return drift_draft_repository_detail::distinctValues<QString>(
        c, QStringLiteral(
               "SELECT DISTINCT stored_rel FROM message_files WHERE stored_rel IS NOT NULL"));
  });
  const QSet<QString> rels = co_await task;
  co_return QSet<QString>(rels);
}

}  // namespace lw
