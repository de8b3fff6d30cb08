/*
 * Maps a received file's record to a path and to the actions offered for it. The menu and the
 * sheet share one list builder, so their order cannot drift apart. Nothing here touches the disk
 * or carries an action out.
 */
#include "backend/files/received_files.h"

#include <QDir>
#include <QStringList>

#include "backend/app_backend.h"

namespace lw {

const Provider<std::shared_ptr<AttachmentBinder>> attachmentBinderProvider{
    "attachmentBinder", [](Ref& ref) -> std::shared_ptr<AttachmentBinder> {
      const auto backend = ref.watch(appBackendProvider);
      return backend ? backend->attachmentBinder : nullptr;
    }};

std::optional<QString> attachmentFile(const std::optional<QString>& attachmentsRoot,
                                      const MessageFile& file) {
  if (!attachmentsRoot || !file.storedRel() || file.state() != MessageFileState::present)
    return std::nullopt;
  // Splitting keeps empty parts, so "/a/b" yields three parts with an empty first one and is
  // refused below.
  const QStringList parts = file.storedRel()->split(u'/');
  if (parts.size() != 3) return std::nullopt;
  for (const QString& part : parts) {
    // A ".." part would let the joined path climb out of the attachments directory.
    if (part.isEmpty() || part == u"..") return std::nullopt;
  }
  return QDir(*attachmentsRoot).filePath(parts.join(u'/'));
}

QList<AttachmentAction> attachmentMenuActions(bool present, bool nodelistService) {
  QList<AttachmentAction> out;
  if (present) {
    out << AttachmentAction::share << AttachmentAction::save;
    if (nodelistService) out << AttachmentAction::importNodelist;
  } else {
    out << AttachmentAction::link;
  }
  out << AttachmentAction::remove;
  return out;
}

QList<AttachmentAction> attachmentSheetActions(bool present) {
  // Passing false for the service is what keeps the import out of the sheet.
  return attachmentMenuActions(present, false);
}

QString attachmentActionKey(AttachmentAction action) {
  switch (action) {
    case AttachmentAction::share:
      return QStringLiteral("attachment-share");
    case AttachmentAction::save:
      return QStringLiteral("attachment-save");
    case AttachmentAction::link:
      return QStringLiteral("attachment-link");
    case AttachmentAction::remove:
      return QStringLiteral("attachment-remove");
    case AttachmentAction::importNodelist:
      return QStringLiteral("attachment-import-nodelist");
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return {};
}

}  // namespace lw
