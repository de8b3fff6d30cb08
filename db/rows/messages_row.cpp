/*
 * Converts stored messages, their bodies and full-text rows to the message values, and turns
 * addressees, FTN data and sender date-times back into column text. A summary is assembled from
 * addressee columns, the written date and the reference list; a body from its text, raw bytes and
 * FTN JSON. Dates and FTN data each have a quick path for the usual form and a general one behind
 * it, and the two must agree, since callers can't tell which one ran. Addresses pass through a
 * per-thread cache when read from addressee columns, and are written as the text they were parsed
 * from where that is known.
 */
#include "db/rows/messages_row.h"

#include <QHash>
#include <algorithm>
#include <optional>
#include <string>

#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "core/text/utf8.h"
#include "db/converters.h"
#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(MessageRow, LW_MESSAGE_FIELDS, messagesTable)
LW_DEFINE_COMPANION(MessagesCompanion, LW_MESSAGE_FIELDS, messagesTable)
LW_DEFINE_ROW(MessageBodyRow, LW_MESSAGE_BODY_FIELDS, messageBodiesTable)
LW_DEFINE_COMPANION(MessageBodiesCompanion, LW_MESSAGE_BODY_FIELDS, messageBodiesTable)

// ---- full-text rows -----------------------------------------------------------------------------

namespace {
namespace messages_row_detail {

// With the prefix "m" the column "subject" is looked up as "m.subject", with an empty prefix as
// plain "subject". A column that the result lacks and one that holds NULL both give none.
std::optional<QString> ftColumn(const SqlRow& row, const QString& prefix, const char* name) {
  const QString key =
      prefix.isEmpty() ? QString::fromLatin1(name) : prefix + u'.' + QString::fromLatin1(name);
  const SqlValue* v = row.find(key);
  if (!v || v->isNull()) return std::nullopt;
  return v->toText();
}

}  // namespace messages_row_detail
}  // namespace

MessagesFt MessagesFt::fromRow(const SqlRow& row, const QString& prefix) {
  // The values are matched to members by position, and all four have the same type, so the order
  // must follow the declaration in the header; the compiler would accept a swap.
  return MessagesFt{messages_row_detail::ftColumn(row, prefix, "subject"),
                    messages_row_detail::ftColumn(row, prefix, "sender"),
                    messages_row_detail::ftColumn(row, prefix, "recipient"),
                    messages_row_detail::ftColumn(row, prefix, "body")};
}

QString MessagesFt::toString() const {
  return RowText(QStringLiteral("MessagesFt"))
      .add(u"subject", subject)
      .add(u"sender", sender)
      .add(u"recipient", recipient)
      .add(u"body", body)
      .finish();
}

Json MessagesFt::toJson() const {
  RowJson json;
  json.add(u"subject", subject)
      .add(u"sender", sender)
      .add(u"recipient", recipient)
      .add(u"body", body);
  return json.json();
}

size_t qHash(const MessagesFt& row, size_t seed) {
  // Covers the same four fields that operator== compares, so equal rows hash alike. The seed runs
  // through the fields in turn, and the pointers spare copying the texts.
  for (const auto* f : {&row.subject, &row.sender, &row.recipient, &row.body})
    seed = row_support::combine(seed, row_support::fieldHash(*f));
  return seed;
}

// ---- addressees ---------------------------------------------------------------------------------

QString addressColumnText(const FtnAddress& address) {
  return address.sourceText() ? *address.sourceText() : address.format();
}

namespace {
namespace messages_row_detail {

// The FTN address of a column text, parsed once per text for the recent texts of this thread (a
// page of summaries mostly repeats a few senders and addressees); FtnAddress::tryParse is a pure
// function of the text.
std::optional<FtnAddress> ftnAddressOfColumn(const QString& text) {
  thread_local QHash<QString, std::optional<FtnAddress>> cache;
  // A failed parse is cached as well, as an entry holding none, so a repeated bad text is not
  // parsed again. The result is returned by value and therefore outlives a later clear.
  if (const auto it = cache.constFind(text); it != cache.cend()) return *it;
  // Bounds the memory of a long-lived thread: a new text that finds 4096 entries empties the whole
  // cache and starts again. Hits return before this point and don't trigger it.
  if (cache.size() >= 4096) cache.clear();
  return *cache.insert(text, FtnAddress::tryParse(text));
}

}  // namespace messages_row_detail
}  // namespace

MessageAddressee addresseeFromColumns(const QString& name, const std::optional<QString>& ftn,
                                      const std::optional<QString>& raw) {
  // A text that does not parse costs only the FTN address; the name and the raw text are still
  // passed on.
  return MessageAddressee(name, ftn ? messages_row_detail::ftnAddressOfColumn(*ftn) : std::nullopt,
                          raw);
}

