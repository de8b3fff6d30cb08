/*
 * Edits the custom theme through a painted preview, a contrast warning and a row for each colour.
 * Data runs in a circle: a row opens the colour dialog, the chosen colour goes through the row's
 * change function into a copy of the theme, apply hands that to the custom theme's notifier, and
 * the watch on the provider calls rebuild. rebuild reads the theme again and remakes the rows,
 * because each row holds the colour it was built with. In the dialog, the picker and the hex field
 * edit one shared colour, which reaches the screen when Apply is pressed.
 */
#include "app/screens/settings/theme_editor_screen.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/screens/message/message_header.h"
#include "app/screens/settings/setting_fields.h"
#include "app/screens/settings/settings_section.h"
#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "app/widgets/color_picker.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/editor_page_header.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"

namespace lw {

namespace {
namespace theme_editor_screen_detail {

using Fields = WendrickTheme::Fields;
using Changes = WendrickTheme::Changes;

// Ties together what one colour needs: its name, its label method, where to read it in Fields and
// where to set it in Changes. With member pointers rebuild handles these colours in one loop,
// without code for each.
struct NamedColor {
  const char* field;
  QString (AppLocalizations::*label)() const;
  Argb Fields::*get;
  std::optional<Argb> Changes::*set;
};

// One name gives both the text and the two member pointers, so it must exist in Fields and in
// Changes alike. The text ends up in the row's object name: link becomes "theme-color-link".
#define LW_THEME_COLOR(name, label)                                \
  NamedColor {                                                     \
#name, &AppLocalizations::label, &Fields::name, &Changes::name \
  }

// The order here is the order of the rows on the screen; the same holds for the two lists below.
const QList<NamedColor> kReaderColors = {
    LW_THEME_COLOR(messageBackground, themeColorMessageBackground),
    LW_THEME_COLOR(messageHeaderBackground, themeColorMessageHeaderBackground),
    LW_THEME_COLOR(messageForeground, themeColorMessageText),
    LW_THEME_COLOR(messageFooterForeground, themeColorMessageFooterText),
    LW_THEME_COLOR(link, themeColorLink),
    LW_THEME_COLOR(searchHit, themeColorSearchHit),
    LW_THEME_COLOR(splitDivider, themeColorSplitDivider)};
const QList<NamedColor> kListColors = {
    LW_THEME_COLOR(rowEven, themeColorRowEven), LW_THEME_COLOR(rowOdd, themeColorRowOdd),
    LW_THEME_COLOR(rowForeground, themeColorRowText),
    LW_THEME_COLOR(rowSelectedBackground, themeColorSelectedBackground),
    LW_THEME_COLOR(rowSelectedForeground, themeColorSelectedText)};
const QList<NamedColor> kAccentColors = {
    LW_THEME_COLOR(starred, themeColorStarred),
    LW_THEME_COLOR(scorePositive, themeColorScorePositive),
    LW_THEME_COLOR(scoreNegative, themeColorScoreNegative),
    LW_THEME_COLOR(scorePositiveSelected, themeColorScorePositiveSelected),
    LW_THEME_COLOR(scoreNegativeSelected, themeColorScoreNegativeSelected)};

#undef LW_THEME_COLOR

// The contrast ratio below which a pair counts as hard to read; exactly 3.0 still passes.
constexpr double kMinContrast = 3.0;
// The preview's measures. The rectangle methods and sizeHint both build on them, so a new block or
// changed spacing has to be entered in both.
constexpr int kRowHeight = 22;
constexpr int kBandHeight = 12;
constexpr int kLineHeight = 18;
constexpr int kPad = 4;
const QString kSampleLink = QStringLiteral("https://example.org/larkwing");
const QStringList kQuotePrefixes = {QStringLiteral("AB"), QStringLiteral("CD"),
                                    QStringLiteral("EF"), QStringLiteral("GH")};

QIcon swatchIcon(Argb color, const QColor& border) {
  QPixmap pixmap(32, 32);
  // A new pixmap has undefined contents. Clearing it also leaves the area outside the rounded
  // corners transparent.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(border, 1));
  p.setBrush(toQColor(color));
  // The half pixel offset centres the 1 wide pen on whole pixels: from 0.5 with a width of 31 the
  // outline fills the 32 pixels exactly.
  p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 4, 4);
  return QIcon(pixmap);
}

}  // namespace theme_editor_screen_detail
}  // namespace

