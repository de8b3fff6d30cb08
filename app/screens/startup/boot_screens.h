// The screens of start-up, each a window of its own in the toolkit's plain look (not the colour
// theme, which is not read yet), titled with the application title, its texts in the language
// of the system's preferred locales:
//   BootLoadingView     a centred busy indicator while start-up runs
//   BootErrorView       what failed, and a retry button that runs start-up again
//   AlreadyRunningView  the notice of a second process, with a quit button (exit code 0)
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;
class QPlainTextEdit;

namespace lw {

class AppLocalizations;

// The catalogue of the system's preferred locales, as the start-up screens use it.
const AppLocalizations& bootLocalizations();

class BootLoadingView : public QWidget {
  Q_OBJECT

 public:
  explicit BootLoadingView(QWidget* parent = nullptr);
};

// States: idle (the button enabled) and busy (a retry runs; the button disabled). Pressing the
// button in idle moves to busy and runs the retry; its end moves back to idle while the view is
// still there. Invariant: at most one retry runs at a time, however often the button is pressed.
class BootErrorView : public QWidget {
  Q_OBJECT

 public:
  using Retry = std::function<QCoro::Task<>()>;
  BootErrorView(QString errorText, Retry retry, QWidget* parent = nullptr);

  bool busy() const { return _busy; }
  QPushButton* retryButton() const { return _retry; }
  QString errorText() const;

 private:
  QCoro::Task<> runRetry();

  Retry _retryOperation;
  bool _busy = false;
  QPushButton* _retry = nullptr;
  QPlainTextEdit* _error = nullptr;
};

class AlreadyRunningView : public QWidget {
  Q_OBJECT

 public:
  // `quit` ends the process; the default exits the event loop with code 0.
  explicit AlreadyRunningView(std::function<void()> quit = {}, QWidget* parent = nullptr);
  QPushButton* quitButton() const { return _quit; }
  // Shown the first time, the notice takes the size its texts need at a readable width and
  // opens centred on the screen, whatever window stood there before it.
  void setVisible(bool visible) override;

 private:
  QPushButton* _quit = nullptr;
  bool _placed = false;
};

}  // namespace lw
