// What one row of the server list shows, worked out without widgets: the title with its fresh
// badge and weight, the second and third lines (description, group count, sync status line), the
// warning colour of the status line and the unsent count.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "backend/groups/group_providers.h"
#include "backend/locale/date_stamps.h"
#include "core/model/records.h"
#include "sync/sync_status_model.h"

namespace lw {

class AppLocalizations;

// What a row watches of its own server.
struct ServerRowInputs {
  // The groups its group list shows; none while they load.
  std::optional<qint64> visibleGroups;
  ServerCounts counts;
  qint64 unsent = 0;
  ServerSyncStatus status = SyncIdle{};
};

struct ServerRowLook {
  QString name;
  // " (+3)" for fresh messages; empty without.
  QString badge;
  // Bold (700) while anything is unread.
  bool bold = false;
  // The lines under the title: the description (when set), "Groups: n" (or "…"), the status line.
  QStringList lines;
  // The status line is the last line and is drawn in the warning colour.
  bool statusWarns = false;
  // Above 0: shown bold in the warning colour before the edit button.
  qint64 unsent = 0;
  // Three lines when a description or a status line is there, else two.
  int lineCount() const { return 1 + int(lines.size()); }
  bool operator==(const ServerRowLook&) const = default;
};

ServerRowLook serverRowLook(const ServerConfig& server, const ServerRowInputs& inputs,
                            const AppLocalizations& texts, const DateStamps& stamps);

}  // namespace lw
