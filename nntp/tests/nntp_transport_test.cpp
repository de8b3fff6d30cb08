// The NNTP transport over the scripted server in virtual time: the send phase and its verdicts,
// own-post tracking, the group pass (windows, LISTGROUP and the dense walk, fetch failures over
// sessions, cut articles, huge groups) and the driver (ports, connect failures, time-outs, the
// failure kinds, which groups a scope walks, forgetting a group).
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

#include "core/charset/charset_registry.h"
#include "core/runtime/async.h"
#include "net/connect_errors.h"
#include "nntp/client.h"
#include "nntp/newsgroup_catalog.h"
#include "nntp/nntp_transport.h"
#include "nntp/response.h"
#include "nntp/sync_marks.h"
#include "nntp/tests/scripted_nntp_server.h"
#include "testing/async_testing.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {
namespace nntp_transport_test {

using namespace std::chrono_literals;
using testing::ScriptedNntpConnection;
using testing::ScriptedNntpState;

const QString kGroup = "fido.test";

// A complete ARTICLE reply with its closing dot line. The number is filled in first and the three
// texts together in a second call, so a percent sign inside one of them is not taken for a
// placeholder.
QByteArray articleBlock(qint64 n, const QString& from = "Ann Reader <ann@example.org>",
                        const QString& subject = "Hello") {
  return QStringLiteral(
             "220 %1 <%1@example.org>\r\nFrom: %2\r\nNewsgroups: %3\r\nSubject: %4\r\n"
             "Message-ID: <%1@example.org>\r\nDate: Thu, 01 Jan 2026 10:00:00 +0000\r\n\r\n"
             "Body of %1\r\n.\r\n")
      .arg(n)
      .arg(from, kGroup, subject)
      .toUtf8();
}

// A LISTGROUP reply naming each number from the first to the last, both included. With from above
// to it is a valid list with no numbers.
QByteArray listBlock(qint64 from, qint64 to) {
  QByteArray out = "211 list follows\r\n";
  for (qint64 n = from; n <= to; ++n) out += QByteArray::number(n) + "\r\n";
  return out + ".\r\n";
}

// Without a level the texts of all levels are returned, in the order of the events.
QStringList logTexts(const QList<SyncEvent>& events, std::optional<SyncLogLevel> level = {}) {
  QStringList out;
  for (const SyncEvent& e : events)
    if (const auto* l = std::get_if<SyncLog>(&e); l && (!level || l->level == *level))
      out.append(l->text);
  return out;
}

// Reads the SyncError events only; a SyncLog at level error is a different event and is found
// through logTexts.
QStringList errorTexts(const QList<SyncEvent>& events) {
  QStringList out;
  for (const SyncEvent& e : events)
    if (const auto* l = std::get_if<SyncError>(&e)) out.append(l->message);
  return out;
}

QList<IncomingMessage> received(const QList<SyncEvent>& events) {
  QList<IncomingMessage> out;
  for (const SyncEvent& e : events)
    if (const auto* m = std::get_if<SyncMessageReceived>(&e)) out.append(m->message);
  return out;
}

// The completion counts only as the last event; otherwise an empty static result is returned. The
// reference points into the caller's list, so that list has to outlive it.
const SyncCompleted& completedOf(const QList<SyncEvent>& events) {
  static const SyncCompleted none;
  if (events.isEmpty()) return none;
  if (const auto* c = std::get_if<SyncCompleted>(&events.last())) return *c;
  return none;
}

// Matches at the start of the line, so "OVER" does not count an XOVER and "GROUP" does not count a
// LISTGROUP.
QStringList sentStartingWith(const QStringList& sent, const QString& prefix) {
  QStringList out;
  for (const QString& s : sent)
    if (s.startsWith(prefix)) out.append(s);
  return out;
}

// Each test gets a fresh fixture, but inside one test the marks, the spool and the server stay
// between calls of run(). Calling run() again therefore plays the next session of the same
// account.
class NntpTransportTest : public ::testing::Test {
 protected:
  testing::VirtualTime time;
  testing::FakeGroupRepository groups;
  testing::FakeSpoolRepository spool;
  QTemporaryDir root;
  std::shared_ptr<ScriptedNntpState> server = std::make_shared<ScriptedNntpState>();
  // When set, the next dial throws this instead of returning a connection.
  std::exception_ptr connectFailure;
  QByteArray greeting = "200 news ready\r\n";
  // The port and the TLS choice of each dial, recorded also when the dial then fails.
  QList<std::pair<int, bool>> dials;
  // How many of the newest articles a group without a mark gets at its first sync.
  qint64 window = 100;
  NntpSyncMarks marks;  // the transport data of the next session

  void SetUp() override {
    server->otherwise = "";  // unscripted lines are never answered
    server->replies.insert("MODE READER", "200 reader\r\n");
    // The server accepts the login after the user name alone, so the common configuration needs no
    // password.
    server->replies.insert("AUTHINFO USER reader", "281 welcome\r\n");
    // Neither STARTTLS nor an overview command is announced. The tests of the withheld login and
    // of the change from OVER to XOVER run against this list.
    server->replies.insert("CAPABILITIES", "101 caps\r\nVERSION 2\r\nREADER\r\n.\r\n");
    Group::Fields g;
    g.serverId = 1;
    g.name = kGroup;
    g.kind = GroupKind::echo;
    groups.add(Group(g));
  }

  // The id 1 ties the configuration to the group's serverId, to the rows of the spool and to the
  // directory server_1.
  ServerConfig config(TlsMode mode = TlsMode::plain, std::optional<int> port = 119,
                      QString host = "news.example") {
    ServerConfig::Fields f;
    f.id = 1;
    f.kind = ServerKind::nntp;
    f.host = host;
    f.port = port;
    f.tlsMode = mode;
    f.username = QStringLiteral("reader");
    f.defaultCharset = "UTF-8";
    return ServerConfig(f);
  }

  NntpTransport transport() {
    // The ports refer to the fixture's own stores and clock, so a transport must not live longer
    // than the fixture.
    NntpTransportPorts ports{groups, spool, root.path(), time, time};
    ports.connect = [this](QString, int port,
                           NntpConnectOptions o) -> QCoro::Task<std::unique_ptr<NntpConnection>> {
      // Recorded before the failure is thrown, so a refused dial is counted too.
      dials.append({port, o.secure});
      if (connectFailure) std::rethrow_exception(connectFailure);
      server->early = greeting;
      co_return std::make_unique<ScriptedNntpConnection>(server);
    };
    ports.firstSyncWindow = [this](const ServerConfig&, const std::optional<Group>&) {
      return window;
    };
    ports.now = [] { return QDateTime(QDate(2026, 1, 2), QTime(12, 0)); };
    return NntpTransport(ports);
  }