using namespace theme_editor_screen_detail;

QString themeKindLabel(const AppLocalizations& t, WendrickThemeKind kind) {
  switch (kind) {
    case WendrickThemeKind::white:
      return t.themeWhite();
    case WendrickThemeKind::black:
      return t.themeBlack();
    case WendrickThemeKind::blue:
      return t.themeBlue();
    case WendrickThemeKind::custom:
      return t.themeCustom();
  }
  // Reached for a value outside the enum; the label is then empty.
  return {};
}

// True as soon as one foreground and background pair of the theme falls short.
bool themeHasLowContrast(const WendrickTheme& theme) {
  for (const auto& [foreground, background] : theme.contrastPairs()) {
    if (contrastRatio(foreground, background) < kMinContrast) return true;
  }
  return false;
}

// ---- The colour dialog -------------------------------------------------------------------------

ColorPickerDialog::ColorPickerDialog(const AppLocalizations& t, const QString& title, Argb initial,
                                     bool alphaEnabled, QWidget* parent)
    : QDialog(parent), _alphaEnabled(alphaEnabled), _color(0) {
  setObjectName(QStringLiteral("colorPickerDialog"));
  setWindowTitle(title);
  // Set in the body because clamped depends on _alphaEnabled.
  _color = clamped(initial);
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // No tab stop of its own: it scrolls to whichever control takes the focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  // A layout of its own keeps the picker's place above the hex row, so makePicker can put a new
  // one there at any time.
  _pickerSlot = new QVBoxLayout;
  column->addLayout(_pickerSlot);
  auto* hexRow = new QHBoxLayout;
  auto* hexLabel = new QLabel(withMnemonic(t.themeColorHexLabel()), content);
  _hex = new QLineEdit(colorHex(_color), content);
  _hex->setObjectName(QStringLiteral("colorHex"));
  _hex->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  hexLabel->setBuddy(_hex);
  hexRow->addWidget(hexLabel);
  hexRow->addWidget(_hex, 1);
  column->addLayout(hexRow);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(withMnemonic(commonCancel(t)), this);
  _cancel->setObjectName(QStringLiteral("colorCancel"));
  _cancel->setAutoDefault(false);
  _apply = new QPushButton(withMnemonic(t.commonApply()), this);
  _apply->setObjectName(QStringLiteral("colorApply"));
  _apply->setAutoDefault(false);
  // Enter in the hex field applies the colour.
  _apply->setDefault(true);
  actions->addWidget(_cancel);
  actions->addWidget(_apply);
  outer->addLayout(actions);
  // Has to come after the hex field and both buttons exist, since makePicker links them into the
  // tab order.
  makePicker();
  // textEdited fires for typing but not for setText. When fromPicker writes the hex text, the
  // picker in use is therefore not replaced under the user's hand.
  connect(_hex, &QLineEdit::textEdited, this, &ColorPickerDialog::fromHex);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Cancelling or closing never gets here, so _chosen stays unset and the screen changes nothing.
  connect(_apply, &QPushButton::clicked, this, [this] {
    _chosen = _color;
    accept();
  });
  content->setMinimumWidth(ColorPicker::kDefaultWidth + 8);
  resize(ColorPicker::kDefaultWidth + 60, 560);
}

// Without alpha the top byte is forced to full: 0x80112233 becomes 0xFF112233. Each colour that
// enters the dialog passes through here, from the caller, the picker or the hex field.
Argb ColorPickerDialog::clamped(Argb color) const {
  return _alphaEnabled ? color : (color | 0xFF000000u);
}

// Puts a fresh picker showing _color in the slot, at the start and after each valid hex entry.
void ColorPickerDialog::makePicker() {
  if (_picker) {
    // Deletion waits for the event loop, so the old picker is hidden to keep it from showing next
    // to the new one.
    _picker->hide();
    _picker->deleteLater();
  }
  _picker = new ColorPicker(toQColor(_color), _alphaEnabled, this);
  // Marks which picker this is; fromHex raises the number before each replacement.
  _picker->setProperty("revision", _revision);
  _pickerSlot->addWidget(_picker);
  connect(_picker, &ColorPicker::colorChanged, this, &ColorPickerDialog::fromPicker);
  // A new picker joins the tab order at its place: area, hue, alpha, then the hex field.
  QWidget* last = _picker->hueSlider();
  setTabOrder(_picker->area(), last);
  // There is no alpha slider when alpha is off, and the hue slider then leads straight to the hex
  // field.
  if (QWidget* alpha = _picker->alphaSlider()) {
    setTabOrder(last, alpha);
    last = alpha;
  }
  setTabOrder(last, _hex);
  setTabOrder(_hex, _cancel);
  setTabOrder(_cancel, _apply);
}

