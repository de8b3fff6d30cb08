// The store's text searches: searchText (the full-text index, and a substring scan for a query with
// punctuation) and the reader's quick filter of a group (quickFilterIds), with what each keeps
// between its jobs while no row changes (TextSearchArrivals, QuickFilterMemo).
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/search/search_text.h"
#include "core/text/text.h"
#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/message_quick_tokens.h"
#include "db/message_rare_chars.h"
#include "db/repositories/messages/message_repository_p.h"
#include "db/rows/messages_row.h"

namespace lw {

// What tells that no row changed: this connection's total_changes() and the data_version that
// moves with every other connection's commit. Read first in a job, it holds for the whole job.
struct RowsStamp {
  qint64 changes = -1;
  qint64 dataVersion = -1;

  static RowsStamp of(SqlConnection& c) {
    const auto row = c.selectOne(
        QStringLiteral("SELECT total_changes(), (SELECT data_version FROM pragma_data_version())"));
    return {row->at(0).toInteger(), row->at(1).toInteger()};
  }
  bool operator==(const RowsStamp&) const = default;
};

// What text searches learnt of a group's arrival index while no row changed (`stamp`): once
// `read`, its entries from the arrival `from` on, (arrival, id) in index order and, for each, the
// lowest id from it to the end.
struct TextSearchArrivals {
  qint64 groupId = 0;
  RowsStamp stamp;
  bool read = false;
  qint64 from = 0;
  std::vector<std::pair<qint64, qint64>> entries;
  std::vector<qint64> lowestFrom;
};

// The quick filter's last answer in a group, kept while no row changed (`stamp`, as it was when its
// job began): the matcher of its text and its ids, and how many entries of the index (of the
// whole file) the last read of its terms gave (-1: none was read).
struct QuickFilterMemo {
  qint64 groupId = 0;
  RowsStamp stamp;
  std::shared_ptr<const SearchMatcher> matcher;
  QSet<qint64> ids;
  qsizetype entries = -1;
};

namespace {
namespace message_text_search_detail {

QList<qint64> idList(const QList<SqlRow>& rows) {
  QList<qint64> ids;
  ids.reserve(rows.size());
  for (const SqlRow& r : rows) ids << r.at(0).toInteger();
  return ids;
}

// The rows with these ids (in no particular order).
QList<MessageRow> rowsById(SqlConnection& c, const QList<qint64>& ids) {
  QList<MessageRow> rows;
  if (ids.isEmpty()) return rows;
  rows.reserve(ids.size());
  for (const SqlRow& r : c.select(QStringLiteral("SELECT * FROM messages WHERE id IN (%1)")
                                      .arg(message_repository_detail::placeholders(ids.size())),
                                  SqlParams(ids.begin(), ids.end())))
    rows << MessageRow::fromRow(r);
  return rows;
}

// A message that a text search found, with its arrival as stored (the result's order).
struct TextHit {
  qint64 arrivedAt;
  MessageSummary summary;
};

void appendHits(std::vector<TextHit>& hits, const QList<MessageRow>& rows) {
  for (const MessageRow& r : rows) hits.push_back(TextHit{r.arrivedAt, summaryFromRow(r)});
}

// A native check before the substring function: the first character of the lower-cased needle
// that neither lower-casing nor the display of an addressee can produce (ASCII punctuation other
// than the separators and the address's own) stands as it is in one of the columns of a row that
// holds the needle, so rows without it are passed over before the function runs. Nothing for a
// needle without such a character. The order puts the characters that texts rarely hold first.
QString legacyPrecheckSql(const QString& needle, SqlParams& params) {
  static const QString rare = QStringLiteral("*~^|{}[]\\`#$%&=+;\"_'()!?-");
  for (const QChar c : rare) {
    if (!needle.contains(c)) continue;
    QStringList tests;
    for (const char* column :
         {"subject", "from_name", "from_ftn", "from_raw", "to_name", "to_ftn", "to_raw"}) {
      tests << QStringLiteral("instr(m.%1, ?) > 0").arg(QLatin1String(column));
      params << QString(c);
    }
    return QStringLiteral(" AND (") + tests.join(QStringLiteral(" OR ")) + u')';
  }
  return QString();
}

// The terms that pass over the rows without the needle's rare characters (db/message_rare_chars.h):
// the condition of idx_messages_group_rare_chars, written as the index has it so that the query
// may read that index, and every rare character of the needle held by the row, which SQLite tests
// on the mask in the index entry before it reads the row. Nothing for a needle without rare
// characters.
QString legacyRareCharsSql(const QString& needle, SqlParams& params) {
  const quint32 mask = rareCharacterMask(needle);
  if (mask == 0) return QString();
  static const QString rowMask = messageRareCharsSql(u"m");
  params << qint64(mask) << qint64(mask);
  return QStringLiteral(" AND ") + rowMask + QStringLiteral(" != 0 AND (") + rowMask +
         QStringLiteral(" & ?) = ?");
}

// The substring function over the columns of `m`, its needle bound last.
QString legacyMatchSql() {
  return QStringLiteral(
      " AND fido_legacy_match(?, m.subject, m.from_name, m.from_ftn, m.from_raw, m.to_name, "
      "m.to_ftn, m.to_raw)");
}

// The MATCH text of the terms (each as ftsMatchQuery writes it) over the subject, sender and
// recipient columns of the full-text index.
QString ftsTerms(const QList<QStringList>& terms) {
  QStringList parts;
  for (const QStringList& term : terms) {
    QStringList quoted;
    for (const QString& form : term) quoted << u'"' + form + QStringLiteral("\"*");
    parts << (quoted.size() == 1 ? quoted.first()
                                 : u'(' + quoted.join(QStringLiteral(" OR ")) + u')');
  }
  return QStringLiteral("{subject sender recipient} : (") + parts.join(QStringLiteral(" AND ")) +
         u')';
}

// The ids (ascending) of the group's messages that the headers index matches (`match` names header
// columns alone; the index's prefix entries serve terms of one or two letters): its rowids looked
// up one by one when they are few against the group, else merged with the group's ids read in
// order from its index.
QList<qint64> groupMatches(SqlConnection& c, const QString& match, qint64 groupId,
                           qsizetype* entries = nullptr) {
  ensureFullTextIndexed(c);
  std::vector<qint64> matches;
  c.selectEach(
      QStringLiteral("SELECT rowid FROM message_headers_fts WHERE message_headers_fts MATCH ?"),
      {match}, [&matches](const SqlRowView& r) { matches.push_back(r.integer(0)); });
  if (entries) *entries = qsizetype(matches.size());
  QList<qint64> ids;
  if (matches.empty()) return ids;
  const qint64 groupSize = message_repository_detail::groupTotal(c, groupId);
  if (qint64(matches.size()) * 16 < groupSize) {
    c.selectEach(QStringLiteral("SELECT id FROM messages WHERE id IN (SELECT value FROM "
                                "json_each(?)) AND group_id = ? ORDER BY id"),
                 {sqlList(QList<qint64>(matches.begin(), matches.end())), groupId},
                 [&ids](const SqlRowView& r) { ids << r.integer(0); });
    return ids;
  }
  // The index yields rowids in ascending order, and the group's (group_id, is_read) index its ids
  // in two ascending runs, the unread then the read ones (from the first match to the last): one
  // walk along both for each run, the runs merged at the end.
  if (!std::is_sorted(matches.begin(), matches.end())) std::sort(matches.begin(), matches.end());
  ids.reserve(qsizetype(std::min<qint64>(qint64(matches.size()), groupSize)));
  auto next = matches.cbegin();
  qint64 previous = std::numeric_limits<qint64>::min();
  qsizetype unreadRun = -1;
  c.selectEach(QStringLiteral("SELECT id FROM messages INDEXED BY idx_messages_group_read WHERE "
                              "group_id = ? AND is_read IN (0, 1) AND id BETWEEN ? AND ? ORDER BY "
                              "group_id, is_read, id"),
               {groupId, matches.front(), matches.back()}, [&](const SqlRowView& r) {
                 const qint64 id = r.integer(0);
                 if (id < previous) {  // the read run begins
                   unreadRun = ids.size();
                   next = matches.cbegin();
                 }
                 previous = id;
                 while (next != matches.cend() && *next < id) ++next;
                 if (next != matches.cend() && *next == id) ids << id;
               });
  if (unreadRun > 0 && unreadRun < ids.size())
    std::inplace_merge(ids.begin(), ids.begin() + unreadRun, ids.end());
  return ids;
}

// Terms that the full-text index holds for every row whose subject, sender or recipient (as the
// substring filter reads them) holds the lower-cased needle, so that their matches (with the rows
// of oddRowsSql) are the only rows the substring function need judge; nothing when the needle has
// none. They are the needle's runs of at least three ASCII letters and digits or Cyrillic letters
// that an ASCII character other than a letter or digit precedes and that one (or the needle's end)
// follows. Both the index's tokenizer and the matcher cut a token at such a character, and every
// character that lower-cases into such a run is folded alike by both, so the run starts a token in
// the index text of the column the occurrence lies in. That holds where the index text holds the
// shown text: the subject, an addressee's name, and its raw address when it has no FTN column. An
// occurrence could lie elsewhere only in an address as formatted, which the needle is kept out of
// by a character no formatted address holds, or across the ", ", " <" and ">" a display adds,
// which the needle is kept out of by holding none of ',', '<', '>'.
QList<QStringList> legacyIndexTerms(const QString& needle) {
  const auto asciiAlnum = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  };
  const auto formatted = [&asciiAlnum](char16_t c) {
    return asciiAlnum(c) || c == u':' || c == u'/' || c == u'.' || c == u'@' || c == u'_' ||
           c == u'-';
  };
  const auto inRun = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= 0x0430 && c <= 0x044F) ||
           c == 0x0451;
  };
  const auto separator = [&asciiAlnum](char16_t c) { return c < 0x80 && !asciiAlnum(c); };
  QList<QStringList> terms;
  if (needle.contains(u',') || needle.contains(u'<') || needle.contains(u'>')) return terms;
  if (std::all_of(needle.cbegin(), needle.cend(), [&](QChar c) { return formatted(c.unicode()); }))
    return terms;
  const qsizetype size = needle.size();
  for (qsizetype start = 0; start < size;) {
    if (!inRun(needle[start].unicode())) {
      ++start;
      continue;
    }
    qsizetype end = start;
    while (end < size && inRun(needle[end].unicode())) ++end;
    if (end - start >= 3 && start > 0 && separator(needle[start - 1].unicode()) &&
        (end == size || separator(needle[end].unicode()))) {
      QString term = needle.mid(start, end - start);
      term.replace(QChar(0x0451), QChar(0x0435));  // the index holds "ё" as "е"
      terms << QStringList{term};
    }
    start = end;
  }
  return terms;
}

