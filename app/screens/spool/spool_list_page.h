// The shared frame of the inbound and outbox screens: a title with a refresh button, and in
// place of the list a progress indicator while loading, the error of a failed load, or the
// empty text. The screens above it read and remove; this page only shows state and forwards
// input.
//
// States: loading → (list | empty | error) on the outcome of the load; every reload (the
// refresh button, a removal) goes back to loading and counts one more in reloadCount().
// Invariants:
//  1. Only the outcome of the latest load is shown; an earlier one that finishes late is
//     dropped (its generation is no longer current).
//  2. The list is rebuilt (a model reset) by every shown outcome.
#pragma once

#include <QWidget>
#include <optional>

#include "app/screens/spool/spool_screen_inputs.h"
#include "app/widgets/striped_two_line_row.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace lw {

// How long a notice stays in the status bar.
inline constexpr int kSpoolNoticeMs = 4000;

// The icon of a row's kind.
QIcon spoolRowIcon(SpoolRowIcon icon);

class SpoolListPage : public QWidget {
  Q_OBJECT

 public:
  enum class State { loading, error, empty, list };

  State state() const { return _state; }
  int reloadCount() const { return _reloadCount; }
  StripedRowList* list() const { return _list; }
  // The text of the error and empty states.
  QLabel* messageLabel() const { return _message; }
  QLabel* hintLabel() const { return _hint; }
  QToolButton* refreshButton() const { return _refresh; }

  // Starts a new load (increasing the reload count).
  void reload();

 protected:
  SpoolListPage(SpoolScreenInputs inputs, QWidget* parent);

  // The first load; subclasses call it once their state is set up.
  void load();
  void setTitle(const QString& title);
  // The hint line above the list, or none.
  void setHint(const std::optional<QString>& hint);

  // Reads the rows; the result is shown through showRows/showEmpty/showError only when
  // `generation` is still current().
  virtual void startLoad(int generation) = 0;
  bool current(int generation) const { return generation == _generation; }
  void showRows(int generation, QList<StripedTwoLineRowData> rows, const QString& emptyText);
  void showError(int generation, const QString& error);

  virtual void rowTapped(int row) {}
  virtual void rowTrailing(int row) {}
  virtual void rowDelete(int row) {}

  void notify(const QString& text);
  const AppLocalizations& l10n() const;
  QString rowDate(const QDateTime& time) const;
  std::optional<QString> spoolRoot() const;
  const SpoolScreenInputs& inputs() const { return _inputs; }

 private:
  void setState(State state);

  SpoolScreenInputs _inputs;
  State _state = State::loading;
  int _generation = 0;
  int _reloadCount = 0;
  QLabel* _title;
  QToolButton* _refresh;
  QStackedWidget* _pages;
  QWidget* _loading;
  QLabel* _message;
  QWidget* _listPage;
  QLabel* _hint;
  StripedRowList* _list;
};

}  // namespace lw