// Takes the picker's colour and updates the hex text. The picker itself already shows the colour
// and is left alone.
void ColorPickerDialog::fromPicker(const QColor& color) {
  _color = clamped(color.rgba());
  _hex->setText(colorHex(_color));
}

void ColorPickerDialog::fromHex(const QString& text) {
  const std::optional<Argb> parsed = parseColorHex(text);
  // Half-typed text does not parse and is ignored, so the last valid colour stays and is what
  // Apply would return.
  if (!parsed) return;
  _color = clamped(*parsed);
  ++_revision;
  makePicker();
}

// ---- The preview -------------------------------------------------------------------------------

ThemePreview::ThemePreview(const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _texts(texts) {
  setObjectName(QStringLiteral("themePreview"));
  // The height is fixed because the painted blocks have fixed heights; extra width goes to the
  // texts.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemePreview::setTheme(const WendrickTheme& theme, HeaderLabelStyle labels) {
  // Compared before _theme is overwritten. The number of quote colours is the one part of a theme
  // that changes the height, so the layout is asked to measure again just for that.
  const bool resized = theme.fields().quoteCycle.size() != _theme.fields().quoteCycle.size();
  _theme = theme;
  _labels = labels;
  if (resized) updateGeometry();
  update();
}

// The offset of 1 and the width less 2 leave room for the frame. Row 4 starts at 1 + 4 * 22 = 89
// and ends at 110.
QRect ThemePreview::rowRect(int index) const {
  return QRect(1, 1 + index * kRowHeight, width() - 2, kRowHeight);
}

// QRect's bottom is the last pixel inside, hence the + 1: the band covers 111 to 122. The blocks
// below are chained the same way, each starting from the one above it.
QRect ThemePreview::bandRect() const {
  return QRect(1, rowRect(4).bottom() + 1, width() - 2, kBandHeight);
}

// Two text lines with padding, 2 * 18 + 2 * 4 = 44 high, from 123 to 166.
QRect ThemePreview::headerRect() const {
  return QRect(1, bandRect().bottom() + 1, width() - 2, 2 * kLineHeight + 2 * kPad);
}

QRect ThemePreview::bodyRect() const {
  // Under the 1.5 high divider.
  const int top = headerRect().bottom() + 1 + 2;
  // One line for the body text, one for each quote colour and one for the link.
  const int lines = 2 + int(_theme.fields().quoteCycle.size());
  return QRect(1, top, width() - 2, lines * kLineHeight + 2 * kPad);
}

// Adds up the same blocks as the rectangle methods, plus 1 at each end for the frame. With four
// quote colours the body has 6 lines and is 116 high, so the total is 1 + 110 + 12 + 44 + 2 + 116
// + 1 = 286.
QSize ThemePreview::sizeHint() const {
  const int lines = 2 + int(_theme.fields().quoteCycle.size());
  const int height = 1 + 5 * kRowHeight + kBandHeight + (2 * kLineHeight + 2 * kPad) + 2 +
                     (lines * kLineHeight + 2 * kPad) + 1;
  return QSize(360, height);
}

QSize ThemePreview::minimumSizeHint() const {
  // The height may not shrink below the hint, or the lower blocks would be cut off; the texts are
  // elided when the width does.
  return QSize(200, sizeHint().height());
}

// Paints the blocks from top to bottom and the frame last, using the theme being edited for
// everything but the frame, which takes its colour from the widget's palette.
void ThemePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Fields& f = _theme.fields();
  const QFont mono11 = monospaceFont(11);
  const QFont mono12 = monospaceFont(12);
  QFont subjectFont = font();
  subjectFont.setPixelSize(13);
  auto elided = [](const QFont& font, const QString& text, int width) {
    // The room left can turn out negative in a narrow widget; it is then treated as 0.
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, width));
  };

  // The list rows.
  struct Row {
    Argb background;
    Argb text;
    QString score;
    bool starred;
  };
  // Three unselected rows with stripes 0 to 2 and two selected ones, so that both score colours
  // are seen on a plain and on a selected background. The text colour applies to the score, the
  // sender and the subject alike.
  const Row rows[] = {
      {_theme.rowStripe(0), f.rowForeground, QString(), true},
      {_theme.rowStripe(1), f.scorePositive, QStringLiteral("+5"), false},
      {_theme.rowStripe(2), f.scoreNegative, QStringLiteral("\u22125"), false},
      {f.rowSelectedBackground, f.scorePositiveSelected, QStringLiteral("+5"), false},
      {f.rowSelectedBackground, f.scoreNegativeSelected, QStringLiteral("\u22125"), false}};
  for (int i = 0; i < 5; ++i) {
    const QRect r = rowRect(i);
    p.fillRect(r, toQColor(rows[i].background));
    const QRect inner = r.adjusted(6, 0, -6, 0);
    // Each row is filled from the right: right is the last free pixel and moves left past each
    // part and its gap. With right at 352, a score 14 wide covers 339 to 352 and right becomes 352
    // - 14 - 8 = 330.
    int right = inner.right();
    if (rows[i].starred) {
      QFont star = mono11;
      star.setWeight(QFont::Bold);
      const int w = QFontMetrics(star).horizontalAdvance(QStringLiteral(" *"));
      p.setFont(star);
      p.setPen(toQColor(f.starred));
      p.drawText(QRect(right - w + 1, r.top(), w, r.height()), Qt::AlignVCenter,
                 QStringLiteral(" *"));
      right -= w + 4;
    }
    p.setFont(mono11);
    p.setPen(toQColor(rows[i].text));
    if (!rows[i].score.isEmpty()) {
      const int w = QFontMetrics(mono11).horizontalAdvance(rows[i].score);
      p.drawText(QRect(right - w + 1, r.top(), w, r.height()), Qt::AlignVCenter, rows[i].score);
      right -= w + 8;
    }
    const QString from = _texts.themePreviewFrom();
    const int fromWidth = QFontMetrics(mono11).horizontalAdvance(from);
    p.drawText(QRect(right - fromWidth + 1, r.top(), fromWidth, r.height()), Qt::AlignVCenter,
               from);
    right -= fromWidth + 8;
    p.setFont(subjectFont);
    // The subject comes last and gets whatever width the other parts have left.
    p.drawText(QRect(inner.left(), r.top(), right - inner.left(), r.height()), Qt::AlignVCenter,
               elided(subjectFont, _texts.themePreviewSubject(), right - inner.left()));
  }

  // The split divider band.
  const QRect band = bandRect();
  p.fillRect(band, toQColor(f.messageBackground));
  p.fillRect(QRect(band.left(), band.center().y(), band.width(), 1), toQColor(f.splitDivider));

  // The header block.
  const QRect header = headerRect();
  p.fillRect(header, toQColor(f.messageHeaderBackground));
  const QString lines[] = {_texts.messagesHeaderFrom(_texts.themePreviewFrom()),
                           _texts.messagesHeaderSubject(_texts.themePreviewSubject())};
  const QFont labelFont = headerLabelFont(mono11, _labels);
  p.setPen(toQColor(f.messageForeground));
  for (int i = 0; i < 2; ++i) {
    const QRect line(header.left() + 6, header.top() + kPad + i * kLineHeight, header.width() - 12,
                     kLineHeight);
    // Label and rest are drawn in different fonts, so the label is measured in its own font and
    // the rest starts where it ends.
    const auto [label, rest] = splitHeaderLabel(lines[i]);
    p.setFont(labelFont);
    const QString shownLabel = elided(labelFont, label, line.width());
    p.drawText(line, Qt::AlignVCenter, shownLabel);
    const int used = QFontMetrics(labelFont).horizontalAdvance(shownLabel);
    p.setFont(mono11);
    // If the label takes the whole line, the width left for the rest is 0 or less, which elided
    // handles.
    p.drawText(line.adjusted(used, 0, 0, 0), Qt::AlignVCenter,
               elided(mono11, rest, line.width() - used));
  }

  // The divider: 1.5 high, the message text at 45 %.
  QColor divider = toQColor(f.messageForeground);
  divider.setAlphaF(0.45f);
  p.fillRect(QRectF(1, header.bottom() + 1, width() - 2, 1.5), divider);

  // The body block.
  const QRect body = bodyRect();
  p.fillRect(body, toQColor(f.messageBackground));
  p.setFont(mono12);
  int y = body.top() + kPad;
  // Draws one line and moves y down by its height, so the order of the calls is the order on the
  // widget.
  auto bodyLine = [&](const QString& text, Argb color, bool underline) {
    QFont font = mono12;
    font.setUnderline(underline);
    p.setFont(font);
    p.setPen(toQColor(color));
    const QRect line(body.left() + 6, y, body.width() - 12, kLineHeight);
    p.drawText(line, Qt::AlignVCenter, elided(font, text, line.width()));
    y += kLineHeight;
  };
  bodyLine(_texts.themePreviewBody(), f.messageForeground, false);
  for (int i = 0; i < f.quoteCycle.size(); ++i) {
    // The four prefixes repeat: a fifth quote colour is shown with "AB" again.
    bodyLine(kQuotePrefixes[i % 4] + QStringLiteral("> ") + _texts.themePreviewQuote(),
             f.quoteCycle[i], false);
  }
  bodyLine(kSampleLink, f.link, true);

  // The frame.
  p.setPen(QPen(palette().color(QPalette::Mid), 1));
  p.setBrush(Qt::NoBrush);
  // drawRect with a pen 1 wide reaches one pixel past the rectangle's width and height, so both
  // are reduced by 1 to keep the right and bottom edges inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- The screen --------------------------------------------------------------------------------

