/*
 * Lays out the look settings and binds the controls to stored preferences in both directions: a
 * pick is written through the provider's notifier, and a change of the provider is drawn back into
 * the control. Combo boxes translate between item index and enum value through the constant lists,
 * whose order must match the item labels. Where several values decide one picture, as with the
 * sizes and the font preview, their watchers share a show method that reads everything afresh. The
 * add methods run in the order in which the constructor calls them, and showSizes() already runs
 * before the font rows exist.
 */
#include "app/screens/settings/look_section.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/screens/message/body_font_preview.h"
#include "app/screens/settings/desktop_section.h"
#include "app/screens/settings/setting_fields.h"
#include "app/screens/settings/theme_editor_screen.h"
#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "app/widgets/app_icons.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_format.h"
#include "backend/locale/date_stamps.h"
#include "backend/settings/setting_field_rules.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"

namespace lw {

namespace {
namespace look_section_detail {

// custom has to stay at index 3: addThemeRows() draws the icons 0 to 2 once from fixed themes and
// redraws icon 3 whenever the custom theme changes.
const QList<WendrickThemeKind> kThemeKinds = {WendrickThemeKind::white, WendrickThemeKind::black,
                                              WendrickThemeKind::blue, WendrickThemeKind::custom};
const QList<HeaderLabelStyle> kLabelStyles = {HeaderLabelStyle::regular, HeaderLabelStyle::bold,
                                              HeaderLabelStyle::italic};
// Gives the combo box its item order. showDateSamples() walks the same list, so item i gets the
// sample of kDateStyles[i].
const QList<DateStyle> kDateStyles = {DateStyle::dayMonth,     DateStyle::dayMonthYear,
                                      DateStyle::dayMonthName, DateStyle::dayMonthNameYear,
                                      DateStyle::system,       DateStyle::custom};
// Must keep the order of the labels passed to addChoice() in the constructor; index 2, for
// example, is ru here and "Русский" there.
const QList<AppLanguageChoice> kLanguages = {AppLanguageChoice::system, AppLanguageChoice::en,
                                             AppLanguageChoice::ru,     AppLanguageChoice::nl,
                                             AppLanguageChoice::es,     AppLanguageChoice::ca};
const QList<BodyFont> kFonts = {BodyFont::bundledMono, BodyFont::platformMono,
                                BodyFont::platformSans, BodyFont::custom};
// Indexed by segment id: 0 stores no fraction, and 1 to 3 store a quarter, a third and a half.
// splitSegmentFor() dereferences the entries from 1 on, so just the first may be empty.
const QList<std::optional<double>> kSplitValues = {std::nullopt, 0.25, 1.0 / 3.0, 0.5};

// Bounds for both the list and the body text size. At 12 the minus button is disabled, at 28 the
// plus button.
constexpr int kMinSize = 12;
constexpr int kMaxSize = 28;
// storePattern() cuts longer text to this many UTF-16 units.
constexpr int kPatternLimit = 64;
const QString kListPatternDefault = QStringLiteral("dd/MM/yy HH:mm");
const QString kHeaderPatternDefault = QStringLiteral("dd/MM/yyyy HH:mm:ss");

// An empty sample is passed while the items are being created, and the real one once
// showDateSamples() runs. The switch has no default branch, so a compiler can warn about a style
// that is not handled; the return after it covers values outside the enum.
QString dateStyleLabel(const AppLocalizations& t, DateStyle style, const QString& sample) {
  switch (style) {
    case DateStyle::dayMonth:
      return t.dateStyleDayMonth(sample);
    case DateStyle::dayMonthYear:
      return t.dateStyleDayMonthYear(sample);
    case DateStyle::dayMonthName:
      return t.dateStyleDayMonthName(sample);
    case DateStyle::dayMonthNameYear:
      return t.dateStyleDayMonthNameYear(sample);
    case DateStyle::system:
      return t.dateStyleSystem(sample);
    case DateStyle::custom:
      return t.dateStyleCustom(sample);
  }
  return {};
}

// The visible text is a bare sign, or empty on the follow button, so the tooltip also serves as
// the name given to screen readers.
QToolButton* sizeButton(const QString& name, const QString& text, const QString& tooltip,
                        QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  return button;
}

// Rounds as the step buttons do, so the number shown is the one a step starts from: 14.5 shows as
// 15, and minus then gives 14.
QString wholeText(double size) {
  return QString::number(int(std::lround(size)));
}

}  // namespace look_section_detail
}  // namespace

using namespace look_section_detail;

int LookSection::splitSegmentFor(std::optional<double> fraction) {
  if (!fraction) return 0;
  for (int i = 1; i < kSplitValues.size(); ++i) {
    if (std::abs(*kSplitValues[i] - *fraction) <= 0.005) return i;
  }
  return -1;
}

// _moment is taken once, before the rows are built, so the date samples and the pattern examples
// all format the same time and can be compared.
LookSection::LookSection(const SettingsContext& context, bool includeDesktop, QWidget* parent)
    : SettingsSection(context, QStringLiteral("lookSection"),
                      uiTexts(*context.scope).settingsSectionLook(), parent),
      _moment(QDateTime::currentDateTime()) {
  const AppLocalizations& t = texts();
  addThemeRows();
  addDateRows();

  // The languages are named in their own words, so a reader can find theirs whatever language the
  // interface is in; the system entry is translated.
  QComboBox* language = addChoice(
      QStringLiteral("language"), t.settingsLanguage(), std::nullopt,
      {t.settingsLanguageSystem(), QStringLiteral("English"), QStringLiteral("Русский"),
       QStringLiteral("Nederlands"), QStringLiteral("Español"), QStringLiteral("Català")});
  watch().follow<AppLanguageChoice>(appLanguageProvider,
                                    [language](const AppLanguageChoice& choice) {
                                      const QSignalBlocker quiet(language);
                                      language->setCurrentIndex(kLanguages.indexOf(choice));
                                    });
  // activated reports a pick by the user and is not emitted by setCurrentIndex(), so the update
  // above does not write the value back.
  connect(language, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kLanguages.size()) return;
    watch().notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider).set(kLanguages[index]);
  });

  addSizeRows();
  addFontRows();
  addSplitRow();

  if (includeDesktop) {
    _desktop = new DesktopSection(context, this);
    // The nested section goes in as a single row and looks after its own rows, including hiding
    // them.
    addRow(_desktop);
  }

  // Both entries point to providers of the same type, which lets one loop body bind the two
  // switches. A further entry needs the same tuple type.
  for (auto [key, provider, title, subtitle] :
       {std::tuple{QStringLiteral("group_counters_read"), &groupCountersShowReadProvider,
                   t.settingsGroupCountersRead(), t.settingsGroupCountersReadSubtitle()},
        std::tuple{QStringLiteral("group_list_compact"), &groupListCompactProvider,
                   t.settingsGroupListCompact(), t.settingsGroupListCompactSubtitle()}}) {
    QCheckBox* box = addSwitch(key, title, subtitle);
    // The lambda below captures this plain pointer by value, since provider names an element of a
    // tuple that is gone after the loop.
    const NotifierProvider<PrefNotifier<bool>>* p = provider;
    watch().follow<bool>(*p, [box](const bool& on) {
      const QSignalBlocker quiet(box);
      box->setChecked(on);
    });
    connect(box, &QCheckBox::clicked, this,
            [this, p](bool on) { watch().notifier<PrefNotifier<bool>>(*p).set(on); });
  }
}