  // One session; its transport data becomes the next one's marks. `advance`: virtual seconds
  // are passed while waiting (for time-outs).
  QList<SyncEvent> run(SyncScope scope = {}, std::optional<ServerConfig> given = std::nullopt,
                       bool advance = false) {
    const ServerConfig cfg = given ? *given : config();
    // A new transport for each session: what passes from one to the next is the marks in their
    // JSON form, as well as the stores themselves.
    NntpTransport t = transport();
    SyncState::Fields sf;
    sf.transportData = marks.toJson();
    EventStream<SyncEvent> stream = t.sync(cfg, scope, SyncState(sf));
    QList<SyncEvent> events;
    bool done = false;
    // An error in the stream also ends the wait. It then shows up as an event list without a
    // completion at its end.
    auto sub = stream.listen([&](const SyncEvent& e) { events.append(e); },
                             [&](std::exception_ptr) { done = true; }, [&] { done = true; });
    if (!advance) testing::spinUntil([&] { return done; }, 5000);
    // Steps of one virtual second, 1000 at most. The short spin between them lets the coroutines
    // that were woken run before the clock moves again; one large jump would give them no chance
    // to set their next timer.
    for (int i = 0; advance && i < 1000 && !done; ++i) {
      time.advance(1s);
      testing::spinUntil([&] { return done; }, 1);
    }
    EXPECT_TRUE(done) << "the session did not end; sent: "
                      << server->sent.join(" | ").right(400).toStdString();
    // A failed session hands its marks on as well, as long as it ended with a completion. Without
    // one the earlier marks stay.
    if (!events.isEmpty() && std::holds_alternative<SyncCompleted>(events.last()))
      marks = NntpSyncMarks::parse(completedOf(events).result.transportData);
    return events;
  }

