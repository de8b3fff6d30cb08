// The NNTP renderer: the article's bytes and charset, the body cap, the References rule, cleaned
// header values, the refusals, the spool file name and the Sent copy.
#include <QDateTime>
#include <QStringList>
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "core/runtime/errors.h"
#include "nntp/nntp_outbound.h"
#include "testing/await_task.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace nntp_outbound_test {

using lw::testing::awaitTask;

// Sunday 7 January 2024, 10:11:12 UTC.
const QDateTime kNow(QDate(2024, 1, 7), QTime(10, 11, 12), Qt::UTC);

// The host also becomes the domain of the From address and of the Message-ID, and userName is the
// display name in From.
ServerConfig server(const QString& defaultCharset = QStringLiteral("CP866")) {
  ServerConfig::Fields f;
  f.id = 9;
  f.name = QStringLiteral("News");
  f.kind = ServerKind::nntp;
  f.host = QStringLiteral("news.example");
  f.userName = QStringLiteral("Ivan Petrov");
  f.defaultCharset = defaultCharset;
  return ServerConfig(f);
}

// Without an override the group has no charset of its own, and the server's default (CP866 here)
// decides.
Group group(std::optional<QString> charset = std::nullopt,
            const QString& name = QStringLiteral("fido7.su.general"),
            GroupKind kind = GroupKind::echo) {
  Group::Fields f;
  f.id = 3;
  f.serverId = 9;
  f.name = name;
  f.kind = kind;
  f.charsetOverride = charset;
  return Group(f);
}

Draft draft(const QString& text, const QString& subject = QStringLiteral("Hello"),
            const QString& to = QStringLiteral("All")) {
  Draft::Fields f;
  f.serverId = 9;
  f.to = MessageAddressee(to);
  f.subject = subject;
  f.text = text;
  return Draft(f);
}

// The FTN id is set in each case and the NNTP id only when given. The References header is made
// from the NNTP id, and the reply link of the Sent copy from the FTN id.
MessageSummary parent(std::optional<QString> messageId) {
  MessageSummary::Fields f;
  f.envelope.nntpMessageId = messageId;
  f.envelope.msgId = FtnMsgId("2:5020/1", "0badf00d");
  return MessageSummary(f);
}

// A renderer with a clock that stands still and counted serials, so its output can be compared
// byte for byte. The serial lambda holds this, so a Rig must stay where it was built.
struct Rig {
  int serials = 0;
  NntpOutboundRenderer renderer{
      QStringLiteral("LarkwingZireze/0.1.20+102 (Linux)"), [] { return kNow; },
      [this] { return QString::number(++serials, 16).rightJustified(8, u'0'); }};

  OutboundRendering render(const Group& g, const Draft& d, OutboundRenderOptions options = {},
                           const ServerConfig& s = server()) {
    return awaitTask(renderer.render(s, g, d, std::move(options)));
  }
  // Returns the text of the refusal, or a marker when the draft was accepted, so that a comparison
  // shows what happened. Only StateError counts as a refusal; any other exception leaves the
  // helper and fails the test.
  QString failure(const Group& g, const Draft& d) {
    try {
      render(g, d);
    } catch (const StateError& e) {
      return e.message();
    }
    return QStringLiteral("no failure");
  }
};

QByteArray encoded(const char* codePage, const QString& text) {
  // Built once and shared by all calls. The code page has to be one that the standard registry
  // knows, as the codec found is used at once.
  static const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  return r.lookup(QString::fromLatin1(codePage))->encode(text);
}

// One RFC 2047 "B" word of the text's bytes in the code page.
QByteArray words(const char* codePage, const QString& text) {
  return QByteArray("=?") + codePage + "?B?" + encoded(codePage, text).toBase64() + "?=";
}

