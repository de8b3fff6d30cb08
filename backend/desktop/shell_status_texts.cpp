/*
 * Fills each part of the status bar from the inputs, leaving a part empty when its input is
 * absent. The group's name and its counter spans depend on the same pointer, so they are set
 * together or not at all.
 */
#include "backend/desktop/shell_status_texts.h"

#include <variant>

#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/sync/sync_status_texts.h"
#include "core/model/ftn_address.h"

namespace lw {

QString shellServerText(const ServerConfig& server) {
  if (!server.identity()) return server.name();
  return server.name() + QStringLiteral(" · ") + server.identity()->primary().format();
}

ShellStatusTexts shellStatusTexts(const AppLocalizations& texts, const ShellStatusInputs& in,
                                  const DateStamps& stamps) {
  ShellStatusTexts out;
  if (in.server) out.server = shellServerText(*in.server);
  if (in.sync) {
    const std::optional<ServerKind> kind =
        in.server ? std::optional<ServerKind>(in.server->kind()) : std::nullopt;
    out.status = syncStatusLine(texts, *in.sync, kind, stamps);
    // States other than idle leave the error flag false, and an idle one needs a status line to
    // colour.
    if (const auto* idle = std::get_if<SyncIdle>(&*in.sync))
      out.statusIsError = out.status && (idle->ok == false || idle->warnings > 0);
  }
  const GroupCounts* counts = in.group ? liveCounts(in.counts) : nullptr;
  // The filter's count goes first and is shown even without a group or with the placement off.
  if (in.filterCount)
    out.counter = texts.desktopFilterCount(in.filterCount->first, in.filterCount->second);
  else if (counts && in.placement != MessageCounterPlacement::off)
    out.counter = messageCounterText(texts, in.counts);
  if (counts) {
    out.groupName = displayName(*in.group, texts) + QStringLiteral(" — ");
    out.groupCounters = groupCounterSpans(texts, *counts, in.showRead);
  }
  return out;
}

}  // namespace lw
