// The actions of a received file, opened from a chip of the message view's attachment strip:
// save a copy elsewhere, hand it to another application, link a file that arrived separately to
// the message, install it as a nodelist, or remove it.
//
// On the desktop shell the actions are a menu at the lower left of the strip; in the narrow
// layout a small sheet whose first row names the file and its size (or "not received").
// Every flow checks after each wait that the calling view is still there and ends silently
// otherwise; outcomes are notices (noticeProvider).
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/files/received_files.h"
#include "core/model/message_types.h"
#include "core/model/records.h"

class QDialog;
class QMenu;
class QWidget;

namespace lw {

class ProviderContainer;

// The file of the record under the attachments directory of `scope` (attachmentsRootProvider).
std::optional<QString> attachmentFile(ProviderContainer& scope, const MessageFile& file);

// Offers the actions and runs the chosen one; completes when it has ended.
QCoro::Task<> showAttachmentSheet(QWidget* context, ProviderContainer& scope,
                                  MessageSummary message, MessageFile file);

QCoro::Task<> saveReceivedFile(QWidget* context, ProviderContainer& scope, MessageFile file);
QCoro::Task<> shareReceivedFile(QWidget* context, ProviderContainer& scope, MessageFile file);
QCoro::Task<> removeReceivedFile(QWidget* context, ProviderContainer& scope, MessageFile file);
// Lets the user pick, among the server's received files, the one this record stands for, and
// binds it to the message in place of the record.
QCoro::Task<> linkReceivedFile(QWidget* context, ProviderContainer& scope, MessageSummary message,
                               MessageFile file);
QCoro::Task<> importReceivedFileAsNodelist(QWidget* context, ProviderContainer& scope,
                                           MessageFile file);

// Makes the message view's chips open these actions.
void installReceivedFileActions(ProviderContainer& scope);

// For tests: the open menu (object name "attachment-menu") or sheet ("attachment-sheet"), and
// the network question ("nodelist-network-question").
QMenu* openAttachmentMenu();
QDialog* openAttachmentSheet();

}  // namespace lw
