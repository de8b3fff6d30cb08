// The wire charset of outgoing FTN text: which codec a message goes out in and at which folding
// tier, the rewriting of text so that it encodes cleanly in that codec, the CHRS kludge value of a
// codec, and the cut of a subject to the 71 bytes of the packed-message subject field.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <utility>

#include "core/charset/charset_codecs.h"
#include "core/charset/charset_registry.h"

namespace lw {

// How far folding may go; a higher tier allows every replacement of the lower ones.
enum class FoldTier { table = 0, repair = 1, translit = 2 };
QString name(FoldTier tier);
// Fails with a FormatError for a name that names no tier.
FoldTier foldTierFromName(QStringView name);
// "FoldTier.table".
QString toString(FoldTier tier);

// What became of one character.
enum class RuneClass { native, folded, repaired, translit, lost };
QString name(RuneClass value);
RuneClass runeClassFromName(QStringView name);
QString toString(RuneClass value);

struct TranslitChange {
  char32_t rune = 0;
  QString replacement;

  // The character, "→" and the replacement ("Ґ→Г").
  QString toString() const;
  friend bool operator==(const TranslitChange& a, const TranslitChange& b) {
    return a.rune == b.rune && a.replacement == b.replacement;
  }
};
size_t qHash(const TranslitChange& change, size_t seed = 0);

struct RuneCount {
  char32_t rune = 0;
  qsizetype count = 0;
};

// The result of classifying a set of distinct characters for one codec and tier.
struct Resolution {
  bool ok = true;                   // false once a character is lost
  QList<char32_t> repaired;         // replaced through the repair table
  QList<TranslitChange> translits;  // replaced through the transliteration table
  qsizetype translitCount = 0;      // occurrences of transliterated characters
  QList<char32_t> lost;             // nothing fits, in first-occurrence order
  qsizetype lostCount = 0;          // occurrences of lost characters
};

class WireSelection {
 public:
  WireSelection(CharsetCodecPtr codec, QString chrs, FoldTier tier, bool followsPreferred,
                QList<char32_t> lostRunes)
      : _codec(std::move(codec)),
        _chrs(std::move(chrs)),
        _tier(tier),
        _followsPreferred(followsPreferred),
        _lostRunes(std::move(lostRunes)) {}

  const CharsetCodecPtr& codec() const { return _codec; }
  // The CHRS kludge value of the codec.
  const QString& chrs() const { return _chrs; }
  FoldTier tier() const { return _tier; }
  // True only when the charset of the message being answered decided the choice.
  bool followsPreferred() const { return _followsPreferred; }
  // Characters the codec cannot carry even at the tier; empty unless the last resort was taken
  // (the caller may then send in UTF-8 instead).
  const QList<char32_t>& lostRunes() const { return _lostRunes; }

 private:
  CharsetCodecPtr _codec;
  QString _chrs;
  FoldTier _tier;
  bool _followsPreferred;
  QList<char32_t> _lostRunes;
};

// Chooses the codec and tier for the texts of one message. `configured` is the configured charset
// (may be empty or unknown: UTF-8 then), `preferred` that of the message answered.
WireSelection selectWireCharset(QStringView configured, const QStringList& texts,
                                const CharsetCodecRegistry& registry,
                                const std::optional<QString>& preferred = std::nullopt,
                                bool utf8IsPolicy = true);

// The text rewritten to encode cleanly in the codec at the tier, "?" standing for lost characters;
// a text that already encodes cleanly comes back unchanged.
QString foldForWire(const QString& text, const CharsetCodec& codec, FoldTier tier);

// The class of one character and the text that replaces it (the character itself for native and
// lost ones).
std::pair<RuneClass, QString> classifyRune(char32_t rune, const CharsetCodec& codec, FoldTier tier);

// One entry per distinct code point of the texts, in order of first occurrence, with its count.
QList<RuneCount> distinctRunes(const QStringList& texts);
Resolution resolveAll(const QList<RuneCount>& runes, const CharsetCodec& codec, FoldTier tier);

// Whether encoding reports no warning.
bool encodesCleanly(QStringView text, const CharsetCodec& codec);
// Whether no UTF-16 unit of any text is above 127.
bool isSevenBitClean(const QStringList& texts);
// The CHRS kludge value of a codec ("CP866 2", "LATIN-1 2", "UTF-8 4").
QString canonicalChrs(const CharsetCodec& codec);

// The number of bytes of the codec's encoding of the text.
qsizetype wireSubjectBytes(QStringView text, const CharsetCodec& codec);
// The longest prefix, in whole code points, whose encoding has at most maxBytes bytes.
QString clampWire(QStringView text, const CharsetCodec& codec, qsizetype maxBytes);
// The subject cut to at most 71 encoded bytes, ending in "..." when cut.
QString truncateSubjectWire(const QString& subject, const CharsetCodec& codec);

}  // namespace lw
