// Drafts with their staged files (drafts, draft_files) and the files of stored messages
// (message_files). Files on disk are the callers' business.
#pragma once

#include <QString>
#include <optional>

#include "core/ports/repositories.h"
#include "db/larkwing_database.h"

namespace lw {

class DriftDraftRepository : public DraftRepository {
 public:
  explicit DriftDraftRepository(LarkwingDatabase& database) : _database(database) {}

  QCoro::Task<qint64> upsert(Draft draft) override;
  QCoro::Task<qint64> insertQueued(Draft draft, QueuedDraft queued) override;
  QCoro::Task<> remove(qint64 id) override;
  EventStream<QList<Draft>> watchAll() override;
  QCoro::Task<QSet<qint64>> referencedMessageIds() override;
  QCoro::Task<QSet<QString>> attachmentRels() override;
  QCoro::Task<> markQueued(qint64 id, QueuedDraft queued) override;
  QCoro::Task<std::optional<QueuedDraft>> queuedMark(qint64 id) override;

 private:
  // Inserts or updates the draft and its files; with `queuedJson` also its queued record.
  QCoro::Task<qint64> store(Draft draft, std::optional<QString> queuedJson);

  LarkwingDatabase& _database;
};

class DriftAttachmentRepository : public AttachmentRepository {
 public:
  explicit DriftAttachmentRepository(LarkwingDatabase& database) : _database(database) {}

  QCoro::Task<qint64> upsert(MessageFile file) override;
  QCoro::Task<std::optional<MessageFile>> getById(qint64 id) override;
  QCoro::Task<QList<MessageFile>> listByMessage(qint64 messageId) override;
  EventStream<QList<MessageFile>> watchByMessage(qint64 messageId) override;
  QCoro::Task<QList<MessageFile>> pending() override;
  QCoro::Task<> remove(qint64 id) override;
  QCoro::Task<QSet<QString>> storedRels() override;

 private:
  LarkwingDatabase& _database;
};

}  // namespace lw
