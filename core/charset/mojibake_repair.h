// Repair of Cyrillic text that reached the reader decoded the wrong way: UTF-8 shown through an
// 8-bit code page (РџСЂРёРІРµС‚ for Привет), and one Cyrillic code page shown through another
// (the swap pass of core/russian_scoring.h). Works on the decoded text only; pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace lw {

// The result of a repair; compared by identity.
struct MojibakeRepair {
  // The repaired text; the very text given when nothing changed.
  QString text;
  // One entry per correction, in the order applied: "CP1251>UTF-8" for a UTF-8 reading,
  // "CP866>KOI8-R" for a swap. Empty when nothing changed.
  QStringList notes;

  bool changed() const { return !notes.isEmpty(); }
};

// Takes any decoded text (lines separated by "\n"); never fails.
MojibakeRepair repairMojibake(const QString& text);

namespace mojibake_repair {

// The KOI8-R reading of a stretch that KOI8-R cannot encode as it stands, because a gateway wrote
// lost bytes as "?", "No" or "(C)" (marked U+E000, U+E001, U+E002) or put characters of another
// Cyrillic code page in their place. Tries at most 64 byte combinations, the first position
// varying fastest; none when there are more, or when no combination is well-formed UTF-8.
std::optional<QString> readGatewayKoi8(const QString& text, qsizetype start, qsizetype end);

}  // namespace mojibake_repair
}  // namespace lw
