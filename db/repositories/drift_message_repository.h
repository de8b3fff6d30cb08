// The stored messages: a header row in `messages`, a body row in `message_bodies` and a full-text
// row in `messages_fts`, which the full-text index file adds after the commit
// (db/full_text_index.h). Insertion, replacement, deletion, look-ups
// by id and identity, pages of a group, filter queries, the personal and starred lists, watched
// lists that deliver the whole list again after every commit to the tables they read, watched
// windows and pages of a group's, the personal and the starred list, the lean thread keys of a
// group, read/starred/score marks and the retention purge.
//
// What a reader asks of the lists, and what it is given, is the contract of
// core/ports/message_list_contract.h. The class is written in db/repositories/messages/, a file
// for each concern, sharing what message_repository_p.h names:
//   message_writes_and_marks.cpp  writes, read/starred/score marks and the purge
//   message_list_reads.cpp        lists, windows, pages, the ids of a list and summaries
//   message_thread_keys.cpp       a group's thread keys, read in parts at once when it is large
//   message_row_keys.cpp          a group's key rows, and where a reader opens it
//   message_list_keys.cpp         the key rows of the personal, the starred and a filter list
//   message_blocked_senders.cpp   the rows a list leaves out by their sender
//   message_text_search.cpp       the text search and the quick filter
//   message_filter_counts.cpp     a filter list's counts
#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/ports/message_list_contract.h"
#include "core/ports/repositories.h"
#include "core/search/threading.h"
#include "db/database_worker.h"
#include "db/sql_value.h"
#include "db/table.h"

namespace lw {

class LarkwingDatabase;
class SqlConnection;

// What a text search last read of a group's arrival index (defined with the text search).
struct TextSearchArrivals;
// The quick filter's last text in a group and its ids (defined with the text search).
struct QuickFilterMemo;

// The reads a reader's list steps through (getSummary, getBody, getSummaries, entryCandidates)
// run beside the writer (DatabaseWorker::read), so that a step does not wait behind a long write
// such as a chunk of mark all read: they see every write that came back before they were called,
// and the key rows' watcher, which tells the reader what changed, runs after every notice. That
// watcher, and the thread keys, stay on the writer: a large group's keys are read there in parts
// on connections of their own while it holds still, and the rows a write changed are read again
// from its warm page cache (a connection beside it starts cold after every commit, and the small
// reads of a step would wait behind such a read there).
class DriftMessageRepository : public MessageRepository {
 public:
  explicit DriftMessageRepository(LarkwingDatabase& database);

  // The batch size of marks, purges and searches within ids.
  static constexpr int batchSize = 500;
  // Read marks: ids per transaction (and per change notice), in statements of batchSize ids.
  static constexpr int markBatch = 100000;

  QCoro::Task<qint64> insert(qint64 groupId, IncomingMessage message,
                             std::optional<BadMailReason> badMailReason = std::nullopt) override;