// The rows of the group whose display can show a raw address that the full-text index lacks (it
// holds the FTN column where there is one, and such a column need not parse). Its condition is
// written as idx_messages_group_odd_addresses states it, so that the planner reads that index
// alone rather than every row of the group.
QString oddRowsSql() {
  return QStringLiteral(
      "SELECT id FROM messages WHERE group_id = ? AND ((from_ftn IS NOT NULL AND from_raw <> '') "
      "OR (to_ftn IS NOT NULL AND to_raw <> ''))");
}

// The ids among `ids` whose row the matcher keeps, judged by the token rule and the substring
// function in SQL.
QSet<qint64> judgedIds(SqlConnection& c, const QSet<qint64>& ids, const SearchMatcher& matcher) {
  QList<qint64> sorted(ids.cbegin(), ids.cend());
  std::sort(sorted.begin(), sorted.end());
  SqlParams params{sqlList(sorted)};
  QStringList tests;
  if (!matcher.terms().isEmpty()) {
    tests << messageQuickTokensSql(u"m");
    params << matcher.query();
  }
  if (matcher.legacy()) {
    const QString needle = lowerCase(matcher.query());
    tests << QStringLiteral("(1") + legacyPrecheckSql(needle, params) + legacyMatchSql() + u')';
    params << needle;
  }
  QSet<qint64> kept;
  c.selectEach(QStringLiteral("SELECT m.id FROM messages m WHERE m.id IN (SELECT value FROM "
                              "json_each(?)) AND (") +
                   tests.join(QStringLiteral(" OR ")) + u')',
               params, [&kept](const SqlRowView& r) { kept.insert(r.integer(0)); });
  return kept;
}