  // A queued post is two things that have to agree: the file under server_<id> and a spool row
  // with the same name, whose receivedAt is fixed.
  void queuePost(const QString& name, const QByteArray& text) {
    const QString dir = root.path() + "/server_1";
    QDir().mkpath(dir);
    QFile f(dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    SpoolEntry::Fields e;
    e.serverId = 1;
    e.direction = SpoolDirection::outbound;
    e.filename = name;
    e.sizeBytes = text.size();
    e.receivedAt = QDateTime(QDate(2026, 1, 1), QTime(9, 0));
    testing::runTask(spool.upsert(SpoolEntry(e)));
  }

  const SpoolEntry& entry(int i) { return spool.rows().at(i); }

  // GROUP replies in turn, the last one repeating; articles generated for `articles`.
  void groupReplies(QList<QByteArray> replies, std::function<bool(qint64)> articles = {}) {
    // The lambda below is not mutable, so the list that it shortens is held through a pointer.
    auto seq = std::make_shared<QList<QByteArray>>(std::move(replies));
    // Returning nothing leaves the line to the replies table. That is how a test scripts single
    // articles beside the generated ones.
    server->answer = [seq, articles](const QString& line) -> std::optional<QByteArray> {
      if (line == "GROUP " + kGroup) {
        const QByteArray r = seq->first();
        // The last reply is never removed, so any further GROUP, such as that of the group pass
        // after the posts, sees the final state.
        if (seq->size() > 1) seq->removeFirst();
        return r;
      }
      static const QRegularExpression art("^ARTICLE (\\d+)$");
      const auto m = art.match(line);
      // With no predicate given no article is generated here, and the table has to supply them.
      if (m.hasMatch() && articles && articles(m.captured(1).toLongLong()))
        return articleBlock(m.captured(1).toLongLong());
      return std::nullopt;
    };
  }
};

// The body's first two lines begin with a dot and need another in front on the wire: "." becomes
// ".." and "..two" becomes "...two". There is no Message-ID, so the transport has to add one.
const QByteArray kPost =
    "From: Ann Reader <ann@example.org>\r\nNewsgroups: fido.test\r\nSubject: Hello\r\n\r\n"
    ".\r\n..two\r\nend\r\n";

// ---- posting

TEST_F(NntpTransportTest, PostIsDotStuffedAndFoundByXoverAfterOver500) {
  queuePost("p1.nntp", kPost);
  marks.nntpLastArticleByGroup[kGroup] = 10;
  // The group ends at 10 before the post and at 11 after it, so only number 11 can be the new
  // article and the overview is asked for 11-11.
  groupReplies({"211 10 1 10 fido.test\r\n", "211 11 1 11 fido.test\r\n"},
               [](qint64 n) { return n == 11; });
  server->replies.insert("POST", "340 send it\r\n");
  server->replies.insert(".", "240 article posted\r\n");
  // A 500 means that the command is unknown, and the older XOVER is then tried for the same range.
  server->replies.insert("OVER 11-11", "500 what?\r\n");
  server->replies.insert("XOVER 11-11",
                         "224 overview\r\n11\tHello\tAnn Reader <ann@example.org>\tdate\r\n.\r\n");
  // The group pass afterwards finds the same article as new, since the mark is still at 10.
  server->replies.insert("LISTGROUP fido.test 11-11", listBlock(11, 11));

  const QList<SyncEvent> events = run();

  const QStringList& sent = server->sent;
  const qsizetype post = sent.indexOf("POST");
  ASSERT_GE(post, 0);
  // The file carries no Message-ID: it goes out with the one its spool name gives.
  EXPECT_EQ(
      sent.mid(post + 1, 9),
      QStringList({"From: Ann Reader <ann@example.org>", "Newsgroups: fido.test", "Subject: Hello",
                   "Message-ID: <larkwing.p1.nntp@news.example>", "", "..", "...two", "end", "."}));
  EXPECT_EQ(sentStartingWith(sent, "OVER"), QStringList{"OVER 11-11"});
  EXPECT_EQ(sentStartingWith(sent, "XOVER"), QStringList{"XOVER 11-11"});
  // A delivered post is done with: the row turns to tossed and the file is deleted.
  EXPECT_EQ(entry(0).status(), SpoolStatus::tossed);
  EXPECT_FALSE(QFile::exists(root.path() + "/server_1/p1.nntp"));
  const QList<IncomingMessage> got = received(events);
  ASSERT_EQ(got.size(), 1);
  // The number found through the overview marks the article as ours when it arrives, so that it is
  // stored as read.
  EXPECT_TRUE(got[0].ownPost());
  EXPECT_TRUE(logTexts(events).contains(
      "fido.test: article 11 is our own post — storing read, no notification"));
  EXPECT_TRUE(completedOf(events).result.ok);
  EXPECT_FALSE(marks.nntpOwnPostNumbers.contains(kGroup));  // passed by the mark
}

TEST_F(NntpTransportTest, SecondPostsRangeStartsAboveTheFirstsMark) {
  queuePost("p1.nntp", kPost);
  queuePost("p2.nntp", kPost);
  marks.nntpLastArticleByGroup[kGroup] = 12;
  // One GROUP before the first post and one after each: 10, 11, 12. The 11 seen after the first
  // post is the starting point of the second, whose range is 12-12 and not 11-12, where the first
  // post would match too.
  groupReplies(
      {"211 10 1 10 fido.test\r\n", "211 11 1 11 fido.test\r\n", "211 12 1 12 fido.test\r\n"});
  server->replies.insert("POST", "340 send it\r\n");
  server->replies.insert(".", "240 article posted\r\n");
  // Both overview rows have the same sender and subject, so only the ranges can tell the two posts
  // apart.
  const QByteArray over = "224 overview\r\n%1\tHello\tAnn Reader <ann@example.org>\td\r\n.\r\n";
  server->replies.insert("OVER 11-11", QByteArray(over).replace("%1", "11"));
  server->replies.insert("OVER 12-12", QByteArray(over).replace("%1", "12"));

  run();

  EXPECT_EQ(sentStartingWith(server->sent, "OVER"), QStringList({"OVER 11-11", "OVER 12-12"}));
  EXPECT_EQ(marks.nntpOwnPostNumbers.value(kGroup), QList<qint64>({}));  // 12 is not above 12
}

TEST_F(NntpTransportTest, Post440KeepsBothQueuedAndFetchingGoesOn) {
  queuePost("p1.nntp", kPost);
  queuePost("p2.nntp", kPost);
  marks.nntpLastArticleByGroup[kGroup] = 10;
  groupReplies({"211 10 1 10 fido.test\r\n"});
  // A 440 speaks about the connection and not about one article, so the send phase ends for all
  // posts, and neither is rejected.
  server->replies.insert("POST", "440 posting not permitted\r\n");

  const QList<SyncEvent> events = run();

  EXPECT_TRUE(errorTexts(events).contains(
      "posting unavailable, 2 post(s) kept queued (NNTP 440 posting not permitted)"));
  // Status received is that of a post still waiting, so the next session tries both again.
  EXPECT_EQ(entry(0).status(), SpoolStatus::received);
  EXPECT_EQ(entry(1).status(), SpoolStatus::received);
  EXPECT_EQ(sentStartingWith(server->sent, "GROUP").size(), 2);  // the post's and the pass's
  EXPECT_TRUE(completedOf(events).result.ok);
}

TEST_F(NntpTransportTest, Verdicts441) {
  const QString hint =
      " — the server refused this post's charset: set a charset it accepts for this server or "
      "group, and write the post again";
  // A duplicate counts as delivered, because the server already has the article. Any other 441 is
  // final for the post and puts it into quarantine, and one that speaks of a charset, in any
  // letter case, adds the hint.
  struct Row {
    const char* reply;
    SpoolStatus status;
    QString diagnostics;  // empty: none
    QString error;        // empty: none
    QString warning;      // empty: none
  } rows[] = {
      {"441 DUPLICATE article", SpoolStatus::tossed, "", "",
       "post p1.nntp: server reports a duplicate — treating as already delivered (441 DUPLICATE "
       "article)"},
      {"441 Unsupported CharSet koi8-u", SpoolStatus::quarantined,
       "NNTP 441 Unsupported CharSet koi8-u" + hint,
       "post p1.nntp rejected (NNTP 441 Unsupported CharSet koi8-u)" + hint, ""},
      {"441 no thanks", SpoolStatus::quarantined, "NNTP 441 no thanks",
       "post p1.nntp rejected (NNTP 441 no thanks)", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    // The rows share one fixture, so the spool and the marks are cleared before the same file name
    // is queued again.
    spool.restore({});
    marks = {};
    marks.nntpLastArticleByGroup[kGroup] = 10;
    queuePost("p1.nntp", kPost);
    groupReplies({"211 10 1 10 fido.test\r\n"});
    server->replies.insert("POST", "340 send it\r\n");
    server->replies.insert(".", QByteArray(row.reply) + "\r\n");
    const QList<SyncEvent> events = run();
    EXPECT_EQ(entry(0).status(), row.status);
    EXPECT_EQ(entry(0).diagnostics().value_or(""), row.diagnostics);
    EXPECT_EQ(errorTexts(events).contains(row.error), !row.error.isEmpty());
    if (!row.warning.isEmpty()) {
      EXPECT_TRUE(logTexts(events, SyncLogLevel::warning).contains(row.warning));
    }
    // A rejected post is a matter of that post; the session itself still succeeds.
    EXPECT_TRUE(completedOf(events).result.ok);
  }
}

TEST_F(NntpTransportTest, NoVerdictQuarantinesAndFailsTheSession) {
  queuePost("p1.nntp", kPost);
  groupReplies({"211 10 1 10 fido.test\r\n"});
  server->replies.insert("POST", "340 send it\r\n");  // "." is never answered

  // The wait for the verdict ends by time-out, so the virtual clock has to move.
  const QList<SyncEvent> events = run({}, std::nullopt, true);

  // The text was sent in full, so the server may hold the article. Leaving it queued would risk
  // posting it twice.
  EXPECT_EQ(entry(0).status(), SpoolStatus::quarantined);
  const QString diag = entry(0).diagnostics().value_or("");
  EXPECT_TRUE(diag.startsWith("POST outcome unknown (")) << diag.toStdString();
  EXPECT_TRUE(diag.endsWith(
      ") — the server may have stored this post; check the group before re-queueing"));
  EXPECT_TRUE(logTexts(events, SyncLogLevel::error)
                  .contains("post p1.nntp: no verdict from the server — quarantined as "
                            "outcome-unknown, never auto-retried"));
  EXPECT_TRUE(errorTexts(events).contains("NNTP session timed out"));
  const SyncResult& result = completedOf(events).result;
  EXPECT_FALSE(result.ok);
  ASSERT_TRUE(result.failure);
  // The failure names the step that was being waited for: the verdict on the article and not the
  // reply to POST, which had come.
  EXPECT_EQ(result.failure->waitingFor(), "POST article");
  EXPECT_EQ(result.outcomeUnknown, 1);
  EXPECT_EQ(result.sent, 0);
  // The failure ends the session before the group pass, so no article is asked for.
  EXPECT_TRUE(sentStartingWith(server->sent, "ARTICLE").isEmpty());
}

TEST(NntpOwnPostRule, Table) {
  // The lists senders and subjects hold what the server shows, while sender and subject are those
  // of the post. A question mark on the server's side stands for a letter it could not show. The
  // served subject may be cut short but not be longer or empty, and a sender has to match in full.
  struct Row {
    const char* name;
    QStringList senders;
    QString sender;
    QString subject;
    QStringList subjects;
    std::optional<QString> login;
    bool own;
  } rows[] = {
      {"same", {"Ann"}, "Ann", "Hello", {"Hello"}, {}, true},
      {"? for Cyrillic", {"????"}, "Иван", "Привет всем", {"?????? ????"}, {}, true},
      {"subject cut to 20",
       {"Ann"},
       "Ann",
       "A subject that is much longer",
       {"A subject that is mu"},
       {},
       true},
      {"Re: dropped", {"Ann"}, "Ann", "Re: Hello", {"Hello"}, {}, true},
      {"-> recipient", {"Ann -> Bob"}, "Ann", "Hello", {"Hello"}, {}, true},
      {"login in other case", {"READER"}, "Ann", "Hello", {"Hello"}, QString(" reader "), true},
      {"other sender", {"Bob"}, "Ann", "Hello", {"Hello"}, QString("reader"), false},
      {"other subject", {"Ann"}, "Ann", "Hello", {"Bye"}, {}, false},
      {"served subject longer", {"Ann"}, "Ann", "Hello", {"Hello world"}, {}, false},
      {"sender cut is no match", {"An"}, "Ann", "Hello", {"Hello"}, {}, false},
      {"empty served subject", {"Ann"}, "Ann", "Hello", {""}, {}, false},
  };
  for (const Row& r : rows) {
    // The login can stand in for the sender's name, compared without regard to case or outer
    // blanks: " reader " matches "READER". The subject has to agree as well.
    EXPECT_EQ(NntpTransport::isOwnPost(r.senders, r.sender, r.subject, r.subjects, r.login), r.own)
        << r.name;
  }
}

TEST(NntpPostedFacts, HeadersFoldedDecodedAndRequired) {
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  auto fallback = [](const QString&) { return QStringLiteral("UTF-8"); };
  // Header names match in any case, the encoded name is decoded and its address dropped, the
  // folded subject is joined with one space, and of several newsgroups the first is taken.
  const auto facts = NntpTransport::postedArticleFacts(
      "from: =?UTF-8?B?0JjQstCw0L0=?= <ivan@example.org>\r\nNewsgroups:  fido.a, fido.b\r\n"
      "Subject: Long\r\n\tsubject\r\n\r\nbody\r\n",
      registry, fallback);
  ASSERT_TRUE(facts);
  EXPECT_EQ(*facts, (NntpPostedFacts{"Иван", "fido.a", "Long subject"}));
  // An article without a sender or without a newsgroup gives no facts, as there would be nothing
  // to compare an arriving article with.
  EXPECT_FALSE(
      NntpTransport::postedArticleFacts("From: \r\nNewsgroups: g\r\n\r\n", registry, fallback));
  EXPECT_FALSE(NntpTransport::postedArticleFacts("From: Ann <a@b>\r\n\r\n", registry, fallback));
}

TEST_F(NntpTransportTest, PendingPostIsRecognisedOnArrivalAndExpiresAfterFivePasses) {
  marks.nntpLastArticleByGroup[kGroup] = 10;
  // The last number is the count of passes an entry has left. The first entry fits article 11,
  // whose subject is the same without "Re: "; the second fits nothing and can only run out.
  marks.nntpPendingOwnPosts[kGroup] = {NntpPendingPost{"Ann Reader", "Re: Hello", 10, 5},
                                       NntpPendingPost{"Someone", "Else", 10, 5}};
  groupReplies({"211 11 1 11 fido.test\r\n"}, [](qint64 n) { return n == 11; });
  server->replies.insert("LISTGROUP fido.test 11-11", listBlock(11, 11));
  QList<SyncEvent> events = run();
  ASSERT_EQ(received(events).size(), 1);
  EXPECT_TRUE(received(events)[0].ownPost());
  // The recognised post leaves the list at once, so it cannot claim a second article.
  ASSERT_EQ(marks.nntpPendingOwnPosts.value(kGroup).size(), 1);
  EXPECT_EQ(marks.nntpPendingOwnPosts.value(kGroup)[0].ttl, 4);  // this pass counted
  // The first pass took the count from 5 to 4 and these three take it to 1. The fifth pass removes
  // the entry and, with the list now empty, the group's key too.
  for (int pass = 2; pass <= 4; ++pass) run();
  EXPECT_EQ(marks.nntpPendingOwnPosts.value(kGroup).value(0).ttl, 1);
  run();
  EXPECT_FALSE(marks.nntpPendingOwnPosts.contains(kGroup));
}

// ---- group pass

TEST_F(NntpTransportTest, FirstSyncTakesTheWindowThroughListgroup) {
  groupReplies({"211 1000 1 1000 fido.test\r\n"}, [](qint64) { return true; });
  // The whole range is listed first and the newest 100 of the numbers found are taken, here 901 to
  // 1000.
  server->replies.insert("LISTGROUP fido.test 1-1000", listBlock(1, 1000));
  const QList<SyncEvent> events = run();
  const QStringList articles = sentStartingWith(server->sent, "ARTICLE");
  ASSERT_EQ(articles.size(), 100);
  EXPECT_EQ(articles.first(), "ARTICLE 901");
  EXPECT_EQ(articles.last(), "ARTICLE 1000");
  EXPECT_EQ(received(events).size(), 100);
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 1000);
  // The count in the result agrees with the number of message events.
  EXPECT_EQ(completedOf(events).result.received, 100);
}

TEST_F(NntpTransportTest, FirstSyncWalksDenselyWithoutListgroupOnceForTheSession) {
  Group::Fields g;
  g.serverId = 1;
  g.name = "fido.other";
  groups.add(Group(g));
  groupReplies({"211 1000 1 1000 fido.test\r\n"}, [](qint64) { return true; });
  // The answer function knows only GROUP fido.test, so the second group is scripted in the table.
  server->replies.insert("GROUP fido.other", "211 5 1 5 fido.other\r\n");
  server->replies.insert("LISTGROUP fido.test 1-1000", "500 what?\r\n");
  const QList<SyncEvent> events = run();
  // The 500 is remembered for the session, and the second group is not asked with LISTGROUP again.
  EXPECT_EQ(sentStartingWith(server->sent, "LISTGROUP").size(), 1);
  const QStringList articles = sentStartingWith(server->sent, "ARTICLE");
  // The window gives 100 articles of the first group, and all five of the second fit into it: 100
  // + 5 = 105.
  ASSERT_EQ(articles.size(), 105);
  EXPECT_EQ(articles.first(), "ARTICLE 901");
  EXPECT_EQ(articles[100], "ARTICLE 1");  // the next group walked densely
  EXPECT_EQ(logTexts(events, SyncLogLevel::info)
                .filter("LISTGROUP is not supported here (500 what?) — walking article numbers "
                        "densely for the rest of this session")
                .size(),
            1);
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 1000);
  EXPECT_EQ(marks.nntpLastArticleByGroup.value("fido.other"), 5);
}

TEST_F(NntpTransportTest, BacklogIsFetched500AtATime) {
  // With a mark the first-sync window plays no part: 2000 - 400 = 1600 numbers are pending, and
  // the session takes 500 of them, up to 400 + 500 = 900.
  marks.nntpLastArticleByGroup[kGroup] = 400;
  groupReplies({"211 1600 1 2000 fido.test\r\n"}, [](qint64) { return true; });
  // The range covers 625 numbers, more than the 500 needed, which leaves room for gaps. A 503
  // makes the transport walk the numbers one by one, as a 500 does.
  server->replies.insert("LISTGROUP fido.test 401-1025", "503 not now\r\n");
  const QList<SyncEvent> events = run();
  EXPECT_TRUE(logTexts(events, SyncLogLevel::info)
                  .contains("fido.test: 1600 articles pending; fetching 500 (through 900), the "
                            "rest next sync"));
  const QStringList articles = sentStartingWith(server->sent, "ARTICLE");
  ASSERT_EQ(articles.size(), 500);
  EXPECT_EQ(articles.first(), "ARTICLE 401");
  EXPECT_EQ(articles.last(), "ARTICLE 900");
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 900);
}

