#include "app/widgets/dialog_finished.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <coroutine>

namespace lw {
namespace {

// Resumes its coroutine once: on finished with the dialog's result, or on destroyed with
// Rejected. Nothing of the awaiter is touched after the resumption, which may end the frame.
struct FinishedAwaiter {
  QPointer<QDialog> dialog;
  int result = QDialog::Rejected;
  QMetaObject::Connection onFinished;
  QMetaObject::Connection onDestroyed;

  bool await_ready() const noexcept { return !dialog; }
  void await_suspend(std::coroutine_handle<> h) {
    auto done = [this, h](int r) {
      QObject::disconnect(onFinished);
      QObject::disconnect(onDestroyed);
      result = r;
      h.resume();
    };
    onFinished = QObject::connect(dialog.data(), &QDialog::finished, dialog.data(), done);
    onDestroyed =
        QObject::connect(dialog.data(), &QObject::destroyed, [done] { done(QDialog::Rejected); });
  }
  int await_resume() const noexcept { return result; }
};

}  // namespace

QCoro::Task<int> dialogFinished(QDialog* dialog) {
  FinishedAwaiter awaiter{dialog};
  co_return co_await awaiter;
}

}  // namespace lw
