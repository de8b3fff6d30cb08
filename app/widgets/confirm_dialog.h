// The yes-or-no question of every screen: a modal dialog with a title, an optional body, a
// cancel button and the confirming button; true only when the confirming button was pressed.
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
  // The confirming button as the default, filled button.
  bool filledConfirm = false;
};

// Builds the dialog (not shown) so tests can press its buttons; `confirmButton` and
// `cancelButton` are its object names.
QDialog* buildConfirmDialog(QWidget* parent, const QString& confirmLabel, const QString& title,
                            const ConfirmOptions& options);

// Shows the dialog and completes with true only for the confirming button; Escape, closing the
// window or the cancel button give false.
QCoro::Task<bool> confirm(QWidget* parent, QString confirmLabel, QString title,
                          ConfirmOptions options = {});

}  // namespace lw
