// The question before a read confirmation goes out: "Never for this message", "Not now" and the
// filled send button (object names "cfm-never", "cfm-not-now", "cfm-send").
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "backend/reader/read_receipt_on_open.h"

class QDialog;
class QWidget;

namespace lw {

class AppLocalizations;

// Builds the dialog (not shown); its result code is the answer's value + 1, 0 when it was closed
// without an answer.
QDialog* buildReadConfirmationDialog(QWidget* parent, const AppLocalizations& texts,
                                     const QString& title, const QString& body);
// Shows the dialog and completes with the answer, none when it was closed without one.
QCoro::Task<std::optional<ReadConfirmationAnswer>> askReadConfirmation(
    QWidget* parent, const AppLocalizations& texts, QString title, QString body);

}  // namespace lw