// A backlog is listed from the mark only as far as the session's 500 need; a range short of
// them is followed by a wider one.
TEST_F(NntpTransportTest, BacklogIsListedOnlyAsFarAsTheSessionFetches) {
  marks.nntpLastArticleByGroup[kGroup] = 400;
  groupReplies({"211 9600 401 10000 fido.test\r\n"}, [](qint64) { return true; });
  // Only 100 of these 625 numbers exist, which is 400 short of the session's share, so a second
  // range of 5,000 numbers follows directly above.
  server->replies.insert("LISTGROUP fido.test 401-1025", listBlock(926, 1025));
  server->replies.insert("LISTGROUP fido.test 1026-6025", listBlock(1026, 6025));
  const QList<SyncEvent> events = run();
  EXPECT_EQ(sentStartingWith(server->sent, "LISTGROUP"),
            QStringList({"LISTGROUP fido.test 401-1025", "LISTGROUP fido.test 1026-6025"}));
  // 100 and 5,000 listed, the 3,975 above the second range counted as present.
  EXPECT_TRUE(logTexts(events, SyncLogLevel::info)
                  .contains("fido.test: 9075 articles pending; fetching 500, the rest next sync"));
  const QStringList articles = sentStartingWith(server->sent, "ARTICLE");
  ASSERT_EQ(articles.size(), 500);
  // The first range gives 926 to 1025 and the second the 400 still needed, 1026 to 1425. The gap
  // from 401 to 925 is never asked for by number.
  EXPECT_EQ(articles.first(), "ARTICLE 926");
  EXPECT_EQ(articles.last(), "ARTICLE 1425");
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 1425);

  // The next session lists from the new mark: one range holds more than its share.
  server->sent.clear();
  // From the mark 1425 the range is again 625 numbers wide, 1426 to 2050, and all exist, so the
  // 500 end at 1925.
  server->replies.insert("LISTGROUP fido.test 1426-2050", listBlock(1426, 2050));
  run();
  EXPECT_EQ(sentStartingWith(server->sent, "LISTGROUP"),
            QStringList{"LISTGROUP fido.test 1426-2050"});
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 1925);
}

