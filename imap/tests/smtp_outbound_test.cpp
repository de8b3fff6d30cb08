// The SMTP renderer: the golden spool file of a netmail reply, echo and Synchronet addresses,
// header cleaning and cutting, the size limit and the refusals.
#include <QFile>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>

#include "core/model/wire_identity.h"
#include "imap/smtp_outbound.h"
#include "testing/await_task.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

namespace lw {
namespace {
namespace smtp_outbound_test {

// Saturday 1 March 2025, 09:15:02 UTC.
const QDateTime kNow(QDate(2025, 3, 1), QTime(9, 15, 2), Qt::UTC);

ServerConfig server() {
  ServerConfig::Fields f;
  f.id = 5;
  f.kind = ServerKind::imap;
  f.name = QStringLiteral("Gateway");
  f.host = QStringLiteral("mail.example.org");
  f.userName = QStringLiteral("Ivan Petrov");
  f.username = QStringLiteral("ivan");
  f.password = QStringLiteral("secret");
  return ServerConfig(f);
}

Group group(GroupKind kind, const QString& name) {
  Group::Fields f;
  f.id = 3;
  f.serverId = 5;
  f.name = name;
  f.kind = kind;
  return Group(f);
}

// The default addressee carries a full FTN address, zone included, because netmail is refused
// without one. Tests that care about the To header or a missing address pass their own addressee.
Draft draft(QString subject, QString text,
            MessageAddressee to = MessageAddressee(QStringLiteral("Anna Svensson"),
                                                   FtnAddress(2, 5020, 1042, 0, "fidonet"))) {
  Draft::Fields f;
  f.serverId = 5;
  f.to = std::move(to);
  f.subject = std::move(subject);
  f.text = std::move(text);
  return Draft(f);
}

// Supplies the renderer with a fixed clock, a fixed list of serials and a posting context, so that
// its output can be compared byte for byte. The callbacks hold a pointer to this object, so a Rig
// must stay where it was constructed and not be copied or moved.
struct Rig {
  Json transportData = Json::object();
  // Each call of the serial callback removes one entry, and takeFirst() needs a list that is not
  // empty. Two entries cover a test that renders twice; one that renders more often has to set a
  // longer list first.
  QStringList serials{"67c2d016", "67c2d017"};
  SmtpOutboundRenderer renderer{appWireIdent(), [] { return kNow; },
                                [this] { return serials.takeFirst(); },
                                [this](qint64) -> QCoro::Task<ImapPostingContext> {
                                  // The context is built when the renderer asks for it, so a test
                                  // may replace transportData after constructing the Rig.
                                  co_return imapPostingContext(transportData);
                                }};

  OutboundRendering render(const Group& g, const Draft& d, OutboundRenderOptions options = {}) {
    return testing::awaitTask(renderer.render(server(), g, d, options));
  }
  // The failure's text form ("<no error>" when rendering succeeds).
  QString failure(const Group& g, const Draft& d) {
    // StateError has its own handler ahead of the general one, so its message() is reported; other
    // exceptions give their what() text.
    try {
      render(g, d);
    } catch (const StateError& e) {
      return e.message();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
  }
};

// Returns the first matching header line without its name, colon and blank. For "To" it drops four
// characters. The match is anchored at the start of the line, so "Reply-To: " is not taken for
// "To".
QString header(const OutboundRendering& r, const QString& name) {
  const QStringList lines = QString::fromUtf8(r.artifact().bytes()).split(QStringLiteral("\r\n"));
  for (const QString& line : lines) {
    // The first empty line ends the header block. Stopping here keeps body text that happens to
    // look like a header from being found.
    if (line.isEmpty()) break;
    if (line.startsWith(name + QStringLiteral(": "))) return line.mid(name.size() + 2);
  }
  return QStringLiteral("<none>");
}

TEST(SmtpOutboundRenderer, NetmailReplyMatchesTheGoldenFile) {
  Rig rig;
  MessageSummary::Fields parent;
  // The id is given with blanks around it and without angle brackets, so the golden file also
  // fixes how the renderer writes such an id.
  parent.envelope.nntpMessageId = QStringLiteral(" abc@host ");
  parent.envelope.msgId = FtnMsgId("2:5020/9", "abcd0001");
  OutboundRenderOptions options;
  options.replyParent = MessageSummary(parent);
  options.composeTemplate = ComposeTemplate(1, "t", "", "", "", "Sig", "", true);
  const OutboundRendering r =
      rig.render(group(GroupKind::netmail, "NETMAIL"),
                 draft("Re: hello", "Line one\r\n.dot line\rthird"), options);

  QFile golden(testing::sourceDir() + "/imap/tests/data/smtp_netmail_reply.eml");
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(r.artifact().bytes()), QString::fromUtf8(golden.readAll()));
  // The rendering time in microseconds: the clock's milliseconds, then the microseconds below.
  const QStringList name = r.artifact().name().split(u'_');
  // The parts are indexed below, so a wrong count has to end the test here. The name reads smtp,
  // the time in hexadecimal, then the first serial of the Rig with the .eml ending.
  ASSERT_EQ(name.size(), 3);
  EXPECT_EQ(name[0], "smtp");
  EXPECT_EQ(name[2], "67c2d016.eml");
  EXPECT_EQ(name[1].toLongLong(nullptr, 16) / 1000, kNow.toMSecsSinceEpoch());
  EXPECT_FALSE(r.msgId());

