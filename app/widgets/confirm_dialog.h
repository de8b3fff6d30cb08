// The yes-or-no question of every screen: a modal dialog with a title, an optional body, a
// cancel button and the confirming button; true only when the confirming button was pressed.
//
// Cancel comes first, then the confirming button, where the desktop has no order of its own for
// a dialog's buttons; where it has one (GNOME, KDE, macOS, Windows) the buttons follow it.
// Cancel is the default and focused button of every question, so Enter never confirms one; a
// destructive question (removing what cannot be had back) also shows the warning icon and puts
// the confirming button in the destructive role.
//
//   if (co_await confirm(this, texts.commonRemove(), title, {.body = body, .destructive = true}))
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QDialog;
class QDialogButtonBox;
class QWidget;

namespace lw {

struct ConfirmOptions {
  std::optional<QString> body;
  // None: the localized "Cancel".
  std::optional<QString> cancelLabel;
  // The confirming button drawn as the prominent one (bold); Cancel stays the default.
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

// Orders the buttons of a question's button box: as the desktop orders a dialog's buttons where
// it has an order of its own; else dismissive first, then the destructive, then the confirming
// ones (Cancel, Discard, Save), whatever order they were added in.
void orderQuestionButtons(QDialogButtonBox* box);

// The text with a keyboard mnemonic on its first letter ("&Remove"), unless it has one.
QString withMnemonic(const QString& text);
// The same for a text that carries outside values (a name, a subject): every '&' in it is shown
// as itself, and its first letter is the mnemonic; with `taken`, its first letter that is not
// among them (compared case-blind), which is then added to them.
QString withMnemonicEscaped(const QString& text, QString* taken = nullptr);

}  // namespace lw
