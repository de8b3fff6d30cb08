/*
 * Builds, copies, compares and hashes the message values and derives text keys from their ids.
 * Envelope fields sit behind a shared pointer to const data, so a change of security makes a new
 * set and swaps this object's pointer, while a change of state copies a summary and goes on
 * sharing the envelope. An incoming message becomes a summary through fromIncoming, which edits
 * its own copy of those fields before they are wrapped again. Kludge lookups share one search
 * helper, and both id types share one split.
 */
#include "core/model/message_types.h"

#include "core/text/text.h"

namespace lw {
namespace {
namespace message_types_detail {

template <typename Id>
std::optional<Id> parseKludgeId(const QString& text) {
  const QString trimmed = trimText(text);
  // The last space divides the text, so an origin may hold spaces itself. In "2:5020/1  1a2b" the
  // last of the two spaces is the cut; the other stays at the end of the left part until trimRight
  // drops it.
  const qsizetype space = trimmed.lastIndexOf(u' ');
  if (space < 0) return std::nullopt;
  return Id(trimRight(QStringView(trimmed).left(space)), trimmed.mid(space + 1));
}

// The pointer aims into the caller's list and holds only while that list lives unchanged. Null
// means the name is missing; a name without values still gives a pointer, so callers test for
// both. The comparison is exact, hence names must come in upper case.
const QStringList* kludgeValues(const QList<FtnKludge>& kludges, const QString& name) {
  for (const FtnKludge& k : kludges) {
    if (k.first == name) return &k.second;
  }
  return nullptr;
}

size_t hashOptionalText(const std::optional<QString>& text, size_t seed) {
  // An absent text hashes a fixed number, so that it is not simply treated as an empty string,
  // from which equality tells it apart.
  return text ? qHash(*text, seed) : ::qHash(0x5eed, seed);
}

}  // namespace message_types_detail
}  // namespace

QString MessageAddressee::addressText() const {
  if (_ftn) return _ftn->format();
  if (_raw) return *_raw;
  return QString();
}

QString MessageAddressee::display() const {
  if (_ftn) return _name + QStringLiteral(", ") + _ftn->format();
  // An empty raw address falls through to the bare name, which avoids printing "Name <>".
  if (_raw && !_raw->isEmpty()) return _name + QStringLiteral(" <") + *_raw + u'>';
  return _name;
}

// Each part's hash seeds the next. The parts are the three that operator== compares; a field added
// there belongs here too.
size_t qHash(const MessageAddressee& value, size_t seed) {
  size_t h = qHash(value.name(), seed);
  h = value.ftn() ? qHash(*value.ftn(), h) : ::qHash(0x5eed, h);
  return message_types_detail::hashOptionalText(value.raw(), h);
}

size_t qHash(const MessageState& value, size_t seed) {
  return qHashMulti(seed, value.isRead(), value.isStarred(), value.score());
}

std::optional<FtnMsgId> FtnMsgId::tryParse(const QString& text) {
  return message_types_detail::parseKludgeId<FtnMsgId>(text);
}

std::optional<FtnReplyId> FtnReplyId::tryParse(const QString& text) {
  return message_types_detail::parseKludgeId<FtnReplyId>(text);
}

size_t qHash(const FtnMsgId& value, size_t seed) {
  return qHashMulti(seed, value.origin(), value.serial());
}

size_t qHash(const FtnReplyId& value, size_t seed) {
  // Salted apart from FtnMsgId: the two never compare equal.
  return qHashMulti(seed, value.origin(), value.serial(), 1);
}

std::optional<QString> FtnMessageExtras::kludge(const QString& name) const {
  // toUpper shares the name's data when it is upper case already, as callers' names are.
  const QStringList* values = message_types_detail::kludgeValues(_f.kludges, name.toUpper());
  if (!values || values->isEmpty()) return std::nullopt;
  return values->first();
}

std::optional<QString> FtnMessageExtras::declaredCharset() const {
  // Presence decides, not content: a CHRS kludge whose first value is empty still hides CHARSET.
  if (auto chrs = kludge(QStringLiteral("CHRS"))) return chrs;
  return kludge(QStringLiteral("CHARSET"));
}

FtnFlags FtnMessageExtras::flags() const {
  const QStringList* values =
      message_types_detail::kludgeValues(_f.kludges, QStringLiteral("FLAGS"));
  if (!values || values->isEmpty()) return FtnFlags::empty();
  return FtnFlags::parse(values->join(u' '));
}

bool MessageEnvelope::sameEnvelope(const MessageEnvelope& other) const {
  return _e == other._e || *_e == *other._e;
}

void MessageEnvelope::setSecurity(SessionSecurity security) {
  // Leaving early keeps the fields shared, which spares a copy and lets sameEnvelope go on
  // answering by pointer.
  if (_e->security == security) return;
  Fields e = *_e;
  e.security = security;
  _e = std::make_shared<const Fields>(std::move(e));
}

IncomingMessage::IncomingMessage(Fields f)
    : MessageEnvelope(std::move(f.envelope)),
      _serverId(f.serverId),
      _area(std::move(f.area)),
      _articleNumber(f.articleNumber),
      _ownPost(f.ownPost),
      _body(std::move(f.body)),
      _extras(std::move(f.extras)),
      _rawHeaderLines(std::move(f.rawHeaderLines)),
      _rawBytes(std::move(f.rawBytes)) {}

IncomingMessage::Fields IncomingMessage::fields() const {
  // The values are matched to Fields by position, so this order must follow the declaration order
  // there.
  return {envelopeFields(), _serverId,       _area,    _articleNumber, _ownPost, _body,
          _extras,          _rawHeaderLines, _rawBytes};
}

IncomingMessage IncomingMessage::withSecurity(SessionSecurity security) const& {
  Fields f = fields();
  f.envelope.security = security;
  return IncomingMessage(std::move(f));
}

// Changes this message first and then gives it away. Its body and other own parts move out, while
// the envelope stays readable here and already shows the new security.
IncomingMessage IncomingMessage::withSecurity(SessionSecurity security) && {
  setSecurity(security);
  return std::move(*this);
}

MessageSummary::MessageSummary(Fields f)
    : MessageEnvelope(std::move(f.envelope)),
      _id(f.id),
      _groupId(f.groupId),
      _state(f.state),
      _articleNumber(f.articleNumber),
      _badMailReason(f.badMailReason) {}

MessageSummary MessageSummary::fromIncoming(const IncomingMessage& message, qint64 groupId) {
  MessageEnvelope::Fields e = message.envelopeFields();
  // Only the copy loses the date; the incoming message keeps what it was delivered with.
  if (e.writtenAt && !e.writtenAt->isCalendarValid()) e.writtenAt.reset();
  return MessageSummary({.envelope = std::move(e),
                         .id = 0,
                         .groupId = groupId,
                         .state = MessageState(false, false, 0),
                         .articleNumber = message.articleNumber(),
                         .badMailReason = std::nullopt});
}

MessageSummary::Fields MessageSummary::fields() const {
  return {envelopeFields(), _id, _groupId, _state, _articleNumber, _badMailReason};
}

MessageSummary MessageSummary::withState(MessageState state) const {
  MessageSummary changed = *this;
  changed._state = state;
  return changed;
}

bool MessageSummary::sameSummary(const MessageSummary& other) const {
  // The small members are compared first, so summaries that differ in id or state never reach the
  // envelope texts.
  return _id == other._id && _groupId == other._groupId && _state == other._state &&
         _articleNumber == other._articleNumber && _badMailReason == other._badMailReason &&
         sameEnvelope(other);
}

std::optional<QString> messageWireIdentity(const std::optional<FtnMsgId>& msgId,
                                           const std::optional<QString>& rfcMessageId) {
  // An id of nothing but white space counts as missing and falls through to the MSGID. The
  // prefixes keep the two kinds of id from meeting under one key.
  if (rfcMessageId) {
    const QString id = trimText(*rfcMessageId);
    if (!id.isEmpty()) return QStringLiteral("rfc:") + id;
  }
  if (msgId) return QStringLiteral("ftn:") + msgId->origin() + u' ' + msgId->serial();
  return std::nullopt;
}

QString receiptClaimKey(const std::optional<FtnMsgId>& msgId, qint64 messageId) {
  // Stored rows with the same MSGID share one key and therefore one claim. Without a MSGID each
  // row has its own, such as "row:42".
  if (msgId) return msgId->origin() + u' ' + msgId->serial();
  return QStringLiteral("row:") + QString::number(messageId);
}

}  // namespace lw
