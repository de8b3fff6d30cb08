// Wire rendering of outgoing text: charset choice and fallback, folding, the footer and trace
// lines, the subject check and the local copy.
#include <QTimeZone>
#include <gtest/gtest.h>

#include "core/model/attr_word.h"
#include "ftn/ftn_outbound.h"
#include "ftn/tests/ftn_test_messages.h"
#include "ftn/wire_text.h"

using namespace lw;
using namespace lw::ftn_test;

namespace {
namespace wire_text_test_detail {

// An empty list gives an empty string, which is how the table in OriginSeenByPath writes "no
// addresses".
QString addrList(const QList<FtnAddress>& list) {
  QStringList out;
  for (const FtnAddress& a : list) out.append(a.format());
  return out.join(u' ');
}

}  // namespace wire_text_test_detail
}  // namespace

using namespace wire_text_test_detail;

// An unknown charset name must give the same result as asking for CP866, and the CHRS value uses
// the upper-case name even when "cp866" was asked for. Text that does not fit the charset is then
// treated differently for echomail and netmail.
TEST(RenderWire, CharsetChoiceFallbackAndFolding) {
  const QString cyr = QString::fromUtf16(u"Привет");
  // CP866 has neither the emoji nor the Chinese character. The emoji is two UTF-16 units but must
  // fold to a single question mark, hence " ? ?" below and not three marks.
  const QString lossy = cyr + QString::fromUtf16(u" \U0001F600 \u6F22");

  OutgoingMessage::Fields f = netmailFields();
  f.body = cyr;
  f.charset = QStringLiteral("KLINGON-1");
  const WireRender unknown = renderWire(OutgoingMessage(f));
  f.charset = QStringLiteral("cp866");
  const WireRender asked = renderWire(OutgoingMessage(f));
  EXPECT_EQ(unknown.codec()->name(), "CP866");
  EXPECT_EQ(unknown.chrs(), asked.chrs());
  EXPECT_EQ(unknown.chrs(), "CP866 2");

  // Lossy echomail goes out whole in UTF-8, unfolded; the same netmail is folded.
  OutgoingMessage::Fields echo = echomailFields();
  echo.body = lossy;
  echo.subject = QString::fromUtf16(u"Re: \u201Cx\u201D");
  const WireRender e = renderWire(OutgoingMessage(echo));
  EXPECT_EQ(e.codec()->name(), "UTF-8");
  EXPECT_EQ(e.chrs(), "UTF-8 4");
  EXPECT_EQ(e.body(), lossy);
  EXPECT_EQ(e.subject(), echo.subject);

  OutgoingMessage::Fields net = netmailFields();
  net.body = lossy;
  net.subject = echo.subject;
  const WireRender n = renderWire(OutgoingMessage(net));
  EXPECT_EQ(n.chrs(), "CP866 2");
  EXPECT_EQ(n.body(), cyr + QStringLiteral(" ? ?"));
  // Folding looks for a near equivalent first: curly quotes become straight ones instead of
  // question marks.
  EXPECT_EQ(n.subject(), "Re: \"x\"");
}

TEST(RenderWire, CleansControlCharacters) {
  OutgoingMessage::Fields f = echomailFields();
  // The literal is split because B is a hex digit: written together, \x02B would be read as one
  // escape. The two control characters in a row become one space.
  f.toName = QStringLiteral(
      "A\x01\x02"
      "B");
  // Both \r\n and a lone \r become \n, and the bell becomes a space. The tab stays in the body,
  // while the one in the sender's name below turns into a space.
  f.body = QStringLiteral("a\r\nb\rc\x07\td");
  // Without an origin text the cleaned sender name takes its place, so r.origin() is "Me You".
  f.origin = std::nullopt;
  f.fromName = QStringLiteral("Me\tYou");
  const WireRender r = renderWire(OutgoingMessage(f));
  EXPECT_EQ(r.toName(), "A B");
  EXPECT_EQ(r.body(), "a\nb\nc \td");
  EXPECT_EQ(r.origin(), "Me You");
}

