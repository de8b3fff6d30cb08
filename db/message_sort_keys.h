// The sort keys of the message lists as SQL sees them: the two key functions the list indexes are
// built on (fido_fold_key, fido_date_key), the key expression of each order, and a cursor key as
// the value that expression is compared with. An index over (group_id, key expression) serves a
// page of every order in both directions, ties broken by the rowid the index ends with.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

#include "core/search/message_paging.h"
#include "db/sql_value.h"

namespace lw {

class SqlConnection;

// lowerCase(text) as UTF-16 big-endian bytes: byte order of these equals the order of the
// lower-cased texts by UTF-16 code units, which is the list order of the text keys.
QByteArray foldedKeyBytes(QStringView text);
// The first fold key past every key that starts with `prefix` (its last byte below 0xFF raised);
// none when every key from `prefix` on starts with it.
std::optional<QByteArray> foldedKeyPastPrefix(QByteArray prefix);
// The byDate key of a row from its written_at text and arrived_at milliseconds: the written time
// read as UTC when the text reads as a valid date-time, else the arrival; whole seconds, rounded
// down. A NULL arrival counts as 0.
qint64 dateKeyOfColumns(const SqlValue& writtenAt, const SqlValue& arrivedAt);
// dateKeyOfColumns for a written_at text given as UTF-8, computed in place, when the text has the
// stored form "YYYY-MM-DDTHH:MM:SS" in ASCII digits; nothing for any other text (dateKeyOfColumns
// decides those).
std::optional<qint64> dateKeyOfStoredText(QByteArrayView writtenAt, const SqlValue& arrivedAt);
// The chrono time of a row (how the reader places it in time): the written time read as UTC when
// written_at (UTF-8, a null view for NULL) reads as a valid date-time, else the arrival;
// milliseconds since 1970, the arrival's not rounded.
qint64 chronoMillisOfColumns(QByteArrayView writtenAt, qint64 arrivedAt);
// dateKeyOfColumns and chronoMillisOfColumns of the same columns at once (written_at as UTF-8, a
// null view for NULL), the stored form read once.
struct RowTimes {
  qint64 dateKey = 0;
  qint64 chrono = 0;
};
RowTimes rowTimesOfColumns(QByteArrayView writtenAt, qint64 arrivedAt);

// Registers fido_fold_key(text) and fido_date_key(written_at, arrived_at), both deterministic and
// innocuous, so indexes and triggers may call them. Every SqlConnection does this when it opens.
void registerMessageSortFunctions(SqlConnection& connection);

// The expression over the columns of `messages` whose value orders the list.
QString messageOrderKeySql(MessageOrder order);
// A cursor's key as the value messageOrderKeySql(order) gives for it.
SqlValue messageOrderKeyValue(MessageOrder order, const MessageSortKey& key);

}  // namespace lw
