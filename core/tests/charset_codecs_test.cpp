// Charset codecs and the registry: code-page tables, warning texts, look-up and fallbacks.
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"

using namespace lw;

namespace {

// Takes ints rather than chars so that values above 0x7F can stand in a brace list without a
// narrowing error. The cast keeps the low eight bits, so 0xE9 arrives as that byte whether or not
// char is signed.
QByteArray codecTestBytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

// Byte b sits at index b, so a text decoded from this one unit per byte can be indexed by byte
// value.
QByteArray everyByteValue() {
  QByteArray out;
  for (int b = 0; b < 256; ++b) out.append(static_cast<char>(b));
  return out;
}

// The standard registry is built on the first call and then shared by later ones. A miss is
// recorded with ADD_FAILURE, because the ASSERT macros need a void function, and null is still
// returned; the callers here dereference the result at once, so pass registered names.
CharsetCodecPtr codecNamed(const char* name) {
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  CharsetCodecPtr c = registry.lookup(QString::fromLatin1(name));
  if (!c) ADD_FAILURE() << "no codec " << name;
  return c;
}

// Anything but exactly one UTF-16 unit comes back as 0, so an empty or longer result cannot match
// the non-zero code points expected below.
char32_t decodeByte(const char* name, int byte) {
  const QString text = codecNamed(name)->decode(codecTestBytes({byte}));
  return text.size() == 1 ? text[0].unicode() : 0;
}

}  // namespace

TEST(CharsetTables, TellingPositions) {
  // Code points for bytes 0xF0 to 0xFF in order: index 12 is byte 0xFC, U+2116.
  const std::vector<char32_t> cp866Tail = {0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457,
                                           0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A,
                                           0x2116, 0x00A4, 0x25A0, 0x00A0};
  // CP1125 differs from CP866 in this row within its first ten bytes only. Byte 0xF2, for example,
  // is U+0490 here and U+0404 in CP866.
  const std::vector<char32_t> cp1125Head = {0x0401, 0x0451, 0x0490, 0x0491, 0x0404,
                                            0x0454, 0x0406, 0x0456, 0x0407, 0x0457};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(decodeByte("CP866", 0xF0 + i), cp866Tail[i]) << "CP866 byte " << 0xF0 + i;
    // From index 10, byte 0xFA, both code pages share the tail, so U+00B7 is expected from each.
    const char32_t want1125 = i < 10 ? cp1125Head[i] : cp866Tail[i];
    EXPECT_EQ(decodeByte("CP1125", 0xF0 + i), want1125) << "CP1125 byte " << 0xF0 + i;
  }
  // The two ends of the 0x80 to 0x9F block, which KOI8-R fills with graphic characters where the
  // ISO tables have control codes.
  EXPECT_EQ(decodeByte("KOI8-R", 0x80), 0x2500u);
  EXPECT_EQ(decodeByte("KOI8-R", 0x9F), 0x00F7u);

  // Letters at the start of each code page's alphabet and other well-known positions.
  struct Spot {
    const char* codec;
    int byte;
    char32_t cp;
  };
  // Several pairs pin down the shape of an alphabet. In CP866 U+043F is byte 0xAF but the next
  // letter, U+0440, is byte 0xE0, so the lower-case run is split; in CP1251 0xC0 to 0xFF is one
  // run of 64 letters, U+0410 to U+044F.
  const Spot spots[] = {
      {"CP866", 0x80, 0x0410},        {"CP866", 0xAF, 0x043F},        {"CP866", 0xE0, 0x0440},
      {"CP1251", 0xC0, 0x0410},       {"CP1251", 0xFF, 0x044F},       {"CP1251", 0xA8, 0x0401},
      {"KOI8-R", 0xC1, 0x0430},       {"KOI8-R", 0xFF, 0x042A},       {"CP437", 0x82, 0x00E9},
      {"CP437", 0xE1, 0x00DF},        {"CP850", 0x9B, 0x00F8},        {"CP850", 0xD5, 0x0131},
      {"ISO-8859-2", 0xA1, 0x0104},   {"ISO-8859-15", 0xA4, 0x20AC},  {"ISO-8859-15", 0xBE, 0x0178},
      {"WINDOWS-1252", 0x80, 0x20AC}, {"WINDOWS-1252", 0x9F, 0x0178}, {"ISO-8859-1", 0xFF, 0x00FF},
  };
  for (const Spot& s : spots)
    EXPECT_EQ(decodeByte(s.codec, s.byte), s.cp) << s.codec << " " << s.byte;

  // In the ISO tables these 32 bytes map to the code points of the same number. WINDOWS-1252 puts
  // printable characters there, such as U+20AC at 0x80, so the two kinds of table must not be
  // swapped.
  for (const char* iso : {"ISO-8859-1", "ISO-8859-2", "ISO-8859-15"})
    for (int b = 0x80; b <= 0x9F; ++b) EXPECT_EQ(decodeByte(iso, b), char32_t(b)) << iso;
}

