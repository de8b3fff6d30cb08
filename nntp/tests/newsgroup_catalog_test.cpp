// The newsgroup catalogue over the scripted server: the LIST ACTIVE estimates, when LIST COUNTS
// is used, the fall-backs, descriptions through the default charset, the order, and that every
// outcome closes the connection.
#include <gtest/gtest.h>
#include <memory>

#include "nntp/newsgroup_catalog.h"
#include "nntp/response.h"
#include "nntp/tests/scripted_nntp_server.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace newsgroup_catalog_test {

using namespace std::chrono_literals;
using testing::ScriptedNntpConnection;
using testing::ScriptedNntpState;

// The two numbers are the high and then the low article number, and the estimate is high - low +
// 1: local.big gives 120 - 101 + 1 = 20. A high number one below the low (10 11) and the pair 0 0
// stand for an empty group, which gets no count. local.twice is listed twice, and both lines reach
// the result.
const QByteArray kActive =
    "215 active\r\n"
    "local.big 120 101 y\r\n"
    "local.empty 10 11 y\r\n"
    "local.zero 0 0 y\r\n"
    "local.reversed 5 9 y\r\n"
    "local.bare\r\n"
    "Alpha.Upper 3 1 y\r\n"
    "local.twice 2 1 y\r\n"
    "local.twice 2 1 y\r\n"
    ".\r\n";

// One fetch against one scripted server. The connect lambda writes the host, port and TLS choice
// back into the members, so a test reads them after run().
struct Fetch {
  std::shared_ptr<ScriptedNntpState> server = std::make_shared<ScriptedNntpState>();
  QtTimerService timers;
  QString host;
  int port = 0;
  bool secure = false;

  Fetch() {
    // These are defaults: insert() replaces the value of an existing key, so a test that scripts
    // LIST ACTIVE again overrides kActive.
    server->replies.insert("MODE READER", "200 reader\r\n");
    server->replies.insert("LIST ACTIVE", kActive);
  }

  QList<NewsgroupInfo> run(ServerConfig::Fields f = {}, std::chrono::milliseconds timeout = 5s) {
    f.kind = ServerKind::nntp;
    // Only fields left empty are filled in, so a test can still name its own host or charset; the
    // kind is set to NNTP whatever was passed.
    if (f.host.isEmpty()) f.host = "news.test";
    if (f.defaultCharset.isEmpty()) f.defaultCharset = "CP1251";
    NewsgroupFetchOptions o;
    o.timeout = timeout;
    o.timers = &timers;
    o.connect = [this](QString h, int p,
                       NntpConnectOptions options) -> QCoro::Task<std::unique_ptr<NntpConnection>> {
      host = h;
      port = p;
      secure = options.secure;
      // The greeting is queued before the connection is handed over, so the client's first read
      // finds it.
      server->feed("200 ready\r\n");
      co_return std::make_unique<ScriptedNntpConnection>(server);
    };
    return testing::runTask(fetchNewsgroups(ServerConfig(f), std::move(o)));
  }
};

// An empty count means that the group's size is not known; a count with estimated false is one
// that LIST COUNTS gave.
struct Expected {
  const char* name;
  std::optional<qint64> count;
  bool estimated;
};

