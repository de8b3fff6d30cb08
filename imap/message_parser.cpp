/*
 * Turns one fetched message into an IncomingMessage, taking each value from the gateway's own
 * fields first and falling back to the ordinary mail fields. parseImapMessage puts a Headers view
 * over the field list, and the helpers query that view for addressees, ids, kludges and the
 * declared charset. The gateway footer is built before the extras and the body, because both draw
 * on it. The body is decoded next, and the name of its codec then decides how the header block is
 * encoded in the raw bytes. The charset memory is the one piece of state that outlives a call, and
 * only the Synchronet branch of decodeBody passes it on.
 */
#include "imap/message_parser.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/charset/charset_codecs.h"
#include "core/charset/charset_registry.h"
#include "core/model/ftn_address.h"
#include "core/render/gateway_footers.h"
#include "core/render/gateway_headers.h"

namespace lw {

namespace imap_message_detail {

// Borrows the field list by reference, so the list must outlive this object. Every lookup is a
// linear scan, which keeps repeated fields and their order.
class Headers {
 public:
  explicit Headers(const ImapHeaderFields& fields) : _fields(fields) {}

  // Field names compare ignoring case, without a lower-cased copy of each.
  std::optional<QString> first(const QString& name) const {
    for (const auto& f : _fields)
      if (f.first.compare(name, Qt::CaseInsensitive) == 0) return f.second;
    return std::nullopt;
  }
  // Repeated fields come back in header order, and an absent field gives an empty list, so callers
  // can loop over the result without a test.
  QStringList all(const QString& name) const {
    QStringList out;
    for (const auto& f : _fields)
      if (f.first.compare(name, Qt::CaseInsensitive) == 0) out.append(f.second);
    return out;
  }
  bool anyGated() const {
    for (const auto& f : _fields)
      if (f.first.startsWith(QLatin1String("x-ftn-"), Qt::CaseInsensitive)) return true;
    return false;
  }

