#include "app/widgets/confirm_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/l10n/l10n_support.h"

namespace lw {

QDialog* buildConfirmDialog(QWidget* parent, const QString& confirmLabel, const QString& title,
                            const ConfirmOptions& options) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("confirmDialog"));
  dialog->setWindowTitle(title);
  dialog->setModal(true);
  auto* layout = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  heading->setObjectName(QStringLiteral("confirmTitle"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->setWordWrap(true);
  layout->addWidget(heading);
  if (options.body) {
    auto* body = new QLabel(*options.body, dialog);
    body->setObjectName(QStringLiteral("confirmBody"));
    body->setWordWrap(true);
    layout->addWidget(body);
  }
  auto* buttons = new QDialogButtonBox(dialog);
  const QString cancelText =
      options.cancelLabel.value_or(commonCancel(lookupAppLocalizations(QLocale())));
  auto* cancel = buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  auto* ok = buttons->addButton(confirmLabel, QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("confirmButton"));
  ok->setDefault(options.filledConfirm);
  ok->setAutoDefault(options.filledConfirm);
  cancel->setAutoDefault(!options.filledConfirm);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return dialog;
}

QCoro::Task<bool> confirm(QWidget* parent, QString confirmLabel, QString title,
                          ConfirmOptions options) {
  QPointer<QDialog> dialog = buildConfirmDialog(parent, confirmLabel, title, options);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  const int result = co_await qCoro(dialog.data(), &QDialog::finished);
  if (dialog) dialog->deleteLater();
  co_return result == QDialog::Accepted;
}

}  // namespace lw
