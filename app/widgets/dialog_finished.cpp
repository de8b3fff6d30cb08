#include "app/widgets/dialog_finished.h"

#include <QCoreApplication>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <coroutine>

namespace lw {
namespace {
namespace dialog_finished_detail {

// Resumes its coroutine once, from the event loop (as a wait on a signal does): after finished
// with the dialog's result, or with Rejected after the dialog is gone. A widget says destroyed()
// before the rest of it is torn down, while pointers to it still read as set; from the event loop
// its QPointer reads null. `atFinish` runs inside finished, before anything can delete the
// dialog. Nothing of the awaiter is touched after the resumption, which may end the frame.
struct FinishedAwaiter {
  QPointer<QDialog> dialog;
  std::function<void(int)> atFinish;
  int result = QDialog::Rejected;
  QMetaObject::Connection onFinished;
  QMetaObject::Connection onDestroyed;

  bool await_ready() const noexcept { return !dialog; }
  void await_suspend(std::coroutine_handle<> h) {
    auto resume = [this, h](int r) {
      QObject::disconnect(onFinished);
      QObject::disconnect(onDestroyed);
      result = r;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    };
    onFinished =
        QObject::connect(dialog.data(), &QDialog::finished, dialog.data(), [this, resume](int r) {
          if (atFinish) atFinish(r);
          resume(r);
        });
    onDestroyed = QObject::connect(dialog.data(), &QObject::destroyed,
                                   [resume] { resume(QDialog::Rejected); });
  }
  int await_resume() const noexcept { return result; }
};

}  // namespace dialog_finished_detail
}  // namespace

QCoro::Task<int> dialogFinished(QDialog* dialog, std::function<void(int result)> atFinish) {
  dialog_finished_detail::FinishedAwaiter awaiter{dialog, std::move(atFinish)};
  co_return co_await awaiter;
}

}  // namespace lw