TEST_F(NntpTransportTest, MissingArticleIsSettledSilently) {
  marks.nntpLastArticleByGroup[kGroup] = 400;
  groupReplies({"211 10 401 410 fido.test\r\n"}, [](qint64 n) { return n != 405; });
  server->replies.insert("LISTGROUP fido.test 401-410", listBlock(401, 410));
  // A 430 means that the article is gone for good. The mark passes it without a warning or a
  // retry, unlike the 503 of a failing fetch.
  server->replies.insert("ARTICLE 405", "430 no such article\r\n");
  const QList<SyncEvent> events = run();
  EXPECT_EQ(received(events).size(), 9);
  EXPECT_TRUE(logTexts(events, SyncLogLevel::warning).isEmpty());
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 410);
}

// The replies read before a lost connection are delivered, in order, before the session fails.
TEST_F(NntpTransportTest, ArticlesReadBeforeTheConnectionWasLostAreDelivered) {
  marks.nntpLastArticleByGroup[kGroup] = 400;
  ScriptedNntpState* state = server.get();  // not owned: the answer lives in the state
  groupReplies({"211 10 401 410 fido.test\r\n"}, [](qint64 n) { return n < 404; });
  // The generated answers are copied first, so that the new function can pass all other lines on
  // to them.
  const auto served = server->answer;
  server->answer = [state, served](const QString& line) -> std::optional<QByteArray> {
    if (line == "ARTICLE 404") {
      state->end();
      // An empty array counts as an answer with no bytes in it. Returning nothing would send the
      // line on to the replies table.
      return QByteArray();
    }
    return served(line);
  };
  server->replies.insert("LISTGROUP fido.test 401-410", listBlock(401, 410));
  const QList<SyncEvent> events = run();
  QList<qint64> numbers;
  for (const IncomingMessage& m : received(events)) numbers.append(m.articleNumber().value_or(0));
  // Numbers 401 to 403 were read before the end, and they arrive although the session then fails.
  EXPECT_EQ(numbers, QList<qint64>({401, 402, 403}));
  EXPECT_FALSE(completedOf(events).result.ok);
  // The checkpoints stand: the last one holds the mark of the last article delivered.
  std::optional<NntpSyncMarks> saved;
  // Each checkpoint overwrites the one before, so the last one remains.
  for (const SyncEvent& e : events)
    if (const auto* c = std::get_if<SyncCheckpoint>(&e))
      saved = NntpSyncMarks::parse(*c->transportData);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->nntpLastArticleByGroup.value(kGroup), 403);
}

TEST_F(NntpTransportTest, ArticleFailingThreeSessionsIsGivenUp) {
  marks.nntpLastArticleByGroup[kGroup] = 400;
  groupReplies({"211 10 401 410 fido.test\r\n"}, [](qint64 n) { return n != 405; });
  // The first session lists from 401; the ones after it start at 405, because the mark stopped at
  // 404, just below the article that failed.
  server->replies.insert("LISTGROUP fido.test 401-410", listBlock(401, 410));
  server->replies.insert("LISTGROUP fido.test 405-410", listBlock(405, 410));
  // Unlike a 430 this may be temporary, so the article is tried again before it is given up.
  server->replies.insert("ARTICLE 405", "503 try later\r\n");
  const QString why = "(503 try later)";

  QList<SyncEvent> events = run();
  EXPECT_EQ(received(events).size(), 4);
  EXPECT_TRUE(logTexts(events, SyncLogLevel::warning)
                  .contains("fido.test: article 405 fetch failed " + why +
                            " — stopping here, retrying next sync (attempt 1 of 3)"));
  // The mark must not pass 405, or the next session would never ask for it again. The articles
  // above it wait as well.
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 404);

  events = run();
  EXPECT_TRUE(received(events).isEmpty());
  EXPECT_TRUE(logTexts(events, SyncLogLevel::warning)
                  .contains("fido.test: article 405 fetch failed " + why +
                            " — stopping here, retrying next sync (attempt 2 of 3)"));
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 404);

  server->sent.clear();
  events = run();
  EXPECT_TRUE(
      logTexts(events, SyncLogLevel::error)
          .contains("fido.test: article 405 failed 3 syncs running " + why + " — giving up on it"));
  // At the third failure the walk goes on past 405 within the same session, and 406 to 410 arrive:
  // five messages.
  EXPECT_EQ(sentStartingWith(server->sent, "ARTICLE").mid(0, 2),
            QStringList({"ARTICLE 405", "ARTICLE 406"}));
  EXPECT_EQ(received(events).size(), 5);
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 410);
  // Once the article is settled its counter goes, and the group's entry with it.
  EXPECT_FALSE(marks.nntpFetchRetries.contains(kGroup));
}

TEST_F(NntpTransportTest, NothingNewAndEmptyGroups) {
  struct Row {
    const char* group;
    std::optional<qint64> mark;
    qint64 markAfter;
  } rows[] = {
      {"211 10 1 300 fido.test", 500, 500},  // the high-water mark went back
      {"211 0 51 50 fido.test", std::nullopt, 50},
      {"211 0 51 50 fido.test", 70, 50},
      {"211 ? 51 50 fido.test", std::nullopt, 50},  // an estimate that is not a number
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.group);
    // Each row is a session of its own, with only the mark that it names.
    marks = {};
    if (r.mark) marks.nntpLastArticleByGroup[kGroup] = *r.mark;
    server->sent.clear();
    groupReplies({QByteArray(r.group) + "\r\n"});
    run();
    EXPECT_TRUE(sentStartingWith(server->sent, "ARTICLE").isEmpty());
    EXPECT_TRUE(sentStartingWith(server->sent, "LISTGROUP").isEmpty());
    EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), r.markAfter);
  }
}