TEST(NntpOutboundRenderer, CyrillicInCp866GoldenBytes) {
  Rig rig;
  OutboundRenderOptions options;
  // An FTN-style id of the form address#serial goes into References as it stands, without angle
  // brackets.
  options.replyParent = parent(QStringLiteral("2:5020/1#0BADF00D"));
  const OutboundRendering r =
      rig.render(group(),
                 draft(QStringLiteral("Привет\r\nмир"), QStringLiteral("Тема \"x\" <y>"),
                       QStringLiteral("Анна")),
                 options);
  // The Message-ID is made of the spool name's time and serial ("nntp_<time>_<serial>.article").
  const QString stem = r.artifact().name().section(u'.', 0, 0);
  // Taking ".article" off the name and splitting the rest at "_" leaves "nntp", the time and the
  // serial. The Message-ID has to repeat the last two.
  const QByteArray messageId = "<larkwing." + stem.section(u'_', 1, 1).toLatin1() + "." +
                               stem.section(u'_', 2, 2).toLatin1() + "@news.example>";
  // In the subject each quote and angle bracket becomes a space and the ends are trimmed: after
  // the first word come two spaces, x, three spaces and y, and the space left by ">" is gone. The
  // body's last line gets a CR LF that the draft does not have.
  const QByteArray expected =
      "From: \"Ivan Petrov\" <larkwing@news.example>\r\n"
      "Newsgroups: fido7.su.general\r\n"
      "X-Comment-To: " +
      words("CP866", QStringLiteral("Анна")) +
      "\r\n"
      "Subject: " +
      words("CP866", QStringLiteral("Тема  x   y")) +
      "\r\n"
      "Date: Sun, 07 Jan 2024 10:11:12 +0000\r\n"
      "Message-ID: " +
      messageId +
      "\r\n"
      "References: 2:5020/1#0BADF00D\r\n"
      "User-Agent: LarkwingZireze/0.1.20+102 (Linux)\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=CP866\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "\r\n" +
      encoded("CP866", QStringLiteral("Привет\r\nмир")) + "\r\n";
  EXPECT_EQ(r.artifact().bytes(), expected);
  // The rendering time in microseconds: the clock's milliseconds, then the microseconds below.
  const QStringList name = r.artifact().name().split(u'_');
  // The parts are indexed below, so the test stops here if the name has another shape.
  ASSERT_EQ(name.size(), 3);
  EXPECT_EQ(name[0], "nntp");
  EXPECT_EQ(name[2], "00000001.article");
  // Dividing by 1000 drops the microseconds, the only part that the fixed clock does not
  // determine.
  EXPECT_EQ(name[1].toLongLong(nullptr, 16) / 1000, kNow.toMSecsSinceEpoch());
  EXPECT_FALSE(r.msgId());

  ASSERT_TRUE(r.localCopy());
  EXPECT_EQ(r.localCopy()->target(), LocalCopyTarget::sent);
  const IncomingMessage& copy = r.localCopy()->message();
  // The copy keeps the subject as it was written; only the article's header is cleaned.
  EXPECT_EQ(copy.subject(), "Тема \"x\" <y>");
  EXPECT_EQ(copy.to(), MessageAddressee("Анна"));
  EXPECT_EQ(copy.from(), MessageAddressee("Ivan Petrov"));
  // The copy has plain LF line ends and is stored as UTF-8, whatever charset and line ends went
  // out on the wire.
  EXPECT_EQ(copy.body().text(), "Привет\nмир");
  EXPECT_EQ(copy.body().raw(), QStringLiteral("Привет\nмир").toUtf8());
  EXPECT_EQ(copy.body().codec(), "UTF-8");
  // This comes from the parent's FTN id, which is why the serial is in lower case here and in
  // upper case in References.
  EXPECT_EQ(copy.replyTo(), FtnReplyId("2:5020/1", "0badf00d"));
  EXPECT_EQ(copy.area(), "fido7.su.general");
  EXPECT_EQ(copy.serverId(), 9);
  EXPECT_EQ(copy.writtenAt(), NaiveDateTime(2024, 1, 7, 10, 11, 12));
  EXPECT_FALSE(copy.nntpMessageId());
  EXPECT_FALSE(copy.rawBytes());
}

