/*
 * Records the first sender of a forwarded message and carries that record through later forwards.
 * build keeps an existing record or makes one from the message, lines turns it into kludges to
 * write, and read rebuilds it from the kludges of a received message. Both directions pass values
 * through the same two filters: identValue refuses what it cannot keep whole, displayValue cleans
 * and shortens. The overloads for stored messages only adapt their input and call the general
 * ones.
 */
#include "core/compose/forward_provenance.h"

#include <QHash>

#include "core/text/text.h"
#include "core/text/utf8.h"

namespace lw {

namespace {
namespace forward_provenance_detail {

// Limit in UTF-8 bytes, not characters; identValue refuses longer values and displayValue cuts
// them.
constexpr qsizetype kMaxBytes = 200;

bool hasControl(QStringView s) {
  for (QChar c : s)
    if (c.unicode() < 0x20) return true;
  return false;
}

// Completes an address from the fallback: 5020/42 with a local address in zone 2 becomes
// 2:5020/42. A missing domain is filled in the same way, even when the zone was present. Without a
// nonzero zone and net the result is none.
std::optional<FtnAddress> routable(const std::optional<FtnAddress>& address,
                                   const std::optional<FtnAddress>& fallback) {
  if (!address) return std::nullopt;
  std::optional<int> zone = address->zone();
  if (!zone && fallback) zone = fallback->zone();
  if (!zone || *zone == 0 || address->net() == 0) return std::nullopt;
  std::optional<QString> domain = address->domain();
  if (!domain && fallback) domain = fallback->domain();
  return FtnAddress(zone, address->net(), address->node(), address->point(), domain);
}

}  // namespace forward_provenance_detail
}  // namespace

std::optional<QString> ForwardProvenance::identValue(const QString& text) {
  const QString t = trimView(text).toString();
  // Empty input gives an empty value, not none, so callers that require a value must test for
  // both.
  if (t.isEmpty()) return t;
  // The value is refused rather than cut, since a shortened address or MSGID would identify
  // something else.
  if (forward_provenance_detail::hasControl(t) ||
      encodeUtf8(t).size() > forward_provenance_detail::kMaxBytes)
    return std::nullopt;
  return t;
}

QString ForwardProvenance::displayValue(const QString& text) {
  QString spaced;
  spaced.reserve(text.size());
  bool inRun = false;
  for (QChar c : text) {
    if (c.unicode() < 0x20) {
      // Only the first control character of a run adds a space; ordinary spaces next to it are
      // kept.
      if (!inRun) spaced += u' ';
      inRun = true;
    } else {
      spaced += c;
      inRun = false;
    }
  }
  const QString t = trimView(spaced).toString();
  const QByteArray bytes = encodeUtf8(t);
  if (bytes.size() <= forward_provenance_detail::kMaxBytes) return t;
  // The byte at the limit exists because the text is longer. While it continues a character, the
  // cut moves back to that character's start: a two-byte character at bytes 199 and 200 gives a
  // cut at 199.
  qsizetype cut = forward_provenance_detail::kMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
  const QString decoded = decodeUtf8Strict(QByteArrayView(bytes).first(cut)).value_or(QString());
  // The cut may leave a space at the end.
  return trimRightView(decoded).toString();
}

std::optional<ForwardProvenance> ForwardProvenance::build(
    bool includeSubject, const std::optional<FtnAddress>& localAddress,
    const std::optional<ForwardProvenance>& existing, const ForwardSource& message,
    const QString& areaName, bool isEcho) {
  // An existing record wins over the message, so a forward of a forward still names the first
  // sender. Its own subject is kept or dropped; the message's subject is not used.
  if (existing) {
    if (includeSubject) return existing;
    ForwardProvenance p = *existing;
    p._subject.clear();
    return p;
  }
  const auto orig = forward_provenance_detail::routable(message.fromAddress, localAddress);
  // Without a sender address there is no record, whereas a missing recipient address or an unfit
  // MSGID only leaves its field empty.
  if (!orig) return std::nullopt;
  const auto dest =
      isEcho ? std::nullopt : forward_provenance_detail::routable(message.toAddress, localAddress);
  return ForwardProvenance(
      displayValue(message.fromName), orig->format(), displayValue(message.toName),
      dest ? dest->format() : QString(), includeSubject ? displayValue(message.subject) : QString(),
      isEcho ? displayValue(areaName) : QString(),
      message.msgId ? identValue(*message.msgId).value_or(QString()) : QString());
}

std::optional<ForwardProvenance> ForwardProvenance::read(
    const KludgeLookup& kludge, const std::function<QString(const QString&)>& decode) {
  if (!kludge) return std::nullopt;
  auto raw = [&](const char* name) {
    return kludge(QString::fromLatin1(name)).value_or(QString());
  };
  // FWDORIG decides whether there is a record at all. It, FWDDEST and FWDMSGID are taken raw;
  // decode applies to the display texts only, and may be empty.
  const auto orig = identValue(raw("FWDORIG"));
  if (!orig || orig->isEmpty()) return std::nullopt;
  auto display = [&](const char* name) {
    return displayValue(decode ? decode(raw(name)) : raw(name));
  };
  auto ident = [&](const char* name) { return identValue(raw(name)).value_or(QString()); };
  return ForwardProvenance(display("FWDFROM"), *orig, display("FWDTO"), ident("FWDDEST"),
                           display("FWDSUBJ"), display("FWDAREA"), ident("FWDMSGID"));
}

// Looser than read: a FWDORIG over the byte limit counts as forwarded here, though read returns
// none for it.
bool ForwardProvenance::isForwarded(const KludgeLookup& kludge) {
  if (!kludge) return false;
  const auto orig = kludge(QStringLiteral("FWDORIG"));
  return orig && !isBlank(*orig);
}

std::optional<ForwardProvenance> ForwardProvenance::build(
    bool includeSubject, const std::optional<FtnAddress>& localAddress,
    const std::optional<ForwardProvenance>& existing, const MessageSummary& message,
    const QString& areaName, bool isEcho) {
  ForwardSource source{message.from().name(), message.from().ftn(), message.to().name(),
                       message.to().ftn(),    message.subject(),    std::nullopt};
  if (message.msgId()) source.msgId = message.msgId()->origin() + u' ' + message.msgId()->serial();
  return build(includeSubject, localAddress, existing, source, areaName, isEcho);
}

std::optional<ForwardProvenance> ForwardProvenance::read(
    const std::optional<FtnMessageExtras>& extras,
    const std::function<QString(const QString&)>& decode) {
  if (!extras) return std::nullopt;
  const FtnMessageExtras& e = *extras;
  // The lambda holds a reference to the extras, which is enough because the lookup is used only
  // during this call.
  return read([&e](const QString& name) { return e.kludge(name); }, decode);
}

bool ForwardProvenance::isForwarded(const std::optional<FtnMessageExtras>& extras) {
  if (!extras) return false;
  const FtnMessageExtras& e = *extras;
  return isForwarded([&e](const QString& name) { return e.kludge(name); });
}

std::optional<FtnReplyId> ForwardProvenance::replyId() const {
  if (_msgId.isEmpty()) return std::nullopt;
  return FtnReplyId::tryParse(_msgId);
}

QList<QPair<QString, QString>> ForwardProvenance::lines() const {
  QList<QPair<QString, QString>> out;
  if (!_from.isEmpty()) out.append({QStringLiteral("FWDFROM"), _from});
  // Written even when empty, because read recognises a record by this kludge.
  out.append({QStringLiteral("FWDORIG"), _orig});
  const QPair<const char*, const QString*> rest[] = {{"FWDTO", &_to},
                                                     {"FWDDEST", &_dest},
                                                     {"FWDSUBJ", &_subject},
                                                     {"FWDAREA", &_area},
                                                     {"FWDMSGID", &_msgId}};
  for (const auto& [name, value] : rest)
    if (!value->isEmpty()) out.append({QString::fromLatin1(name), *value});
  return out;
}

QString ForwardProvenance::toString() const {
  QStringList parts;
  for (const auto& [name, value] : lines()) parts << name + u' ' + value;
  return QStringLiteral("ForwardProvenance(") + parts.join(QStringLiteral(", ")) + u')';
}

// Covers the same seven fields as operator==, so equal records hash alike; a field added to the
// class belongs here too.
size_t qHash(const ForwardProvenance& p, size_t seed) noexcept {
  return qHashMulti(seed, p.from(), p.orig(), p.to(), p.dest(), p.subject(), p.area(), p.msgId());
}

}  // namespace lw
