// The composer's find bar: the query with its count ("2 of 5", "No matches"), previous and next,
// the replace toggle, close, and the replace row (replacement, Replace, Replace all). It shows
// the find controller's state and sends the user's actions to the composer's find operations.
// Enter in the query goes to the next hit, Shift+Enter to the previous one; Escape is the
// composer's (it closes the bar).
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;

namespace lw {

class AppLocalizations;
class ComposeFind;
class ComposeFindController;

class ComposeFindBar : public QWidget {
  Q_OBJECT

 public:
  ComposeFindBar(ComposeFindController& controller, ComposeFind& find,
                 const AppLocalizations& texts, QWidget* parent = nullptr);

  QLineEdit* queryField() const { return _query; }
  QLineEdit* replacementField() const { return _replacement; }
  QLabel* countLabel() const { return _count; }
  QToolButton* previousButton() const { return _previous; }
  QToolButton* nextButton() const { return _next; }
  QToolButton* replaceToggle() const { return _toggle; }
  QToolButton* closeButton() const { return _close; }
  QPushButton* replaceButton() const { return _replace; }
  QPushButton* replaceAllButton() const { return _replaceAll; }
  QWidget* replaceRow() const { return _replaceRow; }

  // Focuses the query and selects its text.
  void focusQuery();
  // Shows the controller's state.
  void refresh();
  // Shows every label in `texts`' language; the query and the replacement stay.
  void setTexts(const AppLocalizations& texts);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ComposeFindController& _controller;
  ComposeFind& _find;
  const AppLocalizations* _texts;
  QLineEdit* _query;
  QLabel* _count;
  QToolButton* _previous;
  QToolButton* _next;
  QToolButton* _toggle;
  QToolButton* _close;
  QWidget* _replaceRow;
  QLineEdit* _replacement;
  QPushButton* _replace;
  QPushButton* _replaceAll;
};

}  // namespace lw
