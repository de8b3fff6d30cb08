/*
 * Turns a filter tree into one SQL condition with bound parameters, and supplies the SQL function
 * that the harder conditions call. The tree is walked depth first, and each node appends its text
 * and its parameters to the same FilterWhere, so the placeholders and values stay in step. Score
 * and folded-text comparisons become plain SQL. Other conditions travel as JSON to
 * fido_filter_cond, which rebuilds the condition, fills a summary from the row's columns and
 * evaluates it there. The column lists written on the SQL side and the argument positions read
 * back when judging must therefore agree.
 */
#include "db/message_filter_sql.h"

#include <QHash>
#include <sqlite3.h>

#include "core/model/message_types.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "db/converters.h"
#include "db/message_sort_keys.h"
#include "db/rows/messages_row.h"
#include "db/sql_connection.h"

namespace lw {
namespace {
namespace message_filter_sql_detail {

// The columns fido_filter_cond reads for a condition on the field.
QString columnsOf(FilterField field) {
  // Each case yields exactly three expressions, padded with NULL, because fido_filter_cond is
  // registered with four arguments: the condition and these three. judge reads them by position,
  // so reordering a list here means changing its case there.
  switch (field) {
    case FilterField::from:
    case FilterField::fromAddress:
      return QStringLiteral("from_name, from_ftn, from_raw");
    case FilterField::fromName:
      return QStringLiteral("from_name, NULL, NULL");
    case FilterField::to:
      return QStringLiteral("to_name, to_ftn, to_raw");
    case FilterField::subject:
      return QStringLiteral("subject, NULL, NULL");
    case FilterField::body:
      // A correlated subquery: a message without a stored body gives NULL, which judge passes on
      // as an absent body, not as an empty one.
      return QStringLiteral(
          "(SELECT body_text FROM message_bodies WHERE message_bodies.message_id = messages.id), "
          "NULL, NULL");
    case FilterField::date:
      return QStringLiteral("written_at, arrived_at, NULL");
    case FilterField::msgId:
      return QStringLiteral("msgid_origin, msgid_serial, nntp_message_id");
    case FilterField::score:
      return QStringLiteral("score, NULL, NULL");
  }
  throw ArgumentError(QStringLiteral("Unknown filter field"));
}

// The operand of a text test as the condition reads it.
QString operandText(const FilterValue& value) {
  // Numbers and dates are compared as text here, so a subject condition with the integer 42 looks
  // for "42".
  if (const auto* s = std::get_if<StringFilterValue>(&value)) return s->value;
  if (const auto* i = std::get_if<IntFilterValue>(&value)) return QString::number(i->value);
  return filterDateToText(std::get<DateFilterValue>(value).value);
}

void appendCondition(const FilterCondition& c, FilterWhere& out) {
  const FilterRelation r = c.relation();
  // The score against an integer: compared as it is stored.
  if (c.field() == FilterField::score) {
    // A score never matches a date, so the condition is the constant 0 and binds nothing.
    if (std::holds_alternative<DateFilterValue>(c.value())) {
      out.sql += u'0';
      return;
    }
    if (const auto* i = std::get_if<IntFilterValue>(&c.value())) {
      const char* op = r == FilterRelation::equals        ? "="
                       : r == FilterRelation::lessThan    ? "<"
                       : r == FilterRelation::greaterThan ? ">"
                                                          : nullptr;
      // Other relations, and text operands, have no direct operator and fall through to
      // fido_filter_cond at the end.
      if (op) {
        out.sql += QStringLiteral("score %1 ?").arg(QLatin1StringView(op));
        out.params << i->value;
        return;
      }
    }
  }
  // Whole lower-cased names and subjects, or their starts, against the fold keys: byte order of
  // those is the order of the lower-cased texts, and a key starts with the operand's key exactly
  // when the text starts with the operand.
  if ((c.field() == FilterField::fromName || c.field() == FilterField::subject) &&
      r != FilterRelation::contains && r != FilterRelation::matchesRegex) {
    const QString key = c.field() == FilterField::fromName
                            ? QStringLiteral("fido_fold_key(from_name)")
                            : QStringLiteral("fido_fold_key(subject)");
    const QByteArray low = foldedKeyBytes(operandText(c.value()));
    if (r == FilterRelation::startsWith) {
      // A prefix becomes a half-open range: for "re:", from the key of "re:" up to, but excluding,
      // the first key past all that start with it. Without such an upper key the lower bound alone
      // suffices.
      const std::optional<QByteArray> high = foldedKeyPastPrefix(low);
      if (!high) {
        out.sql += QStringLiteral("%1 >= ?").arg(key);
        out.params << SqlValue(low);
        return;
      }
      out.sql += QStringLiteral("(%1 >= ? AND %1 < ?)").arg(key);
      out.params << SqlValue(low) << SqlValue(*high);
      return;
    }
    // Only equals, lessThan and greaterThan can get here, since the other relations were excluded
    // or have returned, so the last branch means greaterThan.
    const char* op = r == FilterRelation::equals ? "=" : r == FilterRelation::lessThan ? "<" : ">";
    out.sql += QStringLiteral("%1 %2 ?").arg(key, QLatin1StringView(op));
    out.params << SqlValue(low);
    return;
  }
  out.sql += QStringLiteral("fido_filter_cond(?, %1)").arg(columnsOf(c.field()));
  out.params << writeJson(filterNodeToJson(c));
  if (c.field() == FilterField::body) out.readsBodies = true;
}

// Groups carry their own parentheses, so nesting survives SQL precedence: score > 5 and (score = 1
// or score = 2) gives "(score > ? AND (score = ? OR score = ?))" with 5, 1, 2 bound in that order.
void appendNode(const FilterNode& node, FilterWhere& out) {
  if (dynamic_cast<const FilterAll*>(&node)) {
    out.sql += u'1';
    return;
  }
  const QList<FilterNodePtr>* children = nullptr;
  bool all = false;
  if (const auto* a = dynamic_cast<const FilterAnd*>(&node)) {
    children = &a->children();
    all = true;
  } else if (const auto* o = dynamic_cast<const FilterOr*>(&node)) {
    children = &o->children();
  }
  if (children) {
    if (children->isEmpty()) {
      // An empty AND holds for every row and an empty OR for none; "()" would be a syntax error.
      out.sql += all ? u'1' : u'0';
      return;
    }
    out.sql += u'(';
    for (qsizetype i = 0; i < children->size(); ++i) {
      if (i > 0) out.sql += all ? QStringLiteral(" AND ") : QStringLiteral(" OR ");
      appendNode(*children->at(i), out);
    }
    out.sql += u')';
    return;
  }
  if (const auto* n = dynamic_cast<const FilterNot*>(&node)) {
    out.sql += QStringLiteral("NOT (");
    appendNode(*n->child(), out);
    out.sql += u')';
    return;
  }
  if (const auto* c = dynamic_cast<const FilterCondition*>(&node)) {
    appendCondition(*c, out);
    return;
  }
  throw ArgumentError(QStringLiteral("A filter node of an unknown kind cannot be written as SQL"));
}

std::optional<QString> optionalText(const SqlArgumentsView& args, int i) {
  // Keeps a missing column apart from an empty text.
  if (args.utf8(i).isNull()) return std::nullopt;
  return QString::fromUtf8(args.utf8(i));
}

// The condition of the JSON text, read once per thread.
FilterNodePtr conditionOf(QByteArrayView json) {
  thread_local QHash<QByteArray, FilterNodePtr> cache;
  // The key owns a copy of the bytes, as the view only borrows the argument of the current call.
  const QByteArray key = json.toByteArray();
  if (const auto it = cache.constFind(key); it != cache.cend()) return *it;
  // Bounds the cache by dropping everything at 256 entries. The pointer is returned by value, so a
  // caller's condition outlives the clearing.
  if (cache.size() >= 256) cache.clear();
  FilterNodePtr node = filterNodeFromJson(parseJson(QString::fromUtf8(json)));
  // The registered function casts the node to FilterCondition without a check and relies on this
  // one. It precedes the insertion, so a rejected text is never cached.
  if (!dynamic_cast<const FilterCondition*>(node.get()))
    throw ArgumentError(QStringLiteral("fido_filter_cond takes one condition"));
  return *cache.insert(key, std::move(node));
}

// The summary as summaryFromRow makes it, of the columns the field reads (the arguments after
// the condition).
bool judge(const FilterCondition& c, const SqlArgumentsView& args) {
  // Only the fields that this condition reads are filled; the rest keep their defaults. Argument 0
  // is the condition, so columns start at 1.
  MessageSummary::Fields f;
  MessageEnvelope::Fields& e = f.envelope;
  std::optional<QString> body;
  switch (c.field()) {
    case FilterField::from:
    case FilterField::fromName:
    case FilterField::fromAddress:
      e.from = addresseeFromColumns(QString::fromUtf8(args.utf8(1)), optionalText(args, 2),
                                    optionalText(args, 3));
      break;
    case FilterField::to:
      e.to = addresseeFromColumns(QString::fromUtf8(args.utf8(1)), optionalText(args, 2),
                                  optionalText(args, 3));
      break;
    case FilterField::subject:
      e.subject = QString::fromUtf8(args.utf8(1));
      break;
    case FilterField::body:
      body = optionalText(args, 1);
      break;
    case FilterField::date:
      if (const std::optional<QString> written = optionalText(args, 1))
        e.writtenAt = naiveFromTextOrNull(*written);
      e.arrivedAt = dateTimeFromMillis(args.value(2).toInteger());
      break;
    case FilterField::msgId: {
      const std::optional<QString> origin = optionalText(args, 1);
      const std::optional<QString> serial = optionalText(args, 2);
      // The id needs both halves; with either column NULL it stays unset, while the NNTP id is
      // still passed on.
      if (origin && serial) e.msgId = FtnMsgId(*origin, *serial);
      e.nntpMessageId = optionalText(args, 3);
      break;
    }
    case FilterField::score:
      f.state = MessageState(false, false, args.value(1).toInteger());
      break;
  }
  const MessageSummary summary(std::move(f));
  return c.evaluate(FilterContext(summary, std::move(body)));
}

}  // namespace message_filter_sql_detail
}  // namespace

FilterWhere filterWhereSql(const FilterNode& tree) {
  FilterWhere out;
  message_filter_sql_detail::appendNode(tree, out);
  return out;
}

// SQL functions belong to one connection, so this must run before a statement from filterWhereSql
// that calls fido_filter_cond is prepared there.
void registerFilterFunctions(SqlConnection& connection) {
  // Deterministic: the same condition and columns always give the same answer (a date without a
  // zone is local time, which does not change while the program runs).
  connection.registerInPlaceScalarFunction(
      QStringLiteral("fido_filter_cond"), 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
      [](const SqlArgumentsView& args) {
        // The local pointer keeps the condition alive while the reference below is in use.
        const FilterNodePtr node = message_filter_sql_detail::conditionOf(args.utf8(0));
        const auto& c = static_cast<const FilterCondition&>(*node);
        return SqlValue(qint64(message_filter_sql_detail::judge(c, args) ? 1 : 0));
      });
}

}  // namespace lw
