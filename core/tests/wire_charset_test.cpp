// Wire charset selection, folding, CHRS values, subject cuts and the generated repair table.
#include <gtest/gtest.h>

#include "core/charset/repair_table.h"
#include "core/charset/wire_charset.h"
#include "core/text/text.h"

using namespace lw;

namespace {

// Builds the registry once, on first use, and hands out the same object each time. ChrsValues
// compares codec addresses between two lookups, which needs one shared registry.
const CharsetCodecRegistry& wireRegistry() {
  static const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  return r;
}

// The local pointer is gone when the reference is returned, so callers depend on the static
// registry keeping the codec alive. An unknown name throws with the name in the message instead of
// dereferencing null.
const CharsetCodec& wireCodec(QStringView name) {
  const CharsetCodecPtr c = wireRegistry().lookup(name);
  if (!c) throw std::runtime_error("no codec " + name.toString().toStdString());
  return *c;
}

}  // namespace

// Each row is one call of selectWireCharset with the codec, tier and losses it must yield. Two
// rows show how candidates rank: "café €" goes to ISO-8859-15, which has both characters, and "λ
// ßß" goes to ISO-8859-1, where λ is lost as in CP866 but ß needs no transliteration.
TEST(WireCharset, SelectionLadder) {
  const QString cyr = u"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440"_qs;  // Привет мир
  struct Case {
    const char* what;
    QString configured;
    // The texts are judged together: Cyrillic in one and é in another keep CP866 but push it to
    // the repair tier, while "café" alone moves to ISO-8859-1.
    QStringList texts;
    // An empty optional means no preference. A blank, unknown or ASCII value must give the same
    // result as none, and so must a codec that cannot carry the text.
    std::optional<QString> preferred;
    // Matters when UTF-8 is configured: "hello" stays "UTF-8 4" with true and drops to "ASCII 1"
    // with false, while Cyrillic text still gets UTF-8 with false.
    bool policy;
    const char* codec;
    const char* chrs;
    FoldTier tier;
    // True once the preference decided the outcome, even when the codec differs from it: "hello"
    // with KOI8-R preferred goes out as ASCII and still counts as following.
    bool follows;
    // Holds distinct code points, not occurrences, so "λλξ" expects two entries. The comparison
    // also fixes their order.
    QList<char32_t> lost;
  };
  // clang-format off
  const Case cases[] = {
      {"configured fits", u"CP866"_qs, {cyr}, {}, true,
       "CP866", "CP866 2", FoldTier::table, false, {}},
      {"punctuation folded in the configured page", u"CP866"_qs, {cyr + u" \u00AB\u2014\u00BB"_qs}, {}, true,
       "CP866", "CP866 2", FoldTier::table, false, {}},
      {"first native fallback", u"CP866"_qs, {u"caf\u00E9"_qs}, {}, true,
       "ISO-8859-1", "LATIN-1 2", FoldTier::table, false, {}},
      {"native fallback beats a folding one", u"KOI8-R"_qs, {u"caf\u00E9 \u20AC"_qs}, {}, true,
       "ISO-8859-15", "LATIN-9 2", FoldTier::table, false, {}},
      {"configured at repair", u"CP866"_qs, {cyr, u"caf\u00E9"_qs}, {}, true,
       "CP866", "CP866 2", FoldTier::repair, false, {}},
      {"configured at translit", u"CP866"_qs, {cyr + u" Stra\u00DFe"_qs}, {}, true,
       "CP866", "CP866 2", FoldTier::translit, false, {}},
      {"last resort, fewest lost", u"CP866"_qs, {cyr.repeated(5) + u" \u03BB\u03BB\u03BE"_qs}, {}, true,
       "CP866", "CP866 2", FoldTier::translit, false, {0x03BB, 0x03BE}},
      {"last resort, fewer translits", u"CP866"_qs, {u"\u03BB \u00DF\u00DF"_qs}, {}, true,
       "ISO-8859-1", "LATIN-1 2", FoldTier::translit, false, {0x03BB}},
      {"last resort, full tie keeps the earliest", u"LATIN-1"_qs, {u"\u03BB"_qs}, {}, true,
       "ISO-8859-1", "LATIN-1 2", FoldTier::translit, false, {0x03BB}},
      {"UTF-8 is policy", u"UTF-8"_qs, {u"hello"_qs}, {}, true,
       "UTF-8", "UTF-8 4", FoldTier::table, false, {}},
      {"UTF-8 not policy", u" utf-8 "_qs, {u"hello"_qs}, {}, false,
       "ASCII", "ASCII 1", FoldTier::table, false, {}},
      {"UTF-8 not policy, 8-bit text", u"UTF-8"_qs, {cyr}, {}, false,
       "UTF-8", "UTF-8 4", FoldTier::table, false, {}},
      {"empty, seven-bit", u""_qs, {u"hello"_qs}, {}, true,
       "ASCII", "ASCII 1", FoldTier::table, false, {}},
      {"empty, 8-bit", u""_qs, {cyr}, {}, true,
       "UTF-8", "UTF-8 4", FoldTier::table, false, {}},
      {"unknown, 8-bit", u"X-UNKNOWN"_qs, {u"caf\u00E9"_qs}, {}, true,
       "UTF-8", "UTF-8 4", FoldTier::table, false, {}},
      {"preferred", u"CP866"_qs, {cyr}, u"koi8-r"_qs, true,
       "KOI8-R", "KOI8-R 2", FoldTier::table, true, {}},
      {"preferred over UTF-8 policy", u"UTF-8"_qs, {cyr}, u"KOI8-R 2"_qs, true,
       "KOI8-R", "KOI8-R 2", FoldTier::table, true, {}},
      {"preferred ASCII ignored", u"CP866"_qs, {cyr}, u"ASCII"_qs, true,
       "CP866", "CP866 2", FoldTier::table, false, {}},
      {"preferred UTF-8", u"CP866"_qs, {u"hello"_qs}, u"utf8"_qs, true,
       "UTF-8", "UTF-8 4", FoldTier::table, true, {}},
      {"preferred, seven-bit text", u"CP866"_qs, {u"hello"_qs}, u"KOI8-R"_qs, true,
       "ASCII", "ASCII 1", FoldTier::table, true, {}},
      {"preferred cannot carry the text", u"CP866"_qs, {u"caf\u00E9"_qs}, u"KOI8-R"_qs, true,
       "ISO-8859-1", "LATIN-1 2", FoldTier::table, false, {}},
      {"preferred unknown", u"CP866"_qs, {cyr}, u"X-UNKNOWN"_qs, true,
       "CP866", "CP866 2", FoldTier::table, false, {}},
      {"preferred blank", u"CP1251"_qs, {cyr}, u"  "_qs, true,
       "CP1251", "CP1251 2", FoldTier::table, false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WireSelection s =
        selectWireCharset(c.configured, c.texts, wireRegistry(), c.preferred, c.policy);
    // A fatal check, because the next line dereferences the codec. It ends the whole test, so
    // later rows do not run.
    ASSERT_TRUE(s.codec());
    EXPECT_EQ(s.codec()->name(), QLatin1String(c.codec));
    EXPECT_EQ(s.chrs(), QLatin1String(c.chrs));
    EXPECT_EQ(s.tier(), c.tier) << toString(s.tier()).toStdString();
    EXPECT_EQ(s.followsPreferred(), c.follows);
    EXPECT_EQ(s.lostRunes(), c.lost);
  }
}

TEST(WireCharset, ChrsValues) {
  const std::pair<const char*, const char*> chrs[] = {
      {"UTF-8", "UTF-8 4"},        {"ASCII", "ASCII 1"},         {"CP866", "CP866 2"},
      {"CP1251", "CP1251 2"},      {"CP850", "CP850 2"},         {"CP1125", "CP1125 2"},
      {"KOI8-R", "KOI8-R 2"},      {"CP437", "CP437 2"},         {"ISO-8859-1", "LATIN-1 2"},
      {"ISO-8859-2", "LATIN-2 2"}, {"ISO-8859-15", "LATIN-9 2"}, {"WINDOWS-1252", "CP1252 2"},
  };
  for (const auto& [name, value] : chrs) {
    // The reverse check below compares addresses, so lookup must accept the CHRS form, digit
    // included, and return this very object.
    const CharsetCodec& c = wireCodec(QString::fromLatin1(name));
    EXPECT_EQ(canonicalChrs(c), QLatin1String(value));
    // Every CHRS value leads back to its codec.
    EXPECT_EQ(wireRegistry().lookup(canonicalChrs(c)).get(), &c) << value;
  }
}

// The rows pin the order native, table fold, repair, transliteration, lost. é in CP866 is lost at
// the table tier and becomes "e" at repair; ß is still lost at repair and becomes "ss" at
// translit. A replacement counts only if the codec can encode it: ά gives α in CP437 but is lost
// in CP866.
TEST(WireCharset, ClassifyRuneOrderAndCandidates) {
  struct Case {
    char32_t rune;
    const char* codec;
    // The highest tier allowed, not the one expected: ґ asked at translit in CP1251 still comes
    // back native.
    FoldTier tier;
    RuneClass cls;
    // For a native or lost rune this is the rune itself. One rune can have several
    // transliterations, chosen by what the codec holds: Ђ becomes Đ in ISO-8859-2 and "Dj" in
    // CP866.
    QString replacement;
  };
  const Case cases[] = {
      {0x0490, "CP866", FoldTier::translit, RuneClass::translit, u"\u0413"_qs},  // Ґ → Г
      {0x0490, "ISO-8859-1", FoldTier::translit, RuneClass::translit, u"G"_qs},
      {0x0490, "CP1125", FoldTier::table, RuneClass::native, u"\u0490"_qs},
      {0x0491, "CP1251", FoldTier::translit, RuneClass::native, u"\u0491"_qs},
      {0x0402, "ISO-8859-2", FoldTier::translit, RuneClass::translit, u"\u0110"_qs},  // Ђ → Đ
      {0x0402, "CP866", FoldTier::translit, RuneClass::translit, u"Dj"_qs},
      {0x040F, "ISO-8859-2", FoldTier::translit, RuneClass::translit, u"D\u017E"_qs},  // Џ → Dž
      {0x045F, "CP866", FoldTier::translit, RuneClass::translit, u"dz"_qs},
      {0x0457, "KOI8-R", FoldTier::translit, RuneClass::translit, u"i"_qs},  // ї, no і either
      {0x00DF, "CP866", FoldTier::translit, RuneClass::translit, u"ss"_qs},
      {0x00DF, "CP866", FoldTier::repair, RuneClass::lost, u"\u00DF"_qs},
      {0x00E9, "CP866", FoldTier::table, RuneClass::lost, u"\u00E9"_qs},
      {0x00E9, "CP866", FoldTier::repair, RuneClass::repaired, u"e"_qs},
      {0x0301, "CP866", FoldTier::repair, RuneClass::repaired, u""_qs},
      {0x03AC, "CP437", FoldTier::repair, RuneClass::repaired, u"\u03B1"_qs},  // ά → α
      {0x03AC, "CP866", FoldTier::translit, RuneClass::lost, u"\u03AC"_qs},    // α not in CP866
      {0x00AB, "CP866", FoldTier::table, RuneClass::folded, u"\""_qs},
      {0x00AB, "CP1251", FoldTier::table, RuneClass::native, u"\u00AB"_qs},
      {0x2009, "CP866", FoldTier::translit, RuneClass::folded, u" "_qs},  // fold before repair
      {0x200D, "ISO-8859-1", FoldTier::table, RuneClass::folded, u""_qs},
      {0x1F600, "UTF-8", FoldTier::table, RuneClass::native, u"\U0001F600"_qs},
      {0x1F600, "CP437", FoldTier::translit, RuneClass::lost, u"\U0001F600"_qs},
  };
  for (const Case& c : cases) {
    const auto [cls, replacement] =
        classifyRune(c.rune, wireCodec(QString::fromLatin1(c.codec)), c.tier);
    EXPECT_EQ(cls, c.cls) << std::hex << uint(c.rune) << " " << c.codec << " got "
                          << toString(cls).toStdString();
    EXPECT_EQ(replacement, c.replacement) << std::hex << uint(c.rune) << " " << c.codec;
  }

  // Runes come in order of first appearance across both texts: Ґ, a, ß, λ. ß occurs once in each
  // text, so its count is 2.
  const QList<RuneCount> runes = distinctRunes({u"\u0490a\u00DF"_qs, u"\u00DF\u03BB\u03BBa"_qs});
  ASSERT_EQ(runes.size(), 4);
  EXPECT_EQ(runes[2].rune, 0xDFu);
  EXPECT_EQ(runes[2].count, 2);
  const Resolution r = resolveAll(runes, wireCodec(u"CP866"), FoldTier::translit);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.translits, (QList<TranslitChange>{{0x0490, u"\u0413"_qs}, {0xDF, u"ss"_qs}}));
  // Counts are occurrences while the lists hold distinct runes: one Ґ and two ß make 3 from two
  // entries, and λλ makes a lostCount of 2.
  EXPECT_EQ(r.translitCount, 3);
  EXPECT_EQ(r.lost, QList<char32_t>{0x03BB});
  EXPECT_EQ(r.lostCount, 2);
  EXPECT_EQ(r.translits[0].toString(), u"\u0490\u2192\u0413"_qs);
  EXPECT_EQ(foldTierFromName(u"repair"), FoldTier::repair);
  EXPECT_THROW(foldTierFromName(u"FoldTier.repair"), std::exception);
}