TEST_F(NntpTransportTest, ArticleCutShortIsNamedWithItsLostLines) {
  marks.nntpLastArticleByGroup[kGroup] = 400;
  groupReplies({"211 2 401 402 fido.test\r\n"}, [](qint64 n) { return n == 402; });
  server->replies.insert("LISTGROUP fido.test 401-402", listBlock(401, 402));
  // The lone dot ends the article for the client. The two lines after it and the real closing dot
  // come before the reply to ARTICLE 402 and have to be skipped, or each later reply would be
  // paired with the wrong command.
  server->replies.insert("ARTICLE 401",
                         "220 401 <a@b>\r\nFrom: Ann <a@b>\r\nSubject: s\r\n\r\nfirst\r\n.\r\n"
                         "lost one\r\nlost two\r\n.\r\n");
  const QList<SyncEvent> events = run();
  const QStringList warnings = logTexts(events, SyncLogLevel::warning);
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_EQ(warnings[0],
            "fido.test: article 401 was cut short by the server (a lone \".\" line it did not "
            "dot-stuff) — 3 line(s) of it were lost; the session continues");
  // The shortened article is delivered too, and 402 is read normally after it.
  EXPECT_EQ(received(events).size(), 2);
}

// Articles are parsed ahead of their turn; a charset verdict one of them teaches still decides
// how the next ones of the same kind are read, in the order the server numbered them.
TEST_F(NntpTransportTest, ACharsetVerdictDecidesTheArticlesAfterIt) {
  const CharsetCodecRegistry codecs = CharsetCodecRegistry::standard();
  const auto in = [&](const char* codePage, const QString& text) {
    return codecs.lookup(QString::fromLatin1(codePage))->encode(text);
  };
  // The sentence is long enough for the charset to be told from its letters; the single word below
  // is not and depends on what was learned before.
  const QString sentence = QStringLiteral(
      "Сегодня мы получили новое сообщение от нашего старого друга\r\nВчера вечером они долго "
      "говорили о погоде и работе");
  const QString word = QStringLiteral("Привет");
  // 401 is CP1251 under a CP866 label; 402 and 403 (one word, no verdict of their own) follow
  // it; 404 confirms CP866 again, so 405 is read as labelled.
  const QList<QByteArray> bodies{in("CP1251", sentence), in("CP1251", word), in("CP1251", word),
                                 in("CP866", sentence), in("CP866", word)};
  marks.nntpLastArticleByGroup[kGroup] = 400;
  // No predicate is passed: the articles come from the table, with bodies of raw bytes that
  // articleBlock could not produce.
  groupReplies({"211 5 401 405 fido.test\r\n"});
  server->replies.insert("LISTGROUP fido.test 401-405", listBlock(401, 405));
  for (qsizetype i = 0; i < bodies.size(); ++i)
    server->replies.insert(QStringLiteral("ARTICLE %1").arg(401 + i),
                           "220 " + QByteArray::number(401 + i) +
                               " <c@b>\r\nFrom: Ann <a@b>\r\nSubject: s\r\n"
                               "X-FTN-CHRS: CP866 2\r\n\r\n" +
                               bodies[i] + "\r\n.\r\n");
  const QList<IncomingMessage> got = received(run());
  ASSERT_EQ(got.size(), 5);
  const QStringList expected{sentence, word, word, sentence, word};
  for (qsizetype i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // Trimmed, because the line end after the body may stay in the text.
    EXPECT_EQ(got[i].body().text().trimmed(), expected[i]);
  }
  // The correctly labelled 404 took back what 401 had taught, so nothing is carried into the next
  // session.
  EXPECT_TRUE(marks.nntpCyrillicCharsets.isEmpty());
}

TEST_F(NntpTransportTest, HugeGroupAsksRangesWithinTheBlockLimit) {
  groupReplies({"211 1000000 1 1000000 fido.test\r\n"}, [](qint64) { return true; });
  // Of the million numbers only the top 200,000 are listed, 800001 to 1000000. The window of 100
  // then takes the newest, from 999901 on.
  server->replies.insert("LISTGROUP fido.test 800001-1000000", listBlock(800001, 1000000));
  QList<SyncEvent> events = run();
  EXPECT_EQ(sentStartingWith(server->sent, "LISTGROUP"),
            QStringList{"LISTGROUP fido.test 800001-1000000"});
  EXPECT_EQ(sentStartingWith(server->sent, "ARTICLE").first(), "ARTICLE 999901");
  EXPECT_EQ(received(events).size(), 100);
  EXPECT_TRUE(completedOf(events).result.ok);

  // A later sync far behind: the ranges grow from the mark until 200,000 above it, and the mark
  // stops there.
  marks.nntpLastArticleByGroup[kGroup] = 100;
  server->sent.clear();
  // The ranges grow eightfold, 625, 5,000 and 40,000 numbers. The next would be 320,000 and is cut
  // at the mark plus 200,000, which makes it 45726-200100.
  for (const char* range : {"101-725", "726-5725", "5726-45725"})
    server->replies.insert(QStringLiteral("LISTGROUP fido.test %1").arg(range),
                           "211 list\r\n.\r\n");
  server->replies.insert("LISTGROUP fido.test 45726-200100",
                         "211 list\r\n150000\r\n200000\r\n.\r\n");
  events = run();
  EXPECT_EQ(sentStartingWith(server->sent, "LISTGROUP").size(), 4);
  EXPECT_EQ(sentStartingWith(server->sent, "ARTICLE"),
            QStringList({"ARTICLE 150000", "ARTICLE 200000"}));
  // The mark goes to the end of the listed range and not to the last article found, since the
  // numbers between are known to be empty.
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 200100);
}

TEST_F(NntpTransportTest, OversizedArticleCountsAsAFailedFetchAcrossSessions) {
  marks.nntpLastArticleByGroup[kGroup] = 400;
  groupReplies({"211 2 401 402 fido.test\r\n"}, [](qint64 n) { return n == 402; });
  server->replies.insert("LISTGROUP fido.test 401-402", listBlock(401, 402));
  QByteArray huge = "220 401 <a@b>\r\nFrom: Ann <a@b>\r\n\r\n";
  // Two body lines more than the client's limit for a block, so the limit is passed whatever its
  // value.
  for (int i = 0; i < NntpClient::maxBlockLines + 2; ++i) huge += "x\r\n";
  huge += ".\r\n";
  server->replies.insert("ARTICLE 401", huge);
  for (int session = 1; session <= 2; ++session) {
    const QList<SyncEvent> events = run();
    // An oversized block ends the session, unlike a 503 for one article. The failed attempt has to
    // be in the marks all the same, or the count would start anew each time.
    EXPECT_FALSE(completedOf(events).result.ok);
    EXPECT_EQ(marks.nntpFetchRetries.value(kGroup).value("401"), session);
  }
  server->replies.insert("LISTGROUP fido.test 402-402", listBlock(402, 402));
  // The third session gives the article up and the mark moves to 401; article 402 only comes with
  // the session after it.
  const QList<SyncEvent> events = run();
  EXPECT_TRUE(
      logTexts(events, SyncLogLevel::error).filter("article 401 failed 3 syncs running").size() ==
      1);
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 401);
  EXPECT_TRUE(received(run()).size() == 1);  // 402 next time
}

// ---- driver