void LookSection::addThemeRows() {
  const AppLocalizations& t = texts();
  QStringList labels;
  for (WendrickThemeKind kind : kThemeKinds) labels << themeKindLabel(t, kind);
  _theme = addChoice(QStringLiteral("theme"), t.settingsTheme(), std::nullopt, labels);
  _theme->setIconSize(QSize(36, 16));
  // Covers the three fixed themes, whose swatches do not change; the custom one is drawn by the
  // follower below.
  for (int i = 0; i < 3; ++i)
    _theme->setItemIcon(i, themeSwatchIcon(WendrickTheme::forKind(kThemeKinds[i])));
  // Followed apart from the chosen kind, so an edit of the custom theme refreshes its swatch even
  // while another theme is in use.
  watch().follow<WendrickTheme>(customThemeProvider, [this](const WendrickTheme& custom) {
    _theme->setItemIcon(3, themeSwatchIcon(custom));
  });
  watch().follow<WendrickThemeKind>(themeKindProvider, [this](const WendrickThemeKind& kind) {
    const QSignalBlocker quiet(_theme);
    _theme->setCurrentIndex(kThemeKinds.indexOf(kind));
  });
  connect(_theme, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kThemeKinds.size()) return;
    watch().notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kThemeKinds[index]);
  });

  addLink(QStringLiteral("settings-custom-theme"), QStringLiteral("go-next"),
          t.settingsEditCustomTheme(), QString(), QStringLiteral("/settings/theme"));

  QComboBox* labels2 =
      addChoice(QStringLiteral("header_label_style"), t.settingsHeaderLabels(), std::nullopt,
                {t.settingsHeaderLabelsRegular(), t.settingsHeaderLabelsBold(),
                 t.settingsHeaderLabelsItalic()});
  // Draws each item in the label style it stands for, so the open list works as a preview.
  for (int i = 0; i < kLabelStyles.size(); ++i)
    labels2->setItemData(i, headerLabelFont(labels2->font(), kLabelStyles[i]), Qt::FontRole);
  watch().follow<HeaderLabelStyle>(headerLabelStyleProvider,
                                   [labels2](const HeaderLabelStyle& style) {
                                     const QSignalBlocker quiet(labels2);
                                     labels2->setCurrentIndex(kLabelStyles.indexOf(style));
                                   });
  connect(labels2, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kLabelStyles.size()) return;
    watch()
        .notifier<PrefNotifier<HeaderLabelStyle>>(headerLabelStyleProvider)
        .set(kLabelStyles[index]);
  });
}

