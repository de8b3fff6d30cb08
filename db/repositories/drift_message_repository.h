// The stored messages: a header row in `messages`, a body row in `message_bodies` and a full-text
// row in `messages_fts`, which the full-text index file adds after the commit
// (db/full_text_index.h). Insertion, replacement, deletion, look-ups
// by id and identity, pages of a group, filter queries, the personal and starred lists, watched
// lists that deliver the whole list again after every commit to the tables they read, watched
// windows and pages of a group's, the personal and the starred list, the lean thread keys of a
// group, read/starred/score marks and the retention purge.
#pragma once
#include <QMutex>
#include <QSet>
#include <functional>
#include <memory>

#include "core/ports/repositories.h"
#include "core/search/threading.h"
#include "db/database_worker.h"
#include "db/sql_value.h"
#include "db/table.h"

namespace lw {

class LarkwingDatabase;
class SqlConnection;

// Which messages a list holds: a group's, those addressed to a name in a server's echo groups
// (the personal list of watchPersonal), a server's starred ones (watchStarred), or those of a
// server's groups that a filter tree accepts (a filter group's; read by watchListKeys alone).
struct MessageListScope {
  enum class Kind { group, personal, starred, filter };
  Kind kind = Kind::group;
  // The group's id, or the server's.
  qint64 id = 0;
  // Whom the personal list is addressed to.
  QString userName;
  // The filter list's tree.
  std::shared_ptr<const FilterNode> filter;

  static MessageListScope group(qint64 groupId) { return {Kind::group, groupId, {}}; }
  static MessageListScope personal(qint64 serverId, QString userName) {
    return {Kind::personal, serverId, std::move(userName)};
  }
  static MessageListScope starred(qint64 serverId) { return {Kind::starred, serverId, {}}; }
  static MessageListScope filtered(qint64 serverId, std::shared_ptr<const FilterNode> tree) {
    return {Kind::filter, serverId, {}, std::move(tree)};
  }
};

// Which list, in which order.
struct MessageListSpec {
  MessageListScope scope;
  MessageOrder order = MessageOrder::byDate;
  bool descending = false;
  bool unreadOnly = false;
};

// What a watched window of a list shows: the rows after its start, and the list's counts.
struct MessageWindow {
  QList<MessageSummary> items;
  // The cursor of the window's last row when more rows follow it (the start of the next window).
  std::optional<QString> nextCursor;
  // The rows of the list (the unread ones for an unread-only list) and its unread rows (those
  // of the whole group for a group's list).
  qint64 total = 0;
  qint64 unread = 0;
};

// The ids of a whole list in list order, and its counts as a window gives them: what a view of
// the list holds in memory (eight bytes a row, seventeen with the row keys), reading the
// summaries of its visible rows alone. Beside each id, when asked for: its flags and its chrono
// time, what the reader's rules ask of a row that is not shown (unread navigation, the entry
// row, unread negative scores).
struct MessageListIds {
  // The bits of `flags`.
  static constexpr quint8 read = 1;
  static constexpr quint8 negativeScore = 2;

  QList<qint64> ids;
  // One per id (with the row keys).
  QList<quint8> flags;
  // One per id (with the row keys): the written time read as UTC when valid, else the arrival (milliseconds since
  // 1970).
  QList<qint64> chrono;
  qint64 total = 0;
  qint64 unread = 0;
  bool operator==(const MessageListIds&) const = default;
};

// The ids whose summaries a view shows, which it changes as it scrolls; a watch of their
// summaries (watchSummariesOf) reads them as they are when it runs. Either thread may call.
class WatchedIds {
 public:
  void set(QList<qint64> ids) {
    const QMutexLocker lock(&_mutex);
    _ids = std::move(ids);
  }
  QList<qint64> get() const {
    const QMutexLocker lock(&_mutex);
    return _ids;
  }