// Whether no message of the group that arrived at or after `earliest` has an id below `lowest`.
// The group has at most `highest - lowest + 1` ids from `lowest` up, so a scan of the entries
// from `earliest` on finds such a message, if there is one, within one more entries than that;
// past 100,000 entries the answer is not seen, and false. The first search after a change scans
// and stops at the first such entry; the next one reads the entries into `known` (when they are
// within the bound), which answers the searches after it that reach back no further, until a row
// changes.
bool noLowerIdArrivedSince(SqlConnection& c, TextSearchArrivals& known, qint64 groupId,
                           qint64 earliest, qint64 lowest) {
  const RowsStamp stamp = RowsStamp::of(c);
  const bool unchanged = known.groupId == groupId && known.stamp == stamp;
  if (!unchanged || !known.read || earliest < known.from) {
    const qint64 highest =
        c.selectOne(QStringLiteral("SELECT MAX(id) FROM messages WHERE group_id = ?"), {groupId})
            ->at(0)
            .toInteger();
    constexpr qint64 bound = 100000;
    const qint64 limit = std::min<qint64>(highest - lowest + 2, bound);
    if (!unchanged) {
      known = TextSearchArrivals{groupId, stamp, false, 0, {}, {}};
      if (limit < bound) {
        return c.selectOne(QStringLiteral("SELECT EXISTS (SELECT 1 FROM messages INDEXED BY "
                                          "idx_messages_group_arrived WHERE group_id = ? AND "
                                          "arrived_at >= ? AND id < ?)"),
                           {groupId, earliest, lowest})
                   ->at(0)
                   .toInteger() == 0;
      }
      const auto seen = c.selectOne(
          QStringLiteral("SELECT COUNT(*), MIN(id) FROM (SELECT id FROM messages INDEXED BY "
                         "idx_messages_group_arrived WHERE group_id = ? AND arrived_at >= ? LIMIT "
                         "?)"),
          {groupId, earliest, bound});
      return seen->at(0).toInteger() < bound && seen->at(1).toInteger() >= lowest;
    }
    std::vector<std::pair<qint64, qint64>> entries;
    c.selectEach(QStringLiteral("SELECT arrived_at, id FROM messages INDEXED BY "
                                "idx_messages_group_arrived WHERE group_id = ? AND arrived_at >= ? "
                                "ORDER BY arrived_at, id LIMIT ?"),
                 {groupId, earliest, limit}, [&entries](const SqlRowView& r) {
                   entries.emplace_back(r.integer(0), r.integer(1));
                 });
    if (qint64(entries.size()) >= limit) return false;
    known = TextSearchArrivals{groupId, stamp, true, earliest, std::move(entries), {}};
    known.lowestFrom.resize(known.entries.size());
    qint64 least = std::numeric_limits<qint64>::max();
    for (size_t i = known.entries.size(); i-- > 0;)
      known.lowestFrom[i] = least = std::min(least, known.entries[i].second);
  }
  const auto first = std::lower_bound(known.entries.cbegin(), known.entries.cend(),
                                      std::pair(earliest, std::numeric_limits<qint64>::min()));
  return first == known.entries.cend() ||
         known.lowestFrom[size_t(first - known.entries.cbegin())] >= lowest;
}

