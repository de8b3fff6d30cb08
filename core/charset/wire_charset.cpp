/*
 * Picks the codec in which a message's texts go out and rewrites text to fit it, giving up as
 * little as possible. selectWireCharset reduces the texts to distinct code points and asks
 * classifyRune, through resolveAll, whether a codec can carry them at a folding tier. foldForWire
 * repeats that classification character by character, so it has to be given the codec and tier of
 * the selection for its output to match. Subject cutting stands apart and measures encoded bytes,
 * not characters. The replacement tables are built on first use and then only read.
 */
#include "core/charset/wire_charset.h"

#include <QHash>

#include "core/charset/repair_table.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace wire_charset_detail {

// A limit in bytes, not characters: it holds 71 Cyrillic letters in CP866 but only 35 in UTF-8,
// where each takes two bytes.
constexpr qsizetype kSubjectBytes = 71;

// Punctuation and symbols replaced at every tier; every replacement is ASCII.
const QHash<char32_t, QString>& foldTable() {
  // classifyRune returns these replacements without test-encoding them, so a non-ASCII entry here
  // could reach a codec that has no byte for it.
  static const QHash<char32_t, QString> table = [] {
    QHash<char32_t, QString> t;
    const auto put = [&t](std::initializer_list<char32_t> cps, const char* replacement) {
      for (char32_t cp : cps) t.insert(cp, QString::fromLatin1(replacement));
    };
    put({0x00AB, 0x00BB, 0x201C, 0x201D, 0x201E, 0x2033}, "\"");
    put({0x2018, 0x2019, 0x201A, 0x2032}, "'");
    put({0x2013, 0x2014, 0x2015, 0x2212, 0x2011}, "-");
    put({0x2026}, "...");
    put({0x2022}, "*");
    put({0x2192}, "->");
    put({0x2190}, "<-");
    put({0x00D7}, "x");
    put({0x20AC}, "EUR");
    put({0x2264}, "<=");
    put({0x2265}, ">=");
    put({0x2260}, "!=");
    put({0x2122}, "(tm)");
    put({0x00A9}, "(c)");
    put({0x00AE}, "(r)");
    put({0x00A0, 0x202F, 0x2007, 0x2009}, " ");
    // An empty replacement drops the character from the text; it still counts as folded, not as
    // lost.
    put({0x00AD, 0x200B, 0x200C, 0x200D, 0xFEFF}, "");
    return t;
  }();
  return table;
}

// Candidates in order; the first that encodes cleanly wins.
const QHash<char32_t, QStringList>& translitTable() {
  // Candidates are test-encoded but not looked up here again, so each list has to end in its own
  // ASCII form. As every list does, a character in this table is not lost at the translit tier in
  // a codec that covers ASCII.
  static const QHash<char32_t, QStringList> table = [] {
    QHash<char32_t, QStringList> t;
    const auto put = [&t](char32_t cp, std::initializer_list<const char16_t*> candidates) {
      QStringList list;
      for (const char16_t* c : candidates) list.append(QString::fromUtf16(c));
      t.insert(cp, list);
    };
    put(0x0406, {u"I"}), put(0x0456, {u"i"});
    put(0x0408, {u"J"}), put(0x0458, {u"j"});
    put(0x0405, {u"S"}), put(0x0455, {u"s"});
    put(0x0490, {u"\u0413", u"G"}), put(0x0491, {u"\u0433", u"g"});
    put(0x040E, {u"\u0423", u"U"}), put(0x045E, {u"\u0443", u"u"});
    put(0x0404, {u"\u0415", u"E"}), put(0x0454, {u"\u0435", u"e"});
    put(0x0407, {u"\u0406", u"I"}), put(0x0457, {u"\u0456", u"i"});
    put(0x0403, {u"\u0413", u"G"}), put(0x0453, {u"\u0433", u"g"});
    put(0x040C, {u"\u041A", u"K"}), put(0x045C, {u"\u043A", u"k"});
    put(0x0402, {u"\u0110", u"Dj"}), put(0x0452, {u"\u0111", u"dj"});
    put(0x040B, {u"\u0106", u"C"}), put(0x045B, {u"\u0107", u"c"});
    // A candidate of several characters must encode as a whole: U+040F becomes "D" with U+017E in
    // LATIN-2, but "Dz" in CP866, which lacks U+017E.
    put(0x040F, {u"D\u017E", u"Dz"}), put(0x045F, {u"d\u017E", u"dz"});
    put(0x0409, {u"Lj"}), put(0x0459, {u"lj"});
    put(0x040A, {u"Nj"}), put(0x045A, {u"nj"});
    put(0x00DF, {u"ss"}), put(0x1E9E, {u"SS"});
    put(0x00E6, {u"ae"}), put(0x00C6, {u"AE"});
    put(0x0153, {u"oe"}), put(0x0152, {u"OE"});
    put(0x00F8, {u"o"}), put(0x00D8, {u"O"});
    put(0x0111, {u"d"}), put(0x0110, {u"D"});
    put(0x00F0, {u"d"}), put(0x00D0, {u"D"});
    put(0x00FE, {u"th"}), put(0x00DE, {u"Th"});
    put(0x0142, {u"l"}), put(0x0141, {u"L"});
    put(0x0127, {u"h"}), put(0x0126, {u"H"});
    put(0x0131, {u"i"});
    return t;
  }();
  return table;
}

