/*
 * Checks colour themes from hex text up to what a listener sees. Colour parsing and the derived
 * shades are pinned first, since decoding a custom theme fills its gaps from both. The pipe tests
 * then recolour text pieces, where each result depends on the ground the PipePaint was built with.
 * The last test joins the parts: a saved custom theme and a chosen kind meet in one provider, and
 * only a change in the resulting theme reaches the listener.
 */
#include <gtest/gtest.h>

#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/pipe_palette.h"
#include "backend/theme/theme_providers.h"
#include "backend/theme/wendrick_theme.h"
#include "core/render/body/quote_spans.h"

namespace lw {
namespace {

// Formatting writes all eight digits, alpha first, so small values keep their leading zeros.
// Parsing trims spaces, accepts a missing # and either letter case, and takes exactly six or eight
// digits; six digits get alpha FF, so 00ff00 becomes 0xFF00FF00. The number 12345678 is refused
// although it has eight digits, because only a JSON string counts.
TEST(WendrickTheme, ColorHexAndParsing) {
  EXPECT_EQ(colorHex(0xFF00CCFF), u"#FF00CCFF");
  EXPECT_EQ(colorHex(0x0000000A), u"#0000000A");
  struct Case {
    Json value;
    std::optional<Argb> color;
  };
  const std::vector<Case> cases{
      {" #00ff00 ", 0xFF00FF00}, {"9b0000ff", 0x9B0000FF},   {"#FF00CCFF", 0xFF00CCFF},
      {"#abc", std::nullopt},    {"#GG0000", std::nullopt},  {"123456789", std::nullopt},
      {12345678, std::nullopt},  {"##00ff00", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseColorHex(c.value), c.color) << c.value.dump();
}

TEST(WendrickTheme, DerivedColoursMatchThePresets) {
  // The footer is 55 % text over 45 % ground: black on white gives 0.45 * 255 = 114.75, rounded to
  // 115 or 0x73, and white on black gives 140.25, so 0x8C.
  EXPECT_EQ(deriveFooterForeground(0xFF000000, 0xFFFFFFFF), 0xFF737373u);
  EXPECT_EQ(deriveFooterForeground(0xFFFFFFFF, 0xFF000000), 0xFF8C8C8Cu);
  // The header shade moves away from the ground, by 8 % on white (255 * 0.92 = 234.6, so 0xEB) and
  // by 12 % on black (255 * 0.12 = 30.6, so 0x1F).
  EXPECT_EQ(deriveHeaderBackground(0xFFFFFFFF), 0xFFEBEBEBu);
  EXPECT_EQ(deriveHeaderBackground(0xFF000000), 0xFF1F1F1Fu);
  // The white and black presets must equal what the derive functions give, so changing a formula
  // or a preset colour means changing both.
  for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
    const WendrickTheme theme = WendrickTheme::forKind(kind);
    const auto& f = theme.fields();
    EXPECT_EQ(f.messageFooterForeground,
              deriveFooterForeground(f.messageForeground, f.messageBackground));
    EXPECT_EQ(f.messageHeaderBackground, deriveHeaderBackground(f.messageBackground));
    EXPECT_EQ(f.searchHit, deriveSearchHit(f.messageBackground));
  }
  EXPECT_EQ(WendrickTheme::forKind(WendrickThemeKind::blue).fields().quoteCycle.size(), 2);
  EXPECT_EQ(WendrickTheme::forKind(WendrickThemeKind::custom), WendrickTheme::customDefault());
  // 21 and 1 are the ends of the ratio's range: black against white, and a colour against itself.
  EXPECT_DOUBLE_EQ(contrastRatio(0xFF000000, 0xFFFFFFFF), 21);
  EXPECT_DOUBLE_EQ(contrastRatio(0xFF123456, 0xFF123456), 1);
  EXPECT_EQ(WendrickTheme().brightness(), ThemeBrightness::light);
  EXPECT_EQ(WendrickTheme::forKind(WendrickThemeKind::black).brightness(), ThemeBrightness::dark);
  const WendrickTheme white;
  EXPECT_EQ(white.rowStripe(0), white.fields().rowEven);
  EXPECT_EQ(white.rowStripe(1), white.fields().rowOdd);
  EXPECT_EQ(white.onSearchHit(), 0xFF000000u);
  EXPECT_EQ(white.contrastPairs().size(), 7);
}

TEST(WendrickTheme, DecodingCustomThemes) {
  const WendrickTheme fallback = WendrickTheme::customDefault();
  // Each of these texts falls back as a whole: the version must be the JSON integer 1, so 2, the
  // string "1" and 1.0 are all refused, as are an array and text that doesn't parse.
  for (const char* text :
       {"", "{}", "{\"v\": 2}", "{\"v\": \"1\"}", "[1]", "not json", "{\"v\": 1.0}"}) {
    EXPECT_EQ(WendrickTheme::decodeCustom(QString::fromUtf8(text)), fallback) << text;
  }
  EXPECT_EQ(WendrickTheme::decodeCustom(std::nullopt), fallback);
  // A valid version with no colours also equals the default, because each missing field is filled
  // in.
  EXPECT_EQ(WendrickTheme::decodeCustom(u"{\"v\": 1}"_qs), fallback);

  // Setting only the ground recomputes the shades that depend on it instead of taking them from
  // the default. The header becomes 0x1F1F1F, as derived from black above, and the footer comes
  // out black, which is what black text mixed into a black ground gives.
  const auto black =
      WendrickTheme::decodeCustom(u"{\"v\": 1, \"messageBackground\": \"#000000\"}"_qs);
  EXPECT_EQ(black.fields().messageBackground, 0xFF000000u);
  EXPECT_EQ(black.fields().messageHeaderBackground, 0xFF1F1F1Fu);
  EXPECT_EQ(black.fields().searchHit, 0xFFFFB300u);
  EXPECT_EQ(black.fields().messageFooterForeground, 0xFF000000u);
  EXPECT_EQ(black.kind(), WendrickThemeKind::custom);

  // One entry that isn't a colour rejects the entire list; the good entry beside it isn't kept. An
  // empty list is rejected the same way.
  const auto mixedList =
      WendrickTheme::decodeCustom(u"{\"v\": 1, \"quoteCycle\": [\"#FF112233\", 5]}"_qs);
  EXPECT_EQ(mixedList.fields().quoteCycle, fallback.fields().quoteCycle);
  const auto emptyList = WendrickTheme::decodeCustom(u"{\"v\": 1, \"editorQuoteShades\": []}"_qs);
  EXPECT_EQ(emptyList.fields().editorQuoteShades, fallback.fields().editorQuoteShades);

  // Any custom theme with whole channels survives a round trip.
  const auto edited = WendrickTheme::forKind(WendrickThemeKind::blue)
                          .copyWith({.kind = WendrickThemeKind::custom,
                                     .link = 0x80123456,
                                     .quoteCycle = QList<Argb>{0xFF010203}});
  // The kind was set to custom above because decoding yields that kind, and equality compares it
  // too. The link's alpha of 0x80 shows that transparency is written out as well.
  EXPECT_EQ(WendrickTheme::decodeCustom(edited.encodeCustom()), edited);
  EXPECT_TRUE(edited.encodeCustom().startsWith(u"{\"v\":1,\"rowEven\":\"#FF1E00BB\",\"rowOdd\""));
}

TEST(WendrickTheme, Lerp) {
  const WendrickTheme white;
  const WendrickTheme blue = WendrickTheme::forKind(WendrickThemeKind::blue);
  // With no other theme to blend towards, the theme comes back unchanged whatever the fraction.
  EXPECT_EQ(white.lerp(std::nullopt, 0.7), white);
  // What can't be blended switches over at one half: the kind and a list of another length come
  // from white at 0.49 and from blue at 0.5.
  const auto half = white.lerp(blue, 0.5);
  EXPECT_EQ(half.kind(), WendrickThemeKind::blue);
  EXPECT_EQ(half.fields().quoteCycle, blue.fields().quoteCycle);  // lengths differ
  EXPECT_EQ(half.fields().editorQuoteShades.size(), 3);
  EXPECT_EQ(white.lerp(blue, 0.49).kind(), WendrickThemeKind::white);
  EXPECT_EQ(white.lerp(blue, 0.49).fields().quoteCycle, white.fields().quoteCycle);
  // Channels round to the nearest value: 127.5 becomes 128, which is 0x80.
  EXPECT_EQ(lerpColor(0xFF000000, 0xFFFFFFFF, 0.5), 0xFF808080u);
}

// The step at which a colour first reaches 4.5 on the ground (0 when it passes unchanged).
int stepReaching(Argb color, Argb ground) {
  if (pipeContrast(color, ground) >= kPipeGroundContrast) return 0;
  // The colour is moved towards black or white, whichever contrasts more with the ground; a tie
  // goes to white.
  const Argb target =
      pipeContrast(0xFF000000, ground) > pipeContrast(0xFFFFFFFF, ground) ? 0xFF000000 : 0xFFFFFFFF;
  for (int i = 1; i <= kPipeContrastSteps; ++i) {
    // Blends are tried in twentieths, so 9 means 45 % of the way to the target. If no blend equals
    // the result of pipeEnsureContrast, the answer is -1, which fails the expectations below.
    if (lerpColor(color, target, i / 20.0) == pipeEnsureContrast(color, ground)) return i;
  }
  return -1;
}

TEST(PipePalette, ContrastSteps) {
  EXPECT_EQ(stepReaching(kPipePalette[1], 0xFF000000), 9);
  // This list and the one for white below share no index and together cover 0 to 15, so each
  // palette colour is left alone on one of the two grounds.
  for (int i : {2, 3, 7, 10, 11, 12, 13, 14, 15}) {
    EXPECT_EQ(pipeEnsureContrast(kPipePalette[i], 0xFF000000), kPipePalette[i]) << i;
  }
  EXPECT_EQ(stepReaching(kPipePalette[14], 0xFFFFFFFF), 11);
  for (int i : {0, 1, 4, 5, 6, 8, 9}) {
    EXPECT_EQ(pipeEnsureContrast(kPipePalette[i], 0xFFFFFFFF), kPipePalette[i]) << i;
  }
}

TEST(PipePalette, PaintingPieces) {
  const PipePaint paint(0xFFFFFFFF, 0xFF808080);
  EXPECT_EQ(paint.ground(), 0xFFFFFFFFu);
  const RunStyle text{.colour = 0xFF000000};
  // 15: bold in the theme's own colour; 7: unchanged.
  EXPECT_EQ(paint.on(text, 15, 0, false), (RunStyle{.colour = 0xFF000000, .weight = 700}));
  EXPECT_EQ(paint.on(text, 7, 0, false), text);
  // A style without a colour stays empty; none is filled in from the palette.
  EXPECT_EQ(paint.on(RunStyle{}, 7, 0, false), RunStyle{});
  // 8 dims the own colour to 55 % over the ground, then restores the contrast.
  const Argb dimmed = paint.on(text, 8, 0, false).colour.value();
  EXPECT_NE(dimmed, 0xFF000000u);
  EXPECT_GE(pipeContrast(dimmed, paint.ground()), 4.5);
  // Fills: light grey on blue keeps its colours, light blue on blue turns white.
  EXPECT_EQ(paint.onFill(7, 1), std::pair(kPipePalette[7], kPipePalette[1]));
  EXPECT_EQ(paint.onFill(9, 1), std::pair(Argb(0xFFFFFFFF), kPipePalette[1]));
  // A link keeps its colour without a fill and is underlined in the text colour on one.
  const RunStyle link{.colour = 0xFF0000EE, .decorationColour = 0xFF0000EE, .underline = true};
  EXPECT_EQ(paint.on(link, 4, 0, true), link);
  const RunStyle onFill = paint.on(link, 7, 1, true);
  EXPECT_EQ(onFill.colour, kPipePalette[7]);
  EXPECT_EQ(onFill.background, kPipePalette[1]);
  EXPECT_EQ(onFill.decorationColour, kPipePalette[7]);
  EXPECT_TRUE(onFill.underline);
  // A search hit (a piece with a background) gets the pipe colour as its background.
  const RunStyle hit{.colour = 0xFF000000, .background = 0xFFFFE066};
  const RunStyle paintedHit = paint.on(hit, 4, 0, false);
  EXPECT_EQ(paintedHit.colour, 0xFF000000u);
  EXPECT_EQ(paintedHit.background, pipeEnsureContrast(kPipePalette[4], paint.ground()));
}

TEST(PipePalette, PaintsTheRunsOfALine) {
  const PipePaint paint(0xFF000000, 0xFF000000);
  const RunStyle text{.colour = 0xFFFFFFFF};
  const StyledRuns line{{.text = u"plain red"_qs, .style = text}};
  // The end is exclusive: 6 to 9 covers the three letters of "red", and the line splits after
  // "plain ". Colour 12 already passes on black, so the palette value is expected untouched.
  const QList<PipeRun> runs{{.start = 6, .end = 9, .fg = 12, .bg = 0}};
  const StyledRuns painted = paintPipeRuns(line, runs, paint.styler(), RunStyle{});
  ASSERT_EQ(painted.size(), 2);
  EXPECT_EQ(painted[0].text, u"plain ");
  EXPECT_EQ(painted[0].style, text);
  EXPECT_EQ(painted[1].style.colour, kPipePalette[12]);
  EXPECT_EQ(paintPipeRuns(line, {}, paint.styler(), RunStyle{}), line);
}

TEST(ThemeProviders, TheKindChoosesThePresetOrTheCustomTheme) {
  auto prefs = std::make_shared<PrefsStore>();
  ProviderContainer scope({prefsProvider.overrideWithValue(prefs)});
  QList<WendrickTheme> shown;
  auto sub = scope.listen<WendrickTheme>(wendrickThemeProvider,
                                         [&](const WendrickTheme& t) { shown.append(t); });
  EXPECT_EQ(scope.read(wendrickThemeProvider), WendrickTheme());
  const auto custom = WendrickTheme::customDefault().copyWith({.link = 0xFF112233});
  // Editing the custom theme while another kind is chosen changes nothing shown.
  scope.notifier<CustomThemeNotifier>(customThemeProvider).set(custom);
  // This also shows that listening makes no call at the start. The edit is saved all the same, as
  // the decoded preference proves.
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(WendrickTheme::decodeCustom(prefs->customTheme()), custom);
  scope.notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(WendrickThemeKind::custom);
  EXPECT_EQ(scope.read(wendrickThemeProvider), custom);
  scope.notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(WendrickThemeKind::black);
  EXPECT_EQ(scope.read(wendrickThemeProvider).kind(), WendrickThemeKind::black);
  // One call for the switch to custom and one for black; the edit made earlier adds none.
  EXPECT_EQ(shown.size(), 2);
}

}  // namespace
}  // namespace lw
