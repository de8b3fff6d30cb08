/*
 * Asks for the file name, subject and comment of a file to be posted in sections, plus recipient
 * and address for netmail, and hands the work to queueUueFile(). The form validates its fields and
 * reports a request or nothing through its callback; closing it is left to its holder. That is the
 * router, which passes the request on as the popped value, or a separate window when there is no
 * router. postUueFile() supplies the questions and messages as callbacks that hold the caller and
 * the router weakly, since either can go while a step waits.
 */
#include "app/screens/files/uue_post_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <qcoro/qcorosignal.h>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "app/widgets/ugc_terms_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/providers/app_providers.h"
#include "backend/servers/ugc_terms.h"
#include "backend/settings/prefs_store.h"

namespace lw {

// The texts are kept by pointer and must outlive the widget. The section count is fixed here from
// the size, so the info line, the subject check and the confirm button use the same number.
UuePostDialog::UuePostDialog(const AppLocalizations& texts, Group group, ServerConfig server,
                             qint64 size, const QString& proposedName, Done done, QWidget* parent)
    : QWidget(parent),
      _texts(&texts),
      _group(std::move(group)),
      _server(std::move(server)),
      _count(uueSectionCount(size)),
      _done(std::move(done)) {
  setObjectName(QStringLiteral("uuePostDialog"));
  setAccessibleName(texts.uuePostTitle());
  setWindowTitle(texts.uuePostTitle());
  auto* outer = new QVBoxLayout(this);
  auto* title = new QLabel(texts.uuePostTitle(), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  outer->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setAccessibleName(texts.uuePostTitle());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* form = new QWidget(scroll);
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(0, 0, 0, 0);
  _info = new QLabel(texts.uuePostInfo(_count, uueKb(size)), form);
  _info->setObjectName(QStringLiteral("uuePostInfo"));
  _info->setWordWrap(true);
  layout->addWidget(_info);

  const AppLocalizations* t = _texts;
  _name = new FormTextField(
      {.label = texts.uuePostFileName(),
       .autofocus = true,
       .validator = [t](const QString& text) { return uueValidateName(*t, text); }},
      form);
  _name->setObjectName(QStringLiteral("uuePostName"));
  _name->setText(proposedName);
  layout->addWidget(_name);

  // Created before the subject field, whose validator reads it, although it is placed in the
  // layout further down.
  _comment = new QPlainTextEdit(form);
  _subject =
      new FormTextField({.label = texts.fieldSubject(),
                         .validator =
                             [this](const QString& text) {
                               return uueValidateSubject(*_texts, text, _count,
                                                         _comment->toPlainText(), _group, _server);
                             }},
                        form);
  _subject->setObjectName(QStringLiteral("uuePostSubject"));
  // The subject starts out equal to the file name but does not follow later edits of the name.
  _subject->setText(proposedName);
  layout->addWidget(_subject);

  // Only a netmail group gets these two fields. submit() and the tab order test _to alone before
  // using both, so they must be created together.
  if (uueIsNetmail(_group)) {
    _to = new FormTextField(
        {.label = texts.fieldTo(),
         .validator = [t](const QString& text) { return uueValidateTo(*t, text); }},
        form);
    _to->setObjectName(QStringLiteral("uuePostTo"));
    _to->setText(QStringLiteral("All"));
    layout->addWidget(_to);
    _address = new FormTextField(
        {.label = texts.composeAddressLabel(),
         .validator =
             [this](const QString& text) { return uueValidateAddress(*_texts, _server, text); }},
        form);
    _address->setObjectName(QStringLiteral("uuePostAddress"));
    layout->addWidget(_address);
    connect(_address, &FormTextField::textEdited, this, [this] { refreshAddressHint(); });
  }

  auto* commentLabel = new QLabel(withMnemonic(texts.uuePostComment()), form);
  commentLabel->setBuddy(_comment);
  _comment->setObjectName(QStringLiteral("uuePostComment"));
  _comment->setAccessibleName(texts.uuePostComment());
  // Otherwise Tab would be typed into the comment, and the keyboard could not move on to the
  // buttons.
  _comment->setTabChangesFocus(true);
  // With a line spacing of 16 the minimum height is 28 and the maximum 76, or the field's minimum
  // size hint if that is larger.
  const int line = _comment->fontMetrics().lineSpacing();
  _comment->setMinimumHeight(line + 12);
  // Four lines, never below what the field needs to show its frame and scroll bar.
  _comment->setMaximumHeight(std::max(line * 4 + 12, _comment->minimumSizeHint().height()));
  layout->addWidget(commentLabel);
  layout->addWidget(_comment);
  layout->addStretch(1);
  scroll->setWidget(form);
  outer->addWidget(scroll, 1);
  // The subject is measured together with the comment, so a changed comment checks it again.
  connect(_comment, &QPlainTextEdit::textChanged, this, [this] {
    // An empty subject without an error is left alone, so writing the comment first does not mark
    // a field the user has not filled in yet.
    if (_subject->error() || !_subject->text().isEmpty()) _subject->validate();
  });

  auto* buttons = new QDialogButtonBox(this);
  _cancel = buttons->addButton(withMnemonic(commonCancel(texts)), QDialogButtonBox::RejectRole);
  _cancel->setObjectName(QStringLiteral("uuePostCancel"));
  _confirm =
      buttons->addButton(withMnemonic(texts.uuePostConfirm(_count)), QDialogButtonBox::AcceptRole);
  _confirm->setObjectName(QStringLiteral("uuePostConfirm"));
  _confirm->setDefault(true);
  outer->addWidget(buttons);
  connect(_cancel, &QPushButton::clicked, this, [this] {
    if (_done) _done(std::nullopt);
  });
  connect(_confirm, &QPushButton::clicked, this, &UuePostDialog::submit);
  // Set by hand because the comment was created before the subject and the recipient but comes
  // after them on the form.
  QWidget::setTabOrder(_name->edit(), _subject->edit());
  QWidget* last = _subject->edit();
  if (_to) {
    QWidget::setTabOrder(last, _to->edit());
    QWidget::setTabOrder(_to->edit(), _address->edit());
    last = _address->edit();
  }
  QWidget::setTabOrder(last, _comment);
  QWidget::setTabOrder(_comment, _cancel);
  QWidget::setTabOrder(_cancel, _confirm);
}

void UuePostDialog::refreshAddressHint() {
  _address->setHelper(uueAddressHint(*_texts, _server, _address->text()));
}

void UuePostDialog::submit() {
  bool ok = _name->validate();
  // validate() stands before && so that it runs even after an earlier failure: with a bad name and
  // a bad subject, both fields are checked in one go.
  ok = _subject->validate() && ok;
  if (_to) {
    ok = _to->validate() && ok;
    ok = _address->validate() && ok;
  }
  if (!ok) return;
  const UuePostRequest request =
      uueRequestOf(_group, _server, _name->text(), _subject->text(), _comment->toPlainText(),
                   _to ? _to->text() : QString(), _address ? _address->text() : QString());
  if (_done) _done(request);
}

QCoro::Task<std::optional<UuePostRequest>> showUuePostDialog(QWidget* context,
                                                             const AppLocalizations& texts,
                                                             Group group, ServerConfig server,
                                                             qint64 size, QString proposedName,
                                                             Router* router) {
  QPointer<QWidget> caller(context);
  QPointer<Router> routerGuard(router);
  std::optional<UuePostRequest> result;
  if (routerGuard) {
    Router* r = routerGuard;
    auto* dialog =
        new UuePostDialog(texts, group, server, size, proposedName, [routerGuard](auto request) {
          if (!routerGuard) return;
          if (request) {
            routerGuard->pop(std::any(*request));
          } else {
            routerGuard->pop();
          }
        });
    const std::any answer = co_await r->pushDialog(dialog, DesktopDialogSize::form);
    // A pop without a value leaves the any empty. The pointer form of any_cast then gives null
    // instead of throwing, and the result stays empty.
    if (const auto* request = std::any_cast<UuePostRequest>(&answer)) result = *request;
    co_return result;
  }
  if (!caller) co_return result;
  QPointer<QDialog> window = new QDialog(caller);
  window->setObjectName(QStringLiteral("uuePostWindow"));
  window->setWindowTitle(texts.uuePostTitle());
  auto* layout = new QVBoxLayout(window);
  // Shared because the form's callback writes it and the coroutine reads it after the wait, when
  // form and window may already be gone. Closing the window without a button leaves it empty.
  auto chosen = std::make_shared<std::optional<UuePostRequest>>();
  QDialog* w = window;
  layout->addWidget(
      new UuePostDialog(texts, group, server, size, proposedName, [w, chosen](auto request) {
        *chosen = request;
        // Closing comes after storing, because it lets the waiting coroutine go on and read the
        // answer.
        if (request) {
          w->accept();
        } else {
          w->reject();
        }
      }));
  window->open();
  co_await dialogFinished(window.data());
  if (window) window->deleteLater();
  co_return *chosen;
}

QCoro::Task<> postUueFile(QWidget* context, ProviderContainer& scope, QByteArray content,
                          Group group, QString fileName, Router* router) {
  QPointer<QWidget> caller(context);
  QPointer<Router> routerGuard(router);
  // The callbacks below keep plain pointers, so the container and its texts must live until the
  // posting has ended.
  ProviderContainer* providers = &scope;
  const AppLocalizations* texts = &uiTexts(scope);
  const std::shared_ptr<PrefsStore> prefs = scope.read(prefsProvider);
  UuePostServices services = uuePostServicesOf(scope);
  UuePostUi ui;
  ui.stillShown = [caller] { return !caller.isNull(); };
  ui.askDetails = [caller, texts, routerGuard](Group g, ServerConfig s, qint64 size, QString name) {
    return showUuePostDialog(caller, *texts, std::move(g), std::move(s), size, std::move(name),
                             routerGuard);
  };
  // Captures of a coroutine lambda live in the lambda object, not in the coroutine. ui.acceptTerms
  // must therefore exist until its task is done, as the store is used by reference during the
  // wait.
  ui.acceptTerms = [caller, texts, prefs]() -> QCoro::Task<bool> {
    UgcTermsDialog dialog = [caller, texts]() -> QCoro::Task<std::optional<bool>> {
      if (!caller) co_return std::nullopt;
      auto shown = showUgcTermsDialog(caller, *texts, false);
      co_return co_await shown;
    };
    auto accepted = acceptUgcTermsIfNeeded(*prefs, std::move(dialog));
    co_return co_await accepted;
  };
  ui.show = [caller, providers, routerGuard](QString text, std::chrono::milliseconds duration) {
    // The caller's own host comes first, then the router's, then a screen message while the caller
    // exists. With none of them the text is dropped.
    SnackBarHost* host = caller ? SnackBarHost::of(caller) : nullptr;
    if (!host && routerGuard) host = routerGuard->messages();
    if (host) {
      // A duration of zero or less leaves the time to the host's default.
      if (duration.count() > 0) {
        host->showMessage(text, {}, {}, duration);
      } else {
        host->showMessage(text);
      }
      return;
    }
    if (caller) showScreenMessage(*providers, caller, text);
  };
  auto posting = queueUueFile(std::move(services), *texts, std::move(ui), std::move(content),
                              std::move(group), std::move(fileName));
  co_await posting;
}

}  // namespace lw
