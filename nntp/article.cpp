/*
 * Turns a news article, given as a list of lines or as one CR LF block, into an IncomingMessage.
 * Both entry points split headers from body at the first empty line and hand the headers, the
 * whole article's bytes and the body's bytes to messageOf. That undoes the transfer encoding,
 * settles the charset and then decodes the header fields and the body with it. Until then text is
 * Latin-1, one character per byte, so that 8-bit bytes reach the charset decision intact. The
 * helpers keep no state of their own; the caller's ArticleCharsetMemory is passed by reference
 * into that decision.
 */
#include "nntp/article.h"

#include <utility>

#include "core/charset/charset_registry.h"
#include "core/render/gateway_footers.h"
#include "core/render/gateway_headers.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace article_detail {

// Recognises a folded header line. An empty line is no continuation: it ends the headers.
bool startsWithBlank(const QString& line) {
  return !line.isEmpty() && (line[0] == u' ' || line[0] == u'\t');
}

// The first header of that name (case ignored); none when absent.
std::optional<QString> header(const QList<ArticleHeader>& headers, QStringView name) {
  for (const ArticleHeader& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  }
  return std::nullopt;
}

// Finds header values that carry raw 8-bit bytes: read as Latin-1, a byte above 127 shows up as a
// character above 127.
bool hasHighCharacter(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() > 127) return true;
  }
  return false;
}

// Runs of white space, also at either end, yield no empty pieces: " <a>  <b> " gives "<a>" and
// "<b>".
QStringList splitAtWhiteSpace(const QString& text) {
  QStringList pieces;
  QString piece;
  for (QChar c : text) {
    if (isEcmaWhiteSpace(c.unicode())) {
      if (!piece.isEmpty()) pieces.append(std::exchange(piece, QString()));
    } else {
      piece.append(c);
    }
  }
  if (!piece.isEmpty()) pieces.append(piece);
  return pieces;
}

// White space is dropped and the URL-safe "-" and "_" become "+" and "/", because the strict
// decoding below rejects characters outside the standard alphabet. Missing padding is filled up to
// a multiple of four: "YWI" becomes "YWI=" and decodes to "ab".
QByteArray decodeBase64Body(const QByteArray& raw) {
  QByteArray compact;
  compact.reserve(raw.size());
  for (char c : raw) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    compact.append(c);
  }
  while (compact.size() % 4 != 0) compact.append('=');
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
  // A body that is not valid Base64 even then comes back as it arrived, so its content is kept.
  if (!decoded) return raw;
  return decoded.decoded;
}

// Removes a run of NULs at the very end of the text together with one line break before it.
QString withoutTrailingNuls(const QString& text) {
  if (!text.contains(QChar(0))) return text;
  qsizetype end = text.size();
  while (end > 0 && text[end - 1] == QChar(0)) --end;
  // The NULs found are followed by other text, so nothing is cut.
  if (end == text.size()) return text;
  // CR LF is tested before a lone LF, or its CR would stay behind. Example: "hi", CR LF and two
  // NULs have size 6; `end` falls to 4 and here to 2, which leaves "hi".
  if (end >= 2 && text[end - 2] == u'\r' && text[end - 1] == u'\n') {
    end -= 2;
  } else if (end >= 1 && text[end - 1] == u'\n') {
    end -= 1;
  }
  return text.left(end);
}

// The order sets the precedence: a FIDOGATE-style Message-ID wins over the X-FTN-MSGID value, that
// over the X-JAM-MSGID value, and the Taurus form of the Message-ID is tried when none of them
// parses.
std::optional<FtnMsgId> firstMsgId(const QString& messageId, const std::optional<QString>& ftnMsgId,
                                   const std::optional<QString>& jamMsgId) {
  if (auto id = decodeFidogateMessageId(messageId)) return id;
  if (auto id = FtnMsgId::tryParse(ftnMsgId.value_or(QString()))) return id;
  if (auto id = FtnMsgId::tryParse(jamMsgId.value_or(QString()))) return id;
  return decodeTaurusMessageId(messageId);
}