// The rows of the group's first `cap` matches newest arrival first, read in the full-text index's
// own order. The group's `cap` matches of the highest rowids (the index gives its rowids in order,
// so the read stops early) hold its first `cap` by arrival but for matches of a lower rowid that
// arrived at or after the earliest of them: a match that displaces one of them arrived no earlier
// than it, and only such matches are read. Messages mostly arrive in rowid order, so when it is
// seen cheaply that no message of the group that arrived at or after that earliest has a rowid
// below the lowest of theirs, there is none to read. Else the read of those matches costs a row
// each (a row read here, away from the rows just read, costs about what a hundred entries of the
// arrival index do), and is taken when the matches seem fewer than a hundredth of the entries the
// check would read (the `cap` matches span that many rowids, and the matches below are about as
// dense).
QList<MessageRow> firstMatchesInRowidOrder(SqlConnection& c, const QString& match, qint64 groupId,
                                           int cap, TextSearchArrivals& known) {
  QList<MessageRow> rows;
  rows.reserve(cap);
  for (const SqlRow& r : c.select(QStringLiteral("SELECT m.* FROM messages_fts CROSS JOIN messages "
                                                 "m ON m.id = messages_fts.rowid WHERE "
                                                 "messages_fts MATCH ? AND m.group_id = ? ORDER BY "
                                                 "messages_fts.rowid DESC LIMIT ?"),
                                  {match, groupId, qint64(cap)}))
    rows << MessageRow::fromRow(r);
  if (rows.size() < cap) return rows;    // every match the group has
  const qint64 lowest = rows.last().id;  // the rowids came in descending order
  qint64 earliest = rows.first().arrivedAt;
  for (const MessageRow& r : rows) earliest = std::min(earliest, r.arrivedAt);
  const double span = double(rows.first().id - lowest + 1);
  const double matchesBelow = double(cap) * double(lowest) / span;
  const bool answeredFromMemory = known.groupId == groupId && known.read &&
                                  earliest >= known.from && known.stamp == RowsStamp::of(c);
  if ((answeredFromMemory || 100 * matchesBelow > span) &&
      noLowerIdArrivedSince(c, known, groupId, earliest, lowest))
    return rows;

  // (arrived_at, id) of every candidate, newest first; the first `cap` are the answer.
  std::vector<std::pair<qint64, qint64>> keys;
  keys.reserve(size_t(cap));
  for (const MessageRow& r : rows) keys.emplace_back(r.arrivedAt, r.id);
  c.selectEach(
      QStringLiteral("SELECT m.arrived_at, m.id FROM messages_fts CROSS JOIN messages m ON "
                     "m.id = messages_fts.rowid WHERE messages_fts MATCH ? AND "
                     "messages_fts.rowid < ? AND m.group_id = ? AND m.arrived_at >= ?"),
      {match, lowest, groupId, earliest},
      [&keys](const SqlRowView& r) { keys.emplace_back(r.integer(0), r.integer(1)); });
  if (keys.size() == size_t(cap)) return rows;
  std::sort(keys.begin(), keys.end(), std::greater<>());
  keys.resize(size_t(cap));
  QSet<qint64> kept;
  QList<qint64> missing;
  for (const auto& [arrived, id] : keys) {
    kept.insert(id);
    if (id < lowest) missing << id;
  }
  rows.removeIf([&kept](const MessageRow& r) { return !kept.contains(r.id); });
  rows << rowsById(c, missing);
  return rows;
}

