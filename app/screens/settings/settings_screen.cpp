/*
 * Builds the settings page inside a body widget that can be thrown away and made again, while the
 * outer widget, its watches and its context stay. build() adds the app bar and one of the two
 * layouts, and both layouts fill the same list of sections through makeSection(). In the two-pane
 * layout the section's enum value, its navigation row and its page number are one index, and
 * select() keeps row and page in step. A language change queues rebuild(), which saves index,
 * scroll positions and focus, deletes the body, builds again and restores them.
 */
#include "app/screens/settings/settings_screen.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/desktop/desktop_dialog.h"
#include "app/providers/widget_watch.h"
#include "app/screens/settings/desktop_section.h"
#include "app/screens/settings/look_section.h"
#include "app/screens/settings/nodelist_section.h"
#include "app/screens/settings/notifications_purging_backup_sections.h"
#include "app/screens/settings/reading_section.h"
#include "app/screens/settings/scoring_upload_schedule_sections.h"
#include "app/screens/settings/spelling_section.h"
#include "app/screens/settings/startup_quoting_sections.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/editor_page_header.h"
#include "backend/groups/notification_groups.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

namespace {
namespace settings_screen_detail {

// The freedesktop icon of each navigation entry, by section.
const char* const kNavIcons[kSettingsSectionCount] = {
    "system-log-out",       "preferences-desktop-theme", "preferences-desktop",
    "view-readermode",      "format-text-blockquote",    "text-x-generic-template",
    "tools-check-spelling", "view-sort-descending",      "cloud-upload",
    "chronometer",          "network-workgroup",         "preferences-desktop-notification-bell",
    "edit-clear-history",   "document-save-all"};

// The area takes ownership of `content`, so a caller may make it without a parent. Being
// resizable, the content follows the viewport's width and scrolls once its minimum size no longer
// fits.
QScrollArea* scrolling(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(content);
  return area;
}

}  // namespace settings_screen_detail
}  // namespace

using namespace settings_screen_detail;

QString settingsSectionTitle(const AppLocalizations& t, SettingsSectionId id) {
  switch (id) {
    case SettingsSectionId::startup:
      return t.settingsSectionStartup();
    case SettingsSectionId::look:
      return t.settingsSectionLook();
    case SettingsSectionId::desktop:
      return t.settingsSectionDesktop();
    case SettingsSectionId::reading:
      return t.settingsSectionReading();
    case SettingsSectionId::quoting:
      return t.settingsSectionQuoting();
    case SettingsSectionId::templates:
      return t.templatesTitle();
    case SettingsSectionId::spelling:
      return t.settingsSectionSpelling();
    case SettingsSectionId::scoring:
      return t.settingsSectionScoring();
    case SettingsSectionId::upload:
      return t.settingsSectionUpload();
    case SettingsSectionId::schedule:
      return t.settingsSectionSchedule();
    case SettingsSectionId::nodelist:
      return t.settingsSectionNodelist();
    case SettingsSectionId::notifications:
      return t.settingsSectionNotifications();
    case SettingsSectionId::purging:
      return t.settingsSectionPurging();
    case SettingsSectionId::backup:
      return t.settingsSectionBackup();
  }
  // Reached only by a value outside the enumeration. There is no default case, so a compiler can
  // warn when a new section has no title.
  return QString();
}

SettingsScreen::SettingsScreen(ProviderContainer& scope, SettingsLayout layout, QWidget* parent)
    : SettingsScreen(programSettingsContext(scope), layout, parent) {}

SettingsScreen::SettingsScreen(const SettingsContext& context, SettingsLayout layout,
                               QWidget* parent)
    : QWidget(parent), _context(context), _layout(layout) {
  setObjectName(QStringLiteral("settingsScreen"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layoutBox = new QVBoxLayout(this);
  layoutBox->setContentsMargins(0, 0, 0, 0);
  layoutBox->setSpacing(0);
  build();

  // A change of language rebuilds the screen in the new one, after the control that made the
  // change has finished with its signal.
  auto* watch = new WidgetWatch(this, *context.scope);
  _locale = watch->watch<QString>(uiLocaleProvider, [this](const QString& locale) {
    // The same locale reported again must not cost a rebuild, which would delete and remake every
    // section.
    if (locale == _locale) return;
    _locale = locale;
    // Qt drops the queued call if the screen is destroyed first. Two changes before the event loop
    // runs queue two rebuilds; both use the language in force when they run.
    QMetaObject::invokeMethod(this, &SettingsScreen::rebuild, Qt::QueuedConnection);
  });

  // The permission may have been changed in the system settings meanwhile.
  ProviderContainer* s = context.scope;
  // With the screen as context object the connection ends when the screen is destroyed. The lambda
  // itself holds only the scope pointer.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [s](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) s->invalidate(notificationsGrantedProvider);
          });
}

