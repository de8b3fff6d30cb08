/*
 * Adds the carried font faces to the application's font database and keeps a process-wide list of
 * licence entries. Both are set up on first use, and a licence text is read only when its entry's
 * function is called.
 */
#include "app/theme/bundled_fonts.h"

#include <QFile>
#include <QFontDatabase>

namespace lw {

namespace {
namespace bundled_fonts_detail {

QList<LicenceEntry>& entries() {
  static QList<LicenceEntry> list;
  return list;
}

}  // namespace bundled_fonts_detail
}  // namespace

bool loadBundledFonts() {
  // A static initialiser runs once, so a failed load is remembered as well and not tried again.
  static const bool loaded = [] {
    bool regular = false;
    for (const char* face : {"Regular", "Bold", "Italic", "BoldItalic"}) {
      const int id = QFontDatabase::addApplicationFont(
          QStringLiteral(":/assets/fonts/JetBrainsMono-%1.ttf").arg(QLatin1String(face)));
      // addApplicationFont returns -1 on failure; the result reports the regular face alone.
      if (QLatin1String(face) == QLatin1String("Regular")) regular = id >= 0;
    }
    return regular;
  }();
  return loaded;
}

void registerLicence(LicenceEntry entry) {
  bundled_fonts_detail::entries().append(std::move(entry));
}

const QList<LicenceEntry>& licenceEntries() {
  return bundled_fonts_detail::entries();
}

QString appAssetText(const QString& path) {
  QFile file(QStringLiteral(":/") + path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

void registerBundledFontLicence() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  registerLicence({{QStringLiteral("JetBrains Mono")},
                   [] { return appAssetText(QStringLiteral("assets/fonts/OFL.txt")); }});
}

}  // namespace lw