std::optional<FtnReplyId> firstReplyId(const QStringList& references,
                                       const std::optional<QString>& ftnReply,
                                       const std::optional<QString>& jamReply) {
  std::optional<FtnMsgId> id;
  // By news convention the last reference is the article being answered, so the earlier ones are
  // not tried; the reply headers serve when it does not decode.
  if (!references.isEmpty()) id = decodeFidogateMessageId(references.last());
  if (!id) id = FtnMsgId::tryParse(ftnReply.value_or(QString()));
  if (!id) id = FtnMsgId::tryParse(jamReply.value_or(QString()));
  if (!id) return std::nullopt;
  return FtnReplyId(id->origin(), id->serial());
}

}  // namespace article_detail
}  // namespace

// `open` holds the header being read until the next one starts or the headers end, because a later
// line may still continue it. Example: "Subject: a", a tab and "b", an empty line and "hi" give
// the header "Subject" with "a b" and the body "hi".
ArticleParts splitHeadersBody(const QStringList& lines) {
  ArticleParts parts;
  std::optional<ArticleHeader> open;
  qsizetype i = 0;
  for (; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line.isEmpty()) break;
    if (open && article_detail::startsWithBlank(line)) {
      open->second += u' ' + trimText(line);
      continue;
    }
    // The first colon separates name and value, so a value may contain colons itself, as the time
    // in a Date header does.
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0) continue;
    if (open) parts.headers.append(std::move(*open));
    open = ArticleHeader(trimText(QStringView(line).left(colon)),
                         trimText(QStringView(line).mid(colon + 1)));
  }
  if (open) parts.headers.append(std::move(*open));
  // `i` stands at the empty line, which belongs to neither part. Without an empty line `i` equals
  // the size and the body stays empty.
  if (i < lines.size()) parts.body = lines.mid(i + 1);
  return parts;
}

namespace {
namespace article_detail {

// The lines joined with CR LF as Latin-1 bytes (a character above U+00FF becomes "?"), written
// in one pass without the joined text in between.
QByteArray latin1Joined(const QStringList& lines) {
  // Without this return the size computed below would be -2.
  if (lines.isEmpty()) return QByteArray();
  qsizetype total = 2 * (lines.size() - 1);
  for (const QString& line : lines) total += line.size();
  // The buffer starts uninitialised, so the loop must write exactly `total` bytes. "ab" and "c"
  // need 2 * 1 + 3 = 5: two letters, CR LF, one letter. Replacing a high character by a single "?"
  // keeps that count right.
  QByteArray out(total, Qt::Uninitialized);
  char* to = out.data();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      *to++ = '\r';
      *to++ = '\n';
    }
    const ushort* from = lines[i].utf16();
    for (qsizetype k = 0, n = lines[i].size(); k < n; ++k)
      to[k] = from[k] > 0xFF ? '?' : char(from[k]);
    to += lines[i].size();
  }
  return out;
}

// The body's Latin-1 bytes decoded by the transfer encoding.
QByteArray decodedBody(const QByteArray& raw, const QString& transferEncoding) {
  // Case and surrounding blanks in the header value do not matter. Other encodings, or none, leave
  // the bytes unchanged.
  const QString encoding = trimText(transferEncoding).toLower();
  if (encoding == u"base64") return decodeBase64Body(raw);
  if (encoding == u"quoted-printable") return decodeQuotedPrintableBody(raw);
  return raw;
}

}  // namespace article_detail
}  // namespace

// Takes the same two steps that parseArticle and messageOf apply to a body given as lines. The
// result is still in the article's charset, not text.
QByteArray articleBodyBytes(const QStringList& bodyLines, const QString& transferEncoding) {
  return article_detail::decodedBody(article_detail::latin1Joined(bodyLines), transferEncoding);
}

