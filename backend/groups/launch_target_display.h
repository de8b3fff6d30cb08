// What the start-up section of the settings shows of the launch target: the group and its
// server, or the server alone; none without a target or when what it names is gone.
//
//   launchTargetDisplayProvider   follows launchTargetProvider and, while a target is set, the
//                                 server list (so renaming or removing a server recomputes it)
#pragma once

#include <optional>

#include "backend/providers/async_providers.h"
#include "core/model/records.h"

namespace lw {

struct LaunchTargetDisplay {
  // Set for a group target.
  std::optional<Group> group;
  ServerConfig server;
};

extern const NotifierProvider<FutureNotifier<std::optional<LaunchTargetDisplay>>>
    launchTargetDisplayProvider;

}  // namespace lw
