// The terms for user content: "Before you post" with the three paragraphs, and Cancel and Agree,
// or (read-only, from the about screen) one Close button. Opened with open(), never exec().
#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QDialog;
class QWidget;

namespace lw {

class AppLocalizations;

// The dialog, not shown; its buttons are "ugcCancel", "ugcAgree" and "ugcClose".
QDialog* buildUgcTermsDialog(QWidget* parent, const AppLocalizations& texts, bool readOnly);

// True for Agree, false for Cancel, nothing when dismissed otherwise (Escape, the window's close
// button) and always nothing when read-only.
QCoro::Task<std::optional<bool>> showUgcTermsDialog(QWidget* parent, const AppLocalizations& texts,
                                                    bool readOnly);

}  // namespace lw
