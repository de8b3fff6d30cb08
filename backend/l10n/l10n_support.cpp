/*
 * Maps locale names to one of five languages and applies those languages' rules for plurals and
 * digit grouping. A name is split into subtags, its first subtag is lowercased and replaced if
 * deprecated, and the result is compared with the five codes; support checks, catalogue lookup and
 * the delegate all go through this one path, so they agree on what is supported. The tables and
 * the static objects are constant after initialisation.
 */
#include "backend/l10n/l10n_support.h"

#include <QLocale>

#include "backend/l10n/app_localizations.h"
#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace l10n_support_detail {

// Deprecated language subtags of the IANA language subtag registry and their preferred values.
struct CodeReplacement {
  const char* deprecated;
  const char* preferred;
};
// Codes are stored in lower case and matched exactly, so callers must lowercase first. The table
// is scanned in order and needs no sorting.
constexpr CodeReplacement kDeprecatedLanguageCodes[] = {
    {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},   {"aam", "aas"},
    {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"},
    {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"},
    {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"},
    {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
    {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"},
    {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"},
    {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"},
    {"oun", "vaj"}, {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"},
    {"pry", "prt"}, {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
    {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"},
    {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"},
    {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
};

constexpr AppLanguage kLanguages[] = {AppLanguage::ca, AppLanguage::en, AppLanguage::es,
                                      AppLanguage::nl, AppLanguage::ru};

// Accepts both separators: "es-419" and "es_419" each give "es" and "419". Empty parts are kept,
// so even an empty name yields one element and index 0 is valid for callers.
QStringList localeSubtags(const QString& locale) {
  QString normal = locale;
  normal.replace(QLatin1Char('-'), QLatin1Char('_'));
  return normal.split(QLatin1Char('_'));
}

// Replaces at most once, so a preferred value must not itself be a deprecated entry. Unknown codes
// pass through unchanged.
QString currentLanguageCode(const QString& code) {
  for (const auto& r : kDeprecatedLanguageCodes) {
    if (code == QLatin1String(r.deprecated)) return QString::fromLatin1(r.preferred);
  }
  return code;
}

}  // namespace l10n_support_detail
}  // namespace

QString appLanguageCode(AppLanguage language) {
  switch (language) {
    case AppLanguage::ca:
      return QStringLiteral("ca");
    case AppLanguage::en:
      return QStringLiteral("en");
    case AppLanguage::es:
      return QStringLiteral("es");
    case AppLanguage::nl:
      return QStringLiteral("nl");
    case AppLanguage::ru:
      return QStringLiteral("ru");
  }
  return QStringLiteral("en");
}

// The magnitude is computed in unsigned arithmetic because negating the smallest qint64 would
// overflow.
PluralCategory cldrPluralCategory(AppLanguage language, qint64 n) {
  // Integer counts only; the sign does not change the category.
  const quint64 a = n < 0 ? quint64(0) - quint64(n) : quint64(n);
  switch (language) {
    case AppLanguage::en:
    case AppLanguage::nl:
      return a == 1 ? PluralCategory::one : PluralCategory::other;
    case AppLanguage::ca:
    case AppLanguage::es:
      if (a == 1) return PluralCategory::one;
      // Whole millions have their own category here: 2000000 is many, while 2000001 and 0 are
      // other.
      if (a != 0 && a % 1000000 == 0) return PluralCategory::many;
      return PluralCategory::other;
    case AppLanguage::ru: {
      const quint64 mod10 = a % 10;
      const quint64 mod100 = a % 100;
      // The last two digits exclude the teens: 21 is one but 11 is many, 22 is few but 12 is many,
      // and 0 or 5 is many.
      if (mod10 == 1 && mod100 != 11) return PluralCategory::one;
      if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return PluralCategory::few;
      return PluralCategory::many;
    }
  }
  return PluralCategory::other;
}

// For ru, n = 5 and forms = 34 (bits 1 and 5, so one and other), the wanted form is many, whose
// bit 4 is unset, and the result is other. That last resort is returned without checking its own
// bit, so a text must always have an other form.
PluralCategory choosePluralForm(AppLanguage language, qint64 n, unsigned forms) {
  const auto has = [forms](PluralCategory c) { return (forms & (1u << unsigned(c))) != 0; };
  PluralCategory wanted;
  if (n == 0 && has(PluralCategory::zero)) {
    wanted = PluralCategory::zero;
  } else if (n == 1) {
    wanted = PluralCategory::one;
  } else {
    wanted = cldrPluralCategory(language, n);
  }
  return has(wanted) ? wanted : PluralCategory::other;
}

QString groupedInteger(AppLanguage language, qint64 n) {
  QLocale locale(appLanguageCode(language));
  // Clears any option that would omit group separators, so grouping does not depend on what the
  // constructor set.
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  return locale.toString(n);
}

QString canonicalLocaleName(const QString& locale) {
  QStringList tags = l10n_support_detail::localeSubtags(locale);
  // Only the language subtag is normalised; the rest keep their case, so "IW-il" becomes "he_il".
  tags[0] = l10n_support_detail::currentLanguageCode(tags[0].toLower());
  return tags.join(QLatin1Char('_'));
}

// The replacement happens before the comparison, so "mo" is tested as "ro" and gives no language,
// while "ES-419" gives es.
std::optional<AppLanguage> appLanguageOf(const QString& locale) {
  const QString code = l10n_support_detail::currentLanguageCode(
      l10n_support_detail::localeSubtags(locale)[0].toLower());
  for (AppLanguage language : l10n_support_detail::kLanguages) {
    if (code == appLanguageCode(language)) return language;
  }
  return std::nullopt;
}

const AppLocalizations& lookupAppLocalizations(const QString& locale) {
  const std::optional<AppLanguage> language = appLanguageOf(locale);
  // Throws instead of falling back to a default language; callers with an arbitrary locale should
  // test it with appLanguageOf or isSupported first.
  if (!language) {
    throw ArgumentError(
        QStringLiteral(
            "AppLocalizations.delegate failed to load unsupported locale \"%1\". This is "
            "likely an issue with the localizations generation tool.")
            .arg(canonicalLocaleName(locale)));
  }
  return appLocalizationsFor(*language);
}

// The C locale is named "C", which matches none of the five codes, so it throws here.
const AppLocalizations& lookupAppLocalizations(const QLocale& locale) {
  return lookupAppLocalizations(locale.name());
}

// Built once on first use, so the returned reference stays valid. The list is separate from
// kLanguages, and a new language has to be added to both.
const QStringList& supportedAppLocales() {
  static const QStringList locales = {QStringLiteral("ca"), QStringLiteral("en"),
                                      QStringLiteral("es"), QStringLiteral("nl"),
                                      QStringLiteral("ru")};
  return locales;
}

bool AppLocalizationsDelegate::isSupported(const QString& locale) const {
  return appLanguageOf(locale).has_value();
}

const AppLocalizations& AppLocalizationsDelegate::load(const QString& locale) const {
  return lookupAppLocalizations(locale);
}

const AppLocalizationsDelegate& AppLocalizations::delegate() {
  // The delegate holds no state, so one shared instance serves all callers.
  static const AppLocalizationsDelegate instance;
  return instance;
}

int deprecatedLanguageCodeCount() {
  return int(std::size(l10n_support_detail::kDeprecatedLanguageCodes));
}

}  // namespace lw
