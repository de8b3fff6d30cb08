/*
 * Translates between the FTN and the news form of a message's identity, footer, header fields and
 * charset. GatewayFooter normalises the tearline and origin headers once, in fromHeaders, and its
 * other methods work from the stored full lines. The remaining functions are independent of each
 * other's results and signal unusable input by an empty optional or by returning the plain value
 * they were given. Charset names go through one shared registry, so that different spellings of a
 * charset compare equal.
 */
#include "core/render/gateway_footers.h"

#include "core/charset/charset_registry.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/text_cleanup.h"

namespace lw {

namespace {
namespace gateway_footers_detail {

std::optional<QString> trimmedOrNone(const std::optional<QString>& s) {
  if (!s) return std::nullopt;
  QString t = trimText(*s);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// Exactly three dashes count, so a longer dashed rule is no tearline. The origin form needs its
// leading space.
bool isFooterLine(QStringView line) {
  return (line.startsWith(u"---") && !line.startsWith(u"----")) || line.startsWith(u" * Origin:");
}

// The value without blanks around it and without one pair of enclosing angle brackets.
QString bareMessageId(const QString& messageId) {
  QString v = trimText(messageId);
  if (v.size() >= 2 && v.startsWith(u'<') && v.endsWith(u'>')) v = v.mid(1, v.size() - 2);
  return v;
}

// Captures the address and the eight-digit serial: "1:2/3#0A1B2C3D" gives "1:2/3" and "0A1B2C3D".
// Point and domain are optional and belong to the address.
const EcmaRegex& taurusMessageId() {
  static const EcmaRegex re(
      QStringLiteral("^(\\d+:\\d+/\\d+(?:\\.\\d+)?(?:@[\\w.-]+)?)#([0-9A-Fa-f]{8})$"));
  return re;
}

const EcmaRegex& asciiEdges() {
  static const EcmaRegex re(QStringLiteral("^[ \\t]+|[ \\t]+$"));
  return re;
}

// A whole run becomes one match, so a line break followed by "<" is replaced by a single space.
const EcmaRegex& headerBreakers() {
  static const EcmaRegex re(QStringLiteral("[\\r\\n<>\"\\\\]+"));
  return re;
}

int hexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// White space, or U+FFFD, which decoders put in place of bytes they cannot read, such as half a
// character at a cut.
bool isDamagedTail(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x3000 || c == 0xFFFD;
}

const CharsetCodecRegistry& evidenceRegistry() {
  static const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  return r;
}

// Gives the registry's own name for a charset or alias, and none for a name it does not know.
std::optional<QString> canonical(const QString& name) {
  if (const CharsetCodecPtr c = evidenceRegistry().lookup(name)) return c->name();
  return std::nullopt;
}

QString firstWord(const QString& text) {
  const QString t = trimText(text);
  qsizetype end = 0;
  while (end < t.size() && !isEcmaWhiteSpace(t[end].unicode())) ++end;
  return t.left(end);
}

// Name (trimmed, lower-cased) and value (trimmed) of a raw header line; no name without a colon.
std::optional<std::pair<QString, QString>> headerParts(const QString& line) {
  // Only the first colon separates, so "X-JAM-FTSKLUDGE: CHRS: CP866 2" keeps "CHRS: CP866 2" as
  // its value.
  const qsizetype colon = line.indexOf(u':');
  if (colon < 0) return std::nullopt;
  return std::pair{lowerCase(trimText(QStringView(line).left(colon))),
                   trimText(QStringView(line).mid(colon + 1))};
}

}  // namespace gateway_footers_detail
}  // namespace

GatewayFooter GatewayFooter::fromHeaders(const std::optional<QString>& contentType,
                                         const std::optional<QString>& originHeader,
                                         const std::optional<QString>& tearlineHeader) {
  using namespace gateway_footers_detail;
  const std::optional<QString> t = trimmedOrNone(tearlineHeader);
  const std::optional<QString> o = trimmedOrNone(originHeader);
  // The origin header, when present, decides for both lines whether they are already in full form.
  // The tearline is consulted only without one.
  const bool preformatted =
      o ? o->startsWith(u"* Origin:") : (t && t->startsWith(u"---") && !t->startsWith(u"----"));
  GatewayFooter f;
  if (t) {
    if (*t == u"(none)")
      f._tearlineLine = QStringLiteral("---");
    else if (preformatted && t->startsWith(u"---"))
      f._tearlineLine = *t;
    else
      f._tearlineLine = QStringLiteral("--- ") + *t;
  }
  // Trimming took the leading space off a full origin line, and isFooterLine needs it, so it is
  // put back.
  if (o) f._originLine = preformatted ? u' ' + *o : QStringLiteral(" * Origin: ") + *o;
  f._multipart = lowerCase(trimLeft(contentType.value_or(QString()))).startsWith(u"multipart/");
  return f;
}

QString GatewayFooter::appendTo(const QString& body) const {
  using namespace gateway_footers_detail;
  QStringList add;
  if (_tearlineLine) add << *_tearlineLine;
  if (_originLine) add << *_originLine;
  if (add.isEmpty() || _multipart) return body;

  // "\r\n" comes first in the pattern, so that a CRLF counts as one break and not two.
  static const EcmaRegex lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
  const QStringList lines = lineBreak.split(body);
  int seen = 0;
  // Looks at the last two lines that are not blank, enough for a tearline and an origin. One
  // footer line among them leaves the body unchanged, even if the other is absent.
  for (qsizetype i = lines.size() - 1; i >= 0 && seen < 2; --i) {
    if (isBlank(lines[i])) continue;
    ++seen;
    if (isFooterLine(lines[i])) return body;
  }
  const QString ending = body.contains(u"\r\n") ? QStringLiteral("\r\n") : QStringLiteral("\n");
  QString out = body;
  // Keeps the footer off the last text line: "Hi" becomes "Hi", the footer lines and a final line
  // ending. An empty body gets no blank line in front.
  if (!out.isEmpty() && !out.endsWith(u'\n')) out += ending;
  out += add.join(ending) + ending;
  return out;
}

std::optional<QString> GatewayFooter::tearline() const {
  if (!_tearlineLine) return std::nullopt;
  QString t = *_tearlineLine;
  // A bare "---" gives an empty string, which differs from having no tearline at all.
  if (t.startsWith(u"---")) t.remove(0, 3);
  if (t.startsWith(u' ')) t.remove(0, 1);
  return t;
}

std::optional<QString> GatewayFooter::origin() const {
  if (!_originLine) return std::nullopt;
  QString o = trimText(*_originLine);
  if (o.startsWith(u"* Origin:")) {
    o.remove(0, 9);
    qsizetype n = 0;
    while (n < o.size() && o[n] == u' ') ++n;
    o.remove(0, n);
  }
  return o;
}

QString ucsKludge(UcsField field) {
  switch (field) {
    case UcsField::from:
      return QStringLiteral("UCSFROM");
    case UcsField::to:
      return QStringLiteral("UCSTO");
    case UcsField::subject:
      return QStringLiteral("UCSSUBJ");
  }
  return {};
}

int ucsMaxLength(UcsField field) {
  return field == UcsField::subject ? 71 : 35;
}

QString fidogateUnescape(const QString& text) {
  using namespace gateway_footers_detail;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Both digits must be there, so "a=3" stays as it is while "a=3Db" becomes "a=b". Decoded
    // characters are not read again: "=3D41" gives "=41".
    if (text[i] == u'=' && i + 2 < text.size() && hexDigit(text[i + 1].unicode()) >= 0 &&
        hexDigit(text[i + 2].unicode()) >= 0) {
      out += QChar(static_cast<char16_t>(hexDigit(text[i + 1].unicode()) * 16 +
                                         hexDigit(text[i + 2].unicode())));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<FtnMsgId> decodeFidogateMessageId(const QString& messageId) {
  using namespace gateway_footers_detail;
  QString v = bareMessageId(messageId);
  const qsizetype at = v.lastIndexOf(u'@');
  if (at >= 0) v.truncate(at);
  // There must be something after the prefix. A bare "NOMSGID_" falls through and yields none.
  if (v.startsWith(u"NOMSGID_") && v.size() > 8)
    return FtnMsgId(QStringLiteral("NOMSGID"), v.mid(8));
  if (!v.startsWith(u"MSGID_")) return std::nullopt;
  const QString rest = v.mid(6);
  // The last underscore separates origin from serial, and neither may be empty. Unescaping comes
  // after the split, so an underscore written as "=5F" is not taken for the separator:
  // "MSGID_1=3A2=2F3_0a1b" gives "1:2/3" and "0a1b".
  const qsizetype split = rest.lastIndexOf(u'_');
  if (split <= 0 || split == rest.size() - 1) return std::nullopt;
  return FtnMsgId(fidogateUnescape(rest.left(split)), fidogateUnescape(rest.mid(split + 1)));
}

std::optional<FtnMsgId> decodeTaurusMessageId(const QString& messageId) {
  using namespace gateway_footers_detail;
  const EcmaMatch m = taurusMessageId().match(bareMessageId(messageId));
  if (!m) return std::nullopt;
  return FtnMsgId(m.captured(1), m.captured(2));
}

bool isBareTaurusMessageId(const QString& text) {
  using namespace gateway_footers_detail;
  // Unlike the decoder, this does not strip angle brackets, so an identifier inside them does not
  // match.
  return taurusMessageId().test(trimText(text));
}

QString ucsFieldValue(UcsField field, bool bodyIsUtf8, const QString& headerText,
                      int headerByteLength, const std::optional<QString>& kludgeText) {
  using namespace gateway_footers_detail;
  if (!kludgeText || !bodyIsUtf8) return headerText;
  const int max = ucsMaxLength(field);
  // The kludge is considered only for a field that was about full: 32 to 36 bytes for the names,
  // 68 to 72 for the subject. A shorter field was not cut and stands as it is.
  if (headerByteLength < max - 3 || headerByteLength > max + 1) return headerText;
  const QString cleaned = asciiEdges().replaceAll(sanitizeLine(*kludgeText), QString());
  if (cleaned.isEmpty()) return headerText;
  // Steps back over the damaged end, then requires the kludge to begin with what is left. A kludge
  // with a different beginning is ignored.
  qsizetype keep = headerText.size();
  while (keep > 0 && isDamagedTail(headerText[keep - 1].unicode())) --keep;
  return cleaned.startsWith(QStringView(headerText).left(keep)) ? cleaned : headerText;
}

QString rfc2822Date(const QDateTime& time) {
  // Fixed English names, since the date format does not follow the locale. QDate counts Monday and
  // January as 1, hence the subtraction; the date must be valid.
  static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate d = time.date();
  const QTime t = time.time();
  return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 +0000")
      .arg(QLatin1String(days[d.dayOfWeek() - 1]), twoDigits(d.day()),
           QLatin1String(months[d.month() - 1]), QString::number(d.year()), twoDigits(t.hour()),
           twoDigits(t.minute()), twoDigits(t.second()));
}

QString cleanHeaderValue(const QString& value) {
  using namespace gateway_footers_detail;
  const QString clean = trimText(headerBreakers().replaceAll(value, QStringLiteral(" ")));
  // No counting is needed here: a code unit takes at most three UTF-8 bytes, so 300 of them cannot
  // exceed 900.
  if (clean.size() <= 300) return clean;
  int bytes = 0;
  for (qsizetype i = 0; i < clean.size(); ++i) {
    const char16_t u = clean[i].unicode();
    // A surrogate pair is charged in full, four bytes, at its first half and nothing at its
    // second, so a cut always falls before the pair. For two-byte letters the limit is reached
    // after 450.
    int n = 3;
    if (u <= 0x7F)
      n = 1;
    else if (u <= 0x7FF)
      n = 2;
    else if (QChar::isHighSurrogate(u))
      n = 4;
    else if (QChar::isLowSurrogate(u) && i > 0 && QChar::isHighSurrogate(clean[i - 1].unicode()))
      n = 0;
    if (bytes + n > 900) return clean.left(i);
    bytes += n;
  }
  return clean;
}

std::optional<QString> parentRfcId(const MessageEnvelope* parent) {
  if (!parent || !parent->nntpMessageId()) return std::nullopt;
  // White space is removed everywhere, not just at the ends. The length limit is checked before
  // brackets are added, so the result may be two units longer.
  QString id;
  for (QChar c : *parent->nntpMessageId())
    if (!isEcmaWhiteSpace(c.unicode())) id += c;
  if (id.isEmpty() || id.size() > 250) return std::nullopt;
  return id.startsWith(u'<') ? id : u'<' + id + u'>';
}

QString configuredCharset(const std::optional<QString>& groupOverride,
                          const QString& serverDefault) {
  return groupOverride && !isBlank(*groupOverride) ? *groupOverride : serverDefault;
}

CharsetRequest replyCharsetRequest(const QString& configured, bool followOriginal,
                                   const std::optional<QString>& evidence, bool sendUtf8) {
  // Sending UTF-8 takes precedence over whatever the answered message declared.
  if (followOriginal && sendUtf8) return {QStringLiteral("UTF-8"), true, std::nullopt};
  if (followOriginal && evidence) {
    // UTF-8 or ASCII evidence does not replace the configured charset; another charset does. With
    // CP866 configured, evidence of KOI8-R gives KOI8-R and evidence of ASCII gives CP866.
    const bool plain = *evidence == u"UTF-8" || *evidence == u"ASCII";
    return {plain ? configured : *evidence, false, std::nullopt};
  }
  // When the original is not followed, its charset is only passed along as preferred beside the
  // configured one. ASCII is not worth passing.
  if (!followOriginal && evidence && *evidence != u"ASCII") return {configured, true, evidence};
  return {configured, true, std::nullopt};
}

std::optional<QString> replyCharsetEvidence(const MessageBody* body) {
  using namespace gateway_footers_detail;
  if (!body) return std::nullopt;
  if (body->extras()) {
    // A declared charset ends the search even if the registry does not know it; the headers are
    // then not consulted.
    if (const std::optional<QString> declared = body->extras()->declaredCharset())
      return canonical(*declared);
  }
  std::optional<QString> contentType, ftnCharset;
  // The first Content-Type counts, even without a charset. For the FTN charset it is the first
  // header that yields a word, so an empty one is passed over.
  bool sawContentType = false, sawFtnCharset = false;
  for (const QString& line : body->rawHeaderLines()) {
    const auto parts = headerParts(line);
    if (!parts) continue;
    const auto& [name, value] = *parts;
    if (!sawContentType && name == u"content-type") {
      sawContentType = true;
      contentType = value;
    }
    if (!sawFtnCharset) {
      QString candidate;
      if (name == u"x-ftn-chrs")
        candidate = firstWord(value);
      else if (name == u"x-jam-ftskludge" && value.startsWith(u"CHRS:", Qt::CaseInsensitive))
        candidate = firstWord(value.mid(5));
      if (!candidate.isEmpty()) {
        sawFtnCharset = true;
        ftnCharset = candidate;
      }
    }
  }
  // The FTN charset alone is no evidence; it can only contradict the Content-Type.
  if (!contentType) return std::nullopt;
  const std::optional<QString> parameter = mimeCharsetParameter(contentType);
  if (!parameter) return std::nullopt;
  const std::optional<QString> evidence = canonical(*parameter);
  if (!evidence) return std::nullopt;
  if (ftnCharset) {
    const std::optional<QString> ftn = canonical(*ftnCharset);
    // Two known but different charsets make the evidence ambiguous. An FTN name the registry does
    // not know is disregarded.
    if (ftn && *ftn != *evidence) return std::nullopt;
  }
  return evidence;
}

// A reply points to its parent by repeating the origin and serial of the parent's MSGID, so a
// parent without one gives none.
std::optional<FtnReplyId> ftnReplyIdOf(const MessageEnvelope* parent) {
  if (!parent || !parent->msgId()) return std::nullopt;
  return FtnReplyId(parent->msgId()->origin(), parent->msgId()->serial());
}

}  // namespace lw
