// The frame of a page that edits one stored record (an address book entry, a message template):
// the editor page header with the title and the page's buttons, a stack that shows a busy bar while
// the record loads and the scrolled form once it is there, all inside the unsaved-changes guard
// that asks before edits are left. Also what their save flows share: the guard and the Save
// button following the page's state, the notice of an outcome, and leaving once stored.
//
//   _frame = std::make_unique<GuardedEditPage>(this, scope, title(), [this] { return save(); });
//   _frame->header()->addButton(saveButton);
//   _frame->rows()->addWidget(field);            // the form, top to bottom
//   ...loaded: _frame->showForm();
//   ...state changed: _frame->follow(dirty(), _saving, _loading, saveButton);
//   ...stored or gone: _frame->leave();          // the page asks its router to close it
//   ...another language: _frame->relabel(title());
#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace lw {

class EditorPageHeader;
class ProviderContainer;
class UnsavedChangesGuard;

class GuardedEditPage {
 public:
  using Save = std::function<QCoro::Task<>()>;

  // Builds the frame into `page`, which it fills. `save` closes the page itself when it succeeds
  // (the guard's save). The page holds the frame as its last member, so that the frame goes
  // first, while the page is still whole.
  GuardedEditPage(QWidget* page, ProviderContainer& scope, const QString& title, Save save);
  // Deletes the guard: its question may still hold a save of the page.
  ~GuardedEditPage();
  GuardedEditPage(const GuardedEditPage&) = delete;
  GuardedEditPage& operator=(const GuardedEditPage&) = delete;

  EditorPageHeader* header() const { return _header; }
  // The form's widget and its column (16 px in, 12 above).
  QWidget* form() const { return _form; }
  QVBoxLayout* rows() const { return _rows; }
  UnsavedChangesGuard* guard() const { return _guard; }

  // The title, and the question of unsaved edits, in the interface language of now.
  void relabel(const QString& title);
  // The form in place of the busy bar.
  void showForm();
  // The guard follows the edits (dirty) and the save (busy); Save is enabled while neither a
  // load nor a save runs.
  void follow(bool dirty, bool saving, bool loading, QWidget* saveButton);
  // Tells the notice sink (and keeps the text for lastNotice).
  void notice(const QString& text);
  const QString& lastNotice() const { return _lastNotice; }
  // Asks the router that shows the page to close it; the caller has dropped its snapshot (and
  // followed), so the guard lets the page go.
  void leave();

 private:
  QWidget* _page;
  ProviderContainer& _scope;
  EditorPageHeader* _header = nullptr;
  QStackedWidget* _stack = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _form = nullptr;
  QVBoxLayout* _rows = nullptr;
  UnsavedChangesGuard* _guard = nullptr;
  QString _lastNotice;
};

}  // namespace lw