TEST(NntpTransportPorts, PortAndTls) {
  // TLS from the first byte is used when it is asked for, or in auto mode on port 563; starttls
  // and plain stay unencrypted at connect even there. Without a port implicit TLS dials 563 and
  // the rest 119.
  struct Row {
    TlsMode mode;
    std::optional<int> port;
    int dialled;
    bool secure;
  } rows[] = {
      {TlsMode::implicitTls, std::nullopt, 563, true},
      {TlsMode::auto_, 563, 563, true},
      {TlsMode::starttls, 563, 563, false},
      {TlsMode::plain, 563, 563, false},
      {TlsMode::auto_, std::nullopt, 119, false},
  };
  for (const Row& r : rows) {
    ServerConfig::Fields f;
    f.tlsMode = r.mode;
    f.port = r.port;
    const ServerConfig c(f);
    EXPECT_EQ(NntpTransport::portFor(c), r.dialled);
    EXPECT_EQ(NntpTransport::secureFor(c), r.secure);
  }
}

TEST_F(NntpTransportTest, ConnectFailureKeepsTheStoredMarks) {
  marks.nntpLastArticleByGroup[kGroup] = 42;
  // Taken before the session, so that the data handed back can be compared as a whole.
  const Json stored = marks.toJson();
  connectFailure = std::make_exception_ptr(Error("connection refused"));
  const QList<SyncEvent> events = run({}, config(TlsMode::plain, std::nullopt, "::1"));
  // The session consists of the connecting phase, the error and the completion, with nothing sent.
  ASSERT_EQ(events.size(), 3);
  EXPECT_EQ(std::get<SyncProgress>(events[0]).phase, SyncPhase::connecting);
  // The IPv6 address is put in brackets so that the port can be told from it.
  EXPECT_EQ(std::get<SyncError>(events[1]).message,
            "connect to [::1]:119 failed: connection refused");
  const SyncResult& result = completedOf(events).result;
  EXPECT_FALSE(result.ok);
  // The address is part of the error event only; the errors list and the failure's detail carry
  // the reason alone.
  EXPECT_EQ(result.errors, QStringList{"connect failed: connection refused"});
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->phase(), SyncPhase::connecting);
  EXPECT_EQ(result.failure->detail(), "connect failed: connection refused");
  // Losing the marks here would make the next session begin with a first sync.
  EXPECT_EQ(result.transportData, stored);
  EXPECT_EQ(dials, (QList<std::pair<int, bool>>{{119, false}}));
}

// What the user reads of a failure (the error event, the errors list, the failure's detail) is
// the error's text form: its type and the server's reply.
TEST_F(NntpTransportTest, FailureTextsCarryTheTypeAndTheServersReply) {
  const std::exception_ptr tlsCause = std::make_exception_ptr(Error("handshake alert"));
  // The two texts differ: the error event names the session or the address in front, and the
  // detail is the bare failure.
  struct Row {
    const char* what;
    QHash<QString, QByteArray> replies;
    QByteArray greeting;
    std::exception_ptr connectFailure;
    QString error;   // the SyncError's text
    QString detail;  // the errors list's entry and the failure's detail
  };
  const QString session = "NNTP session failed: ";
  // An NntpError shows its type name and, where there is one, the server's reply in brackets. A
  // socket error shows only its message, and the cause of the TLS failure is not added again.
  const std::vector<Row> rows = {
      {"auth refused",
       {{"AUTHINFO USER reader", "381 more\r\n"},
        {"AUTHINFO PASS ", "481 Authentication failed\r\n"}},
       "200 news ready\r\n",
       nullptr,
       session + "NntpException: authentication failed (481 Authentication failed)",
       "NntpException: authentication failed (481 Authentication failed)"},
      {"login name refused",
       {{"AUTHINFO USER reader", "502 not you\r\n"}},
       "200 news ready\r\n",
       nullptr,
       session + "NntpException: AUTHINFO USER rejected (502 not you)",
       "NntpException: AUTHINFO USER rejected (502 not you)"},
      {"greeting 400",
       {},
       "400 too busy\r\n",
       nullptr,
       session + "NntpException: server not available (400 too busy)",
       "NntpException: server not available (400 too busy)"},
      {"STARTTLS refused",
       {{"CAPABILITIES", "101 caps\r\nSTARTTLS\r\n.\r\n"}, {"STARTTLS", "580 no\r\n"}},
       "200 news ready\r\n",
       nullptr,
       session + "NntpException: STARTTLS refused after being offered",
       "NntpException: STARTTLS refused after being offered"},
      {"connect failure",
       {},
       {},
       std::make_exception_ptr(SocketError("connection refused")),
       "connect to news.example:119 failed: connection refused",
       "connect failed: connection refused"},
      {"TLS failure",
       {},
       {},
       std::make_exception_ptr(NntpError("TLS handshake failed: handshake alert", std::nullopt,
                                         std::nullopt, tlsCause)),
       "connect to news.example:119 failed: NntpException: TLS handshake failed: handshake alert",
       "connect failed: NntpException: TLS handshake failed: handshake alert"},
  };
  for (const Row& r : rows) {
    // A fresh server for each row, since the one before holds that row's replies and a connection
    // that has ended.
    server = std::make_shared<ScriptedNntpState>();
    server->otherwise = "";
    server->replies.insert("MODE READER", "200 reader\r\n");
    server->replies.insert("CAPABILITIES", "101 caps\r\nVERSION 2\r\nREADER\r\n.\r\n");
    // Added after the common replies, so a row could also replace one of them, as the STARTTLS row
    // does with CAPABILITIES.
    for (auto it = r.replies.cbegin(); it != r.replies.cend(); ++it)
      server->replies.insert(it.key(), it.value());
    greeting = r.greeting;
    connectFailure = r.connectFailure;
    // STARTTLS is tried only in auto mode; the other rows log in or fail over a plain connection.
    const TlsMode mode = r.replies.contains("STARTTLS") ? TlsMode::auto_ : TlsMode::plain;
    const QList<SyncEvent> events = run({}, config(mode));
    EXPECT_EQ(errorTexts(events), QStringList{r.error}) << r.what;
    const SyncResult& result = completedOf(events).result;
    EXPECT_EQ(result.errors, QStringList{r.detail}) << r.what;
    ASSERT_TRUE(result.failure) << r.what;
    EXPECT_EQ(result.failure->detail(), r.detail) << r.what;
  }

  // The catalogue of the subscriptions screen: its refusal shows with the reply.
  server->replies.insert("AUTHINFO USER reader", "281 welcome\r\n");
  // The last row failed at the dial, so its server has not been used and can serve the catalogue.
  server->replies.insert("LIST ACTIVE", "503 no list here\r\n");
  NewsgroupFetchOptions o;
  o.timers = &time;
  o.connect = [this](QString, int,
                     NntpConnectOptions) -> QCoro::Task<std::unique_ptr<NntpConnection>> {
    server->early = "200 news ready\r\n";
    co_return std::make_unique<ScriptedNntpConnection>(server);
  };
  std::exception_ptr refused;
  try {
    testing::runTask(fetchNewsgroups(config(), std::move(o)));
  } catch (...) {
    refused = std::current_exception();
  }
  EXPECT_EQ(describeFailure(refused),
            "NntpException: the server does not support LIST ACTIVE (503 no list here)");
}