  // A message for insertBatch: its group, bad-mail reason and the user state it starts with.
  struct NewMessage {
    qint64 groupId = 0;
    IncomingMessage message;
    std::optional<BadMailReason> badMailReason;
    qint64 score = 0;
    bool read = false;
  };
  // Stores the messages with their bodies in one transaction, in order, and returns their new
  // ids. `alongside` runs in the same transaction after the rows are written (the caller's own
  // rows, such as dupe keys and spool marks, naming the tables it writes in `alsoWritten`);
  // whatever it or an insert throws rolls all of it back.
  QCoro::Task<QList<qint64>> insertBatch(QList<NewMessage> messages,
                                         std::function<void(SqlConnection&)> alongside = {},
                                         QList<TableUpdate> alsoWritten = {});
  // The rows of one message (header and body), inside the caller's open transaction, and the
  // message added to its group's counts; returns the new id. The full-text index follows the
  // commit.
  static qint64 insertRows(SqlConnection& c, const NewMessage& message);
  // The rows of many messages, in order, and one change of the counts per group (the ids are
  // those one insert after the other would give); returns the new ids.
  static QList<qint64> insertAllRows(SqlConnection& c, const QList<NewMessage>& messages);
  // The change sets of one message's rows, built ahead of their transaction (on any thread): the
  // message's row and its body's, without their ids.
  struct PreparedRow {
    ChangeSet header;
    ChangeSet body;
    // Turns the rows' texts into their UTF-8 form now, on the calling thread
    // (ChangeSet::encodeTexts), so that the worker binds their bytes as they are.
    void encodeTexts();
  };
  static PreparedRow prepareRow(const NewMessage& message);
  // insertAllRows for rows that prepareRow built (and the caller may have changed since): gives
  // each message and its body its id, then writes them as insertAllRows does.
  static QList<qint64> insertPreparedRows(SqlConnection& c, QList<PreparedRow> rows);
  // Whether the group holds the message under its article number already: a row with that
  // number and the message's identity (its Message-ID when it has one, else its FTN MSGID),
  // inside the caller's open transaction. False for a message without number or identity.
  static bool holdsArticleIn(SqlConnection& c, qint64 groupId, const IncomingMessage& message);
  QCoro::Task<> replaceContent(qint64 id, IncomingMessage message) override;
  QCoro::Task<> remove(QList<qint64> ids) override;
  QCoro::Task<> clearArticleNumbers(qint64 groupId) override;
  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) override;
  QCoro::Task<std::optional<MessageBody>> getBody(qint64 messageId) override;
  QCoro::Task<QList<qint64>> findByIdentity(qint64 groupId, std::optional<FtnMsgId> msgId,
                                            std::optional<QString> nntpMessageId) override;
  QCoro::Task<QList<qint64>> groupsWithMsgId(qint64 serverId, FtnMsgId msgId) override;
  // groupsWithMsgId within the caller's transaction; with `echoOnly`, only the echo groups.
  static QList<qint64> groupsWithMsgIdIn(SqlConnection& c, qint64 serverId, const FtnMsgId& msgId,
                                         bool echoOnly = false);