// The fallback code pages, in the order they are tried.
constexpr const char16_t* kFallbacks[] = {u"CP866", u"LATIN-1", u"CP437",
                                          u"CP850", u"LATIN-2", u"LATIN-9"};

bool isNamed(const CharsetCodec& codec, const char16_t* name) {
  return codec.name() == QStringView(name);
}

// Gives a codec even when the registry has no UTF-8 entry, so selectWireCharset can dereference
// its choice without a null check.
CharsetCodecPtr utf8Of(const CharsetCodecRegistry& registry) {
  if (CharsetCodecPtr c = registry.lookup(u"UTF-8")) return c;
  static const CharsetCodecPtr own = std::make_shared<Utf8Codec>();
  return own;
}

// Stricter than resolveAll at the table tier, which also accepts characters that have to be
// folded.
bool allNative(const QList<RuneCount>& runes, const CharsetCodec& codec) {
  for (const RuneCount& r : runes)
    if (!encodesCleanly(fromCodePoint(r.rune), codec)) return false;
  return true;
}

// Matches the exact, case-sensitive names that name() produces, so reading and writing a value
// cannot drift apart. A new enumerator must also be added to the caller's list, or its name is
// rejected. The call is written lw::name because the parameter hides the function.
template <typename E>
E enumFromName(QStringView name, std::initializer_list<E> values, const char* type) {
  for (E v : values)
    if (lw::name(v) == name) return v;
  throw FormatError(QStringLiteral("unknown %1 name \"%2\"").arg(QLatin1String(type), name));
}

}  // namespace wire_charset_detail
}  // namespace

QString name(FoldTier tier) {
  switch (tier) {
    case FoldTier::table:
      return QStringLiteral("table");
    case FoldTier::repair:
      return QStringLiteral("repair");
    case FoldTier::translit:
      return QStringLiteral("translit");
  }
  // Reached only by a value cast from outside the enumerators.
  return {};
}

FoldTier foldTierFromName(QStringView name) {
  return wire_charset_detail::enumFromName(
      name, {FoldTier::table, FoldTier::repair, FoldTier::translit}, "FoldTier");
}

QString toString(FoldTier tier) {
  return QStringLiteral("FoldTier.") + name(tier);
}

QString name(RuneClass value) {
  switch (value) {
    case RuneClass::native:
      return QStringLiteral("native");
    case RuneClass::folded:
      return QStringLiteral("folded");
    case RuneClass::repaired:
      return QStringLiteral("repaired");
    case RuneClass::translit:
      return QStringLiteral("translit");
    case RuneClass::lost:
      return QStringLiteral("lost");
  }
  return {};
}

RuneClass runeClassFromName(QStringView name) {
  return wire_charset_detail::enumFromName(
      name,
      {RuneClass::native, RuneClass::folded, RuneClass::repaired, RuneClass::translit,
       RuneClass::lost},
      "RuneClass");
}

