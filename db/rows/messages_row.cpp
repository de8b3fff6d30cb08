#include "db/rows/messages_row.h"

#include "core/runtime/errors.h"
#include "core/text/regex.h"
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
  for (const auto* f : {&row.subject, &row.sender, &row.recipient, &row.body})
    seed = row_support::combine(seed, row_support::fieldHash(*f));
  return seed;
}

// ---- addressees ---------------------------------------------------------------------------------

QString addressColumnText(const FtnAddress& address) {
  return address.sourceText() ? *address.sourceText() : address.format();
}

MessageAddressee addresseeFromColumns(const QString& name, const std::optional<QString>& ftn,
                                      const std::optional<QString>& raw) {
  return MessageAddressee(name, ftn ? FtnAddress::tryParse(*ftn) : std::nullopt, raw);
}

AddresseeColumns addresseeToColumns(const MessageAddressee& addressee) {
  std::optional<QString> ftn;
  if (addressee.ftn()) ftn = addressColumnText(*addressee.ftn());
  return AddresseeColumns{addressee.name(), ftn, addressee.raw()};
}

// ---- the sender's date-time ---------------------------------------------------------------------

namespace {
namespace messages_row_detail {

QString padded(int value, int width) {
  return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

int group(const EcmaMatch& m, int n, int otherwise = 0) {
  return m.hasCaptured(n) ? m.captured(n).toInt() : otherwise;
}

}  // namespace messages_row_detail
}  // namespace

QString naiveToText(const NaiveDateTime& d) {
  return messages_row_detail::padded(d.year(), 4) + u'-' +
         messages_row_detail::padded(d.month(), 2) + u'-' +
         messages_row_detail::padded(d.day(), 2) + u'T' + messages_row_detail::padded(d.hour(), 2) +
         u':' + messages_row_detail::padded(d.minute(), 2) + u':' +
         messages_row_detail::padded(d.second(), 2);
}

std::optional<NaiveDateTime> naiveFromTextOrNull(const QString& text) {
  static const EcmaRegex stored(
      QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})$"));
  if (const EcmaMatch m = stored.match(text)) {
    const NaiveDateTime value(messages_row_detail::group(m, 1), messages_row_detail::group(m, 2),
                              messages_row_detail::group(m, 3), messages_row_detail::group(m, 4),
                              messages_row_detail::group(m, 5), messages_row_detail::group(m, 6));
    return value.orNullIfInvalid();
  }
  return naiveFromText(text);
}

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
  if (!m.hasCaptured(8)) return fields;
  qint64 offsetSeconds = 0;
  if (m.hasCaptured(9)) {
    offsetSeconds = qint64(messages_row_detail::group(m, 10)) * 3600 +
                    qint64(messages_row_detail::group(m, 11)) * 60;
    if (m.captured(9) == u"-") offsetSeconds = -offsetSeconds;
  }
  return NaiveDateTime::fromDateTime(fields.asUtc().addSecs(-offsetSeconds));
}

// ---- FTN side data ------------------------------------------------------------------------------

namespace {
namespace messages_row_detail {

bool absent(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null();
}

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
  for (const Json& element : arrayMember(object, key))
    if (auto a = FtnAddress::tryParse(jsonToString(element))) out << *a;
  return out;
}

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

}  // namespace messages_row_detail
}  // namespace

std::optional<FtnMessageExtras> ftnExtrasFromJson(const std::optional<QString>& json) {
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
  // Room for every member up front: an object's members are a vector of pairs with a constant
  // key, which a vector growing would copy, nested arrays and all.
  Json kludges = Json::object();
  kludges.get_ref<Json::object_t&>().reserve(size_t(extras->kludges().size()));
  for (const auto& [name, values] : extras->kludges())
    kludges[name.toStdString()] = jsonStringList(values);
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(6);
  object["kludges"] = std::move(kludges);
  object["rawKludgeLines"] = jsonStringList(extras->rawKludgeLines());
  object["tearline"] = messages_row_detail::optionalString(extras->tearline());
  object["origin"] = messages_row_detail::optionalString(extras->origin());
  object["seenBy"] = messages_row_detail::addressArray(extras->seenBy());
  object["path"] = messages_row_detail::addressArray(extras->path());
  return writeJson(object);
}

// ---- summaries and bodies -----------------------------------------------------------------------

MessageSummary summaryFromRow(const MessageRow& row) {
  MessageSummary::Fields f;
  MessageEnvelope::Fields& e = f.envelope;
  e.from = addresseeFromColumns(row.fromName, row.fromFtn, row.fromRaw);
  e.to = addresseeFromColumns(row.toName, row.toFtn, row.toRaw);
  e.subject = row.subject;
  if (row.writtenAt) e.writtenAt = naiveFromTextOrNull(*row.writtenAt);
  e.arrivedAt = dateTimeFromMillis(row.arrivedAt);
  if (row.msgidOrigin && row.msgidSerial) e.msgId = FtnMsgId(*row.msgidOrigin, *row.msgidSerial);
  if (row.replyOrigin && row.replySerial)
    e.replyTo = FtnReplyId(*row.replyOrigin, *row.replySerial);
  e.nntpMessageId = row.nntpMessageId;
  e.references = stringListFromJson(row.nntpReferences);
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
  EncodedText body(row.bodyText, QByteArray(row.bodyRaw.constData(), row.bodyRaw.size()),
                   row.bodyCodec, stringListFromJson(row.bodyWarnings));
  std::optional<QByteArray> rawBytes;
  if (row.rawBytes) rawBytes = QByteArray(row.rawBytes->constData(), row.rawBytes->size());
  return MessageBody(row.messageId, std::move(body), ftnExtrasFromJson(row.ftnJson),
                     stringListFromJson(row.rawHeaderLines), std::move(rawBytes));
}

}  // namespace lw
