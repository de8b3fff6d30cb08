// The fixture of the screen tests: a real store in a temporary directory and a provider scope
// over it with the overrides every screen needs (the settings store, the storage, the texts of
// one language, no compose service and no sync engine, an attachments directory, notices kept
// in a list); a test adds its own overrides, which win over these. Also the few records the
// tests seed (a server, its groups, their messages); the waits on the event loop come with it.
//
//   struct MyTest : ::testing::Test, lw::testing::StoreScope {
//     void SetUp() override { open({composeServiceProvider.overrideWithValue(compose)}); }
//   };
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "app/tests/event_loop_waits.h"
#include "backend/app_storage.h"
#include "backend/providers/provider_registry.h"
#include "backend/settings/settings_enums.h"
#include "core/model/records.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"

namespace lw {

class PrefsStore;

namespace testing {

class StoreScope {
 public:
  explicit StoreScope(const QString& fileName = QStringLiteral("screens.db"));
  virtual ~StoreScope();

  // Builds `scope` (a second call replaces it) and makes `locale` the default locale, as the
  // application view does with its language.
  ProviderContainer& open(std::vector<Override> extra = {},
                          const QString& locale = QStringLiteral("en"));
  // As open(), with the user-interface language following the "language" setting as in the
  // program, so that chooseLanguage() relabels every screen that watches it.
  ProviderContainer& openFollowingLanguage(std::vector<Override> extra = {});
  void chooseLanguage(AppLanguageChoice choice);
  // Drops the scope (and what its providers hold) before the store goes.
  void close();
  // Messages are read and marked through the program's reader repository over the store, as
  // start-up wires it (before open()).
  void useReaderRepository();

  // An FTN server of "Jane Doe" at the address.
  qint64 addServer(const QString& name, const QString& address = QStringLiteral("2:9999/999.1"));
  qint64 addGroup(qint64 server, const QString& name, GroupKind kind = GroupKind::echo);
  // An unread message from Ann (2:5020/1) to All, arrived at `arrived` (default 2026-01-01).
  qint64 addMessage(qint64 group, const QString& subject,
                    const QString& body = QStringLiteral("text"), QDateTime arrived = {});
  bool isRead(qint64 message);

  QTemporaryDir dir;
  LarkwingDatabase db;
  std::shared_ptr<DriftServerRepository> servers;
  std::shared_ptr<DriftGroupRepository> groups;
  std::shared_ptr<DriftMessageRepository> messages;
  std::shared_ptr<DriftDraftRepository> drafts;
  std::shared_ptr<DriftComposeTemplateRepository> templates;
  std::shared_ptr<AppStorage> storage;
  std::shared_ptr<PrefsStore> prefs;
  // What the notice sink was given, in order.
  QStringList notices;
  std::unique_ptr<ProviderContainer> scope;
};

}  // namespace testing
}  // namespace lw
