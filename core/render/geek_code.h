// Geek Codes in messages: finding them in kludges and bodies, parsing the 1996 code into rated
// categories, telling Geek-R and Phainocode apart, and the English meaning of a rating.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

#include "core/runtime/enum_names.h"

namespace lw {

class FtnMessageExtras;

enum class GeekCodeSource { kludge, bodyBlock, bodyLine };
template <>
struct EnumInfo<GeekCodeSource> {
  static constexpr const char* typeName = "GeekCodeSource";
  static constexpr std::array<const char*, 3> names = {"kludge", "bodyBlock", "bodyLine"};
};

// Only `v3` is decoded.
enum class GeekCodeFlavour { v3, geekR, phaino };
template <>
struct EnumInfo<GeekCodeFlavour> {
  static constexpr const char* typeName = "GeekCodeFlavour";
  static constexpr std::array<const char*, 3> names = {"v3", "geekR", "phaino"};
};

enum class GeekSection { type, appearance, computers, politics, entertainment, lifestyle };
template <>
struct EnumInfo<GeekSection> {
  static constexpr const char* typeName = "GeekSection";
  static constexpr std::array<const char*, 6> names = {"type",     "appearance",    "computers",
                                                       "politics", "entertainment", "lifestyle"};
};

enum class GeekCategory {
  type,
  dress,
  shape,
  age,
  computers,
  unix,
  perl,
  linux,
  emacs,
  web,
  usenet,
  oracle,
  kibo,
  windows,
  os2,
  mac,
  vms,
  politicsSocial,
  politicsEconomic,
  cypherpunk,
  pgp,
  startrek,
  babylon5,
  xfiles,
  roleplaying,
  television,
  books,
  dilbert,
  doom,
  geekCode,
  education,
  housing,
  relationships,
  sex
};
template <>
struct EnumInfo<GeekCategory> {
  static constexpr const char* typeName = "GeekCategory";
  static constexpr std::array<const char*, 34> names = {"type",
                                                        "dress",
                                                        "shape",
                                                        "age",
                                                        "computers",
                                                        "unix",
                                                        "perl",
                                                        "linux",
                                                        "emacs",
                                                        "web",
                                                        "usenet",
                                                        "oracle",
                                                        "kibo",
                                                        "windows",
                                                        "os2",
                                                        "mac",
                                                        "vms",
                                                        "politicsSocial",
                                                        "politicsEconomic",
                                                        "cypherpunk",
                                                        "pgp",
                                                        "startrek",
                                                        "babylon5",
                                                        "xfiles",
                                                        "roleplaying",
                                                        "television",
                                                        "books",
                                                        "dilbert",
                                                        "doom",
                                                        "geekCode",
                                                        "education",
                                                        "housing",
                                                        "relationships",
                                                        "sex"};
};

// The letters that open the category's token ("G", "d", "PGP" ...).
QString geekCategoryId(GeekCategory category);
GeekSection geekCategorySection(GeekCategory category);
// Every category but type and geekCode by its letters, and "y" and "z" for sex.
std::optional<GeekCategory> geekCategoryById(QStringView letters);

struct GeekValue;

// One rating: the symbols left ("++", "?", ""), a nested value from a parenthesis, and the
// trailing "@" (variable) and "$" (paid).
struct GeekRating {
  QString level;
  std::shared_ptr<const GeekValue> nested;
  bool variable = false;
  bool paid = false;

  // "GeekRating(++(+)@$)".
  QString toString() const;
  friend bool operator==(const GeekRating& a, const GeekRating& b);
};

// Alternatives that were separated by "/".
struct GeekStep {
  QList<GeekRating> ratings;
  QString toString() const;
  friend bool operator==(const GeekStep&, const GeekStep&) = default;
};

// What the sender is, then what they want to be (separated by ">").
struct GeekValue {
  QList<GeekStep> steps;
  QString toString() const;
  friend bool operator==(const GeekValue&, const GeekValue&) = default;
};

// One token of a code.
struct GeekCodeItem {
  QString raw;
  std::optional<GeekCategory> category;  // none when not recognised
  bool refuses = false;                  // the token began with "!"
  std::optional<GeekValue> value;        // none for the type category and unrecognised tokens
  QStringList types;                     // the type letters of the type category
  std::optional<QString> sexLetter;      // the letters as written, for the sex category
  bool typePaid() const { return category == GeekCategory::type && raw.endsWith(u'$'); }
  friend bool operator==(const GeekCodeItem&, const GeekCodeItem&) = default;
};

struct GeekCode {
  GeekCodeSource source = GeekCodeSource::kludge;
  GeekCodeFlavour flavour = GeekCodeFlavour::v3;
  QString text;  // the code as shown
  std::optional<QString> version;
  QList<GeekCodeItem> items;  // empty for Geek-R and Phainocode
  QList<GeekCodeItem> unknownItems() const;
};

// The code of a message: its non-blank GC kludge values, else its GEEK-R kludge, else a block
// or a line code in its body. `extras` may be null.
std::optional<GeekCode> detectGeekCode(const QString& body, const FtnMessageExtras* extras);
std::optional<GeekCode> parseGeekCode(const QString& text, GeekCodeSource source);

class GeekCodeParser {
 public:
  static GeekCodeItem parseToken(const QString& token, bool first);
  static GeekValue parseValue(const QString& text, int depth = 0);
  static GeekRating parseRating(const QString& text, int depth);
};

// The English meaning of a rating, or none.
std::optional<QString> geekRatingText(GeekCategory category, const QString& level, bool refuses);

}  // namespace lw