TEST(WireCharset, FoldForWire) {
  const CharsetCodec& cp437 = wireCodec(u"CP437");
  EXPECT_EQ(
      foldForWire(u"\u201CQuote\u201D \u2014 5 \u20AC soft\u00ADhyphen"_qs, cp437, FoldTier::table),
      u"\"Quote\" - 5 EUR softhyphen"_qs);
  const QString clean = u"caf\u00E9 \u00B1 \u2591"_qs;  // all of it is in CP437
  EXPECT_EQ(foldForWire(clean, cp437, FoldTier::table), clean);
  const CharsetCodec& cp866 = wireCodec(u"CP866");
  // Whatever the tier cannot carry becomes one "?" per code point, so the emoji gives one mark
  // although it takes two UTF-16 units.
  EXPECT_EQ(foldForWire(u"\u0416 caf\u00E9 \u00DF \u03BB\U0001F600"_qs, cp866, FoldTier::table),
            u"\u0416 caf? ? ??"_qs);
  // A higher tier includes the lower ones: é is repaired to "e" and ß transliterated to "ss" in
  // the same call, while λ stays lost.
  EXPECT_EQ(foldForWire(u"\u0416 caf\u00E9 \u00DF \u03BB"_qs, cp866, FoldTier::translit),
            u"\u0416 cafe ss ?"_qs);
  EXPECT_TRUE(
      encodesCleanly(foldForWire(u"e\u0301 \u2460 \uFF21"_qs, cp866, FoldTier::repair), cp866));
  EXPECT_TRUE(isSevenBitClean({u"abc"_qs, u"~\x7F"_qs}));
  EXPECT_FALSE(isSevenBitClean({u"abc"_qs, u"\u0080"_qs}));
}