AddresseeColumns addresseeToColumns(const MessageAddressee& addressee) {
  std::optional<QString> ftn;
  // Taking the source text first lets an address that was read from a column go back as the same
  // text, even where its printed form differs.
  if (addressee.ftn()) ftn = addressColumnText(*addressee.ftn());
  return AddresseeColumns{addressee.name(), ftn, addressee.raw()};
}

// ---- the sender's date-time ---------------------------------------------------------------------

namespace {
namespace messages_row_detail {

// The width is a minimum: 7 at width 2 gives "07", while 12345 at width 4 keeps all five digits.
QString padded(int value, int width) {
  return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// A group that took no part in the match yields the fallback, which is how a date without a time
// gets 00:00:00.
int group(const EcmaMatch& m, int n, int otherwise = 0) {
  return m.hasCaptured(n) ? m.captured(n).toInt() : otherwise;
}

// The number of the ASCII digits at text[from, from + count), or -1 when one is no such digit.
int digitsAt(QStringView text, qsizetype from, qsizetype count) {
  // There is no bounds check here, so the caller must have made sure that from + count lies within
  // the text. A real number is at least 0, which leaves -1 free as the failure mark.
  int value = 0;
  for (qsizetype i = from; i < from + count; ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return -1;
    value = value * 10 + int(c - u'0');
  }
  return value;
}

// The fields of text in the stored form "YYYY-MM-DDTHH:MM:SS" (nothing else before or after),
// or none for any other text.
std::optional<NaiveDateTime> storedFields(QStringView text) {
  // The length is tested first because the index reads after it, and the digit reads up to
  // position 18, rely on it.
  if (text.size() != 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' ||
      text[13] != u':' || text[16] != u':')
    return std::nullopt;
  const int fields[6] = {digitsAt(text, 0, 4),  digitsAt(text, 5, 2),  digitsAt(text, 8, 2),
                         digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2)};
  // Only digits are checked here, not ranges: month 13 passes and is left to the caller's
  // orNullIfInvalid.
  for (int f : fields)
    if (f < 0) return std::nullopt;
  return NaiveDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}

}  // namespace messages_row_detail
}  // namespace

QString naiveToText(const NaiveDateTime& d) {
  // Years 0 to 9999, as every stored date has them, are written digit by digit; the others
  // (signed or wider years) through the padding below.
  const int fields[] = {d.month(), d.day(), d.hour(), d.minute(), d.second()};
  // The 0 to 99 test protects the digit arithmetic below, which has room for just two digits per
  // field and would produce other characters outside that range.
  if (d.year() >= 0 && d.year() <= 9999 &&
      std::all_of(std::begin(fields), std::end(fields), [](int f) { return f >= 0 && f <= 99; })) {
    char16_t text[19] = {0, 0, 0, 0, u'-', 0, 0, u'-', 0, 0, u'T', 0, 0, u':', 0, 0, u':', 0, 0};
    // Fills the year from its last digit backwards, so short years get leading zeros: 987 writes
    // 7, 8, 9 and then 0, giving "0987".
    for (int i = 3, year = d.year(); i >= 0; --i, year /= 10) text[i] = char16_t(u'0' + year % 10);
    for (int f = 0; f < 5; ++f) {
      // Each field takes two places plus a separator, hence the step of 3: the month (f = 0) lands
      // at 5 and 6, the seconds (f = 4) at 17 and 18.
      text[5 + 3 * f] = char16_t(u'0' + fields[f] / 10);
      text[6 + 3 * f] = char16_t(u'0' + fields[f] % 10);
    }
    // The array has no terminating zero, so the length must be given. QString copies the
    // characters, which lets the local array go out of scope.
    return QString(reinterpret_cast<const QChar*>(text), 19);
  }
  return messages_row_detail::padded(d.year(), 4) + u'-' +
         messages_row_detail::padded(d.month(), 2) + u'-' +
         messages_row_detail::padded(d.day(), 2) + u'T' + messages_row_detail::padded(d.hour(), 2) +
         u':' + messages_row_detail::padded(d.minute(), 2) + u':' +
         messages_row_detail::padded(d.second(), 2);
}

