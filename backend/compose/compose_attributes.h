// The attributes of an FTN netmail as the composer offers them: eight bits of the attribute word
// and three FLAGS tokens, each a switch row of the attributes dialog, and the one-line
// description the attributes row shows. Bits and tokens not offered are carried through.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace lw {

class AppLocalizations;

enum class AttributeSection { main, advanced };

// One switch of the dialog: either an attribute bit or a FLAGS token.
struct AttributeChoice {
  QString name;  // the row's key is "attr-" and the name
  int bit = 0;   // 0 for a token row
  QString token;
  AttributeSection section = AttributeSection::main;
  QString (*title)(const AppLocalizations&) = nullptr;
  QString (*subtitle)(const AppLocalizations&) = nullptr;
};

// The rows in the dialog's order: Private, Crash, Hold, Direct, Immediate, Kill after sending,
// Return receipt, Read confirmation; then, in Advanced, Audit request, File request, File update
// request.
const QList<AttributeChoice>& attributeChoices();

// The dialog's working values. Compared by value.
struct AttributeValues {
  int attrs = 0;
  QSet<QString> flags;
  friend bool operator==(const AttributeValues&, const AttributeValues&) = default;

  bool isOn(const AttributeChoice& choice) const;
  // The switch turned: a bit set or cleared (File update request on also sets File request; File
  // request off also clears File update request), a token added or removed.
  AttributeValues switched(const AttributeChoice& choice, bool on) const;
};

// "Pvt Crash · Dir": the set bits' names, then the wire flags capitalised; none when empty.
std::optional<QString> attributesDescription(int attrs, const QSet<QString>& flags);

}  // namespace lw