TEST(NntpOutboundRenderer, WireCharsetChoice) {
  struct Case {
    const char* what;
    std::optional<QString> groupCharset;
    QString text;
    QByteArray contentType;
    QByteArray body;
  };
  // Pure ASCII is labelled us-ascii in a CP1251 group but stays utf-8 in a UTF-8 group. CP866 has
  // no place for the Japanese characters, so the whole text goes out in UTF-8 instead of losing
  // them.
  const Case cases[] = {
      {"ASCII in a CP1251 group", "CP1251", "plain text", "charset=us-ascii", "plain text"},
      {"ASCII in a UTF-8 group", "UTF-8", "plain text", "charset=utf-8", "plain text"},
      {"server default when the group has none", std::nullopt, "Да", "charset=CP866",
       encoded("CP866", "Да")},
      {"a selection that would lose characters", "CP866", "Да 日本", "charset=utf-8",
       QStringLiteral("Да 日本").toUtf8()},
  };
  for (const Case& c : cases) {
    Rig rig;
    const QByteArray bytes = rig.render(group(c.groupCharset), draft(c.text)).artifact().bytes();
    EXPECT_TRUE(bytes.contains("Content-Type: text/plain; " + c.contentType + "\r\n")) << c.what;
    // The blank line before the body and the single CR LF after it are part of the match, so the
    // body is compared as a whole.
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n" + c.body + "\r\n")) << c.what;
  }
  // The lossy case carries its headers in UTF-8 too; a Cyrillic sender name goes as an encoded
  // word outside quotes.
  Rig rig;
  ServerConfig::Fields cyrillicUser = server().fields();
  cyrillicUser.userName = QStringLiteral("Иван Петров");
  // The subject alone would fit into CP866; it is the body that moves the whole article to UTF-8.
  const QByteArray lossy =
      rig.render(group(), draft("日本", QStringLiteral("Тема")), {}, ServerConfig(cyrillicUser))
          .artifact()
          .bytes();
  EXPECT_TRUE(lossy.contains("\r\nSubject: " + words("utf-8", QStringLiteral("Тема")) + "\r\n"));
  EXPECT_TRUE(lossy.startsWith("From: " + words("utf-8", QStringLiteral("Иван Петров")) +
                               " <larkwing@news.example>\r\n"));
}

TEST(NntpOutboundRenderer, BodyCap) {
  Rig rig;
  const QString max(65536, u'a');
  EXPECT_NO_THROW(rig.render(group(), draft(max)));
  // The cap counts the encoded body without the closing CR LF: 65536 letters pass and one more is
  // refused.
  EXPECT_EQ(rig.failure(group(), draft(max + u'a')),
            "Message body is 65537 bytes; the server accepts at most 65536");
  // The letter takes one byte in CP866 and two in UTF-8, so the same draft is 40,000 bytes in one
  // group and 80,000 in the other.
  const QString cyrillic(40000, QChar(0x0416));  // Ж
  EXPECT_NO_THROW(rig.render(group(QStringLiteral("CP866")), draft(cyrillic)));
  EXPECT_EQ(rig.failure(group(QStringLiteral("UTF-8")), draft(cyrillic)),
            "Message body is 80000 bytes; the server accepts at most 65536");
}

TEST(NntpOutboundRenderer, HeaderRules) {
  // Cuts the article at its first blank line, so a body line can never be taken for a header.
  const auto headerLines = [](const OutboundRendering& r) {
    const QByteArray bytes = r.artifact().bytes();
    return QString::fromLatin1(bytes.left(bytes.indexOf("\r\n\r\n"))).split(QStringLiteral("\r\n"));
  };
  // Renders a reply to the given parent and returns what follows "References: " (12 characters),
  // or nothing when the article has no such line.
  const auto referencesOf = [&](std::optional<MessageSummary> p) {
    Rig rig;
    OutboundRenderOptions options;
    options.replyParent = std::move(p);
    for (const QString& line : headerLines(rig.render(group(), draft("x"), options)))
      if (line.startsWith(u"References: ")) return std::optional<QString>(line.mid(12));
    return std::optional<QString>();
  };
  // Blanks are removed inside the id as well as around it, and the angle brackets are added if
  // needed. An id of 250 characters still passes, while one of 251 is left out entirely and not
  // cut, since a shortened id would name no article.
  EXPECT_EQ(referencesOf(parent(QStringLiteral(" abc@host "))), "<abc@host>");
  EXPECT_EQ(referencesOf(parent(QStringLiteral("<a b@host>"))), "<ab@host>");
  EXPECT_EQ(referencesOf(parent(QString(250, u'a'))), "<" + QString(250, u'a') + ">");
  EXPECT_EQ(referencesOf(parent(QString(251, u'a'))), std::nullopt);
  EXPECT_EQ(referencesOf(parent(std::nullopt)), std::nullopt);
  EXPECT_EQ(referencesOf(std::nullopt), std::nullopt);

  Rig rig;
  const QStringList noTo = headerLines(rig.render(group(), draft("x", "s", "")));
  // The nine are From, Newsgroups, Subject, Date, Message-ID, User-Agent, MIME-Version,
  // Content-Type and Content-Transfer-Encoding.
  EXPECT_EQ(noTo.size(), 9);  // no X-Comment-To, no References
  for (const QString& line : noTo)
    EXPECT_FALSE(line.startsWith(u"X-Comment-To")) << qPrintable(line);

  // CR LF line ends in the draft: each body line ends in exactly one CR LF.
  EXPECT_TRUE(rig.render(group(), draft("one\r\ntwo\rthree\n"))
                  .artifact()
                  .bytes()
                  .endsWith("\r\n\r\none\r\ntwo\r\nthree\r\n\r\n"));
}