// The rows of the first `cap` full-text matches in one group, newest arrival first (ties by the
// larger id), exactly as `sortedSql` (with `params`) gives their ids, in no particular order. In
// a group that holds most of the file, firstMatchesInRowidOrder answers. Else reading the
// arrival of every match costs a row each; when the matches are many against the group's size,
// walking the group's arrival index newest first and keeping the entries that match costs less,
// as the walk ends at the cap. Only the cost differs between the three.
QList<MessageRow> firstMatches(SqlConnection& c, const QString& match, qint64 groupId, int cap,
                               const QString& sortedSql, const SqlParams& params,
                               TextSearchArrivals& known) {
  ensureFullTextIndexed(c);
  const auto counts =
      c.selectOne(QStringLiteral("SELECT total, (SELECT SUM(total) FROM group_message_counts) FROM "
                                 "group_message_counts WHERE group_id = ?"),
                  {groupId});
  const double groupSize = counts ? double(counts->at(0).toInteger()) : 0;
  if (counts && 2 * counts->at(0).toInteger() >= counts->at(1).toInteger())
    return firstMatchesInRowidOrder(c, match, groupId, cap, known);
  std::vector<qint64> matches;
  c.selectEach(QStringLiteral("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?"), {match},
               [&matches](const SqlRowView& r) { matches.push_back(r.integer(0)); });
  const double n = double(matches.size());
  // An index entry costs about a tenth of a row read.
  constexpr double entryCost = 0.1;
  if (n == 0 || n * n <= entryCost * cap * groupSize)
    return rowsById(c, idList(c.select(sortedSql, params)));
  std::sort(matches.begin(), matches.end());

  QList<qint64> ids;
  std::optional<std::pair<qint64, qint64>> last;  // (arrived_at, id) of the last entry read
  qsizetype chunk = 1024;
  for (;;) {
    QString sql = QStringLiteral(
        "SELECT arrived_at, id FROM messages INDEXED BY idx_messages_group_arrived WHERE "
        "group_id = ?");
    SqlParams walkParams{groupId};
    if (last) {
      sql += QStringLiteral(" AND arrived_at <= ? AND (arrived_at < ? OR id < ?)");
      walkParams << last->first << last->first << last->second;
    }
    sql += QStringLiteral(" ORDER BY arrived_at DESC, id DESC LIMIT ?");
    walkParams << qint64(chunk);
    qsizetype read = 0;
    c.selectEach(sql, walkParams, [&](const SqlRowView& r) {
      ++read;
      last = std::pair(r.integer(0), r.integer(1));
      if (ids.size() < cap && std::binary_search(matches.begin(), matches.end(), last->second))
        ids << last->second;
    });
    if (ids.size() >= cap || read < chunk) return rowsById(c, ids);
    chunk = std::min<qsizetype>(chunk * 2, 65536);
  }
}

}  // namespace message_text_search_detail
}  // namespace