QString toString(RuneClass value) {
  return QStringLiteral("RuneClass.") + name(value);
}

QString TranslitChange::toString() const {
  return fromCodePoint(rune) + QChar(0x2192) + replacement;
}

// Hashes the same two fields that operator== compares, so equal changes get equal hashes.
size_t qHash(const TranslitChange& change, size_t seed) {
  return qHashMulti(seed, static_cast<uint>(change.rune), change.replacement);
}

// Runs a full encoding, discards the bytes and only notes whether the warning callback fired. The
// cost grows with the text, which is why callers test distinct characters or cache the answer.
bool encodesCleanly(QStringView text, const CharsetCodec& codec) {
  bool clean = true;
  codec.encode(text, [&clean](const QString&) { clean = false; });
  return clean;
}

// An empty list, or one of empty texts, counts as clean and can therefore go out as ASCII.
bool isSevenBitClean(const QStringList& texts) {
  for (const QString& t : texts)
    for (QChar c : t)
      if (c.unicode() > 127) return false;
  return true;
}

// Goes by the codec's own name, so the alias it was looked up under has no influence. A name not
// listed is kept and gets " 2": a codec named KOI8-R gives "KOI8-R 2".
QString canonicalChrs(const CharsetCodec& codec) {
  const QString& n = codec.name();
  if (n == u"UTF-8") return QStringLiteral("UTF-8 4");
  if (n == u"ASCII") return QStringLiteral("ASCII 1");
  if (n == u"ISO-8859-1") return QStringLiteral("LATIN-1 2");
  if (n == u"ISO-8859-2") return QStringLiteral("LATIN-2 2");
  if (n == u"ISO-8859-15") return QStringLiteral("LATIN-9 2");
  if (n == u"WINDOWS-1252") return QStringLiteral("CP1252 2");
  return n + QStringLiteral(" 2");
}

// Tries the mildest change first and stops at the first that fits: the character itself, then
// punctuation folding, which applies at every tier, then repair, then transliteration. For
// example, U+20AC stays native in LATIN-9 but is folded to "EUR" in LATIN-1.
std::pair<RuneClass, QString> classifyRune(char32_t rune, const CharsetCodec& codec,
                                           FoldTier tier) {
  const QString self = fromCodePoint(rune);
  if (encodesCleanly(self, codec)) return {RuneClass::native, self};
  const auto& fold = wire_charset_detail::foldTable();
  if (auto it = fold.constFind(rune); it != fold.constEnd()) return {RuneClass::folded, *it};
  // Relies on the numeric order of FoldTier, as translit must include repair. An entry the codec
  // cannot encode is passed over, and the character goes on to transliteration.
  if (tier >= FoldTier::repair) {
    if (std::optional<QStringView> entry = repairTableEntry(rune);
        entry && encodesCleanly(*entry, codec))
      return {RuneClass::repaired, entry->toString()};
  }
  if (tier == FoldTier::translit) {
    const auto& translit = wire_charset_detail::translitTable();
    if (auto it = translit.constFind(rune); it != translit.constEnd()) {
      for (const QString& candidate : *it)
        if (encodesCleanly(candidate, codec)) return {RuneClass::translit, candidate};
    }
  }
  return {RuneClass::lost, self};
}

QList<RuneCount> distinctRunes(const QStringList& texts) {
  QList<RuneCount> out;
  // Maps a code point to its position in the result, so a repeat raises the count in place and the
  // order of first occurrence is kept.
  QHash<char32_t, qsizetype> index;
  for (const QString& t : texts) {
    for (CodePoint cp : CodePoints(t)) {
      auto it = index.constFind(cp.value);
      if (it == index.constEnd()) {
        index.insert(cp.value, out.size());
        out.append(RuneCount{cp.value, 1});
      } else {
        ++out[*it].count;
      }
    }
  }
  return out;
}

