// What the composer asks of the compose service: drafts prepared for a new message, a reply or
// a forward; a finished draft queued for sending; a request queued for the uplink's areafix
// robot. The backend builds the one implementation; screens reach it through a provider.
#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/runtime/errors.h"

namespace lw {

struct QueuedDraft;

// Queueing put the message into the outbound spool, but a later step that keeps its text failed
// (storing the local copy, keeping the sent files). The message goes out; a saved draft stays
// saved with the record that its message is queued, and sending it again, even after a restart,
// only finishes those steps instead of queueing it a second time. The message names
// the step and its failure ("storing the local copy failed: database or disk is full").
// For a draft never saved the error carries that record, so that saving the draft afterwards
// stores it with the draft.
class QueuedIncompleteError : public StateError {
 public:
  explicit QueuedIncompleteError(QString message, std::shared_ptr<const QueuedDraft> owed = {})
      : StateError(std::move(message)), _owed(std::move(owed)) {}
  // What the message of an unsaved draft still owes; null for a saved draft (it holds the
  // record itself).
  const std::shared_ptr<const QueuedDraft>& owed() const { return _owed; }

 private:
  std::shared_ptr<const QueuedDraft> _owed;
};

// How a reply is addressed and where it goes.
struct ReplyOptions {
  // The group the user picked for a reply outside the answered message's group.
  std::optional<qint64> targetGroup;
  // Answer the first author named in a forwarded message's provenance.
  bool toOriginalSender = false;
  // Answer the answered message's recipient instead of its sender.
  bool toRecipient = false;
};

// One request to the areafix robot of an FTN server's uplink.
struct AreafixRequest {
  // Echo tags to connect and to disconnect.
  QStringList subscribe;
  QStringList unsubscribe;
  // Echo tags whose old messages the robot sends again; how many per area (1 to 1,000,000).
  QStringList rescan;
  std::optional<int> rescanCount;
  // Whose rescan syntax to use; none: chosen from the server's settings.
  std::optional<TosserDialect> rescanDialect;
  // Free robot commands, each beginning with "%".
  QStringList commands;
};

class ComposeService {
 public:
  virtual ~ComposeService() = default;
  // An unsaved draft (id 0) for each intent; storage is only read. A missing answered or
  // forwarded message fails with a StateError "Cannot reply to missing message <id>" or
  // "Cannot forward missing message <id>".
  virtual QCoro::Task<Draft> prepareNew(qint64 groupId) = 0;
  virtual QCoro::Task<Draft> prepareReply(qint64 messageId, ReplyOptions options = {}) = 0;
  virtual QCoro::Task<Draft> prepareForward(qint64 messageId, qint64 groupId) = 0;
  // Renders the draft for its server's transport, spools it, files the local copy, deletes the
  // saved draft and collects the addressee. Completes once the message is queued and kept; a
  // QueuedIncompleteError says it is queued but its local copy or sent files were not kept.
  virtual QCoro::Task<> queueForSend(Draft draft) = 0;
  // Queues one netmail to the robot; completes when it is in the spool. Every check fails before
  // anything is written.
  virtual QCoro::Task<> queueAreafix(qint64 serverId, AreafixRequest request) = 0;
};

}  // namespace lw