TEST(CharsetTables, UndefinedBytesAndRoundTrips) {
  const QByteArray every = everyByteValue();
  struct Case {
    const char* codec;
    std::vector<int> undefined;
  };
  // Keep each list of undefined bytes in ascending order: it is compared element by element with
  // one gathered by counting up from 0.
  const Case cases[] = {
      {"CP866", {}},       {"CP1251", {0x98}},
      {"CP850", {}},       {"CP1125", {}},
      {"KOI8-R", {}},      {"CP437", {}},
      {"ISO-8859-1", {}},  {"ISO-8859-2", {}},
      {"ISO-8859-15", {}}, {"WINDOWS-1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    QStringList warnings;
    const auto sink = [&warnings](const QString& w) { warnings.append(w); };
    const QString text = codecNamed(c.codec)->decode(every, sink);
    // Fatal on a mismatch, because the loop below indexes the text up to 255. It also holds the
    // codecs to one UTF-16 unit per byte.
    ASSERT_EQ(text.size(), 256);
    std::vector<int> undefined;
    for (int b = 0; b < 256; ++b) {
      if (b < 0x80) {
        EXPECT_EQ(text[b].unicode(), b);
      }
      // U+FFFD marks an undefined byte, so gathering its positions gives the list to compare, for
      // example only 0x98 for CP1251.
      if (text[b].unicode() == 0xFFFD) undefined.push_back(b);
    }
    EXPECT_EQ(undefined, c.undefined);
    if (c.undefined.empty()) {
      EXPECT_TRUE(warnings.isEmpty());
    } else {
      // One warning per call carries the total, not one per byte: WINDOWS-1252 gives the single
      // text "WINDOWS-1252: 5 undefined byte(s)".
      EXPECT_EQ(warnings,
                QStringList{QStringLiteral("%1: %2 undefined byte(s)")
                                .arg(QLatin1String(c.codec), QString::number(c.undefined.size()))});
    }
    // Every defined byte encodes back to itself; U+FFFD is not mapped back.
    warnings.clear();
    // The sink holds the list by reference, so once that is cleared the same sink gathers only
    // what encode reports.
    const QByteArray back = codecNamed(c.codec)->encode(text, sink);
    ASSERT_EQ(back.size(), 256);
    for (int b = 0; b < 256; ++b) {
      // CP1251 byte 0x98 became U+FFFD and so returns as "?", 0x3F. Since each other byte must
      // return as itself, no two defined bytes of a table can share a code point: encode could
      // write only one of them.
      const bool isUndefined =
          std::find(c.undefined.begin(), c.undefined.end(), b) != c.undefined.end();
      // Without the cast a signed char would compare as a negative number, 0xC0 as -64, and each
      // high byte would fail.
      EXPECT_EQ(static_cast<unsigned char>(back[b]), isUndefined ? '?' : b) << "byte " << b;
    }
    EXPECT_EQ(warnings.size(), c.undefined.empty() ? 0 : 1);
  }
}

TEST(CharsetCodecs, WarningTextsAndOrder) {
  struct EncodeCase {
    const char* codec;
    QString text;
    QByteArray bytes;
    QStringList warnings;
  };
  // The ASCII row with two warnings fixes their order: characters kept as Latin-1 are reported
  // before those replaced by "?". U+00E9 fits in one byte and is kept as 0xE9, while U+20AC does
  // not and becomes 0x3F. UTF-8 writes a lone surrogate as the three bytes of U+FFFD and reports
  // nothing.
  const EncodeCase encodes[] = {
      {"CP866", u"\u20AC"_qs, "?", {"CP866: 1 unmappable character(s)"}},
      {"ASCII",
       u"\u00E9\u20AC"_qs,
       codecTestBytes({0xE9, 0x3F}),
       {"ASCII: 1 non-ASCII character(s), kept as Latin-1", "ASCII: 1 unmappable character(s)"}},
      // A surrogate pair is one code point and one "?"; a lone surrogate is one of its own.
      {"CP1251",
       u"a\U0001F600\xD800\u0416"_qs,
       codecTestBytes({'a', '?', '?', 0xC6}),
       {"CP1251: 2 unmappable character(s)"}},
      {"ASCII", u"\U0001F600x"_qs, "?x", {"ASCII: 1 unmappable character(s)"}},
      {"UTF-8", u"\xD800\u00E9"_qs, codecTestBytes({0xEF, 0xBF, 0xBD, 0xC3, 0xA9}), {}},
      {"KOI8-R", u"plain"_qs, "plain", {}},
  };
  for (const EncodeCase& c : encodes) {
    SCOPED_TRACE(c.codec);
    QStringList warnings;
    EXPECT_EQ(codecNamed(c.codec)->encode(c.text, [&](const QString& w) { warnings.append(w); }),
              c.bytes);
    EXPECT_EQ(warnings, c.warnings);
    // Without a callback nothing is reported and the output is the same.
    EXPECT_EQ(codecNamed(c.codec)->encode(c.text), c.bytes);
  }

  struct DecodeCase {
    const char* codec;
    QByteArray bytes;
    QString text;
    QStringList warnings;
  };
  // A malformed sequence does not swallow the good byte after it: 0xC3 0x28 gives U+FFFD and then
  // "(". The single-byte codecs count what they replace or keep, while the UTF-8 warning has no
  // number.
  const DecodeCase decodes[] = {
      {"CP1251",
       codecTestBytes({0x98, 0xC0, 0x98}),
       u"\uFFFD\u0410\uFFFD"_qs,
       {"CP1251: 2 undefined byte(s)"}},
      {"ASCII", codecTestBytes({0xE9}), u"\u00E9"_qs, {"ASCII: 1 high byte(s), kept as Latin-1"}},
      {"UTF-8", codecTestBytes({0xC3, 0x28}), u"\uFFFD("_qs, {"UTF-8: invalid sequences replaced"}},
      // One U+FFFD per malformed sequence: a truncated three-byte sequence (one), an overlong
      // (two: C0 never starts a sequence) and a surrogate (three), among good text, and one
      // warning for all of them.
      {"UTF-8",
       codecTestBytes({'a', 0xE2, 0x82, 'b', 0xC0, 0xAF, 0xED, 0xA0, 0x80, 0xC3, 0xA9}),
       u"a\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u00E9"_qs,
       {"UTF-8: invalid sequences replaced"}},
      {"UTF-8", codecTestBytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"_qs, {}},
  };
  for (const DecodeCase& c : decodes) {
    SCOPED_TRACE(c.codec);
    QStringList warnings;
    EXPECT_EQ(codecNamed(c.codec)->decode(c.bytes, [&](const QString& w) { warnings.append(w); }),
              c.text);
    // Whole lists are compared, so a row with an empty list also proves that decoding good input
    // is silent.
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(CharsetCodecs, EveryPlaceInATextDecodesAsTheByteAlone) {
  // The code pages decode through a table and ASCII counts its high bytes eight at a time: a high
  // byte anywhere, its neighbours and the tail past the last whole eight read as each byte alone,
  // with the warnings' counts.
  for (const char* name : {"CP866", "CP1251", "WINDOWS-1252", "ASCII"}) {
    SCOPED_TRACE(name);
    // Lengths on each side of a group of eight: 7 has no whole group, 8 has exactly one, 9 leaves
    // one byte over, 16 is two groups and 21 is two groups with five bytes left.
    for (int length : {7, 8, 9, 16, 21}) {
      for (int at = 0; at < length; ++at) {
        // 0x98 is undefined in CP1251 but defined in the other two code pages, so the same
        // position is tried with and without a replacement.
        for (int high : {0x98, 0xC0, 0xFF}) {
          QByteArray bytes(length, 'a');
          bytes[at] = static_cast<char>(high);
          // The second high byte mirrors the first. In the middle of an odd length the two meet,
          // as at index 3 of 7, and 0x81 overwrites the byte just set. 0x81 is undefined in
          // WINDOWS-1252, so that codec has at least one replacement in each round.
          bytes[length - 1 - at] = static_cast<char>(0x81);
          QString expected;
          // A single byte cannot fill a group of eight, so decoding byte by byte gives an
          // independent result to compare with.
          for (char b : bytes) expected += QChar(char16_t(decodeByte(name, (unsigned char)b)));
          QStringList warnings;
          EXPECT_EQ(codecNamed(name)->decode(bytes, [&](const QString& w) { warnings.append(w); }),
                    expected)
              << length << " " << at << " " << high;
          // Only one high byte is left when the two positions meet; otherwise there are two, since
          // both values written are above 0x7F.
          const int highBytes = at == length - 1 - at ? 1 : 2;
          const qsizetype undefined = expected.count(QChar(0xFFFD));
          // The QLatin1String makes this a comparison of characters, not of pointers. ASCII
          // expects a warning in each round because 0x81 is always present; a code page expects
          // one only if some byte had no mapping.
          const QStringList expectedWarnings =
              QLatin1String(name) == "ASCII"
                  ? QStringList{QStringLiteral("ASCII: %1 high byte(s), kept as Latin-1")
                                    .arg(highBytes)}
              : undefined > 0 ? QStringList{QStringLiteral("%1: %2 undefined byte(s)")
                                                .arg(QLatin1String(name))
                                                .arg(undefined)}
                              : QStringList{};
          EXPECT_EQ(warnings, expectedWarnings);
        }
      }
    }
  }
}

TEST(CharsetRegistry, LookupNamesAndOrder) {
  const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  struct Case {
    QString name;
    const char* found;  // nullptr: nothing
  };
  // Case and surrounding blanks do not matter, and a number after a space or tab is dropped, so
  // "IBM850\t1" finds CP850. Only the first word names the charset: "X-UNKNOWN CP866" finds
  // nothing, although its second word is a known name.
  const Case cases[] = {
      {u" cp866 2 "_qs, "CP866"},  {u"latin-1 2"_qs, "ISO-8859-1"},
      {u"+7_fido"_qs, "CP866"},    {u"CP1252 2"_qs, "WINDOWS-1252"},
      {u"utf8"_qs, "UTF-8"},       {u"us-ascii"_qs, "ASCII"},
      {u"koi8"_qs, "KOI8-R"},      {u"ruscii"_qs, "CP1125"},
      {u"pc-8"_qs, "CP437"},       {u"L9"_qs, "ISO-8859-15"},
      {u"cp819"_qs, "ISO-8859-1"}, {u"IBM850\t1"_qs, "CP850"},
      {u""_qs, nullptr},           {u"   "_qs, nullptr},
      {u"X-UNKNOWN"_qs, nullptr},  {u"X-UNKNOWN CP866"_qs, nullptr},
  };
  for (const Case& c : cases) {
    const CharsetCodecPtr found = r.lookup(c.name);
    if (c.found) {
      // Fatal because the next line dereferences the pointer.
      ASSERT_TRUE(found) << c.name.toStdString();
      EXPECT_EQ(found->name(), QLatin1String(c.found)) << c.name.toStdString();
    } else {
      EXPECT_FALSE(found) << c.name.toStdString();
    }
  }

  const QStringList order = {"UTF-8",      "ASCII",      "CP866",       "CP1251",
                             "CP850",      "CP1125",     "KOI8-R",      "CP437",
                             "ISO-8859-1", "ISO-8859-2", "ISO-8859-15", "WINDOWS-1252"};
  QStringList names = r.canonicalNames();
  EXPECT_EQ(names, order);
  // The returned list belongs to the caller: appending to it must leave the registry's own order
  // as it was.
  names.append(QStringLiteral("EXTRA"));
  EXPECT_EQ(r.canonicalNames(), order);

  // No name or alias is shared between two codecs.
  QHash<QString, QString> owner;
  for (const QString& n : order) {
    const CharsetCodecPtr c = r.lookup(n);
    QStringList all = c->aliases();
    all.prepend(c->name());
    for (const QString& a : all) {
      // Names are compared in upper case because look-up ignores case. The canonical name is in
      // the list too, so a codec that repeats its own name as an alias also fails here.
      EXPECT_FALSE(owner.contains(upperCase(a))) << a.toStdString();
      owner.insert(upperCase(a), n);
      // This compares pointers: an alias must lead to the very same codec object, not just to one
      // with an equal name.
      EXPECT_EQ(r.lookup(a), c) << a.toStdString();
    }
  }
}

TEST(CharsetRegistry, RegisterKeepsFirstCanonicalPlace) {
  CharsetCodecRegistry r;
  r.registerCodec(std::make_shared<Utf8Codec>());
  r.registerCodec(std::make_shared<SingleByteCharsetCodec>(
      QStringLiteral("Mine"), QStringList{QStringLiteral("m1")}, latin1High()));
  auto again =
      std::make_shared<SingleByteCharsetCodec>(QStringLiteral("MINE"), QStringList{}, cp1252High());
  // The names differ only in case, so this takes over the existing entry instead of adding a third
  // one.
  r.registerCodec(again);
  EXPECT_EQ(r.canonicalNames(), (QStringList{"UTF-8", "Mine"}));
  // Look-up by name now gives the later codec, while the list above keeps the place and spelling
  // of the first.
  EXPECT_EQ(r.lookup(u"mine"), again);
  // The second codec came without aliases, so "m1" still leads to the first one.
  EXPECT_EQ(r.lookup(u"M1")->name(), QStringLiteral("Mine"));
}

TEST(CharsetCodecs, OwnTableReverseMapAndLimits) {
  // Two bytes for one code point: the later byte is written; an undefined byte is never written.
  CharsetHigh high = latin1High();
  high[0x10] = 0x0416;  // byte 0x90
  high[0x20] = 0x0416;  // byte 0xA0
  high[0x30] = 0xFFFD;  // byte 0xB0
  // A table index is the byte minus 0x80. Apart from the three entries changed above, the table
  // maps each high byte to the code point of the same number.
  const SingleByteCharsetCodec own(QStringLiteral("OWN"), {}, high);
  QStringList warnings;
  const auto sink = [&warnings](const QString& w) { warnings.append(w); };
  // U+0416 is held by 0x90 and 0xA0 and the later one is written. U+00B0 lost its only byte when
  // 0xB0 was made undefined, so it becomes "?" just like U+FFFD, which gives the count of 2.
  EXPECT_EQ(own.encode(u"\u0416\uFFFD\u00B0", sink), codecTestBytes({0xA0, '?', '?'}));
  EXPECT_EQ(warnings, QStringList{"OWN: 2 unmappable character(s)"});
  EXPECT_EQ(own.reverseByte(0x0416), 0xA0);
  // The reverse map answers for the high half only. 0 for "A" therefore does not mean that the
  // character cannot be encoded.
  EXPECT_EQ(own.reverseByte(0x41), 0);

  // One UTF-16 unit per byte: a table entry outside the BMP or a surrogate is refused.
  high[0] = 0x1F600;
  // The constructor refuses the table, so no such codec can exist. U+1F600 would need two units
  // and break the rule that text index and byte index agree.
  EXPECT_THROW(SingleByteCharsetCodec(QStringLiteral("BAD"), {}, high), ArgumentError);
  high[0] = 0xD800;
  EXPECT_THROW(SingleByteCharsetCodec(QStringLiteral("BAD"), {}, high), ArgumentError);
}

TEST(CharsetRegistry, DecodeWithFallbacks) {
  const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  const QByteArray cyr = codecTestBytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2});  // "Привет" in CP866

  // The declared name is found, so the fallback is not used. The result keeps the undecoded bytes
  // and names the codec by its canonical name, without the trailing "2".
  EncodedText t = r.decode(cyr, u"CP866 2"_qs, u"UTF-8"_qs);
  EXPECT_EQ(t.text(), u"\u041F\u0440\u0438\u0432\u0435\u0442"_qs);
  EXPECT_EQ(t.raw(), cyr);
  EXPECT_EQ(t.codec(), u"CP866"_qs);
  EXPECT_TRUE(t.warnings().isEmpty());

  // Unknown declared name: the fallback, with the registry's warning before the codec's.
  t = r.decode(codecTestBytes({'a', 0xC3}), u"X-UNKNOWN"_qs, u"utf8"_qs);
  // codec() gives the canonical "UTF-8", while the warning below repeats the fallback as the
  // caller wrote it, "utf8".
  EXPECT_EQ(t.codec(), u"UTF-8"_qs);
  EXPECT_EQ(t.text(), u"a\uFFFD"_qs);
  EXPECT_EQ(t.warnings(), (QStringList{"Unknown charset \"X-UNKNOWN\", used utf8",
                                       "UTF-8: invalid sequences replaced"}));

  // No declared name: the fallback without a warning; an unknown fallback becomes CP866.
  t = r.decode(cyr, std::nullopt, u"KOI8-R"_qs);
  EXPECT_EQ(t.codec(), u"KOI8-R"_qs);
  // KOI8-R defines all 256 bytes, so a wrong but known charset gives different letters and no
  // warning.
  EXPECT_TRUE(t.warnings().isEmpty());
  t = r.decode(cyr, std::nullopt, u"bogus"_qs);
  EXPECT_EQ(t.codec(), u"CP866"_qs);
  EXPECT_EQ(t.warnings(), QStringList{"Unknown fallback charset \"bogus\", used CP866"});
  // The first warning names the requested fallback before that name has itself been looked up,
  // hence "used bogus" followed by a second warning. Byte 0x98 is defined in CP866, so the codec
  // adds none of its own.
  t = r.decode(codecTestBytes({0x98}), u"nope"_qs, u"bogus"_qs);
  EXPECT_EQ(t.codec(), u"CP866"_qs);
  EXPECT_EQ(t.warnings(), (QStringList{"Unknown charset \"nope\", used bogus",
                                       "Unknown fallback charset \"bogus\", used CP866"}));

  // Without CP866 the chain ends at UTF-8; without either it fails.
  CharsetCodecRegistry small;
  small.registerCodec(std::make_shared<Utf8Codec>());
  // CP866 has no special standing as a declared name: when it is not registered it is reported
  // like any unknown one.
  t = small.decode("x", u"CP866"_qs, u"bogus"_qs);
  EXPECT_EQ(t.codec(), u"UTF-8"_qs);
  EXPECT_EQ(t.warnings(), (QStringList{"Unknown charset \"CP866\", used bogus",
                                       "Unknown fallback charset \"bogus\", used UTF-8"}));
  CharsetCodecRegistry none;
  none.registerCodec(std::make_shared<AsciiCodec>());
  // The chain does not settle for whatever happens to be registered: ASCII is there, yet decode
  // throws.
  EXPECT_THROW(none.decode("x", std::nullopt, u"bogus"_qs), ArgumentError);
}

TEST(CharsetText, MimeCharsetParameterAndAsciiLowerCase) {
  struct Case {
    std::optional<QString> contentType;
    std::optional<QString> charset;
  };
  // The parameter name matches in any case, and blanks and quotes around the value are dropped,
  // but the value keeps its own case. The name must open the text or follow a semicolon, so
  // neither "xcharset" nor a "charset" after a mere space counts.
  const Case cases[] = {
      {u"text/plain; Charset=\"koi8-r\""_qs, u"koi8-r"_qs},
      {u"charset=UTF-8"_qs, u"UTF-8"_qs},
      {u"text/plain;charset = cp866 ; format=flowed"_qs, u"cp866"_qs},
      {u"text/plain; xcharset=utf-8"_qs, std::nullopt},
      {u"text/plain; name=\"a\" charset=utf-8"_qs, std::nullopt},
      {u"text/plain"_qs, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mimeCharsetParameter(c.contentType), c.charset)
        << c.contentType.value_or("-").toStdString();

  // Only A to Z change. A Unicode lower-casing would also turn U+00C0 into U+00E0 and U+0416 into
  // U+0436.
  EXPECT_EQ(asciiLowerCase(u"\u00C0BC-\u0416"), u"\u00C0bc-\u0416"_qs);
  // "@" and "[" are the direct neighbours of A and Z, and "`" and "{" those of a and z, so a range
  // that is one too wide shows up here.
  EXPECT_EQ(asciiLowerCase(u"@AZ[`az{"), u"@az[`az{"_qs);
}
