// What the sync engine hands to the steps of its consumer chain and to the tosser's
// stored-message hooks: the function through which they report, the message just stored, and the
// shapes of a step and of a hook.
#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

#include "core/model/message_types.h"
#include "core/ports/sync_events.h"

namespace lw {

// Forwards an event of a step (a log line) to the session's event stream.
using SyncEmit = std::function<void(const SyncEvent&)>;

// A received message the tosser has just inserted.
struct StoredMessage {
  qint64 serverId = 0;
  // The new message row.
  qint64 messageId = 0;
  IncomingMessage message;
  // The spool entry the message came in, when the received event named one.
  std::optional<qint64> spoolEntryId;
};

// One step of the consumer chain: sees every event of every session, one at a time per server.
// A failure is reported by the engine with the step's name; the session goes on.
using SyncConsumerStep =
    std::function<QCoro::Task<>(qint64 serverId, SyncEvent event, SyncEmit emitEvent)>;

// Run by the tosser after each insert of a received message; a failure is logged as a warning.
using StoredMessageHook = std::function<QCoro::Task<>(StoredMessage stored, SyncEmit emitEvent)>;

}  // namespace lw
