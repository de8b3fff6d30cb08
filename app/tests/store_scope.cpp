/*
 * Wires the real database repositories into one shared storage object and hands that object to a
 * provider container that can be rebuilt while the data stays. The constructor fills the storage,
 * `open()` builds the container over it, and the seeding helpers write directly through the
 * repository members, so records can be added before or after opening. Changes to the storage,
 * such as `useReaderRepository()`, belong before `open()`. References returned by an earlier
 * `open()` die with the next one or with `close()`.
 */
#include "app/tests/store_scope.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLocale>
#include <QWidget>
#include <optional>

#include "app/providers/ui_providers.h"
#include "backend/app_backend.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/mojibake_repairing_message_repository.h"
#include "backend/reader/reader_message_repository.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "db/repositories/drift_flag_op_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "sync/sync_engine.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw::testing {

// The members are initialised in declaration order: the directory exists before the database file
// in it, and the database before the repositories that take it.
StoreScope::StoreScope(const QString& fileName)
    : db(dir.filePath(fileName)),
      servers(std::make_shared<DriftServerRepository>(db, std::make_shared<FakeSecretStore>())),
      groups(std::make_shared<DriftGroupRepository>(db)),
      messages(std::make_shared<DriftMessageRepository>(db)),
      drafts(std::make_shared<DriftDraftRepository>(db)),
      templates(std::make_shared<DriftComposeTemplateRepository>(db)),
      storage(std::make_shared<AppStorage>()),
      prefs(std::make_shared<PrefsStore>()) {
  storage->servers = servers;
  storage->groups = groups;
  storage->messages = messages;
  storage->drafts = drafts;
  storage->composeTemplates = templates;
  storage->spool = std::make_shared<DriftSpoolRepository>(db);
}

StoreScope::~StoreScope() {
  close();
}

ProviderContainer& StoreScope::open(std::vector<Override> extra, const QString& locale) {
  QLocale::setDefault(QLocale(locale));
  std::vector<Override> overrides{
      prefsProvider.overrideWithValue(prefs),
      storageProvider.overrideWithValue(storage),
      uiLocaleProvider.overrideWithValue(locale),
      composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>()),
      syncEngineProvider.overrideWithValue(std::shared_ptr<SyncEngine>()),
      attachmentsRootProvider.overrideWithValue(
          std::optional<QString>(dir.filePath(QStringLiteral("attachments")))),
      noticeProvider.overrideWithValue(
          NoticeSink([this](QWidget*, const QString& text) { notices << text; }))};
  // Later overrides of a provider replace earlier ones.
  for (Override& o : extra) overrides.push_back(std::move(o));
  // The old container goes before the new one is built, so two never stand over the same storage.
  // Whatever still uses the old one, such as a screen, has to be gone by now.
  scope.reset();
  scope = std::make_unique<ProviderContainer>(std::move(overrides));
  return *scope;
}

ProviderContainer& StoreScope::openFollowingLanguage(std::vector<Override> extra) {
  // Put first among the extras, this replaces the fixed locale from `open()` but still yields to a
  // locale override of the test's own.
  extra.insert(extra.begin(), uiLocaleProvider.overrideWith([](Ref& ref) {
    return uiLocaleOf(ref.watch(appLanguageProvider));
  }));
  ProviderContainer& opened = open(std::move(extra));
  chooseLanguage(AppLanguageChoice::en);
  return opened;
}

void StoreScope::chooseLanguage(AppLanguageChoice choice) {
  // Needs an open scope. The events are processed once so that updates already posted by the
  // change run before the caller looks at the result.
  scope->notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider).set(choice);
  QCoreApplication::processEvents();
}

void StoreScope::close() {
  scope.reset();
}

void StoreScope::useReaderRepository() {
  // Only the storage gets the wrapped repository; `messages` stays the plain one, so
  // `addMessage()` and `isRead()` keep going straight to the database.
  storage->messages =
      readerMessageRepository({messages, servers, groups,
                               std::make_shared<DriftFlagOpRepository>(db), [] { return false; }});
}

qint64 StoreScope::addServer(const QString& name, const QString& address) {
  ServerConfig::Fields f;
  f.name = name;
  f.kind = ServerKind::ftn;
  f.userName = QStringLiteral("Jane Doe");
  // The address must parse, since the result is dereferenced unchecked.
  f.identity = NodeIdentity(*FtnAddress::tryParse(address));
  return runTask(servers->upsert(ServerConfig(f)));
}

qint64 StoreScope::addGroup(qint64 server, const QString& name, GroupKind kind) {
  Group::Fields g;
  g.serverId = server;
  g.name = name;
  g.kind = kind;
  g.subscribed = true;
  g.visible = true;
  return runTask(groups->upsert(Group(g)));
}

qint64 StoreScope::addMessage(qint64 group, const QString& subject, const QString& body,
                              QDateTime arrived) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Ann"), FtnAddress(2, 5020, 1));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.subject = subject;
  f.envelope.arrivedAt =
      arrived.isValid() ? arrived : QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);
  f.area = QStringLiteral("AREA");
  f.body = EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
  return runTask(messages->insert(group, IncomingMessage(f)));
}

bool StoreScope::isRead(qint64 message) {
  const std::optional<MessageSummary> m = runTask(messages->getSummary(message));
  // A message that isn't found counts as unread.
  return m && m->state().isRead();
}

}  // namespace lw::testing
