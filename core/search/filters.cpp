/*
 * Reads filter trees from JSON, writes them back and evaluates them against a message summary and
 * an optional body. Reading recurses through readNode, which checks the shape of each object
 * before building an immutable node. A condition prepares its operand once in its constructor, so
 * evaluation just picks the message's field and runs the text, integer or date test on it. An
 * operand that does not suit its field makes the condition false instead of failing. The date
 * functions at the end serve both the stored form and the date operands.
 */
#include "core/search/filters.h"

#include <QDate>
#include <QTime>

#include "core/model/message_types.h"
#include "core/runtime/errors.h"
#include "core/runtime/naive_date_time.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {
namespace {
namespace filters_detail {

// A JSON value as error texts show it: a string as its text, anything else as compact JSON.
QString shownValue(const Json& value) {
  if (value.is_string()) return jsonToString(value);
  return writeJson(value);
}

[[noreturn]] void expectedObject(const char* place, const Json& found) {
  throw FormatError(QStringLiteral("Expected object at ") + QLatin1StringView(place) +
                    QStringLiteral(", got ") + shownValue(found));
}

// A missing key and an explicit null both come back as the shared null, so callers test one case.
// The result is a reference into the map, which must outlive it.
const Json& member(const Json& map, const char* key) {
  static const Json kNull;
  const auto it = map.find(key);
  return it == map.end() ? kNull : *it;
}

// An integer written in decimal with an optional sign, within 64 bits.
std::optional<qint64> readInteger(const QString& text) {
  // The pattern settles the spelling and toLongLong the range: "+7" gives 7, "7.0" fails the
  // pattern, and "9223372036854775808" passes it but overflows, so it gives nothing.
  static const EcmaRegex integer(QStringLiteral("^[+-]?[0-9]+$"));
  if (!integer.test(text)) return std::nullopt;
  bool ok = false;
  const qint64 n = text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return n;
}

// Turns the FormatError into an absent value, so a condition whose text is no date can still be
// built and simply does not match.
std::optional<QDateTime> readDate(const QString& text) {
  try {
    return filterDateFromText(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// Expects a number that is not negative, since the padding goes before a minus sign: -5 at width 4
// would give "00-5". A number longer than the width keeps its digits.
QString paddedNumber(qint64 n, int width) {
  return QString::number(n).rightJustified(width, u'0');
}

FilterNodePtr readNode(const Json& map, int depth);

QList<FilterNodePtr> readChildren(const Json& map, const char* op, int depth) {
  QList<FilterNodePtr> children;
  const Json& list = member(map, "children");
  // A missing list counts as an empty one, which makes an "and" true and an "or" false for every
  // message.
  if (list.is_null()) return children;
  if (!list.is_array()) {
    throw FormatError(QStringLiteral("Expected list at ") + QLatin1StringView(op) +
                      QStringLiteral(".children, got ") + shownValue(list));
  }
  for (const Json& child : list) {
    // Checked here as well as in readNode so that the error names "children[]" and not "root".
    if (!child.is_object()) expectedObject("children[]", child);
    children.append(readNode(child, depth + 1));
  }
  return children;
}

FilterValue readValue(const Json& value) {
  if (!value.is_object()) expectedObject("cond.value", value);
  const Json& type = member(value, "type");
  const Json& content = member(value, "value");
  if (type == "string") {
    if (!content.is_string()) {
      throw FormatError(QStringLiteral("Expected a text string value, got ") + shownValue(content));
    }
    return StringFilterValue{jsonToString(content)};
  }
  if (type == "int") {
    // A JSON integer may be held as unsigned 64-bit. Without the range test 9223372036854775808
    // would wrap to a negative operand when read as qint64.
    if (!content.is_number_integer() ||
        (content.is_number_unsigned() &&
         content.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))) {
      throw FormatError(QStringLiteral("Expected an integer int value, got ") +
                        shownValue(content));
    }
    return IntFilterValue{content.get<qint64>()};
  }
  if (type == "date") {
    if (!content.is_string()) {
      throw FormatError(QStringLiteral("Expected a text date value, got ") + shownValue(content));
    }
    return DateFilterValue{filterDateFromText(jsonToString(content))};
  }
  throw FormatError(QStringLiteral("Unknown filter value type: ") + shownValue(type));
}

// The last branch takes whatever is neither text nor integer for a date; a fourth alternative in
// FilterValue needs its own branch, or std::get throws.
Json valueToJson(const FilterValue& value) {
  Json out = Json::object();
  if (const auto* s = std::get_if<StringFilterValue>(&value)) {
    out["type"] = "string";
    out["value"] = jsonString(s->value);
  } else if (const auto* i = std::get_if<IntFilterValue>(&value)) {
    out["type"] = "int";
    out["value"] = i->value;
  } else {
    out["type"] = "date";
    out["value"] = jsonString(filterDateToText(std::get<DateFilterValue>(value).value));
  }
  return out;
}

// The text that msgId conditions search: origin and serial with one space between them, else the
// NNTP id. A message with neither is tested as empty text.
QString msgIdText(const MessageSummary& summary) {
  if (summary.msgId()) return summary.msgId()->origin() + u' ' + summary.msgId()->serial();
  if (summary.nntpMessageId()) return *summary.nntpMessageId();
  return QString();
}

}  // namespace filters_detail
}  // namespace

std::shared_ptr<const FilterAll> FilterAll::instance() {
  static const std::shared_ptr<const FilterAll> all = std::make_shared<const FilterAll>();
  return all;
}

bool FilterAnd::evaluate(const FilterContext& context) const {
  // Children are called without a null check, here and in the other tree walks, so a tree must be
  // built from non-null nodes.
  for (const FilterNodePtr& child : _children) {
    if (!child->evaluate(context)) return false;
  }
  return true;
}

bool FilterOr::evaluate(const FilterContext& context) const {
  for (const FilterNodePtr& child : _children) {
    if (child->evaluate(context)) return true;
  }
  return false;
}

FilterCondition::FilterCondition(FilterField field, FilterRelation relation, FilterValue value)
    : _field(field), _relation(relation), _value(std::move(value)) {
  if (const auto* s = std::get_if<StringFilterValue>(&_value)) {
    _operandText = s->value;
  } else if (const auto* i = std::get_if<IntFilterValue>(&_value)) {
    _operandText = QString::number(i->value);
  } else {
    const QDateTime& d = std::get<DateFilterValue>(_value).value;
    _operandText = filterDateToText(d);
    _operandDate = d;
  }
  const bool dateValue = std::holds_alternative<DateFilterValue>(_value);
  // A date condition needs just _operandDate, so the other derived forms stay empty. An integer
  // operand leaves the date absent as well, and testDate then answers false.
  if (_field == FilterField::date) {
    if (const auto* s = std::get_if<StringFilterValue>(&_value))
      _operandDate = filters_detail::readDate(s->value);
    return;
  }
  const bool integerTest = _field == FilterField::score;
  if (integerTest && dateValue) return;  // never true
  _operandLower = lowerCase(_operandText);
  // The operand's type need not be an integer: the text "10" is compared with a score as the
  // number 10, while "ten" leaves _operandInt absent and fails the numeric relations.
  if (integerTest) _operandInt = filters_detail::readInteger(_operandText);
  if (_relation == FilterRelation::matchesRegex) {
    try {
      RegexOptions options;
      options.caseInsensitive = !integerTest;
      _regex = std::make_shared<const EcmaRegex>(_operandText, options);
    } catch (const Error&) {
      // A null expression makes the condition false. Were the error let through, one bad pattern
      // would stop readNode from loading the whole tree.
      _regex.reset();
    }
  }
}

FilterCondition::~FilterCondition() = default;

bool FilterCondition::evaluate(const FilterContext& context) const {
  const MessageSummary& s = context.summary();
  switch (_field) {
    case FilterField::from:
      return testText(s.from().display());
    case FilterField::fromName:
      return testText(s.from().name());
    case FilterField::fromAddress:
      return testText(s.from().addressText());
    case FilterField::to:
      return testText(s.to().display());
    case FilterField::subject:
      return testText(s.subject());
    case FilterField::body:
      // Without a loaded body the condition is false, and a "not" around it is therefore true.
      // treeUsesField with FilterField::body tells a caller beforehand whether the body matters.
      return context.body() ? testText(*context.body()) : false;
    case FilterField::date:
      try {
        // The written time is taken as local time here, whereas messageSortKey reads it as UTC.
        // The arrival stands in when there is no written time.
        return testDate(s.writtenAt() ? s.writtenAt()->asLocal() : s.arrivedAt());
      } catch (const RangeError&) {
        return false;  // a written date beyond every instant
      }
    case FilterField::msgId:
      return testText(filters_detail::msgIdText(s));
    case FilterField::score:
      return testInteger(s.state().score());
  }
  return false;
}

// Operands of the other types take part through their text, so a date operand on a subject is
// compared as "2024-03-05t07:08:09.000" after lower-casing.
bool FilterCondition::testText(const QString& text) const {
  if (_relation == FilterRelation::matchesRegex) return _regex && _regex->test(text);
  const QString lower = lowerCase(text);
  switch (_relation) {
    case FilterRelation::equals:
      return lower == _operandLower;
    case FilterRelation::contains:
      return lower.contains(_operandLower);
    case FilterRelation::startsWith:
      return lower.startsWith(_operandLower);
    case FilterRelation::lessThan:
      // Order is by UTF-16 code units, not by language or numeric value: "10" comes before "9".
      return lower < _operandLower;
    case FilterRelation::greaterThan:
      return _operandLower < lower;
    case FilterRelation::matchesRegex:
      break;
  }
  return false;
}

// Two views of the score are used. contains, startsWith and matchesRegex look at its decimal
// digits, so 125 contains "2"; the other relations compare numbers. An operand "+7" therefore
// equals 7, yet the digits "7" do not contain it.
bool FilterCondition::testInteger(qint64 n) const {
  if (std::holds_alternative<DateFilterValue>(_value)) return false;
  switch (_relation) {
    case FilterRelation::contains:
      return QString::number(n).contains(_operandText);
    case FilterRelation::startsWith:
      return QString::number(n).startsWith(_operandText);
    case FilterRelation::matchesRegex:
      return _regex && _regex->test(QString::number(n));
    case FilterRelation::equals:
      return _operandInt && n == *_operandInt;
    case FilterRelation::lessThan:
      return _operandInt && n < *_operandInt;
    case FilterRelation::greaterThan:
      return _operandInt && n > *_operandInt;
  }
  return false;
}

// Compares instants to the millisecond, whatever zone each side is in. The operand "2024-03-05"
// thus equals just local midnight of that day, not the whole day. The text relations give false.
bool FilterCondition::testDate(const QDateTime& d) const {
  if (!_operandDate) return false;
  switch (_relation) {
    case FilterRelation::equals:
      return d.toMSecsSinceEpoch() == _operandDate->toMSecsSinceEpoch();
    case FilterRelation::lessThan:
      return d.toMSecsSinceEpoch() < _operandDate->toMSecsSinceEpoch();
    case FilterRelation::greaterThan:
      return d.toMSecsSinceEpoch() > _operandDate->toMSecsSinceEpoch();
    default:
      return false;
  }
}

// Walks depth first and stops at the first hit. A new node type with children must be added here,
// or the conditions below it go unnoticed.
bool treeUsesField(const FilterNode& node, FilterField field) {
  if (const auto* c = dynamic_cast<const FilterCondition*>(&node)) return c->field() == field;
  if (const auto* n = dynamic_cast<const FilterNot*>(&node))
    return treeUsesField(*n->child(), field);
  const QList<FilterNodePtr>* children = nullptr;
  if (const auto* a = dynamic_cast<const FilterAnd*>(&node)) children = &a->children();
  if (const auto* o = dynamic_cast<const FilterOr*>(&node)) children = &o->children();
  if (children) {
    for (const FilterNodePtr& child : *children) {
      if (treeUsesField(*child, field)) return true;
    }
  }
  return false;
}

// Judges by structure alone, and true is the answer that needs proof. A "not" gives false whatever
// its child, and so does an "or" of a condition and its negation, though that matches every
// message.
bool matchesEverything(const FilterNode& node) {
  if (dynamic_cast<const FilterAll*>(&node)) return true;
  if (const auto* c = dynamic_cast<const FilterCondition*>(&node)) {
    const auto* s = std::get_if<StringFilterValue>(&c->value());
    // Each text contains, starts with and matches an empty operand, but equals it just when empty
    // itself. Dates are left out because an empty text is no date and testDate rejects these
    // relations.
    return s && s->value.isEmpty() && c->field() != FilterField::date &&
           (c->relation() == FilterRelation::contains ||
            c->relation() == FilterRelation::startsWith ||
            c->relation() == FilterRelation::matchesRegex);
  }
  if (const auto* o = dynamic_cast<const FilterOr*>(&node)) {
    for (const FilterNodePtr& child : o->children()) {
      if (matchesEverything(*child)) return true;
    }
    return false;
  }
  if (const auto* a = dynamic_cast<const FilterAnd*>(&node)) {
    for (const FilterNodePtr& child : a->children()) {
      if (!matchesEverything(*child)) return false;
    }
    // An "and" without children arrives here and counts as matching everything, in step with
    // evaluate.
    return true;
  }
  return false;
}

namespace {
namespace filters_detail {

FilterNodePtr readNode(const Json& map, int depth) {
  // Tested before anything else, so the recursion depth stays bounded whatever the input. The root
  // is level 1: a node at level 256 is read, one at level 257 fails.
  if (depth > kMaxFilterDepth)
    throw FormatError(QStringLiteral("Filter nested deeper than ") +
                      QString::number(kMaxFilterDepth) + QStringLiteral(" levels"));
  if (!map.is_object()) filters_detail::expectedObject("root", map);
  // A missing op reads as null, equals none of the names below and ends in the unknown op error.
  const Json& op = filters_detail::member(map, "op");
  if (op == "all") return FilterAll::instance();
  if (op == "and")
    return std::make_shared<const FilterAnd>(filters_detail::readChildren(map, "and", depth));
  if (op == "or")
    return std::make_shared<const FilterOr>(filters_detail::readChildren(map, "or", depth));
  if (op == "not") {
    const Json& child = filters_detail::member(map, "child");
    if (!child.is_object()) filters_detail::expectedObject("not.child", child);
    return std::make_shared<const FilterNot>(readNode(child, depth + 1));
  }
  if (op == "cond") {
    const Json& fieldName = filters_detail::member(map, "field");
    // The name is looked up just for strings, so a number or a missing field takes the same error
    // path as an unknown name.
    const auto field = fieldName.is_string() ? tryEnumFromName<FilterField>(jsonToString(fieldName))
                                             : std::nullopt;
    if (!field)
      throw FormatError(QStringLiteral("Unknown field: ") + filters_detail::shownValue(fieldName));
    const Json& relationName = filters_detail::member(map, "relation");
    const auto relation = relationName.is_string()
                              ? tryEnumFromName<FilterRelation>(jsonToString(relationName))
                              : std::nullopt;
    if (!relation) {
      throw FormatError(QStringLiteral("Unknown relation: ") +
                        filters_detail::shownValue(relationName));
    }
    return std::make_shared<const FilterCondition>(
        *field, *relation, filters_detail::readValue(filters_detail::member(map, "value")));
  }
  throw FormatError(QStringLiteral("Unknown filter op: ") + filters_detail::shownValue(op));
}

}  // namespace filters_detail
}  // namespace

FilterNodePtr filterNodeFromJson(const Json& map) {
  return filters_detail::readNode(map, 1);
}

// Writes the shape that readNode accepts, so a new node type needs a branch in both. A condition
// stores its original operand, not the forms derived from it.
Json filterNodeToJson(const FilterNode& node) {
  Json out = Json::object();
  if (dynamic_cast<const FilterAll*>(&node)) {
    out["op"] = "all";
  } else if (const auto* a = dynamic_cast<const FilterAnd*>(&node)) {
    out["op"] = "and";
    // Set before the loop so that a node without children is written with an empty list.
    out["children"] = Json::array();
    for (const FilterNodePtr& child : a->children())
      out["children"].push_back(filterNodeToJson(*child));
  } else if (const auto* o = dynamic_cast<const FilterOr*>(&node)) {
    out["op"] = "or";
    out["children"] = Json::array();
    for (const FilterNodePtr& child : o->children())
      out["children"].push_back(filterNodeToJson(*child));
  } else if (const auto* n = dynamic_cast<const FilterNot*>(&node)) {
    out["op"] = "not";
    out["child"] = filterNodeToJson(*n->child());
  } else if (const auto* c = dynamic_cast<const FilterCondition*>(&node)) {
    out["op"] = "cond";
    out["field"] = enumName(c->field()).toStdString();
    out["relation"] = enumName(c->relation()).toStdString();
    out["value"] = filters_detail::valueToJson(c->value());
  } else {
    throw ArgumentError(QStringLiteral("A filter node of an unknown kind cannot be written"));
  }
  return out;
}

QString filterDateToText(const QDateTime& dateTime) {
  const bool local = dateTime.timeSpec() == Qt::LocalTime;
  // Offsets and named zones are converted to UTC, which keeps the instant but not the zone.
  const QDateTime d = local ? dateTime : dateTime.toUTC();
  const QDate date = d.date();
  const QTime time = d.time();
  // QDate has no year 0: its year -1 is year 0 of the ISO calendar.
  const qint64 year = date.year() < 0 ? date.year() + 1 : date.year();
  QString out;
  // 2024 gives "2024", -45 gives "-0045" and 12024 gives "+012024". The sign is written apart from
  // the padded magnitude because paddedNumber cannot take a negative number.
  if (year >= 0 && year <= 9999) {
    out = filters_detail::paddedNumber(year, 4);
  } else if (year < 0 && year >= -9999) {
    out = u'-' + filters_detail::paddedNumber(-year, 4);
  } else {
    out = (year < 0 ? u'-' : u'+') + filters_detail::paddedNumber(year < 0 ? -year : year, 6);
  }
  out += u'-' + filters_detail::paddedNumber(date.month(), 2) + u'-' +
         filters_detail::paddedNumber(date.day(), 2) + u'T' +
         filters_detail::paddedNumber(time.hour(), 2) + u':' +
         filters_detail::paddedNumber(time.minute(), 2) + u':' +
         filters_detail::paddedNumber(time.second(), 2) + u'.' +
         filters_detail::paddedNumber(time.msec(), 3);
  // The missing "Z" is what makes filterDateFromText read the text as local time again.
  if (!local) out += u'Z';
  return out;
}

QDateTime filterDateFromText(const QString& text) {
  // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the whole zone and 9 to 11 the
  // sign, hours and minutes of an offset. A zone is accepted just after a time, so "2024-03-05Z"
  // is invalid.
  static const EcmaRegex iso(QStringLiteral(
      "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
      "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
  const auto invalid = [&text]() {
    return FormatError(QStringLiteral("Invalid date format"), text);
  };
  const EcmaMatch m = iso.match(text);
  if (!m) throw invalid();
  // Parts left out count as 0, so "2024-03-05T07" means 07:00:00.
  const auto number = [&m](int group) {
    return m.hasCaptured(group) ? m.captured(group).toInt() : 0;
  };
  qint64 millis = 0;
  // The fraction is cut or filled to three digits before it is read: "5" becomes 500 ms and
  // "123456" becomes 123 ms.
  if (m.hasCaptured(7)) millis = m.captured(7).left(3).leftJustified(3, u'0').toInt();
  try {
    const NaiveDateTime fields(number(1), number(2), number(3), number(4), number(5), number(6));
    if (!m.hasCaptured(8)) return fields.asLocal().addMSecs(millis);
    qint64 offsetMinutes = 0;
    if (m.hasCaptured(9)) {
      offsetMinutes = qint64(number(10)) * 60 + number(11);
      // The sign covers hours and minutes together: "-05:30" is -330 minutes.
      if (m.captured(9) == u"-") offsetMinutes = -offsetMinutes;
    }
    // An offset says how far local time is ahead of UTC, so it is subtracted: 12:00+02:00 becomes
    // 10:00 UTC.
    return fields.asUtc().addMSecs(millis - offsetMinutes * 60'000);
  } catch (const RangeError&) {
    // Gives callers one error type to handle; readDate, for one, catches just FormatError.
    throw invalid();
  }
}

}  // namespace lw
