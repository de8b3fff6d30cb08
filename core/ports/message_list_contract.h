// What a reader asks of the message store's lists, and what it is given back: which list
// (MessageListScope, MessageListSpec), a watched window of it (MessageWindow), the ids of the
// whole list (MessageListIds), the key rows of a group's list (RowKeysSpec, MessageRowKeys) and
// of the personal, the starred and a filter list (ListKeysSpec, MessageListKeys), and where a
// reader opens a group (EntrySpec, EntryCandidates). DriftMessageRepository
// (db/repositories/drift_message_repository.h) serves them; the screens and the reader's models
// are written against these types alone.
//
// What every watched list guarantees:
//   1. A watch gives a value when it is listened to and again after every commit to the tables
//      its list reads (a group's list may pass over the commits that wrote other groups' rows
//      alone), in the order of the commits; each value is one read of the file, never a mix of
//      two states.
//   2. A window holds at most the rows it was asked for, in list order, starting after its
//      cursor; its counts are those of the whole list, whatever the window shows. Scrolling on
//      is a window after `nextCursor`. A cursor is a position (a row's sort key and id), so it
//      stays usable after its row is gone; a malformed one fails when the watch or the page is
//      asked for, before anything is read.
//   3. A value that says what it changed (`changedIds`) may be applied in place to the previous
//      value of the same watch; without it the holder takes the value whole.
//   4. Rows a list leaves out for their sender are neither listed nor among `hiddenUnread`, which
//      holds the unread rows left out for their score alone.
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/ports/repositories.h"
#include "core/search/threading.h"

namespace lw {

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
  // The key the rows are sorted by; ties go by id, in the same direction.
  MessageOrder order = MessageOrder::byDate;
  // Newest (or last) first.
  bool descending = false;
  // The unread rows alone.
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
// these ids may have other flags: those a write of flags was told of, named even when their
// flags came back as they were, since a summary read between two such writes may hold a state
// in between (the counts may differ too; an empty list changed no row).
struct MessageRowKeys {
  // The listed messages in list order: each one's id, and in threads its depth and orphan mark.
  QList<ThreadRow<qint64>> rows;
  // One per row (the bits of MessageListIds::flags).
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

}  // namespace lw