ThemeEditorScreen::ThemeEditorScreen(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _watch(new WidgetWatch(this, scope)), _texts(uiTexts(scope)) {
  setObjectName(QStringLiteral("themeEditorScreen"));
  // The window the editor opens in takes this title.
  setWindowTitle(_texts.themeEditorTitle());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  EditorPageHeader* bar = settingsAppBar(_texts.themeEditorTitle(), this);
  _startFrom = new QToolButton(bar);
  _startFrom->setObjectName(QStringLiteral("themeStartFrom"));
  _startFrom->setText(withMnemonic(_texts.themeEditorStartFrom()));
  _startFrom->setToolTip(_texts.themeEditorStartFrom());
  _startFrom->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(_startFrom);
  // The built-in themes alone are offered; custom is what is being edited.
  for (WendrickThemeKind kind :
       {WendrickThemeKind::white, WendrickThemeKind::black, WendrickThemeKind::blue}) {
    QAction* action = menu->addAction(themeSwatchIcon(WendrickTheme::forKind(kind)),
                                      themeKindLabel(_texts, kind));
    action->setObjectName(QStringLiteral("themeStartFrom-") + enumName(kind));
    // kind is captured by value, since the loop variable is gone by the time an entry is chosen.
    connect(action, &QAction::triggered, this, [this, kind] { startFrom(kind); });
  }
  _startFrom->setMenu(menu);
  bar->addButton(_startFrom);
  column->addWidget(bar);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("themeEditorScroll"));
  scroll->setAccessibleName(_texts.themeEditorTitle());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(12, 8, 12, 12);
  _preview = new ThemePreview(_texts, content);
  list->addWidget(_preview);

  _warning = new QWidget(content);
  _warning->setObjectName(QStringLiteral("theme-low-contrast"));
  auto* warningLine = new QHBoxLayout(_warning);
  warningLine->setContentsMargins(0, 4, 0, 4);
  auto* icon = new QLabel(_warning);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(18, 18));
  auto* warningText = new QLabel(_texts.themeEditorLowContrast(), _warning);
  warningText->setWordWrap(true);
  QPalette errorPalette = warningText->palette();
  // A fixed colour for the warning text, which stays the same whatever theme is being edited.
  errorPalette.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x20));
  warningText->setPalette(errorPalette);
  warningLine->addWidget(icon);
  warningLine->addWidget(warningText, 1);
  list->addWidget(_warning);

  _use = new QPushButton(withMnemonic(_texts.themeEditorUse()), content);
  _use->setObjectName(QStringLiteral("theme-use"));
  _use->setAutoDefault(false);
  _use->setDefault(true);
  list->addWidget(_use, 0, Qt::AlignLeft);
  // Makes the custom theme the one in use. The watch on the theme kind then runs rebuild, which
  // hides this button.
  connect(_use, &QPushButton::clicked, this, [this] {
    _watch->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider)
        .set(WendrickThemeKind::custom);
  });

  // The rows have a container of their own, so rebuild can empty it without touching the preview,
  // the warning or the button above.
  _rows = new QWidget(content);
  _rowsLayout = new QVBoxLayout(_rows);
  _rowsLayout->setContentsMargins(0, 0, 0, 0);
  _rowsLayout->setSpacing(2);
  list->addWidget(_rows);
  list->addStretch(1);
  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  // Any of the three values changes what is shown: the colours, whether the use button is needed,
  // or the style of the header labels in the preview. All lead to the same full rebuild.
  _watch->watch<WendrickTheme>(customThemeProvider, [this](const WendrickTheme&) { rebuild(); });
  _watch->watch<WendrickThemeKind>(themeKindProvider,
                                   [this](const WendrickThemeKind&) { rebuild(); });
  _watch->watch<HeaderLabelStyle>(headerLabelStyleProvider,
                                  [this](const HeaderLabelStyle&) { rebuild(); });
  // The first fill; the preview, warning, button and row container must exist by now.
  rebuild();
}

