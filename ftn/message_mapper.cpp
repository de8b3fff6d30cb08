/*
 * Builds one IncomingMessage out of a packed message, working from the text outward to the header
 * fields. mapPackedMessage splits the text first, because the area and kludges found there settle
 * the rest: whether the message is echomail, which fallback charset applies, and where the
 * addresses come from. The address step tries its sources in turn and moves on when one is absent
 * or does not parse, so a damaged kludge costs detail but not the message. areaCharsetFallback is
 * called beforehand to build the charset lookup that mapPackedMessage takes as a parameter.
 */
#include "ftn/message_mapper.h"

#include <QHash>

#include "core/charset/charset_registry.h"
#include "core/model/records.h"
#include "core/render/gateway_footers.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "ftn/packed_message.h"

namespace lw {

namespace {
namespace message_mapper_detail {

// A kludge value made only of decimal digits.
std::optional<int> kludgeNumber(const FtnMessageExtras& extras, const QString& name) {
  // At most nine digits are accepted, so the largest value, 999999999, still fits an int and
  // toInt() cannot overflow. A sign, a blank or an empty value gives none, which callers treat
  // like a missing kludge.
  const std::optional<QString> value = extras.kludge(name);
  if (!value || value->isEmpty() || value->size() > 9) return std::nullopt;
  for (QChar c : *value) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  return value->toInt();
}

// The address in an origin line's closing parentheses: "(", text without "(" or ")", ")", then
// nothing but white space.
std::optional<FtnAddress> originLineAddress(const FtnMessageExtras& extras) {
  if (!extras.origin()) return std::nullopt;
  const QString& origin = *extras.origin();
  // Scans from the end, so earlier parentheses in the line do not matter. For "Test (1:2/3)",
  // close goes from 12 to 11 and open stops at 6, which leaves the five characters "1:2/3".
  qsizetype close = origin.size();
  while (close > 0 && isEcmaWhiteSpace(origin[close - 1].unicode())) --close;
  if (close == 0 || origin[close - 1] != u')') return std::nullopt;
  --close;
  qsizetype open = close;
  while (open > 0 && origin[open - 1] != u'(' && origin[open - 1] != u')') --open;
  // Refuses a ")" met before any "(", a missing "(", and an empty pair "()".
  if (open == 0 || origin[open - 1] != u'(' || open == close) return std::nullopt;
  return FtnAddress::tryParse(origin.sliced(open, close - open));
}

std::optional<FtnAddress> msgIdAddress(const FtnMessageExtras& extras) {
  const std::optional<QString> value = extras.kludge(QStringLiteral("MSGID"));
  if (!value) return std::nullopt;
  const std::optional<FtnMsgId> id = FtnMsgId::tryParse(*value);
  if (!id) return std::nullopt;
  // Whatever follows "@" is cut off before parsing: "2:280/464@fidonet" is read as "2:280/464".
  const qsizetype at = id->origin().indexOf(u'@');
  return FtnAddress::tryParse(at < 0 ? id->origin() : id->origin().left(at));
}

// Turns each character back into one byte so that the message's codec can decode a kludge value
// again. This relies on kludge values holding one byte per character; a character above U+00FF has
// no Latin-1 byte and would be lost.
QByteArray kludgeBytes(const QString& value) {
  return value.toLatin1();
}

// Any one of these bits makes mapPackedMessage take the subject from the header field alone,
// without looking for a kludge that replaces it.
constexpr int kFileNameSubject =
    AttrWord::kFileAttached | AttrWord::kFileRequest | AttrWord::kFileUpdateRequest;

}  // namespace message_mapper_detail
}  // namespace

FtnAddress copyWithPoint(const FtnAddress& address, int point) {
  return FtnAddress(address.zone(), address.net(), address.node(), point, address.domain());
}

ResolvedAddresses resolvePackedAddresses(const PackedMessage& message, const PktHeader& header,
                                         const FtnMessageExtras& extras, bool echomail) {
  using namespace message_mapper_detail;
  const std::optional<int> fmpt = kludgeNumber(extras, QStringLiteral("FMPT"));
  const std::optional<int> topt = kludgeNumber(extras, QStringLiteral("TOPT"));
  // The last resort for the sender, built up front because both branches can end with it. The zone
  // comes from the packet header, as only net and node are taken from the message itself.
  const FtnAddress packetFrom(header.orig().zone(), message.origNet(), message.origNode(),
                              fmpt.value_or(0));
  if (echomail) {
    if (auto origin = originLineAddress(extras)) return {*origin, std::nullopt};
    if (auto fromMsgId = msgIdAddress(extras)) return {*fromMsgId, std::nullopt};
    return {packetFrom, std::nullopt};
  }
  if (const std::optional<QString> intl = extras.kludge(QStringLiteral("INTL"))) {
    static const EcmaRegex spaces(QStringLiteral("\\s+"));
    // Trimmed before splitting, since a leading blank would put an empty string in parts[0] and
    // shift the addresses. The destination stands first and the origin second; further parts are
    // ignored.
    const QStringList parts = spaces.split(trimText(*intl));
    if (parts.size() >= 2) {
      const std::optional<FtnAddress> to = FtnAddress::tryParse(parts[0]);
      const std::optional<FtnAddress> from = FtnAddress::tryParse(parts[1]);
      // Both must parse, or neither is used, so the result never pairs an INTL address with one
      // from the header.
      if (to && from) {
        // A point kludge wins over a point inside INTL: origin 2:280/464 with FMPT 5 gives
        // 2:280/464.5. Without the kludge the INTL point stays, or 0 if it has none.
        return {copyWithPoint(*from, fmpt.value_or(from->pointOrZero())),
                copyWithPoint(*to, topt.value_or(to->pointOrZero()))};
      }
    }
  }
  return {packetFrom, FtnAddress(header.dest().zone(), message.destNet(), message.destNode(),
                                 topt.value_or(0))};
}

// The returned function holds its own copies, so it may outlive `groups`. If several groups match,
// the last one in the list wins, both for netmail and for a repeated echo name.
AreaCharsetFor areaCharsetFallback(const QList<Group>& groups, const QString& serverDefault) {
  std::optional<QString> netmail;
  QHash<QString, QString> byArea;
  for (const Group& g : groups) {
    // A blank override is no override, as on the sending side.
    if (!g.charsetOverride() || trimText(*g.charsetOverride()).isEmpty()) continue;
    if (g.kind() == GroupKind::netmail) {
      netmail = *g.charsetOverride();
    } else if (g.kind() == GroupKind::echo) {
      byArea.insert(g.name().toUpper(), *g.charsetOverride());
    }
  }
  return [netmail, byArea, serverDefault](const std::optional<QString>& area) {
    if (!area) return netmail.value_or(serverDefault);
    return byArea.value(area->toUpper(), serverDefault);
  };
}

IncomingMessage mapPackedMessage(const PackedMessage& message, const QDateTime& arrivedAt,
                                 const CharsetCodecRegistry& registry, const QString& serverDefault,
                                 const AreaCharsetFor& charsetFor, const PktHeader& header,
                                 qint64 serverId) {
  using namespace message_mapper_detail;
  SplitBody split = splitBody(message.text());
  // A reference into `split`, which is why split.extras is moved out only at the very end.
  const FtnMessageExtras& extras = split.extras;
  const std::optional<QString> declared = extras.declaredCharset();
  const QString fallback = charsetFor(split.area);
  EncodedText body = registry.decode(split.text, declared, fallback);
  const bool echomail = split.area.has_value();
  const ResolvedAddresses addresses = resolvePackedAddresses(message, header, extras, echomail);

  int attrs = message.attr();
  // Flags from the kludges are added to the header's bits and never clear any; for echomail they
  // are left out. This must come before the subject is read, because a file bit set here changes
  // how that is done.
  if (!echomail) attrs |= extras.flags().bits();

  const bool utf8 = body.codec() == u"UTF-8";
  // The header fields are read with the body's codec; their warnings are not kept.
  const CharsetCodecPtr codec = registry.codecFor(declared, fallback);
  const auto decode = [&codec](QByteArrayView bytes) { return codec->decode(bytes); };
  // The raw byte count is passed along with the decoded text because the two lengths can differ:
  // "é" in UTF-8 is two bytes but one character.
  const auto field = [&](QByteArrayView bytes, UcsField which) {
    const QString decoded = decode(bytes);
    const std::optional<QString> kludge = extras.kludge(ucsKludge(which));
    if (!kludge) return decoded;
    return ucsFieldValue(which, utf8, decoded, static_cast<int>(bytes.size()),
                         decode(kludgeBytes(*kludge)));
  };
  const QString fromName = field(message.fromUserName(), UcsField::from);
  const QString toName = field(message.toUserName(), UcsField::to);
  const QString subject = (attrs & kFileNameSubject) != 0
                              ? decode(message.subject())
                              : field(message.subject(), UcsField::subject);

  // An identifier that does not parse is left empty here and does not stop the mapping.
  std::optional<FtnMsgId> msgId;
  if (auto v = extras.kludge(QStringLiteral("MSGID"))) msgId = FtnMsgId::tryParse(*v);
  std::optional<FtnReplyId> replyTo;
  if (auto v = extras.kludge(QStringLiteral("REPLY"))) replyTo = FtnReplyId::tryParse(*v);

  MessageEnvelope::Fields envelope;
  envelope.from = MessageAddressee(fromName, addresses.from);
  envelope.to = MessageAddressee(toName, echomail ? std::nullopt : addresses.to);
  envelope.subject = subject;
  envelope.writtenAt = message.writtenAt();
  envelope.arrivedAt = arrivedAt;
  envelope.msgId = msgId;
  envelope.replyTo = replyTo;
  envelope.attrs = attrs;
  envelope.security = SessionSecurity::local;

  IncomingMessage::Fields f;
  f.envelope = std::move(envelope);
  f.serverId = serverId;
  f.area = split.area;
  f.ownPost = false;
  f.body = std::move(body);
  f.extras = std::move(split.extras);
  f.rawBytes = message.raw().toByteArray();
  return IncomingMessage(std::move(f));
}

}  // namespace lw
