// Russian text scoring, the code-page swap pass and the Cyrillic charset verdict.
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "core/charset/russian_scoring.h"

using namespace lw;

namespace {
namespace russian_scoring_test_detail {

const CharsetCodecRegistry& registry() {
  static const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  return r;
}

// `text` written in one code page and shown through another (through the program's codecs).
QString shownAs(const QString& text, const char* writtenIn, const char* shownThrough) {
  const QByteArray bytes = registry().lookup(QString::fromLatin1(writtenIn))->encode(text);
  return registry().lookup(QString::fromLatin1(shownThrough))->decode(bytes);
}

QString u8(const char* s) {
  return QString::fromUtf8(s);
}

const QString& sentence() {
  static const QString s = u8("Сегодня мы получили новое сообщение от нашего старого друга");
  return s;
}

const QString& sentence2() {
  static const QString s = u8("Вчера вечером они долго говорили о погоде и работе");
  return s;
}

TEST(RussianScoring, WordScoresAndTable) {
  struct Case {
    const char* word;
    int64_t score;
  };
  const Case cases[] = {
      {"Привет", 94},
      {"мир", 19},
      {"сообщение", 102},
      {"ПРИВЕТ", 94},
      {"в", 5},
      {"ж", -5},                 // one letter
      {"ссср", -40},             // three in a row
      {"мИр", -30},              // lower then upper
      {"встр", -40},             // four letters, no vowel
      {"вст", 8 + 7 + 22 + 16},  // three letters without a vowel are scored
      {"ёж", -54},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lw::russian_scoring::wordScore(u8(c.word)), c.score) << c.word;

  int64_t sum = 0, weighted = 0;
  int low = 0, high = 0;
  for (int r = 0; r < 34; ++r)
    for (int c = 0; c < 34; ++c) {
      const int v = lw::russian_scoring::bigramScore(r, c);
      sum += v;
      weighted += static_cast<int64_t>(r * 34 + c + 1) * v;
      low = std::min(low, v);
      high = std::max(high, v);
    }
  EXPECT_EQ(sum, -24073);
  EXPECT_EQ(weighted, -14840458);
  EXPECT_EQ(low, -60);
  EXPECT_EQ(high, 32);
}

TEST(RussianScoring, LineEvaluation) {
  // Lookalike Latin letters inside a Russian word read as the Russian ones.
  EXPECT_EQ(lw::russian_scoring::evalLine(u8("Пpивeт")).score, 94);
  // A Latin letter without a lookalike: -10 and a bad word, no word score.
  const lw::russian_scoring::LineEval stray = lw::russian_scoring::evalLine(u8("Пbивет"));
  EXPECT_EQ(stray.score, -10);
  EXPECT_EQ(stray.badWords, 1);
  EXPECT_EQ(stray.words, 1);
  EXPECT_EQ(stray.cyrLetters, 0);

  const lw::russian_scoring::LineEval e =
      lw::russian_scoring::evalLine(u8("Привет, мир! №5 ── café 2:5020/1"));
  EXPECT_EQ(e.score, 94 + 19 - 10);  // café: one foreign code unit
  EXPECT_EQ(e.words, 3);             // № and the box drawing are symbols only
  EXPECT_EQ(e.goodWords, 2);
  EXPECT_EQ(e.foreignWords, 1);
  EXPECT_EQ(e.badWords, 1);
  EXPECT_EQ(e.highChars, 6 + 3 + 1 + 2 + 1);
  EXPECT_EQ(e.boxChars, 2);
  EXPECT_EQ(e.cyrLetters, 9);
  EXPECT_EQ(e.vowels, 3);
  EXPECT_EQ(e.goodLetterCount(), 7);  // п р и в е т м
  // No-break space and soft hyphen split pieces; CR, tab and form feed split tokens.
  EXPECT_EQ(lw::russian_scoring::evalLine(u8("При\u00ADвет\u00A0мир")).words, 3);
  EXPECT_EQ(lw::russian_scoring::evalLine(u8("мир\rмир\tмир\fмир\vмир")).score, 5 * 19);
  // Other line separators stay inside a token (and make it foreign).
  EXPECT_EQ(lw::russian_scoring::evalLine(u8("мир\u2028мир\u0085мир")).foreignWords, 1);
}

TEST(RussianScoring, PrivetMirInCp866ShownAsCp1251) {
  const QString damaged = shownAs(u8("Привет мир"), "CP866", "CP1251");
  EXPECT_EQ(lw::russian_scoring::evalLine(damaged).score, -90);

  QStringList notes;
  EXPECT_EQ(lw::russian_scoring::swapPass(damaged, notes), damaged) << "alone it is left as it is";
  EXPECT_TRUE(notes.isEmpty());

  const QString text = shownAs(sentence(), "CP866", "CP1251") + u'\n' + damaged;
  EXPECT_EQ(lw::russian_scoring::swapPass(text, notes), sentence() + u8("\nПривет мир"));
  EXPECT_EQ(notes, QStringList{u8("CP1251>CP866")});
}

TEST(RussianScoring, EachPairRestoresItsSample) {
  struct Case {
    const char* writtenIn;
    const char* shownThrough;
    const char* note;
  };
  const Case cases[] = {
      {"KOI8-R", "CP866", "CP866>KOI8-R"},   {"CP1251", "CP866", "CP866>CP1251"},
      {"KOI8-R", "CP1251", "CP1251>KOI8-R"}, {"CP1251", "KOI8-R", "KOI8-R>CP1251"},
      {"CP866", "CP1251", "CP1251>CP866"},   {"CP866", "KOI8-R", "KOI8-R>CP866"},
  };
  for (const Case& c : cases) {
    for (const QString& s : {sentence(), sentence2()}) {
      QStringList notes{u8("before")};
      const QString damaged = shownAs(s, c.writtenIn, c.shownThrough);
      EXPECT_LT(lw::russian_scoring::evalLine(damaged).score, 0) << c.note;
      EXPECT_EQ(lw::russian_scoring::swapPass(u8("Заголовок\n") + damaged + u8("\n--- ok"), notes),
                u8("Заголовок\n") + s + u8("\n--- ok"))
          << c.note;
      EXPECT_EQ(notes, (QStringList{u8("before"), QString::fromLatin1(c.note)})) << c.note;
    }
  }
}

TEST(RussianScoring, PairsApplyInOrderOfTheirLines) {
  // Two lines for CP866>CP1251 beat one line for CP866>KOI8-R (a lower index).
  const QString koi = shownAs(sentence(), "KOI8-R", "CP866");
  const QString win1 = shownAs(sentence(), "CP1251", "CP866");
  const QString win2 = shownAs(sentence2(), "CP1251", "CP866");
  QStringList notes;
  EXPECT_EQ(lw::russian_scoring::swapPass(koi + u'\n' + win1 + u'\n' + win2, notes),
            sentence() + u'\n' + sentence() + u'\n' + sentence2());
  EXPECT_EQ(notes, (QStringList{u8("CP866>CP1251"), u8("CP866>KOI8-R")}));

  // One line each: the lower index first.
  notes.clear();
  EXPECT_EQ(lw::russian_scoring::swapPass(win2 + u'\n' + koi, notes),
            sentence2() + u'\n' + sentence());
  EXPECT_EQ(notes, (QStringList{u8("CP866>KOI8-R"), u8("CP866>CP1251")}));
}

TEST(RussianScoring, LatinHStandsForTheLetterOfTheByteOfH) {
  // A gateway turned the Н of the wrong reading into a Latin H; the byte stood for м (KOI8-R),
  // о (CP1251) or ю (CP866).
  struct Case {
    const char* original;
    const char* writtenIn;
    const char* shownThrough;
    char16_t letter;
  };
  const Case cases[] = {
      {"Сегодня мама получила новое сообщение от нашего старого друга", "KOI8-R", "CP1251", u'м'},
      {"Сегодня мы получили новое сообщение от нашего старого друга", "CP1251", "KOI8-R", u'о'},
      {"Сегодня мы получили новую статью от нашего старого друга", "CP866", "KOI8-R", u'ю'},
  };
  for (const Case& c : cases) {
    QString damaged = shownAs(u8(c.original), c.writtenIn, c.shownThrough);
    ASSERT_TRUE(damaged.contains(u'Н')) << c.writtenIn;
    damaged.replace(u'Н', u'H');
    QStringList notes;
    EXPECT_EQ(lw::russian_scoring::swapPass(damaged, notes), u8(c.original)) << c.writtenIn;
    EXPECT_EQ(notes.size(), 1);
  }
}

TEST(RussianScoring, LinesSplitAtLineFeedOnly) {
  const QString damaged = shownAs(sentence(), "CP866", "CP1251");
  QStringList notes;
  // The CR stays with its line.
  EXPECT_EQ(lw::russian_scoring::swapPass(damaged + u8("\r\n") + damaged + u8("\r\n"), notes),
            sentence() + u8("\r\n") + sentence() + u8("\r\n"));
  EXPECT_EQ(notes, QStringList{u8("CP1251>CP866")});
}

TEST(RussianScoring, LinesLeftAlone) {
  const QString cases[] = {
      u8("plain ASCII text"),
      sentence(),                                                           // reads well
      shownAs(u8("Привет"), "CP866", "CP1251") + u8(" как дела, друзья?"),  // good word beside
      u8("╔══════╗\n║ меню ║\n╚══════╝"),                                   // box drawing
      shownAs(u8("сообщение"), "CP866", "CP1251"),                          // a lone damaged word
  };
  for (const QString& text : cases) {
    QStringList notes;
    const QString out = lw::russian_scoring::swapPass(text, notes);
    EXPECT_EQ(out, text);
    EXPECT_TRUE(notes.isEmpty()) << notes.join(u',').toStdString();
  }
}

TEST(RussianScoring, CharsetVerdict) {
  const QString good = sentence() + u'\n' + sentence2();
  struct Case {
    const char* what;
    QString text;
    const char* declared;
    std::optional<std::pair<const char*, bool>> verdict;
  };
  const Case cases[] = {
      {"not a Cyrillic code page", shownAs(sentence(), "CP1251", "CP437"), "CP437", std::nullopt},
      {"all ASCII", u8("hello\nworld"), "CP866", std::nullopt},
      {"reads well", good, "KOI8-R", std::pair{"KOI8-R", false}},
      {"one good word only", u8("Привет"), "CP1251", std::nullopt},
      {"really CP1251", shownAs(good, "CP1251", "CP866"), "CP866", std::pair{"CP1251", true}},
      {"really KOI8-R", shownAs(good, "KOI8-R", "CP1251"), "CP1251", std::pair{"KOI8-R", true}},
      {"really CP866", shownAs(sentence(), "CP866", "KOI8-R"), "KOI8-R", std::pair{"CP866", true}},
      {"tie",
       shownAs(sentence(), "KOI8-R", "CP866") + u'\n' + shownAs(sentence2(), "CP1251", "CP866"),
       "CP866", std::nullopt},
      {"no more wins than good lines", sentence2() + u'\n' + shownAs(sentence(), "CP1251", "CP866"),
       "CP866", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto v = cyrillicCharsetVerdict(c.text, QString::fromLatin1(c.declared));
    ASSERT_EQ(v.has_value(), c.verdict.has_value()) << c.what;
    if (!v) continue;
    EXPECT_EQ(v->charset, QString::fromLatin1(c.verdict->first)) << c.what;
    EXPECT_EQ(v->swapped, c.verdict->second) << c.what;
  }
}

TEST(RussianScoring, CodePages) {
  EXPECT_EQ(lw::russian_scoring::cp866().byteOf(U'Н'), 0x8D);
  EXPECT_EQ(lw::russian_scoring::cp1251().byteOf(U'A'), 'A');
  EXPECT_EQ(lw::russian_scoring::cp1251().byteOf(0x2116), 0xB9);
  EXPECT_EQ(lw::russian_scoring::koi8r().byteOf(0x2116), -1);
  EXPECT_EQ(lw::russian_scoring::cp1251().charOf(0x98), U'\uFFFD');
  // CP1252 turns ISO-8859-1 C1 controls and its own undefined bytes back into their bytes.
  EXPECT_EQ(lw::russian_scoring::cp1252().byteOf(0x80), 0x80);
  EXPECT_EQ(lw::russian_scoring::cp1252().byteOf(0x20AC), 0x80);
  EXPECT_EQ(lw::russian_scoring::cp1252().byteOf(0x81), 0x81);
  EXPECT_EQ(lw::russian_scoring::cp1252().byteOf(0x9F), 0x9F);
  EXPECT_EQ(lw::russian_scoring::cp1251().byteOf(0x81), -1);
  const QString t = u8("aЖb");
  EXPECT_EQ(lw::russian_scoring::cp866().encode(t, 0, 3), QByteArray("a\x86"
                                                                     "b"));
  EXPECT_EQ(lw::russian_scoring::cp866().encode(t, 1, 2), QByteArray("\x86"));
  EXPECT_FALSE(lw::russian_scoring::cp437().encode(t, 0, 3).has_value());
}

}  // namespace russian_scoring_test_detail
}  // namespace
