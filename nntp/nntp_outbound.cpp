/*
 * Turns a draft into the bytes of a finished article and a local copy for the Sent group, and
 * holds the helpers that make, find and insert a Message-ID. render checks the group, picks one
 * charset for the body and the header texts together, checks the size and then assembles the
 * article. The spool name, the Date header and the copy's times come from one reading of the
 * clock. The Message-ID depends on nothing but the spool name and the host, so it can be worked
 * out again later from the same file.
 */
#include "nntp/nntp_outbound.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <optional>

#include "core/charset/charset_registry.h"
#include "core/charset/wire_charset.h"
#include "core/compose/compose_template.h"
#include "core/render/gateway_footers.h"
#include "core/render/gateway_headers.h"
#include "core/runtime/clock.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"
#include "core/uue/uue_scan.h"

namespace lw {

namespace {
namespace nntp_outbound_detail {

const CharsetCodecRegistry& charsets() {
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  return registry;
}

// A name that goes into the Newsgroups header as it is must not hold a separator or a line break.
bool isNewsgroupName(const QString& name) {
  for (QChar c : name) {
    if (c == u',' || c.isSpace() || isEcmaWhiteSpace(c.unicode()) ||
        c.category() == QChar::Other_Control)
      return false;
  }
  return true;
}

// The parent's own Message-ID is used as it stands only in the bare form tested here; otherwise
// parentRfcId derives the value. Without a parent there is no References header.
std::optional<QString> referencesValue(const std::optional<MessageSummary>& parent) {
  if (!parent) return std::nullopt;
  if (parent->nntpMessageId()) {
    const QString trimmed = trimText(*parent->nntpMessageId());
    if (isBareTaurusMessageId(trimmed)) return trimmed;
  }
  return parentRfcId(&*parent);
}

}  // namespace nntp_outbound_detail
}  // namespace

// The name "nntp_5f3a_12.article" loses its prefix and its suffix and becomes the token "5f3a.12".
// The same name and host give the same id at each call, which looking up an interrupted post
// depends on.
QString nntpSpoolMessageId(const QString& spoolName, const QString& host) {
  QString token = spoolName;
  if (token.startsWith(QStringLiteral("nntp_"))) token = token.mid(5);
  if (token.endsWith(QStringLiteral(".article"))) token.chop(8);
  token.replace(u'_', u'.');
  // Accepts ASCII letters and digits, dots and hyphens, with no dot at either end. The colons of
  // an IPv6 literal fail here.
  const auto atomic = [](const QString& text) {
    if (text.isEmpty() || text.startsWith(u'.') || text.endsWith(u'.')) return false;
    for (QChar c : text) {
      if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'.' && c != u'-') return false;
    }
    return true;
  };
  // The hex form covers the whole spool name, prefix included, and holds only characters the test
  // above accepts.
  if (!atomic(token)) token = QString::fromLatin1(spoolName.toUtf8().toHex());
  return QStringLiteral("<larkwing.") + token + u'@' +
         (atomic(host) ? host : QStringLiteral("larkwing.local")) + u'>';
}