// Blank tearline text leaves the bare dashes, and other text is trimmed. The origin line drops the
// domain and a point of 0 but keeps a real point, and an address without a zone is written without
// one.
TEST(WireLines, TearlineOriginVia) {
  EXPECT_EQ(ftnTearlineLine("   "), "---");
  EXPECT_EQ(ftnTearlineLine("  X 1  "), "--- X 1");
  EXPECT_EQ(ftnOriginLine(" Home ", addr("100/5")), " * Origin: Home (100/5)");
  EXPECT_EQ(ftnOriginLine("Home", addr("2:100/5.0@fidonet")), " * Origin: Home (2:100/5)");
  EXPECT_EQ(ftnOriginLine("Home", addr("2:100/5.7")), " * Origin: Home (2:100/5.7)");

  const QString via = "99:100/5.3 @20240102.030405.UTC LarkwingZireze 0.1.20+102";
  const QDateTime utc(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
  // 06:04:05 at an offset of 10800 seconds is 03:04:05 UTC, so both times must give the same line:
  // the stamp is converted, not just labelled as UTC.
  const QDateTime east(QDate(2024, 1, 2), QTime(6, 4, 5), Qt::OffsetFromUTC, 10800);
  EXPECT_EQ(ftnViaLine(addr("99:100/5.3"), utc), via);
  EXPECT_EQ(ftnViaLine(addr("99:100/5.3"), east), via);
}

// Trailing blank lines, also those with only spaces or tabs, are dropped and line ends become \n.
// With a footer to come exactly one blank line follows the text; without it the text just ends its
// last line. Leading blank lines are kept, and an empty body gives "\n" or nothing.
TEST(WireLines, BodyFooterGap) {
  const struct {
    const char* in;
    const char* gap;
    const char* without;
  } cases[] = {
      {"", "\n", ""},
      {" \n\t\n", "\n", ""},
      {"a\n\n \n\n", "a\n\n", "a\n"},
      {"a\r\nb\r", "a\nb\n\n", "a\nb\n"},
      {"\n\na", "\n\na\n\n", "\n\na\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ftnBodyWithFooterGap(c.in), c.gap) << c.in;
    EXPECT_EQ(ftnBodyWithoutFooter(c.in), c.without) << c.in;
  }
}

// The path is the own address alone. The uplink joins the seen-by list only if it is no point and
// neither its zone nor its domain differs; a missing zone counts as a match, and domains compare
// without case. An uplink equal to the own address is listed once. A primary address that is a
// point gives two empty lists, but point 0 counts as the node.
TEST(WireLines, OriginSeenByPath) {
  const struct {
    const char* primary;
    const char* uplink;
    const char* seenBy;
    const char* path;
  } cases[] = {
      {"99:100/5", "99:100/1", "99:100/1 99:100/5", "99:100/5"},
      {"99:100/5", "99:100/5", "99:100/5", "99:100/5"},
      {"99:100/5", "98:100/1", "99:100/5", "99:100/5"},
      {"99:100/5", "99:100/1.2", "99:100/5", "99:100/5"},
      {"99:100/5@fidonet", "99:100/1@othernet", "99:100/5@fidonet", "99:100/5@fidonet"},
      {"99:100/5@FidoNet", "99:100/1@fidonet", "99:100/1@fidonet 99:100/5@FidoNet",
       "99:100/5@FidoNet"},
      {"99:200/5", "100/1", "100/1 99:200/5", "99:200/5"},
      {"99:100/5.3", "99:100/1", "", ""},
      {"99:100/5.0", "99:100/1", "99:100/1 99:100/5", "99:100/5"},
  };
  for (const auto& c : cases) {
    const SeenByPath r = originSeenByPath(addr(c.primary), addr(c.uplink));
    EXPECT_EQ(addrList(r.seenBy), c.seenBy) << c.primary << " " << c.uplink;
    EXPECT_EQ(addrList(r.path), c.path) << c.primary << " " << c.uplink;
  }
}

TEST(WireLines, SubjectCheck) {
  OutgoingMessage::Fields f = netmailFields();
  // This letter takes two bytes in UTF-8 and one in CP866, so the same 40 characters are 80 bytes,
  // over the limit of 71, or 40 bytes, within it. No value means that the subject fits.
  f.subject = QString(40, QChar(0x0416));
  f.charset = QStringLiteral("UTF-8");
  EXPECT_EQ(checkSubjectWire(OutgoingMessage(f)),
            QString::fromUtf16(u"subject is 80 bytes in UTF-8; the FTS-0001 Subject field holds "
                               u"at most 71 wire bytes (not characters) \u2014 shorten it"));
  f.charset = QStringLiteral("CP866");
  EXPECT_EQ(checkSubjectWire(OutgoingMessage(f)), std::nullopt);
  f.subject = QString(71, u'x');
  EXPECT_EQ(checkSubjectWire(OutgoingMessage(f)), std::nullopt);
  f.subject = QString(72, u'x');
  EXPECT_TRUE(checkSubjectWire(OutgoingMessage(f)).has_value());
}

// The copy holds the text after the loss on the wire, so the emoji is already a question mark, but
// stores it as UTF-8. The CHRS line still names CP866, the charset of the message as sent.
TEST(LocalCopy, NetmailShowsWhatTheWireCarries) {
  OutgoingMessage::Fields f = netmailFields();
  f.attrs = AttrWord::kPrivate | AttrWord::kFileAttached;
  f.body = QString::fromUtf16(u"Привет \U0001F600\n\n");
  // PVT is missing from the expected FLAGS line, while DIR stays; the private bit is in the
  // attributes.
  f.flags = {QStringLiteral("DIR"), QStringLiteral("PVT")};
  f.forward = ForwardProvenance(QString::fromUtf16(u"Анна \U0001F600"), QStringLiteral("2:5020/9"),
                                "", "", "", "", "");
  f.replyTo = FtnReplyId(QStringLiteral("2:5020/1"), QStringLiteral("00000001"));
  const QDateTime now(QDate(2024, 3, 5), QTime(9, 7, 4));
  const IncomingMessage copy = ftnLocalCopy(7, OutgoingMessage(f), f.msgId, now);

  EXPECT_EQ(copy.body().text(), QString::fromUtf16(u"Привет ?\n\n--- TL"));
  EXPECT_EQ(copy.body().codec(), "UTF-8");
  EXPECT_EQ(copy.body().raw(), copy.body().text().toUtf8());
  // The two bits set by the caller are kept, and the sent and local bits are added.
  EXPECT_EQ(copy.attrs(),
            AttrWord::kPrivate | AttrWord::kFileAttached | AttrWord::kSent | AttrWord::kLocal);
  EXPECT_EQ(copy.to().ftn(), addr("2:5020/1"));
  EXPECT_EQ(copy.from().ftn(), addr("2:5020/1042.7"));
  EXPECT_EQ(copy.area(), std::nullopt);
  EXPECT_EQ(copy.serverId(), 7);
  EXPECT_EQ(copy.arrivedAt(), now);
  EXPECT_EQ(copy.security(), SessionSecurity::local);
  EXPECT_EQ(copy.replyTo(), f.replyTo);
  ASSERT_TRUE(copy.extras());
  // Raw kludge lines hold bytes as Latin-1 characters, so the expected name is encoded to UTF-8
  // and read back as Latin-1. The empty forward fields produce no lines.
  EXPECT_EQ(copy.extras()->rawKludgeLines(),
            QStringList({"CHRS: CP866 2",
                         "FWDFROM " + QString::fromLatin1(QString::fromUtf16(u"Анна ?").toUtf8()),
                         "FWDORIG 2:5020/9", "FLAGS DIR"}));
  EXPECT_EQ(copy.extras()->kludge("CHRS"), "CP866 2");
  EXPECT_EQ(copy.extras()->kludge("FLAGS"), "DIR");
  EXPECT_TRUE(copy.extras()->seenBy().isEmpty());
  EXPECT_EQ(copy.extras()->tearline(), std::nullopt);
}

TEST(LocalCopy, EchomailEndsWithTheOriginAndHasNoAddressee) {
  OutgoingMessage::Fields f = echomailFields();
  // Starts from 0 to show that echomail, unlike netmail, does not gain the sent and local bits.
  f.attrs = 0;
  f.seenBy = {addr("2:5020/1")};
  const IncomingMessage copy =
      ftnLocalCopy(1, OutgoingMessage(f), f.msgId, QDateTime::currentDateTime());
  EXPECT_EQ(copy.body().text(),
            "Line one\nLine two\n\n--- TL\n * Origin: Ivan Petrov (2:5020/1042)");
  EXPECT_EQ(copy.to().ftn(), std::nullopt);
  EXPECT_EQ(copy.to().name(), "All");
  EXPECT_EQ(copy.area(), "RU.TEST");
  EXPECT_EQ(copy.attrs(), 0);

  // Only the tearline goes; the origin line stays, after the same blank line.
  f.withoutFooter = true;
  EXPECT_EQ(
      ftnLocalCopy(1, OutgoingMessage(f), f.msgId, QDateTime::currentDateTime()).body().text(),
      "Line one\nLine two\n\n * Origin: Ivan Petrov (2:5020/1042)");
}
