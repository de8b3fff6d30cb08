// Splitting packed-message text: line ends, AREA, SEEN-BY, PATH, kludges, tearline and origin.
#include <gtest/gtest.h>

#include "ftn/packed_message.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace packed_message_test_detail {

// For expected text that is valid UTF-8. Wire bytes from 0x80 up map to characters one to one
// instead, so those expectations are spelled in UTF-16.
QString pmText(const char* s) {
  return QString::fromUtf8(s);
}

// The splitter yields views, so each line is copied into an array of its own before it is
// returned.
QList<QByteArray> lines(const QByteArray& text) {
  QList<QByteArray> out;
  for (QByteArrayView v : wireLines(text)) out.append(v.toByteArray());
  return out;
}

QStringList formatted(const QList<FtnAddress>& list) {
  QStringList out;
  for (const FtnAddress& a : list) out.append(a.format());
  return out;
}

}  // namespace packed_message_test_detail
}  // namespace

using namespace packed_message_test_detail;

// CR, LF and either pairing of the two each end one line. In "one\r\r\ntwo" the first CR ends
// "one" and the CR LF after it ends an empty line. An ending at the very end adds no further line,
// so "\r\r" is two empty lines, not three.
TEST(PackedMessageText, WireLines) {
  const QList<QByteArray> two{"one", "two"};
  const QList<std::pair<QByteArray, QList<QByteArray>>> cases{
      {"one\r\ntwo\r\n", two},
      {"one\n\rtwo\n\r", two},
      {"one\rtwo\r", two},
      {"one\ntwo\n", two},
      {"one\ntwo", two},
      {"one\r\r\ntwo", {"one", "", "two"}},
      {"one\n\r\ntwo", {"one", "", "two"}},
      {"\r\r", {"", ""}},
      {"", {}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\nb\nc\rd\re", {"a", "b", "c", "d", "e"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lines(text), expected) << text.toStdString();
}

TEST(PackedMessageText, AreaSeenByAndText) {
  struct Case {
    const char* name;
    QByteArray text;
    // No value means there was no area line; an empty string means the line was there without a
    // name.
    std::optional<QString> area;
    QByteArray body;
    QStringList seenBy;
  };
  // AREA counts only as the first line after any kludges (lines that start with byte 0x01); an
  // empty line or text before it turns it into ordinary text. The remaining text is rebuilt with a
  // CR after each line, so "Hi" comes back as "Hi\r". In SEEN-BY a bare node takes the net before
  // it on the same line: "5020/1 2" gives 5020/2, while the 3 that opens the second line has no
  // net and is dropped.
  const QList<Case> cases{
      {"AREA first, kludges after",
       "AREA: RU.TEST \r\x01MSGID: 1:2/3 4\rHi\r",
       pmText("RU.TEST"),
       "Hi\r",
       {}},
      {"kludges before AREA",
       "\x01PID: X 1\r\x01MSGID: 1:2/3 4\rAREA: RU.TEST \rHi\r",
       pmText("RU.TEST"),
       "Hi\r",
       {}},
      {"netmail quoting an AREA line",
       "\x01INTL 2:5020/1 2:5020/1042\r\x01MSGID: 2:5020/1042 1\rSee:\rAREA:RU.SYSOP\rprivate\r",
       std::nullopt,
       "See:\rAREA:RU.SYSOP\rprivate\r",
       {}},
      {"AREA after text", "Hi\rAREA:X\r", std::nullopt, "Hi\rAREA:X\r", {}},
      {"empty line before AREA", "\rAREA:X\rHi", std::nullopt, "\rAREA:X\rHi\r", {}},
      {"kludge, empty line, AREA",
       "\x01MSGID: 1:2/3 4\r\rAREA:X\r",
       std::nullopt,
       "\rAREA:X\r",
       {}},
      {"lower-case area", "area:ru.test\nHi", pmText("ru.test"), "Hi\r", {}},
      {"mixed-case AREA, 8-bit name",
       "ArEa: \xe0X\rHi",
       QString::fromUtf16(u"\u00e0X"),
       "Hi\r",
       {}},
      {"AREA without a name", "AREA:\rHi", pmText(""), "Hi\r", {}},
      {"AREA cut short is text", "AREA\rHi", std::nullopt, "AREA\rHi\r", {}},
      {"second AREA line is text", "AREA:A\rAREA:B\r", pmText("A"), "AREA:B\r", {}},
      {"lower-case seen-by stays", "AREA:A\rseen-by: 1/2\r", pmText("A"), "seen-by: 1/2\r", {}},
      {"SEEN-BY in the middle",
       "a\r\nSEEN-BY: 5020/1 2 5030/5\r\nb\r\nSEEN-BY: 3 5040/1\r\n",
       std::nullopt,
       "a\rb\r",
       {pmText("5020/1"), pmText("5020/2"), pmText("5030/5"), pmText("5040/1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SplitBody s = splitBody(c.text);
    EXPECT_EQ(s.area, c.area);
    EXPECT_EQ(s.text, c.body);
    EXPECT_EQ(formatted(s.extras.seenBy()), c.seenBy);
  }
}

TEST(PackedMessageText, TearlineAndOrigin) {
  struct Case {
    QByteArray line;
    std::optional<QString> tearline;
    std::optional<QString> origin;
  };
  // Three dashes must be followed by the end of the line, a space or another dash, and that fourth
  // character is dropped: "----- word" leaves "- word", while "---x" is no tearline. An origin
  // needs the space after its colon.
  const QList<Case> cases{
      {"---", pmText(""), std::nullopt},
      {"--- ", pmText(""), std::nullopt},
      {"--- GoldED+ 1.1", pmText("GoldED+ 1.1"), std::nullopt},
      {"----- word", pmText("- word"), std::nullopt},
      {"---x", std::nullopt, std::nullopt},
      {"--", std::nullopt, std::nullopt},
      {" * Origin: Home (2:5020/1042)", std::nullopt, pmText("Home (2:5020/1042)")},
      {" * Origin:x", std::nullopt, std::nullopt},
      {"\xaf\xa0", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const SplitBody s = splitBody("Hi\r" + c.line + "\r");
    EXPECT_EQ(s.extras.tearline(), c.tearline);
    EXPECT_EQ(s.extras.origin(), c.origin);
    // Both lines are only read out, not removed: the text still contains them.
    EXPECT_EQ(s.text, "Hi\r" + c.line + "\r");
  }
  // When a line of either kind repeats, the last one wins.
  const SplitBody later = splitBody("--- one\r * Origin: A\r--- two\r * Origin: B (1:2/3)\r");
  EXPECT_EQ(later.extras.tearline(), pmText("two"));
  EXPECT_EQ(later.extras.origin(), pmText("B (1:2/3)"));
  // Wire bytes become characters one to one.
  EXPECT_EQ(splitBody(" * Origin: \x8f\xe0").extras.origin(), QString::fromUtf16(u"\u008f\u00e0"));
}

TEST(PackedMessageText, Kludges) {
  // Some literals are split right after \x01 because a hex escape swallows the hex digits that
  // follow: the F of FLAGS or the c of chrs would otherwise become part of the byte.
  const SplitBody s = splitBody(
      "\x01MSGID: 1:2/3 abcd\r\x01MSGID: 1:2/3 ef\r\x01Via 2:5020/1 @20240305.090703 X\r"
      "\x01TOPT 3\r\x01"
      "FLAGS\r\x01 lead\r\x01"
      "chrs:  CP866 2 \t\r\x01PATH: 5020/1 2\r"
      "\x01path: 5030/1\rtext\r\x01\x8f: x\r");
  // Values are grouped under the upper-cased name in order of first appearance, so "PATH" and
  // "path" share one entry. The name ends at a colon or a space, values are trimmed, and a line
  // that starts with a space has an empty name.
  const QList<FtnKludge> expected{
      {pmText("MSGID"), {pmText("1:2/3 abcd"), pmText("1:2/3 ef")}},
      {pmText("VIA"), {pmText("2:5020/1 @20240305.090703 X")}},
      {pmText("TOPT"), {pmText("3")}},
      {pmText("FLAGS"), {pmText("")}},
      {pmText(""), {pmText("lead")}},
      {pmText("CHRS"), {pmText("CP866 2")}},
      {pmText("PATH"), {pmText("5020/1 2"), pmText("5030/1")}},
      {QString(QChar(0x8f)), {pmText("x")}},
  };
  EXPECT_EQ(s.extras.kludges(), expected);
  // Raw lines are not grouped: both MSGID and both PATH lines count separately. They lose the 0x01
  // byte but keep their letter case and trailing blanks, as the line at index 6 shows.
  EXPECT_EQ(s.extras.rawKludgeLines().size(), 10);
  EXPECT_EQ(s.extras.rawKludgeLines()[0], pmText("MSGID: 1:2/3 abcd"));
  EXPECT_EQ(s.extras.rawKludgeLines()[6], pmText("chrs:  CP866 2 \t"));
  // The path is gathered from both lines, and the bare 2 takes net 5020 from the node before it.
  EXPECT_EQ(formatted(s.extras.path()),
            (QStringList{pmText("5020/1"), pmText("5020/2"), pmText("5030/1")}));
  // Looking up a repeated kludge gives its first value.
  EXPECT_EQ(s.extras.kludge(pmText("MSGID")), pmText("1:2/3 abcd"));
  EXPECT_EQ(s.text, "text\r");
}