// Expects no body to be in place: the constructor calls it on an empty layout, rebuild() after
// deleting the old body. The pointers of the layout that was not chosen stay null, and
// scrollAreaOf(), select() and rebuild() tell the two layouts apart by that.
void SettingsScreen::build() {
  const AppLocalizations& t = uiTexts(*_context.scope);
  setWindowTitle(t.settingsTitle());
  // Made before the layout's widgets, because buildTwoPane() and buildSingleList() parent them to
  // the body and add them to its column.
  _body = new QWidget(this);
  _body->setObjectName(QStringLiteral("settingsBody"));
  auto* column = new QVBoxLayout(_body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(settingsAppBar(t.settingsTitle(), _body));
  if (_layout == SettingsLayout::twoPane) {
    buildTwoPane();
  } else {
    buildSingleList();
  }
  layout()->addWidget(_body);
}

void SettingsScreen::rebuild() {
  // Where the user was: the entry, and how far each page was scrolled.
  const int selected = _selected;
  QList<int> scrolled;
  // One value is enough for the single list, where any index gives the same scroll area; the
  // two-pane layout saves 14.
  const int areas = _pages ? _pages->count() : 1;
  for (int i = 0; i < areas; ++i) {
    QScrollArea* area = scrollAreaOf(i);
    scrolled << (area ? area->verticalScrollBar()->value() : 0);
  }
  QWidget* focused = QApplication::focusWidget();
  const bool hadFocus = focused && isAncestorOf(focused);
  // The control that had the focus (its settings key), to have it again in the new screen.
  const QString focusedName = hadFocus ? focused->objectName() : QString();
  // A field being edited loses the focus, and commits, before its section goes.
  if (hadFocus) setFocus(Qt::OtherFocusReason);
  QWidget* old = _body;
  old->hide();
  layout()->removeWidget(old);
  // These pointers lead into the old body. They are cleared before it is deleted, so select()
  // returns at once if destroying the widgets leads back to it; build() then sets those its layout
  // uses.
  _sections.clear();
  _navigation = nullptr;
  _pages = nullptr;
  _list = nullptr;
  _selected = 0;
  // Deleted at once rather than later, because section() searches below the screen by object name
  // and could find an old section while both bodies exist. This relies on rebuild() running from
  // the event loop and not inside a signal of one of these widgets.
  delete old;
  build();
  // Shown now, not when the layout gets to it, so that it can take the focus below.
  _body->show();
  // Moves the new navigation and stack from entry 0 to the saved one; in the single list it does
  // nothing.
  select(selected);
  for (int i = 0; i < scrolled.size(); ++i) {
    if (QScrollArea* area = scrollAreaOf(i)) {
      // The new page has its size only once laid out.
      area->widget()->adjustSize();
      // The scroll bar clamps the value to its range: a saved 500 on a page that now ends at 420
      // gives 420.
      area->verticalScrollBar()->setValue(scrolled[i]);
    }
  }
  if (hadFocus) {
    // The old control is gone, so its successor is found by object name. A control without a name,
    // or one that the new body lacks, leaves the focus to the navigation or the list.
    QWidget* again = focusedName.isEmpty() ? nullptr : _body->findChild<QWidget*>(focusedName);
    // Visibility is asked relative to the screen, so the test also works while the screen itself
    // is hidden. It fails for a control in a hidden row or on a page that is not the current one.
    if (again && again->isVisibleTo(this)) {
      again->setFocus(Qt::OtherFocusReason);
    } else if (_navigation) {
      _navigation->setFocus(Qt::OtherFocusReason);
    } else if (_list) {
      _list->setFocus(Qt::OtherFocusReason);
    }
  }
}

SettingsLayout SettingsScreen::layoutFor(const QWidget* context, bool desktopShellActive) {
  return desktopShellActive || (context && InDesktopDialog::of(context))
             ? SettingsLayout::twoPane
             : SettingsLayout::singleList;
}

// Makes a new section owned by `parent`. Only the Look section uses `includeDesktop`: it is true
// in the single list, which skips the Desktop section, and false in the two-pane layout, which
// gives Desktop a page of its own.
SettingsSection* SettingsScreen::makeSection(SettingsSectionId id, bool includeDesktop,
                                             QWidget* parent) {
  const SettingsContext& c = _context;
  switch (id) {
    case SettingsSectionId::startup:
      return new StartupSection(c, parent);
    case SettingsSectionId::look:
      return new LookSection(c, includeDesktop, parent);
    case SettingsSectionId::desktop:
      return new DesktopSection(c, parent);
    case SettingsSectionId::reading:
      return new ReadingSection(c, parent);
    case SettingsSectionId::quoting:
      return new QuotingSection(c, parent);
    case SettingsSectionId::templates:
      return new TemplatesSection(c, parent);
    case SettingsSectionId::spelling:
      return new SpellingSection(c, parent);
    case SettingsSectionId::scoring:
      return new ScoringSection(c, parent);
    case SettingsSectionId::upload:
      return new UploadSection(c, parent);
    case SettingsSectionId::schedule:
      return new ScheduleSection(c, parent);
    case SettingsSectionId::nodelist:
      return new NodelistSection(c, parent);
    case SettingsSectionId::notifications:
      return new NotificationsSection(c, parent);
    case SettingsSectionId::purging:
      return new PurgingSection(c, parent);
    case SettingsSectionId::backup:
      return new BackupSection(c, parent);
  }
  // Both callers pass the values 0 to 13 and use the result unchecked, so a section added to the
  // enumeration and the count needs a case above.
  return nullptr;
}

void SettingsScreen::buildTwoPane() {
  const AppLocalizations& t = uiTexts(*_context.scope);
  auto* body = new QWidget(_body);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  _navigation = new QListWidget(body);
  _navigation->setObjectName(QStringLiteral("settingsNavigation"));
  _navigation->setAccessibleName(t.settingsTitle());
  _navigation->setFixedWidth(kNavigationWidth);
  _navigation->setFrameShape(QFrame::NoFrame);
  _navigation->setIconSize(QSize(20, 20));
  _navigation->setUniformItemSizes(true);
  _navigation->setSpacing(3);
  // The list stands on the window colour, apart from the pages.
  _navigation->setBackgroundRole(QPalette::Window);
  _navigation->viewport()->setBackgroundRole(QPalette::Window);

  auto* line = new QFrame(body);
  line->setObjectName(QStringLiteral("settingsDivider"));
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedWidth(1);
  line->setForegroundRole(QPalette::Mid);

  _pages = new QStackedWidget(body);
  _pages->setObjectName(QStringLiteral("settingsPages"));
  // No entry may be skipped here, since `i` has to stay the same for section, row and page. The
  // single list can leave one out because it selects nothing by index.
  for (int i = 0; i < kSettingsSectionCount; ++i) {
    const auto id = SettingsSectionId(i);
    auto* item = new QListWidgetItem(settingsSectionTitle(t, id), _navigation);
    item->setData(kNavKeyRole, QStringLiteral("settings-nav-%1").arg(i));
    const QString icon = QString::fromLatin1(kNavIcons[i]);
    if (const QIcon shown = themeIcon(icon); !shown.isNull()) item->setIcon(shown);
    // Needs no parent yet: scrolling() hands it to its area below, and the stack then owns the
    // area.
    auto* page = new QWidget;
    SettingsSection* section = makeSection(id, false, page);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addWidget(section);
    // Takes the spare height, so a short section stays at the top of its page instead of spreading
    // over it.
    pageLayout->addStretch(1);
    QScrollArea* area = scrolling(page, _pages);
    area->setObjectName(QStringLiteral("settingsPage%1").arg(i));
    area->setAccessibleName(settingsSectionTitle(t, id));
    _pages->addWidget(area);
    _sections << section;
  }
  // Set before the connection below, so this first choice does not run select(). Nothing is
  // missed: `_selected` is 0 and the stack shows its first page already.
  _navigation->setCurrentRow(0);
  connect(_navigation, &QListWidget::currentRowChanged, this, [this](int row) {
    // Row -1 means that the list has no current entry; the shown page then stays.
    if (row >= 0) select(row);
  });

  row->addWidget(_navigation);
  row->addWidget(line);
  row->addWidget(_pages, 1);
  _body->layout()->addWidget(body);
}

void SettingsScreen::buildSingleList() {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("settingsList"));
  auto* column = new QVBoxLayout(content);
  for (int i = 0; i < kSettingsSectionCount; ++i) {
    const auto id = SettingsSectionId(i);
    if (id == SettingsSectionId::desktop) continue;  // inside Look
    SettingsSection* section = makeSection(id, true, content);
    column->addWidget(section);
    // Without Desktop the positions after Look are one less than the enum values: Reading is 3 in
    // the enumeration but 2 in this list. To find a section by its id, use section() and not an
    // index.
    _sections << section;
  }
  column->addStretch(1);
  _list = scrolling(content, _body);
  _list->setObjectName(QStringLiteral("settingsScroll"));
  _list->setAccessibleName(uiTexts(*_context.scope).settingsTitle());
  _body->layout()->addWidget(_list);
}

