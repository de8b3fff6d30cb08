/*
 * Builds the question about a read confirmation and turns the way it ends into an optional answer.
 * Each button finishes the dialog with its answer's value shifted up by one, which keeps 0 free
 * for a dismissed dialog; `askReadConfirmation` undoes the shift. A dialog from the builder
 * deletes itself on closing, while the asking coroutine takes that duty over.
 */
#include "app/screens/reader/read_confirmation_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

QDialog* buildReadConfirmationDialog(QWidget* parent, const AppLocalizations& texts,
                                     const QString& title, const QString& body) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("read-confirmation-dialog"));
  dialog->setWindowTitle(title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* column = new QVBoxLayout(dialog);
  auto* heading = new QLabel(title, dialog);
  QFont f = heading->font();
  f.setBold(true);
  heading->setFont(f);
  auto* text = new QLabel(body, dialog);
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  heading->setTextFormat(Qt::PlainText);
  column->addWidget(heading);
  column->addWidget(text);
  // The actions stand in this order on every platform (a button box would reorder them by role):
  // the two quiet answers first, the filled send button last.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto add = [&](const QString& label, const char* key, ReadConfirmationAnswer answer) {
    auto* b = new QPushButton(withMnemonic(label), dialog);
    // Otherwise a quiet button that gets the focus would also become the default, and Enter would
    // no longer mean the send button.
    b->setAutoDefault(false);
    row->addWidget(b);
    b->setObjectName(QString::fromLatin1(key));
    b->setAccessibleName(label);
    QObject::connect(b, &QPushButton::clicked, dialog,
                     [dialog, answer] { dialog->done(int(answer) + 1); });
    return b;
  };
  add(texts.readConfirmationNeverForThis(), "cfm-never", ReadConfirmationAnswer::never);
  add(texts.readConfirmationNotNow(), "cfm-not-now", ReadConfirmationAnswer::notNow);
  QPushButton* send = add(texts.readConfirmationSend(), "cfm-send", ReadConfirmationAnswer::send);
  QFont prominent = send->font();
  prominent.setBold(true);
  send->setFont(prominent);
  send->setDefault(true);
  send->setFocus();
  column->addLayout(row);
  return dialog;
}

QCoro::Task<std::optional<ReadConfirmationAnswer>> askReadConfirmation(
    QWidget* parent, const AppLocalizations& texts, QString title, QString body) {
  // The parent may delete the dialog while the question is open; the guarded pointer is then null
  // at the clean-up below.
  QPointer<QDialog> dialog = buildReadConfirmationDialog(parent, texts, title, body);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  const int result = co_await dialogFinished(dialog.data());
  if (dialog) dialog->deleteLater();
  // Codes 1 to 3 are answers: 1 becomes the value 0 and 3 the value 2. Anything else, such as the
  // 0 of a dismissed dialog, completes with none.
  if (result <= 0 || result > 3) co_return std::nullopt;
  co_return ReadConfirmationAnswer(result - 1);
}

}  // namespace lw