  QCoro::Task<Page<MessageSummary>> getPage(qint64 groupId, int limit, MessageOrder order,
                                            std::optional<QString> cursor = std::nullopt,
                                            bool descending = false) override;
  QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode> tree,
                                           std::optional<qint64> groupId) override;
  EventStream<QList<MessageSummary>> watchQuery(std::shared_ptr<const FilterNode> tree) override;
  QCoro::Task<QList<MessageSummary>> queryPersonal(qint64 serverId, QString userName) override;
  EventStream<QList<MessageSummary>> watchPersonal(qint64 serverId, QString userName,
                                                   MessageOrder order = MessageOrder::byDate,
                                                   bool descending = false,
                                                   bool unreadOnly = false) override;
  QCoro::Task<QList<MessageSummary>> queryStarred(qint64 serverId) override;
  EventStream<QList<MessageSummary>> watchStarred(qint64 serverId,
                                                  MessageOrder order = MessageOrder::byDate,
                                                  bool descending = false,
                                                  bool unreadOnly = false) override;
  QCoro::Task<QList<qint64>> queryUnreadIds(qint64 groupId) override;
  EventStream<QList<MessageSummary>> watchGroup(qint64 groupId,
                                                MessageOrder order = MessageOrder::byDate,
                                                bool descending = false,
                                                bool unreadOnly = false) override;

  // A window of the group's list: at most `size` rows after the cursor `after` (from the top
  // without one), again with the counts after every commit to `messages`; reads the window's rows
  // alone, along the order's index. Scrolling is a window after the `nextCursor` of this one (or,
  // upwards, the page of the opposite direction after the first row's cursor). A malformed cursor
  // fails here as getPage fails.
  EventStream<MessageWindow> watchGroupWindow(qint64 groupId, MessageOrder order, bool descending,
                                              bool unreadOnly, std::optional<QString> after,
                                              int size);
  // A window of any list, as watchGroupWindow gives of a group's. The personal and starred lists
  // are in the order of watchPersonal and watchStarred, their counts are their own, and they are
  // read again after every commit to `messages` or `groups`; a personal list without a name
  // gives one empty window and ends. Their rows are read through the index of their selection
  // (the recipient's name; the starred messages, where the file has such an index), each window
  // costing in the number of the list's rows, not the group's.
  EventStream<MessageWindow> watchListWindow(MessageListSpec spec, std::optional<QString> after,
                                             int size);
  // The summaries of the ids `ids` holds when the query runs, in their order (ids not stored left
  // out), again after every commit to the list's tables. A view watches them before it watches
  // its ids (watchListIds): after a commit the worker runs its watches in the order they were
  // made, so a changed row in view is read again before the whole list's ids are.
  EventStream<QList<MessageSummary>> watchSummariesOf(std::shared_ptr<const WatchedIds> ids,
                                                      MessageListScope scope);
  // The ids of a whole list in list order (with the options' row keys, less its hidden scores)
  // and the list's counts (as watchListWindow counts), again after every commit to its tables: a
  // group's along the order's index (its unread rows only for an unread-only list), the personal
  // and starred lists sorted. No summary is read.
  EventStream<MessageListIds> watchListIds(MessageListSpec spec, ListIdsOptions options = {});
  // The key rows of the personal or the starred list (ListKeysSpec), again after every commit to
  // its tables. The rows of the list (the unread ones and those kept for having turned read, for
  // an unread-only list) are read with their flags and times in one sorted read. After a commit
  // that changed flags alone only those rows are read again and changed in place
  // (MessageListKeys::changedIds), the counts with them; a row that leaves the list (unstarred,
  // hidden by its score, read in an unread-only list that does not keep it) closes up the rest,
  // and a row that joins it reads the whole list again. In threads a row that leaves the list
  // reads it again too (its replies hang elsewhere); each row's thread identities are read from
  // the index of the starred rows' threads, or for the personal list from its table row.
  EventStream<MessageListKeys> watchListKeys(ListKeysSpec spec);
  // The counts of the filter list of the tree in the server's groups (MessageListScope::filtered):
  // its rows, its unread rows and its latest arrival, again after every commit to its tables.
  // After a commit that changed flags alone only those rows are read again, unless one of them
  // joins or leaves the list (a score the tree tests), which counts the whole list again.
  EventStream<GroupCounts> watchFilterCounts(qint64 serverId,
                                             std::shared_ptr<const FilterNode> tree);
  // The key rows of a group's whole list (RowKeysSpec), again after every commit to the group's
  // messages. The order's index gives the rows, the index of unread rows and the index of
  // negative scores their flags; no table row is read. After a commit that changed flags alone
  // (read marks, stars, scores) only those rows are read again and changed in place, and the
  // value says which (MessageRowKeys::changedIds), unless the change adds a row to the list or,
  // in threads, takes one out of it (a row marked unread in an unread-only list, a score that
  // hides or shows a message), which reads the whole list again as inserts and deletes do.
  EventStream<MessageRowKeys> watchRowKeys(RowKeysSpec spec);
  // The rows a group opens at (EntrySpec): read along the index of unread rows by date, which
  // orders them by the second; the rows of the one second where each answer lies are read to
  // order them by their exact time. A stored top reads the unread rows above it when they are
  // few, else walks that index to the first of them. No summary is read.
  QCoro::Task<EntryCandidates> entryCandidates(EntrySpec spec);
  // A page of any list, as getPage gives of a group's list; for scrolling a window.
  QCoro::Task<Page<MessageSummary>> getListPage(MessageListSpec spec, int limit,
                                                std::optional<QString> cursor = std::nullopt);
  // The lean keys of the group's messages for a thread view (flattenThreadKeys), in id order, and
  // the summaries of a window of its rows, in the order of `ids` (ids not stored are left out).
  QCoro::Task<QList<MessageThreadKey>> threadKeys(qint64 groupId, bool unreadOnly = false);
  QCoro::Task<QList<MessageSummary>> getSummaries(QList<qint64> ids);
  // The subjects, senders and recipients of the messages (with their ids and groups; the other
  // fields are left empty), in the order of `ids` (ids not stored are left out): what a quick
  // filter judges, read without the rest of the rows.
  QCoro::Task<QList<MessageSummary>> filterTexts(QList<qint64> ids);
  // How many message rows the reads of lists, windows and summaries in this process have made
  // summaries of so far: what a view's step reads, for the checks that it reads only its window.
  static qint64 summariesRead();

  QCoro::Task<QList<MessageSummary>> searchText(QString text, std::optional<qint64> groupId,
                                                std::optional<qint64> serverId,
                                                std::optional<QList<qint64>> withinIds,
                                                int limit = 200) override;

  // The ids of the group's messages that the reader's quick filter of `text` keeps: those whose
  // subject, sender or recipient the SearchMatcher of the text accepts by its tokens
  // (matchesTokens) or by its substring filter (matchesLegacy). The tokens are looked up in the
  // full-text index (its subject, sender and recipient columns) and the substring in one scan of
  // the group; no row is read as a summary. When the text narrows the last one asked of the same
  // group (as typing on usually does) and no row has changed since, the last ids are judged
  // instead, where that costs less. Empty for a blank text.
  QCoro::Task<QSet<qint64>> quickFilterIds(qint64 groupId, QString text);

  // Four columns of the group's rows, without making their summaries.
  QCoro::Task<QList<ArticleMarks>> articleMarks(qint64 groupId) override;
  // What a capture of read marks needs to know of messages, before their marks are written.
  struct CaptureCandidates {
    // Those whose messages carry an article number (a flag a server keeps can only be of
    // those), in the order given.
    QList<qint64> numbered;
    QSet<qint64> numberedGroups;  // the groups of those
    // The group of each whose message carries no article number but an identity (a Message-ID
    // or an FTN MSGID): a message a server may hold under a UID not known here (its held copy
    // waits to be matched again).
    QHash<qint64, qint64> unnumbered;
    bool written = false;  // the read marks are written already
  };
  // The candidates of `ids`, read without their summaries. When every candidate is of a group
  // in `silentGroups` (whose marks nothing captures), the read marks
  // are written too, as markRead writes them: in the same turn to the worker's thread as the
  // look-up for up to markBatch ids, after it for more.
  QCoro::Task<CaptureCandidates> markReadUnlessCapturable(QList<qint64> ids, bool read,
                                                          QSet<qint64> silentGroups);
  QCoro::Task<> markRead(QList<qint64> ids, bool read) override;
  QCoro::Task<> setStarred(qint64 id, bool starred) override;
  // One transaction, each mark in statements of at most 500 ids.
  QCoro::Task<> setFlags(QList<std::pair<qint64, bool>> starred, QList<qint64> read,
                         QList<qint64> unread) override;
  QCoro::Task<> setScore(qint64 id, qint64 score) override;

  // Deletes the group's messages that the rule lets go, oldest arrival first: read ones when
  // `purgeRead`, then those that arrived before `olderThan`, then the oldest beyond `keepCount`.
  // Starred messages and `exemptIds` are never deleted (but count toward the number kept).
  QCoro::Task<PurgeStats> purgeGroup(qint64 groupId, QSet<qint64> exemptIds,
                                     std::optional<qint64> keepCount,
                                     std::optional<QDateTime> olderThan, bool purgeRead);

 private:
  // Which `messages` rows a list holds: the condition after WHERE and its parameters.
  struct RowSelect {
    QString where;
    SqlParams params;
  };
  // The messages addressed to the name (ignoring the case of A to Z) in the server's echo
  // groups, and the server's starred messages in all its groups.
  static RowSelect personalSelect(qint64 serverId, const QString& userName, bool unreadOnly);
  static RowSelect starredSelect(qint64 serverId, bool unreadOnly);
  // The messages of the server's groups that the tree accepts, found by the store
  // (filterWhereSql): no summary is made of a row the tree does not accept. For a read of the
  // whole list, `wholeList` finds the ids first and reads the rows in id order: found along the
  // index of the names or subjects the tree compares, they would otherwise be read in the order
  // of those, a row of another page each.
  static RowSelect filterSelect(qint64 serverId, const FilterNode& tree, bool wholeList = false);
  // The tables whose commits change the list.
  static QList<TableRef> listTables(const MessageListScope& scope);
  // The watch keys of a list: which group's rows of its tables it reads.
  static QList<WatchKey> listKeys(const MessageListScope& scope);
  // The list's rows after the cursor (all of them from the top without one), at most `limit` of
  // them (all with a negative limit), in list order: a group's along the order's index, an
  // unread-only one through its unread rows when they are few, the others through their
  // selection.
  static QList<MessageSummary> readList(SqlConnection& c, const MessageListSpec& spec,
                                        const std::optional<PageCursor>& after, qint64 limit);
  // The ids of the whole list in list order, with their flags and chrono times and its counts.
  static MessageListIds readListIds(SqlConnection& c, const MessageListSpec& spec,
                                    const ListIdsOptions& options = {});
  // The list's window of `size` rows with its counts.
  static MessageWindow readWindow(SqlConnection& c, const MessageListSpec& spec,
                                  const std::optional<PageCursor>& after, int size);

  LarkwingDatabase& _database;
  // Read and written by the jobs of searchText alone, on the worker's thread.
  std::shared_ptr<TextSearchArrivals> _searchArrivals;
  // Read and written by the jobs of quickFilterIds alone, on the worker's thread.
  std::shared_ptr<QuickFilterMemo> _quickFilterMemo;
};

}  // namespace lw
