// The program's joins hand the NNTP renderer to the compose service: a post to a newsgroup of an
// NNTP server is queued as an article in the server's spool.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/app_backend.h"
#include "backend/settings/prefs_store.h"
#include "backend/startup/backend_joins.h"
#include "backend/tests/test_backend_platform.h"
#include "core/compose/compose_service.h"
#include "core/model/wire_identity.h"
#include "testing/async_testing.h"

namespace nntp_compose_join_test {

using lw::testing::runTask;

// Follows one post from draft to spool file, using real storage in a temporary directory and
// preferences held in memory.
TEST(NntpComposeJoin, APostToANewsgroupIsSpooledAsAnArticle) {
  QTemporaryDir root;
  auto prefs = std::make_shared<lw::PrefsStore>(std::make_shared<lw::MemoryPrefsBackend>());
  const lw::BackendPlatform platform = lw::testing::testBackendPlatform(root);
  // programBackendJoins() supplies the wiring under test, the same joins the program uses, rather
  // than a renderer made for the test.
  auto backend = runTask(lw::openAppBackend(prefs, false, platform, lw::programBackendJoins()));
  lw::AppStorage& storage = *backend->storage;
  // The returned id links the steps: the group and the draft refer to it, and it names the spool
  // directory.
  const qint64 server = runTask(storage.servers->upsert(lw::ServerConfig(lw::ServerConfig::Fields{
      .name = QStringLiteral("news"),
      .kind = lw::ServerKind::nntp,
      .active = true,
      .host = QStringLiteral("news.example"),
      .defaultCharset = QStringLiteral("UTF-8"),
  })));
  lw::Group::Fields g;
  g.serverId = server;
  g.name = QStringLiteral("ru.golf");
  g.kind = lw::GroupKind::echo;
  const qint64 group = runTask(storage.groups->upsert(lw::Group(g)));

  lw::Draft::Fields d;
  d.serverId = server;
  d.groupId = group;
  d.to = lw::MessageAddressee(QStringLiteral("All"));
  d.subject = QStringLiteral("tee times");
  d.text = QStringLiteral("Saturday at nine?");
  runTask(backend->composeService->queueForSend(lw::Draft(d)));

  // The directory follows from the server id: id 1 gives spool/server_1 under the support
  // directory.
  const QDir spool(platform.supportDir + QStringLiteral("/spool/server_") +
                   QString::number(server));
  const QStringList files = spool.entryList({QStringLiteral("nntp_*.article")}, QDir::Files);
  // Must stop the test on a mismatch, because files.first() below needs an entry.
  ASSERT_EQ(files.size(), 1);
  QFile file(spool.filePath(files.first()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray article = file.readAll();
  // Comparing one prefix fixes the order of the headers as well as their values. The address takes
  // its host from the server configuration.
  EXPECT_TRUE(
      article.startsWith("From: \"Point\" <larkwing@news.example>\r\n"
                         "Newsgroups: ru.golf\r\nX-Comment-To: All\r\n"
                         "Subject: tee times\r\n"));
  EXPECT_TRUE(article.contains("\r\nUser-Agent: " + lw::appWireIdent().toUtf8() + "\r\n"));
  // The empty line separates headers from body. The draft text has no line end, so the last CRLF
  // comes from rendering.
  EXPECT_TRUE(article.endsWith("\r\n\r\nSaturday at nine?\r\n"));
  // Closes the backend while its temporary directory still exists; root is declared first and so
  // is destroyed last.
  runTask(backend->close());
}

}  // namespace nntp_compose_join_test
