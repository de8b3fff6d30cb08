// The texts of the desktop status bar, without a widget: the selected server with its FTN
// address, the line about its last mail exchange (and whether it reads as a failure), the
// group's message counter or the quick filter's count, and the group's name with its counters.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "backend/locale/date_stamps.h"
#include "backend/providers/async_providers.h"
#include "backend/reader/message_counter.h"
#include "backend/settings/settings_enums.h"
#include "core/model/records.h"
#include "sync/sync_status_model.h"

namespace lw {

class AppLocalizations;

struct ShellStatusInputs {
  // The selected server's configuration (none without a selection or while it is missing).
  std::optional<ServerConfig> server;
  // The selected server's sync status (none without a selected server).
  std::optional<ServerSyncStatus> sync;
  // The selected group, once it is loaded.
  std::optional<Group> group;
  // Its counters (loading until known).
  AsyncValue<GroupCounts> counts = AsyncValue<GroupCounts>::loading();
  MessageCounterPlacement placement = MessageCounterPlacement::bottom;
  bool showRead = false;
  // The quick filter's (matching, total), when the shell reports one.
  std::optional<std::pair<int, int>> filterCount;
};

struct ShellStatusTexts {
  // "Name" or "Name · 2:9999/100.7".
  std::optional<QString> server;
  // syncStatusLine of the server's status.
  std::optional<QString> status;
  // Drawn in the error colour: idle after a failed exchange or one with warnings.
  bool statusIsError = false;
  // "{matching} of {total} match", or "Read {read} · Remaining {unread}".
  std::optional<QString> counter;
  // The group's shown name followed by " — "; empty without a group text.
  QString groupName;
  // The group's counter spans after the name (only with a group name).
  QList<CounterSpan> groupCounters;

  bool hasGroupText() const { return !groupName.isEmpty(); }
  bool operator==(const ShellStatusTexts&) const = default;
};

ShellStatusTexts shellStatusTexts(const AppLocalizations& texts, const ShellStatusInputs& in,
                                  const DateStamps& stamps);

// "Name · 2:9999/100.7" for a server with an FTN identity, its name alone otherwise.
QString shellServerText(const ServerConfig& server);

}  // namespace lw
