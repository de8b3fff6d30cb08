// The localized texts over the sync status values: the running text, phase names, failure
// descriptions (node wording for FTN servers, server wording for the others), the status line
// under a server's title and the outcome notice after an exchange.
#pragma once

#include <QString>
#include <optional>

#include "backend/locale/date_stamps.h"
#include "core/model/record_enums.h"
#include "core/model/sync_types.h"
#include "core/ports/sync_events.h"
#include "sync/sync_status_model.h"

namespace lw {

class AppLocalizations;

QString syncPhaseName(const AppLocalizations& l10n, SyncPhase phase);
// "Receiving…", followed by " · 3 received" once something was stored.
QString syncRunningText(const AppLocalizations& l10n, const SyncRunning& running);
// What went wrong in the user's words, with " (<phase>)" after it except for storage and
// cancelled failures. `kind` none counts as FTN (node wording).
QString describeFailure(const AppLocalizations& l10n, const SyncFailure& failure,
                        std::optional<ServerKind> kind);
// None for a server never exchanged with (or not loaded), and for a clean last exchange when
// `quietWhenOk`.
std::optional<QString> syncStatusLine(const AppLocalizations& l10n, const ServerSyncStatus& status,
                                      std::optional<ServerKind> kind, const DateStamps& stamps,
                                      bool quietWhenOk = false);

// The notice after an exchange: its text and whether it offers the details action (a failure or
// warnings). Shown for 8 s with details, 4 s without.
struct SyncOutcomeNotice {
  QString message;
  bool hasDetails = false;
  bool operator==(const SyncOutcomeNotice&) const = default;
};
// `stillWaiting`: the server's posts still queued after the exchange (said at the end, as a mail
// program says that a message did not go out).
SyncOutcomeNotice syncOutcomeNotice(const AppLocalizations& l10n, const SyncCompleted& completed,
                                    std::optional<ServerKind> kind, qint64 stillWaiting = 0);

}  // namespace lw