// Works on a copy, so the list passed in is untouched. An index outside the list returns the copy
// unchanged.
QList<Argb> ThemeEditorScreen::replaced(const QList<Argb>& list, int index, Argb color) {
  QList<Argb> out = list;
  if (index >= 0 && index < out.size()) out[index] = color;
  return out;
}

// Both the presets and the colour rows store their result through here; the screen itself is
// refreshed by the watch on the provider, not by the caller.
void ThemeEditorScreen::apply(const WendrickTheme& theme) {
  _watch->notifier<CustomThemeNotifier>(customThemeProvider).set(theme);
}

void ThemeEditorScreen::startFrom(WendrickThemeKind preset) {
  // Replaces the whole custom theme with the preset's colours, including any edited before. The
  // kind is set back to custom, as the copy would otherwise carry the preset's.
  apply(WendrickTheme::forKind(preset).copyWith({.kind = WendrickThemeKind::custom}));
  // The notice is optional: with no sink set, the theme is still replaced.
  if (const NoticeSink sink = _scope.read(noticeProvider))
    sink(this, _texts.themeEditorStartedFrom(themeKindLabel(_texts, preset)));
}

QStringList ThemeEditorScreen::rowNames() const {
  QStringList out;
  for (QToolButton* row : _rows->findChildren<QToolButton*>()) {
    // The prefix picks out the colour rows, whose names start with "theme-color-", "theme-quote-"
    // or "theme-shade-".
    if (row->objectName().startsWith(QStringLiteral("theme-"))) out << row->objectName();
  }
  return out;
}

