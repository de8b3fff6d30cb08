// The look of the choice controls and the bundled icons on each theme: the selected segment (the
// server kind row's too), a checked radio button and check box stand out from their unselected
// neighbours by at least 3:1 in the four presets and a dark custom theme, the bundled icons
// take the theme's text colour, switching with the theme, and scroll bars look as Fusion paints
// them.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "app/providers/ui_providers.h"
#include "app/screens/servers/server_edit_page.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/theme/choice_style.h"
#include "app/theme/scroll_bar_painter.h"
#include "app/widgets/app_icons.h"
#include "backend/app_storage.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/theme/wendrick_theme.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/fake_secret_store.h"

namespace lw {
namespace {

// A dark custom theme whose selected-row colour is close to its background.
WendrickTheme darkCustom() {
  return WendrickTheme::decodeCustom(
      QStringLiteral(R"({"v":1,"messageBackground":"#FF14202C","messageForeground":"#FFE0E6EC",)"
                     R"("rowSelectedBackground":"#FF2A3A4A","rowSelectedForeground":"#FFFFFFFF",)"
                     R"("link":"#FF7FB2FF"})"));
}

struct NamedTheme {
  const char* name;
  WendrickTheme theme;
};

QList<NamedTheme> themes() {
  return {{"white", WendrickTheme::forKind(WendrickThemeKind::white)},
          {"black", WendrickTheme::forKind(WendrickThemeKind::black)},
          {"blue", WendrickTheme::forKind(WendrickThemeKind::blue)},
          {"custom", WendrickTheme::forKind(WendrickThemeKind::custom)},
          {"dark custom", darkCustom()}};
}

double contrast(const QColor& a, const QColor& b) {
  return contrastRatio(a.rgba(), b.rgba());
}

// Puts the theme on the application for the life of the object, and the white one back after.
class ThemeApplied {
 public:
  explicit ThemeApplied(const WendrickTheme& theme) { applyLook(*qApp, theme, kDefaultTextSize); }
  ~ThemeApplied() { applyLook(*qApp, WendrickTheme(), kDefaultTextSize); }
};

TEST(ChoiceColours, EveryStateStandsApartFromWhatItMeets) {
  for (const NamedTheme& t : themes()) {
    SCOPED_TRACE(t.name);
    const ChoiceColours c = choiceColoursFor(t.theme);
    const QColor base = toQColor(t.theme.fields().messageBackground);
    const struct {
      const char* what;
      QColor a, b;
      double least;
    } pairs[] = {
        {"selected on the window", c.selected, c.surface, 3},
        {"selected on the message background", c.selected, base, 3},
        {"text on the selected fill", c.onSelected, c.selected, 4.5},
        {"label and focus ring on a segment", c.text, c.surface, 4.5},
        {"outline on the window", c.outline, c.surface, 3},
        {"outline on the message background", c.outline, base, 3},
        {"hovered border (the selected colour) on the hover fill", c.selected, c.hoverFill, 3},
        {"disabled selected on the window", c.disabledSelected, c.surface, 3},
        {"text on the disabled selected fill", c.onDisabledSelected, c.disabledSelected, 3},
    };
    for (const auto& p : pairs) {
      EXPECT_GE(contrast(p.a, p.b), p.least)
          << p.what << ": " << p.a.name().toStdString() << " on " << p.b.name().toStdString();
    }
    // The disabled outline is its own, fainter colour.
    EXPECT_NE(c.disabledOutline, c.outline);
  }
}

// The colour of a control's image at `at`.
QColor at(QWidget* w, QPoint point) {
  return w->grab().toImage().pixelColor(point);
}

TEST(ChoiceColours, CheckedControlsDrawApartFromUncheckedOnes) {
  for (const NamedTheme& t : themes()) {
    SCOPED_TRACE(t.name);
    ThemeApplied applied(t.theme);
    QWidget row;
    auto* line = new QHBoxLayout(&row);
    auto* group = new QButtonGroup(&row);
    QList<QAbstractButton*> segments;
    for (int i = 0; i < 2; ++i) {
      auto* b = new QToolButton(&row);
      b->setText(QStringLiteral("Choice"));
      b->setCheckable(true);
      b->setMinimumWidth(120);
      group->addButton(b, i);
      line->addWidget(b);
      segments << b;
    }
    auto* kind = new QPushButton(QStringLiteral("Kind"), &row);
    kind->setCheckable(true);
    line->addWidget(kind);
    auto* radioOn = new QRadioButton(QStringLiteral("On"), &row);
    auto* radioOff = new QRadioButton(QStringLiteral("Off"), &row);
    auto* boxOn = new QCheckBox(QStringLiteral("On"), &row);
    auto* boxOff = new QCheckBox(QStringLiteral("Off"), &row);
    for (QWidget* w : std::initializer_list<QWidget*>{radioOn, radioOff, boxOn, boxOff})
      line->addWidget(w);
    radioOn->setChecked(true);
    boxOn->setChecked(true);
    segments[0]->setChecked(true);
    row.show();
    QApplication::processEvents();

    const ChoiceColours c = choiceColoursFor(t.theme);
    // A point of each segment's fill, off its label.
    const QPoint fill(5, segments[0]->height() / 2);
    EXPECT_GE(contrast(at(segments[0], fill), at(segments[1], fill)), 3);
    EXPECT_EQ(at(segments[0], fill).rgb(), c.selected.rgb());
    kind->setChecked(true);
    EXPECT_EQ(at(kind, QPoint(5, kind->height() / 2)).rgb(), c.selected.rgb());

    // The middle of each indicator.
    const auto indicator = [](QAbstractButton* b) {
      QStyleOptionButton option;
      option.initFrom(b);
      const auto element = qobject_cast<QRadioButton*>(b) ? QStyle::SE_RadioButtonIndicator
                                                          : QStyle::SE_CheckBoxIndicator;
      return b->style()->subElementRect(element, &option, b).center();
    };
    for (auto [on, off] :
         {std::pair<QAbstractButton*, QAbstractButton*>{radioOn, radioOff}, {boxOn, boxOff}}) {
      // Beside the middle, where a check mark or dot does not reach.
      const QPoint p = indicator(on) + QPoint(-3, -3);
      EXPECT_GE(contrast(at(on, p), at(off, p)), 3) << on->metaObject()->className();
    }
  }
}

TEST(ChoiceColours, TheServerKindRowShowsItsKindInEveryPreset) {
  QTemporaryDir dir;
  LarkwingDatabase db(dir.filePath(u"kinds.db"_qs));
  auto storage = std::make_shared<AppStorage>();
  storage->servers =
      std::make_shared<DriftServerRepository>(db, std::make_shared<testing::FakeSecretStore>());
  storage->groups = std::make_shared<DriftGroupRepository>(db);
  storage->composeTemplates = std::make_shared<DriftComposeTemplateRepository>(db);
  const QList<NamedTheme> shown = themes();
  for (int i = 0; i < 4; ++i) {
    const NamedTheme& t = shown[i];
    SCOPED_TRACE(t.name);
    ThemeApplied applied(t.theme);
    ProviderContainer scope{{
        prefsProvider.overrideWithValue(std::make_shared<PrefsStore>()),
        storageProvider.overrideWithValue(storage),
        uiLocaleProvider.overrideWithValue(u"en"_qs),
    }};
    ServerEditPage editor(scope, std::nullopt);
    editor.resize(640, 900);
    editor.show();
    QApplication::processEvents();
    QPushButton* ftn = editor.kindSegment(ServerKind::ftn);
    ASSERT_TRUE(ftn->isChecked());
    for (ServerKind other : {ServerKind::nntp, ServerKind::imap}) {
      QPushButton* b = editor.kindSegment(other);
      EXPECT_GE(contrast(at(ftn, QPoint(5, ftn->height() / 2)), at(b, QPoint(5, b->height() / 2))),
                3);
    }
    QWidget* row = ftn->parentWidget();
    QPixmap shot(row->size());
    row->render(&shot);
    EXPECT_TRUE(
        testing::saveScreenshot(row, shot, u"server-kind-"_qs + QString::fromLatin1(t.name)));
  }
}

// The mean colour of an image's opaque pixels.
QColor inkOf(const QImage& image) {
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (p.alpha() < 200) continue;
      r += p.redF();
      g += p.greenF();
      b += p.blueF();
      ++n;
    }
  }
  if (n == 0) return QColor();
  return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

TEST(BundledIcons, TakeTheThemesTextColourAndFollowAChangeOfTheme) {
  // The toolbar's, the folder rows' and the server selector's icons.
  const QStringList names = {u"mail-message-new"_qs, u"mail-reply-sender"_qs,
                             u"mail-forward"_qs,     u"mail-mark-read"_qs,
                             u"folder"_qs,           u"network-server"_qs};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // One icon, kept across the change of theme, as a toolbar button keeps its icon.
    const QIcon icon = themeIcon(name);
    ASSERT_FALSE(icon.isNull());
    QColor inkOn[2];
    int i = 0;
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      const WendrickTheme theme = WendrickTheme::forKind(kind);
      ThemeApplied applied(theme);
      const QColor ink = inkOf(icon.pixmap(QSize(22, 22)).toImage());
      ASSERT_TRUE(ink.isValid());
      EXPECT_GE(contrast(ink, toQColor(theme.fields().messageHeaderBackground)), 4.5)
          << ink.name().toStdString();
      inkOn[i++] = ink;
    }
    EXPECT_GT(inkOn[1].lightnessF(), inkOn[0].lightnessF() + 0.5);
  }
  // On a 2x screen: the device pixels of the asked size, for the struck-through form too.
  for (const QIcon& icon :
       {themeIcon(u"folder"_qs), struckWhenOff(themeIcon(u"code-context"_qs))}) {
    const QPixmap sharp = icon.pixmap(QSize(22, 22), 2.0);
    EXPECT_EQ(sharp.size(), QSize(44, 44));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
  }
  // A disabled icon is drawn in the disabled text colour.
  const WendrickTheme black = WendrickTheme::forKind(WendrickThemeKind::black);
  ThemeApplied applied(black);
  const QColor disabled =
      inkOf(themeIcon(u"folder"_qs).pixmap(QSize(22, 22), QIcon::Disabled).toImage());
  EXPECT_EQ(disabled.rgb(), toQColor(black.fields().messageFooterForeground).rgb());
}

// A scroll bar's paint through the ScrollBarPainter is Fusion's, to the pixel: tall and short bars,
// the slider at either end and between, hovered, pressed or disabled, on a light and a dark
// palette, at 1x and 2x, painted at an offset on a widget's painter (smooth pixmap transform on),
// with its grooves painted anew and copied from before.
TEST(ScrollBars, ArePaintedAsFusionPaintsThem) {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  QScrollArea area;
  area.resize(300, 700);
  area.setPalette(paletteFor(WendrickTheme::forKind(WendrickThemeKind::white)));
  QScrollBar* owner = area.verticalScrollBar();
  ScrollBarPainter painter;
  struct Range {
    int maximum, page, value;
  };
  const Range ranges[] = {
      {0, 700, 0}, {500, 700, 0}, {2000, 700, 1000}, {2000, 700, 2000}, {100000, 700, 37}};
  struct State {
    const char* what;
    QStyle::State flags;
    QStyle::SubControls active;
  };
  const State states[] = {
      {"plain", QStyle::State_Enabled, QStyle::SC_None},
      {"slider hovered", QStyle::State_Enabled | QStyle::State_MouseOver,
       QStyle::SC_ScrollBarSlider},
      {"slider pressed", QStyle::State_Enabled | QStyle::State_Sunken, QStyle::SC_ScrollBarSlider},
      {"down arrow hovered", QStyle::State_Enabled | QStyle::State_MouseOver,
       QStyle::SC_ScrollBarAddLine},
      {"disabled", QStyle::State_None, QStyle::SC_None}};
  int painted = 0;
  for (int round = 0; round < 2; ++round) {
    for (const qreal ratio : {1.0, 2.0}) {
      for (const int height : {40, 300, 700}) {
        for (const Range& r : ranges) {
          for (const State& s : states) {
            // The themes alternate on each size and state: a groove kept for one is not copied
            // for the other.
            for (const WendrickThemeKind kind :
                 {WendrickThemeKind::white, WendrickThemeKind::black}) {
              const QPalette palette = paletteFor(WendrickTheme::forKind(kind));
              SCOPED_TRACE(::testing::Message()
                           << "round " << round << ", theme " << int(kind) << ", " << ratio << "x, "
                           << height << " px, max " << r.maximum << " value " << r.value << ", "
                           << s.what);
              QStyleOptionSlider bar;
              bar.initFrom(owner);
              bar.rect = QRect(0, 0, 14, height);
              bar.orientation = Qt::Vertical;
              bar.state = s.flags;
              bar.palette = palette;
              bar.palette.setCurrentColorGroup(
                  s.flags & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled);
              bar.minimum = 0;
              bar.maximum = r.maximum;
              bar.pageStep = r.page;
              bar.singleStep = 20;
              bar.sliderPosition = bar.sliderValue = r.value;
              bar.subControls = QStyle::SC_All;
              bar.activeSubControls = s.active;
              const auto paint = [&](bool throughPainter, bool clipped) {
                QImage image(QSize(30, 720) * ratio, QImage::Format_RGB32);
                image.setDevicePixelRatio(ratio);
                image.fill(QColor(0x40, 0x80, 0xc0));
                QPainter p(&image);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.translate(7, 9);
                // As the bar's widget clips it; unclipped, the style paints it.
                if (clipped) p.setClipRect(bar.rect);
                bool taken = false;
                if (throughPainter) taken = painter.paint(*fusion, bar, &p, owner);
                if (!taken) fusion->drawComplexControl(QStyle::CC_ScrollBar, &bar, &p, owner);
                if (taken) ++painted;
                EXPECT_TRUE(!taken || clipped);
                return image;
              };
              for (const bool clipped : {true, false}) {
                SCOPED_TRACE(clipped ? "clipped" : "unclipped");
                EXPECT_TRUE(paint(true, clipped) == paint(false, clipped));
              }
            }
          }
        }
      }
    }
  }
  // Every bar but the short one at 1x went through the painter.
  EXPECT_EQ(painted, 2 * 2 * (2 * 3 - 1) * 5 * 5);

  // The program's style paints a bar in a window as Fusion does.
  const ThemeApplied look(WendrickTheme::forKind(WendrickThemeKind::black));
  ASSERT_TRUE(qobject_cast<ChoiceStyle*>(QApplication::style()));
  auto* content = new QWidget;
  content->setMinimumHeight(3000);
  area.setWidget(content);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  owner->setValue(700);
  const QImage programs = owner->grab().toImage();
  owner->setStyle(fusion.get());
  EXPECT_TRUE(owner->grab().toImage() == programs);
  owner->setStyle(nullptr);
}

}  // namespace
}  // namespace lw
