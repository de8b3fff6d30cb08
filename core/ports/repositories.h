// The storage operations the rest of the program reaches the database through. The database
// layer implements them; tests use in-memory fakes. Every operation completes asynchronously and
// fails only with the errors it names or the store's own failure.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "core/compose/compose_template.h"
#include "core/model/message_types.h"
#include "core/model/nodelist_network.h"
#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/ports/outbound_rendering.h"
#include "core/runtime/event_stream.h"
#include "core/search/message_paging.h"
#include "core/search/saved_filter.h"

namespace lw {

// A node of a filter tree (declared with the filters).
class FilterNode;

// A stored message's article number on its server and its read and starred marks.
struct ArticleMarks {
  qint64 id = 0;
  qint64 articleNumber = 0;
  bool read = false;
  bool starred = false;
};

class ServerRepository {
 public:
  virtual ~ServerRepository() = default;
  // Every server in storage order, with its passwords.
  virtual QCoro::Task<QList<ServerConfig>> getAll() = 0;
  virtual QCoro::Task<std::optional<ServerConfig>> getById(qint64 id) = 0;
  // The list of getAll, again after every change to the servers.
  virtual EventStream<QList<ServerConfig>> watchAll() = 0;
  // Inserts a server with id 0 and returns the new id; updates any other and returns its id.
  // Fails with a StateError "Cannot update missing server <id>" for an id without a row.
  virtual QCoro::Task<qint64> upsert(ServerConfig config) = 0;
  // Records the uplink's product code; a missing id changes nothing.
  virtual QCoro::Task<> setUplinkProductCode(qint64 id, qint64 code) = 0;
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
  // The server's groups in storage order.
  virtual QCoro::Task<QList<Group>> getByServer(qint64 serverId) = 0;
  virtual EventStream<QList<Group>> watchByServer(qint64 serverId) = 0;
  // These three change one column only; a missing id changes nothing.
  virtual QCoro::Task<> setDescription(qint64 id, QString description) = 0;
  // Every message stored so far stops counting as fresh for the group.
  virtual QCoro::Task<> markEntered(qint64 id) = 0;
  virtual QCoro::Task<> markPurged(qint64 id, QDateTime at) = 0;
  // The group's counters, again after every change to its messages, drafts or groups.
  virtual EventStream<GroupCounts> watchCounts(qint64 groupId) = 0;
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
  // The query's list over all groups, again after every change to the messages (and to the
  // bodies, when the tree looks at the body text); unordered.
  virtual EventStream<QList<MessageSummary>> watchQuery(std::shared_ptr<const FilterNode> tree) = 0;
  // The messages addressed to the name (ignoring the case of A to Z only) in the server's echo
  // groups, by date; an empty name finds nothing.
  virtual QCoro::Task<QList<MessageSummary>> queryPersonal(qint64 serverId, QString userName) = 0;
  // The personal list in the order, again after every change to the messages or groups; with
  // `unreadOnly` only unread messages. An empty name gives one empty list and the end.
  virtual EventStream<QList<MessageSummary>> watchPersonal(
      qint64 serverId, QString userName, MessageOrder order = MessageOrder::byDate,
      bool descending = false, bool unreadOnly = false) = 0;
  // The starred messages of the server's groups, by date.
  virtual QCoro::Task<QList<MessageSummary>> queryStarred(qint64 serverId) = 0;
  virtual EventStream<QList<MessageSummary>> watchStarred(qint64 serverId,
                                                          MessageOrder order = MessageOrder::byDate,
                                                          bool descending = false,
                                                          bool unreadOnly = false) = 0;
  // The ids of the group's unread messages, unordered.
  virtual QCoro::Task<QList<qint64>> queryUnreadIds(qint64 groupId) = 0;
  // The group's messages (only the unread ones with `unreadOnly`) in the order, again after every
  // change to the messages.
  virtual EventStream<QList<MessageSummary>> watchGroup(qint64 groupId,
                                                        MessageOrder order = MessageOrder::byDate,
                                                        bool descending = false,
                                                        bool unreadOnly = false) = 0;
  // Sets the message's score and nothing else.
  virtual QCoro::Task<> setScore(qint64 id, qint64 score) = 0;
  // Forgets the article numbers of the group's messages (the folder was renumbered).
  virtual QCoro::Task<> clearArticleNumbers(qint64 groupId) = 0;
  // The ids (ascending) of the group's messages with that Message-ID, else with that MSGID; an
  // empty Message-ID counts as none, and without either the list is empty.
  virtual QCoro::Task<QList<qint64>> findByIdentity(qint64 groupId, std::optional<FtnMsgId> msgId,
                                                    std::optional<QString> nntpMessageId) = 0;
  // The distinct groups of the server that hold a message with that MSGID; for a key of origin
  // "NNTP" (an article's Message-ID), also those holding a message with that Message-ID.
  virtual QCoro::Task<QList<qint64>> groupsWithMsgId(qint64 serverId, FtnMsgId msgId) = 0;
  // The group's messages that have an article number, with their marks, unordered. By default
  // from the group's list (watchGroup's first value); a store reads only these columns.
  virtual QCoro::Task<QList<ArticleMarks>> articleMarks(qint64 groupId) {
    QList<ArticleMarks> out;
    const QList<MessageSummary> messages = co_await firstValue(watchGroup(groupId));
    for (const MessageSummary& m : messages)
      if (m.articleNumber())
        out.append({m.id(), *m.articleNumber(), m.state().isRead(), m.state().isStarred()});
    co_return out;
  }
  // Sets the read mark of the messages, 500 ids per statement.
  virtual QCoro::Task<> markRead(QList<qint64> ids, bool read) = 0;
  virtual QCoro::Task<> setStarred(qint64 id, bool starred) = 0;
  // The server's read and starred marks of many messages: `starred` (id, mark) in its order,
  // then `read` marked read and `unread` marked unread. A store may write them all in one
  // transaction; by default setStarred for each, then markRead for each list that is not empty.
  virtual QCoro::Task<> setFlags(QList<std::pair<qint64, bool>> starred, QList<qint64> read,
                                 QList<qint64> unread) {
    for (const auto& [id, mark] : starred) co_await setStarred(id, mark);
    if (!read.isEmpty()) co_await markRead(std::move(read), true);
    if (!unread.isEmpty()) co_await markRead(std::move(unread), false);
  }
  // At most `limit` (at most 200) messages matching the typed query by their indexed words or,
  // for a query with punctuation, by substring of subject, sender or recipient; newest arrival
  // first. Limited to the group, the server's groups and the given ids where those are given (an
  // empty id list finds nothing).
  virtual QCoro::Task<QList<MessageSummary>> searchText(QString text, std::optional<qint64> groupId,
                                                        std::optional<qint64> serverId,
                                                        std::optional<QList<qint64>> withinIds,
                                                        int limit) = 0;
};

// What a saved draft whose message is already in the outbound still owes: the local copy (as
// rendered, and its id once stored) and the files sent with it under the names they went by.
// Kept with the draft until the draft is deleted, so that sending the draft again finishes these
// steps instead of queueing the message a second time.
struct QueuedDraft {
  // The spooled file of the message.
  QString artifactName;
  // The group posted to, which keeps the local copy of echomail.
  qint64 groupId = 0;
  // None when the message keeps no local copy.
  std::optional<LocalCopy> localCopy;
  std::optional<qint64> copyId;
  QList<DraftFile> sentFiles;
};

class DraftRepository {
 public:
  virtual ~DraftRepository() = default;
  // Inserts a draft with id 0 (returning the new id) or updates the row of its id, and replaces
  // its staged files, in one transaction. Fails with a StateError "Cannot update missing draft
  // <id>" for an id without a row.
  virtual QCoro::Task<qint64> upsert(Draft draft) = 0;
  // Inserts a draft with id 0 and its staged files together with the record of markQueued, in
  // one transaction, returning the new id (a draft saved after its message went into the
  // outbound). Fails with a StateError for a draft that has an id.
  virtual QCoro::Task<qint64> insertQueued(Draft draft, QueuedDraft queued) = 0;
  // Deletes the draft and its files; a missing id deletes nothing.
  virtual QCoro::Task<> remove(qint64 id) = 0;
  // Every draft in id order, each with its files in the order they were saved.
  virtual EventStream<QList<Draft>> watchAll() = 0;
  // The stored messages that drafts answer or forward.
  virtual QCoro::Task<QSet<qint64>> referencedMessageIds() = 0;
  // The staged paths that drafts still use.
  virtual QCoro::Task<QSet<QString>> attachmentRels() = 0;
  // Records with the draft that its message is in the outbound, replacing an earlier record;
  // saving the draft again keeps it. A missing id records nothing.
  virtual QCoro::Task<> markQueued(qint64 id, QueuedDraft queued) = 0;
  // The record of markQueued; none for a draft never queued, or missing.
  virtual QCoro::Task<std::optional<QueuedDraft>> queuedMark(qint64 id) = 0;
};

class AttachmentRepository {
 public:
  virtual ~AttachmentRepository() = default;
  // Inserts a file with id 0 (returning the new id) or updates the row of its id; fails with a
  // StateError "Cannot update missing message file <id>" for an id without a row.
  virtual QCoro::Task<qint64> upsert(MessageFile file) = 0;
  virtual QCoro::Task<std::optional<MessageFile>> getById(qint64 id) = 0;
  // The message's files in id order.
  virtual QCoro::Task<QList<MessageFile>> listByMessage(qint64 messageId) = 0;
  virtual EventStream<QList<MessageFile>> watchByMessage(qint64 messageId) = 0;
  // Every file still waiting, of all messages.
  virtual QCoro::Task<QList<MessageFile>> pending() = 0;
  virtual QCoro::Task<> remove(qint64 id) = 0;
  // The stored paths of all message files that have one.
  virtual QCoro::Task<QSet<QString>> storedRels() = 0;
};

// The stores whose operations come with their own parts of the program.
class SpoolRepository {
 public:
  virtual ~SpoolRepository() = default;
  // Inserts an entry with id 0 and returns the new id; otherwise rewrites every column of the
  // row of its id and returns that id.
  virtual QCoro::Task<qint64> upsert(SpoolEntry entry) = 0;
  // Inserts new entries (id 0) in one transaction: all of them or none. By default one upsert
  // after another.
  virtual QCoro::Task<> insertAll(QList<SpoolEntry> entries) {
    for (SpoolEntry& e : entries) co_await upsert(std::move(e));
  }
  virtual QCoro::Task<std::optional<SpoolEntry>> getById(qint64 id) = 0;
  // Every entry of the server, both directions and all statuses, in no fixed order.
  virtual QCoro::Task<QList<SpoolEntry>> getByServer(qint64 serverId) = 0;
  // The server's inbound entries received in that session, in no fixed order.
  virtual QCoro::Task<QList<SpoolEntry>> bySession(qint64 serverId, QString sessionId) = 0;
  // Queued outbound entries of every kind, oldest first.
  virtual QCoro::Task<QList<SpoolEntry>> pendingSend(qint64 serverId) = 0;
  // Received inbound packets, bundles and unclassified files, oldest first.
  virtual QCoro::Task<QList<SpoolEntry>> pendingToss(qint64 serverId) = 0;
  // Each mark writes only its own columns; an unknown id changes nothing.
  virtual QCoro::Task<> markTossed(qint64 id, QDateTime at) = 0;
  // One transaction: all of the marks or none.
  virtual QCoro::Task<> markTossedAll(QList<qint64> ids, QDateTime at) = 0;
  virtual QCoro::Task<> markQuarantined(qint64 id, QString diagnostics) = 0;
  virtual QCoro::Task<> markTossProgress(qint64 id, qint64 count) = 0;
  virtual QCoro::Task<> markKind(qint64 id, SpoolFileKind kind) = 0;
  virtual QCoro::Task<> markAcked(qint64 id, QDateTime at) = 0;
  virtual QCoro::Task<> remove(qint64 id) = 0;
};

class SyncStateStore {
 public:
  virtual ~SyncStateStore() = default;
  // The server's stored state, or the empty state when it never synced.
  virtual QCoro::Task<SyncState> load(qint64 serverId) = 0;
  // Replaces the whole stored state; absent fields are stored as absent.
  virtual QCoro::Task<> save(qint64 serverId, SyncState state) = 0;
};

class DupeIndex {
 public:
  virtual ~DupeIndex() = default;
  // Reserves the MSGID for one of the server's own messages: true when the server had never
  // seen the key and it is now reserved, false when it was known or a concurrent claim won.
  virtual QCoro::Task<bool> claimSerial(qint64 serverId, FtnMsgId msgId) = 0;
  // True when the key was seen in the area (ASCII letters of the area folded); a key carried
  // over without an area counts for, and moves to, the first area that asks.
  virtual QCoro::Task<bool> isDuplicate(qint64 serverId, FtnMsgId msgId, QString area) = 0;
  // Records the key in the area; a known key keeps its first time.
  virtual QCoro::Task<> remember(qint64 serverId, FtnMsgId msgId, QString area) = 0;
  // True when the server has the key in any area.
  virtual QCoro::Task<bool> everSeen(qint64 serverId, FtnMsgId msgId) = 0;
  // Forgets keys recorded before `before`, except those of the kept origins and those of a
  // stored message of the server; returns how many went.
  virtual QCoro::Task<qint64> prune(qint64 serverId, QDateTime before, QSet<QString> keep) = 0;
};

class SavedFilterRepository {
 public:
  virtual ~SavedFilterRepository() = default;
  virtual QCoro::Task<std::optional<SavedFilter>> getById(qint64 id) = 0;
  // All saved filters in storage order, again after every change to them.
  virtual EventStream<QList<SavedFilter>> watchAll() = 0;
  // Inserts a filter with id 0 and returns the new id; updates any other and returns its id.
  // Fails with a StateError "Cannot update missing saved filter <id>" for an id without a row.
  virtual QCoro::Task<qint64> upsert(SavedFilter filter) = 0;
  virtual QCoro::Task<> remove(qint64 id) = 0;
};

class AddressBookRepository {
 public:
  virtual ~AddressBookRepository() = default;
  // StateError "Cannot update missing address book entry <id>" for an unknown id. An absent
  // password removes a stored one.
  virtual QCoro::Task<qint64> upsert(AddressBookEntry entry) = 0;
  virtual QCoro::Task<> remove(qint64 id) = 0;
  // Entries whose name, FTN address or e-mail contains the text (case ignored), passwords
  // filled in, in no fixed order.
  virtual QCoro::Task<QList<AddressBookEntry>> search(QString text) = 0;
  virtual EventStream<QList<AddressBookEntry>> watchAll() = 0;
};

class ComposeTemplateRepository {
 public:
  virtual ~ComposeTemplateRepository() = default;
  // By name (ignoring the case of A to Z), then id.
  virtual QCoro::Task<QList<ComposeTemplate>> getAll() = 0;
  virtual EventStream<QList<ComposeTemplate>> watchAll() = 0;
  virtual QCoro::Task<std::optional<ComposeTemplate>> getById(int id) = 0;
  // The first template stored becomes the default; the template's own default mark is never
  // written. StateError "A message template named "<name>" exists" for a taken name,
  // "Cannot update missing compose template <id>" for an unknown id.
  virtual QCoro::Task<int> upsert(ComposeTemplate t) = 0;
  // StateError "Cannot make missing compose template <id> the default".
  virtual QCoro::Task<> setDefault(int id) = 0;
  // StateError "The default message template cannot be deleted", or
  // "Message template "<name>" is in use"; an unknown id is no error.
  virtual QCoro::Task<> remove(int id) = 0;
  virtual QCoro::Task<ComposeTemplateUsers> usersOf(int id) = 0;
};

class FlagOpRepository {
 public:
  virtual ~FlagOpRepository() = default;
  // Queues the change, merging it into the operation already queued for the same server, folder
  // and UID (replacing its wishes when the message identity changed). A change at UID 0 with an
  // identity is for a message whose UID is not known: it merges into the folder's waiting
  // operation (UID below 1) of the same identity, or waits at a UID below every UID queued for
  // the folder, until the transport finds its message.
  virtual QCoro::Task<> enqueue(FlagOp op) = 0;
  // Queues each of `ops` in order, as enqueue does; a store may write them all at once.
  virtual QCoro::Task<> enqueueAll(QList<FlagOp> ops) {
    for (FlagOp& op : ops) co_await enqueue(std::move(op));
  }
  // The server's queued operations, oldest first.
  virtual QCoro::Task<QList<FlagOp>> pending(qint64 serverId) = 0;
  // Deletes the operation only while its row still holds exactly the values `pending` read.
  virtual QCoro::Task<> remove(FlagOp op) = 0;
  // Removes each of `removed` as remove does, then queues each of `added` as enqueueAll does. A
  // store writes it all in one transaction, so that a change moved to another slot is never lost
  // half way.
  virtual QCoro::Task<> replace(QList<FlagOp> removed, QList<FlagOp> added) {
    for (FlagOp& op : removed) {
      auto removing = remove(std::move(op));
      co_await removing;
    }
    auto queueing = enqueueAll(std::move(added));
    co_await queueing;
  }
};

class ReceiptMarkRepository {
 public:
  virtual ~ReceiptMarkRepository() = default;
  // True exactly when this call made the mark for (server, kind, key).
  virtual QCoro::Task<bool> claim(qint64 serverId, ReceiptKind kind, QString key) = 0;
  virtual QCoro::Task<bool> isClaimed(qint64 serverId, ReceiptKind kind, QString key) = 0;
};

// The nodelist networks by domain. Installs and checks carry the generation they were computed
// from and write only while the stored network still has it, so a late result never overwrites
// a newer configuration.
class NodelistNetworkRepository {
 public:
  virtual ~NodelistNetworkRepository() = default;
  // The network stored under exactly this domain (not normalised).
  virtual QCoro::Task<std::optional<NodelistNetwork>> get(QString domain) = 0;
  // Every network, by domain ascending.
  virtual QCoro::Task<QList<NodelistNetwork>> getAll() = 0;
  // The list of getAll, again after every change to the networks.
  virtual EventStream<QList<NodelistNetwork>> watchAll() = 0;
  // Saves the network's configuration and returns what was stored. A new domain is stored as
  // given with a fresh generation. An existing one keeps its installed state and takes the new
  // configuration with its generation one higher (a changed source also forgets the download's
  // etag, digest and size and the failures). With `mustBeNew`, an existing domain fails with a
  // StateError "nodelist network <domain> exists" and nothing is written.
  virtual QCoro::Task<NodelistNetwork> upsert(NodelistNetwork network, bool mustBeNew) = 0;
  // Deletes the network's row; a missing domain does nothing.
  virtual QCoro::Task<> remove(QString domain) = 0;
  // Writes the install while the stored generation is `expectedGeneration`; false (and nothing
  // written) for a missing domain or a generation that has moved on.
  virtual QCoro::Task<bool> commitInstall(QString domain, qint64 expectedGeneration,
                                          NodelistInstallState state) = 0;
  // Writes the check's result while the stored generation is `generation`; otherwise drops it.
  virtual QCoro::Task<> recordCheck(QString domain, NodelistCheckRecord record,
                                    qint64 generation) = 0;
};

}  // namespace lw
