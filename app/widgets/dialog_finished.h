// Waiting for a dialog that was opened with open(): the result it finished with, or
// QDialog::Rejected when it goes away unfinished (its parent window closed under it). Waiting on
// QDialog::finished alone would never end in that case and would keep the waiting frame for good.
//
//   dialog->open();
//   const int result = co_await dialogFinished(dialog.data());
//   if (!dialog) co_return;  // gone: read nothing of it
#pragma once

#include <qcoro/qcorotask.h>

class QDialog;

namespace lw {

QCoro::Task<int> dialogFinished(QDialog* dialog);

}  // namespace lw
