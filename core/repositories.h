// The storage operations the rest of the program reaches the database through. The database
// layer implements them; tests use in-memory fakes. Every operation completes asynchronously and
// fails only with the errors it names or the store's own failure.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "core/message_paging.h"
#include "core/message_types.h"
#include "core/records.h"

namespace lw {

// A node of a filter tree (declared with the filters).
class FilterNode;

class ServerRepository {
 public:
  virtual ~ServerRepository() = default;
  // Deletes the server together with its groups' and messages' dependent rows, its drafts and
  // their files, in one transaction.
  virtual QCoro::Task<> remove(qint64 id) = 0;
};

class GroupRepository {
 public:
  virtual ~GroupRepository() = default;
  // The server's first group whose name equals `name` ignoring letter case (both upper-cased).
  virtual QCoro::Task<std::optional<Group>> getByName(qint64 serverId, QString name) = 0;
  virtual QCoro::Task<std::optional<Group>> getById(qint64 id) = 0;
  // Inserts a group with id 0 and returns the new id; updates any other (leaving the stored
  // description) and returns its id. Fails with a StateError "Cannot update missing group <id>"
  // for an id without a row, and with a StateError "Group "<name>" already exists on server
  // <id> (<storage error>)" when the server has a group of that name in any letter case.
  virtual QCoro::Task<qint64> upsert(Group group) = 0;
  // Deletes the group with its messages' files and its drafts and their files.
  virtual QCoro::Task<> remove(qint64 id) = 0;
};

class MessageRepository {
 public:
  virtual ~MessageRepository() = default;
  // Stores the message and its body in one transaction; returns the new message id.
  virtual QCoro::Task<qint64> insert(qint64 groupId, IncomingMessage message,
                                     std::optional<BadMailReason> badMailReason) = 0;
  // Replaces the content (not the group, arrival time, user state or bad-mail reason) and the
  // body of a stored message and indexes it afresh; does nothing for an unknown id.
  virtual QCoro::Task<> replaceContent(qint64 id, IncomingMessage message) = 0;
  virtual QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) = 0;
  virtual QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) = 0;
  // At most `limit` summaries of the group, without bodies, in the order (ties by id), after
  // the cursor's position; the next page's cursor is absent after the last page. A malformed
  // cursor fails with a FormatError "Malformed page cursor".
  virtual QCoro::Task<Page<MessageSummary>> getPage(qint64 groupId, int limit, MessageOrder order,
                                                    std::optional<QString> cursor = std::nullopt,
                                                    bool descending = false) = 0;
  // Deletes the messages with their bodies and files in one transaction.
  virtual QCoro::Task<> remove(QList<qint64> ids) = 0;
  // The summaries of all stored messages (of one group, when given) for which the tree holds.
  virtual QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode> tree,
                                                   std::optional<qint64> groupId) = 0;
  // Sets the message's score and nothing else.
  virtual QCoro::Task<> setScore(qint64 id, qint64 score) = 0;
  // Forgets the article numbers of the group's messages (the folder was renumbered).
  virtual QCoro::Task<> clearArticleNumbers(qint64 groupId) = 0;
  // The ids (ascending) of the group's messages with that Message-ID, else with that MSGID; an
  // empty Message-ID counts as none, and without either the list is empty.
  virtual QCoro::Task<QList<qint64>> findByIdentity(qint64 groupId, std::optional<FtnMsgId> msgId,
                                                    std::optional<QString> nntpMessageId) = 0;
  // The distinct groups of the server that hold a message with that MSGID.
  virtual QCoro::Task<QList<qint64>> groupsWithMsgId(qint64 serverId, FtnMsgId msgId) = 0;
  // Sets the read mark of the messages, 500 ids per statement.
  virtual QCoro::Task<> markRead(QList<qint64> ids, bool read) = 0;
  virtual QCoro::Task<> setStarred(qint64 id, bool starred) = 0;
  // At most `limit` (at most 200) messages matching the typed query by their indexed words or,
  // for a query with punctuation, by substring of subject, sender or recipient; newest arrival
  // first. Limited to the group, the server's groups and the given ids where those are given (an
  // empty id list finds nothing).
  virtual QCoro::Task<QList<MessageSummary>> searchText(
      QString text, std::optional<qint64> groupId, std::optional<qint64> serverId,
      std::optional<QList<qint64>> withinIds, int limit) = 0;
};

class DraftRepository {
 public:
  virtual ~DraftRepository() = default;
  // Inserts a draft with id 0 (returning the new id) or updates the row of its id, and replaces
  // its staged files, in one transaction. Fails with a StateError "Cannot update missing draft
  // <id>" for an id without a row.
  virtual QCoro::Task<qint64> upsert(Draft draft) = 0;
  // Deletes the draft and its files; a missing id deletes nothing.
  virtual QCoro::Task<> remove(qint64 id) = 0;
};

class AttachmentRepository {
 public:
  virtual ~AttachmentRepository() = default;
  // Inserts a file with id 0 (returning the new id) or updates the row of its id; fails with a
  // StateError "Cannot update missing message file <id>" for an id without a row.
  virtual QCoro::Task<qint64> upsert(MessageFile file) = 0;
};

// The stores whose operations come with their own parts of the program.
class SpoolRepository {
 public:
  virtual ~SpoolRepository() = default;
  // Inserts an entry with id 0 and returns the new id; otherwise rewrites every column of the
  // row of its id and returns that id.
  virtual QCoro::Task<qint64> upsert(SpoolEntry entry) = 0;
};

class SyncStateStore {
 public:
  virtual ~SyncStateStore() = default;
};

class DupeIndex {
 public:
  virtual ~DupeIndex() = default;
  // Reserves the MSGID for one of the server's own messages: true when the server had never
  // seen the key and it is now reserved, false when it was known or a concurrent claim won.
  virtual QCoro::Task<bool> claimSerial(qint64 serverId, FtnMsgId msgId) = 0;
};

class SavedFilterRepository {
 public:
  virtual ~SavedFilterRepository() = default;
};

class AddressBookRepository {
 public:
  virtual ~AddressBookRepository() = default;
};

class ComposeTemplateRepository {
 public:
  virtual ~ComposeTemplateRepository() = default;
};

class FlagOpRepository {
 public:
  virtual ~FlagOpRepository() = default;
  // Queues the change, merging it into the operation already queued for the same server, folder
  // and UID (replacing its wishes when the message identity changed).
  virtual QCoro::Task<> enqueue(FlagOp op) = 0;
  // The server's queued operations, oldest first.
  virtual QCoro::Task<QList<FlagOp>> pending(qint64 serverId) = 0;
  // Deletes the operation only while its row still holds exactly the values `pending` read.
  virtual QCoro::Task<> remove(FlagOp op) = 0;
};

class ReceiptMarkRepository {
 public:
  virtual ~ReceiptMarkRepository() = default;
};

class NodelistNetworkRepository {
 public:
  virtual ~NodelistNetworkRepository() = default;
};

}  // namespace lw