std::optional<QString> articleMessageId(const QString& article) {
  static const QRegularExpression ends(QStringLiteral("\r\n|\r|\n"));
  for (const QString& line : article.split(ends)) {
    // The blank line ends the headers, so a "Message-ID:" line quoted in the body is not taken for
    // the article's own.
    if (line.isEmpty()) break;
    const qsizetype colon = line.indexOf(u':');
    if (colon <= 0 || line.left(colon).trimmed().toLower() != u"message-id") continue;
    const QString value = line.mid(colon + 1).trimmed();
    if (value.isEmpty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

QString withArticleMessageId(const QString& article, const QString& messageId) {
  const QString header = QStringLiteral("Message-ID: ") + messageId;
  for (const QString& end : {QStringLiteral("\r\n"), QStringLiteral("\n")}) {
    // The header goes in before the blank line: "A: 1", blank, "text" becomes "A: 1", "Message-ID:
    // ...", blank, "text". Text without a blank line is taken to be headers only and gets the
    // header at its end.
    const qsizetype blank = article.indexOf(end + end);
    if (blank >= 0) return article.left(blank) + end + header + article.mid(blank);
  }
  return article + QStringLiteral("\r\n") + header + QStringLiteral("\r\n");
}

QString nntpMimeCharset(const CharsetCodec& codec) {
  if (codec.name() == u"UTF-8") return QStringLiteral("utf-8");
  if (codec.name() == u"ASCII") return QStringLiteral("us-ascii");
  return codec.name();
}

QCoro::Task<OutboundRendering> NntpOutboundRenderer::render(ServerConfig config, Group group,
                                                            Draft draft,
                                                            OutboundRenderOptions options) {
  using namespace nntp_outbound_detail;
  if (group.kind() != GroupKind::echo) {
    throw StateError(QStringLiteral("NNTP can only post to a newsgroup (\"%1\" is %2)")
                         .arg(group.name(), enumName(group.kind())));
  }
  if (!isNewsgroupName(group.name())) {
    throw StateError(QStringLiteral("\"%1\" is not a newsgroup name").arg(group.name()));
  }
  const CharsetCodecRegistry& registry = charsets();
  const QString body = withComposeSignature(normalizeWireNewlines(draft.text()),
                                            options.composeTemplate, draft.omitSignature());
  const QString senderName = composeFromName(config);

  // All the texts that go out are weighed together, because one codec has to serve the body and
  // the headers alike.
  const WireSelection selection = selectWireCharset(
      configuredCharset(group.charsetOverride(), config.defaultCharset()),
      {body, draft.subject(), draft.to().name(), senderName}, registry, options.replyParentCharset);
  // If the chosen charset would lose even one character, the whole article goes out in UTF-8
  // instead.
  const CharsetCodecPtr codec =
      selection.lostRunes().isEmpty() ? selection.codec() : registry.lookup(u"UTF-8");
  const bool utf8 = codec->name() == u"UTF-8";
  // UTF-8 holds every character, so nothing needs replacing.
  const auto fold = [&](const QString& text) {
    return utf8 ? text : foldForWire(text, *codec, selection.tier());
  };
  const auto encode = [&](const QString& text) {
    return utf8 ? text.toUtf8() : codec->encode(text);
  };

  const QString wireBody = fold(body);
  // The cap counts encoded bytes, not characters, with line ends still one byte long: 40,000
  // Cyrillic letters are 40,000 bytes in CP866 and pass, but 80,000 in UTF-8 and are refused.
  const qsizetype bodyBytes = encode(wireBody).size();
  if (bodyBytes > kMaxBodyBytes) {
    throw StateError(QStringLiteral("Message body is %1 bytes; the server accepts at most %2")
                         .arg(QString::number(bodyBytes), QString::number(kMaxBodyBytes)));
  }

  // Taken after the checks, so a refused draft uses up no serial.
  const QString serial = _serial();
  const QDateTime now = _clock();

  const QString toName = fold(cleanHeaderValue(draft.to().name()));
  // Cleaned a second time because folding can put in characters the first cleaning did not see,
  // and the name may go between quotes.
  const QString fromName = cleanHeaderValue(fold(cleanHeaderValue(senderName)));
  const QString subject = fold(cleanHeaderValue(draft.subject()));
  const std::optional<QString> references = referencesValue(options.replyParent);

  // Header values leave as ASCII: a non-ASCII one goes as encoded words in the body's charset
  // (news servers refuse header bytes that are not UTF-8, and readers decode the words). An
  // encoded name stands outside quotes, where encoded words may stand.
  const QString mimeCharset = nntpMimeCharset(*codec);
  const auto words = [&](const QString& text) {
    return encodeHeaderWords(text, *codec, mimeCharset);
  };
  const QString fromWords = words(fromName);
  // Text that came back unchanged needed no encoding and can stand in quotes.
  const QString fromPhrase =
      fromWords == fromName ? QStringLiteral("\"%1\"").arg(fromName) : fromWords;
  QStringList headers;
  headers << QStringLiteral("From: %1 <larkwing@%2>").arg(fromPhrase, config.host())
          << QStringLiteral("Newsgroups: ") + group.name();
  if (!toName.isEmpty()) headers << QStringLiteral("X-Comment-To: ") + words(toName);
  headers << QStringLiteral("Subject: ") + words(subject)
          << QStringLiteral("Date: ") + rfc2822Date(now.toUTC());
  const qint64 micros = microsSinceEpoch(now);
  // The time is in hex: 1,000,000 µs gives "nntp_f4240_<serial>.article".
  const QString name =
      QStringLiteral("nntp_%1_%2.article").arg(QString::number(quint64(micros), 16), serial);
  headers << QStringLiteral("Message-ID: ") + nntpSpoolMessageId(name, config.host());
  if (references) headers << QStringLiteral("References: ") + *references;
  headers << QStringLiteral("User-Agent: ") + _userAgent << QStringLiteral("MIME-Version: 1.0")
          << QStringLiteral("Content-Type: text/plain; charset=") + mimeCharset
          << QStringLiteral("Content-Transfer-Encoding: 8bit");
  QString wireBodyCrLf = wireBody;
  // The body must hold bare line feeds at this point; a "\r\n" in it would become "\r\r\n".
  wireBodyCrLf.replace(u'\n', QStringLiteral("\r\n"));
  const QString article = headers.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") +
                          wireBodyCrLf + QStringLiteral("\r\n");

  // The copy keeps the texts as they were written, before any folding to the wire charset. It has
  // no Message-ID and no article number, as nothing has been posted yet.
  IncomingMessage copy(IncomingMessage::Fields{
      .envelope =
          MessageEnvelope::Fields{
              .from = MessageAddressee(senderName),
              .to = MessageAddressee(draft.to().name()),
              .subject = draft.subject(),
              .writtenAt = NaiveDateTime::fromDateTime(now),
              .arrivedAt = now,
              .msgId = std::nullopt,
              .replyTo = options.replyParent ? ftnReplyIdOf(&*options.replyParent) : std::nullopt,
              .nntpMessageId = std::nullopt,
              .references = {},
              .attrs = 0,
              .security = SessionSecurity::local,
          },
      .serverId = config.id(),
      .area = group.name(),
      .articleNumber = std::nullopt,
      .ownPost = false,
      .body = EncodedText(body, body.toUtf8(), QStringLiteral("UTF-8")),
      .extras = std::nullopt,
      .rawHeaderLines = {},
      .rawBytes = std::nullopt,
  });
  co_return OutboundRendering(OutboundArtifact(name, encode(article)),
                              LocalCopy(LocalCopyTarget::sent, std::move(copy)), std::nullopt);
}

}  // namespace lw
