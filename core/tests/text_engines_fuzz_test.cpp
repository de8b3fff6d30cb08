// Fixed-seed fuzzing of the text engines: random message text never makes them throw or hang.
#include <gtest/gtest.h>
#include <random>

#include "core/compose/compose_template.h"
#include "core/compose/draft_edits.h"
#include "core/compose/file_request.h"
#include "core/compose/forward_provenance.h"
#include "core/compose/message_parts.h"
#include "core/compose/quote_chain.h"
#include "core/compose/reply_quoting.h"
#include "core/render/body_layout.h"
#include "core/render/message_footer.h"
#include "core/render/style_codes.h"
#include "core/uue/uue_codec.h"

using namespace lw;

namespace {

// Random text built from characters the engines care about, plus arbitrary UTF-16 units.
class TextFuzzer {
 public:
  // The standard fixes the output of mt19937 for a given seed, so a failing round can be repeated.
  // Adding or removing a draw shifts the inputs of every later round in that test.
  explicit TextFuzzer(unsigned seed) : _rng(seed) {}

  // The length runs from 0 to maxLength inclusive, so empty text occurs too. Of ten picks, seven
  // take a single character from the alphabet, where repeated characters such as > come up more
  // often.
  QString text(int maxLength) {
    static const QString alphabet = QStringLiteral(
        " \t\n\r>>>AB12-?*/_#|\\\"'.,!:;()[]<@`~=+o\u2022\u2500\u2580\u25A0\u00A0\u0085\uFEFF"
        "begin 644 end sum -r/size section entire input file --- * Origin: ... ___ MK> x");
    QString s;
    const int length = static_cast<int>(_rng() % (maxLength + 1));
    for (int i = 0; i < length; ++i) {
      const unsigned pick = _rng() % 10;
      if (pick < 7)
        s += alphabet[_rng() % alphabet.size()];
      else if (pick < 8)
        s += QChar(static_cast<char16_t>(0xD800 + _rng() % 0x800));  // surrogates
      else if (pick < 9)
        s += QChar(static_cast<char16_t>(32 + _rng() % 65));  // UUE range
      else
        s += QChar(static_cast<char16_t>(_rng() % 0x10000));
    }
    return s;
  }

  // Both ends are included: number(-5, 320) picks among 326 values. hi must not be below lo, since
  // hi = lo - 1 would make the divisor zero.
  int number(int lo, int hi) {
    return lo + static_cast<int>(_rng() % static_cast<unsigned>(hi - lo + 1));
  }

  QByteArray bytes(int maxLength) {
    QByteArray b(static_cast<int>(_rng() % (maxLength + 1)), '\0');
    for (char& c : b) c = static_cast<char>(_rng());
    return b;
  }

 private:
  std::mt19937 _rng;
};

constexpr int kFuzzRounds = 3000;

}  // namespace

TEST(TextEnginesFuzz, QuoteChains) {
  TextFuzzer f(1);
  for (int i = 0; i < kFuzzRounds; ++i) {
    const QString s = f.text(40);
    EXPECT_NO_THROW({
      parseQuotePrefix(s);
      for (bool composer : {false, true}) {
        if (const auto c = parseQuoteChain(s, composer)) {
          EXPECT_LE(c->textOffset(), s.size());
          EXPECT_EQ(c->prefixes().size(), c->segments().size());
        }
      }
      quoteDepth(s);
      quoteLineDepths(s.split('\n'));
      initialsOf(s);
    });
  }
}

TEST(TextEnginesFuzz, UueCodec) {
  TextFuzzer f(2);
  for (int i = 0; i < kFuzzRounds; ++i) {
    const QString s = f.text(120);
    // A decoded line holds at most 63 bytes, and a file name check gives either a name or a
    // reason, never both or neither.
    EXPECT_NO_THROW({
      isUueDataLine(s);
      const UueLineResult r = uueDecodeLine(s);
      EXPECT_LE(r.bytes.size(), 63);
      uueDecode(s);
      parseUueBegin(s);
      parseUueSectionFooter(s);
      uueDeclaredPayloadBytes(s);
      uueSumRText(s);
      const UueSafeName n = safeUueFileName(s);
      EXPECT_NE(n.name.has_value(), n.reason.has_value());
      isUueImageName(s);
    });
    // At up to 63 bytes a line, 200 bytes need at least four lines. Lengths that are no multiple
    // of three check that padding does not come back as data.
    const QByteArray b = f.bytes(200);
    EXPECT_EQ(uueDecode(uueEncode(b).join('\n')).bytes, b);
  }
}

TEST(TextEnginesFuzz, FooterAndStyleCodes) {
  TextFuzzer f(3);
  for (int i = 0; i < kFuzzRounds; ++i) {
    const QString s = f.text(200);
    EXPECT_NO_THROW({
      splitMessageFooter(s);
      qsizetype last = 0;
      for (const StylecodeSpan& span : scanStylecodes(s)) {
        // Spans come in text order without overlap but may touch: after a span ending at 4 the
        // next may start at 4, not at 3.
        EXPECT_GE(span.start, last);
        EXPECT_LT(span.start, span.end);
        EXPECT_LE(span.end, s.size());
        last = span.end;
      }
    });
  }
}

