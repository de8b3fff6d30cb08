// The folder catalogue: echoFolders' choice and order, against dovecot with a public Echoes/
// tree, and against the scripted server for a server without NAMESPACE, a stored Synchronet
// layout and a rejected LOGIN.
#include <gtest/gtest.h>
#include <memory>

#include "core/runtime/async.h"
#include "imap/client_session.h"
#include "imap/folder_catalog.h"
#include "imap/session.h"
#include "testing/async_testing.h"
#include "testing/dovecot_fixture.h"
#include "testing/qt_printers.h"
#include "testing/scripted_imap_server.h"

namespace lw {
namespace {
namespace folder_catalog_test {

using namespace std::chrono_literals;

// The outer limit handed to every runTask call here, kept longer than the 5 s default that fetch()
// gives the catalogue, so a step that hangs ends in the catalogue's own TimeoutError first.
constexpr int kWait = 20000;

// Builds the configuration for a loopback server. The certificate pin comes from the dovecot
// fixture for the scripted server as well, so both peers are reached with the same pin.
ServerConfig server(quint16 port, QString user, QString password) {
  ServerConfig::Fields f;
  f.id = 7;
  f.kind = ServerKind::imap;
  f.host = "127.0.0.1";
  f.port = port;
  f.tlsMode = TlsMode::plain;  // plays no part: IMAP always runs over TLS
  f.tlsCertSha256 = testing::DovecotFixture::certificatePin();
  f.username = std::move(user);
  f.password = std::move(password);
  return ServerConfig(std::move(f));
}

// Reduces the listing to its paths in their given order, so that one comparison checks both which
// folders were chosen and how they were sorted.
QStringList paths(const QList<ImapFolderInfo>& folders) {
  QStringList out;
  for (const ImapFolderInfo& f : folders) out.append(f.path);
  return out;
}

// The same listing is read under two layouts, so any difference between the two results comes from
// the layout alone.
TEST(EchoFolders, ChoiceAndOrder) {
  const QList<ImapFolderInfo> listed{{"INBOX", true},
                                     {"Echoes/fidonet", false},
                                     {"Echoes/fidonet/ru.local", true},
                                     {"Echoes/fidonet/RU.GENERAL", true},
                                     {"Echoes/fidonet/RU.HIDDEN", false},
                                     {"Echoes/fsxnet", true},
                                     {"Echoes/fsxnet/FSX_GEN", true},
                                     {"Main|General", true}};
  // Only selectable folders below a network level count here: INBOX and Main|General lie outside
  // Echoes/, RU.HIDDEN and Echoes/fidonet cannot be selected, and Echoes/fsxnet has a network but
  // no area. RU.GENERAL also moves ahead of ru.local, although it was listed after it.
  EXPECT_EQ(paths(echoFolders(listed, ImapFolderLayout::defaultLayout())),
            (QStringList{"Echoes/fidonet/RU.GENERAL", "Echoes/fidonet/ru.local",
                         "Echoes/fsxnet/FSX_GEN"}));
  // Without a shared prefix to match, every selectable folder except INBOX is an echo, so
  // Echoes/fsxnet now appears although it has no area part.
  EXPECT_EQ(paths(echoFolders(listed, ImapFolderLayout::detectedSynchronet())),
            (QStringList{"Echoes/fidonet/RU.GENERAL", "Echoes/fidonet/ru.local", "Echoes/fsxnet",
                         "Echoes/fsxnet/FSX_GEN", "Main|General"}));
}

TEST(FolderCatalogue, Dovecot) {
  LW_REQUIRE_PEER_PROGRAM(program, "dovecot");
  testing::DovecotFixture fixture;
  ASSERT_TRUE(fixture.start(program)) << fixture.errorText().toStdString();
  // Creating Echoes/fsxnet/FSX/SUB without its parents is what makes dovecot report those parents
  // as \Noselect. Drafts is an ordinary folder outside the public tree and must not reach the
  // catalogue.
  for (const QString& folder :
       QStringList{"Echoes/fidonet/ru.local", "Echoes/fidonet/RU.GENERAL", "Echoes/fidonet",
                   "Echoes/fsxnet/FSX_GEN", "Echoes/fsxnet/FSX/SUB", "Drafts"})
    ASSERT_TRUE(fixture.createFolder(folder)) << folder.toStdString();

  // The stored layout passed in is deliberately the wrong one for this server, so the default
  // layout expected below can only come from what the server itself reported.
  const ImapFolderCatalogue catalogue =
      testing::runTask(fetchImapFolders(server(fixture.port(), testing::DovecotFixture::kUser,
                                               testing::DovecotFixture::kPassword),
                                        ImapFolderLayout::detectedSynchronet()),
                       kWait);
  // Echoes/fsxnet and Echoes/fsxnet/FSX are \Noselect parents; Echoes/fidonet is selectable
  // but has no area part.
  EXPECT_EQ(paths(catalogue.folders),
            (QStringList{"Echoes/fidonet/RU.GENERAL", "Echoes/fidonet/ru.local",
                         "Echoes/fsxnet/FSX/SUB", "Echoes/fsxnet/FSX_GEN"}));
  EXPECT_EQ(catalogue.layout, ImapFolderLayout::defaultLayout());
  EXPECT_TRUE(catalogue.discovered);

  // What dovecot lists: the parents as \Noselect, so they are left out for that reason.
  ImapEndpoint e;
  e.host = "127.0.0.1";
  e.port = fixture.port();
  e.tlsCertSha256 = testing::DovecotFixture::certificatePin();
  // A second, bare session lists the folders without the catalogue's filter, to show that the
  // fixture really produced the cases that the filter is meant to handle.
  auto session = testing::runTask(connectImap(e), kWait);
  testing::runTask(
      session->login(testing::DovecotFixture::kUser, testing::DovecotFixture::kPassword), kWait);
  const QList<ImapFolderInfo> all = testing::runTask(session->listFolders(), kWait);
  testing::runTask(session->close(), kWait);
  EXPECT_TRUE(all.contains(ImapFolderInfo{"Echoes/fsxnet/FSX", false}))
      << paths(all).join(' ').toStdString();
  EXPECT_TRUE(all.contains(ImapFolderInfo{"Echoes/fidonet", true}))
      << paths(all).join(' ').toStdString();
  EXPECT_TRUE(all.contains(ImapFolderInfo{"INBOX", true}));
}

// Runs the catalogue against canned replies. A test sets the fields below before it calls fetch();
// the reply function reads them for each command, so no restart is needed to change the server's
// behaviour.
class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    server.setReply([this](const QByteArray& command, const QByteArray& tag) {
      // Drops the tag up to the first space, so "A1 LIST x" becomes "LIST x" and the prefix tests
      // below can ignore the tag.
      const QByteArray verb = command.mid(command.indexOf(' ') + 1);
      // Only the first word is recorded, and before any reply is chosen, so a command that is
      // refused or never answered still shows up in the sequence.
      sent.append(verb.left(verb.indexOf(' ') < 0 ? verb.size() : verb.indexOf(' ')));
      // An empty reply leaves the client waiting, which is how a hung server is played.
      if (verb.startsWith("LOGIN") && silentLogin) return QByteArray();
      if (verb.startsWith("LOGIN"))
        return refuseLogin ? tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"
                           : tag + " OK Logged in\r\n";
      // The request for the hierarchy delimiter must be tested before the general LIST below,
      // which would match it too and answer with the folder listing.
      if (verb.startsWith("LIST \"\" \"\""))
        return "* LIST (\\Noselect) \"" + delim + "\" \"\"\r\n" + tag + " OK done\r\n";
      if (verb.startsWith("LIST")) return listing + tag + " OK done\r\n";
      if (verb.startsWith("LOGOUT")) return "* BYE bye\r\n" + tag + " OK done\r\n";
      return tag + " OK done\r\n";
    });
    ASSERT_TRUE(server.start());
  }

