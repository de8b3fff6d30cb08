/*
 * Offers a text for copying in a dialog, reveals a file in the file manager and asks the user to
 * choose a file. Each operation is a coroutine that suspends while a dialog or a D-Bus reply is
 * pending, so the event loop keeps running. A dialog can be destroyed with its parent window
 * during that wait, hence the QPointer and the renewed test after it. The two providers at the end
 * hand these operations to the screens.
 */
#include "app/screens/nodelist/nodelist_platform.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>
#include <qcoro/qcorosignal.h>

#include "app/providers/ui_providers.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "backend/l10n/common_labels.h"
#include "backend/l10n/l10n_support.h"
#include "core/runtime/errors.h"

namespace lw {

QCoro::Task<> DesktopShareFacility::shareText(QWidget* anchor, QString text) {
  QPointer<QDialog> dialog = new QDialog(anchor ? anchor->window() : nullptr);
  dialog->setObjectName(QStringLiteral("shareTextDialog"));
  dialog->setWindowTitle(QGuiApplication::applicationDisplayName());
  auto* layout = new QVBoxLayout(dialog);
  auto* view = new QPlainTextEdit(text, dialog);
  view->setReadOnly(true);
  view->setAccessibleName(dialog->windowTitle());
  layout->addWidget(view);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QPushButton* copy = buttons->addButton(withMnemonic(_copyLabel), QDialogButtonBox::ActionRole);
  copy->setObjectName(QStringLiteral("shareCopy"));
  // The text is captured by value; accepting closes the dialog, which ends the wait below.
  QObject::connect(copy, &QPushButton::clicked, dialog, [text, dialog] {
    QGuiApplication::clipboard()->setText(text);
    dialog->accept();
  });
  // The Close button has the reject role, so its click arrives here as rejected.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->resize(480, 320);
  dialog->open();
  copy->setFocus();
  co_await dialogFinished(dialog.data());
  if (dialog) dialog->deleteLater();
}

QCoro::Task<> DesktopShareFacility::shareFile(QWidget*, QString path) {
  const QFileInfo info(path);
  if (!info.exists()) throw StateError(QStringLiteral("No such file: ") + path);
  // The file manager selects the file where it implements the freedesktop interface; otherwise
  // its folder opens.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // The interface takes URIs, and a relative path would mean nothing to another process.
  call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
  // Without an answer the call ends as an error after 3000 ms, and the folder fallback takes over.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
  co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
  const bool shown = !watcher->isError();
  // Deleted later, because the coroutine may be resumed from inside the watcher's own finished
  // signal.
  watcher->deleteLater();
  if (shown) co_return;
  // absolutePath() leaves out the file name: for /a/b.txt the folder /a opens.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath())))
    throw StateError(QStringLiteral("No file manager could show ") + path);
}

const Provider<std::shared_ptr<ShareFacility>> shareFacilityProvider{
    "shareFacility", [](Ref& ref) -> std::shared_ptr<ShareFacility> {
      // Watching the locale builds a new facility, with a new button label, when the language
      // changes.
      return std::make_shared<DesktopShareFacility>(
          editCopy(lookupAppLocalizations(ref.watch(uiLocaleProvider))));
    }};

const Provider<NodelistFilePicker> nodelistFilePickerProvider{
    "nodelistFilePicker", [](Ref&) -> NodelistFilePicker {
      return [](QWidget* parent) -> QCoro::Task<std::optional<QString>> {
        QPointer<QFileDialog> dialog = new QFileDialog(parent);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->open();
        const int result = co_await dialogFinished(dialog.data());
        std::optional<QString> chosen;
        // A dialog that is gone, cancelled or without a selection leaves the result empty.
        if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
          chosen = dialog->selectedFiles().first();
        if (dialog) dialog->deleteLater();
        co_return chosen;
      };
    }};

}  // namespace lw