namespace {
namespace article_detail {

// The message of an article whose headers were read from its first lines: `rawBytes` is the
// whole article (its lines joined by CR LF, one byte per character), `rawBody` the body's part of
// it.
std::optional<IncomingMessage> messageOf(const QList<ArticleHeader>& headers,
                                         const QByteArray& rawBytes, const QByteArray& rawBody,
                                         const QDateTime& arrivedAt, ArticleCharsetMemory& memory,
                                         const CharsetCodecRegistry& registry,
                                         const std::optional<QString>& fallbackCharset,
                                         const QString& area, qint64 articleNumber, qint64 serverId,
                                         bool ownPost) {
  const QString fallback = fallbackCharset.value_or(QString());

  std::optional<QString> messageId = header(headers, u"Message-ID");
  if (messageId) messageId = trimText(*messageId);
  const QByteArray bodyBytes = article_detail::decodedBody(
      rawBody, header(headers, u"Content-Transfer-Encoding").value_or(QString()));

  const std::optional<QString> contentType = header(headers, u"Content-Type");
  const std::optional<QString> declared = mimeCharsetParameter(contentType);
  bool gated = false;
  // One header whose name starts with "x-ftn-" is enough to mark the article as gated.
  for (const ArticleHeader& h : headers) {
    gated = gated || h.first.startsWith(QLatin1String("x-ftn-"), Qt::CaseInsensitive);
  }
  const std::optional<QString> subjectRaw = header(headers, u"Subject");
  const std::optional<QString> fromRaw = header(headers, u"From");
  const std::optional<QString> commentToRaw = header(headers, u"X-Comment-To");
  // Header values with raw 8-bit characters go into the charset decision undecoded, beside the
  // body.
  QStringList eightBit;
  for (const std::optional<QString>& v : {subjectRaw, fromRaw, commentToRaw}) {
    if (v && article_detail::hasHighCharacter(*v)) eightBit.append(*v);
  }
  // This must come after the transfer decoding, whose result it takes, and before the first
  // decodeField and registry.decode, which both use the charset chosen here.
  const std::optional<QString> charset =
      gatewayCharset(registry, declared, fallback, header(headers, u"X-FTN-CHRS"), gated, memory,
                     bodyBytes, eightBit);

  const auto decodeField = [&](const std::optional<QString>& value) {
    if (!value) return QString();
    return decodeWireHeaderField(*value, registry, fallback, charset);
  };
  const QString subject = decodeField(subjectRaw);
  const QString commentTo = trimText(decodeField(commentToRaw));
  const QString toName = commentTo.isEmpty() ? QStringLiteral("All") : commentTo;
  // withoutShowTo gets the name from X-Comment-To itself, which may be empty, and not the "All"
  // put in its place for the addressee.
  const MessageAddressee from = withoutShowTo(parseFromHeader(decodeField(fromRaw)), commentTo);

  QStringList references;
  for (const QString& piece :
       article_detail::splitAtWhiteSpace(header(headers, u"References").value_or(QString()))) {
    // Pieces not enclosed in angle brackets are dropped: "<a> junk <b>" keeps "<a>" and "<b>".
    if (piece.startsWith(u'<') && piece.endsWith(u'>')) references.append(piece);
  }
  const std::optional<FtnMsgId> msgId =
      article_detail::firstMsgId(messageId.value_or(QString()), header(headers, u"X-FTN-MSGID"),
                                 header(headers, u"X-JAM-MSGID"));
  const std::optional<FtnReplyId> replyTo = article_detail::firstReplyId(
      references, header(headers, u"X-FTN-REPLY"), header(headers, u"X-JAM-REPLYID"));
  const std::optional<NaiveDateTime> writtenAt = parseRfc5322Date(header(headers, u"Date"));

  const EncodedText decoded = registry.decode(bodyBytes, charset, fallback);
  QString text = decoded.text();
  // Flowed lines are rejoined before the footer is added, so the footer's lines take no part in
  // the reflow.
  if (contentTypeParameter(contentType, QStringLiteral("format"))
          .value_or(QString())
          .compare(u"flowed", Qt::CaseInsensitive) == 0) {
    const bool delSp = contentTypeParameter(contentType, QStringLiteral("delsp"))
                           .value_or(QString())
                           .compare(u"yes", Qt::CaseInsensitive) == 0;
    text = decodeFlowed(text, delSp);
  }
  // An article with headers is kept even when its body is blank; without either there is no
  // message.
  if (headers.isEmpty() && isBlank(text)) return std::nullopt;
  // Must precede the footer: once text follows the NULs they are no longer at the end and would
  // stay.
  text = article_detail::withoutTrailingNuls(text);
  const GatewayFooter footer =
      GatewayFooter::fromHeaders(contentType, decodeField(header(headers, u"X-FTN-Origin")),
                                 decodeField(header(headers, u"X-FTN-Tearline")));
  text = footer.appendTo(text);

  // These lines are rebuilt from the parsed headers, so they are unfolded and trimmed; the form on
  // the wire is in rawBytes.
  QStringList rawHeaderLines;
  rawHeaderLines.reserve(headers.size());
  for (const ArticleHeader& h : headers)
    rawHeaderLines.append(h.first + QStringLiteral(": ") + h.second);

  return IncomingMessage(IncomingMessage::Fields{
      .envelope =
          MessageEnvelope::Fields{
              .from = from,
              .to = MessageAddressee(toName),
              .subject = subject,
              .writtenAt = writtenAt,
              .arrivedAt = arrivedAt,
              .msgId = msgId,
              .replyTo = replyTo,
              .nntpMessageId = messageId && !messageId->isEmpty() ? messageId : std::nullopt,
              .references = references,
              .attrs = 0,
              .security = SessionSecurity::local,
          },
      .serverId = serverId,
      .area = area,
      .articleNumber = articleNumber,
      .ownPost = ownPost,
      .body = EncodedText(text, decoded.raw(), decoded.codec(), decoded.warnings()),
      .extras = std::nullopt,
      .rawHeaderLines = rawHeaderLines,
      .rawBytes = rawBytes,
  });
}

}  // namespace article_detail
}  // namespace

