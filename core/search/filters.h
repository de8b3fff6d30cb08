// Filter trees: conditions over a message's header, body, date and score, combined with and, or
// and not, and their stored JSON form. Trees are immutable and compared by identity; they are
// shared as std::shared_ptr<const FilterNode>.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <variant>

#include "core/runtime/enum_names.h"
#include "core/runtime/json.h"

namespace lw {

class MessageSummary;
class EcmaRegex;

enum class FilterField { from, fromName, fromAddress, to, subject, body, date, msgId, score };
enum class FilterRelation { equals, contains, startsWith, matchesRegex, lessThan, greaterThan };

template <>
struct EnumInfo<FilterField> {
  static constexpr const char* typeName = "FilterField";
  static constexpr std::array names{"from", "fromName", "fromAddress", "to",   "subject",
                                    "body", "date",     "msgId",       "score"};
};
template <>
struct EnumInfo<FilterRelation> {
  static constexpr const char* typeName = "FilterRelation";
  static constexpr std::array names{"equals",       "contains", "startsWith",
                                    "matchesRegex", "lessThan", "greaterThan"};
};

// The operand of a condition.
struct StringFilterValue {
  QString value;
};
struct IntFilterValue {
  qint64 value = 0;
};
struct DateFilterValue {
  QDateTime value;
};
using FilterValue = std::variant<StringFilterValue, IntFilterValue, DateFilterValue>;

// What a tree is judged against: a summary (borrowed; it must outlive the context) and the
// decoded body text when the caller loaded it.
class FilterContext {
 public:
  explicit FilterContext(const MessageSummary& summary, std::optional<QString> body = std::nullopt)
      : _summary(&summary), _body(std::move(body)) {}

  const MessageSummary& summary() const { return *_summary; }
  const std::optional<QString>& body() const { return _body; }

 private:
  const MessageSummary* _summary;
  std::optional<QString> _body;
};

class FilterNode;
using FilterNodePtr = std::shared_ptr<const FilterNode>;

class FilterNode {
 public:
  virtual ~FilterNode() = default;
  virtual bool evaluate(const FilterContext& context) const = 0;

 protected:
  FilterNode() = default;
  FilterNode(const FilterNode&) = delete;
  FilterNode& operator=(const FilterNode&) = delete;
};

// True for every message. One shared value.
class FilterAll final : public FilterNode {
 public:
  static std::shared_ptr<const FilterAll> instance();
  bool evaluate(const FilterContext& context) const override { return true; }

  // Use instance(); public only for make_shared.
  FilterAll() = default;
};

// True when every child is (true without children); stops at the first false child.
class FilterAnd final : public FilterNode {
 public:
  explicit FilterAnd(QList<FilterNodePtr> children) : _children(std::move(children)) {}
  const QList<FilterNodePtr>& children() const { return _children; }
  bool evaluate(const FilterContext& context) const override;

 private:
  QList<FilterNodePtr> _children;
};

// True when some child is (false without children); stops at the first true child.
class FilterOr final : public FilterNode {
 public:
  explicit FilterOr(QList<FilterNodePtr> children) : _children(std::move(children)) {}
  const QList<FilterNodePtr>& children() const { return _children; }
  bool evaluate(const FilterContext& context) const override;

 private:
  QList<FilterNodePtr> _children;
};

class FilterNot final : public FilterNode {
 public:
  explicit FilterNot(FilterNodePtr child) : _child(std::move(child)) {}
  const FilterNodePtr& child() const { return _child; }
  bool evaluate(const FilterContext& context) const override { return !_child->evaluate(context); }

 private:
  FilterNodePtr _child;
};

// One test of a field against an operand. Text tests compare lower-cased texts (a regular
// expression matches the text as it is, ignoring letter case); the score is tested as an
// integer and the date as an instant. The operand's derived forms (lower-cased text, compiled
// expression, parsed date) are prepared once here.
class FilterCondition final : public FilterNode {
 public:
  FilterCondition(FilterField field, FilterRelation relation, FilterValue value);
  ~FilterCondition() override;

  FilterField field() const { return _field; }
  FilterRelation relation() const { return _relation; }
  const FilterValue& value() const { return _value; }
  bool evaluate(const FilterContext& context) const override;

 private:
  bool testText(const QString& text) const;
  bool testInteger(qint64 n) const;
  bool testDate(const QDateTime& d) const;

  FilterField _field;
  FilterRelation _relation;
  FilterValue _value;
  // The operand as text (text and integer tests) and lower-cased (text tests).
  QString _operandText;
  QString _operandLower;
  // The compiled expression of a matchesRegex condition; empty when it does not compile.
  std::shared_ptr<const EcmaRegex> _regex;
  // The operand of a date test; absent when it is no date.
  std::optional<QDateTime> _operandDate;
  // The operand of an integer comparison; absent when it is no integer.
  std::optional<qint64> _operandInt;
};

// Whether some condition of the tree tests the field.
bool treeUsesField(const FilterNode& node, FilterField field);
// Whether the tree matches every message whatever its content.
bool matchesEverything(const FilterNode& node);

// Filter trees nest at most this deep ("and", "or" and "not" nodes above a leaf).
inline constexpr int kMaxFilterDepth = 256;

// {"op": ...} forms. Reading fails with a FormatError naming what is wrong; a tree nested deeper
// than kMaxFilterDepth fails with "Filter nested deeper than 256 levels".
FilterNodePtr filterNodeFromJson(const Json& map);
Json filterNodeToJson(const FilterNode& node);

// A date-time as "2024-03-05T07:08:09.000" (local) or "...Z" (UTC; other offsets are written as
// UTC); years outside 0..9999 with a sign and six digits.
QString filterDateToText(const QDateTime& dateTime);
// Reads the ISO-8601 forms written above and the usual variants (basic form, space or T, a
// fraction after "." or ",", Z or an offset); without a zone the text is local time. Fields out
// of range carry over (February 30 is March 1 or 2). Fails with a FormatError "Invalid date
// format" whose source is the text.
QDateTime filterDateFromText(const QString& text);

}  // namespace lw