  // Runs one whole catalogue fetch with the given stored layout. The helper function is named in
  // full because the member called server hides it inside this class.
  ImapFolderCatalogue fetch(ImapFolderLayout stored, std::chrono::milliseconds timeout = 5s) {
    return testing::runTask(
        fetchImapFolders(::lw::folder_catalog_test::server(server.port(), "u", "p"),
                         std::move(stored), {.timeout = timeout}),
        kWait);
  }

  testing::ScriptedImapServer server;
  QList<QByteArray> sent;
  QByteArray delim = "/";
  QByteArray listing;
  bool refuseLogin = false;
  bool silentLogin = false;
};

TEST_F(Scripted, NoNamespaceKeepsTheStoredLayout) {
  listing =
      "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Echoes/fidonet/RU.GENERAL\r\n"
      "* LIST () \"/\" fidonet/X/Y\r\n";
  // A prefix other than the default one, so keeping the stored layout gives a different result
  // from falling back to Echoes/.
  const ImapFolderLayout stored(
      {ImapDialect::larkwing, {ImapNamespace("fidonet/", "/")}, std::nullopt});
  const ImapFolderCatalogue catalogue = fetch(stored);
  EXPECT_FALSE(catalogue.discovered);
  EXPECT_EQ(catalogue.layout, stored);
  // RU.GENERAL sits under Echoes/, which the stored layout does not know, so only the folder under
  // fidonet/ is an echo.
  EXPECT_EQ(paths(catalogue.folders), QStringList{"fidonet/X/Y"});
  // The first LIST asks for the delimiter and the second for the folders; no NAMESPACE is sent.
  EXPECT_EQ(sent, (QList<QByteArray>{"LOGIN", "LIST", "LIST", "LOGOUT"}));
}

TEST_F(Scripted, AStoredSynchronetLayoutIsDiscoveredAgain) {
  delim = "|";
  listing =
      "* LIST () \"|\" INBOX\r\n* LIST (\\Noselect) \"|\" Main\r\n"
      "* LIST () \"|\" \"Main|General\"\r\n";
  const ImapFolderCatalogue catalogue = fetch(ImapFolderLayout::detectedSynchronet());
  EXPECT_TRUE(catalogue.discovered);
  EXPECT_EQ(catalogue.layout, ImapFolderLayout::detectedSynchronet());
  // Main is left out as \Noselect and INBOX is never an echo, which leaves one folder of the three
  // listed.
  EXPECT_EQ(paths(catalogue.folders), QStringList{"Main|General"});
  EXPECT_EQ(sent, (QList<QByteArray>{"LOGIN", "LIST", "LIST", "LOGOUT"}));
}

TEST_F(Scripted, ARejectedLoginLogsOutBeforeFailing) {
  refuseLogin = true;
  // Copied inside the handler, so it holds what had been sent by the time the error reached the
  // caller. A LOGOUT sent only afterwards would not be in it.
  QList<QByteArray> sentAtFailure;
  try {
    fetch(ImapFolderLayout::defaultLayout());
    ADD_FAILURE() << "the catalogue succeeded";
  } catch (const ImapCommandError& e) {
    EXPECT_EQ(e.verb(), "LOGIN");
    EXPECT_EQ(e.status(), "NO");
    sentAtFailure = sent;
  }
  EXPECT_EQ(sentAtFailure, (QList<QByteArray>{"LOGIN", "LOGOUT"}));
}

TEST_F(Scripted, AnUnansweredStepTimesOutAndTheSessionIsClosed) {
  silentLogin = true;
  // Collects errors that no caller receives, and has to exist before the fetch so that it covers
  // the login left behind by the timeout.
  testing::UncaughtCapture uncaught;
  EXPECT_THROW(fetch(ImapFolderLayout::defaultLayout(), 300ms), TimeoutError);
  EXPECT_EQ(sent, (QList<QByteArray>{"LOGIN", "LOGOUT"}));
  // Lets the work still queued run, since the abandoned login may fail only after fetch() has
  // already thrown.
  testing::settleEvents();
  // The abandoned LOGIN fails once the session is closed; that is not reported.
  EXPECT_EQ(uncaught.errors(), QStringList());
}

}  // namespace folder_catalog_test
}  // namespace
}  // namespace lw
