/*
 * Takes file request lines from the user, checks them and puts them into a server's spool. The
 * form knows nothing of its surroundings: it reports through the _done callback, with the parsed
 * lines or with nothing, and the callback closes whatever frame holds it. The coroutine supplies
 * that frame, either a router dialog or a window of its own, and brings both back to one optional
 * result. It then queues the request and shows how that went.
 */
#include "app/screens/groups/file_request_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/theme/app_look.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/groups/file_request_queue.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "core/ports/repositories.h"
#include "core/runtime/uncaught.h"

namespace lw {

FileRequestDialog::FileRequestDialog(const AppLocalizations& texts, Done done, QWidget* parent)
    : QWidget(parent), _texts(&texts), _done(std::move(done)) {
  setObjectName(QStringLiteral("fileRequestDialog"));
  setAccessibleName(texts.fileRequestTitle());
  setWindowTitle(texts.fileRequestTitle());
  // The field is made first, so that it leads the focus chain: a dialog host gives the keyboard
  // to the first widget of the chain.
  _field = new QPlainTextEdit(this);
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(texts.fileRequestTitle(), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  auto* hint = new QLabel(texts.fileRequestHint(), this);
  hint->setWordWrap(true);
  QFont small = hint->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  // The hint is set at nine tenths of the label's size, 9 points for 10, and atLeastReadable() has
  // the last word on the font.
  hint->setFont(atLeastReadable(small));
  layout->addWidget(hint);
  layout->addSpacing(12);
  auto* label = new QLabel(withMnemonic(texts.fileRequestField()), this);
  _field->setObjectName(QStringLiteral("file-request-field"));
  _field->setAccessibleName(texts.fileRequestField());
  _field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Tab would otherwise be typed into the text, and the keyboard could not leave the field with
  // it.
  _field->setTabChangesFocus(true);
  // Measured after the fixed font is set, as the height depends on it. With a line spacing of 16
  // the field is between 60 and 108 pixels high: three to six lines plus 12.
  const int line = _field->fontMetrics().lineSpacing();
  _field->setMinimumHeight(line * 3 + 12);
  _field->setMaximumHeight(line * 6 + 12);
  label->setBuddy(_field);
  layout->addWidget(label);
  layout->addWidget(_field);
  _error = new QLabel(this);
  _error->setObjectName(QStringLiteral("fileRequestError"));
  _error->setWordWrap(true);
  _error->setForegroundRole(QPalette::BrightText);
  // Many faulty lines give a long message, so the label is held to four lines and cannot push the
  // buttons away.
  _error->setMaximumHeight(_error->fontMetrics().lineSpacing() * 4);
  _error->hide();
  layout->addWidget(_error);
  // A tall dialog frame leaves its room under the field, not between the lines.
  layout->addStretch(1);
  auto* buttons = new QDialogButtonBox(this);
  _cancel = buttons->addButton(withMnemonic(commonCancel(texts)), QDialogButtonBox::RejectRole);
  _send = buttons->addButton(withMnemonic(texts.fileRequestSend()), QDialogButtonBox::AcceptRole);
  _send->setObjectName(QStringLiteral("file-request-send"));
  _send->setDefault(true);
  layout->addWidget(buttons);
  // The message describes the text as it was at the last submit, so the first edit takes it down.
  connect(_field, &QPlainTextEdit::textChanged, this, [this] {
    if (_error->isVisible()) _error->hide();
  });
  connect(_cancel, &QPushButton::clicked, this, [this] {
    if (_done) _done(std::nullopt);
  });
  connect(_send, &QPushButton::clicked, this, &FileRequestDialog::submit);
  _field->setFocus();
}

void FileRequestDialog::showError(const QString& text) {
  _error->setText(text);
  _error->show();
}

// Calls _done with lines that parsed without errors and are not empty. In the other cases the
// dialog stays open with the text untouched, so the user can correct it and send again.
void FileRequestDialog::submit() {
  const auto [errors, lines] = parseFileRequestText(_field->toPlainText());
  // Errors are tested before emptiness, so input with nothing but faulty lines shows what is wrong
  // with them and not that the field is empty.
  if (!errors.isEmpty()) {
    showError(errors.join(u'\n'));
    return;
  }
  if (lines.isEmpty()) {
    showError(_texts->fileRequestEmpty());
    return;
  }
  if (_done) _done(lines);
}

QCoro::Task<> showFileRequestDialog(QWidget* context, ProviderContainer& scope, qint64 serverId,
                                    Router* router) {
  // The caller and the router can both be destroyed while the coroutine waits, so each is guarded
  // and tested again after a wait.
  QPointer<QWidget> caller(context);
  QPointer<Router> routerGuard(router);
  ProviderContainer* providers = &scope;
  const AppLocalizations* texts = &uiTexts(scope);
  std::optional<ServerConfig> server;
  std::shared_ptr<SpoolRepository> spool;
  const std::optional<QString> root = providers->read(spoolRootProvider);
  try {
    const std::shared_ptr<AppStorage> storage = providers->read(storageProvider);
    spool = storage->spool;
    const std::shared_ptr<ServerRepository> servers = storage->servers;
    server = co_await servers->getById(serverId);
  } catch (...) {
    // A failed load is reported and leaves the server empty, and the check below then ends the
    // flow without a dialog.
    reportUncaught(QStringLiteral("file request"), std::current_exception());
  }
  // Everything queueFileRequest needs is checked before the user is asked to type: a server with
  // an uplink, a spool root and a spool.
  if (!server || !server->uplink() || !root || !spool || !caller) co_return;

  std::optional<QList<FileRequestLine>> result;
  // A router that has gone during the load counts as none, and the form then opens in its own
  // window.
  if (routerGuard) {
    Router* r = routerGuard;
    auto* dialog = new FileRequestDialog(*texts, [routerGuard](auto lines) {
      if (!routerGuard) return;
      if (lines) {
        // The list travels inside the std::any that pushDialog() returns. Cancel pops without a
        // value, the cast below then gives null, and result stays empty.
        routerGuard->pop(std::any(*lines));
      } else {
        routerGuard->pop();
      }
    });
    const std::any answer = co_await r->pushDialog(dialog, DesktopDialogSize::form);
    if (const auto* lines = std::any_cast<QList<FileRequestLine>>(&answer)) result = *lines;
  } else {
    QPointer<QDialog> window = new QDialog(caller);
    window->setObjectName(QStringLiteral("fileRequestWindow"));
    window->setWindowTitle(texts->fileRequestTitle());
    auto* layout = new QVBoxLayout(window);
    // The callback and the coroutine share this value, so the answer can still be read after the
    // window and the form in it are gone.
    auto chosen = std::make_shared<std::optional<QList<FileRequestLine>>>();
    // A plain pointer is enough in the callback: the form is a child of this window, so the window
    // exists whenever a button in the form is pressed.
    QDialog* w = window;
    layout->addWidget(new FileRequestDialog(*texts, [w, chosen](auto lines) {
      *chosen = lines;
      if (lines) {
        w->accept();
      } else {
        w->reject();
      }
    }));
    window->open();
    co_await dialogFinished(window.data());
    if (window) window->deleteLater();
    // If the window is closed without either button, the callback has not run and the value is
    // still empty, which counts as Cancel.
    result = *chosen;
  }
  if (!result || result->isEmpty()) co_return;
  QString text;
  try {
    // Queueing goes ahead even if the caller has gone since the dialog opened; just the place for
    // the message changes. Success and failure both end as a text, so one piece of code below
    // shows either.
    const qint64 id = co_await queueFileRequest(*result, *server, *spool, *root);
    (void)id;
    text = texts->fileRequestQueuedSnack(result->size());
  } catch (...) {
    text = texts->commonError(exceptionText(std::current_exception()));
  }
  // The screen that asked comes first, then the router's message area. With neither left the text
  // is dropped, though the request stays queued if that succeeded.
  if (caller) {
    showScreenMessage(*providers, caller, text);
  } else if (routerGuard && routerGuard->messages()) {
    routerGuard->messages()->showMessage(text);
  }
}

}  // namespace lw
