// The message area of a window or a dialog: one short message at a time at the bottom edge of
// its parent, with an optional action; it goes after its time-out, except while a screen reader
// is active, when it stays until dismissed.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace lw {

class SnackBarHost : public QWidget {
  Q_OBJECT

 public:
  // Floats over `parent`, which it follows in size.
  explicit SnackBarHost(QWidget* parent);

  // Replaces the message shown.
  void showMessage(const QString& text, const QString& actionLabel = {},
                   std::function<void()> action = {},
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(4000));
  void dismiss();
  bool isShowingMessage() const { return _showing; }
  // The message shown, empty when none.
  QString currentText() const;

  // The message area nearest above `context`: a host belonging to `context` or an ancestor.
  static SnackBarHost* of(const QWidget* context);

 signals:
  void dismissed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void timedOut();

  QLabel* _label;
  QPushButton* _action;
  QTimer* _timer;
  std::function<void()> _onAction;
  bool _showing = false;
};

}  // namespace lw
