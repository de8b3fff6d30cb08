// Writing some keys of a server's transport data outside a session.
#pragma once

#include <QCoro/QCoroTask>

#include "core/ports/repositories.h"
#include "core/runtime/json.h"

namespace lw {

// Loads the server's SyncState, writes every top-level entry of `entries` (a JSON object) over
// its transport data (each key replaced whole) and saves it. No time-out and no lease: a session
// saving afterwards overwrites those keys only when it carries them itself. A non-object
// `entries` fails with an ArgumentError.
QCoro::Task<> mergeTransportData(SyncStateStore& store, qint64 serverId, Json entries);

}  // namespace lw