// The repository keeps no state but what the text searches keep between their jobs, made here
// where their types are.
DriftMessageRepository::DriftMessageRepository(LarkwingDatabase& database)
    : _database(database),
      _searchArrivals(std::make_shared<TextSearchArrivals>()),
      _quickFilterMemo(std::make_shared<QuickFilterMemo>()) {}

QCoro::Task<QList<MessageSummary>> DriftMessageRepository::searchText(
    QString text, std::optional<qint64> groupId, std::optional<qint64> serverId,
    std::optional<QList<qint64>> withinIds, int limit) {
  constexpr int searchCap = 200;
  const int cap = std::clamp(limit, 0, searchCap);
  const SearchMatcher matcher(text);
  if (matcher.isEmpty()) co_return QList<MessageSummary>{};

  // Without ids one scope without an id limit; with ids one scope per 500 of them.
  QList<std::optional<QList<qint64>>> scopes;
  if (!withinIds) {
    scopes.append(std::nullopt);
  } else {
    const QList<qint64> ids = *withinIds;
    for (qsizetype start = 0; start < ids.size(); start += batchSize)
      scopes.append(ids.mid(start, batchSize));
  }
  auto scopeSql = [&](const std::optional<QList<qint64>>& scope, SqlParams& params) {
    QString sql;
    if (groupId) {
      sql += QStringLiteral(" AND m.group_id = ?");
      params << *groupId;
    }
    if (serverId) {
      sql += QStringLiteral(" AND m.group_id IN (SELECT id FROM \"groups\" WHERE server_id = ?)");
      params << *serverId;
    }
    if (scope) {
      QStringList marks;
      for (qint64 id : *scope) {
        marks << QStringLiteral("?");
        params << id;
      }
      sql += QStringLiteral(" AND m.id IN (") + marks.join(QStringLiteral(", ")) + u')';
    }
    return sql;
  };

  // Each scope in one job: the full-text part, then the substring part.
  const std::optional<QString> match = ftsMatchQuery(text);
  const QString needle = matcher.legacy() ? lowerCase(matcher.query()) : QString();
  std::vector<message_text_search_detail::TextHit> hits;
  for (const auto& scope : scopes) {
    QString ftsSql;
    SqlParams ftsParams;
    if (match) {
      ftsParams << *match;
      ftsSql = QStringLiteral(
          "SELECT m.id FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid WHERE "
          "messages_fts MATCH ?");
      ftsSql += scopeSql(scope, ftsParams);
      ftsSql += QStringLiteral(" ORDER BY m.arrived_at DESC, m.id DESC LIMIT %1").arg(searchCap);
    }
    QString legacySql;
    SqlParams legacyParams;
    if (matcher.legacy()) {
      // The substring filter of the matcher as one scan in SQL, newest first, stopping at the cap
      // (the first `searchCap` of each part hold the first `searchCap` of their union).
      const QString scopeTerms = scopeSql(scope, legacyParams);
      const QString rareTerms =
          message_text_search_detail::legacyRareCharsSql(needle, legacyParams);
      // A needle with rare characters walks the index of the rows that hold any (newest first in
      // one group), unless a list of ids names the few rows to read. The index is named: without
      // statistics the planner takes the group's arrival index, which reads every row.
      legacySql = QStringLiteral("SELECT m.* FROM messages m");
      if (!rareTerms.isEmpty() && !scope)
        legacySql += QStringLiteral(" INDEXED BY idx_messages_group_rare_chars");
      legacySql += QStringLiteral(" WHERE 1") + scopeTerms + rareTerms;
      legacySql += message_text_search_detail::legacyMatchSql();
      legacyParams << needle;
      legacySql += QStringLiteral(" ORDER BY m.arrived_at DESC, m.id DESC LIMIT %1").arg(searchCap);
    }
    // One group without other limits may walk its arrival index instead (see firstMatches).
    const std::optional<qint64> walkGroup = groupId && !serverId && !scope ? groupId : std::nullopt;
    auto task = _database.worker().run([ftsSql, ftsParams, legacySql, legacyParams,
                                        match = match.value_or(QString()), walkGroup,
                                        known = _searchArrivals](SqlConnection& c) {
      std::vector<message_text_search_detail::TextHit> found;
      if (!ftsSql.isEmpty()) {
        ensureFullTextIndexed(c);
        message_text_search_detail::appendHits(
            found, walkGroup
                       ? message_text_search_detail::firstMatches(c, match, *walkGroup, searchCap,
                                                                  ftsSql, ftsParams, *known)
                       : message_text_search_detail::rowsById(
                             c, message_text_search_detail::idList(c.select(ftsSql, ftsParams))));
      }
      if (!legacySql.isEmpty()) {
        QList<MessageRow> rows;
        for (const SqlRow& r : c.select(legacySql, legacyParams)) rows << MessageRow::fromRow(r);
        message_text_search_detail::appendHits(found, rows);
      }
      return found;
    });
    std::vector<message_text_search_detail::TextHit> found = co_await task;
    std::move(found.begin(), found.end(), std::back_inserter(hits));
  }
  // Newest arrival first, ties by the larger id; a message found twice is taken once.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return std::pair(a.arrivedAt, a.summary.id()) > std::pair(b.arrivedAt, b.summary.id());
  });
  QList<MessageSummary> out;
  out.reserve(std::min<qsizetype>(cap, qsizetype(hits.size())));
  QSet<qint64> taken;
  for (auto& hit : hits) {
    if (out.size() >= cap) break;
    if (taken.contains(hit.summary.id())) continue;
    taken.insert(hit.summary.id());
    out.append(std::move(hit.summary));
  }
  co_return out;
}

