/*
 * Translates between a message's attribute word, the names in a FLAGS kludge and readable text,
 * and takes file names out of a subject. Two tables drive the first part: one gives bits their
 * display names, the other maps flag names to bits. Lookups compare exactly, so names are
 * upper-cased before they are looked up. The subject functions share no state with the rest.
 */
#include "core/model/attr_word.h"

#include <QSet>

#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace attr_word_detail {

struct NamedBit {
  int bit;
  const char* name;
};

// Ascending order matters, since describe lists names in table order. Bit 1024 has no entry and is
// left out of descriptions.
constexpr NamedBit kBitNames[] = {
    {1, "Pvt"},    {2, "Crash"},  {4, "Rcvd"},   {8, "Sent"},    {16, "Att"},
    {32, "Trs"},   {64, "Orph"},  {128, "K/S"},  {256, "Loc"},   {512, "Hold"},
    {2048, "FRq"}, {4096, "RRq"}, {8192, "RRc"}, {16384, "ARq"}, {32768, "URq"},
};

struct FlagBit {
  const char* flag;
  int bit;
};

// FIL and ATT both stand for 16. Bits 32, 64 and 256 have no flag name here, so no listed flag can
// set them.
constexpr FlagBit kFlagBits[] = {
    {"PVT", 1},    {"CRA", 2},     {"RCV", 4},     {"SNT", 8},    {"FIL", 16},
    {"ATT", 16},   {"K/S", 128},   {"HLD", 512},   {"FRQ", 2048}, {"RRQ", 4096},
    {"RRC", 8192}, {"ARQ", 16384}, {"URQ", 32768},
};

QString capitalised(const QString& flag) {
  if (flag.isEmpty()) return flag;
  // Cuts after a whole code point, so a surrogate pair is not torn apart.
  const CodePoint first = codePointAt(flag, 0);
  return upperCase(QStringView(flag).left(first.length)) +
         lowerCase(QStringView(flag).mid(first.length));
}

}  // namespace attr_word_detail
}  // namespace

using namespace attr_word_detail;

namespace AttrWord {

QString describe(int word) {
  QStringList names;
  for (const NamedBit& b : kBitNames)
    if (word & b.bit) names << QString::fromLatin1(b.name);
  return names.join(u' ');
}

QString describeWith(int word, const QStringList& extraFlags) {
  QStringList extras;
  for (const QString& f : extraFlags)
    if (!f.isEmpty()) extras << capitalised(f);
  const QString base = describe(word);
  if (extras.isEmpty()) return base;
  const QString joined = extras.join(u' ');
  if (base.isEmpty()) return joined;
  return base + QStringLiteral(" \u00B7 ") + joined;
}

int forWire(int word) {
  // For example 265 (1 + 8 + 256) goes out as 1, because the mask holds neither 8 nor 256.
  return word & kWireMask;
}

int withFlag(int word, int bit, bool on) {
  return on ? (word | bit) : (word & ~bit);
}

bool fileAttached(int word) {
  return (word & kFileAttached) != 0;
}

}  // namespace AttrWord

FtnFlags FtnFlags::parse(const QString& text) {
  static const EcmaRegex separators(QStringLiteral("[\\s,]+"));
  if (text.isEmpty()) return empty();
  QStringList out;
  for (const QString& piece : separators.split(text)) {
    const QString upper = upperCase(piece);
    // Separators at either end of the text can leave empty pieces, which are not flags.
    if (upper.isEmpty() || out.contains(upper)) continue;
    out << upper;
  }
  return FtnFlags(out);
}

const FtnFlags& FtnFlags::empty() {
  static const FtnFlags none;
  return none;
}

bool FtnFlags::has(const QString& name) const {
  return _flags.contains(upperCase(name));
}

// The comparison is case-sensitive, so a lower-case name yields 0 and would pass for a flag
// without a bit.
int FtnFlags::bitOf(const QString& upperName) {
  for (const FlagBit& f : kFlagBits)
    if (upperName == QLatin1String(f.flag)) return f.bit;
  return 0;
}

int FtnFlags::bits() const {
  int word = 0;
  for (const QString& f : _flags) word |= bitOf(f);
  return word;
}

QStringList FtnFlags::kludgeOnly() const {
  QStringList out;
  for (const QString& f : _flags)
    if (bitOf(f) == 0) out << f;
  return out;
}

QStringList FtnFlags::forWire(const QStringList& names) {
  QStringList unique;
  for (const QString& n : names) {
    const QString upper = upperCase(n);
    if (!unique.contains(upper)) unique << upper;
  }
  QStringList rest;
  // Flags with a bit are dropped, RRC excepted. "att", "cfm", "rrc", "dir" thus come out as DIR,
  // CFM, RRC. As duplicates are already gone, removing one occurrence below is enough.
  for (const QString& n : unique)
    if (bitOf(n) == 0 || n == QLatin1String("RRC")) rest << n;
  QStringList out;
  for (const char* front : {"DIR", "IMM", "CFM"}) {
    const QString f = QString::fromLatin1(front);
    if (rest.removeOne(f)) out << f;
  }
  out << rest;
  return out;
}

namespace SubjectFileList {

bool isUsableName(const QString& name) {
  // Refusing a leading dot also rules out "." and "..", and the loop refuses path separators, so
  // an accepted name cannot lead into another directory.
  if (name.isEmpty() || name.startsWith(u'.')) return false;
  for (QChar c : name) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || u == u'/' || u == u'\\' || u == u':') return false;
  }
  return true;
}

QStringList parse(const QString& subject) {
  static const EcmaRegex separators(QStringLiteral("[ ,\\t]+"));
  QStringList out;
  QSet<QString> seen;
  for (QString piece : separators.split(subject)) {
    // The limit counts accepted names, not pieces; skipped ones do not use it up.
    if (out.size() >= kMaxNames) break;
    if (piece.isEmpty() || piece.startsWith(u'!')) continue;
    if (piece.startsWith(u'^')) piece.remove(0, 1);
    qsizetype cut = -1;
    // Keeps what follows the last separator: "^C:\out\A.ZIP" has lost its "^" above and ends up as
    // "A.ZIP".
    for (qsizetype i = 0; i < piece.size(); ++i) {
      const char16_t u = piece[i].unicode();
      if (u == u'/' || u == u'\\' || u == u':') cut = i;
    }
    if (cut >= 0) piece = piece.mid(cut + 1);
    if (!isUsableName(piece)) continue;
    // Names that differ only in case count as one, and the first spelling is kept.
    const QString key = lowerCase(piece);
    if (seen.contains(key)) continue;
    seen.insert(key);
    out << piece;
  }
  return out;
}

QString render(const QStringList& names) {
  return names.join(u' ');
}

}  // namespace SubjectFileList

}  // namespace lw
