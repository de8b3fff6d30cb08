// The desktop shell's handle on the reader pane of the current group. The shell creates one,
// hands it to the pane it builds and drives the pane through it from its menus, toolbar and keys;
// the pane attaches itself while it lives and publishes its status after each frame, which the
// shell turns into the enablement of its actions. Every command does nothing while no pane is
// attached.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <optional>

#include "backend/reader/article_gates.h"
#include "backend/reader/reader_types.h"
#include "backend/settings/settings_enums.h"

namespace lw {

// What a reader pane offers its controller.
class ReaderPaneHandle {
 public:
  virtual ~ReaderPaneHandle() = default;
  virtual void perform(ArticleAction action) = 0;
  virtual void navigate(VolumeNavAction action) = 0;
  virtual void fold(bool expand) = 0;
  virtual void foldAll(bool fold) = 0;
  virtual void pageList(bool forward) = 0;
  virtual void readOn(bool forward) = 0;
  virtual void extendSelection(int delta) = 0;
  virtual void selectAllRows() = 0;
  virtual void clearMultiSelection() = 0;
  virtual void toggleStar() = 0;
  virtual void saveSelectedAs() = 0;
  virtual void openSelected() = 0;
  virtual void closeContent() = 0;
  // Settles unread messages with a negative score where the settings ask for it.
  virtual QCoro::Task<> leave() = 0;
  // (selected count, selected id) of the live selection, not of the last published status.
  virtual std::pair<int, std::optional<qint64>> liveSelection() const = 0;
};

class ReaderPaneController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  ReaderPaneHandle* attached() const { return _attached; }
  void attach(ReaderPaneHandle* pane) { _attached = pane; }
  // Clears the attachment only while it is still `pane`.
  void detach(const ReaderPaneHandle* pane) {
    if (_attached == pane) _attached = nullptr;
  }

  const ReaderPaneStatus& status() const { return _status; }
  // Notifies only when the value differs.
  void setStatus(const ReaderPaneStatus& status);

  void perform(ArticleAction action);
  void navigate(VolumeNavAction action);
  void fold(bool expand);
  void foldAll(bool fold);
  void pageList(bool forward);
  void readOn(bool forward);
  void extendSelection(int delta);
  void selectAllRows();
  void clearMultiSelection();
  void toggleStar();
  void saveSelectedAs();
  void openSelected();
  void closeContent();
  // Completes at once without a pane.
  QCoro::Task<> requestLeave();
  // (0, none) without a pane.
  std::pair<int, std::optional<qint64>> liveSelection() const;

 signals:
  void statusChanged(const lw::ReaderPaneStatus& status);

 private:
  ReaderPaneHandle* _attached = nullptr;
  ReaderPaneStatus _status;
};

}  // namespace lw