// Needs a built body, since one of `_list` and `_pages` has to be set. In the two-pane layout an
// index without a page gives null, which rebuild() checks for.
QScrollArea* SettingsScreen::scrollAreaOf(int index) const {
  if (_list) return _list;
  return qobject_cast<QScrollArea*>(_pages->widget(index));
}

void SettingsScreen::select(int index) {
  // The single list has no pages and ends here. An index out of range leaves the selection as it
  // was.
  if (!_pages || index < 0 || index >= _pages->count()) return;
  // A field of the shown page that holds the focus loses it, and commits, before the page goes.
  if (QWidget* focused = QApplication::focusWidget(); focused && _pages->isAncestorOf(focused))
    _navigation->setFocus(Qt::OtherFocusReason);
  _selected = index;
  // A click or arrow key arrives with the row already changed and skips this. A call from code,
  // such as select(3) while row 0 is current, moves the row with the signals blocked; otherwise
  // currentRowChanged would run select() a second time.
  if (_navigation->currentRow() != index) {
    const QSignalBlocker quiet(_navigation);
    _navigation->setCurrentRow(index);
  }
  _pages->setCurrentIndex(index);
}

// Looks a section up by object name and not by position, because Desktop has its own page in one
// layout and sits inside Look in the other. The names must equal those the sections pass to the
// SettingsSection constructor; a mismatch gives null.
SettingsSection* SettingsScreen::section(SettingsSectionId id) const {
  const auto name = [id]() -> QString {
    switch (id) {
      case SettingsSectionId::startup:
        return QStringLiteral("startupSection");
      case SettingsSectionId::look:
        return QStringLiteral("lookSection");
      case SettingsSectionId::desktop:
        return QStringLiteral("desktopSection");
      case SettingsSectionId::reading:
        return QStringLiteral("readingSection");
      case SettingsSectionId::quoting:
        return QStringLiteral("quotingSection");
      case SettingsSectionId::templates:
        return QStringLiteral("templatesSection");
      case SettingsSectionId::spelling:
        return QStringLiteral("spellingSection");
      case SettingsSectionId::scoring:
        return QStringLiteral("scoringSection");
      case SettingsSectionId::upload:
        return QStringLiteral("uploadSection");
      case SettingsSectionId::schedule:
        return QStringLiteral("scheduleSection");
      case SettingsSectionId::nodelist:
        return QStringLiteral("nodelistSection");
      case SettingsSectionId::notifications:
        return QStringLiteral("notificationsSection");
      case SettingsSectionId::purging:
        return QStringLiteral("purgingSection");
      case SettingsSectionId::backup:
        return QStringLiteral("backupSection");
    }
    return QString();
  }();
  // The search goes through all levels below the screen, so it also reaches a section nested in
  // another.
  return findChild<SettingsSection*>(name);
}

}  // namespace lw