std::optional<NaiveDateTime> naiveFromTextOrNull(const QString& text) {
  // The stored form, read without the pattern below (which reads it the same way).
  if (const auto fields = messages_row_detail::storedFields(text)) return fields->orNullIfInvalid();
  static const EcmaRegex stored(
      QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})$"));
  if (const EcmaMatch m = stored.match(text)) {
    const NaiveDateTime value(messages_row_detail::group(m, 1), messages_row_detail::group(m, 2),
                              messages_row_detail::group(m, 3), messages_row_detail::group(m, 4),
                              messages_row_detail::group(m, 5), messages_row_detail::group(m, 6));
    return value.orNullIfInvalid();
  }
  // Only a stored-form text with impossible fields gives none; a text of another shape that this
  // reader can't match either throws a FormatError.
  return naiveFromText(text);
}

// The year group is greedy but gives digits back: in "20240305T070809" it first takes "202403",
// then shrinks to "2024" so that month 03 and day 05 can match. A fraction of a second is accepted
// and dropped.
NaiveDateTime naiveFromText(const QString& text) {
  // sign+year, month, day, [hour, [minute, [second, [fraction]]], [Z | sign, hours, [minutes]]]
  static const EcmaRegex iso(QStringLiteral(
      "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
      "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
  const EcmaMatch m = iso.match(text);
  if (!m) throw FormatError(QStringLiteral("Invalid date format"), text);
  const NaiveDateTime fields(messages_row_detail::group(m, 1), messages_row_detail::group(m, 2),
                             messages_row_detail::group(m, 3), messages_row_detail::group(m, 4),
                             messages_row_detail::group(m, 5), messages_row_detail::group(m, 6));
  // Group 8 is the zone as a whole. Without one the fields are returned as written, with no shift.
  if (!m.hasCaptured(8)) return fields;
  qint64 offsetSeconds = 0;
  // Group 9 is the sign and is captured for numeric offsets only, so "Z" keeps the offset at 0.
  // Missing offset minutes count as 0.
  if (m.hasCaptured(9)) {
    offsetSeconds = qint64(messages_row_detail::group(m, 10)) * 3600 +
                    qint64(messages_row_detail::group(m, 11)) * 60;
    if (m.captured(9) == u"-") offsetSeconds = -offsetSeconds;
  }
  // A zone ahead of UTC shows a later clock time, so its offset is subtracted: 07:08:09+02:30 has
  // an offset of 9000 seconds and becomes 04:38:09.
  return NaiveDateTime::fromDateTime(fields.asUtc().addSecs(-offsetSeconds));
}

// ---- FTN side data ------------------------------------------------------------------------------

namespace {
namespace messages_row_detail {

// A missing member and an explicit null count as the same, matching optionalString, which writes
// null for no text.
bool absent(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null();
}

// The member must exist, so callers test absent() first. The result refers into the given object
// and is valid only as long as that object is.
const Json& arrayMember(const Json& object, const char* key) {
  const Json& value = object.at(key);
  if (!value.is_array())
    throw TypeError(QStringLiteral("Expected a JSON array for \"%1\", found %2")
                        .arg(QLatin1StringView(key), jsonKindName(value)));
  return value;
}

QStringList textsOf(const Json& object, const char* key) {
  if (absent(object, key)) return {};
  return jsonToStringList(arrayMember(object, key));
}

QList<FtnAddress> addressesOf(const Json& object, const char* key) {
  QList<FtnAddress> out;
  if (absent(object, key)) return out;
  // The addresses that do parse keep their order; the skipped ones leave no gap.
  for (const Json& element : arrayMember(object, key))
    if (auto a = FtnAddress::tryParse(jsonToString(element))) out << *a;
  return out;
}

// An empty string is still a text here; only a missing or null member gives none.
std::optional<QString> textOf(const Json& object, const char* key) {
  if (absent(object, key)) return std::nullopt;
  return jsonToString(object.at(key));
}

Json addressArray(const QList<FtnAddress>& addresses) {
  Json out = Json::array();
  for (const FtnAddress& a : addresses) out.push_back(jsonString(addressColumnText(a)));
  return out;
}

Json optionalString(const std::optional<QString>& text) {
  return text ? jsonString(*text) : Json(nullptr);
}

// The FTN data as a tree of JSON values, written by the JSON library.
QString ftnExtrasTreeJson(const FtnMessageExtras& extras) {
  // Room for every member up front: an object's members are a vector of pairs with a constant
  // key, which a vector growing would copy, nested arrays and all.
  Json kludges = Json::object();
  kludges.get_ref<Json::object_t&>().reserve(size_t(extras.kludges().size()));
  // Assigning through the key is what makes a repeated kludge name keep its first place but take
  // the later values.
  for (const auto& [name, values] : extras.kludges())
    kludges[name.toStdString()] = jsonStringList(values);
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(6);
  // The order of these assignments is the order of the members in the text, and
  // FtnJsonWriter::write must keep to the same one.
  object["kludges"] = std::move(kludges);
  object["rawKludgeLines"] = jsonStringList(extras.rawKludgeLines());
  object["tearline"] = optionalString(extras.tearline());
  object["origin"] = optionalString(extras.origin());
  object["seenBy"] = addressArray(extras.seenBy());
  object["path"] = addressArray(extras.path());
  return writeJson(object);
}

// Writes the FTN data as JSON text as the JSON library writes ftnExtrasTreeJson's tree, without
// the tree: the same members in the same order, their texts made UTF-8 by the tree's own
// encoders (which write a lone surrogate as some valid character, so the library replaces
// nothing) and escaped alike. A kludge name given twice (which the tree keeps once, with the later values, at
// the first's place) makes it give up.
class FtnJsonWriter {
 public:
  // The buffer is only appended to and not reset, so a writer serves a single call.
  std::optional<QString> write(const FtnMessageExtras& extras) {
    _out.reserve(256);
    _out += "{\"kludges\":{";
    const QList<FtnKludge>& kludges = extras.kludges();
    for (qsizetype i = 0; i < kludges.size(); ++i) {
      // Compares each name with those before it, which needs no extra container. On a repeat the
      // half-written buffer is abandoned, and ftnExtrasToJson turns to the tree.
      for (qsizetype j = 0; j < i; ++j)
        if (kludges[j].first == kludges[i].first) return std::nullopt;
      if (i > 0) _out += ',';
      // The name is encoded with toUtf8, unlike the other texts, because the tree makes its keys
      // with toStdString, which encodes the same way.
      string(kludges[i].first.toUtf8());
      _out += ':';
      list(kludges[i].second);
    }
    _out += "},\"rawKludgeLines\":";
    list(extras.rawKludgeLines());
    _out += ",\"tearline\":";
    optional(extras.tearline());
    _out += ",\"origin\":";
    optional(extras.origin());
    _out += ",\"seenBy\":";
    addresses(extras.seenBy());
    _out += ",\"path\":";
    addresses(extras.path());
    _out += '}';
    return QString::fromUtf8(_out.data(), qsizetype(_out.size()));
  }

 private:
  void string(QStringView text) { string(encodeUtf8(text)); }

  // Expects finished UTF-8. Bytes from 0x80 up belong to multi-byte characters and pass through
  // unescaped; the unsigned cast matters because a signed char would make them negative and so
  // less than 0x20.
  void string(const QByteArray& utf8) {
    _out += '"';
    const char* at = utf8.constData();
    const char* const end = at + utf8.size();
    while (at < end) {
      // Bytes that need no escape are appended a run at a time.
      const char* const run = at;
      while (at < end && static_cast<unsigned char>(*at) >= 0x20 && *at != '"' && *at != '\\') ++at;
      _out.append(run, size_t(at - run));
      // The run stopped at a byte that needs an escape, or at the end. Consuming that byte here is
      // what moves the outer loop forward.
      if (at < end) escaped(static_cast<unsigned char>(*at++));
    }
    _out += '"';
  }

  void escaped(unsigned char c) {
    switch (c) {
      case '"':
        _out += "\\\"";
        break;
      case '\\':
        _out += "\\\\";
        break;
      case '\b':
        _out += "\\b";
        break;
      case '\f':
        _out += "\\f";
        break;
      case '\n':
        _out += "\\n";
        break;
      case '\r':
        _out += "\\r";
        break;
      case '\t':
        _out += "\\t";
        break;
      // Only control characters below 0x20 without a short escape arrive here, so two hex digits
      // after the fixed "00" are enough: 0x1b gives 1 and b.
      default: {
        constexpr char hex[] = "0123456789abcdef";
        _out += "\\u00";
        _out += hex[c >> 4];
        _out += hex[c & 0xF];
      }
    }
  }

  void list(const QStringList& texts) {
    _out += '[';
    for (qsizetype i = 0; i < texts.size(); ++i) {
      if (i > 0) _out += ',';
      string(texts[i]);
    }
    _out += ']';
  }

  void optional(const std::optional<QString>& text) {
    if (text)
      string(*text);
    else
      _out += "null";
  }

  void addresses(const QList<FtnAddress>& list) {
    _out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (i > 0) _out += ',';
      // Uses the same text as addressArray in the tree, so both forms store an address alike.
      string(addressColumnText(list[i]));
    }
    _out += ']';
  }

  std::string _out;
};

}  // namespace messages_row_detail
}  // namespace

std::optional<FtnMessageExtras> ftnExtrasFromJson(const std::optional<QString>& json) {
  // No stored JSON means no FTN data at all, which differs from an empty object: that gives extras
  // without content.
  if (!json) return std::nullopt;
  const Json object = parseJson(*json);
  if (!object.is_object())
    throw TypeError(
        QStringLiteral("Expected a JSON object of FTN data, found %1").arg(jsonKindName(object)));
  FtnMessageExtras::Fields f;
  if (!messages_row_detail::absent(object, "kludges")) {
    const Json& kludges = object.at("kludges");
    if (!kludges.is_object())
      throw TypeError(QStringLiteral("Expected a JSON object for \"kludges\", found %1")
                          .arg(jsonKindName(kludges)));
    // The kludge names are free keys, not a fixed set, so they are gathered by iterating, in the
    // order the parsed object holds them. Each value must itself be a list of strings.
    for (auto it = kludges.begin(); it != kludges.end(); ++it)
      f.kludges.append({QString::fromStdString(it.key()), jsonToStringList(it.value())});
  }
  f.rawKludgeLines = messages_row_detail::textsOf(object, "rawKludgeLines");
  f.tearline = messages_row_detail::textOf(object, "tearline");
  f.origin = messages_row_detail::textOf(object, "origin");
  f.seenBy = messages_row_detail::addressesOf(object, "seenBy");
  f.path = messages_row_detail::addressesOf(object, "path");
  return FtnMessageExtras(std::move(f));
}

std::optional<QString> ftnExtrasToJson(const std::optional<FtnMessageExtras>& extras) {
  if (!extras) return std::nullopt;
  // The direct writer gives none only for a repeated kludge name; the tree then settles which
  // values survive. A member added to one form has to be added to the other, or the stored text
  // would depend on which path ran.
  if (std::optional<QString> text = messages_row_detail::FtnJsonWriter().write(*extras))
    return text;
  return messages_row_detail::ftnExtrasTreeJson(*extras);
}

// ---- summaries and bodies -----------------------------------------------------------------------

MessageSummary summaryFromRow(const MessageRow& row) {
  MessageSummary::Fields f;
  // A reference into f, so filling the envelope through e fills the fields that are moved into the
  // summary at the end. The row's localFlags are not carried over.
  MessageEnvelope::Fields& e = f.envelope;
  e.from = addresseeFromColumns(row.fromName, row.fromFtn, row.fromRaw);
  e.to = addresseeFromColumns(row.toName, row.toFtn, row.toRaw);
  e.subject = row.subject;
  // NULL and an impossible calendar date both end up without a written date, but a text of no
  // known date form throws and fails the whole summary.
  if (row.writtenAt) e.writtenAt = naiveFromTextOrNull(*row.writtenAt);
  e.arrivedAt = dateTimeFromMillis(row.arrivedAt);
  // An id needs both of its columns; when either is NULL the message has none. The reply id below
  // follows the same rule.
  if (row.msgidOrigin && row.msgidSerial) e.msgId = FtnMsgId(*row.msgidOrigin, *row.msgidSerial);
  if (row.replyOrigin && row.replySerial)
    e.replyTo = FtnReplyId(*row.replyOrigin, *row.replySerial);
  e.nntpMessageId = row.nntpMessageId;
  // Most messages have no references: their column holds "[]", read without a JSON parse.
  if (row.nntpReferences != u"[]") e.references = stringListFromJson(row.nntpReferences);
  e.attrs = int(row.attrs);
  e.security = row.security;
  f.id = row.id;
  f.groupId = row.groupId;
  f.state = MessageState(row.isRead, row.isStarred, row.score);
  f.articleNumber = row.articleNumber;
  f.badMailReason = row.badMailReason;
  return MessageSummary(std::move(f));
}

MessageBody bodyFromRow(const MessageBodyRow& row) {
  // Building the array from pointer and size copies the bytes, so the body has its own storage and
  // does not share the row's buffer.
  EncodedText body(row.bodyText, QByteArray(row.bodyRaw.constData(), row.bodyRaw.size()),
                   row.bodyCodec, stringListFromJson(row.bodyWarnings));
  std::optional<QByteArray> rawBytes;
  // NULL stays absent, while a stored empty blob becomes a present but empty array.
  if (row.rawBytes) rawBytes = QByteArray(row.rawBytes->constData(), row.rawBytes->size());
  // Errors from malformed FTN JSON are not caught here, so they fail the whole body and not just
  // its side data.
  return MessageBody(row.messageId, std::move(body), ftnExtrasFromJson(row.ftnJson),
                     stringListFromJson(row.rawHeaderLines), std::move(rawBytes));
}

}  // namespace lw
