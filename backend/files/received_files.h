// The rules of a received file's actions, without a window: where the file of a message file
// record lies under the attachments directory, which actions the desktop menu and the narrow
// layout's sheet offer for it, and the size limit of installing it as a nodelist.
//
//   attachmentBinderProvider   the backend's attachment binder, or nothing without a backend
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "backend/providers/provider_registry.h"
#include "core/model/records.h"

namespace lw {

class AttachmentBinder;

extern const Provider<std::shared_ptr<AttachmentBinder>> attachmentBinderProvider;

// The actions of a received file, in the order they are offered.
enum class AttachmentAction { share, save, link, remove, importNodelist };

// A file larger than this is not installed as a nodelist; one of exactly this size is.
inline constexpr qint64 kNodelistImportLimit = 16777216;

// The file of the record under `attachmentsRoot`: none without a root, without a stored path,
// for a record that is not present, or for a stored path that is not exactly three parts
// ("server_<id>/<message id>/<name>") none of them empty or "..". The file need not exist.
std::optional<QString> attachmentFile(const std::optional<QString>& attachmentsRoot,
                                      const MessageFile& file);

// The desktop menu's items in order: share, save and (with a nodelist service) the nodelist
// import for a present file, link for one that is not, and remove always.
QList<AttachmentAction> attachmentMenuActions(bool present, bool nodelistService);
// The sheet's rows: share and save, or link; then remove. Never the nodelist import.
QList<AttachmentAction> attachmentSheetActions(bool present);

// The object name of an action's item ("attachment-share", ...).
QString attachmentActionKey(AttachmentAction action);

}  // namespace lw
