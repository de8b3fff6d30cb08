// Whether opening a message sends a read confirmation, asks first, or does nothing: an FTN
// netmail whose sender asked to be told (the robot knows whether that request is still open),
// under the server's read-confirmation mode. Each message is considered at most once per run.
#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/message_types.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;

// The user's answer to the question; none when the dialog was closed without one.
enum class ReadConfirmationAnswer { send, notNow, never };

// The ids considered in this run.
class ReadConfirmationLedger {
 public:
  // Records the id; false when it was recorded before.
  bool claim(qint64 messageId);

 private:
  QSet<qint64> _handled;
};
// The process's ledger; empty at every start.
ReadConfirmationLedger& readConfirmationLedger();

// What the decision reads and the robot it asks.
struct ReadConfirmationServices {
  std::function<QCoro::Task<std::optional<Group>>(qint64 groupId)> group;
  std::function<QCoro::Task<std::optional<ServerConfig>>(qint64 serverId)> server;
  std::function<QCoro::Task<bool>(qint64 serverId, qint64 messageId)> pending;
  // True when a confirmation was queued.
  std::function<QCoro::Task<bool>(qint64 serverId, qint64 messageId)> answer;
  std::function<QCoro::Task<>(qint64 serverId, qint64 messageId)> decline;
};

// The reader's screen as the decision uses it.
struct ReadConfirmationScreen {
  // The reader is still on screen.
  std::function<bool()> mounted;
  // Shows the question (title, text) and waits for the answer.
  std::function<QCoro::Task<std::optional<ReadConfirmationAnswer>>(QString title, QString body)>
      ask;
  // Shows a snack bar; empty when the screen has no snack-bar host.
  std::function<void(QString text)> snack;
};

// Runs the decision for a message the reader shows; `services` none when there is no robot.
QCoro::Task<> maybeConfirmRead(ReadConfirmationLedger& ledger, const AppLocalizations& texts,
                               std::optional<ReadConfirmationServices> services,
                               ReadConfirmationScreen screen, MessageSummary message);

}  // namespace lw