TEST(WireCharset, SubjectCutAndClamp) {
  const CharsetCodec& utf8 = wireCodec(u"UTF-8");
  const CharsetCodec& cp866 = wireCodec(u"CP866");
  const QString letters = QString(80, QLatin1Char('x'));
  // The limit is 71 bytes with the dots included, so a longer subject keeps at most 68 bytes of
  // text. A subject of exactly 71 stays whole.
  EXPECT_EQ(truncateSubjectWire(letters, cp866), QString(68, QLatin1Char('x')) + u"..."_qs);
  const QString exact = QString(71, QLatin1Char('y'));
  EXPECT_EQ(truncateSubjectWire(exact, utf8), exact);

  // The 68th byte falls inside "Ж": the character goes whole.
  const QString split = QString(67, QLatin1Char('a')) + u"\u0416bbbbbb"_qs;
  EXPECT_EQ(truncateSubjectWire(split, utf8), QString(67, QLatin1Char('a')) + u"..."_qs);
  // Neither is a surrogate pair split; trailing spaces go before the "...".
  const QString pair = QString(66, QLatin1Char('a')) + u"\U0001F600zzzzzz"_qs;
  EXPECT_EQ(truncateSubjectWire(pair, utf8), QString(66, QLatin1Char('a')) + u"..."_qs);
  const QString spaces = QString(64, QLatin1Char('w')) + QString(10, QLatin1Char(' ')) + u"end"_qs;
  EXPECT_EQ(truncateSubjectWire(spaces, cp866), QString(64, QLatin1Char('w')) + u"..."_qs);
  for (const CharsetCodec* c : {&utf8, &cp866})
    EXPECT_LE(wireSubjectBytes(truncateSubjectWire(split + split, *c), *c), 71);

  // Two letters take 4 of the 5 bytes and a third would need 6, so one byte stays unused.
  EXPECT_EQ(clampWire(u"\u0416\u0416\u0416", utf8, 5), u"\u0416\u0416"_qs);
  // A limit below one character's size gives empty text, as do zero and negative limits. QString's
  // comparison treats null and empty as equal.
  EXPECT_EQ(clampWire(u"\u0416\u0416\u0416", utf8, 1), QString());
  EXPECT_EQ(clampWire(u"\u0416\u0416\u0416", cp866, 2), u"\u0416\u0416"_qs);
  EXPECT_EQ(clampWire(u"abc", utf8, 0), QString());
  EXPECT_EQ(clampWire(u"abc", utf8, -3), QString());
  // An unmappable character counts as its one "?" byte.
  EXPECT_EQ(clampWire(u"a\U0001F600b", cp866, 2), u"a\U0001F600"_qs);
  EXPECT_EQ(clampWire(u"a\U0001F600b", utf8, 4), u"a"_qs);
}