// Builds the helper line under a pattern field from the text now in the field, before it is
// stored. list chooses between the row and the header form of the fallback.
QString LookSection::patternExample(const QString& pattern, bool list) const {
  const QString locale = scope().read(uiLocaleProvider);
  const DateStamps defaults(DateStyle::dayMonth, kListPatternDefault, kHeaderPatternDefault, locale,
                            scope().read(platformLocaleProvider), false);
  // Takes defaults by value, so the function handed to formatDatePattern() does not depend on this
  // call's locals.
  const auto fallback = [defaults, list](const QDateTime& time) {
    return list ? defaults.row(time) : defaults.header(time);
  };
  return texts().settingsDatePatternExample(
      formatDatePattern(committedText(pattern), _moment, fallback, locale));
}

// Stores one of the two patterns and then makes the provider agree with the store. An empty text,
// as sent by the reset button, stands for going back to the default.
void LookSection::storePattern(bool list, const QString& text) {
  const auto& provider = list ? listDatePatternProvider : headerDatePatternProvider;
  watch().notifier<PrefNotifier<QString>>(provider).set(text.left(kPatternLimit));
  // The pattern in effect is what the store now reads: the cut text, or the default once the key
  // is removed.
  const QString effective = list ? prefs().listDatePattern() : prefs().headerDatePattern();
  // After a reset the notifier may hold the empty text while the store reads its default.
  // Invalidating the provider makes it read again, so followers get the pattern in effect.
  if (watch().read(provider) != effective) scope().invalidate(provider);
}

void LookSection::addDateRows() {
  const AppLocalizations& t = texts();
  QStringList labels;
  for (DateStyle style : kDateStyles) labels << dateStyleLabel(t, style, QString());
  _dateStyle =
      addChoice(QStringLiteral("date_style"), t.settingsDateFormat(), std::nullopt, labels);
  // Lets the box take its width from a minimum content length, so that long date samples do not
  // widen the whole row.
  _dateStyle->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The samples follow the patterns and the locales (the moment stays).
  watch().follow<DateStamps>(dateStampsProvider, [this](const DateStamps&) { showDateSamples(); });

  PlainField::Options listOptions{
      .label = t.settingsDatePatternList(),
      .helperBuilder = [this](const QString& text) { return patternExample(text, true); }};
  // The field gets its starting text here and does not follow the provider, so code that changes
  // the pattern elsewhere in this class also calls setText().
  _listPattern = new PlainField(prefs().listDatePattern(), std::move(listOptions),
                                [this](QString text) { storePattern(true, text); });
  _listPattern->setObjectName(QStringLiteral("list_date_pattern"));
  addField(_listPattern);
  PlainField::Options headerOptions{
      .label = t.settingsDatePatternHeader(),
      .helperBuilder = [this](const QString& text) { return patternExample(text, false); }};
  _headerPattern = new PlainField(prefs().headerDatePattern(), std::move(headerOptions),
                                  [this](QString text) { storePattern(false, text); });
  _headerPattern->setObjectName(QStringLiteral("header_date_pattern"));
  addField(_headerPattern);

  QHBoxLayout* hint = addLine(QStringLiteral("date-pattern-hint"), t.settingsDatePatternHint());
  auto* reset = new QPushButton(t.settingsDatePatternReset());
  reset->setObjectName(QStringLiteral("date-pattern-reset"));
  reset->setAutoDefault(false);
  reset->setFlat(true);
  hint->addWidget(reset, 0, Qt::AlignTop);
  // The whole row is kept, not just the button, so showDateStyle() can hide the hint and the
  // button together.
  _patternHint = rowOf(reset);
  if (auto* caption = _patternHint->findChild<QLabel*>(QStringLiteral("settingsRowTitle"))) {
    QFont small = caption->font();
    // A caption of 10 points becomes 9, and atLeastReadable() then has the last word on the size.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    caption->setFont(atLeastReadable(small));
  }
  // Empty texts go to the store and the written-out defaults go to the fields. The date style is
  // left alone, so the fields stay on screen and show the result.
  connect(reset, &QPushButton::clicked, this, [this] {
    storePattern(true, QString());
    storePattern(false, QString());
    _listPattern->setText(kListPatternDefault);
    _headerPattern->setText(kHeaderPatternDefault);
  });

  // Registered after the two fields and the hint row exist, because showDateStyle() changes the
  // visibility of all three.
  watch().follow<DateStyle>(dateStyleProvider,
                            [this](const DateStyle& style) { showDateStyle(style); });
  connect(_dateStyle, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kDateStyles.size()) return;
    // Reloads the stored patterns before the style is set, so the fields hold current text by the
    // time showDateStyle() reveals them.
    if (kDateStyles[index] == DateStyle::custom) {
      _listPattern->setText(prefs().listDatePattern());
      _headerPattern->setText(prefs().headerDatePattern());
    }
    watch().notifier<PrefNotifier<DateStyle>>(dateStyleProvider).set(kDateStyles[index]);
  });
}

