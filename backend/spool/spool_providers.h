// The providers through which the inbound and outbox screens read a server's spool. Each family
// member reads once when first watched and again when invalidated (the refresh action, after a
// removal); both are disposed when no screen watches them.
//
//   inboundRowsProvider(serverId)     the server's inbound entries with their files, sorted for
//                                     browsing (a picker filters them with pickerRowsOf)
//   outboxEntriesProvider(serverId)   the server's outbound entries, newest queued first
//   spoolFilesProvider                the spool's files on disk (tests override it)
//   exchangeRunningProvider           whether a server's exchange runs now; never without a
//                                     backend
#pragma once

#include "backend/providers/async_providers.h"
#include "backend/spool/inbound_outbox_logic.h"

namespace lw {

extern const Provider<SpoolFiles> spoolFilesProvider;
extern const Provider<std::function<bool(qint64 serverId)>> exchangeRunningProvider;
extern const NotifierFamily<FutureNotifier<QList<InboundRow>>, qint64> inboundRowsProvider;
extern const NotifierFamily<FutureNotifier<QList<SpoolEntry>>, qint64> outboxEntriesProvider;

}  // namespace lw
