// Fixed-seed fuzzing of the text engines: random message text never makes them throw or hang.
#include <gtest/gtest.h>

#include <random>

#include "core/body_layout.h"
#include "core/message_footer.h"
#include "core/quote_chain.h"
#include "core/style_codes.h"
#include "core/uue/uue_codec.h"

using namespace lw;

namespace {

// Random text built from characters the engines care about, plus arbitrary UTF-16 units.
class TextFuzzer {
 public:
  explicit TextFuzzer(unsigned seed) : _rng(seed) {}

  QString text(int maxLength) {
    static const QString alphabet = QStringLiteral(
        " \t\n\r>>>AB12-?*/_#|\\\"'.,!:;()[]<@`~=+o\u2022\u2500\u2580\u25A0\u00A0\u0085\uFEFF"
        "begin 644 end sum -r/size section entire input file --- * Origin: ... ___ MK> x");
    QString s;
    const int length = static_cast<int>(_rng() % (maxLength + 1));
    for (int i = 0; i < length; ++i) {
      const unsigned pick = _rng() % 10;
      if (pick < 7) s += alphabet[_rng() % alphabet.size()];
      else if (pick < 8) s += QChar(static_cast<char16_t>(0xD800 + _rng() % 0x800));  // surrogates
      else if (pick < 9) s += QChar(static_cast<char16_t>(32 + _rng() % 65));          // UUE range
      else s += QChar(static_cast<char16_t>(_rng() % 0x10000));
    }
    return s;
  }

  QByteArray bytes(int maxLength) {
    QByteArray b(static_cast<int>(_rng() % (maxLength + 1)), '\0');
    for (char& c : b) c = static_cast<char>(_rng());
    return b;
  }

 private:
  std::mt19937 _rng;
};

constexpr int kRounds = 3000;

}  // namespace

TEST(TextEnginesFuzz, QuoteChains) {
  TextFuzzer f(1);
  for (int i = 0; i < kRounds; ++i) {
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
  for (int i = 0; i < kRounds; ++i) {
    const QString s = f.text(120);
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
    const QByteArray b = f.bytes(200);
    EXPECT_EQ(uueDecode(uueEncode(b).join('\n')).bytes, b);
  }
}

TEST(TextEnginesFuzz, FooterAndStyleCodes) {
  TextFuzzer f(3);
  for (int i = 0; i < kRounds; ++i) {
    const QString s = f.text(200);
    EXPECT_NO_THROW({
      splitMessageFooter(s);
      qsizetype last = 0;
      for (const StylecodeSpan& span : scanStylecodes(s)) {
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
  for (int i = 0; i < kRounds / 3; ++i) {
    const QString s = f.text(600);
    EXPECT_NO_THROW({
      qsizetype lines = 0;
      for (const auto& b : layoutBody(s)) lines += b->wireLines().size();
      EXPECT_GE(lines, 1);
    });
  }
}
