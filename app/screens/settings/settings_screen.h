// The settings screen ("/settings"): every user setting, section by section, each control writing
// its setting as it changes. Two layouts:
//   two-pane     in the desktop shell (a dialog or window of its own): a 220 px navigation list
//                of 14 entries (item keys "settings-nav-0" … "settings-nav-13", Desktop layout at
//                2), a 1 px line, and a stack of 14 scrolling pages that all stay alive, so each
//                keeps its scroll position and half-typed text while another is shown.
//                Choosing an entry first takes the focus off any field of the shown page (so an
//                edited field commits) and then shows the entry's page
//   single list  elsewhere: one scrolling list of 13 sections, the Desktop section inside Look
// The screen holds no setting. While it exists it asks notificationsGrantedProvider again each
// time the application returns to the foreground. A change of the user-interface language
// rebuilds it in the new language (every section anew; the selected entry and each page's scroll
// position kept), so section and control pointers taken before it are gone then.
//
// States: the selected index (two-pane only), 0 when the screen is made; it changes only through
// select() (the navigation list's current row follows it).
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/screens/settings/settings_section.h"

class QListWidget;
class QScrollArea;
class QStackedWidget;

namespace lw {

class ProviderContainer;

enum class SettingsLayout { twoPane, singleList };

// The sections, in the order of the two-pane navigation.
enum class SettingsSectionId {
  startup,
  look,
  desktop,
  reading,
  quoting,
  templates,
  spelling,
  scoring,
  upload,
  schedule,
  nodelist,
  notifications,
  purging,
  backup,
};
inline constexpr int kSettingsSectionCount = 14;

class SettingsScreen : public QWidget {
  Q_OBJECT

 public:
  // The role of a navigation item holding its key ("settings-nav-<i>").
  static constexpr int kNavKeyRole = Qt::UserRole + 1;
  static constexpr int kNavigationWidth = 220;

  SettingsScreen(ProviderContainer& scope, SettingsLayout layout, QWidget* parent = nullptr);
  // Opens locations through `context.open` instead of the router (tests).
  SettingsScreen(const SettingsContext& context, SettingsLayout layout, QWidget* parent = nullptr);

  // Two-pane while the desktop shell is active (the route then opens as a dialog or a window of
  // its own) or inside a desktop dialog, else the single list.
  static SettingsLayout layoutFor(const QWidget* context, bool desktopShellActive);

  SettingsLayout layoutKind() const { return _layout; }
  // Two-pane: the navigation list and the pages (null in the single list).
  QListWidget* navigation() const { return _navigation; }
  QStackedWidget* pages() const { return _pages; }
  // Two-pane: page i's scroll area; single list: the one scroll area for any i.
  QScrollArea* scrollAreaOf(int index) const;
  int selectedIndex() const { return _selected; }
  // Shows entry `index` (two-pane), first taking the focus off the shown page's fields.
  void select(int index);
  // The sections in the order shown: 14 (two-pane) or 13 (single list).
  QList<SettingsSection*> sections() const { return _sections; }
  SettingsSection* section(SettingsSectionId id) const;

 private:
  void build();
  void rebuild();
  void buildTwoPane();
  void buildSingleList();
  SettingsSection* makeSection(SettingsSectionId id, bool includeDesktop, QWidget* parent);

  SettingsContext _context;
  SettingsLayout _layout;
  QString _locale;
  // The app bar and the layout's widgets: what a rebuild replaces.
  QWidget* _body = nullptr;
  QListWidget* _navigation = nullptr;
  QStackedWidget* _pages = nullptr;
  QScrollArea* _list = nullptr;
  QList<SettingsSection*> _sections;
  int _selected = 0;
};

// The navigation entry's title of a section.
QString settingsSectionTitle(const AppLocalizations& texts, SettingsSectionId id);

}  // namespace lw
