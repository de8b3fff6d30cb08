/*
 * Inspects the widgets of a shown screen for faults of layout, accessible names, icons and checked
 * states, and fails the running test for them when its screenshot is saved. saveScreenshot passes
 * the screen to checked, which has a Check collect the findings and reports those that
 * recordScreenFindings hands back; the picture is saved whatever the outcome. Names of icons that
 * did not resolve gather outside the Check, so a test listener empties them at each test's start
 * and a run takes what is left.
 */
#include "app/tests/screen_check.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMetaEnum>
#include <QModelIndex>
#include <QObject>
#include <QPlainTextEdit>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSignalBlocker>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>
#include <gtest/gtest.h>
#include <utility>

#include "app/widgets/app_icons.h"
#include "app/widgets/elided_text.h"
#include "app/widgets/line_edit_clear_button.h"
#include "testing/screenshots.h"

namespace lw::testing {

namespace {
namespace screen_check_detail {

// QTextEdit and QPlainTextEdit are both listed because neither derives from the other.
bool isInput(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

// The inputs, buttons and labels: what a person reads and works.
bool isControl(const QWidget* w) {
  return isInput(w) || qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w);
}

// A piece of an input (the line edit of a spin box or an editable combo box, a line edit's action
// buttons), checked as that input.
bool isPartOfInput(const QWidget* w) {
  // The walk ends at the first ancestor that is a window, so widgets inside a popup owned by an
  // input are not taken for its parts.
  for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
    if (isInput(p)) return true;
  return false;
}

// Inside a scroll area's viewport, which shows the part that is scrolled to.
bool clippedByScrollArea(const QWidget* w) {
  // Looks for an ancestor that is the viewport itself, not just for a scroll area above: scroll
  // bars are children of the area but outside its viewport, so they are still checked against the
  // window.
  for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
    if (area && area->viewport() == p) return true;
  }
  return false;
}

// A subclass without Q_OBJECT shows up here under the name of its nearest base that has it.
QString className(const QObject* o) {
  return QString::fromLatin1(o->metaObject()->className());
}

// The class, and its place among its parent's children of that class when there are several.
QString pathStep(const QWidget* w) {
  // The second of three QLabel children gives "QLabel[1]", an only one plain "QLabel". Counting
  // goes on past w, since only the total tells whether an index is needed. Hidden siblings count
  // too, so showing or hiding one does not change the path.
  const QString name = className(w);
  const QWidget* parent = w->parentWidget();
  if (!parent) return name;
  int index = 0;
  int count = 0;
  for (const QObject* child : parent->children()) {
    if (!child->isWidgetType() || className(child) != name) continue;
    if (child == w) index = count;
    ++count;
  }
  return count > 1 ? name + u'[' + QString::number(index) + u']' : name;
}

// The object name; else the path of classes from the nearest named ancestor (or the window).
QString widgetId(const QWidget* w) {
  // An unnamed label, second of two in an unnamed QFrame inside a widget named "form", gives
  // "form/QFrame/QLabel[1]". A widget with a name of its own gives just that name.
  QStringList steps;
  const QWidget* at = w;
  while (at->objectName().isEmpty() && !at->isWindow() && at->parentWidget()) {
    steps.prepend(pathStep(at));
    at = at->parentWidget();
  }
  steps.prepend(at->objectName().isEmpty() ? className(at) : at->objectName());
  return steps.join(u'/');
}

// Corner first, then size: "(10,20 300x40)".
QString rectText(const QRect& r) {
  return QStringLiteral("(%1,%2 %3x%4)")
      .arg(QString::number(r.x()), QString::number(r.y()), QString::number(r.width()),
           QString::number(r.height()));
}

// valueToKey gives null for a value that has no key of its own, which becomes an empty string
// here.
QString focusPolicyName(Qt::FocusPolicy policy) {
  return QString::fromLatin1(QMetaEnum::fromType<Qt::FocusPolicy>().valueToKey(policy));
}

// A text the control shows, so that one line of its font is the least it needs.
bool showsText(const QWidget* w) {
  // An input counts even while empty, since it needs room for what is typed. A button with only an
  // icon, or a label with only a picture, does not.
  if (isInput(w)) return true;
  if (const auto* button = qobject_cast<const QAbstractButton*>(w))
    return !button->text().isEmpty();
  if (const auto* label = qobject_cast<const QLabel*>(w)) return !label->text().isEmpty();
  return false;
}

// Such a label has nothing that could be cut off, so checkHeight accepts it at any height.
bool showsNothing(const QLabel* label) {
  return label->text().isEmpty() && label->pixmap().isNull() && !label->movie();
}

// checkScreen makes a new one for each screen: the findings and the sets of seen actions and icon
// names build up during a run and are not cleared.
class Check {
 public:
  // The screen must not be null, as its window is looked up here. It may be the window itself or a
  // part of it; positions are measured in the window either way.
  Check(QWidget* screen, QString name)
      : _screen(screen), _window(screen->window()), _name(std::move(name)) {}

