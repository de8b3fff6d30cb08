/*
 * Turns an outgoing message into text fit for an FTN packet and builds the control and footer
 * lines that go with it. renderWire cleans the texts, picks one codec for all of them together,
 * then either folds them for that codec or leaves them whole for UTF-8. checkSubjectWire runs the
 * same rendering, so it measures the subject as it would really be sent. The line builders work
 * from their arguments and keep no state between calls.
 */
#include "ftn/wire_text.h"

#include <algorithm>

#include "core/model/wire_identity.h"
#include "core/text/text.h"
#include "core/text/text_cleanup.h"

namespace lw {

namespace {
namespace wire_text_detail {

constexpr qsizetype kSubjectFieldBytes = 71;

// Zone and ":" when known, net/node, "." and the point when it is not 0; never the domain.
QString addr4d(const FtnAddress& a) {
  QString out;
  if (a.zone()) out += QString::number(*a.zone()) + u':';
  out += QString::number(a.net()) + u'/' + QString::number(a.node());
  if (a.hasPoint()) out += u'.' + QString::number(a.pointOrZero());
  return out;
}

// CR LF and lone CR turned into LF (the text core's rule for text bound for the wire).
QString wireNewlines(const QString& text) {
  QString out = text;
  // CR LF goes first: with the lone CR replaced before it, "a\r\nb" would become "a\n\nb" and gain
  // an empty line.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  return out;
}

// The lines of the text without trailing blank ones.
QStringList contentLines(const QString& text) {
  QStringList lines = wireNewlines(text).split(u'\n');
  while (!lines.isEmpty() && isBlank(lines.last())) lines.removeLast();
  return lines;
}

// Drops the point but keeps zone and domain, because the SEEN-BY and PATH lists built below name
// nodes.
FtnAddress nodeOnly(const FtnAddress& a) {
  return FtnAddress(a.zone(), a.net(), a.node(), std::nullopt, a.domain());
}

}  // namespace wire_text_detail
}  // namespace

const CharsetCodecRegistry& standardWireCharsets() {
  // Made on the first call; threads that arrive meanwhile wait until it is complete, as C++
  // guarantees for local statics.
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  return registry;
}

WireRender renderWire(const OutgoingMessage& m, const CharsetCodecRegistry& charsets) {
  const std::optional<ForwardProvenance>& fwd = m.forward();
  // The order is tied to the indexes read at the end of the function: a text added or moved here
  // must be renumbered there. Without an origin the sender's name takes its place.
  QStringList texts{
      sanitizeLine(m.toName()),
      sanitizeLine(m.fromName()),
      sanitizeLine(m.subject()),
      sanitizeBody(wire_text_detail::wireNewlines(m.body())),
      sanitizeLine(m.origin().value_or(m.fromName())),
      sanitizeLine(m.tearline()),
      sanitizeLine(m.pid()),
      sanitizeLine(fwd ? fwd->from() : QString()),
      sanitizeLine(fwd ? fwd->to() : QString()),
      sanitizeLine(fwd ? fwd->subject() : QString()),
      sanitizeLine(fwd ? fwd->area() : QString()),
  };

  CharsetCodecPtr requested = charsets.lookup(m.charset());
  if (!requested) requested = charsets.lookup(u"CP866");
  const QString requestedName = requested ? requested->name() : QStringLiteral("CP866");

  WireSelection selection =
      selectWireCharset(requestedName, texts, charsets, m.preferredCharset(), m.utf8IsPolicy());
  CharsetCodecPtr codec = selection.codec();
  QString chrs = selection.chrs();
  const CharsetCodecPtr utf8 = charsets.lookup(u"UTF-8");
  // The fallback needs lost characters, the message's consent, a UTF-8 codec in the registry and a
  // first choice other than UTF-8. The CHRS value changes together with the codec, or readers
  // would decode with the wrong charset. The selection still describes the first choice, so encode
  // with codec() of the result.
  if (!selection.lostRunes().isEmpty() && m.utf8Fallback() && utf8 &&
      codec->name().toUpper() != u"UTF-8") {
    codec = utf8;
    chrs = canonicalChrs(*utf8);
  } else {
    for (QString& t : texts) t = foldForWire(t, *codec, selection.tier());
  }

  return WireRender(WireRender::Fields{
      .codec = codec,
      .chrs = chrs,
      .selection = selection,
      .toName = texts[0],
      .fromName = texts[1],
      .subject = texts[2],
      .body = texts[3],
      .origin = texts[4],
      .tearline = texts[5],
      .pid = texts[6],
      .fwdFrom = texts[7],
      .fwdTo = texts[8],
      .fwdSubject = texts[9],
      .fwdArea = texts[10],
  });
}

QString escapeSeenByLines(const QString& text) {
  static const QString control = QStringLiteral("SEEN-BY:");
  QString out = text;
  // A match counts only at the start of the text or right after an LF, so "see SEEN-BY: here"
  // stays as it is. Index 4 is the hyphen; swapping one character for another keeps all positions
  // valid while the search goes on.
  for (qsizetype at = out.indexOf(control); at >= 0; at = out.indexOf(control, at + 1)) {
    if (at == 0 || out[at - 1] == u'\n') out[at + 4] = u'+';
  }
  return out;
}

QString ftnBodyWithFooterGap(const QString& text) {
  const QStringList lines = wire_text_detail::contentLines(text);
  if (lines.isEmpty()) return QStringLiteral("\n");
  // The second LF makes the empty line before the footer: "Hi\n\n\n" becomes "Hi\n\n".
  return lines.join(u'\n') + QStringLiteral("\n\n");
}

QString ftnBodyWithoutFooter(const QString& text) {
  const QStringList lines = wire_text_detail::contentLines(text);
  if (lines.isEmpty()) return QString();
  return lines.join(u'\n') + u'\n';
}

QString ftnTearlineLine(const QString& text) {
  const QString t = trimText(text);
  return t.isEmpty() ? QStringLiteral("---") : QStringLiteral("--- ") + t;
}

QString ftnOriginLine(const QString& text, const FtnAddress& address) {
  return QStringLiteral(" * Origin: ") + trimText(text) + QStringLiteral(" (") +
         wire_text_detail::addr4d(address) + u')';
}

QString ftnViaLine(const FtnAddress& address, const QDateTime& time) {
  // Date and time both come from the converted value, since the day can change: 01:30 on 2 March
  // at UTC+3 is written as 22:30 on 1 March.
  const QDateTime utc = time.toUTC();
  const QDate d = utc.date();
  const QTime t = utc.time();
  return wire_text_detail::addr4d(address) + QStringLiteral(" @") +
         QString::number(d.year()).rightJustified(4, u'0') + twoDigits(d.month()) +
         twoDigits(d.day()) + u'.' + twoDigits(t.hour()) + twoDigits(t.minute()) +
         twoDigits(t.second()) + QStringLiteral(".UTC ") + wireViaIdent();
}

SeenByPath originSeenByPath(const FtnAddress& primary, const FtnAddress& uplink) {
  // A post from a point gets empty lists.
  if (primary.hasPoint()) return {};
  const FtnAddress own = wire_text_detail::nodeOnly(primary);
  QList<FtnAddress> seenBy{own};
  // A zone or domain missing on either side counts as a fit; only two known, different values keep
  // the uplink out of SEEN-BY.
  const bool zonesFit = !own.zone() || !uplink.zone() || *own.zone() == *uplink.zone();
  const bool domainsFit =
      !own.domain() || !uplink.domain() || lowerCase(*own.domain()) == lowerCase(*uplink.domain());
  const bool differs = uplink.net() != own.net() || uplink.node() != own.node();
  if (zonesFit && domainsFit && !uplink.hasPoint() && differs) {
    seenBy.append(wire_text_detail::nodeOnly(uplink));
  }
  // Sorted by net, then node, as numbers: own 5020/100 with uplink 5020/50 gives 5020/50,
  // 5020/100.
  std::stable_sort(seenBy.begin(), seenBy.end(), [](const FtnAddress& a, const FtnAddress& b) {
    return a.net() != b.net() ? a.net() < b.net() : a.node() < b.node();
  });
  return SeenByPath{.path = {own}, .seenBy = seenBy};
}

std::optional<QString> checkSubjectWire(const OutgoingMessage& message) {
  const WireRender r = renderWire(message);
  // Counts encoded bytes, not characters: 36 Cyrillic letters take 36 bytes in CP866 and pass, but
  // 72 in UTF-8 and are refused.
  const qsizetype n = r.codec()->encode(r.subject()).size();
  if (n <= wire_text_detail::kSubjectFieldBytes) return std::nullopt;
  return QStringLiteral("subject is ") + QString::number(n) + QStringLiteral(" bytes in ") +
         r.codec()->name() + QStringLiteral("; the FTS-0001 Subject field holds at most ") +
         QString::number(wire_text_detail::kSubjectFieldBytes) +
         QStringLiteral(" wire bytes (not characters) \u2014 shorten it");
}

}  // namespace lw
