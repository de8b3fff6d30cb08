// The yes-or-no question of every screen: a modal dialog with a title, an optional body, a
// cancel button and the confirming button; true only when the confirming button was pressed.
//
// A destructive question (removing what cannot be had back) shows the warning icon, puts the
// confirming button in the destructive role and makes Cancel the default and focused button,
// so Enter never confirms it; only a click, Space on the focused button or its mnemonic do.
//
//   if (co_await confirm(this, texts.commonRemove(), title, {.body = body, .destructive = true}))
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;
class QDialog;

namespace lw {

struct ConfirmOptions {
  std::optional<QString> body;
  // None: the localized "Cancel".
  std::optional<QString> cancelLabel;
  // The confirming button as the default, filled button (never for a destructive question).
  bool filledConfirm = false;
  bool destructive = false;
};

// Builds the dialog (not shown) so tests can press its buttons; `confirmButton` and
// `cancelButton` are its object names.
QDialog* buildConfirmDialog(QWidget* parent, const QString& confirmLabel, const QString& title,
                            const ConfirmOptions& options);

// Shows the dialog and completes with true only for the confirming button; Escape, Enter on a
// destructive question, closing the window or the cancel button give false.
QCoro::Task<bool> confirm(QWidget* parent, QString confirmLabel, QString title,
                          ConfirmOptions options = {});

// The text with a keyboard mnemonic on its first letter ("&Remove"), unless it has one.
QString withMnemonic(const QString& text);
// The same for a text that carries outside values (a name, a subject): every '&' in it is shown
// as itself, and its first letter is the mnemonic; with `taken`, its first letter that is not
// among them (compared case-blind), which is then added to them.
QString withMnemonicEscaped(const QString& text, QString* taken = nullptr);

}  // namespace lw
