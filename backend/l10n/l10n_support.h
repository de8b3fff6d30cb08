// What the generated catalogue needs besides its texts: the five languages, plural categories
// and the choice of a plural form, digit grouping, and the lookup of a catalogue for a locale.
#pragma once

#include <QString>
#include <QStringList>

class QLocale;

namespace lw {

class AppLocalizations;

enum class AppLanguage { ca, en, es, nl, ru };

// "ca", "en", "es", "nl" or "ru".
QString appLanguageCode(AppLanguage language);

// The plural categories of the CLDR rules ("two" is never produced for these languages).
enum class PluralCategory { zero, one, two, few, many, other };

// The CLDR category of an integer count in a language (never zero: see choosePluralForm).
PluralCategory cldrPluralCategory(AppLanguage language, qint64 n);

// The form a text uses for the count n, given the forms it has as a bit set (bit i set for
// PluralCategory value i): the zero form for exactly 0 where there is one, the one form for 1, else
// the language's category, and the other form where the text lacks that category.
PluralCategory choosePluralForm(AppLanguage language, qint64 n, unsigned forms);

// n with the grouping separators of the language's decimal pattern.
QString groupedInteger(AppLanguage language, qint64 n);

// A locale name ("ca_ES", "es-419", "iw") in the canonical text form: the language code with a
// deprecated code replaced by its current one, then the other subtags, joined by "_".
QString canonicalLocaleName(const QString& locale);

// The language of a locale when it is one of the five (country, script and variant ignored).
std::optional<AppLanguage> appLanguageOf(const QString& locale);

// The catalogue for a locale; throws ArgumentError for a language other than the five.
const AppLocalizations& lookupAppLocalizations(const QString& locale);
const AppLocalizations& lookupAppLocalizations(const QLocale& locale);

// The locales the application views offer, in order: "ca", "en", "es", "nl", "ru".
const QStringList& supportedAppLocales();

// Loads catalogues for the application views; the texts are part of the program, so loading
// never waits and an unchanged locale never needs a reload.
class AppLocalizationsDelegate {
 public:
  bool isSupported(const QString& locale) const;
  const AppLocalizations& load(const QString& locale) const;
  bool shouldReload(const AppLocalizationsDelegate& old) const { return false; }
};

// The replacements of deprecated language subtags (for tests: the table's size).
int deprecatedLanguageCodeCount();

}  // namespace lw
