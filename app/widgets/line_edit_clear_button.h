// The clear button of a line edit, named. Qt's own clear action has neither text nor tool tip, so
// the button it puts into the field reaches the accessibility tree without a name and shows no
// tip under the mouse. This turns the button on and gives it the catalogue's "Clear".
//
//   enableClearButton(_filter, texts);   // where the field is made, and again on a relabel
#pragma once

class QAction;
class QLineEdit;

namespace lw {

class AppLocalizations;

// Turns on the clear button of `edit` and names it in the language of `texts`. A second call
// keeps the one button and only renames it.
void enableClearButton(QLineEdit* edit, const AppLocalizations& texts);

// The action behind the clear button of `edit`; none while the button is off.
QAction* clearButtonAction(const QLineEdit* edit);

}  // namespace lw
