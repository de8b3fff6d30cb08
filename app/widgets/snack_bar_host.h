// The message area of a window or a dialog: one short message at a time at the bottom edge of
// its parent, with an optional action; it goes after its time-out, except while a screen reader
// is active, when it stays until dismissed or until another message waits. Other assistive
// clients (an accessibility inspector, a test driving the accessibility tree) do not keep it:
// on Linux the accessibility bus says whether a screen reader runs. A message that comes
// while one shows is shown at once, and the one it interrupts comes back after it for the rest of
// its own time, so that no message is lost to a later one; the same message again is shown once.
// queueStatusNotice gives a status bar the same order.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;

namespace lw {

class SnackBarHost : public QWidget {
  Q_OBJECT

 public:
  // Floats over `parent`, which it follows in size.
  explicit SnackBarHost(QWidget* parent);

  // Shows the message now; the one it interrupts waits for its turn.
  void showMessage(const QString& text, const QString& actionLabel = {},
                   std::function<void()> action = {},
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(4000));
  // Takes the message shown away; the next waiting one follows.
  void dismiss();
  bool isShowingMessage() const { return _showing; }
  // The message shown, empty when none.
  QString currentText() const;

  // The message area nearest above `context`: a host belonging to `context` or an ancestor.
  static SnackBarHost* of(const QWidget* context);

  // A sibling that stays above the messages while it shows (the dialogs over the window: a
  // message of the window waits under them, the way the rest of the window does).
  void keepUnder(QWidget* above) { _under = above; }

  // Whether a screen reader is running (messages then stay until dismissed). Tests replace the
  // whole answer; an empty function restores the platform's.
  static bool screenReaderActive();
  static void setScreenReaderProbe(std::function<bool()> probe);

 signals:
  void dismissed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Message {
    QString text;
    QString actionLabel;
    std::function<void()> action;
    std::chrono::milliseconds timeout;
  };

  void present(Message message);
  void place();
  void timedOut();

  QList<Message> _waiting;
  QLabel* _label;
  QPushButton* _action;
  QTimer* _timer;
  QPointer<QWidget> _under;
  std::function<void()> _onAction;
  bool _showing = false;
};

// Shows `text` on the status bar for `ms`; the notice it interrupts comes back after it for the
// rest of its own time.
void queueStatusNotice(QStatusBar* bar, const QString& text, int ms);

}  // namespace lw