// Native and folded characters leave no trace in the result. The lists get one entry per distinct
// character, while the counts add up occurrences: a lost character found five times adds one entry
// and 5 to lostCount. An empty list of characters resolves as ok.
Resolution resolveAll(const QList<RuneCount>& runes, const CharsetCodec& codec, FoldTier tier) {
  Resolution r;
  for (const RuneCount& rc : runes) {
    auto [cls, replacement] = classifyRune(rc.rune, codec, tier);
    switch (cls) {
      case RuneClass::native:
      case RuneClass::folded:
        break;
      case RuneClass::repaired:
        r.repaired.append(rc.rune);
        break;
      case RuneClass::translit:
        r.translits.append(TranslitChange{rc.rune, std::move(replacement)});
        r.translitCount += rc.count;
        break;
      case RuneClass::lost:
        r.ok = false;
        r.lost.append(rc.rune);
        r.lostCount += rc.count;
        break;
    }
  }
  return r;
}

WireSelection selectWireCharset(QStringView configured, const QStringList& texts,
                                const CharsetCodecRegistry& registry,
                                const std::optional<QString>& preferred, bool utf8IsPolicy) {
  using wire_charset_detail::isNamed;
  const QString configuredName = trimText(configured);
  CharsetCodecPtr c = configuredName.isEmpty() ? nullptr : registry.lookup(configuredName);
  // Taken before the UTF-8 default below, so only a charset that was really configured as UTF-8
  // counts as policy. With an empty or unknown name, seven-bit text still goes out as ASCII.
  const bool utf8Policy = utf8IsPolicy && c && isNamed(*c, u"UTF-8");
  if (!c) c = wire_charset_detail::utf8Of(registry);
  const CharsetCodecPtr ascii = registry.lookup(u"ASCII");
  const bool sevenBit = isSevenBitClean(texts);

  // Collected on first need, since the UTF-8 and seven-bit exits never look at single characters.
  QList<RuneCount> runes;
  bool runesDone = false;
  const auto q = [&]() -> const QList<RuneCount>& {
    if (!runesDone) runes = distinctRunes(texts), runesDone = true;
    return runes;
  };

  const QString preferredName = preferred ? trimText(*preferred) : QString();
  const CharsetCodecPtr p = preferredName.isEmpty() ? nullptr : registry.lookup(preferredName);
  // A preferred ASCII is ignored and the configured charset decides. Any other is followed only if
  // punctuation folding suffices; text that would need repair or transliteration falls through to
  // the configured charset.
  if (p && !isNamed(*p, u"ASCII")) {
    if (isNamed(*p, u"UTF-8"))
      return WireSelection(p, QStringLiteral("UTF-8 4"), FoldTier::table, true, {});
    if (sevenBit && ascii)
      return WireSelection(ascii, QStringLiteral("ASCII 1"), FoldTier::table, true, {});
    if (resolveAll(q(), *p, FoldTier::table).ok)
      return WireSelection(p, canonicalChrs(*p), FoldTier::table, true, {});
  }

  if (!utf8Policy && sevenBit && ascii)
    return WireSelection(ascii, QStringLiteral("ASCII 1"), FoldTier::table, false, {});
  if (isNamed(*c, u"UTF-8"))
    return WireSelection(c, QStringLiteral("UTF-8 4"), FoldTier::table, false, {});

  QList<CharsetCodecPtr> fallbacks;
  for (const char16_t* f : wire_charset_detail::kFallbacks) {
    CharsetCodecPtr codec = registry.lookup(f);
    // Skips names the registry lacks, the configured codec and aliases of a codec already listed,
    // so none is tried twice.
    if (codec && codec != c && !fallbacks.contains(codec)) fallbacks.append(codec);
  }
  const auto pick = [](const CharsetCodecPtr& codec, FoldTier tier) {
    return WireSelection(codec, canonicalChrs(*codec), tier, false, {});
  };

  if (resolveAll(q(), *c, FoldTier::table).ok) return pick(c, FoldTier::table);
  // A fallback that holds every character unchanged goes before one that needs folding. With CP866
  // configured and the text "é€", LATIN-9 is chosen here; without this pass LATIN-1 would win
  // below and write "EUR".
  for (const CharsetCodecPtr& f : fallbacks)
    if (wire_charset_detail::allNative(q(), *f)) return pick(f, FoldTier::table);
  // The tier is the outer loop, so a fallback at a lower tier beats the configured codec at a
  // higher one. The configured codec is left out at the table tier because it has already failed
  // there.
  for (const FoldTier tier : {FoldTier::table, FoldTier::repair, FoldTier::translit}) {
    if (tier != FoldTier::table && resolveAll(q(), *c, tier).ok) return pick(c, tier);
    for (const CharsetCodecPtr& f : fallbacks)
      if (resolveAll(q(), *f, tier).ok) return pick(f, tier);
  }

  // Last resort: the candidate that loses the fewest occurrences, then the fewest
  // transliterations, then the earliest.
  CharsetCodecPtr best = c;
  Resolution bestRes = resolveAll(q(), *c, FoldTier::translit);
  for (const CharsetCodecPtr& f : fallbacks) {
    Resolution r = resolveAll(q(), *f, FoldTier::translit);
    // The strict comparisons let the earlier candidate win a tie. Losing 1 occurrence with 9
    // transliterations beats losing 2 with none.
    if (r.lostCount < bestRes.lostCount ||
        (r.lostCount == bestRes.lostCount && r.translitCount < bestRes.translitCount)) {
      best = f;
      bestRes = std::move(r);
    }
  }
  return WireSelection(best, canonicalChrs(*best), FoldTier::translit, false, bestRes.lost);
}

