// The colour theme every screen takes its list, reading-pane, quote, link, score and search-hit
// colours from: three presets (white, black, blue) and a custom theme stored as JSON under the
// settings key "custom_theme", with the colours derived where a custom theme leaves some out and
// the contrast arithmetic the theme editor and the pipe palette use. Widget-free: the widgets
// turn it into a palette.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "core/render/argb.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/json.h"

namespace lw {

enum class WendrickThemeKind { white, black, blue, custom };

template <>
struct EnumInfo<WendrickThemeKind> {
  static constexpr const char* typeName = "WendrickThemeKind";
  static constexpr std::array names{"white", "black", "blue", "custom"};
};

enum class ThemeBrightness { light, dark };

// "#" and the eight upper-case hexadecimal digits of the ARGB value.
QString colorHex(Argb color);
// A text of eight hexadecimal digits (either case), or six for an opaque colour, with one
// optional leading "#" and white space around; anything else, a non-text value included, gives
// nothing.
std::optional<Argb> parseColorHex(const Json& value);
std::optional<Argb> parseColorHex(const QString& text);

// WCAG 2 relative luminance and contrast ratio (1 for equal luminance, 21 for black on white).
double relativeLuminance(Argb color);
double contrastRatio(Argb a, Argb b);
// Light when (L + 0.05)² exceeds 0.15.
ThemeBrightness estimateBrightness(Argb color);

// Channel by channel from a to b at t, each clamped to 0..1 and rounded to 8 bits.
Argb lerpColor(Argb a, Argb b, double t);
// `over` at its own alpha composited (source-over) onto `ground`.
Argb compositeOver(Argb over, Argb ground);
Argb withAlpha(Argb color, double alpha);

Argb deriveSearchHit(Argb background);
Argb deriveFooterForeground(Argb foreground, Argb background);
Argb deriveHeaderBackground(Argb background);

class WendrickTheme {
 public:
  struct Fields {
    WendrickThemeKind kind = WendrickThemeKind::white;
    Argb rowEven = 0;
    Argb rowOdd = 0;
    Argb messageBackground = 0;
    Argb messageForeground = 0;
    Argb messageFooterForeground = 0;
    Argb messageHeaderBackground = 0;
    Argb rowSelectedBackground = 0;
    Argb rowSelectedForeground = 0;
    Argb rowForeground = 0;
    Argb scorePositive = 0;
    Argb scoreNegative = 0;
    Argb scorePositiveSelected = 0;
    Argb scoreNegativeSelected = 0;
    Argb link = 0;
    Argb searchHit = 0;
    Argb splitDivider = 0;
    Argb starred = 0;
    QList<Argb> quoteCycle;
    QList<Argb> editorQuoteShades;

    bool operator==(const Fields&) const = default;
  };

  // What copyWith replaces; an absent member keeps the field.
  struct Changes {
    std::optional<WendrickThemeKind> kind;
    std::optional<Argb> rowEven;
    std::optional<Argb> rowOdd;
    std::optional<Argb> messageBackground;
    std::optional<Argb> messageForeground;
    std::optional<Argb> messageFooterForeground;
    std::optional<Argb> messageHeaderBackground;
    std::optional<Argb> rowSelectedBackground;
    std::optional<Argb> rowSelectedForeground;
    std::optional<Argb> rowForeground;
    std::optional<Argb> scorePositive;
    std::optional<Argb> scoreNegative;
    std::optional<Argb> scorePositiveSelected;
    std::optional<Argb> scoreNegativeSelected;
    std::optional<Argb> link;
    std::optional<Argb> searchHit;
    std::optional<Argb> splitDivider;
    std::optional<Argb> starred;
    std::optional<QList<Argb>> quoteCycle;
    std::optional<QList<Argb>> editorQuoteShades;
  };

  // The white preset.
  WendrickTheme();
  explicit WendrickTheme(Fields fields) : _f(std::move(fields)) {}

  // The preset of white, black or blue; customDefault for custom.
  static WendrickTheme forKind(WendrickThemeKind kind);
  // The white preset with the kind custom.
  static WendrickTheme customDefault();

  WendrickTheme copyWith(const Changes& changes) const;
  // Between this theme and another at t from 0 to 1.
  WendrickTheme lerp(const std::optional<WendrickTheme>& other, double t) const;

  // {"v": 1, one "#AARRGGBB" per colour, "quoteCycle": [...], "editorQuoteShades": [...]}.
  Json toJson() const;
  QString encodeCustom() const;
  // Colour by colour, with the derived and white-preset fallbacks; always of kind custom.
  static WendrickTheme fromJson(const Json& object);
  // Never fails: anything unreadable gives customDefault.
  static WendrickTheme decodeCustom(const std::optional<QString>& text);

  ThemeBrightness brightness() const { return estimateBrightness(_f.messageBackground); }
  Argb onSearchHit() const;
  Argb rowStripe(int index) const { return index % 2 != 0 ? _f.rowOdd : _f.rowEven; }

  // The seven (foreground, background) pairs the theme editor checks.
  QList<std::pair<Argb, Argb>> contrastPairs() const;

  const Fields& fields() const { return _f; }
  WendrickThemeKind kind() const { return _f.kind; }

  bool operator==(const WendrickTheme& other) const { return _f == other._f; }

 private:
  Fields _f;
};

size_t qHash(const WendrickTheme& theme, size_t seed = 0);

}  // namespace lw
