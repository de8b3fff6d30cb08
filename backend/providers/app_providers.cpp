#include "backend/providers/app_providers.h"

namespace lw {

const Provider<std::shared_ptr<PrefsStore>> prefsProvider{
    QString(), [](Ref&) { return std::make_shared<PrefsStore>(); }};

const Provider<bool> backgroundSyncSupportedProvider{QString(), [](Ref&) { return false; }};

}  // namespace lw
