// The wrapper of a screen with edits that are not stored yet: leaving it while dirty asks
// (Cancel, "Discard", the save label) and then saves or discards; the screen is registered as
// unsaved work that docking and the window's close settle. A routed page's pops pass through
// allowsPop(); a docked composer hands in its dock host instead.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <utility>

#include "backend/compose/unsaved_work.h"

namespace lw {

class UnsavedChangesGuard : public QWidget {
  Q_OBJECT

 public:
  struct Texts {
    QString title;
    QString body;
    QString saveLabel;
  };

  // Takes `child` into its layout. `onSave` closes the screen itself when it succeeds. Without a
  // host, the guard closes and inspects its page through the router it is shown by.
  UnsavedChangesGuard(QWidget* child, Texts texts, UnsavedChangesGuardState::Save onSave,
                      std::shared_ptr<UnsavedHost> host = nullptr, QWidget* parent = nullptr);
  ~UnsavedChangesGuard() override;

  // The question's texts from now on (another language).
  void setTexts(Texts texts) { _texts = std::move(texts); }
  void setDirty(bool dirty) { _state->setDirty(dirty); }
  void setBusy(bool busy) { _state->setBusy(busy); }
  bool isDirty() const { return _state->dirty(); }
  bool isBusy() const { return _state->busy(); }
  bool hasHost() const { return _host != nullptr; }
  UnsavedChangesGuardState& state() { return *_state; }

  // For the router: true when the page may be popped now; a refused pop starts the question.
  bool allowsPop();
  // Asks the nearest guard around `context` to leave; nothing without one.
  static void requestLeave(QWidget* context);
  // The guard whose page holds `context`, or none.
  static UnsavedChangesGuard* around(const QWidget* context);

  // The open question, for tests: its buttons are "cancelButton", "discardButton" and
  // "saveButton".
  QMessageBox* question() const { return _question; }

 private:
  QCoro::Task<std::optional<LeaveChoice>> choose(bool offerSave);
  std::shared_ptr<UnsavedHost> hostNow();

  Texts _texts;
  std::shared_ptr<UnsavedHost> _host;
  QPointer<QMessageBox> _question;
  std::unique_ptr<UnsavedChangesGuardState> _state;
};

}  // namespace lw
