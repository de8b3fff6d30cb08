/*
 * Builds the look of one server row from the config and the watched values, adding each text line
 * only when there is something to show.
 */
#include "backend/servers/server_list_rows.h"

#include "backend/l10n/app_localizations.h"
#include "backend/sync/sync_status_texts.h"

namespace lw {

ServerRowLook serverRowLook(const ServerConfig& server, const ServerRowInputs& in,
                            const AppLocalizations& texts, const DateStamps& stamps) {
  ServerRowLook look;
  look.name = server.name();
  if (in.counts.fresh > 0) look.badge = texts.freshBadge(int(in.counts.fresh));
  look.bold = in.counts.unread >= 1;
  if (!server.description().isEmpty()) look.lines.append(server.description());
  look.lines.append(texts.serverListGroupsCount(
      in.visibleGroups ? QString::number(*in.visibleGroups) : QStringLiteral("\u2026")));
  // Must stay the last append, because the row draws the last line in the warning colour.
  if (const std::optional<QString> status =
          syncStatusLine(texts, in.status, server.kind(), stamps)) {
    look.lines.append(*status);
    if (const auto* idle = std::get_if<SyncIdle>(&in.status)) {
      // A missing `ok` never warns; false warns, and so does true with at least one warning.
      look.statusWarns = idle->ok.has_value() && (!*idle->ok || idle->warnings > 0);
    }
  }
  look.unsent = in.unsent;
  return look;
}

}  // namespace lw