void expectGroups(const QList<NewsgroupInfo>& groups, const std::vector<Expected>& expected) {
  // The sizes are compared with ASSERT because the loop indexes groups by the expected list. A
  // failure here leaves this helper, but not the test that called it.
  ASSERT_EQ(groups.size(), qsizetype(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(groups[i].name, QString::fromUtf8(expected[i].name));
    EXPECT_EQ(groups[i].count, expected[i].count);
    EXPECT_EQ(groups[i].estimated, expected[i].estimated);
  }
}

TEST(NewsgroupCatalog, EstimatesWhenCountsAreUnsupported) {
  Fetch f;
  f.server->replies.insert("LIST COUNTS", "503 no counts\r\n");
  f.server->replies.insert("LIST NEWSGROUPS", "503 no descriptions\r\n");
  ServerConfig::Fields config;
  config.tlsMode = TlsMode::plain;
  // The result is sorted by name and not in the server's order. local.reversed, whose low number
  // is well above its high one, still gets an estimate of 5.
  expectGroups(f.run(config), {{"Alpha.Upper", 3, true},
                               {"local.bare", std::nullopt, false},
                               {"local.big", 20, true},
                               {"local.empty", std::nullopt, false},
                               {"local.reversed", 5, true},
                               {"local.twice", 2, true},
                               {"local.twice", 2, true},
                               {"local.zero", std::nullopt, false}});
  EXPECT_EQ(f.port, 119);
  EXPECT_FALSE(f.secure);
  EXPECT_TRUE(f.server->closed);
  // The exact list pins the order: counts and descriptions are asked after LIST ACTIVE, a refusal
  // of either does not stop the next command, and QUIT comes last.
  EXPECT_EQ(f.server->sent,
            QStringList({"MODE READER", "LIST ACTIVE", "LIST COUNTS", "LIST NEWSGROUPS", "QUIT"}));
}

// INN lists the groups of its own work beside the readers' ones; they are not offered. Names
// that only look alike are.
TEST(NewsgroupCatalog, TheServersOwnGroupsAreNotOffered) {
  Fetch f;
  f.server->replies.insert("LIST ACTIVE",
                           "215 active\r\n"
                           "control 0000000000 0000000001 n\r\n"
                           "control.cancel 0000000000 0000000001 n\r\n"
                           "control.newgroup 0000000000 0000000001 n\r\n"
                           "junk 0000000003 0000000001 n\r\n"
                           "local.test 0000000002 0000000001 y\r\n"
                           "junkyard.cars 1 1 y\r\n"
                           "local.control 1 1 y\r\n"
                           "controlled.burn 1 1 y\r\n"
                           ".\r\n");
  f.server->replies.insert("LIST COUNTS", "503 no counts\r\n");
  // A description of junk must not bring the filtered group back into the result.
  f.server->replies.insert("LIST NEWSGROUPS",
                           "215 descriptions\r\njunk Articles that cannot be filed\r\n.\r\n");
  expectGroups(f.run(), {{"controlled.burn", 1, true},
                         {"junkyard.cars", 1, true},
                         {"local.control", 1, true},
                         {"local.test", 2, true}});
}

TEST(NewsgroupCatalog, CountsOnlyWhenTheyNameActiveGroups) {
  Fetch f;
  // The count field replaces the estimate: local.big gets 7 instead of 20, and local.empty an
  // exact 0 instead of no count. A negative count is ignored, so local.zero stays without one, and
  // local.bad, which is not active, adds no group.
  f.server->replies.insert("LIST COUNTS",
                           "215 counts\r\nlocal.empty 10 11 0 y\r\nlocal.big 120 101 7 y\r\n"
                           "local.bad 1 x 3 y\r\nlocal.zero 0 0 -1 y\r\n.\r\n");
  ServerConfig::Fields config;
  config.tlsMode = TlsMode::implicitTls;
  const QList<NewsgroupInfo> groups = f.run(config);
  EXPECT_EQ(f.port, 563);
  EXPECT_TRUE(f.secure);
  expectGroups(groups, {{"Alpha.Upper", 3, true},
                        {"local.bare", std::nullopt, false},
                        {"local.big", 7, false},
                        {"local.empty", 0, false},
                        {"local.reversed", 5, true},
                        {"local.twice", 2, true},
                        {"local.twice", 2, true},
                        {"local.zero", std::nullopt, false}});

  Fetch other;  // a COUNTS answer about other groups is no answer
  other.server->replies.insert("LIST COUNTS", "215 counts\r\nelse.where 9 1 9 y\r\n.\r\n");
  ServerConfig::Fields at563;
  at563.port = 563;
  const QList<NewsgroupInfo> estimated = other.run(at563);
  EXPECT_TRUE(other.secure);  // auto on port 563
  // Index 2 is local.big in the sorted list, back at its estimate of 20.
  EXPECT_EQ(estimated[2].count, 20);
  EXPECT_TRUE(estimated[2].estimated);
}

TEST(NewsgroupCatalog, DescriptionsThroughTheDefaultCharset) {
  Fetch f;
  // A tab or spaces may separate the name from the text. A line without text gives an empty
  // description, blanks around the text are dropped, the later of two lines for one group wins,
  // and a group that LIST ACTIVE did not name is left out.
  f.server->replies.insert(
      "LIST NEWSGROUPS",
      "215 descriptions\r\nlocal.big\t\xcf\xf0\xe8\xe2\xe5\xf2\r\nlocal.bare\r\n"
      "local.twice  =?UTF-8?Q?caf=C3=A9?= \r\nlocal.zero first\r\nlocal.zero second\r\n"
      "not.active Ghost\r\n.\r\n");
  ServerConfig::Fields config;
  config.tlsMode = TlsMode::implicitTls;
  const QList<NewsgroupInfo> groups = f.run(config);
  EXPECT_EQ(groups[1].description, "");
  EXPECT_EQ(groups[2].description, QString::fromUtf8("Привет"));
  EXPECT_EQ(groups[5].description, QString::fromUtf8("café"));
  EXPECT_EQ(groups[7].description, "second");
  for (const NewsgroupInfo& g : groups) EXPECT_NE(g.name, "not.active");
}

TEST(NewsgroupCatalog, FailuresCloseTheConnection) {
  ServerConfig::Fields config;
  config.tlsMode = TlsMode::implicitTls;
  {
    Fetch f;
    f.server->replies.insert("LIST ACTIVE", "480 login\r\n");
    try {
      f.run(config);
      // Reached only if the refused LIST ACTIVE did not throw: without the list of groups there is
      // nothing to fall back on.
      ADD_FAILURE();
    } catch (const NntpError& e) {
      EXPECT_STREQ(e.what(), "NntpException: the server does not support LIST ACTIVE (480 login)");
    }
    EXPECT_TRUE(f.server->closed);
  }
  {
    testing::UncaughtCapture uncaught;  // the abandoned COUNTS is recorded, never thrown
    Fetch f;
    f.server->replies.insert("LIST COUNTS", "");  // never answers
    // A time-out ends the whole fetch, unlike a refused LIST COUNTS, after which the estimates are
    // used.
    EXPECT_THROW(f.run(config, 100ms), TimeoutError);
    EXPECT_TRUE(f.server->closed);
  }
  {
    Fetch f;  // a torn-down COUNTS is ignored like any failure but a time-out
    // One line of 1,048,577 bytes with neither a line end nor the closing dot, so the block can
    // never be completed.
    f.server->replies.insert("LIST COUNTS", "215 counts\r\n" + QByteArray(1048577, 'x'));
    const QList<NewsgroupInfo> groups = f.run(config);
    EXPECT_EQ(groups.size(), 8);
    EXPECT_TRUE(groups[2].estimated);
    EXPECT_EQ(groups[2].description, "");
  }
}

}  // namespace newsgroup_catalog_test
}  // namespace
}  // namespace lw
