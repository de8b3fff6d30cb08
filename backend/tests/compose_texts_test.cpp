// The texts the compose service builds on its own: the forward header block, provenance read
// back in the body's charset, prefilled bodies, unique wire names and areafix request lines.
#include <gtest/gtest.h>

#include "backend/compose/areafix_request.h"
#include "backend/compose/compose_texts.h"
#include "core/charset/charset_registry.h"
#include "core/runtime/errors.h"

namespace compose_texts_test {

using namespace lw;

// Dereferences the result of tryParse without a check, so the text must be a valid address. A
// literal that does not parse would be undefined behaviour here rather than a failed expectation.
FtnAddress addr(const char* text) {
  return *FtnAddress::tryParse(QString::fromLatin1(text));
}

// Compares the whole block as one text, so the order of the lines, the padding after "To:" and the
// final blank line are all fixed, not just the presence of each value.
TEST(ForwardHeaderBlock, GoldenTexts) {
  const NaiveDateTime when(2024, 3, 5, 14, 7, 9);
  // Twenty-five equals signs, the same width as the opening line: 4 characters, 17 for "Forwarded
  // message", then 4 more. The second newline leaves a blank line between the block and the quoted
  // text.
  const QString rule = QString(25, u'=') + QStringLiteral("\n\n");
  struct Case {
    const char* what;
    MessageAddressee from;
    std::optional<QString> tz;
    std::optional<NaiveDateTime> date;
    QString expected;
  };
  // The offset is trimmed and must then be four digits with an optional sign. " 0300 " gains a
  // plus and "-0500" keeps its minus, while "300" and "+03:00" are dropped without losing the
  // date. Without a written time the valid offset "0300" is not shown either, as it has no line of
  // its own. The name "A\x01nn\t" checks that control characters are removed, giving "Ann".
  const QList<Case> cases{
      {"name and address, offset with sign",
       MessageAddressee(QStringLiteral("Ann"), addr("2:5020/1.2")), QStringLiteral("+0300"), when,
       QStringLiteral("=== Forwarded message ===\nFrom: Ann (2:5020/1.2)\nTo:   Bob\n"
                      "Date: 05 Mar 2024 14:07:09 +0300\nArea: RU.TEST\nSubj: Hi\n") +
           rule},
      {"address only, offset without sign", MessageAddressee(QString(), addr("2:5020/1")),
       QStringLiteral(" 0300 "), when,
       QStringLiteral("=== Forwarded message ===\nFrom: 2:5020/1\nTo:   Bob\n"
                      "Date: 05 Mar 2024 14:07:09 +0300\nArea: RU.TEST\nSubj: Hi\n") +
           rule},
      {"name only, negative offset", MessageAddressee(QStringLiteral("Ann")),
       QStringLiteral("-0500"), when,
       QStringLiteral("=== Forwarded message ===\nFrom: Ann\nTo:   Bob\n"
                      "Date: 05 Mar 2024 14:07:09 -0500\nArea: RU.TEST\nSubj: Hi\n") +
           rule},
      {"three digits: no offset", MessageAddressee(QStringLiteral("Ann")), QStringLiteral("300"),
       when,
       QStringLiteral("=== Forwarded message ===\nFrom: Ann\nTo:   Bob\n"
                      "Date: 05 Mar 2024 14:07:09\nArea: RU.TEST\nSubj: Hi\n") +
           rule},
      {"colon form: no offset", MessageAddressee(QStringLiteral("Ann")), QStringLiteral("+03:00"),
       when,
       QStringLiteral("=== Forwarded message ===\nFrom: Ann\nTo:   Bob\n"
                      "Date: 05 Mar 2024 14:07:09\nArea: RU.TEST\nSubj: Hi\n") +
           rule},
      {"no written time: no Date line", MessageAddressee(QStringLiteral("A\x01nn\t")),
       QStringLiteral("0300"), std::nullopt,
       QStringLiteral("=== Forwarded message ===\nFrom: Ann\nTo:   Bob\n"
                      "Area: RU.TEST\nSubj: Hi\n") +
           rule},
      {"neither name nor address: no From line", MessageAddressee(), std::nullopt, when,
       QStringLiteral("=== Forwarded message ===\nTo:   Bob\n"
                      "Date: 05 Mar 2024 14:07:09\nArea: RU.TEST\nSubj: Hi\n") +
           rule},
  };
  // The subject carries a control character in front and a space behind, so each case also checks
  // that it comes out as plain "Hi".
  for (const Case& c : cases) {
    EXPECT_EQ(forwardHeaderBlock(QStringLiteral("RU.TEST"), c.from, QStringLiteral("\x02Hi "),
                                 MessageAddressee(QStringLiteral("Bob")), c.tz, c.date),
              c.expected)
        << c.what;
  }
  // With nothing to show, the opening line and the rule still frame the block.
  EXPECT_EQ(forwardHeaderBlock({}, MessageAddressee(), {}, MessageAddressee(), {}, {}),
            QStringLiteral("=== Forwarded message ===\n") + rule)
      << "empty values leave their lines out";
}

// Kludge values can hold raw bytes, one character for each byte. The reader has to tell these from
// text that is already decoded, and the body's own charset is what turns the bytes back into
// letters.
TEST(ForwardProvenanceOf, ValuesStoredByteForByteReadInTheBodysCharset) {
  const QString name = QStringLiteral("Иван");
  // The lookup result is used unchecked, so the standard registry must know CP866 for this test to
  // run.
  const QByteArray cp866 = CharsetCodecRegistry::standard().lookup(u"CP866")->encode(name);
  // Builds a body whose charset and FWDFROM value vary, while the other kludge and the text stay
  // the same.
  const auto body = [&](const QString& codec, const QString& from) {
    FtnMessageExtras extras(FtnMessageExtras::Fields{
        .kludges = {{QStringLiteral("FWDORIG"), {QStringLiteral("2:5020/9")}},
                    {QStringLiteral("FWDFROM"), {from}}}});
    return MessageBody(1, EncodedText(QStringLiteral("x"), QByteArray("x"), codec), extras);
  };
  // fromLatin1 maps each byte to the character with the same number. The four letters become 88 A2
  // A0 AD, all at or below U+00FF, so the value counts as bytes and is decoded again as CP866.
  const MessageBody bytewise = body(QStringLiteral("CP866"), QString::fromLatin1(cp866));
  EXPECT_EQ(forwardProvenanceOf(&bytewise)->from(), name);
  const MessageBody decoded = body(QStringLiteral("CP866"), name);
  EXPECT_EQ(forwardProvenanceOf(&decoded)->from(), name) << "above U+00FF: left as it is";
  // The letter U+00F6 would fit in one byte, so the range check alone would not protect it. It
  // stays unchanged because no codec exists for this charset name.
  const MessageBody unknown = body(QStringLiteral("NO-SUCH"), QStringLiteral("J\u00f6rg"));
  EXPECT_EQ(forwardProvenanceOf(&unknown)->from(), QStringLiteral("J\u00f6rg"));
  // A missing body is accepted and gives no provenance.
  EXPECT_FALSE(forwardProvenanceOf(nullptr));
}

// Wire names must differ from each other and from the names already taken. The input order
// matters, because the earlier file keeps its name and the later one is renamed.
TEST(DraftFiles, UniqueWireNamesAndSpoolNames) {
  // Returns just the wire names, in the order uniqueWireNames gave them. Spool path and size are
  // filler.
  const auto names = [](QStringList wire, QSet<QString> taken) {
    QList<DraftFile> files;
    for (const QString& w : wire) files.append(DraftFile(w, QStringLiteral("s/") + w, 1));
    QStringList out;
    for (const DraftFile& f : uniqueWireNames(files, std::move(taken))) out << f.wireName();
    return out;
  };
  // Names are compared without regard to case, yet the renamed file keeps its own spelling. The
  // number goes in front of the extension.
  EXPECT_EQ(names({"Report.TXT", "report.txt"}, {}), (QStringList{"Report.TXT", "report-1.txt"}));
  // A name without a dot gets the number at its end. A leading dot does not start an extension, so
  // ".profile" becomes ".profile-1" and not "-1.profile".
  EXPECT_EQ(names({"readme", ".profile"}, {"readme", ".profile"}),
            (QStringList{"readme-1", ".profile-1"}));
  // The counter goes on until a free name is found: notes-1.txt is taken as well, so the result is
  // notes-2.txt.
  EXPECT_EQ(names({"notes.txt"}, {"notes.txt", "notes-1.txt"}), QStringList{"notes-2.txt"});
  // Only the part after the last dot counts as the extension, which puts the number between "tar"
  // and "gz".
  EXPECT_EQ(names({"a.tar.gz", "a.tar.gz"}, {}), (QStringList{"a.tar.gz", "a.tar-1.gz"}));

  // The stem is the file name without its extension. As with wire names, a leading dot is part of
  // the stem, so ".hidden" comes back whole instead of empty.
  EXPECT_EQ(attachGroupStem(QStringLiteral("65f7a1b2.pkt")), QStringLiteral("65f7a1b2"));
  EXPECT_EQ(attachGroupStem(QStringLiteral("00ab12cd.mo0")), QStringLiteral("00ab12cd"));
  EXPECT_EQ(attachGroupStem(QStringLiteral(".hidden")), QStringLiteral(".hidden"));
  // The spool name joins a fixed prefix, the group stem, a number and the wire name with hyphens.
  EXPECT_EQ(attachSpoolName(QStringLiteral("65f7a1b2"), 2, QStringLiteral("report-1.txt")),
            QStringLiteral("att-65f7a1b2-2-report-1.txt"));
  EXPECT_EQ(draftStagingDir(3, QStringLiteral("m1x2")), QStringLiteral("server_3/drafts/m1x2"));
}

// Prefilling adds to the draft's text but replaces its subject.
TEST(DraftFiles, PrefillPutsTheBodyAfterTheGreeting) {
  Draft::Fields f;
  f.text = QStringLiteral("Hello, All!");
  f.subject = QStringLiteral("old");
  const Draft greeted(f);
  const Draft filled = prefillDraftBody(greeted, QStringLiteral("Look"), QStringLiteral("Pic"));
  // A blank line separates the greeting from the body, and the body is closed with a newline.
  EXPECT_EQ(filled.text(), QStringLiteral("Hello, All!\n\nLook\n"));
  EXPECT_EQ(filled.subject(), QStringLiteral("Pic"));
  // An empty body changes the subject alone; the text must not gain the separating blank line.
  EXPECT_EQ(prefillDraftBody(greeted, {}, QStringLiteral("New")).subject(), QStringLiteral("New"));
  EXPECT_EQ(prefillDraftBody(greeted, {}, QStringLiteral("New")).text(), greeted.text());
  f.text.clear();
  // Without a greeting there is nothing to separate, so the text starts directly with the body.
  EXPECT_EQ(prefillDraftBody(Draft(f), QStringLiteral("Look"), {}).text(),
            QStringLiteral("Look\n"));
}

// The lines come out by kind: subscriptions, unsubscriptions, free commands, then rescans. Within
// a kind the given order is kept. Area tags are trimmed and put in upper case.
TEST(AreafixRequest, LinesInOrderAndNormalised) {
  AreafixRequest r;
  r.subscribe = {QStringLiteral("  ru.sample "), QStringLiteral("Ru.Test")};
  r.unsubscribe = {QStringLiteral("old.echo")};
  r.commands = {QStringLiteral("   %LIST  ")};
  r.rescan = {QStringLiteral(" ru.sample")};
  r.rescanCount = 50;
  // The arguments are checked while they still have their outer spaces and lower case; an
  // exception here would fail the test before any line is rendered.
  checkAreafixArguments(r);
  EXPECT_EQ(areafixRequestLines(r, TosserDialect::hpt),
            (QStringList{"+RU.SAMPLE", "+RU.TEST", "-OLD.ECHO", "%LIST", "%RESCAN RU.SAMPLE 50"}));
}

// One request is written differently for each tosser, with and without a message count. The tags
// again need trimming and upper case.
TEST(AreafixRequest, RescanSyntaxOfEachDialect) {
  const QStringList tags{QStringLiteral("echo.a"), QStringLiteral(" b ")};
  struct Case {
    TosserDialect dialect;
    QStringList plain;
    QStringList counted;
  };
  // In most of these dialects each tag has its own complete line and the count is added to it.
  // fastecho instead sends one %RESCAN, then a single %MSGS line if there is a count, then the
  // bare tags, so its lines depend on their order.
  const QList<Case> cases{
      {TosserDialect::hpt, {"%RESCAN ECHO.A", "%RESCAN B"}, {"%RESCAN ECHO.A 50", "%RESCAN B 50"}},
      {TosserDialect::fsc0057, {"=ECHO.A,R", "=B,R"}, {"=ECHO.A,R=50", "=B,R=50"}},
      {TosserDialect::fmail, {"=ECHO.A", "=B"}, {"=ECHO.A /R=50", "=B /R=50"}},
      {TosserDialect::confmgr, {"=ECHO.A", "=B"}, {"=ECHO.A, R=50", "=B, R=50"}},
      {TosserDialect::sbbsecho,
       {"%RESCAN ECHO.A", "%RESCAN B"},
       {"%RESCAN ECHO.A R=50", "%RESCAN B R=50"}},
      {TosserDialect::fastecho, {"%RESCAN", "ECHO.A", "B"}, {"%RESCAN", "%MSGS 50", "ECHO.A", "B"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderRescanLines(c.dialect, tags, std::nullopt), c.plain)
        << enumName(c.dialect).toStdString();
    EXPECT_EQ(renderRescanLines(c.dialect, tags, 50), c.counted)
        << enumName(c.dialect).toStdString();
    // A count of zero is an error in each dialect of the table and is not treated as "no count".
    EXPECT_THROW(renderRescanLines(c.dialect, tags, 0), ArgumentError);
  }
  // dbridge can rescan but has no way to state a count, so passing one throws instead of being
  // silently ignored.
  EXPECT_EQ(renderRescanLines(TosserDialect::dbridge, tags, std::nullopt),
            (QStringList{"%RESCAN", "ECHO.A", "B"}));
  EXPECT_THROW(renderRescanLines(TosserDialect::dbridge, tags, 50), ArgumentError);
  // auto_ has no syntax of its own and must be resolved to a real dialect before rendering.
  EXPECT_THROW(renderRescanLines(TosserDialect::auto_, tags, std::nullopt), StateError);

  // With auto_ the number decides. Some numbers lead to no dialect at all, and rescanRefusal then
  // gives the reason.
  EXPECT_EQ(resolveTosserDialect(TosserDialect::auto_, 511), std::nullopt);
  EXPECT_EQ(rescanRefusal(TosserDialect::auto_, 511), RescanRefusal::bbbs);
  EXPECT_EQ(rescanRefusal(TosserDialect::auto_, 0x61), RescanRefusal::gecho);
  // An explicit dialect overrides the number: 0x61 is refused under auto_ but accepted when hpt
  // was chosen.
  EXPECT_EQ(rescanRefusal(TosserDialect::hpt, 0x61), std::nullopt);
  EXPECT_EQ(resolveTosserDialect(TosserDialect::auto_, 0xA4), TosserDialect::dbridge);
  // Without a number, auto_ settles on hpt.
  EXPECT_EQ(resolveTosserDialect(TosserDialect::auto_, std::nullopt), TosserDialect::hpt);
  EXPECT_EQ(resolveTosserDialect(TosserDialect::fmail, 0x61), TosserDialect::fmail);
}

}  // namespace compose_texts_test
