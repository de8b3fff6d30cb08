#include "app/widgets/app_icons.h"

#include <QApplication>
#include <QStyle>

namespace lw {

namespace app_icons_detail {

struct IconSource {
  const char* themeName;
  QStyle::StandardPixmap fallback;
};

IconSource sourceOf(AppIcon icon) {
  switch (icon) {
    case AppIcon::refresh:
      return {"view-refresh", QStyle::SP_BrowserReload};
    case AppIcon::remove:
      return {"edit-delete", QStyle::SP_TrashIcon};
    case AppIcon::link:
      return {"insert-link", QStyle::SP_FileLinkIcon};
    case AppIcon::save:
      return {"document-save", QStyle::SP_DialogSaveButton};
    case AppIcon::file:
      return {"text-x-generic", QStyle::SP_FileIcon};
    case AppIcon::document:
      return {"x-office-document", QStyle::SP_FileDialogContentsView};
    case AppIcon::mail:
      return {"mail-unread", QStyle::SP_FileDialogDetailedView};
    case AppIcon::warning:
      return {"dialog-warning", QStyle::SP_MessageBoxWarning};
    case AppIcon::paperclip:
      return {"mail-attachment", QStyle::SP_FileLinkIcon};
    case AppIcon::download:
      return {"folder-download", QStyle::SP_ArrowDown};
  }
  return {"", QStyle::SP_FileIcon};
}

}  // namespace app_icons_detail

QIcon appIcon(AppIcon icon) {
  const auto source = app_icons_detail::sourceOf(icon);
  QIcon themed = QIcon::fromTheme(QString::fromLatin1(source.themeName));
  if (!themed.isNull()) return themed;
  return QApplication::style()->standardIcon(source.fallback);
}

}  // namespace lw