  QList<ScreenFinding> run() {
    // The screen goes in unconditionally, its descendants only when visible and in the same
    // window. Open dialogs and popups have coordinates of their own and would not compare with
    // this window.
    QList<QWidget*> widgets{_screen};
    for (QWidget* w : _screen->findChildren<QWidget*>())
      if (w->isVisible() && w->window() == _window) widgets.append(w);
    const QSet<const QWidget*> outside = outsideWidgets(widgets);
    for (QWidget* w : widgets) {
      // Only the topmost widget outside is reported: when a panel hangs over the edge with its
      // buttons, the panel gets the finding and the buttons do not. This is why the whole set is
      // worked out before the loop.
      if (outside.contains(w) && !outside.contains(w->parentWidget())) {
        add(w, ScreenFindingKind::outside,
            QStringLiteral("%1 in a window of %2")
                .arg(rectText(QRect(w->mapTo(_window, QPoint(0, 0)), w->size())),
                     rectText(_window->rect())));
      }
      checkAccessibleName(w);
      if (auto* edit = qobject_cast<QLineEdit*>(w)) checkClearButton(edit);
      checkIcons(w);
      // The checks above apply to other widgets too, such as a focusable custom view or an input's
      // inner parts. Those below judge whole controls, so a spin box is measured once and not
      // again through its line edit.
      if (!isControl(w) || isPartOfInput(w)) continue;
      checkHeight(w);
      checkCovered(w);
      if (auto* label = qobject_cast<QLabel*>(w)) checkCut(label);
      if (auto* button = qobject_cast<QAbstractButton*>(w)) checkChoice(button);
    }
    // What appIcon was asked for while the screen was made, where no widget shows it.
    for (const QString& icon : takeUnresolvedIconNames()) {
      // A name that checkIcon has already reported on a widget is left out here, so this loop has
      // to come after the widgets. Taking the names also empties the list for the next screen.
      if (_missingIcons.contains(icon)) continue;
      _findings.append({_name, u"appIcon:"_qs + icon, ScreenFindingKind::icon,
                        QStringLiteral("\"%1\" resolves to no icon").arg(icon)});
    }
    return _findings;
  }

 private:
  void add(const QWidget* w, ScreenFindingKind kind, const QString& detail) {
    _findings.append({_name, widgetId(w), kind, detail});
  }

  QSet<const QWidget*> outsideWidgets(const QList<QWidget*>& widgets) const {
    QSet<const QWidget*> out;
    const QRect window = _window->rect();
    for (const QWidget* w : widgets) {
      // Empty widgets show nothing, and scrolled content may lie beyond the edge. The rest must
      // fit whole: in a window 800 px wide, a widget at x 700 that is 120 px wide ends at 820 and
      // is out.
      if (w == _window || w->size().isEmpty() || clippedByScrollArea(w)) continue;
      if (!window.contains(QRect(w->mapTo(_window, QPoint(0, 0)), w->size()))) out.insert(w);
    }
    return out;
  }

  void checkHeight(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w); label && showsNothing(label)) return;
    const int height = w->height();
    // A widget that defines no minimum size hint gives -1, which no height is below, so only the
    // line of its font can then fail it.
    const int hint = w->minimumSizeHint().height();
    const int line = w->fontMetrics().height();
    if (height < hint || (showsText(w) && height < line)) {
      add(w, ScreenFindingKind::height,
          QStringLiteral("%1 px high; its minimum size hint %2, a line of its font %3")
              .arg(QString::number(height), QString::number(hint), QString::number(line)));
    }
  }