// Auto without STARTTLS keeps the password back: the session goes on without the login, and a
// group that asks for it tells the user to choose TLS.
TEST_F(NntpTransportTest, AWithheldLoginGoesOnAndAGroupAskingForItNamesTls) {
  // The announced capabilities hold no STARTTLS, so the transport cannot protect the password
  // given below and does not log in.
  groupReplies({"480 login first\r\n"});
  const QList<SyncEvent> events =
      run({}, config(TlsMode::auto_).copyWith(QStringLiteral("pw-secret")));
  // A group that cannot be read is a warning, and the session as a whole still succeeds.
  EXPECT_TRUE(completedOf(events).result.ok);
  EXPECT_TRUE(sentStartingWith(server->sent, "AUTHINFO").isEmpty());
  EXPECT_EQ(logTexts(events, SyncLogLevel::warning),
            QStringList{"newsgroup fido.test requires authentication, but the server offers no "
                        "STARTTLS — the password is not sent in clear: choose TLS (port 563) "
                        "(480 login first)"});
}

TEST_F(NntpTransportTest, HangingArticleTimesOut) {
  marks.nntpLastArticleByGroup[kGroup] = 400;
  groupReplies({"211 2 401 402 fido.test\r\n"}, [](qint64 n) { return n == 402; });
  server->replies.insert("LISTGROUP fido.test 401-402", listBlock(401, 402));
  // An empty reply leaves the command unanswered, so only the session's time limit can end the
  // wait.
  server->replies.insert("ARTICLE 401", "");
  const QList<SyncEvent> events = run({}, std::nullopt, true);
  EXPECT_TRUE(errorTexts(events).contains("NNTP session timed out"));
  const SyncResult& result = completedOf(events).result;
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->kind(), SyncFailureKind::protocolTimeout);
  EXPECT_EQ(result.failure->waitingFor(), "ARTICLE");
  EXPECT_EQ(result.failure->phase(), SyncPhase::receiving);
  EXPECT_EQ(result.errors, QStringList{"session timed out"});
  // Article 401 was not delivered, so the mark stays below it and the next session asks for it
  // again.
  EXPECT_EQ(marks.nntpLastArticleByGroup.value(kGroup), 400);
}

TEST(NntpSessionFailure, Kinds) {
  const NntpResponse r481{481, "no", {}};
  const NntpResponse r482{482, "out of sequence", {}};
  const NntpResponse r502{502, "denied", {}};
  struct Row {
    std::exception_ptr error;
    SyncFailureKind kind;
  } rows[] = {
      {std::make_exception_ptr(TimeoutError(300s)), SyncFailureKind::protocolTimeout},
      {std::make_exception_ptr(NntpError("x", r481, SyncFailureKind::tlsFailure)),
       SyncFailureKind::tlsFailure},
      {std::make_exception_ptr(NntpError("x", r481)), SyncFailureKind::authRejected},
      {std::make_exception_ptr(NntpError("x", r482)), SyncFailureKind::protocolViolation},
      {std::make_exception_ptr(NntpError("x", r502)), SyncFailureKind::remoteError},
      {std::make_exception_ptr(Error("x")), SyncFailureKind::other},
  };
  for (const Row& r : rows) {
    // Only the kind is worked out from the error; the command waited for and the detail pass
    // through as given.
    const SyncFailure f =
        NntpTransport::sessionFailure(r.error, QString("GROUP"), "detail", SyncPhase::receiving);
    EXPECT_EQ(f.kind(), r.kind);
    EXPECT_EQ(f.waitingFor(), "GROUP");
    EXPECT_EQ(f.detail(), "detail");
  }
}

TEST(NntpNewsgroups, Scopes) {
  auto group = [](const char* name, GroupKind kind) {
    Group::Fields f;
    f.name = name;
    f.kind = kind;
    return Group(f);
  };
  // Dupes is not an echo group and must not be asked from a news server.
  const QList<Group> all{group("b.news", GroupKind::echo), group("Dupes", GroupKind::dupes),
                         group("a.news", GroupKind::echo)};
  const SyncTarget a{1, "a.news", GroupKind::echo};
  const SyncTarget b{2, "b.news", GroupKind::echo};
  const SyncTarget c{3, "c.news", GroupKind::echo};
  const SyncTarget net{4, "netmail", GroupKind::netmail};
  // Without a list of groups to walk all newsgroups are taken in their stored order. The flag is
  // set for those that the second list names.
  EXPECT_EQ(NntpTransport::newsgroups(all, SyncScope{std::nullopt, {a}}),
            (QList<NntpGroupToWalk>{{"b.news", false}, {"a.news", true}}));
  // The lists are joined: b.news is matched to "B.NEWS" without regard to case and appears once,
  // c.news is walked although it is not stored yet, and the netmail target is dropped.
  EXPECT_EQ(
      NntpTransport::newsgroups(all, SyncScope{QList<SyncTarget>{b}, {c, net, {5, "B.NEWS"}}}),
      (QList<NntpGroupToWalk>{{"b.news", true}, {"c.news", true}}));
  EXPECT_EQ(NntpTransport::newsgroups(all, SyncScope::refreshOnly(c)),
            (QList<NntpGroupToWalk>{{"c.news", true}}));
}

TEST_F(NntpTransportTest, UnwalkedMarksComeBackUnchanged) {
  // This group is neither stored nor in the scope, so the session has no reason to touch its
  // marks.
  marks.nntpLastArticleByGroup["other.group"] = 77;
  marks.nntpOwnPostNumbers["other.group"] = {80};
  marks.nntpLastArticleByGroup[kGroup] = 10;
  groupReplies({"211 10 1 10 fido.test\r\n"});
  const NntpSyncMarks before = marks;
  run(SyncScope{QList<SyncTarget>{{1, kGroup, GroupKind::echo}}, {}});
  // The comparison covers all the marks, so a session that dropped what it did not walk would fail
  // here.
  EXPECT_EQ(marks, before);
}

TEST(NntpForgetGroup, CaseExactAndCharsetsKept) {
  NntpSyncMarks m;
  // Group names that differ only in case have separate marks, and forgetting one must leave the
  // other alone.
  for (const QString& g : {QString("fido.test"), QString("FIDO.TEST")}) {
    m.nntpLastArticleByGroup[g] = 5;
    m.nntpOwnPostNumbers[g] = {6};
    m.nntpFetchRetries[g]["7"] = 1;
    m.nntpPendingOwnPosts[g] = {NntpPendingPost{"Ann", "Hi", 4, 5}};
  }
  // The learned charsets are not kept by group name, so forgetting a group does not remove them.
  m.nntpCyrillicCharsets["|koi8|"] = "KOI8-R";
  testing::VirtualTime time;
  testing::FakeGroupRepository groups;
  testing::FakeSpoolRepository spool;
  // No connect function is set: forgetting a group works on the stored JSON and dials nothing.
  NntpTransport t(NntpTransportPorts{groups, spool, "/tmp", time, time});
  const NntpSyncMarks after = NntpSyncMarks::parse(t.forgetGroup(m.toJson(), "fido.test"));
  NntpSyncMarks expected = m;
  expected.nntpLastArticleByGroup.remove("fido.test");
  expected.nntpOwnPostNumbers.remove("fido.test");
  expected.nntpFetchRetries.remove("fido.test");
  expected.nntpPendingOwnPosts.remove("fido.test");
  EXPECT_EQ(after, expected);
}

}  // namespace nntp_transport_test
}  // namespace
}  // namespace lw
