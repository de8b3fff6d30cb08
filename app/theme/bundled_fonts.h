// The monospace font the program carries (JetBrains Mono, in the application's resources under
// "assets/fonts/") and the licence entries shown on a licences page.
//
//   loadBundledFonts()            adds the carried faces to the application's fonts, once;
//                                 monospaceFont() calls it, so the family is there before use
//   registerBundledFontLicence()  adds the entry "JetBrains Mono" whose text is the asset
//                                 "assets/fonts/OFL.txt", read only when the entry is asked for
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace lw {

// Whether the regular face could be added (the other faces are added alongside).
bool loadBundledFonts();

struct LicenceEntry {
  QStringList packages;
  // The licence text, read when a page shows it.
  std::function<QString()> text;
};

void registerLicence(LicenceEntry entry);
// The entries in the order they were registered.
const QList<LicenceEntry>& licenceEntries();

// Registers the carried font's licence once, however often it is called.
void registerBundledFontLicence();

// The text of an application asset ("assets/fonts/OFL.txt"); empty when it is missing.
QString appAssetText(const QString& path);

}  // namespace lw
