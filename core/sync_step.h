// What the sync engine hands to the steps that run after a received message is stored or an
// event of a session arrives.
#pragma once

#include <functional>
#include <optional>

#include "core/message_types.h"
#include "core/sync_events.h"

namespace lw {

// Where a step reports its log lines: into the session's event stream.
using SyncEmit = std::function<void(const SyncEvent&)>;

// A received message just inserted by the tosser.
struct StoredMessage {
  qint64 serverId = 0;
  // The new message row.
  qint64 messageId = 0;
  IncomingMessage message;
  // The spool entry (packet or bundle) that carried it, when known.
  std::optional<qint64> spoolEntryId;
};

}  // namespace lw