// Builds a separate DateStamps for each style with the current patterns and locales. These are
// plain reads; the follower of dateStampsProvider in addDateRows() is what triggers a new pass.
void LookSection::showDateSamples() {
  ProviderContainer* s = &scope();
  for (int i = 0; i < kDateStyles.size(); ++i) {
    const DateStamps with(kDateStyles[i], s->read(listDatePatternProvider),
                          s->read(headerDatePatternProvider), s->read(uiLocaleProvider),
                          s->read(platformLocaleProvider), false);
    _dateStyle->setItemText(i, dateStyleLabel(texts(), kDateStyles[i], with.message(_moment)));
  }
}

// Selects the item and shows the pattern fields and their hint for the custom style alone.
void LookSection::showDateStyle(DateStyle style) {
  {
    const QSignalBlocker quiet(_dateStyle);
    _dateStyle->setCurrentIndex(kDateStyles.indexOf(style));
  }
  const bool custom = style == DateStyle::custom;
  setRowVisible(_listPattern, custom);
  setRowVisible(_headerPattern, custom);
  _patternHint->setVisible(custom);
}

void LookSection::addSizeRows() {
  const AppLocalizations& t = texts();
  QHBoxLayout* list = addLine(QStringLiteral("textsize"), t.settingsListTextSize());
  _textSmaller = sizeButton(QStringLiteral("textsize-smaller"), QStringLiteral("−"),
                            t.settingsTextSizeSmaller(), this);
  _textValue = new QLabel(this);
  _textValue->setObjectName(QStringLiteral("textsize-value"));
  _textValue->setAlignment(Qt::AlignCenter);
  _textValue->setMinimumWidth(28);
  _textLarger = sizeButton(QStringLiteral("textsize-larger"), QStringLiteral("+"),
                           t.settingsTextSizeLarger(), this);
  list->addWidget(_textSmaller);
  list->addWidget(_textValue);
  list->addWidget(_textLarger);

  QHBoxLayout* body = addLine(QStringLiteral("body_textsize"), t.settingsMessageTextSize());
  _bodyFollow = sizeButton(QStringLiteral("body_textsize-follow"), QString(),
                           t.settingsBodyTextSizeFollow(), this);
  _bodyFollow->setIcon(themeIcon(QStringLiteral("insert-link")));
  _bodySmaller = sizeButton(QStringLiteral("body_textsize-smaller"), QStringLiteral("−"),
                            t.settingsBodyTextSizeSmaller(), this);
  _bodyValue = new QLabel(this);
  _bodyValue->setObjectName(QStringLiteral("body_textsize-value"));
  _bodyValue->setAlignment(Qt::AlignCenter);
  _bodyValue->setMinimumWidth(28);
  _bodyLarger = sizeButton(QStringLiteral("body_textsize-larger"), QStringLiteral("+"),
                           t.settingsBodyTextSizeLarger(), this);
  body->addWidget(_bodyFollow);
  body->addWidget(_bodySmaller);
  body->addWidget(_bodyValue);
  body->addWidget(_bodyLarger);

  // Sizes are stored as whole numbers in a double. Neither this nor setBody clamps; the range is
  // kept by showSizes(), which disables a button at its limit.
  auto setText = [this](double size) {
    watch().notifier<PrefNotifier<double>>(textSizeProvider).set(double(std::lround(size)));
  };
  // An empty value is stored as it is and means that the body has no size of its own.
  auto setBody = [this](std::optional<double> size) {
    watch()
        .notifier<PrefNotifier<std::optional<double>>>(bodyTextSizeProvider)
        .set(size ? std::optional<double>(double(std::lround(*size))) : std::nullopt);
  };
  // The stored size is rounded before the step, so 14.4 counts as 14 and minus gives 13.
  connect(_textSmaller, &QToolButton::clicked, this,
          [this, setText] { setText(std::lround(watch().read(textSizeProvider)) - 1); });
  connect(_textLarger, &QToolButton::clicked, this,
          [this, setText] { setText(std::lround(watch().read(textSizeProvider)) + 1); });
  connect(_bodyFollow, &QToolButton::clicked, this, [setBody] { setBody(std::nullopt); });
  // Steps from the effective size, not from the body's own one, which may be empty. With no own
  // size and an effective 16, minus stores 15, and from then on the body has its own size.
  connect(_bodySmaller, &QToolButton::clicked, this, [this, setBody] {
    setBody(double(std::lround(watch().read(effectiveBodyTextSizeProvider)) - 1));
  });
  connect(_bodyLarger, &QToolButton::clicked, this, [this, setBody] {
    setBody(double(std::lround(watch().read(effectiveBodyTextSizeProvider)) + 1));
  });

  // Three values feed the two rows, and a change to one of them redraws both. The direct call
  // after the watchers fills the labels for the first time.
  watch().watch<double>(textSizeProvider, [this](const double&) { showSizes(); });
  watch().watch<std::optional<double>>(bodyTextSizeProvider,
                                       [this](const std::optional<double>&) { showSizes(); });
  watch().watch<double>(effectiveBodyTextSizeProvider, [this](const double&) { showSizes(); });
  showSizes();
}

