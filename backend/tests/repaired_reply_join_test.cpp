// A reply to, or a forward of, a message whose UTF-8 sender, subject and body arrived without a
// charset and were read as CP866 follows the repair the user chose for that message in the
// reader: the addressee, the subject, the greeting, the quote prefix and the quoted text come out
// repaired, while the stored message keeps what arrived.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/reader/mojibake_repairing_message_repository.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "backend/tests/test_backend_platform.h"
#include "core/charset/charset_registry.h"
#include "core/compose/compose_service.h"
#include "core/text/utf8.h"
#include "testing/async_testing.h"

namespace repaired_reply_join_test {

using lw::testing::runTask;

// The UTF-8 bytes of `text` as a CP866 reader shows them.
QString shownAsCp866(const char* text) {
  static const lw::CharsetCodecRegistry registry = lw::CharsetCodecRegistry::standard();
  return registry.lookup(QStringLiteral("CP866"))->decode(lw::encodeUtf8(QString::fromUtf8(text)));
}

TEST(RepairedReplyJoin, ReplyAndForwardFollowTheRepairChosenForTheMessage) {
  QTemporaryDir root;
  auto prefs = std::make_shared<lw::PrefsStore>(std::make_shared<lw::MemoryPrefsBackend>());
  const lw::BackendPlatform platform = lw::testing::testBackendPlatform(root);
  auto backend = runTask(lw::openAppBackend(prefs, false, platform, lw::programBackendJoins()));
  lw::AppStorage& storage = *backend->storage;
  auto repairing =
      std::dynamic_pointer_cast<lw::MojibakeRepairingMessageRepository>(storage.messages);
  ASSERT_NE(repairing, nullptr);

  lw::ServerConfig::Fields s;
  s.name = QStringLiteral("Uplink");
  s.kind = lw::ServerKind::ftn;
  s.userName = QStringLiteral("Pat Point");
  s.defaultCharset = QStringLiteral("CP866");
  s.identity = lw::NodeIdentity(*lw::FtnAddress::tryParse(QStringLiteral("2:5020/1042.7")));
  s.uplink = lw::FtnAddress::tryParse(QStringLiteral("2:5020/1042"));
  const qint64 server = runTask(storage.servers->upsert(lw::ServerConfig(s)));
  lw::Group::Fields g;
  g.serverId = server;
  g.name = QStringLiteral("RU.MODEM");
  g.kind = lw::GroupKind::echo;
  g.subscribed = true;
  g.visible = true;
  const qint64 group = runTask(storage.groups->upsert(lw::Group(g)));

  const QString name = shownAsCp866("Сергей Иванов");
  const QString subject = shownAsCp866("Модем опять висит");
  const char* written = "Привет всем!\nМодем висит после второго звонка.\n";
  const QString body = shownAsCp866(written);
  lw::IncomingMessage m(lw::IncomingMessage::Fields{
      .envelope = {.from = lw::MessageAddressee(
                       name, lw::FtnAddress::tryParse(QStringLiteral("2:5020/77"))),
                   .to = lw::MessageAddressee(QStringLiteral("All")),
                   .subject = subject,
                   .arrivedAt = QDateTime(QDate(2024, 2, 1), QTime(8, 9, 10)).toUTC()},
      .serverId = server,
      .body = lw::EncodedText(body, QByteArray(written), QStringLiteral("CP866")),
  });
  const qint64 id = runTask(storage.messages->insert(group, m, std::nullopt));

  // Before the user asks for the repair, the reply answers what is shown: the stored text.
  const lw::Draft unrepaired = runTask(backend->composeService->prepareReply(id));
  EXPECT_EQ(unrepaired.to().name(), name);

  repairing->setOverride(id, true);
  const lw::Draft reply = runTask(backend->composeService->prepareReply(id));
  EXPECT_EQ(reply.to().name(), QString::fromUtf8("Сергей Иванов"));
  EXPECT_EQ(reply.subject(), QString::fromUtf8("Модем опять висит"));
  const QStringList lines = reply.text().split(u'\n');
  EXPECT_EQ(lines.value(0), QString::fromUtf8("Hello, Сергей!")) << reply.text().toStdString();
  EXPECT_TRUE(lines.contains(QString::fromUtf8(" СИ> Привет всем!"))) << reply.text().toStdString();
  EXPECT_TRUE(lines.contains(QString::fromUtf8(" СИ> Модем висит после второго звонка.")))
      << reply.text().toStdString();

  const lw::Draft forward = runTask(backend->composeService->prepareForward(id, group));
  EXPECT_EQ(forward.subject(), QString::fromUtf8("Модем опять висит"));
  EXPECT_TRUE(forward.text().contains(QString::fromUtf8("From: Сергей Иванов (2:5020/77)\n")))
      << forward.text().toStdString();
  EXPECT_TRUE(forward.text().contains(QString::fromUtf8("Модем висит после второго звонка.")))
      << forward.text().toStdString();

  // The stored message stays as it came.
  repairing->setOverride(id, false);
  const std::optional<lw::MessageSummary> stored = runTask(storage.messages->getSummary(id));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->from().name(), name);
  EXPECT_EQ(stored->subject(), subject);
  runTask(backend->close());
}

}  // namespace repaired_reply_join_test