 private:
  mutable QMutex _mutex;
  QList<qint64> _ids;
};

// What a read of a list's ids brings beside them. Either choice reads the table row of every
// listed message (the order indexes hold only the group and the key): a group's ids alone are
// read from its order's index.
struct ListIdsOptions {
  // Rows scoring at or below it are left out (the counts still count them).
  std::optional<qint64> hiddenScore;
  // Each row's flags and chrono time (MessageListIds::flags and chrono; empty without).
  bool rowKeys = false;
};

// Whose messages a list leaves out by their sender (RowKeysSpec::blocked): the candidates are
// the rows whose sender's name equals one of `names` or starts with one of `namePrefixes`, all
// lower-cased as the from order folds them (found along its index), and of those the rows whose
// sender `blocks` accepts. `blocks` is called on the database's thread, with the sender as the
// row's summary has it.
//
// With `everyStoredName`, the rows of every stored name that `blocks` accepts as a sender of that
// name alone (no address) are candidates too: each distinct name the list's rows hold is judged
// once (a group's are read along idx_messages_group_from_name, a seek each), and only the rows of
// the accepted ones are read. For a name `blocks` refuses alone it must refuse every address.
struct SenderFilter {
  QStringList names;
  QStringList namePrefixes;
  std::function<bool(const MessageAddressee& sender)> blocks;
  bool everyStoredName = false;
};

// Which key rows of a group a reader holds (watchRowKeys): the group's whole list in the order
// of `order` and `descending`, or with `threaded` flattened into threads as flattenThreadKeys
// does (by their root's date, or with `byActivity` by their newest message; `descending` orders
// the threads newest first); its unread rows alone with `unreadOnly`; rows scoring at or below
// `hiddenScore` left out.
//
// With `keepTurnedRead`, an unread-only list keeps listing a row that turns read while the watch
// lives: its read flag set as a change in place (changedIds names it), and listed, ordered and
// threaded with the others through the re-reads that new or deleted messages cause, until the
// watch ends (unless its score comes to hide it). `turnedRead` names rows that turned read in an
// earlier watch of the same list (MessageRowKeys::turnedRead of its last value), which this one
// keeps listed as if they had turned read in it.
//
// The rows of `keep` are listed whatever `unreadOnly` and `hiddenScore` say, as long as they
// belong to the group, ordered and threaded with the others (a message a reader was sent to that
// the list would not show). They are few: each is read from its table row.
//
// With `blocked`, the messages whose sender it blocks are left out before threading, kept rows
// and rows turned read too, and are not among `hiddenUnread`; they are found again whenever the
// whole list is read again.
struct RowKeysSpec {
  qint64 groupId = 0;
  MessageOrder order = MessageOrder::byDate;
  bool descending = false;
  bool unreadOnly = false;
  bool threaded = false;
  bool byActivity = false;
  std::optional<qint64> hiddenScore;
  bool keepTurnedRead = false;
  QList<qint64> turnedRead;
  QList<qint64> keep;
  std::optional<SenderFilter> blocked;
};

// Where a reader opens a group (entryCandidates): among the group's unread messages that its key
// rows list (those scoring at or below `hiddenScore` left out unless kept, and those whose sender
// `blocked` blocks), by (chrono time, id) as chronoMillis gives the time: the earliest, the
// latest, and with a stored `position` and `messageId` the earliest new one, new being a time
// after the position, or the position itself and an id of at least `messageId`, or with `top`
// an id above it.
struct EntrySpec {
  qint64 groupId = 0;
  std::optional<qint64> hiddenScore;
  QList<qint64> keep;
  std::optional<SenderFilter> blocked;
  std::optional<qint64> messageId;
  std::optional<qint64> position;
  std::optional<qint64> top;
};
struct EntryCandidates {
  std::optional<qint64> earliest;
  std::optional<qint64> latest;
  std::optional<qint64> firstNew;
  bool operator==(const EntryCandidates&) const = default;
};

// A group's whole list as key rows, each with its flags (the bits of MessageListIds::flags), and
// the group's counts (the rows and unread rows of the whole group, the unread ones for an
// unread-only list). `hiddenUnread` holds the unread messages left out for their score, in id
// order. `changedIds` tells a holder of the previous value of the same watch what this one
// changed: none when the rows may all differ (the first value, after an insert or a delete);
// otherwise the rows are those of the previous value in the same order, and only the rows of
// these ids have other flags (the counts may differ too; an empty list changed no row).
struct MessageRowKeys {
  QList<ThreadRow<qint64>> rows;
  QList<quint8> flags;
  qint64 total = 0;
  qint64 unread = 0;
  QList<qint64> hiddenUnread;
  std::optional<QList<qint64>> changedIds;
  // With keepTurnedRead: the rows kept listed for having turned read, in id order.
  QList<qint64> turnedRead;
  // In threads of an unread-only list with keepTurnedRead, each row's date key (the byDate key
  // flattenThreadKeys orders by, MessageThreadKey::dateKey), in row order: what a holder that
  // hides the rows turned read needs to place the threads again as they would be threaded
  // without them. Empty otherwise.
  QList<qint64> dateKeys;
};

// Which key rows of the personal, the starred or a filter list a view holds (watchListKeys): the list of
// `list` in its order, each row with its flags and chrono time (MessageListIds::flags and chrono),
// its unread rows alone with `list.unreadOnly`; rows scoring at or below `hiddenScore` left out.
// `keepTurnedRead` and `turnedRead` keep the rows that turn read listed in an unread-only list,
// as RowKeysSpec has them for a group's.
//
// With `threaded` the rows (those listed by date, oldest first) are flattened into threads as
// flattenThreadKeys does: by their root's date, or with `byActivity` by their newest message;
// `list.descending` orders the threads newest first (`list.order` is not used).
//
// The rows of `keep` are listed whatever the list, `list.unreadOnly` and `hiddenScore` say (a
// message a reader was sent to that the list would not show), in list order; the counts count
// them only as far as the list holds them. They are few: each is read from its table row.
//
// With `blocked`, the messages whose sender it blocks are left out, kept rows and rows turned
// read too, and neither counted nor among `hiddenUnread`; they are found again whenever the whole
// list is read again.
struct ListKeysSpec {
  MessageListSpec list;
  std::optional<qint64> hiddenScore;
  bool keepTurnedRead = false;
  QList<qint64> turnedRead;
  bool threaded = false;
  bool byActivity = false;
  QList<qint64> keep;
  std::optional<SenderFilter> blocked;
};

// The key rows of such a list: `list` holds the ids, flags, chrono times and the list's counts
// (the rows and unread rows of the whole list, hidden ones included; the unread ones for an
// unread-only list). `hiddenUnread`, `changedIds` and `turnedRead` as MessageRowKeys has them.
// With threads, `list` holds the rows in thread order and `threadRows` each row's id, depth and
// orphan mark (empty for a flat list).
struct MessageListKeys {
  MessageListIds list;
  QList<ThreadRow<qint64>> threadRows;
  QList<qint64> hiddenUnread;
  std::optional<QList<qint64>> changedIds;
  QList<qint64> turnedRead;
  // As MessageRowKeys::dateKeys, for threads of an unread-only list with keepTurnedRead.
  QList<qint64> dateKeys;
};

// What a text search last read of a group's arrival index (defined with the repository).
struct TextSearchArrivals;
// The quick filter's last text in a group and its ids (defined with the repository).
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
  // Those of `ids` whose messages carry an article number, in the order given (a flag a server
  // keeps can only be of those): without reading their summaries.
  QCoro::Task<QList<qint64>> withArticleNumbers(QList<qint64> ids);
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