// The Message-ID a post goes out with: made of its spool name, the same at every attempt; an
// article that has one keeps it, one without gets it after its last header line.
TEST(NntpOutboundRenderer, MessageIdsOfSpooledPosts) {
  EXPECT_EQ(nntpSpoolMessageId("nntp_18cf2a3b4c5d6_65a0f00d.article", "news.example"),
            "<larkwing.18cf2a3b4c5d6.65a0f00d@news.example>");
  // An IPv6 address cannot serve as the domain of a Message-ID, so a fixed one takes its place.
  EXPECT_EQ(nntpSpoolMessageId("nntp_1_2.article", "::1"), "<larkwing.1.2@larkwing.local>");
  // The header name matches in any case, blanks around the value are dropped, and the look-alike
  // line in the body is not read.
  EXPECT_EQ(articleMessageId("From: a\r\nMessage-Id:  <x@y> \r\n\r\nMessage-ID: <b@c>\r\n"),
            "<x@y>");
  EXPECT_EQ(articleMessageId("From: a\r\n\r\nMessage-ID: <b@c>\r\n"), std::nullopt);
  EXPECT_EQ(withArticleMessageId("From: a\r\nSubject: s\r\n\r\nbody\r\n", "<i@h>"),
            "From: a\r\nSubject: s\r\nMessage-ID: <i@h>\r\n\r\nbody\r\n");
  // The added line takes the line end that the article already uses, here a bare LF.
  EXPECT_EQ(withArticleMessageId("From: a\nSubject: s\n\nbody\n", "<i@h>"),
            "From: a\nSubject: s\nMessage-ID: <i@h>\n\nbody\n");
}

TEST(NntpOutboundRenderer, Refusals) {
  Rig rig;
  const QString newline = QStringLiteral("fido.ru\r\nApproved: yes");
  // The name goes into the Newsgroups header as it is. A line break in it would start a header of
  // its own, and a comma would name two groups, so such names are refused together with blanks and
  // control characters.
  const struct {
    Group g;
    QString message;
  } cases[] = {
      {group(std::nullopt, "Netmail", GroupKind::netmail),
       "NNTP can only post to a newsgroup (\"Netmail\" is netmail)"},
      {group(std::nullopt, newline), "\"" + newline + "\" is not a newsgroup name"},
      {group(std::nullopt, "a.b,c.d"), "\"a.b,c.d\" is not a newsgroup name"},
      {group(std::nullopt, "a b"), "\"a b\" is not a newsgroup name"},
      {group(std::nullopt, QString("a") + QChar(0x7F)),
       "\"" + QString("a") + QChar(0x7F) + "\" is not a newsgroup name"},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.failure(c.g, draft("x")), c.message);
  EXPECT_EQ(rig.serials, 0);  // refused before a serial is taken
}

TEST(NntpOutboundRenderer, SerialsMakeNamesUnique) {
  Rig rig;
  // Both posts are rendered at the same clock time, and the serial counts on from 1 to 2.
  const QString first = rig.render(group(), draft("x")).artifact().name();
  const QString second = rig.render(group(), draft("x")).artifact().name();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.endsWith(u"_00000001.article"));
  EXPECT_TRUE(second.endsWith(u"_00000002.article"));
}

}  // namespace nntp_outbound_test
}  // namespace
}  // namespace lw
