/*
 * Shows the terms as a window-modal dialog and turns the way it ends into a three-valued answer.
 * The builder gives each button its own dialog result code; the coroutine opens the dialog, waits
 * for that code and maps it to true, false or nothing. The extra cancel code links the two halves,
 * so it has to stay different from Accepted and Rejected.
 */
#include "app/widgets/ugc_terms_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace ugc_terms_dialog_detail {

// Results of the dialog beside Accepted and Rejected: Cancel, which is an answer.
constexpr int kCancelled = 2;

}  // namespace ugc_terms_dialog_detail
}  // namespace

QDialog* buildUgcTermsDialog(QWidget* parent, const AppLocalizations& t, bool readOnly) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("ugcTermsDialog"));
  dialog->setWindowTitle(t.ugcTermsTitle());
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* scroll = new QScrollArea(dialog);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QLabel(t.ugcTermsBody(), scroll);
  body->setObjectName(QStringLiteral("ugcTermsBody"));
  body->setWordWrap(true);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body->setMargin(8);
  // The text starts at the top; a window taller than it leaves the room below.
  body->setAlignment(Qt::AlignTop | Qt::AlignLeading);
  scroll->setWidget(body);
  layout->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(dialog);
  if (readOnly) {
    // The result code does not matter here: in read-only mode the coroutine returns nothing
    // whatever code arrives.
    auto* close = buttons->addButton(withMnemonic(commonClose(t)), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("ugcClose"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  } else {
    auto* cancel = buttons->addButton(withMnemonic(commonCancel(t)), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("ugcCancel"));
    auto* agree = buttons->addButton(withMnemonic(t.ugcTermsAgree()), QDialogButtonBox::AcceptRole);
    agree->setObjectName(QStringLiteral("ugcAgree"));
    agree->setDefault(true);
    // Not reject(): Escape and the window's close button end in Rejected too, and the waiting
    // coroutine could no longer tell a "no" from a dismissal.
    QObject::connect(cancel, &QPushButton::clicked, dialog,
                     [dialog] { dialog->done(ugc_terms_dialog_detail::kCancelled); });
    QObject::connect(agree, &QPushButton::clicked, dialog, &QDialog::accept);
  }
  layout->addWidget(buttons);
  dialog->resize(520, 420);
  return dialog;
}

QCoro::Task<std::optional<bool>> showUgcTermsDialog(QWidget* parent, const AppLocalizations& texts,
                                                    bool readOnly) {
  // `texts` and `parent` are read only up to the wait below, so these references need not outlive
  // it.
  QPointer<QDialog> dialog = buildUgcTermsDialog(parent, texts, readOnly);
  Completer<int> done;
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done](int result) mutable {
    done.complete(result);
    dialog->deleteLater();
  });
  // When the parent is deleted with the dialog open, finished may never come, and this keeps the
  // caller from waiting forever. After a normal end, deleteLater() leads here as well, so
  // complete() is called a second time and the first result has to stand.
  QObject::connect(dialog, &QObject::destroyed,
                   [done]() mutable { done.complete(QDialog::Rejected); });
  dialog->open();
  const int result = co_await done.task();
  if (readOnly) co_return std::nullopt;
  if (result == QDialog::Accepted) co_return true;
  if (result == ugc_terms_dialog_detail::kCancelled) co_return false;
  // Escape or the window's close button: no answer.
  co_return std::nullopt;
}

}  // namespace lw