  void checkCovered(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    if (!parent || w->isWindow() || w->geometry().isEmpty()) return;
    // Qt keeps child widgets in stacking order, so those after w are drawn over it. Only siblings
    // are compared, by their rectangles and not by what they paint, and each one that overlaps
    // gives its own finding. Neighbours that merely touch do not intersect.
    const QObjectList& siblings = parent->children();
    for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
      const auto* above = qobject_cast<const QWidget*>(siblings[i]);
      if (!above || above->isWindow() || !above->isVisible()) continue;
      if (!above->geometry().intersects(w->geometry())) continue;
      // The arg overload taking several strings fills the places in one pass, so a percent sign
      // inside a widget's name is not taken for a place.
      add(w, ScreenFindingKind::covered,
          QStringLiteral("%1 under %2 %3")
              .arg(rectText(w->geometry()), widgetId(above), rectText(above->geometry())));
    }
  }

  void checkCut(const QLabel* label) {
    if (label->text().isEmpty() || elidesText(label)) return;
    // The frame and both margins, taken off only for the message. A label 100 px wide with a
    // contents rectangle of 98 and a margin of 4 has 10 extra; if it needs 130, the text is
    // reported as 120 px wide in 90.
    const int extraWidth = label->width() - label->contentsRect().width() + 2 * label->margin();
    if (!label->wordWrap()) {
      // Without word wrap the label's minimum size is its whole text.
      const int needs = label->minimumSizeHint().width();
      if (needs > label->width()) {
        add(label, ScreenFindingKind::cut,
            QStringLiteral("text %1 px wide in %2 px")
                .arg(QString::number(needs - extraWidth),
                     QString::number(label->width() - extraWidth)));
      }
      return;
    }
    // Wrapped text trades width for lines, so what counts is the height it needs at the label's
    // present width.
    const int needs = label->heightForWidth(label->width());
    if (needs > label->height()) {
      add(label, ScreenFindingKind::cut,
          QStringLiteral("wrapped text %1 px high in %2 px at %3 px wide")
              .arg(QString::number(needs), QString::number(label->height()),
                   QString::number(label->width() - extraWidth)));
    }
  }

  void checkAccessibleName(QWidget* w) {
    // A widget with a focus proxy passes the focus on, so the proxy is the one that needs a name.
    if (!w->isEnabled() || w->focusPolicy() == Qt::NoFocus || w->focusProxy() || isPartOfInput(w))
      return;
    // Qt's accessibility cache owns the interface, so it is not deleted here. A name of blanks
    // counts as none, and a widget without an interface is reported with the role "none".
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (iface && !iface->text(QAccessible::Name).trimmed().isEmpty()) return;
    const QString role =
        iface ? QString::fromLatin1(
                    QMetaEnum::fromType<QAccessible::Role>().valueToKey(iface->role()))
              : u"none"_qs;
    add(w, ScreenFindingKind::unnamed,
        QStringLiteral("focus %1, role %2, no accessible name")
            .arg(focusPolicyName(w->focusPolicy()), role));
  }

  // The clear button takes no focus, and shows only once the field holds text: its name is
  // checked on its action, which the button takes it from.
  void checkClearButton(const QLineEdit* edit) {
    if (!edit->isClearButtonEnabled()) return;
    const QAction* clear = clearButtonAction(edit);
    // A missing action is reported like one without text. The finding goes to the field, not to
    // the button inside it.
    if (clear && !clear->text().trimmed().isEmpty()) return;
    add(edit, ScreenFindingKind::unnamed, u"its clear button has no accessible name"_qs);
  }

  // A null icon with an engine was asked for by a name (of a theme icon or a file) that resolved
  // to nothing; a default-constructed one is no icon at all.
  void checkIcon(const QWidget* w, const QIcon& icon, const QString& where) {
    if (!icon.isNull() || icon.cacheKey() == 0) return;
    QString name = icon.name();
    if (name.isEmpty()) name = unresolvedIconName(icon);
    // Remembered so that run does not report the name again from the list of failed look-ups.
    // Other widgets showing the same icon still get their own findings.
    _missingIcons.insert(name);
    const QString what =
        name.isEmpty() ? u"an icon asked for past themeIcon"_qs : u'"' + name + u'"';
    add(w, ScreenFindingKind::icon, QStringLiteral("%1 resolves to no icon (%2)").arg(what, where));
  }

  void checkActions(const QWidget* w, const QList<QAction*>& actions) {
    for (QAction* action : actions) {
      // An action shared by a menu, a tool bar and a button is reported once, for the widget met
      // first. Inserting it before going into its menu also ends the recursion if menus lead back
      // to each other.
      if (_actions.contains(action)) continue;
      _actions.insert(action);
      const QString text = action->text().isEmpty() ? action->objectName() : action->text();
      checkIcon(w, action->icon(), QStringLiteral("action \"%1\"").arg(text));
      if (QMenu* menu = action->menu()) checkActions(w, menu->actions());
    }
  }

  // The decorations of a model's first rows.
  void checkModelIcons(const QWidget* w, const QAbstractItemModel* model) {
    if (!model) return;
    // Counts cells, not rows: a flat model with 3 columns is read for 66 full rows and 2 cells of
    // the next. The queue takes the tree level by level, so the top rows come before any children.
    int budget = 200;
    QList<QModelIndex> parents{QModelIndex()};
    while (!parents.isEmpty() && budget > 0) {
      const QModelIndex parent = parents.takeFirst();
      for (int row = 0; row < model->rowCount(parent) && budget > 0; ++row) {
        for (int column = 0; column < model->columnCount(parent) && budget > 0;
             ++column, --budget) {
          const QModelIndex index = model->index(row, column, parent);
          const QVariant decoration = index.data(Qt::DecorationRole);
          // A decoration may also be a pixmap or a colour, which has no icon name to resolve.
          if (decoration.userType() == QMetaType::QIcon)
            checkIcon(w, decoration.value<QIcon>(),
                      QStringLiteral("row %1").arg(QString::number(row)));
          // Children are looked for under the first column only, so each row is queued at most
          // once.
          if (column == 0 && model->hasChildren(index)) parents.append(index);
        }
      }
    }
  }

  void checkIcons(const QWidget* w) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
      checkIcon(w, button->icon(), u"its icon"_qs);
    checkActions(w, w->actions());
    if (const auto* tabs = qobject_cast<const QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i)
        checkIcon(w, tabs->tabIcon(i), QStringLiteral("tab %1").arg(QString::number(i)));
    }
    if (const auto* view = qobject_cast<const QAbstractItemView*>(w))
      checkModelIcons(w, view->model());
    // A combo box's list lives in a popup window that run does not visit, so its model is read
    // from here.
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) checkModelIcons(w, combo->model());
  }

  // Draws the button checked and unchecked (its signals and its group's blocked, exclusivity off
  // meanwhile, so no other button changes) and puts it back.
  void checkChoice(QAbstractButton* button) {
    // An empty button would give two null images, which compare equal and would pass for a
    // finding.
    if (!button->isCheckable() || button->size().isEmpty()) return;
    const bool checked = button->isChecked();
    QButtonGroup* group = button->group();
    const bool exclusive = group && group->exclusive();
    const bool autoExclusive = button->autoExclusive();
    const QSignalBlocker blockButton(button);
    // The group may be null; QSignalBlocker accepts that.
    const QSignalBlocker blockGroup(group);
    // Qt refuses to uncheck the checked button of an exclusive group. With exclusivity left on,
    // both pictures would show the same state and a good button would be reported.
    if (group) group->setExclusive(false);
    button->setAutoExclusive(false);
    const QImage before = button->grab().toImage();
    button->setChecked(!checked);
    const QImage after = button->grab().toImage();
    // The state goes back before exclusivity does, or unchecking could be refused and the button
    // left checked.
    button->setChecked(checked);
    button->setAutoExclusive(autoExclusive);
    if (group) group->setExclusive(exclusive);
    if (before == after) {
      add(button, ScreenFindingKind::alike,
          QStringLiteral("checked and unchecked draw alike at %1x%2 px")
              .arg(QString::number(button->width()), QString::number(button->height())));
    }
  }

  QWidget* _screen;
  QWidget* _window;
  QString _name;
  QList<ScreenFinding> _findings;
  // Actions already looked at in this run, whichever widget they were found on.
  QSet<const QAction*> _actions;
  QSet<QString> _missingIcons;
};