QString foldForWire(const QString& text, const CharsetCodec& codec, FoldTier tier) {
  // Keeps characters that need no change out of the loop and returns the text itself.
  if (encodesCleanly(text, codec)) return text;
  QHash<char32_t, std::pair<RuneClass, QString>> cache;
  QString out;
  out.reserve(text.size());
  for (CodePoint cp : CodePoints(text)) {
    auto it = cache.constFind(cp.value);
    // Classifying may encode several candidates, so each distinct character is classified once per
    // call.
    if (it == cache.constEnd()) it = cache.insert(cp.value, classifyRune(cp.value, codec, tier));
    if (it->first == RuneClass::lost)
      out.append(QLatin1Char('?'));
    else
      out.append(it->second);
  }
  return out;
}

qsizetype wireSubjectBytes(QStringView text, const CharsetCodec& codec) {
  return codec.encode(text).size();
}

// Starts from an upper bound and steps back one code point at a time, encoding the whole prefix
// again each time. "Привет" in UTF-8 with 5 bytes starts at five letters (10 bytes) and shrinks
// over 8 and 6 to "Пр" (4 bytes). The result is empty when not even the first character fits.
QString clampWire(QStringView text, const CharsetCodec& codec, qsizetype maxBytes) {
  if (maxBytes <= 0) return {};
  // The first maxBytes code points: every code point takes at least one byte.
  qsizetype end = 0;
  for (qsizetype n = 0; end < text.size() && n < maxBytes; ++n)
    end += codePointAt(text, end).length;
  while (end > 0) {
    const QStringView prefix = text.left(end);
    if (wireSubjectBytes(prefix, codec) <= maxBytes) return prefix.toString();
    end = codePointBefore(text, end).index;
  }
  return {};
}

QString truncateSubjectWire(const QString& subject, const CharsetCodec& codec) {
  using wire_charset_detail::kSubjectBytes;
  if (wireSubjectBytes(subject, codec) <= kSubjectBytes) return subject;
  const QString ellipsis = QStringLiteral("...");
  const qsizetype e = wireSubjectBytes(ellipsis, codec);
  // Leaves room for the dots: 71 - 3 = 68 bytes, so 80 Cyrillic letters in UTF-8 become 34 letters
  // and "...", exactly 71 bytes.
  QString cut = clampWire(subject, codec, kSubjectBytes - e);
  qsizetype n = cut.size();
  while (n > 0 && cut[n - 1] == QLatin1Char(' ')) --n;
  // Removes spaces left at the cut so that the dots follow a word directly; a subject that fits
  // keeps its trailing spaces.
  cut.truncate(n);
  return cut + ellipsis;
}

}  // namespace lw
