/*
 * Turns a parsed Geek Code into words: the title of the code, the names of its sections and
 * categories, and a description of each item. describeGeekItem picks between the raw token, the
 * listed type codes and a graded value. Graded values go through describeValue, which calls
 * describeRating for a rating, which in turn calls describeValue again for a nested range. Much of
 * the wording comes from AppLocalizations, while the type meanings, the sex prefixes and two code
 * names are fixed English. No state is kept between calls.
 */
#include "backend/message/geek_code_describe.h"

#include <QStringList>

#include "backend/l10n/app_localizations.h"

namespace lw {

namespace {
namespace geek_code_describe_detail {

struct TypeCode {
  const char* code;
  const char* meaning;
};

// The lookup compares whole codes, so the order of the rows has no effect: "C" standing before
// "CA" does not catch it. Codes must stay unique, since the first equal row wins.
constexpr TypeCode kTypeCodes[] = {
    {"B", "business"},
    {"C", "classics"},
    {"CA", "commercial arts"},
    {"CM", "computer management"},
    {"CS", "computer science"},
    {"CC", "communications"},
    {"E", "engineering"},
    {"ED", "education"},
    {"FA", "fine arts"},
    {"G", "government"},
    {"H", "humanities"},
    {"IT", "information technology"},
    {"J", "law"},
    {"LS", "library science"},
    {"L", "literature"},
    {"MC", "mass communications"},
    {"M", "math"},
    {"MD", "medicine"},
    {"MU", "music"},
    {"PA", "performing arts"},
    {"P", "philosophy"},
    {"S", "science"},
    {"SS", "social science"},
    {"TW", "technical writing"},
    {"O", "other"},
    {"U", "undecided"},
    {"!", "no qualifications or interests"},
    {"AT", "all trades"},
    {"*", "every field"},
};

// Declared ahead because describeRating and describeValue call each other.
QString describeValue(const AppLocalizations& texts, GeekCategory category, const GeekValue& value,
                      bool refuses);

// A range that says nothing: one step of one bare rating.
bool emptyRange(const GeekValue& value) {
  if (value.steps.size() != 1 || value.steps.first().ratings.size() != 1) return false;
  const GeekRating& r = value.steps.first().ratings.first();
  return r.level.isEmpty() && !r.nested && !r.variable && !r.paid;
}

QString describeRating(const AppLocalizations& texts, GeekCategory category,
                       const GeekRating& rating, bool refuses) {
  QString text;
  // The lookup comes first even for a refusing item, so a meaning found for the level is preferred
  // to the general refusal text.
  if (const std::optional<QString> meaning = geekRatingText(category, rating.level, refuses)) {
    text = *meaning;
  } else if (refuses && rating.level.isEmpty()) {
    text = texts.geekModRefuses();
  } else {
    text = texts.geekLevelVerbatim(rating.level);
  }
  // The nested range is described with refuses false, so the refusal of an item affects only its
  // outer ratings. A range of one bare rating is left out, which avoids brackets with nothing to
  // say.
  if (rating.nested && !emptyRange(*rating.nested)) {
    text += QStringLiteral(" (") +
            texts.geekModRange(describeValue(texts, category, *rating.nested, false)) +
            QStringLiteral(")");
  }
  if (rating.variable) text += QStringLiteral(", ") + texts.geekModVariable();
  if (rating.paid) text += QStringLiteral(", ") + texts.geekModPaid();
  return text;
}

// Ratings within a step are joined with the "or" word, and each step after the first is worded as
// a wish. For the steps "++", "@", "+++" the second is read as "++" with the variable mark, so the
// result is the text of "++", then a wish for "++, variable", then a wish for "+++", separated by
// "; ".
QString describeValue(const AppLocalizations& texts, GeekCategory category, const GeekValue& value,
                      bool refuses) {
  std::optional<QString> carried;
  QStringList steps;
  bool first = true;
  for (const GeekStep& step : value.steps) {
    QStringList ratings;
    for (const GeekRating& rating : step.ratings) {
      GeekRating r = rating;
      // A bare "@" or "$" repeats the level before it.
      if (r.level.isEmpty() && !r.nested && (r.variable || r.paid) && step.ratings.size() == 1 &&
          carried) {
        r.level = *carried;
      }
      ratings << describeRating(texts, category, r, refuses);
    }
    steps << ratings.join(QStringLiteral(" ") + texts.geekModOr() + QStringLiteral(" "));
    // Several alternatives leave no single level to repeat, so a bare mark in the next step stays
    // without one.
    if (step.ratings.size() != 1) {
      carried.reset();
    } else if (first) {
      carried = step.ratings.first().level;
    } else if (!step.ratings.first().level.isEmpty()) {
      // Only a written level replaces the carried one, so in "++", "@", "$" the third step still
      // repeats "++".
      carried = step.ratings.first().level;
    }
    first = false;
  }
  if (steps.isEmpty()) return QString();
  QString out = steps.first();
  for (int i = 1; i < steps.size(); ++i)
    out += QStringLiteral("; ") + texts.geekModWannabe(steps[i]);
  return out;
}

}  // namespace geek_code_describe_detail
}  // namespace

// An absent and an empty version are treated alike and give the bare name. Only the v3 flavour
// takes its title from the localised texts; the other two names are the same in every language.
QString geekCodeTitle(const AppLocalizations& texts, const GeekCode& code) {
  const QString version = code.version ? *code.version : QString();
  switch (code.flavour) {
    case GeekCodeFlavour::phaino:
      return version.isEmpty() ? QStringLiteral("Phainocode")
                               : QStringLiteral("Phainocode ") + version;
    case GeekCodeFlavour::geekR:
      return version.isEmpty() ? QStringLiteral("Geek-R") : QStringLiteral("Geek-R ") + version;
    case GeekCodeFlavour::v3:
      break;
  }
  return version.isEmpty() ? texts.geekCodeSheetTitle() : texts.geekCodeVersion(version);
}

QString geekSectionName(const AppLocalizations& texts, GeekSection section) {
  switch (section) {
    case GeekSection::type:
      return texts.geekSectionType();
    case GeekSection::appearance:
      return texts.geekSectionAppearance();
    case GeekSection::computers:
      return texts.geekSectionComputers();
    case GeekSection::politics:
      return texts.geekSectionPolitics();
    case GeekSection::entertainment:
      return texts.geekSectionEntertainment();
    case GeekSection::lifestyle:
      return texts.geekSectionLifestyle();
  }
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point at a section added without a name. Such a value would end here with an empty string.
  return QString();
}

QString geekCategoryName(const AppLocalizations& texts, GeekCategory category) {
  using C = GeekCategory;
  switch (category) {
    case C::type:
      return texts.geekCatType();
    case C::dress:
      return texts.geekCatDress();
    case C::shape:
      return texts.geekCatShape();
    case C::age:
      return texts.geekCatAge();
    case C::computers:
      return texts.geekCatComputers();
    case C::unix:
      return texts.geekCatUnix();
    case C::perl:
      return texts.geekCatPerl();
    case C::linux:
      return texts.geekCatLinux();
    case C::emacs:
      return texts.geekCatEmacs();
    case C::web:
      return texts.geekCatWeb();
    case C::usenet:
      return texts.geekCatUsenet();
    case C::oracle:
      return texts.geekCatOracle();
    case C::kibo:
      return texts.geekCatKibo();
    case C::windows:
      return texts.geekCatWindows();
    case C::os2:
      return texts.geekCatOs2();
    case C::mac:
      return texts.geekCatMac();
    case C::vms:
      return texts.geekCatVms();
    case C::politicsSocial:
      return texts.geekCatPoliticsSocial();
    case C::politicsEconomic:
      return texts.geekCatPoliticsEconomic();
    case C::cypherpunk:
      return texts.geekCatCypherpunk();
    case C::pgp:
      return texts.geekCatPgp();
    case C::startrek:
      return texts.geekCatStartrek();
    case C::babylon5:
      return texts.geekCatBabylon5();
    case C::xfiles:
      return texts.geekCatXfiles();
    case C::roleplaying:
      return texts.geekCatRoleplaying();
    case C::television:
      return texts.geekCatTelevision();
    case C::books:
      return texts.geekCatBooks();
    case C::dilbert:
      return texts.geekCatDilbert();
    case C::doom:
      return texts.geekCatDoom();
    case C::geekCode:
      return texts.geekCatGeekCode();
    case C::education:
      return texts.geekCatEducation();
    case C::housing:
      return texts.geekCatHousing();
    case C::relationships:
      return texts.geekCatRelationships();
    case C::sex:
      return texts.geekCatSex();
  }
  return QString();
}

// The comparison is case-sensitive, so "cs" does not find "CS".
std::optional<QString> geekTypeMeaning(const QString& code) {
  for (const auto& t : geek_code_describe_detail::kTypeCodes) {
    if (code == QLatin1String(t.code)) return QString::fromLatin1(t.meaning);
  }
  return std::nullopt;
}

QString describeGeekItem(const AppLocalizations& texts, const GeekCodeItem& item) {
  if (!item.category) return item.raw;
  // The type category is described from its list of codes, so it must be handled before the check
  // for a value below. Refusal, meanings and the paid mark follow in that order; "CS" with an
  // unlisted "XX" reads "computer science, " and then the verbatim text of "XX".
  if (*item.category == GeekCategory::type) {
    QStringList parts;
    if (item.refuses) parts << texts.geekModRefuses();
    QStringList meanings;
    for (const QString& code : item.types) {
      // An empty code would otherwise add a verbatim text about nothing and a stray comma.
      if (code.isEmpty()) continue;
      meanings << geekTypeMeaning(code).value_or(texts.geekLevelVerbatim(code));
    }
    if (!meanings.isEmpty()) parts << meanings.join(QStringLiteral(", "));
    if (item.typePaid()) parts << texts.geekModPaid();
    return parts.join(QStringLiteral(", "));
  }
  if (!item.value) return item.raw;
  QString text =
      geek_code_describe_detail::describeValue(texts, *item.category, *item.value, item.refuses);
  if (*item.category == GeekCategory::sex && item.sexLetter) {
    // Lower-cased so that "X" and "x" give the same prefix; a letter other than x, y or z adds
    // none.
    const QString letter = item.sexLetter->toLower();
    QString prefix;
    if (letter == u"x") {
      prefix = QStringLiteral("female");
    } else if (letter == u"y") {
      prefix = QStringLiteral("male");
    } else if (letter == u"z") {
      prefix = QStringLiteral("gender undisclosed");
    }
    if (!prefix.isEmpty()) text = prefix + QStringLiteral("; ") + text;
  }
  return text;
}

}  // namespace lw
