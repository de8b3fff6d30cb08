// The icons of the program's screens: the freedesktop theme icon where the platform has one, else
// the style's own standard icon, so a bare machine still shows every icon.
#pragma once

#include <QIcon>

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
  paperclip,
  download,
};

QIcon appIcon(AppIcon icon);

}  // namespace lw