TEST(TextEnginesFuzz, BodyLayout) {
  TextFuzzer f(4);
  for (int i = 0; i < kFuzzRounds / 3; ++i) {
    const QString s = f.text(600);
    // Even empty text must lay out as at least one wire line.
    EXPECT_NO_THROW({
      qsizetype lines = 0;
      for (const auto& b : layoutBody(s)) lines += b->wireLines().size();
      EXPECT_GE(lines, 1);
    });
  }
}

TEST(TextEnginesFuzz, MessagePartsAndQuoting) {
  TextFuzzer f(5);
  for (int i = 0; i < kFuzzRounds / 3; ++i) {
    const QString s = f.text(300);
    // The body is a lambda because its commas outside parentheses would split the macro's
    // argument. A failed ASSERT_GE also leaves only this lambda, so the next round still runs.
    const auto round = [&] {
      MessageParts parts = MessageParts::fromText(s);
      for (int op = 0; op < 12; ++op) {
        // Drawn anew for each operation, as the one before may have changed the count. It needs at
        // least one part, or number() would divide by zero.
        const qsizetype index = f.number(0, static_cast<int>(parts.count()) - 1);
        // The text has at most 300 units, so these offsets can fall before its start or past its
        // end, and a may exceed b.
        const qsizetype a = f.number(-5, 320), b = f.number(-5, 320);
        switch (f.number(0, 13)) {
          case 0:
            // index - 1 can be -1, the position before the first part.
            parts.insertOwnAfter(index - 1, f.text(20));
            break;
          case 1:
            parts.editPart(index, f.text(40));
            break;
          case 2:
            parts.removePart(index);
            break;
          case 3:
            parts.splitPartAtOffset(index, a);
            break;
          case 4:
            parts.keepOnlyRange(index, a, b);
            break;
          case 5:
            parts.extractRange(index, a, b);
            break;
          case 6:
            // Can come up as the very first operation, with no edit made yet.
            parts.undo();
            break;
          case 7:
            parts.deleteAbove(index);
            break;
          case 8:
            parts.deleteBelow(index);
            break;
          case 9:
            parts.clearToTop(index);
            break;
          case 10:
            parts.clearToBottom(index);
            break;
          case 11:
            parts.deleteOverquoting(f.number(0, 3));
            break;
          case 12:
            parts.insertOwnSilently(index - 1, f.text(10));
            break;
          default:
            parts.editPartSilently(f.text(10));
            break;
        }
        // Holds after every operation, removals included; the index draw of the next one relies on
        // it.
        ASSERT_GE(parts.count(), 1);
      }
      parts.render();
      quoteEnter(s, f.number(-5, 320), f.number(-5, 320));
      const QuotePolicy policy{" AB> ", f.number(-10, 100), f.number(0, 30), f.number(0, 1) == 1,
                               f.number(0, 1) == 1};
      quoteRuns({QuoteRun{s, {}}, QuoteRun::verbatim(s)}, policy);
      quoteBlocks(s);
      MessageParts::replyRuns(s.left(20), {QuoteRun{s, {}}}, true, f.number(-10, 100));
      wrapOwnParagraph(s, f.number(-10, 100));
    };
    EXPECT_NO_THROW(round());
  }
}

TEST(TextEnginesFuzz, DraftEditsTemplatesRequestsProvenance) {
  TextFuzzer f(6);
  for (int i = 0; i < kFuzzRounds; ++i) {
    const QString s = f.text(120);
    const auto round = [&] {
      reflowOwnParagraph(s, f.number(-5, 130), f.number(-10, 100));
      // Both positions may lie outside the text or come in reverse order; the caret returned must
      // still fall within the new text, its end included.
      const auto [caret, text] = removeLines(s, f.number(-5, 130), f.number(-5, 130));
      EXPECT_GE(caret, 0);
      EXPECT_LE(caret, text.size());
      for (ReplyReMode m :
           {ReplyReMode::off, ReplyReMode::plain, ReplyReMode::numeric, ReplyReMode::strip})
        applyReplyRe(s, m);
      FileRequestLine::parseAll(s);
      // The same random text serves as template and as token values, so values can themselves look
      // like tokens. The first two time fields go far beyond any calendar range.
      expandComposeTokens(
          s,
          composeTokenMap(s, s, s, s,
                          ComposeTokenTime{f.number(-3000, 3000), f.number(-20, 20), 1, 2, 3}, s));
      sanitizeTemplateText(s);
      ForwardProvenance::displayValue(s + s + s);
      ForwardProvenance::identValue(s);
    };
    EXPECT_NO_THROW(round());
  }
}
