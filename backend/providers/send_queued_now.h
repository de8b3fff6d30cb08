// Asks for an exchange with a server right after something was queued for it (the composer's
// send, the areafix flows, deleting groups), when the "send_immediately" setting allows it.
#pragma once

#include <exception>

#include "backend/settings/prefs_store.h"

namespace lw {

// Calls engine->enqueue(serverId) (default scope and trigger) when there is an engine and
// sendImmediately() holds, and drops the returned task: neither its result nor its failure
// reaches the caller, and an engine that refuses the request at once (one being disposed) does
// not make this fail. Written over any engine type with that call, so it does not tie the
// providers to the sync engine's header.
template <typename Engine>
void sendQueuedNow(Engine* engine, const PrefsStore& prefs, qint64 serverId) {
  if (!engine || !prefs.sendImmediately()) return;
  try {
    auto ignored = engine->enqueue(serverId);
    (void)ignored;
  } catch (...) {}
}

}  // namespace lw