TEST(RepairTable, CountsAndSamples) {
  const auto rows = repairTableRows();
  // The counts and end keys are tied to the generated table and have to be updated with it when
  // its contents change.
  ASSERT_EQ(rows.size(), 4289u);
  size_t empty = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // An empty row means the code point is dropped, as for U+0301, which is not the same as having
    // no row.
    if (rows[i].length == 0) ++empty;
    if (i > 0) {
      // Strictly rising keys also rule out duplicates.
      ASSERT_LT(rows[i - 1].key, rows[i].key);
    }
  }
  EXPECT_EQ(empty, 2022u);
  EXPECT_EQ(rows.front().key, 0xA0u);
  EXPECT_EQ(rows.back().key, 0xE01EFu);

  const std::pair<char32_t, QString> samples[] = {
      {0x00E9, u"e"_qs},      {0x013F, u"L\u00B7"_qs}, {0x01C5, u"Dz"_qs},
      {0x00B2, u"2"_qs},      {0x0401, u"\u0415"_qs},  {0x0419, u"\u0418"_qs},
      {0x03AC, u"\u03B1"_qs}, {0xFB01, u"fi"_qs},      {0x2460, u"1"_qs},
      {0xFF21, u"A"_qs},      {0x2103, u"\u00B0C"_qs}, {0x216B, u"XII"_qs},
      {0x2002, u" "_qs},      {0x0301, u""_qs},        {0xFE0F, u""_qs},
      {0x1CCD6, u"A"_qs},  // new in Unicode 16.0 (outlined letter)
  };
  for (const auto& [cp, value] : samples) {
    const std::optional<QStringView> entry = repairTableEntry(cp);
    // An entry with empty text passes here; a missing one fails, and would make the dereference
    // below invalid.
    ASSERT_TRUE(entry) << std::hex << uint(cp);
    EXPECT_EQ(entry->toString(), value) << std::hex << uint(cp);
  }
  // These must have no entry at all. U+0386 is listed although its small form U+03AC has one, and
  // U+E01F0 lies just past the table's last key.
  for (char32_t cp : {0x0386u, 0x00BDu, 0x00DFu, 0x00E6u, 0x00F8u, 0x0142u, 0x0111u, 0xAC00u,
                      0xFF71u, 0x0041u, 0x0416u, 0xE01F0u})
    EXPECT_FALSE(repairTableEntry(cp)) << std::hex << uint(cp);
}
