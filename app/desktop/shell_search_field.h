// The search field of the desktop toolbar: a QLineEdit ("shell-search") whose text filters the
// message list as the user types, with a clear button ("shell-search-clear", only with text) and
// a search-all button ("shell-search-all") at its end that never take the keyboard focus; folded,
// only a search icon button ("shell-search-collapsed") that asks to unfold.
//
// Keys in the field: Escape first closes an open tooltip (and does nothing more), else empties
// the text, or with an empty field gives the focus back (onDone); Enter is onDone; Ctrl+Enter
// (and Meta+Enter) is onSearchAll, also with an empty field.
//
// What the host connects (the shell owns the text and the focus through lineEdit()):
//   auto* field = new ShellSearchField(scope, {.onExpand = …, .onDone = …,
//                                              .onSearchAll = [](const QString& q) { … },
//                                              .onChanged = [](const QString& q) { … }});
//   field->setFieldEnabled(hasGroup);   field->setCollapsed(narrow);
//   toolbar->setSearchField(field);
// onChanged hears the user's edits, the clear button and Escape; a setText of the host's own
// is not reported back.
#pragma once

#include <QWidget>
#include <functional>

class QAction;
class QLineEdit;
class QToolButton;

namespace lw {

class AppLocalizations;

class ProviderContainer;

class ShellSearchField : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    std::function<void()> onExpand;
    std::function<void()> onDone;
    std::function<void(const QString&)> onSearchAll;
    std::function<void(const QString&)> onChanged;
  };

  ShellSearchField(ProviderContainer& scope, Callbacks callbacks, QWidget* parent = nullptr);

  QLineEdit* lineEdit() const { return _edit; }
  QToolButton* collapsedButton() const { return _collapsed; }
  QAction* clearAction() const { return _clear; }
  QAction* searchAllAction() const { return _searchAll; }
  // The buttons of the two actions at the field's end.
  QToolButton* clearButton() const;
  QToolButton* searchAllButton() const;

  void setFieldEnabled(bool enabled);
  bool fieldEnabled() const { return _enabled; }
  void setCollapsed(bool collapsed);
  bool isCollapsed() const { return _isCollapsed; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relabel(const AppLocalizations& texts);
  // The widest the field grows: enough for its whole hint.
  void fitPlaceholder();
  void clearText();
  void refresh();

  Callbacks _callbacks;
  QLineEdit* _edit;
  QToolButton* _collapsed;
  QAction* _clear;
  QAction* _searchAll;
  bool _enabled = true;
  bool _isCollapsed = false;
};

}  // namespace lw
