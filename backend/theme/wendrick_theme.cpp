/*
 * Holds the colour arithmetic and the themes built with it. Colours are 32-bit values with alpha
 * on top, split into 0 to 1 channels for mixing and packed again. Themes come from three presets
 * or from stored JSON, and whatever the JSON lacks is derived from the message colours or taken
 * from the white preset. One table of keys and fields drives encoding, decoding, blending and
 * hashing, so these stay in step.
 */
#include "backend/theme/wendrick_theme.h"

#include <QHash>
#include <cmath>

#include "core/runtime/errors.h"
#include "core/runtime/value_changes.h"
#include "core/text/text.h"

namespace lw {

namespace wendrick_theme_detail {

// A shift of 24 picks alpha, 16 red, 8 green and 0 blue, scaled to 0 to 1.
double channel(Argb c, int shift) {
  return ((c >> shift) & 0xFF) / 255.0;
}

// Clamps before rounding, so a value slightly out of range can't spill into the neighbouring
// channel. 0.5 becomes 127.5 and rounds to 128 (0x80).
Argb fromChannels(double a, double r, double g, double b) {
  auto byte = [](double v) {
    return static_cast<Argb>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Undoes the sRGB gamma so that channels can be added as amounts of light: near black the curve is
// a straight line, above that a power. 0x80 (0.502) gives about 0.216.
double linearised(double c) {
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Argb opaque(Argb c) {
  return c | 0xFF000000u;
}

WendrickTheme::Fields whitePreset() {
  WendrickTheme::Fields f;
  f.kind = WendrickThemeKind::white;
  f.rowEven = 0xFFF7F7F7;
  f.rowOdd = 0xFFFCFCFC;
  f.messageBackground = 0xFFFFFFFF;
  f.messageForeground = 0xFF000000;
  f.messageFooterForeground = 0xFF737373;
  f.messageHeaderBackground = 0xFFEBEBEB;
  f.rowSelectedBackground = 0xFF00CCFF;
  f.rowSelectedForeground = 0xFF000000;
  f.rowForeground = 0xFF000000;
  f.scorePositive = 0xFF00FF00;
  f.scoreNegative = 0xFFFF0000;
  f.scorePositiveSelected = 0xFF4D7F17;
  f.scoreNegativeSelected = 0xFFFF0000;
  f.link = 0xFF0000EE;
  f.searchHit = 0xFFFFE066;
  f.splitDivider = 0xFF0000CC;
  f.starred = 0xFFFFD700;
  f.quoteCycle = {0xFF0000CC, 0xFF006633, 0xFFFF0000, 0xFFCC00CC};
  // One hue at falling opacity, from opaque blue to about a fifth; the other presets follow the
  // same pattern with gold.
  f.editorQuoteShades = {0xFF0000FF, 0x9B0000FF, 0x370000FF};
  return f;
}

WendrickTheme::Fields blackPreset() {
  WendrickTheme::Fields f;
  f.kind = WendrickThemeKind::black;
  f.rowEven = 0xFF202020;
  f.rowOdd = 0xFF282828;
  f.messageBackground = 0xFF000000;
  f.messageForeground = 0xFFFFFFFF;
  f.messageFooterForeground = 0xFF8C8C8C;
  f.messageHeaderBackground = 0xFF1F1F1F;
  f.rowSelectedBackground = 0xFFB0B0B0;
  f.rowSelectedForeground = 0xFF000000;
  f.rowForeground = 0xFFFFFFFF;
  f.scorePositive = 0xFF00FF00;
  f.scoreNegative = 0xFFFF0000;
  f.scorePositiveSelected = 0xFF4D7F17;
  f.scoreNegativeSelected = 0xFFFF0000;
  f.link = 0xFF05C5CF;
  f.searchHit = 0xFFFFB300;
  f.splitDivider = 0xFF6495ED;
  f.starred = 0xFFFFD700;
  f.quoteCycle = {0xFF5F9EA0, 0xFF32CD32, 0xFFDAA520, 0xFF6495ED};
  f.editorQuoteShades = {0xFFFFD700, 0x9BFFD700, 0x55FFD700};
  return f;
}

WendrickTheme::Fields bluePreset() {
  WendrickTheme::Fields f;
  f.kind = WendrickThemeKind::blue;
  f.rowEven = 0xFF1E00BB;
  f.rowOdd = 0xFF290AC7;
  f.messageBackground = 0xFF1E00BB;
  f.messageForeground = 0xFFFDFDFD;
  f.messageFooterForeground = 0xFF998BDF;
  f.messageHeaderBackground = 0xFF290AC7;
  f.rowSelectedBackground = 0xFFB0B0B0;
  f.rowSelectedForeground = 0xFF1E00BB;
  f.rowForeground = 0xFFFDFDFD;
  f.scorePositive = 0xFF00FF00;
  f.scoreNegative = 0xFFFF0000;
  f.scorePositiveSelected = 0xFF4D7F17;
  f.scoreNegativeSelected = 0xFFFF0000;
  f.link = 0xFF3BB8A4;
  f.searchHit = 0xFFFFB300;
  f.splitDivider = 0xFF65F6FF;
  f.starred = 0xFFFFD700;
  // Two colours here against four in the other presets, which is why lerpList has to cope with
  // lists of different length.
  f.quoteCycle = {0xFF65F6FF, 0xFFB0ADE7};
  f.editorQuoteShades = {0xFFFFD700, 0x9BFFD700, 0x55FFD700};
  return f;
}

// Built once on first use and shared: it is the default theme, the base of the custom one and the
// source of fallback colours.
const WendrickTheme::Fields& whiteFields() {
  static const WendrickTheme::Fields f = whitePreset();
  return f;
}

// The keys of the stored custom theme, in their stored order, with the field each names.
struct ColorKey {
  const char* key;
  // A pointer to a member, so a loop over the table can read or write the matching field of any
  // Fields object.
  Argb WendrickTheme::Fields::*field;
};
// toJson, fromJson, lerp and qHash all loop over this table. A new colour field must be added here
// or those four will miss it; copyWith keeps its own list. The kind and the two colour lists are
// handled apart from it.
constexpr ColorKey kColorKeys[] = {
    {"rowEven", &WendrickTheme::Fields::rowEven},
    {"rowOdd", &WendrickTheme::Fields::rowOdd},
    {"messageBackground", &WendrickTheme::Fields::messageBackground},
    {"messageHeaderBackground", &WendrickTheme::Fields::messageHeaderBackground},
    {"messageFooterForeground", &WendrickTheme::Fields::messageFooterForeground},
    {"messageForeground", &WendrickTheme::Fields::messageForeground},
    {"rowSelectedBackground", &WendrickTheme::Fields::rowSelectedBackground},
    {"rowSelectedForeground", &WendrickTheme::Fields::rowSelectedForeground},
    {"rowForeground", &WendrickTheme::Fields::rowForeground},
    {"scorePositive", &WendrickTheme::Fields::scorePositive},
    {"scoreNegative", &WendrickTheme::Fields::scoreNegative},
    {"scorePositiveSelected", &WendrickTheme::Fields::scorePositiveSelected},
    {"scoreNegativeSelected", &WendrickTheme::Fields::scoreNegativeSelected},
    {"link", &WendrickTheme::Fields::link},
    {"searchHit", &WendrickTheme::Fields::searchHit},
    {"splitDivider", &WendrickTheme::Fields::splitDivider},
    {"starred", &WendrickTheme::Fields::starred},
};

std::optional<Argb> colorAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  // A missing key and an unreadable value give the same empty result, so one value_or at the
  // caller covers both.
  return it == object.end() ? std::nullopt : parseColorHex(*it);
}

// The whole list when every element reads as a colour and there is at least one; else the white
// preset's list.
QList<Argb> pickList(const Json& object, const char* key, const QList<Argb>& fallback) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array() || it->empty()) return fallback;
  QList<Argb> out;
  for (const Json& e : *it) {
    const auto c = parseColorHex(e);
    // One bad element gives up the whole list; skipping it would shift the later colours to other
    // places in the list.
    if (!c) return fallback;
    out.append(*c);
  }
  return out;
}

Json colorList(const QList<Argb>& list) {
  Json out = Json::array();
  for (Argb c : list) out.push_back(colorHex(c).toStdString());
  return out;
}

QList<Argb> lerpList(const QList<Argb>& a, const QList<Argb>& b, double t) {
  // Lists of different length can't be mixed pair by pair, so the result switches from one to the
  // other at the halfway point; at exactly 0.5 it is already `b`.
  if (a.size() != b.size()) return t < 0.5 ? a : b;
  QList<Argb> out;
  for (qsizetype i = 0; i < a.size(); ++i) out.append(lerpColor(a[i], b[i], t));
  return out;
}

}  // namespace wendrick_theme_detail

using namespace wendrick_theme_detail;

QString colorHex(Argb color) {
  // Eight digits with leading zeros and alpha first, so 0x370000FF becomes "#370000FF" and
  // parseColorHex reads the same value back.
  return u'#' + QStringLiteral("%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<Argb> parseColorHex(const QString& text) {
  QString t = trimText(text);
  if (t.startsWith(u'#')) t.remove(0, 1);
  // Six digits mean an opaque colour: "#0000ee" becomes "FF0000ee" and reads as 0xFF0000EE.
  if (t.size() == 6) t.prepend(QStringLiteral("FF"));
  if (t.size() != 8) return std::nullopt;
  // Checked character by character so that a text such as "0x123456", which also has eight
  // characters, is refused. After this check the conversion below can't fail, as eight hex digits
  // fit 32 bits exactly.
  for (QChar c : t) {
    const char16_t u = c.unicode();
    const bool hex =
        (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    if (!hex) return std::nullopt;
  }
  return static_cast<Argb>(t.toUInt(nullptr, 16));
}

std::optional<Argb> parseColorHex(const Json& value) {
  // Numbers, null and other JSON types count as no colour and don't throw.
  if (!value.is_string()) return std::nullopt;
  return parseColorHex(jsonToString(value));
}

// Alpha is ignored, so a translucent colour has to be composited over its ground first to get the
// luminance that is seen.
double relativeLuminance(Argb c) {
  return 0.2126 * linearised(channel(c, 16)) + 0.7152 * linearised(channel(c, 8)) +
         0.0722 * linearised(channel(c, 0));
}

double contrastRatio(Argb a, Argb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  // The order of the arguments doesn't matter. Black on white gives 1.05 / 0.05 = 21, equal
  // colours give 1, and the 0.05 keeps black from causing a division by zero.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ThemeBrightness estimateBrightness(Argb color) {
  const double l = relativeLuminance(color) + 0.05;
  // The square passes 0.15 at about 0.387, so a luminance above roughly 0.337 counts as light.
  // Middle grey 0x80, at about 0.216, is dark.
  return l * l > 0.15 ? ThemeBrightness::light : ThemeBrightness::dark;
}

// Mixes alpha like the other channels and works on the stored values, not on linear light: black
// to white at 0.5 gives 0x80 per channel. For a `t` outside 0 to 1, fromChannels clamps the
// result.
Argb lerpColor(Argb a, Argb b, double t) {
  auto mix = [t](double x, double y) { return x + (y - x) * t; };
  return fromChannels(mix(channel(a, 24), channel(b, 24)), mix(channel(a, 16), channel(b, 16)),
                      mix(channel(a, 8), channel(b, 8)), mix(channel(a, 0), channel(b, 0)));
}

Argb compositeOver(Argb over, Argb ground) {
  const double a = channel(over, 24);
  const double ga = channel(ground, 24);
  // Over an opaque ground this is 1, so the result is opaque too. Black at alpha 0x80 over white
  // keeps 127/255 of the white, which gives 0x7F per channel.
  const double outA = a + ga * (1 - a);
  // Both colours are fully transparent; the division below would be by zero.
  if (outA <= 0) return 0;
  auto mix = [&](int shift) {
    return (channel(over, shift) * a + channel(ground, shift) * ga * (1 - a)) / outA;
  };
  return fromChannels(outA, mix(16), mix(8), mix(0));
}

// Replaces the colour's own alpha; it doesn't multiply the two.
Argb withAlpha(Argb color, double alpha) {
  return fromChannels(alpha, channel(color, 16), channel(color, 8), channel(color, 0));
}

Argb deriveSearchHit(Argb background) {
  // The same two colours as in the presets: the pale one of white for light grounds, the amber one
  // of black and blue for dark grounds.
  return estimateBrightness(background) == ThemeBrightness::light ? 0xFFFFE066 : 0xFFFFB300;
}

Argb deriveFooterForeground(Argb foreground, Argb background) {
  // 45% of the way to the background. Black on white gives 0.45 * 255 = 115 (0x73), and white on
  // black gives 140 (0x8C), the footer colours of those two presets.
  return opaque(lerpColor(foreground, background, 0.45));
}

Argb deriveHeaderBackground(Argb background) {
  // Darkens a light ground slightly and lightens a dark one. White becomes 0xEB per channel and
  // black 0x1F, matching the white and black presets.
  const Argb overlay = estimateBrightness(background) == ThemeBrightness::light
                           ? withAlpha(0xFF000000, 0.08)
                           : withAlpha(0xFFFFFFFF, 0.12);
  return opaque(compositeOver(overlay, background));
}

WendrickTheme::WendrickTheme() : _f(whiteFields()) {}

WendrickTheme WendrickTheme::forKind(WendrickThemeKind kind) {
  switch (kind) {
    case WendrickThemeKind::white:
      return WendrickTheme(whiteFields());
    case WendrickThemeKind::black:
      return WendrickTheme(blackPreset());
    case WendrickThemeKind::blue:
      return WendrickTheme(bluePreset());
    case WendrickThemeKind::custom:
      // Leaves the switch for the return below it, which also catches a value outside the
      // enumeration.
      break;
  }
  return customDefault();
}

WendrickTheme WendrickTheme::customDefault() {
  Fields f = whiteFields();
  // The colours are those of the white preset; only the kind tells the two apart.
  f.kind = WendrickThemeKind::custom;
  return WendrickTheme(std::move(f));
}

WendrickTheme WendrickTheme::copyWith(const Changes& c) const {
  // Works on a copy, so this theme stays as it is. Changing a colour doesn't change the kind; a
  // caller that wants a custom theme has to give that too.
  Fields f = _f;
  replaceIfGiven(f.kind, c.kind);
  replaceIfGiven(f.rowEven, c.rowEven);
  replaceIfGiven(f.rowOdd, c.rowOdd);
  replaceIfGiven(f.messageBackground, c.messageBackground);
  replaceIfGiven(f.messageForeground, c.messageForeground);
  replaceIfGiven(f.messageFooterForeground, c.messageFooterForeground);
  replaceIfGiven(f.messageHeaderBackground, c.messageHeaderBackground);
  replaceIfGiven(f.rowSelectedBackground, c.rowSelectedBackground);
  replaceIfGiven(f.rowSelectedForeground, c.rowSelectedForeground);
  replaceIfGiven(f.rowForeground, c.rowForeground);
  replaceIfGiven(f.scorePositive, c.scorePositive);
  replaceIfGiven(f.scoreNegative, c.scoreNegative);
  replaceIfGiven(f.scorePositiveSelected, c.scorePositiveSelected);
  replaceIfGiven(f.scoreNegativeSelected, c.scoreNegativeSelected);
  replaceIfGiven(f.link, c.link);
  replaceIfGiven(f.searchHit, c.searchHit);
  replaceIfGiven(f.splitDivider, c.splitDivider);
  replaceIfGiven(f.starred, c.starred);
  replaceIfGiven(f.quoteCycle, c.quoteCycle);
  replaceIfGiven(f.editorQuoteShades, c.editorQuoteShades);
  return WendrickTheme(std::move(f));
}

WendrickTheme WendrickTheme::lerp(const std::optional<WendrickTheme>& other, double t) const {
  // With nothing to blend towards, the theme stays unchanged for any `t`.
  if (!other) return *this;
  const Fields& o = other->_f;
  Fields f;
  // A kind has no middle value, so it flips at the halfway point, the same rule as for lists of
  // different length.
  f.kind = t < 0.5 ? _f.kind : o.kind;
  for (const ColorKey& k : kColorKeys) f.*k.field = lerpColor(_f.*k.field, o.*k.field, t);
  f.quoteCycle = lerpList(_f.quoteCycle, o.quoteCycle, t);
  f.editorQuoteShades = lerpList(_f.editorQuoteShades, o.editorQuoteShades, t);
  return WendrickTheme(std::move(f));
}

QString WendrickTheme::encodeCustom() const {
  return writeJson(toJson());
}

Json WendrickTheme::toJson() const {
  Json o = Json::object();
  // The format number that decodeCustom insists on. The kind is not stored, because reading back
  // sets it to custom anyway.
  o["v"] = 1;
  for (const ColorKey& k : kColorKeys) o[k.key] = colorHex(_f.*k.field).toStdString();
  o["quoteCycle"] = colorList(_f.quoteCycle);
  o["editorQuoteShades"] = colorList(_f.editorQuoteShades);
  return o;
}

WendrickTheme WendrickTheme::fromJson(const Json& object) {
  const Fields& white = whiteFields();
  Fields f;
  f.kind = WendrickThemeKind::custom;
  // Read first: three fallbacks derive from them.
  f.messageBackground = colorAt(object, "messageBackground").value_or(0xFFFFFFFF);
  f.messageForeground = colorAt(object, "messageForeground").value_or(0xFF000000);
  for (const ColorKey& k : kColorKeys) {
    // A string_view makes the comparisons below compare text; comparing the raw pointers would
    // not.
    const std::string_view key = k.key;
    if (key == "messageBackground" || key == "messageForeground") continue;
    // The white preset's colour, unless one of the three branches below derives a better match.
    // With only a black messageBackground stored, the header becomes 0xFF1F1F1F and the search hit
    // 0xFFFFB300, not the white preset's pale tones.
    Argb fallback = white.*k.field;
    if (key == "messageHeaderBackground") {
      fallback = deriveHeaderBackground(f.messageBackground);
    } else if (key == "messageFooterForeground") {
      fallback = deriveFooterForeground(f.messageForeground, f.messageBackground);
    } else if (key == "searchHit") {
      fallback = deriveSearchHit(f.messageBackground);
    }
    f.*k.field = colorAt(object, k.key).value_or(fallback);
  }
  f.quoteCycle = pickList(object, "quoteCycle", white.quoteCycle);
  f.editorQuoteShades = pickList(object, "editorQuoteShades", white.editorQuoteShades);
  return WendrickTheme(std::move(f));
}

WendrickTheme WendrickTheme::decodeCustom(const std::optional<QString>& text) {
  // Nothing stored yet is the normal first start, not an error.
  if (!text || text->isEmpty()) return customDefault();
  try {
    const Json json = parseJson(*text);
    if (!json.is_object()) return customDefault();
    const auto v = json.find("v");
    // The type is tested before the value is read. A missing "v", the text "1", 1.0 or another
    // number all lead to the default theme, so colours in an unknown format are not half read.
    if (v == json.end() || !v->is_number_integer() || v->get<qint64>() != 1) return customDefault();
    return fromJson(json);
  } catch (...) {
    // Broken JSON gives the default theme too, so a damaged setting can't keep the theme from
    // being built.
    return customDefault();
  }
}

Argb WendrickTheme::onSearchHit() const {
  // Text drawn on the hit colour: black on a light one, white on a dark one.
  return estimateBrightness(_f.searchHit) == ThemeBrightness::light ? 0xFF000000 : 0xFFFFFFFF;
}

QList<std::pair<Argb, Argb>> WendrickTheme::contrastPairs() const {
  // Each pair is (text, what it is drawn on), ready for contrastRatio. The message text appears
  // twice because it is also drawn on the header.
  return {{_f.messageForeground, _f.messageBackground},
          {_f.messageForeground, _f.messageHeaderBackground},
          {_f.messageFooterForeground, _f.messageBackground},
          {_f.rowForeground, _f.rowEven},
          {_f.rowForeground, _f.rowOdd},
          {_f.rowSelectedForeground, _f.rowSelectedBackground},
          {_f.link, _f.messageBackground}};
}

size_t qHash(const WendrickTheme& theme, size_t seed) {
  // Each value is folded into the running seed in a fixed order, so two themes with equal fields
  // hash alike, and the same colours in other fields generally don't.
  QtPrivate::QHashCombine combine;
  const auto& f = theme.fields();
  seed = combine(seed, static_cast<int>(f.kind));
  for (const ColorKey& k : kColorKeys) seed = combine(seed, f.*k.field);
  for (Argb c : f.quoteCycle) seed = combine(seed, c);
  for (Argb c : f.editorQuoteShades) seed = combine(seed, c);
  return seed;
}

}  // namespace lw