// Brings the whole screen in line with the current theme. It keeps nothing from the previous rows,
// so it can run at any time and however many quote colours the theme has.
void ThemeEditorScreen::rebuild() {
  const WendrickTheme theme = _watch->read(customThemeProvider);
  _preview->setTheme(theme, _watch->read(headerLabelStyleProvider));
  _warning->setVisible(themeHasLowContrast(theme));
  // Offered while another theme is in use; with the custom one active the button has nothing to
  // do.
  _use->setVisible(_watch->read(themeKindProvider) != WendrickThemeKind::custom);

  while (QLayoutItem* item = _rowsLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // The old rows live until the event loop deletes them and are hidden so they do not show
      // among the new ones.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const Fields& f = theme.fields();
  const QList<std::pair<QString, const QList<NamedColor>*>> groups = {
      {_texts.themeSectionReader(), &kReaderColors},
      {_texts.themeSectionList(), &kListColors},
      {_texts.themeSectionAccents(), &kAccentColors}};
  for (const auto& [heading, colors] : groups) {
    addHeading(heading);
    for (const NamedColor& c : *colors) {
      // The member pointer is copied out so that the change function can hold it by value.
      auto set = c.set;
      addColorRow(QStringLiteral("theme-color-") + QString::fromLatin1(c.field),
                  (_texts.*c.label)(), f.*c.get, false, [set](const WendrickTheme& t, Argb color) {
                    // Just this one field is given a value, so the copy differs from the theme in
                    // a single colour.
                    Changes changes;
                    changes.*set = color;
                    return t.copyWith(changes);
                  });
    }
  }
  addHeading(_texts.themeSectionQuotes());
  // Names and labels count from 1, the list from 0: "theme-quote-1" edits quoteCycle[0].
  for (int i = 0; i < f.quoteCycle.size(); ++i) {
    addColorRow(QStringLiteral("theme-quote-") + QString::number(i + 1),
                _texts.themeColorQuote(i + 1), f.quoteCycle[i], false,
                [i](const WendrickTheme& t, Argb color) {
                  // The list is one field of the theme, so a single changed colour means passing a
                  // whole new list, taken from the theme handed in.
                  return t.copyWith({.quoteCycle = replaced(t.fields().quoteCycle, i, color)});
                });
  }
  addHeading(_texts.themeSectionEditorQuotes());
  for (int i = 0; i < f.editorQuoteShades.size(); ++i) {
    // The shades are the rows that allow alpha; the others pass false and always yield opaque
    // colours.
    addColorRow(QStringLiteral("theme-shade-") + QString::number(i + 1),
                _texts.themeColorEditorQuote(i + 1), f.editorQuoteShades[i], true,
                [i](const WendrickTheme& t, Argb color) {
                  return t.copyWith(
                      {.editorQuoteShades = replaced(t.fields().editorQuoteShades, i, color)});
                });
  }
}

void ThemeEditorScreen::addHeading(const QString& text) {
  auto* heading = new QLabel(text, _rows);
  heading->setObjectName(QStringLiteral("themeSectionHeading"));
  QFont title = heading->font();
  // Scaled from the label's own font, so the heading follows the user's font size: 10 points
  // become 12.
  title.setPointSizeF(title.pointSizeF() * 1.2);
  heading->setFont(title);
  // The accent colour of the application palette (its link colour follows the theme).
  heading->setForegroundRole(QPalette::Link);
  heading->setContentsMargins(0, 10, 0, 2);
  _rowsLayout->addWidget(heading);
}

// change says how a chosen colour turns into a theme. The row knows nothing else about which
// colour it stands for, so one method serves single colours and list entries.
void ThemeEditorScreen::addColorRow(
    const QString& name, const QString& label, Argb color, bool alpha,
    std::function<WendrickTheme(const WendrickTheme&, Argb)> change) {
  // A flat button with its swatch and texts from the leading edge. No style sheet: a widget
  // with one keeps the palette of the moment it was styled, and the rows are built while the
  // program's colours are still changing to the theme just chosen.
  auto* row = new QToolButton(_rows);
  row->setObjectName(name);
  row->setAutoRaise(true);
  row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row->setFocusPolicy(Qt::StrongFocus);
  row->setIcon(swatchIcon(color, palette().color(QPalette::Mid)));
  row->setIconSize(QSize(32, 32));
  row->setText(label + QLatin1Char('\n') + colorHex(color));
  // The hex value is also kept as a property, where it can be read without taking the two-line
  // text apart.
  row->setProperty("colorHex", colorHex(color));
  row->setAccessibleName(label);
  row->setAccessibleDescription(colorHex(color));
  _rowsLayout->addWidget(row);
  // Everything is captured by value, because the arguments are gone when the click comes.
  connect(row, &QToolButton::clicked, this,
          [this, label, color, alpha, change] { pickColor(label, color, alpha, change); });
}

void ThemeEditorScreen::pickColor(const QString& label, Argb color, bool alpha,
                                  std::function<WendrickTheme(const WendrickTheme&, Argb)> change) {
  // One colour dialog at a time; clicks are ignored until finished has cleared the pointer.
  if (_dialog) return;
  // The change applies to the theme the row was built from, the current custom theme.
  const WendrickTheme theme = _watch->read(customThemeProvider);
  _dialog = new ColorPickerDialog(_texts, label, color, alpha, this);
  _dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Guards the handler against a dialog that is already destroyed; that case counts as nothing
  // chosen.
  QPointer<ColorPickerDialog> dialog = _dialog;
  // The theme is captured as it was when the dialog opened, so the result is that theme with the
  // one colour changed.
  connect(_dialog, &QDialog::finished, this, [this, dialog, theme, change](int) {
    const std::optional<Argb> chosen = dialog ? dialog->chosen() : std::nullopt;
    // Cleared before apply, since the dialog deletes itself on close and the next click must be
    // able to open a new one.
    _dialog = nullptr;
    if (chosen) apply(change(theme, *chosen));
  });
  _dialog->open();
}

}  // namespace lw