// Redraws both size rows from the stored values. The limits are tested on rounded sizes, the same
// numbers that the labels show.
void LookSection::showSizes() {
  const double list = watch().read(textSizeProvider);
  const bool own = watch().read(bodyTextSizeProvider).has_value();
  const double body = watch().read(effectiveBodyTextSizeProvider);
  _textValue->setText(wholeText(list));
  _textSmaller->setEnabled(std::lround(list) > kMinSize);
  _textLarger->setEnabled(std::lround(list) < kMaxSize);
  _bodyValue->setText(wholeText(body));
  _bodySmaller->setEnabled(std::lround(body) > kMinSize);
  _bodyLarger->setEnabled(std::lround(body) < kMaxSize);
  // The follow button drops the body's own size, so it is shown just while there is one; without
  // one, the subtitle says that the size follows.
  _bodyFollow->setVisible(own);
  setSubtitle(_bodyValue,
              own ? std::nullopt : std::optional<QString>(texts().settingsBodyTextSizeFollows()));
  // The constructor runs addSizeRows() before addFontRows(), so there is no preview on the first
  // call. Later calls pass a changed body size on to it.
  if (_preview) showFont();
}

void LookSection::addFontRows() {
  const AppLocalizations& t = texts();
  ProviderContainer* s = &scope();
  _font = addChoice(QStringLiteral("body_font"), t.settingsBodyFont(), t.settingsBodyFontHint(),
                    {t.settingsBodyFontBundledMono(), t.settingsBodyFontPlatformMono(),
                     t.settingsBodyFontPlatformSans(), t.settingsBodyFontCustom()});
  _family = new PlainField(
      prefs().bodyFontFamily(),
      {.label = t.settingsBodyFontFamily(),
       .helper = t.settingsBodyFontFamilyHint(),
       .smartPunctuation = true},
      [s](QString family) {
        // The handler works on the container s and needs nothing from the section itself.
        s->notifier<BodyTypefaceNotifier>(bodyTypefaceProvider).setCustomFamily(family);
      });
  _family->setObjectName(QStringLiteral("body_font_family"));
  addField(_family);
  _preview = new BodyFontPreview(t, this);
  _preview->setObjectName(QStringLiteral("body-font-preview"));
  addRow(_preview);

  connect(_font, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kFonts.size()) return;
    // As with the date patterns, the stored family is put back into the field before the choice of
    // the custom font makes the field visible.
    if (kFonts[index] == BodyFont::custom) _family->setText(prefs().bodyFontFamily());
    watch().notifier<BodyTypefaceNotifier>(bodyTypefaceProvider).setFont(kFonts[index]);
  });
  watch().watch<BodyTypeface>(bodyTypefaceProvider, [this](const BodyTypeface&) { showFont(); });
  // The preview is painted in the theme's message colours, so a theme change has to reach it as
  // well.
  watch().watch<WendrickTheme>(wendrickThemeProvider, [this](const WendrickTheme&) { showFont(); });
  showFont();
}

