// The icons of the program's screens, by freedesktop name: the desktop's icon theme where it has
// the icon, else the bundled fallback theme "larkwing" (":/icons/larkwing", Breeze icons). Each
// icon is looked up once and kept. Symbolic (one-colour) icons are drawn in the colour of the
// text around them, so they read on light and dark themes alike; the warning and quarantine
// icons keep their own colours.
//
//   installIconTheme();                       // once, before the first window
//   button->setIcon(appIcon(AppIcon::refresh));
//   painter->drawPixmap(at, appIconPixmap(AppIcon::mail, 20, ratio, dimmed));
//   action->setIcon(themeIcon(QStringLiteral("list-add")));
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QStringList>

namespace lw {

enum class AppIcon {
  refresh,
  remove,
  link,
  save,
  file,
  document,
  mail,
  warning,
  quarantine,
  paperclip,
  download,
  send,
  close,
  menu,
  search,
  dropDown,
  contactNew,
};

// Makes the bundled theme the fallback of QIcon::fromTheme. Safe to call more than once.
void installIconTheme();

// The freedesktop name ("view-refresh").
QString appIconName(AppIcon icon);
// False for the icons whose colour says something (warning, quarantine, remove).
bool isSymbolicIcon(AppIcon icon);

// The icon for buttons, actions and menus; symbolic icons follow the application palette's
// button text colour (disabled: its disabled colour).
QIcon appIcon(AppIcon icon);

// A pixmap of `side` logical pixels at `ratio`; symbolic icons in `tint`. Cached per icon, size,
// ratio and colour.
QPixmap appIconPixmap(AppIcon icon, int side, qreal ratio, const QColor& tint);

// The icon of a freedesktop name for the icons that are not AppIcons (a command's icon, a row's):
// the bundled one where the program carries it, its one-colour parts drawn in the application
// palette's text colour at each paint (highlighted text in the selected mode, the disabled colour
// in the disabled one), so that it reads on the light and the dark themes and follows a change of
// theme; else the desktop theme's; null where neither has it.
QIcon themeIcon(const QString& name);
// The same, with `fallback` where neither theme has the name.
QIcon themeIcon(const QString& name, const QIcon& fallback);

// The icon as it is in its On state and struck through in its Off state, for a toggle whose
// icon says whether it is on.
QIcon struckWhenOff(const QIcon& icon);

// The names that appIcon, appIconPixmap and themeIcon were asked for since the last call and that
// resolve to no icon (themeIcon's only where its fallback is null too), each once, in the order
// asked. Every look-up counts, the cached ones too, so that the screen checks of the tests see what
// each screen asked for.
QStringList takeUnresolvedIconNames();
// The name that a null icon of themeIcon was asked for by; empty for every other icon.
QString unresolvedIconName(const QIcon& icon);

}  // namespace lw
