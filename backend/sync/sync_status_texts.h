// The localized texts over the sync status values: the running text, phase names, failure
// descriptions (node wording for FTN servers, server wording for the others), the status line
// under a server's title and the outcome notice after an exchange.
#pragma once

#include <QList>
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
// The server's posts still queued after an exchange: never handed to the server, and handed
// over by a session that did not learn the verdict or could not record it (the server may hold
// them; the next exchange looks them up or holds them back).
struct QueuedPosts {
  qint64 waiting = 0;
  qint64 inFlight = 0;
  bool operator==(const QueuedPosts&) const = default;
};
QueuedPosts queuedPostsOf(const QList<SpoolEntry>& pending);

// Whether an exchange had trouble (a failure or warnings): its notice then says more, and what
// became of its posts.
bool syncOutcomeHasDetails(const SyncCompleted& completed);

// After an exchange with trouble (a failure or warnings) the notice ends with what became of the
// posts, as a mail program says it: "; <n> sent" (the result's sent count), "; <n> may already
// have been sent" (the result's outcome-unknown count and `queued.inFlight`), "; <n> still
// waiting to be sent" (`queued.waiting`), each only when not zero.
SyncOutcomeNotice syncOutcomeNotice(const AppLocalizations& l10n, const SyncCompleted& completed,
                                    std::optional<ServerKind> kind, QueuedPosts queued = {});

}  // namespace lw
