/*
 * Connects the compose service to the rest of the program: the provider hands out the service that
 * the open backend holds, and makeComposeService assembles one. The factory takes its repositories
 * from the mail store, derives two folders from the support folder and wraps the settings in
 * callbacks. Those callbacks query the settings store when they are called, so they return each
 * setting as it stands at that moment.
 */
#include "backend/compose/compose_service_provider.h"

#include <QDir>

#include "backend/app_backend.h"
#include "backend/compose/stock_template_texts.h"
#include "backend/l10n/l10n_support.h"
#include "backend/locale/app_locale.h"
#include "backend/settings/prefs_store.h"
#include "db/drift_mail_store.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/repositories/drift_sync_state_store.h"

namespace lw {

const Provider<std::shared_ptr<ComposeService>> composeServiceProvider{
    "composeService", [](Ref& ref) -> std::shared_ptr<ComposeService> {
      const std::shared_ptr<AppBackend> backend = ref.watch(appBackendProvider);
      return backend ? backend->composeService : nullptr;
    }};

std::shared_ptr<DefaultComposeService> makeComposeService(
    DriftMailStore& store, const QString& supportDir, std::shared_ptr<const PrefsStore> prefs,
    std::function<PipePolicy(qint64)> pipePolicy,
    std::map<ServerKind, OutboundRendererFactory> renderers,
    std::shared_ptr<MessageRepository> shownMessages) {
  ComposeServicePorts ports{
      .servers = store.servers(),
      .templates = store.composeTemplates(),
      .groups = store.groups(),
      .messages = store.messages(),
      .drafts = store.drafts(),
      .spool = store.spool(),
      .attachments = store.attachments(),
      .addressBook = store.addressBook(),
      .dupeIndex = store.dupeIndex(),
      .syncState = store.syncStates(),
  };
  ComposeServiceOptions options;
  options.attachmentsRoot = QDir(supportDir).filePath(QStringLiteral("attachments"));
  options.spoolRoot = QDir(supportDir).filePath(QStringLiteral("spool"));
  options.pipePolicy = std::move(pipePolicy);
  // The parameter was moved from above, so the test has to look at the option. The fallback
  // ignores the message id: one setting decides for every message. With neither a lookup nor prefs
  // the policy stays empty.
  if (!options.pipePolicy && prefs) {
    // Without the message view's overrides: colour codes as the ansi_art setting says.
    options.pipePolicy = [prefs](qint64) {
      return prefs->ansiArt() ? PipePolicy::auto_ : PipePolicy::never;
    };
  }
  if (prefs) {
    // The lambda holds its own share of prefs, so the settings store stays alive as long as these
    // options do. The attribution text is looked up by the language setting on each call.
    options.settings = [prefs] {
      return ComposeSettings{
          .wrapLineSize = prefs->wrapLineSize(),
          .quoteUnwrap = prefs->quoteUnwrap(),
          .replyRe = prefs->replyRe(),
          .replyInParentCharset = prefs->replyInParentCharset(),
          .stockAttribution =
              stockAttribution(lookupAppLocalizations(appLocaleOfChoice(prefs->language()))),
      };
    };
  }
  options.renderers = std::move(renderers);
  options.shownMessages = std::move(shownMessages);
  return std::make_shared<DefaultComposeService>(ports, std::move(options));
}

}  // namespace lw