  ASSERT_TRUE(r.localCopy());
  EXPECT_EQ(r.localCopy()->target(), LocalCopyTarget::sent);
  const IncomingMessage& copy = r.localCopy()->message();
  EXPECT_EQ(copy.from().name(), QStringLiteral("Ivan Petrov"));
  EXPECT_FALSE(copy.from().ftn());
  EXPECT_EQ(copy.to().ftn(), FtnAddress(2, 5020, 1042, 0, "fidonet"));
  EXPECT_FALSE(copy.to().raw());
  // The CR LF and the lone CR of the draft both become LF, and the signature follows after an
  // empty line. The leading dot stays single, since doubling it belongs to the SMTP session and
  // not to the stored text.
  EXPECT_EQ(copy.body().text(), QStringLiteral("Line one\n.dot line\nthird\n\nSig"));
  EXPECT_EQ(copy.body().codec(), QStringLiteral("UTF-8"));
  EXPECT_EQ(copy.security(), SessionSecurity::local);
  EXPECT_EQ(copy.serverId(), 5);
  EXPECT_FALSE(copy.area());
  EXPECT_FALSE(copy.msgId());
  EXPECT_FALSE(copy.nntpMessageId());
  ASSERT_TRUE(copy.replyTo());
  EXPECT_EQ(copy.arrivedAt(), kNow);
}

TEST(SmtpOutboundRenderer, EchoHeadersAreCleanedAndCutWhileTheCopyKeepsTheSubject) {
  Rig rig;
  const QString subject = QString(1000, QChar(0x0416));  // "Ж", two UTF-8 bytes each
  MessageSummary::Fields parent;
  // An id this long is left out rather than cut: the checks below find neither In-Reply-To nor
  // References. A shortened id would point at no message.
  parent.envelope.nntpMessageId = QString(251, u'x');
  OutboundRenderOptions options;
  options.replyParent = MessageSummary(parent);
  const OutboundRendering r = rig.render(
      group(GroupKind::echo, "Echoes/fidonet/RU.TEST"),
      draft(subject, "text", MessageAddressee(QStringLiteral("All\r\n<\"everyone\">\r\n"))),
      options);
  // The subject is 2000 bytes long in UTF-8, and the header keeps at most 900 of them, here 450
  // letters. header() returns decoded text, so it is encoded again to be measured in bytes.
  const QByteArray cut = header(r, "Subject").toUtf8();
  EXPECT_LE(cut.size(), 900);
  EXPECT_GE(cut.size(), 899);
  // Shows that the cut falls between two characters. Half a letter would have decoded to a
  // replacement character and would no longer match the start of the subject.
  EXPECT_TRUE(subject.startsWith(QString::fromUtf8(cut)));
  EXPECT_EQ(r.localCopy()->message().subject(), subject);
  // Line breaks, quotes and angle brackets in the name collapse to one blank. A line break passed
  // through would start a new header line. The address is built from the folder path, network
  // first and then tag.
  EXPECT_EQ(header(r, "To"), QStringLiteral("\"All everyone\" <fidonet.RU.TEST@echo.ftn>"));
  EXPECT_EQ(header(r, "In-Reply-To"), QStringLiteral("<none>"));
  EXPECT_EQ(header(r, "References"), QStringLiteral("<none>"));
  EXPECT_EQ(r.localCopy()->message().area(), QStringLiteral("Echoes/fidonet/RU.TEST"));
}

TEST(SmtpOutboundRenderer, AcceptsExactly524288Bytes) {
  Rig rig;
  // This test renders three times, one more than the default list of serials allows.
  rig.serials = {"67c2d016", "67c2d017", "67c2d018"};
  const Group echo = group(GroupKind::echo, "Echoes/fidonet/RU.TEST");
  const qsizetype base = rig.render(echo, draft("s", "x")).artifact().bytes().size();
  // Every further "a" adds one byte, so the size of a one-letter message gives the text that just
  // fits. If base were 500, this would make 523789 letters, and 499 + 523789 is 524288.
  const QString fits(1 + SmtpOutboundRenderer::kMaxMessageBytes - base, u'a');
  EXPECT_EQ(rig.render(echo, draft("s", fits)).artifact().bytes().size(), 524288);
  EXPECT_EQ(rig.failure(echo, draft("s", fits + u'a')),
            QStringLiteral("Message is 524289 bytes; the gateway accepts at most 524288"));
}

TEST(SmtpOutboundRenderer, AddressesAndRefusalsByLayout) {
  // imapSubCodes maps the whole folder name to the code used in the posting address. "Main|Other"
  // has no entry, which gives a different error from "INBOX", a name without the delimiter.
  const Json synchronet = Json{
      {"imapNamespace", Json{{"dialect", "synchronet"}, {"delim", "|"}}},
      {"imapSubCodes", Json{{"Main|General", "MAIN_GEN"}}},
  };
  // Two shared namespaces with different delimiters. The refusal text has to list the expected
  // path for both of them.
  const Json twoNamespaces = Json{
      {"imapNamespace",
       Json{{"shared", Json::array({Json{{"prefix", "Echoes/"}, {"delim", "/"}},
                                    Json{{"prefix", "Public."}, {"delim", "."}}})}}},
  };
  struct Case {
    const char* name;
    Json data;
    GroupKind kind;
    QString group;
    std::optional<FtnAddress> to;
    QString expected;  // the To address, or the failure text
  };
  const QList<Case> cases = {
      {"larkwing echo", Json::object(), GroupKind::echo, "Echoes/fidonet/RU.TEST", std::nullopt,
       "fidonet.RU.TEST@echo.ftn"},
      {"outside the namespaces", twoNamespaces, GroupKind::echo, "Other/x/y", std::nullopt,
       "\"Other/x/y\" is not an echo folder path (expected Echoes/<network>/<tag> or "
       "Public.<network>.<tag>)"},
      {"a tag escaping a line break", Json::object(), GroupKind::echo, "Echoes/fidonet/A=0D=0ARCPT",
       std::nullopt,
       "\"Echoes/fidonet/A=0D=0ARCPT\" is not an echo folder path (expected "
       "Echoes/<network>/<tag>)"},
      {"a tag escaping a blank", Json::object(), GroupKind::echo, "Echoes/fidonet/A=20B",
       std::nullopt,
       "\"Echoes/fidonet/A=20B\" is not an echo folder path (expected Echoes/<network>/<tag>)"},
      {"netmail without zone", Json::object(), GroupKind::netmail, "NETMAIL",
       FtnAddress(std::nullopt, 5020, 1042),
       "Netmail needs a full FTN destination address "
       "(with zone)"},
      {"netmail without address", Json::object(), GroupKind::netmail, "NETMAIL", std::nullopt,
       "Netmail needs a full FTN destination address (with zone)"},
      {"synchronet sub-board", synchronet, GroupKind::echo, "Main|General", std::nullopt,
       "sub:MAIN_GEN@mail.example.org"},
      {"synchronet non-folder", synchronet, GroupKind::echo, "INBOX", std::nullopt,
       "\"INBOX\" is not a sub-board folder (expected <group>|<sub>)"},
      {"synchronet code unknown", synchronet, GroupKind::echo, "Main|Other", std::nullopt,
       "ImapPostingAddressUnknown: the posting address of \"Main|Other\" is not known yet — "
       "sync the area once before posting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.transportData = c.data;
    const Group g = group(c.kind, c.group);
    const Draft d = draft("s", "t", MessageAddressee(QStringLiteral("Anna"), c.to));
    // A case that succeeds is rendered again below to read its header, which uses the second
    // serial. The table needs no flag for refusals: an unexpected failure does not equal the
    // expected address, and an unexpected success does not match the failure text.
    const QString failure = rig.failure(g, d);
    if (failure != QStringLiteral("<no error>")) {
      EXPECT_EQ(failure, c.expected);
      continue;
    }
    EXPECT_EQ(header(rig.render(g, d), "To"), QStringLiteral("\"Anna\" <") + c.expected + u'>');
  }
}

TEST(SmtpOutboundRenderer, UnknownSubBoardIsItsOwnError) {
  Rig rig;
  // Here the whole code map is absent, as opposed to a map that lacks one folder.
  rig.transportData = Json{{"imapNamespace", Json{{"dialect", "synchronet"}, {"delim", "|"}}}};
  try {
    rig.render(group(GroupKind::echo, "Main|General"), draft("s", "t"));
    // Without this line a rendering that throws nothing would let the test pass.
    ADD_FAILURE() << "no failure";
  } catch (const ImapPostingAddressUnknownError& e) {
    EXPECT_EQ(e.folder(), QStringLiteral("Main|General"));
  }
}

}  // namespace smtp_outbound_test
}  // namespace
}  // namespace lw
