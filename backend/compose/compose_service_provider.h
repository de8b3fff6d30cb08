// How screens reach the compose service, and how the backend builds it.
//
//   composeServiceProvider   the program's one DefaultComposeService, the open backend's
//                            (AppBackend::composeService); absent (null) without one.
//   makeComposeService       builds that service over the store's plain repositories (the plain
//                            message repository, not the display decorators), the attachments
//                            and spool folders under the support folder, the settings store and
//                            the pipe-policy lookup of the message view; replies and forwards
//                            read the answered message through the reader's repository.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "backend/compose/default_compose_service.h"
#include "backend/providers/provider_registry.h"

namespace lw {

class DriftMailStore;
class PrefsStore;

extern const Provider<std::shared_ptr<ComposeService>> composeServiceProvider;

// The service over `store` (which must outlive it), with "<supportDir>/attachments" and
// "<supportDir>/spool", the settings read from `prefs` at every call, and `pipePolicy` (message
// id → the policy the message is shown with; when empty, auto while the ansi_art setting is on and
// never otherwise). `renderers` adds the renderers
// of the NNTP and IMAP servers once their transports exist. `shownMessages` is the repository the
// reader shows messages through (ComposeServiceOptions::shownMessages).
std::shared_ptr<DefaultComposeService> makeComposeService(
    DriftMailStore& store, const QString& supportDir, std::shared_ptr<const PrefsStore> prefs,
    std::function<PipePolicy(qint64)> pipePolicy,
    std::map<ServerKind, OutboundRendererFactory> renderers = {},
    std::shared_ptr<MessageRepository> shownMessages = nullptr);

}  // namespace lw