QCoro::Task<QSet<qint64>> DriftMessageRepository::quickFilterIds(qint64 groupId, QString text) {
  const auto matcher = std::make_shared<const SearchMatcher>(text);
  if (matcher->isEmpty()) co_return QSet<qint64>{};
  auto task = _database.worker().run([groupId, matcher, memo = _quickFilterMemo](SqlConnection& c) {
    // Judging a row costs about 1.3 us; reading a short term from the index, 10-20 ms and more
    // (see below), and the substring path scans the group.
    constexpr qsizetype judgedAtMost = 30000;
    const RowsStamp stamp = RowsStamp::of(c);
    const bool known = memo->matcher && memo->groupId == groupId && memo->stamp == stamp;
    auto remember = [&](const QSet<qint64>& ids, qsizetype entries) {
      if (ids.size() <= judgedAtMost)
        *memo = QuickFilterMemo{groupId, stamp, matcher, ids, entries};
      else
        *memo = QuickFilterMemo{};
      return ids;
    };
    const QList<QStringList>& terms = matcher->terms();
    // The terms every spelling of which has three letters or more; the others are short.
    QList<QStringList> longTerms;
    for (const QStringList& term : terms) {
      if (std::all_of(term.cbegin(), term.cend(),
                      [](const QString& form) { return form.size() >= 3; }))
        longTerms << term;
    }
    const bool shortTerm = longTerms.size() < terms.size();
    // A text that narrows the last one: its ids are among the last ids. Judged when the index
    // would merge a short term, or when a substring would scan a group many times their number;
    // short terms alone are read from the index again when the last read of the index gave
    // fewer than about two and a half entries for each id to judge (an entry costs about
    // 0.7 us, for the rows of a group that fills most of the file; a judged id 1.3 to 2 us).
    if (known && (shortTerm || matcher->legacy()) && matcher->narrows(*memo->matcher)) {
      qsizetype bound = judgedAtMost;
      if (!shortTerm) {
        bound = qsizetype(message_repository_detail::groupTotal(c, groupId) / 16);
      } else if (longTerms.isEmpty() && !matcher->legacy() && memo->entries >= 0) {
        bound = std::min(bound, 2 * memo->entries / 5);
      }
      if (memo->ids.size() <= bound)
        return remember(message_text_search_detail::judgedIds(c, memo->ids, *matcher),
                        memo->entries);
    }
    QSet<qint64> ids;
    qsizetype entries = -1;
    if (known && !memo->matcher->legacy() && memo->matcher->terms() == terms) {
      // The same terms as the last text, which had no substring: the same token matches.
      ids = memo->ids;
      entries = memo->entries;
    } else if (!terms.isEmpty()) {
      // A term shorter than three letters reads the prefix entries of the headers index, which
      // hold every row of the file with a word it starts (a digit starts an address in most
      // rows). With longer terms beside it, their matches are the candidates, and the matcher's
      // token rule judges their columns in SQL (see message_quick_tokens.h) when they are not
      // too many: judging costs about 1.3 us a candidate.
      bool done = false;
      if (!longTerms.isEmpty() && shortTerm) {
        const QList<qint64> candidates = message_text_search_detail::groupMatches(
            c, message_text_search_detail::ftsTerms(longTerms), groupId);
        if (candidates.size() <= judgedAtMost) {
          c.selectEach(
              QStringLiteral("SELECT m.id FROM messages m WHERE m.id IN (SELECT value FROM "
                             "json_each(?)) AND ") +
                  messageQuickTokensSql(u"m"),
              {sqlList(candidates), matcher->query()},
              [&ids](const SqlRowView& r) { ids.insert(r.integer(0)); });
          done = true;
        }
      }
      if (!done) {
        const QList<qint64> matches = message_text_search_detail::groupMatches(
            c, message_text_search_detail::ftsTerms(terms), groupId, &entries);
        ids.reserve(matches.size());
        for (qint64 id : matches) ids.insert(id);
      }
    }
    if (matcher->legacy()) {
      const QString needle = lowerCase(matcher->query());
      SqlParams params{groupId};
      QString sql = QStringLiteral("SELECT m.id FROM messages m WHERE m.group_id = ?");
      // Where the index names the few rows that can hold the needle, only they are judged; when
      // they are many, one scan of the group is cheaper than looking each up.
      if (const QList<QStringList> indexed = message_text_search_detail::legacyIndexTerms(needle);
          !indexed.isEmpty()) {
        QList<qint64> candidates = message_text_search_detail::groupMatches(
            c, message_text_search_detail::ftsTerms(indexed), groupId);
        c.selectEach(message_text_search_detail::oddRowsSql(), {groupId},
                     [&candidates](const SqlRowView& r) { candidates << r.integer(0); });
        if (candidates.size() * 4 < message_repository_detail::groupTotal(c, groupId)) {
          sql = QStringLiteral(
              "SELECT m.id FROM messages m WHERE m.id IN (SELECT value FROM json_each(?))");
          params = SqlParams{sqlList(candidates)};
        }
      }
      sql += message_text_search_detail::legacyPrecheckSql(needle, params);
      sql += message_text_search_detail::legacyMatchSql();
      params << needle;
      c.selectEach(sql, params, [&ids](const SqlRowView& r) { ids.insert(r.integer(0)); });
    }
    return remember(ids, entries);
  });
  QSet<qint64> ids = co_await task;
  co_return ids;
}

}  // namespace lw