 private:
  const ImapHeaderFields& _fields;
};

// Removes one outer pair only. The size test keeps a lone quote character from counting as both
// the opening and the closing one.
QString stripQuotePair(const QString& s) {
  if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
    return s.mid(1, s.size() - 2);
  return s;
}

// Collects repeated names in one entry, placed where the name first appeared: VIA a, PID x, VIA b
// gives VIA [a, b], PID [x]. Names are compared with case, so callers pass them in upper case.
void addKludge(QList<FtnKludge>& kludges, const QString& name, const QString& value) {
  for (FtnKludge& k : kludges) {
    if (k.first == name) {
      k.second.append(value);
      return;
    }
  }
  kludges.append({name, QStringList{value}});
}

bool hasKludge(const QList<FtnKludge>& kludges, const QString& name) {
  for (const FtnKludge& k : kludges)
    if (k.first == name) return true;
  return false;
}

// X-FTN-Kludge lines are read first because they carry whole kludges; the single-purpose fields
// then fill in only the names still absent. The raw lines are gathered in the same order as the
// kludges.
FtnMessageExtras extrasOf(const Headers& h, const GatewayFooter& footer) {
  FtnMessageExtras::Fields f;
  for (const QString& line : h.all(QStringLiteral("X-FTN-Kludge"))) {
    f.rawKludgeLines.append(line);
    QString name;
    QString value;
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    // The name ends at the first colon or space, whichever comes earlier. "MSGID: 2:5020/1 ab" has
    // its colon at 5 and its space at 6, so it splits at the colon; "Via 2:5020/1" has its space
    // at 3 and its colon at 5, so it splits at the space. A line with neither is a name with an
    // empty value.
    if (colon >= 0 && (space < 0 || space > colon)) {
      name = line.left(colon);
      value = line.mid(colon + 1);
    } else if (space >= 0) {
      name = line.left(space);
      value = line.mid(space + 1);
    } else {
      name = line;
    }
    addKludge(f.kludges, name.trimmed().toUpper(), value.trimmed());
  }
  for (const char* n : {"PID", "TID", "CHRS", "MSGID", "REPLY", "BBSID"}) {
    const QString name = QString::fromLatin1(n);
    // Tested once per name, before the inner loop: a kludge already read from X-FTN-Kludge is not
    // entered twice, while several X-FTN- fields of one name are all kept.
    if (hasKludge(f.kludges, name)) continue;
    for (const QString& raw : h.all(QStringLiteral("X-FTN-") + name)) {
      const QString value = raw.trimmed();
      f.rawKludgeLines.append(name + QStringLiteral(": ") + value);
      addKludge(f.kludges, name, value);
    }
  }
  // Via lines accumulate without the hasKludge test, since one message can hold many of them.
  // Their raw form has a space after the name, not a colon.
  for (const QString& via : h.all(QStringLiteral("X-FTN-Via"))) {
    f.rawKludgeLines.append(QStringLiteral("Via ") + via);
    addKludge(f.kludges, QStringLiteral("VIA"), via);
  }
  for (const QString& v : h.all(QStringLiteral("X-FTN-Seen-By")))
    f.seenBy += FtnAddress::parseAddressList(v);
  for (const QString& v : h.all(QStringLiteral("X-FTN-Path")))
    f.path += FtnAddress::parseAddressList(v);
  f.tearline = footer.tearline();
  f.origin = footer.origin();
  return FtnMessageExtras(std::move(f));
}

// Without body bytes, the session's text is the only source and its UTF-8 form stands in as the
// raw bytes. Otherwise the result depends on the dialect: Synchronet bodies go through
// gatewayCharset and the memory, other bodies through the declared charset with UTF-8 as the
// default.
EncodedText decodeBody(const ImapFetchedMessage& message, const Headers& h,
                       const CharsetCodecRegistry& registry, ImapDialect dialect,
                       ArticleCharsetMemory& memory) {
  if (!message.body)
    return EncodedText(message.text, message.text.toUtf8(), QStringLiteral("UTF-8"));
  const std::optional<QString> declared =
      mimeCharsetParameter(h.first(QStringLiteral("Content-Type")));
  if (dialect == ImapDialect::synchronet) {
    const std::optional<QString> charset = gatewayCharset(
        registry, declared, QStringLiteral("UTF-8"), h.first(QStringLiteral("X-FTN-CHRS")),
        h.anyGated(), memory, *message.body, {}, true);
    return registry.decode(*message.body, charset, QStringLiteral("UTF-8"));
  }
  // The session made the text from these bytes with Qt's decoder. When the body is read as UTF-8
  // and that text is clean (no replaced sequence, no byte order mark that Qt drops), the strict
  // decoder would give the same text: it is taken as it is, not decoded a second time.
  QStringList warnings;
  const CharsetCodecPtr codec = registry.codecFor(declared, QStringLiteral("UTF-8"), &warnings);
  if (warnings.isEmpty() && dynamic_cast<const Utf8Codec*>(codec.get()) &&
      !message.body->startsWith("\xEF\xBB\xBF") && !message.text.contains(QChar(0xFFFD)))
    return EncodedText(message.text, *message.body, QStringLiteral("UTF-8"));
  EncodedText decoded = registry.decode(*message.body, declared, QStringLiteral("UTF-8"));
  // Clean UTF-8 is its own UTF-8 form: the bytes are kept, not encoded again from the text.
  if (decoded.codec() == QLatin1String("UTF-8") && decoded.warnings().isEmpty())
    return EncodedText(decoded.text(), *message.body, QStringLiteral("UTF-8"));
  // The text came from another charset or was repaired while decoding, so the raw form is made
  // anew from it; text, bytes and codec name then agree.
  return EncodedText(decoded.text(), decoded.text().toUtf8(), QStringLiteral("UTF-8"));
}

// Rebuilds the message as header lines, a blank line and the body. The head is encoded with the
// body's codec so that both parts share one charset. If that codec is not registered, or there are
// no body bytes, head and text are both written as UTF-8.
QByteArray rawBytesOf(const ImapFetchedMessage& message, const QStringList& rawHeaderLines,
                      const QString& codecName, const CharsetCodecRegistry& registry) {
  const QString head = rawHeaderLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n");
  if (message.body) {
    if (const CharsetCodecPtr codec = registry.lookup(codecName))
      return codec->encode(head) + *message.body;
  }
  return head.toUtf8() + message.text.toUtf8();
}

}  // namespace imap_message_detail

using namespace imap_message_detail;

// The last "@" separates the parts, so a name may contain one itself: "a@b @ 2:5020/1" gives the
// name "a@b". If the part after it does not parse, the name is still returned, without an address.
std::optional<MessageAddressee> parseImapNameAtAddress(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const qsizetype at = text->lastIndexOf(QLatin1Char('@'));
  if (at < 0) {
    const QString name = text->trimmed();
    if (name.isEmpty()) return std::nullopt;
    return MessageAddressee(name);
  }
  const std::optional<FtnAddress> ftn = FtnAddress::tryParse(text->mid(at + 1).trimmed());
  const QString name = text->left(at).trimmed();
  if (!ftn && name.isEmpty()) return std::nullopt;
  return MessageAddressee(name, ftn);
}

namespace {
namespace message_parser_detail {

// Tries the forms in turn and returns at the first that fits, so their order matters: a text such
// as «a@b (Name)» also has the shape of nameFtn and reaches addrComment only because its
// parenthesised part has to parse as an FTN address first.
MessageAddressee rfcFrom(const QString& input, const CharsetCodecRegistry& registry) {
  static const QRegularExpression numberComment(QStringLiteral("\\s*\\(#\\d+\\)\\s*$"));
  static const QRegularExpression nameFtn(QStringLiteral("^(.+?)\\s*\\(([^()]+)\\)\\s*$"));
  static const QRegularExpression bracketed(QStringLiteral("<([^>]+)>"));
  static const QRegularExpression nameBracket(QStringLiteral("^(.*?)<([^>]+)>"));
  static const QRegularExpression addrComment(QStringLiteral("^(\\S+)\\s*\\((.*)\\)\\s*$"));
  QString text = input.trimmed();
  // Has to go before the other patterns run, because they look for a parenthesised part at the
  // end: "Ann (2:5020/1) (#123)" becomes "Ann (2:5020/1)".
  text.remove(numberComment);
  text = text.trimmed();
  if (text.isEmpty()) return MessageAddressee(QString());
  if (!text.contains(QLatin1Char('<'))) {
    const QRegularExpressionMatch m = nameFtn.match(text);
    if (m.hasMatch()) {
      if (const auto ftn = FtnAddress::tryParse(m.captured(2).trimmed()))
        return MessageAddressee(
            decodeEncodedWords(stripQuotePair(m.captured(1).trimmed()), registry), ftn);
    }
  }
  if (text.startsWith(QLatin1Char('"'))) {
    const qsizetype close = text.indexOf(QLatin1Char('"'), 1);
    // With no closing quote, the text falls through to the later forms, where the bracket form
    // deletes stray quotes from the name.
    if (close > 0) {
      const QString name = decodeEncodedWords(text.mid(1, close - 1), registry);
      const QRegularExpressionMatch m = bracketed.match(text.mid(close + 1));
      std::optional<QString> raw;
      if (m.hasMatch()) raw = m.captured(1).trimmed();
      return MessageAddressee(name, std::nullopt, raw);
    }
  }
  if (const QRegularExpressionMatch m = nameBracket.match(text); m.hasMatch()) {
    QString name = decodeEncodedWords(m.captured(1).trimmed(), registry);
    name.remove(QLatin1Char('"'));
    const QString raw = m.captured(2).trimmed();
    // «<a@b>» has nothing ahead of the bracket, so the address also serves as the name.
    if (name.isEmpty()) name = raw;
    return MessageAddressee(name, std::nullopt, raw);
  }
  if (const QRegularExpressionMatch m = addrComment.match(text); m.hasMatch())
    return MessageAddressee(decodeEncodedWords(m.captured(2).trimmed(), registry), std::nullopt,
                            m.captured(1).trimmed());
  if (text.contains(QLatin1Char('@'))) return MessageAddressee(text, std::nullopt, text);
  return MessageAddressee(decodeEncodedWords(text, registry));
}

}  // namespace message_parser_detail
}  // namespace

// The registry is built on the first call and reused. parseImapMessage calls rfcFrom directly
// instead, so that its caller's registry decodes the names.
MessageAddressee parseImapRfcFrom(const QString& text) {
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  return message_parser_detail::rfcFrom(text, registry);
}

std::optional<IncomingMessage> parseImapMessage(const ImapFetchedMessage& message,
                                                const std::optional<QString>& area,
                                                const QDateTime& arrivedAt,
                                                ArticleCharsetMemory& charsetMemory,
                                                const CharsetCodecRegistry& registry,
                                                ImapDialect dialect, qint64 serverId) {
  const Headers h(message.headers);
  auto decoded = [&registry](const std::optional<QString>& v) -> std::optional<QString> {
    if (!v) return std::nullopt;
    return decodeEncodedWords(*v, registry);
  };

  MessageEnvelope::Fields env;
  env.subject =
      decodeEncodedWords(h.first(QStringLiteral("Subject")).value_or(QString()), registry);

  // The gateway field is preferred because it can carry an FTN address. If it is absent or gives
  // nothing, From is read, and a missing From ends as an addressee with an empty name.
  if (auto from = parseImapNameAtAddress(h.first(QStringLiteral("X-FTN-From"))))
    env.from = *from;
  else
    env.from = message_parser_detail::rfcFrom(h.first(QStringLiteral("From")).value_or(QString()),
                                              registry);

  // Tried in order: X-FTN-To, a non-blank X-Comment-To, then To if it yields a name. When none of
  // them does, the message is addressed to "All".
  if (auto to = parseImapNameAtAddress(h.first(QStringLiteral("X-FTN-To")))) {
    env.to = *to;
  } else if (const QString comment =
                 h.first(QStringLiteral("X-Comment-To")).value_or(QString()).trimmed();
             !comment.isEmpty()) {
    env.to = MessageAddressee(decodeEncodedWords(comment, registry));
  } else {
    std::optional<MessageAddressee> to;
    if (const auto value = h.first(QStringLiteral("To"))) {
      MessageAddressee parsed = message_parser_detail::rfcFrom(*value, registry);
      if (!parsed.name().isEmpty()) to = parsed;
    }
    env.to = to.value_or(MessageAddressee(QStringLiteral("All")));
  }

  const std::optional<QString> messageId = h.first(QStringLiteral("Message-ID"));
  std::optional<FtnMsgId> msgId;
  if (messageId) msgId = decodeFidogateMessageId(messageId->trimmed());
  // The X-FTN-MSGID field is consulted only when Message-ID is absent or is not in the form that
  // decodes to an FTN id.
  if (!msgId)
    msgId = FtnMsgId::tryParse(h.first(QStringLiteral("X-FTN-MSGID")).value_or(QString()));
  env.msgId = msgId;

  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QStringList references;
  // Only pieces in angle brackets are kept. The last one names the direct parent, so for "<a> x
  // <b>" the list is <a>, <b> and the reply id is sought in <b>, then in X-FTN-REPLY.
  for (const QString& piece :
       h.first(QStringLiteral("References")).value_or(QString()).split(blanks, Qt::SkipEmptyParts))
    if (piece.startsWith(QLatin1Char('<')) && piece.endsWith(QLatin1Char('>')))
      references.append(piece);
  std::optional<FtnMsgId> parent;
  if (!references.isEmpty()) parent = decodeFidogateMessageId(references.last());
  if (!parent)
    parent = FtnMsgId::tryParse(h.first(QStringLiteral("X-FTN-REPLY")).value_or(QString()));
  if (parent) env.replyTo = FtnReplyId(parent->origin(), parent->serial());

  // Leaves before the body is decoded, so an empty message cannot touch the charset memory. Header
  // fields alone are enough to go on.
  if (message.headers.isEmpty() && message.text.trimmed().isEmpty()) return std::nullopt;

  const GatewayFooter footer = GatewayFooter::fromHeaders(
      h.first(QStringLiteral("Content-Type")), decoded(h.first(QStringLiteral("X-FTN-Origin"))),
      decoded(h.first(QStringLiteral("X-FTN-Tearline"))));
  FtnMessageExtras extras = extrasOf(h, footer);

  const EncodedText body = decodeBody(message, h, registry, dialect, charsetMemory);
  EncodedText finalBody = body;
  const QString withFooter = footer.appendTo(body.text());
  // The footer is added to the text only: the raw bytes, codec and warnings remain those of the
  // body as decoded.
  if (withFooter != body.text())
    finalBody = EncodedText(withFooter, body.raw(), body.codec(), body.warnings());

  QStringList rawHeaderLines;
  for (const auto& f : message.headers)
    rawHeaderLines.append(f.first + QStringLiteral(": ") + f.second);

  env.writtenAt = parseRfc5322Date(h.first(QStringLiteral("Date")));
  env.arrivedAt = arrivedAt;
  if (messageId && !messageId->trimmed().isEmpty()) env.nntpMessageId = messageId->trimmed();
  env.references = references;
  env.attrs = 0;
  env.security = SessionSecurity::local;

  IncomingMessage::Fields f;
  f.envelope = std::move(env);
  f.serverId = serverId;
  f.area = area;
  f.articleNumber = message.uid;
  f.ownPost = false;
  f.extras = std::move(extras);
  // Must run before rawHeaderLines is moved away below. It takes the codec name from body, which
  // is a separate copy from the finalBody being moved.
  f.rawBytes = rawBytesOf(message, rawHeaderLines, body.codec(), registry);
  f.body = std::move(finalBody);
  f.rawHeaderLines = std::move(rawHeaderLines);
  return IncomingMessage(std::move(f));
}

}  // namespace lw
