// Waiting for a dialog that was opened with open(): the result it finished with, or
// QDialog::Rejected when it goes away unfinished (its parent window closed under it). Waiting on
// QDialog::finished alone would never end in that case and would keep the waiting frame for good.
//
// The waiting frame resumes from the event loop, and by then a dialog may be gone: one deleted on
// close posts its deletion before it says finished, and the deletion runs first. So a caller that
// wants to know what was chosen reads it with dialogAnswer, at the moment the dialog finishes:
//
//   dialog->open();
//   const std::optional<Group> chosen = co_await dialogAnswer<std::optional<Group>>(
//       dialog, [dialog](int result) { return result == QDialog::Accepted ? dialog->chosen()
//                                                                           : std::nullopt; });
#pragma once

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <utility>

class QDialog;

namespace lw {

// `atFinish` (optional) runs inside finished, while the dialog still exists, with its result.
QCoro::Task<int> dialogFinished(QDialog* dialog, std::function<void(int result)> atFinish = {});

// The answer `read` takes from the dialog as it finishes; `ifGone` when it goes away unfinished.
template <typename Answer>
QCoro::Task<Answer> dialogAnswer(QDialog* dialog, std::function<Answer(int result)> read,
                                 Answer ifGone = Answer{}) {
  auto answer = std::make_shared<Answer>(std::move(ifGone));
  std::function<void(int)> take = [answer, read = std::move(read)](int result) {
    *answer = read(result);
  };
  auto waiting = dialogFinished(dialog, std::move(take));
  co_await std::move(waiting);
  co_return std::move(*answer);
}

}  // namespace lw