// Expects one character per original byte in `lines`; a character above U+00FF reaches the bytes
// as "?".
std::optional<IncomingMessage> parseArticle(const QStringList& lines, const QDateTime& arrivedAt,
                                            ArticleCharsetMemory& memory,
                                            const CharsetCodecRegistry& registry,
                                            const std::optional<QString>& fallbackCharset,
                                            const QString& area, qint64 articleNumber,
                                            qint64 serverId, bool ownPost) {
  const ArticleParts parts = splitHeadersBody(lines);
  // The article's bytes are built once; the body's are their tail (one byte per character, so
  // the body starts after the header lines and their CR LF).
  const QByteArray rawBytes = article_detail::latin1Joined(lines);
  QByteArray rawBody;
  if (!parts.body.isEmpty()) {
    qsizetype offset = 0;
    // `start` counts the header lines and the empty line after them. For "A: b", "" and "hi" it is
    // 3 - 1 = 2 and the offset (4 + 2) + (0 + 2) = 8, where "hi" begins.
    for (qsizetype i = 0, start = lines.size() - parts.body.size(); i < start; ++i)
      offset += lines[i].size() + 2;
    rawBody = rawBytes.mid(offset);
  }
  return article_detail::messageOf(parts.headers, rawBytes, rawBody, arrivedAt, memory, registry,
                                   fallbackCharset, area, articleNumber, serverId, ownPost);
}

std::optional<IncomingMessage> parseArticle(const QByteArray& block, const QDateTime& arrivedAt,
                                            ArticleCharsetMemory& memory,
                                            const CharsetCodecRegistry& registry,
                                            const std::optional<QString>& fallbackCharset,
                                            const QString& area, qint64 articleNumber,
                                            qint64 serverId, bool ownPost) {
  // Only the header lines become text; the body stays the block's tail.
  QStringList headerLines;
  qsizetype at = 0;
  qsizetype bodyAt = -1;
  while (at <= block.size()) {
    // Lines end at CR LF; a lone LF stays inside its line. The last line may lack its CR LF and
    // then runs to the end of the block.
    qsizetype end = block.indexOf("\r\n", at);
    if (end < 0) end = block.size();
    // An empty line ends the headers. In "A: b", CR LF, CR LF, "hi" the second search starts at 6
    // and finds 6, so the body starts at 8.
    if (end == at) {
      bodyAt = end + 2;
      break;
    }
    headerLines.append(QString::fromLatin1(block.constData() + at, end - at));
    at = end + 2;
  }
  const ArticleParts parts = splitHeadersBody(headerLines);
  // `bodyAt` stays -1 without an empty line, and can lie at or past the end when nothing follows
  // the headers; both give an empty body.
  const QByteArray rawBody =
      bodyAt >= 0 && bodyAt < block.size() ? block.mid(bodyAt) : QByteArray();
  return article_detail::messageOf(parts.headers, block, rawBody, arrivedAt, memory, registry,
                                   fallbackCharset, area, articleNumber, serverId, ownPost);
}

}  // namespace lw