// Look-ups of icons made in earlier tests belong to no screenshot of the next one.
class ForgetEarlierLookUps : public ::testing::EmptyTestEventListener {
  // The test start is signalled before the fixture object is made, so look-ups in a fixture's
  // constructor still count for its test.
  void OnTestStart(const ::testing::TestInfo&) override { (void)takeUnresolvedIconNames(); }
};

// Initialising this constant adds the listener before main runs; nothing reads its value. The
// listener list takes ownership of the object.
[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetEarlierLookUps);
  return true;
}();

// Returns whether the screen was shown, not whether it passed: findings fail the test but still
// give true. A hidden screen is refused, since its layout may not have been applied yet.
bool checked(QWidget* screen, const QString& name) {
  if (!screen || !screen->isVisible()) {
    ADD_FAILURE() << "screen check: " << name.toStdString() << " is saved from a screen not shown";
    return false;
  }
  // Only the findings that recordScreenFindings returns fail the test. ADD_FAILURE does not stop
  // it, so they are all listed in one go.
  for (const ScreenFinding& finding : recordScreenFindings(checkScreen(screen, name)))
    ADD_FAILURE() << "screen check: " << finding.text().toStdString();
  return true;
}

}  // namespace screen_check_detail
}  // namespace

// Returns the findings without failing the test. It also uses up the unresolved icon names, so a
// second call on the same screen no longer finds those that no widget shows.
QList<ScreenFinding> checkScreen(QWidget* screen, const QString& name) {
  return screen_check_detail::Check(screen, name).run();
}

// The result is that of saving alone, so the picture is there to look at even when the check
// failed.
bool saveScreenshot(QWidget* screen, const QPixmap& shot, const QString& name) {
  screen_check_detail::checked(screen, name);
  return shot.save(screenshotPath(name));
}

bool saveScreenshot(QWidget* screen, const QImage& shot, const QString& name) {
  screen_check_detail::checked(screen, name);
  return shot.save(screenshotPath(name));
}

}  // namespace lw::testing