// Sets the font choice, the family field and the preview from the current values. It needs all
// three widgets, so addFontRows() calls it after creating them.
void LookSection::showFont() {
  const BodyTypeface typeface = watch().read(bodyTypefaceProvider);
  {
    const QSignalBlocker quiet(_font);
    _font->setCurrentIndex(kFonts.indexOf(typeface.font));
  }
  setRowVisible(_family, typeface.font == BodyFont::custom);
  const WendrickTheme theme = watch().read(wendrickThemeProvider);
  // The effective size is used, so the preview is right both with an own body size and with a
  // followed one.
  _preview->setInputs(typeface, watch().read(effectiveBodyTextSizeProvider),
                      theme.fields().messageForeground, theme.fields().messageBackground);
}

void LookSection::addSplitRow() {
  const AppLocalizations& t = texts();
  addLine(QStringLiteral("split_list_fraction_v"), t.settingsSplitListHeight());
  // The segments stand on their own line under the caption.
  auto* segments = new QWidget(this);
  segments->setObjectName(QStringLiteral("split_list_fraction_v"));
  auto* row = new QHBoxLayout(segments);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  _splitGroup = new QButtonGroup(this);
  // An exclusive group would not let the last checked button go, yet a stored fraction such as 0.4
  // matches no segment and must leave all of them unchecked. The show lambda below therefore keeps
  // the selection to one at most.
  _splitGroup->setExclusive(false);
  const QStringList labels = {t.settingsSplitListAuto(), QStringLiteral("¼"), QStringLiteral("⅓"),
                              QStringLiteral("½")};
  const QStringList names = {QStringLiteral("split-auto"), QStringLiteral("split-quarter"),
                             QStringLiteral("split-third"), QStringLiteral("split-half")};
  for (int i = 0; i < labels.size(); ++i) {
    auto* button = new QToolButton(segments);
    button->setObjectName(names[i]);
    button->setText(labels[i]);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The id is the index into kSplitValues, so labels and names have to keep that order: 2 is
    // "⅓", "split-third" and 1.0 / 3.0.
    _splitGroup->addButton(button, i);
    row->addWidget(button);
    _split << button;
  }
  // Under the caption, in the caption's row.
  QWidget* captionRow =
      findChild<QWidget*>(QStringLiteral("split_list_fraction_vRow"), Qt::FindDirectChildrenOnly);
  // Moves the buttons from the section into the row made by addLine(), whose layout then places
  // them below the caption.
  segments->setParent(captionRow);
  captionRow->layout()->addWidget(segments);

  // Sets all the buttons on each call. For -1 no index matches, so all of them end up unchecked.
  auto show = [this](const std::optional<double>& fraction) {
    const int selected = splitSegmentFor(fraction);
    for (int i = 0; i < _split.size(); ++i) {
      const QSignalBlocker quiet(_split[i]);
      _split[i]->setChecked(i == selected);
    }
  };
  watch().follow<std::optional<double>>(splitListFractionVProvider, show);
  connect(_splitGroup, &QButtonGroup::idClicked, this, [this, show](int id) {
    if (id < 0 || id >= kSplitValues.size()) return;
    // The click has already toggled the button, so an unchecked state means that the selected
    // segment was clicked again. Showing the stored value checks it once more.
    if (!_split[id]->isChecked()) {
      // Deselecting leaves the selection empty, which stores nothing.
      show(watch().read(splitListFractionVProvider));
      return;
    }
    watch()
        .notifier<PrefNotifier<std::optional<double>>>(splitListFractionVProvider)
        .set(kSplitValues[id]);
    // Clicking "½" while "¼" is checked leaves both checked in this group. Calling show here
    // unchecks the old one without depending on a notification from the provider.
    show(kSplitValues[id]);
  });
}

}  // namespace lw
