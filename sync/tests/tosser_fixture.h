// A tosser over a real database file: servers, groups, messages and the events it emits.
#pragma once

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "db/sql_connection.h"
#include "sync/tosser.h"
#include "testing/async_testing.h"
#include "testing/virtual_time.h"

namespace lw::tosser_test {

using lw::testing::runTask;

// Runs a real tosser on a database in a temporary directory and gives tests short helpers to feed
// it and look at the result. Events go through handle(), which waits for the tosser's task and
// collects what it emits; the other helpers read the store or that collected list. SetUp adds one
// FTN server, and helpers with a server argument fall back to it. The tosser is built on first
// use, so hooks have to be set before the first event.
inline IncomingMessage message(std::optional<QString> area, QString subject,
                               std::optional<FtnMsgId> msgId = std::nullopt) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Ann Sender"), FtnAddress(2, 5020, 1));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.subject = std::move(subject);
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);
  f.envelope.msgId = std::move(msgId);
  f.area = std::move(area);
  f.body =
      EncodedText(QStringLiteral("body text"), QByteArray("body text"), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

// The origin address is fixed, so two calls with the same serial give the same MSGID; tests use
// that to make duplicates.
inline FtnMsgId msgid(const char* serial) {
  return FtnMsgId(QStringLiteral("2:5020/1"), QString::fromLatin1(serial));
}

class TosserFixture : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Declared before the store, which takes its address: members are built in this order and
  // destroyed in reverse.
  lw::testing::VirtualTime clock;
  DriftMailStore store{std::make_unique<LarkwingDatabase>(dir.filePath("larkwing.db")), nullptr,
                       DriftMailStoreOptions{.clock = &clock}};
  TosserPorts ports{store.servers(),      store.groups(),    store.messages(),
                    store.savedFilters(), store.dupeIndex(), store.spool()};
  StoredMessageHooks hooks;
  std::unique_ptr<Tosser> tosser;
  QList<SyncEvent> emitted;
  qint64 serverId = 0;

  void SetUp() override { serverId = addServer(ServerKind::ftn); }
  // The tosser works through the store's repositories, so it goes first and the store is closed
  // after it.
  void TearDown() override {
    tosser.reset();
    runTask(store.close());
  }

  qint64 addServer(ServerKind kind, std::optional<NodeIdentity> identity = std::nullopt) {
    ServerConfig::Fields f;
    f.name = QStringLiteral("Uplink");
    f.kind = kind;
    f.identity = std::move(identity);
    return runTask(store.servers().upsert(ServerConfig(f)));
  }
  qint64 addGroup(const QString& name, GroupKind kind = GroupKind::echo,
                  std::optional<qint64> server = std::nullopt) {
    Group::Fields f;
    f.serverId = server.value_or(serverId);
    f.name = name;
    f.kind = kind;
    return runTask(store.groups().upsert(Group(f)));
  }
  Tosser& t() {
    if (!tosser) tosser = std::make_unique<Tosser>(ports, hooks, clock);
    return *tosser;
  }
  // The emitted list grows across calls and servers; tests clear it before a step whose events
  // they compare exactly.
  void handle(SyncEvent event, std::optional<qint64> server = std::nullopt) {
    runTask(t().handle(server.value_or(serverId), std::move(event),
                       [this](const SyncEvent& e) { emitted.append(e); }));
  }
  void establish(bool trusted, std::optional<qint64> server = std::nullopt) {
    handle(SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, trusted}},
           server);
  }
  void receive(IncomingMessage m, std::optional<qint64> server = std::nullopt) {
    handle(SyncMessageReceived{std::move(m)}, server);
  }
  std::optional<Group> group(const QString& name, std::optional<qint64> server = std::nullopt) {
    return runTask(store.groups().getByName(server.value_or(serverId), name));
  }
  // A missing group also gives an empty list, so an empty result does not prove that the group
  // exists.
  QList<MessageSummary> messagesIn(const QString& name,
                                   std::optional<qint64> server = std::nullopt) {
    const std::optional<Group> g = group(name, server);
    if (!g) return {};
    return runTask(firstValue(store.messages().watchGroup(g->id())));
  }
  // Each log event becomes its level, a space and its text, such as "info auto-created echo
  // My.Echo"; other events are left out.
  QStringList logs() const {
    QStringList out;
    for (const SyncEvent& e : emitted)
      if (const auto* l = std::get_if<SyncLog>(&e)) out << enumName(l->level) + u' ' + l->text;
    return out;
  }
  int storedEvents() const {
    int n = 0;
    for (const SyncEvent& e : emitted) n += std::holds_alternative<SyncMessageStored>(e);
    return n;
  }
  // Returns the first column of the first row, so the query must yield at least one row.
  qint64 count(const QString& sql) {
    return runTask(
               store.database().worker().run([sql](SqlConnection& c) { return c.select(sql, {}); }))
        .at(0)
        .at(0)
        .toInteger();
  }
  // Runs on the store's own database worker. SQLite keeps TEMP tables and triggers private to the
  // connection that made them, so this is what lets a test's trigger see the tosser's writes.
  void sql(const QString& statement) {
    runTask(
        store.database().worker().run([statement](SqlConnection& c) { c.execute(statement, {}); }));
  }
};

}  // namespace lw::tosser_test
