// The compose service over a real database in a temporary folder: drafts prepared for new
// messages, replies and forwards; queueing with attach groups, local copies, sent files, the
// dupe index and the address book; the failures after queueing; areafix requests.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/compose/compose_service_provider.h"
#include "backend/compose/default_compose_service.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/settings/prefs_store.h"
#include "core/compose/compose_template_store.h"
#include "core/model/attr_word.h"
#include "core/model/wire_identity.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"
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
#include "db/sql_connection.h"
#include "ftn/pkt_reader.h"
#include "testing/async_testing.h"

namespace compose_service_test {

using namespace lw;
using lw::testing::runTask;

// Both the service's clock and the fake renderer's arrival time use this fixed moment, so nothing
// the tests compare depends on when they run.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9));

// The parse result is dereferenced without a check, so pass only literals that parse; a malformed
// address would fail here and not in the code under test.
FtnAddress addr(const char* text) {
  return *FtnAddress::tryParse(QString::fromLatin1(text));
}

// Forwards to the real drafts; `failRemove` makes deleting fail.
class FlakyDrafts : public DraftRepository {
 public:
  explicit FlakyDrafts(DraftRepository& real) : _real(real) {}
  // Read at the moment of the call, so a test can switch the failure on and off between two sends
  // of the same service.
  bool failRemove = false;
  QCoro::Task<qint64> upsert(Draft d) override { return _real.upsert(std::move(d)); }
  QCoro::Task<qint64> insertQueued(Draft d, QueuedDraft q) override {
    return _real.insertQueued(std::move(d), std::move(q));
  }
  QCoro::Task<> remove(qint64 id) override {
    // Thrown before the real repository is reached, so the row stays in the database. The method
    // is a plain function and not a coroutine, so the error leaves at the call itself, before
    // there is a task to await.
    if (failRemove) throw StateError(QStringLiteral("disk I/O error"));
    return _real.remove(id);
  }
  EventStream<QList<Draft>> watchAll() override { return _real.watchAll(); }
  QCoro::Task<QSet<qint64>> referencedMessageIds() override { return _real.referencedMessageIds(); }
  QCoro::Task<QSet<QString>> attachmentRels() override { return _real.attachmentRels(); }
  QCoro::Task<> markQueued(qint64 id, QueuedDraft q) override {
    return _real.markQueued(id, std::move(q));
  }
  QCoro::Task<std::optional<QueuedDraft>> queuedMark(qint64 id) override {
    return _real.queuedMark(id);
  }

 private:
  // Borrowed, not owned: the store must outlive this wrapper. The fixture ensures that by
  // declaring the store first.
  DraftRepository& _real;
};

// Forwards to the real message files; `failUpsert` makes recording fail.
class FlakyFiles : public AttachmentRepository {
 public:
  explicit FlakyFiles(AttachmentRepository& real) : _real(real) {}
  bool failUpsert = false;
  QCoro::Task<qint64> upsert(MessageFile f) override {
    // Fails before anything is recorded, which leaves the message stored but its files unbound.
    // That is the half-finished state the failure test needs.
    if (failUpsert) throw StateError(QStringLiteral("database is locked"));
    return _real.upsert(std::move(f));
  }
  QCoro::Task<std::optional<MessageFile>> getById(qint64 id) override { return _real.getById(id); }
  QCoro::Task<QList<MessageFile>> listByMessage(qint64 id) override {
    return _real.listByMessage(id);
  }
  EventStream<QList<MessageFile>> watchByMessage(qint64 id) override {
    return _real.watchByMessage(id);
  }
  QCoro::Task<QList<MessageFile>> pending() override { return _real.pending(); }
  QCoro::Task<> remove(qint64 id) override { return _real.remove(id); }
  QCoro::Task<QSet<QString>> storedRels() override { return _real.storedRels(); }

 private:
  AttachmentRepository& _real;
};

// A renderer of another transport: a fixed article with a local copy for the Sent group.
class FakeRenderer : public OutboundRenderer {
 public:
  // The counter is borrowed because the factory in the options builds a new renderer on every
  // call; a count kept inside the renderer would start again at zero each time.
  explicit FakeRenderer(int* renders) : _renders(renders) {}
  // The parameters are taken by value because this is a coroutine: they move into its frame and
  // stay valid even if the caller's objects are gone when the body runs.
  QCoro::Task<OutboundRendering> render(ServerConfig config, Group, Draft draft,
                                        OutboundRenderOptions) override {
    // Counted before the name is formed, so the first article is article-1.msg and the second
    // article-2.msg.
    ++*_renders;
    IncomingMessage copy(IncomingMessage::Fields{
        .envelope = {.from = MessageAddressee(QStringLiteral("Me")),
                     .to = draft.to(),
                     .subject = draft.subject(),
                     .arrivedAt = kNow},
        .serverId = config.id(),
        .body = EncodedText(draft.text(), draft.text().toUtf8(), QStringLiteral("UTF-8")),
    });
    // The target `sent` is what sends the copy to the Sent group and not to the newsgroup the
    // draft was addressed to; the test for other server kinds relies on this.
    co_return OutboundRendering(
        OutboundArtifact(
            QStringLiteral("article-") + QString::number(*_renders) + QStringLiteral(".msg"),
            draft.text().toUtf8()),
        LocalCopy(LocalCopyTarget::sent, copy), std::nullopt);
  }

 private:
  int* _renders;
};

class ComposeServiceTest : public ::testing::Test {
 protected:
  // The order of these members matters. The store opens its file inside `dir`, the wrappers hold
  // references into the store, and the service holds references to all of them. Destruction runs
  // backwards, so the service goes first and the folder is deleted only after the database object
  // is gone.
  QTemporaryDir dir;
  DriftMailStore store{std::make_unique<LarkwingDatabase>(dir.filePath("larkwing.db"))};
  FlakyDrafts drafts{store.drafts()};
  FlakyFiles files{store.attachments()};
  QString attachmentsRoot = dir.filePath("attachments");
  QString spoolRoot = dir.filePath("spool");
  // Source of packet names and MSGIDs. The first send of a test claims 65f00000 and the next
  // 65f00001, so expected file names can be written out, and an unexpected extra send shows up as
  // an extra name.
  quint32 serial = 0x65f00000;
  ComposeSettings settings;
  // Keyed by message id; a message without an entry gets `never`. The service asks through a
  // callback, so an entry added in the middle of a test counts from the next call.
  std::map<qint64, PipePolicy> policies;
  int nntpRenders = 0;
  std::unique_ptr<DefaultComposeService> service;

  qint64 server = 0;
  qint64 netmail = 0, echo = 0, sent = 0, badMail = 0;

  void SetUp() override {
    // The log is reached through static functions and is shared by the tests of one process;
    // without clearing it, a line from an earlier test could satisfy a later check.
    DiagnosticsLog::clearForTesting();
    runTask(seedDefaultComposeTemplate(store.composeTemplates()));
    // The session password and the areafix password differ on purpose: the request test can then
    // tell which of the two ended up in the subject line.
    server = addServer(QStringLiteral("Uplink"), [](ServerConfig::Fields& f) {
      f.userName = QStringLiteral("Pat Point");
      f.password = QStringLiteral("session-pw");
      f.areafixPassword = QStringLiteral("fix-pw");
    });
    // The mixed-case name lets the reply cases show that the Netmail group is found whatever the
    // case of its name.
    netmail = addGroup(server, QStringLiteral("NetMail"), GroupKind::netmail);
    echo = addGroup(server, QStringLiteral("RU.TEST"), GroupKind::echo);
    sent = addGroup(server, QStringLiteral("Sent"), GroupKind::sent);
    badMail = addGroup(server, QStringLiteral("BadMail"), GroupKind::badMail);
    service = serviceOver(store, drafts, files);
  }

  // A service as the backend builds it at start-up, over the store `over`.
  std::unique_ptr<DefaultComposeService> serviceOver(DriftMailStore& over,
                                                     DraftRepository& draftStore,
                                                     AttachmentRepository& fileStore) {
    // Only drafts and attachments come from the parameters; the other ports come straight from
    // `over`. This lets the fixture slip in its failing wrappers, while the restart test passes
    // the plain repositories of a second store.
    ComposeServicePorts ports{
        .servers = over.servers(),
        .templates = over.composeTemplates(),
        .groups = over.groups(),
        .messages = over.messages(),
        .drafts = draftStore,
        .spool = over.spool(),
        .attachments = fileStore,
        .addressBook = over.addressBook(),
        .dupeIndex = over.dupeIndex(),
        .syncState = over.syncStates(),
    };
    ComposeServiceOptions options;
    options.attachmentsRoot = attachmentsRoot;
    options.spoolRoot = spoolRoot;
    options.clock = [] { return kNow; };
    // Formats the counter as eight hex digits and then advances it. The counter belongs to the
    // fixture, so a second service built in the same test carries on from it and does not repeat a
    // serial.
    options.serial = [this] { return QString::number(serial++, 16).rightJustified(8, u'0'); };
    options.pipePolicy = [this](qint64 id) {
      return policies.count(id) ? policies[id] : PipePolicy::never;
    };
    // Returns a copy of the current settings at each call, so a test changes behaviour by
    // assigning to `settings` without rebuilding the service.
    options.settings = [this] { return settings; };
    // NNTP is the one kind given a renderer here. FTN servers send without an entry, while an IMAP
    // server is refused because none is registered for it.
    options.renderers[ServerKind::nntp] = [this] {
      return std::make_unique<FakeRenderer>(&nntpRenders);
    };
    return std::make_unique<DefaultComposeService>(ports, std::move(options));
  }

  // `adjust` runs after the defaults are filled in, so a test can override them or clear them, for
  // example reset the identity to get a server that cannot send FTN mail.
  template <typename F>
  qint64 addServer(const QString& name, F adjust, ServerKind kind = ServerKind::ftn) {
    ServerConfig::Fields f;
    f.name = name;
    f.kind = kind;
    f.defaultCharset = QStringLiteral("CP866");
    // By default the server's own address is point 7 under node 2:5020/1042, and that node is also
    // the uplink.
    f.identity = NodeIdentity(addr("2:5020/1042.7"));
    f.uplink = addr("2:5020/1042");
    adjust(f);
    const qint64 id = runTask(store.servers().upsert(ServerConfig(f)));
    // The product code is learnt from the uplink's packets, not saved with the settings.
    if (f.uplinkProductCode)
      runTask(store.servers().setUplinkProductCode(id, *f.uplinkProductCode));
    return id;
  }
  qint64 addGroup(qint64 serverId, const QString& name, GroupKind kind) {
    Group::Fields f;
    f.serverId = serverId;
    f.name = name;
    f.kind = kind;
    f.subscribed = true;
    f.visible = true;
    return runTask(store.groups().upsert(Group(f)));
  }
  // Stores a message directly, without the service. The server id is the fixture's main server
  // even when the group belongs to another one. The arrival time is fixed, and leaving out
  // `written` gives a message that has to be dated by its arrival.
  qint64 addMessage(qint64 groupId, MessageAddressee from, MessageAddressee to, const QString& text,
                    std::optional<NaiveDateTime> written = std::nullopt,
                    QList<FtnKludge> kludges = {}, const QString& subject = "Hello") {
    IncomingMessage m(IncomingMessage::Fields{
        .envelope = {.from = std::move(from),
                     .to = std::move(to),
                     .subject = subject,
                     .writtenAt = written,
                     .arrivedAt = QDateTime(QDate(2024, 2, 1), QTime(8, 9, 10)).toUTC()},
        .serverId = server,
        .body = EncodedText(text, text.toUtf8(), QStringLiteral("UTF-8")),
        .extras = FtnMessageExtras(FtnMessageExtras::Fields{.kludges = kludges}),
    });
    return runTask(store.messages().insert(groupId, m, std::nullopt));
  }
  // A file staged for a draft of the server.
  DraftFile stage(const QString& wireName, const QByteArray& content) {
    // The path is kept relative to `attachmentsRoot`, as drafts store it. All files staged by a
    // test share the folder stg1, so staging the same name twice overwrites the first content.
    const QString rel = QStringLiteral("server_") + QString::number(server) +
                        QStringLiteral("/drafts/stg1/") + wireName;
    const QString path = QDir(attachmentsRoot).filePath(rel);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    // The size is taken from the given bytes and not read back from disk; the file itself is
    // flushed and closed when `f` goes out of scope on return.
    return DraftFile(wireName, rel, content.size());
  }
  // Builds an unsaved draft with id 0. Tests that need the service to find or delete the stored
  // draft must save it first and rebuild it with the id they get back. The default `attrs` of 1
  // matches what `prepareNew` returns.
  Draft draftTo(qint64 groupId, MessageAddressee to, QList<DraftFile> attached = {},
                int attrs = 1) {
    Draft::Fields f;
    f.serverId = server;
    f.groupId = groupId;
    f.to = std::move(to);
    f.subject = QStringLiteral("Files");
    f.text = QStringLiteral("Here they are.");
    f.attrs = attrs;
    f.attachments = std::move(attached);
    return Draft(f);
  }
  QStringList spoolFiles(qint64 serverId) const {
    // A folder that does not exist lists as empty, so the same call proves that nothing was
    // written. Sorting by name puts the packets, whose names start with a digit, ahead of the att-
    // files.
    return QDir(QDir(spoolRoot).filePath(QStringLiteral("server_") + QString::number(serverId)))
        .entryList(QDir::Files, QDir::Name);
  }
  // Reads a single page of up to 100 messages, enough for the handful a test creates; a larger
  // test would need paging for its counts to hold.
  QList<MessageSummary> messagesIn(qint64 groupId) {
    return runTask(store.messages().getPage(groupId, 100, MessageOrder::byArrival)).items;
  }
  // Turns the outcome of a send into text that can be compared: the error's message, or
  // "succeeded". Only `Error` and its subclasses are caught, so any other exception escapes and
  // fails the test.
  std::string failure(QCoro::Task<> task) {
    try {
      runTask(std::move(task));
    } catch (const Error& e) {
      return e.message().toStdString();
    }
    return "succeeded";
  }
  std::string failure(QCoro::Task<Draft> task) {
    try {
      runTask(std::move(task));
    } catch (const Error& e) {
      return e.message().toStdString();
    }
    return "succeeded";
  }
  // Expects a packet holding exactly one message. Decoding as Latin-1 maps each byte to one
  // character, so the carriage returns and the 0x01 bytes before kludges can be matched literally.
  QString packetText(const QString& name) {
    QFile f(QDir(QDir(spoolRoot).filePath(QStringLiteral("server_") + QString::number(server)))
                .filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    const PktFile pkt = readPkt(f.readAll());
    EXPECT_EQ(pkt.messages().size(), 1);
    return QString::fromLatin1(pkt.messages().first().text());
  }
};

// ---- preparing

TEST_F(ComposeServiceTest, PrepareNewGreetsAllAndAddressesNetmailToNobody) {
  const Draft intoNetmail = runTask(service->prepareNew(netmail));
  // The addressee stays empty for the user to fill in, yet the greeting still falls back to All
  // and does not come out with a blank name.
  EXPECT_EQ(intoNetmail.to().name(), QString());
  EXPECT_EQ(intoNetmail.text(), QStringLiteral("Hello, All!"));
  EXPECT_EQ(intoNetmail.serverId(), server);
  // Id 0 means the draft has been prepared but not stored; preparing writes no row.
  EXPECT_EQ(intoNetmail.id(), 0);
  EXPECT_EQ(intoNetmail.attrs(), 1);

  const Draft intoEcho = runTask(service->prepareNew(echo));
  EXPECT_EQ(intoEcho.to().name(), QStringLiteral("All"));
  EXPECT_EQ(intoEcho.groupId(), echo);

  // A group that does not exist still gives a draft, with server id 0, and raises no error. The
  // refusal comes later: `queueForSend` rejects a draft that targets a missing group.
  const Draft nowhere = runTask(service->prepareNew(4242));
  EXPECT_EQ(nowhere.serverId(), 0);
  EXPECT_EQ(nowhere.to().name(), QStringLiteral("All"));
}

TEST_F(ComposeServiceTest, ReplyGroupAndAddressee) {
  // This server gets a Dupes group but no Netmail group, so there is nowhere to redirect a reply,
  // and the reply has to stay where it is.
  const qint64 other = addServer(QStringLiteral("NoNetmail"), [](ServerConfig::Fields&) {});
  const qint64 dupes = addGroup(other, QStringLiteral("Dupes"), GroupKind::dupes);
  const qint64 mainDupes = addGroup(server, QStringLiteral("Dupes"), GroupKind::dupes);
  const MessageAddressee ann(QStringLiteral("Ann Smith"), addr("2:5020/2"));
  // Every parent in the table is addressed to this user, so the `toRecipient` case is recognised
  // by getting `me` back in place of `ann`.
  const MessageAddressee me(QStringLiteral("Pat Point"), addr("2:5020/1042.7"));
  const QList<FtnKludge> forwarded{{QStringLiteral("FWDFROM"), {QStringLiteral("Olga Orig")}},
                                   {QStringLiteral("FWDORIG"), {QStringLiteral("2:5030/9")}}};
  QList<FtnKludge> forwardedWithId = forwarded;
  // The value holds an address and a serial separated by a space. The reply is expected to split
  // it into 2:5030/9 and 1234abcd and to point at the original message.
  forwardedWithId.append({QStringLiteral("FWDMSGID"), {QStringLiteral("2:5030/9 1234abcd")}});

  struct Case {
    const char* what;
    qint64 group;
    MessageAddressee from;
    QList<FtnKludge> kludges;
    ReplyOptions options;
    qint64 expectedGroup;
    MessageAddressee expectedTo;
    // Tells whether the reply keeps its link to the parent message. It is dropped in the case that
    // answers the original sender of a forward without a FWDMSGID, where there is no id of the
    // original to refer to.
    bool replyTo;
    std::optional<FtnReplyId> replyMsgId;
  };
  const QList<Case> cases{
      {"echo stays", echo, ann, {}, {}, echo, ann, true, {}},
      {"netmail stays", netmail, ann, {}, {}, netmail, ann, true, {}},
      {"Sent goes to Netmail (any case)", sent, ann, {}, {}, netmail, ann, true, {}},
      {"bad mail goes to Netmail", badMail, ann, {}, {}, netmail, ann, true, {}},
      {"dupes go to Netmail", mainDupes, ann, {}, {}, netmail, ann, true, {}},
      {"dupes without a Netmail group stay", dupes, ann, {}, {}, dupes, ann, true, {}},
      {"to the recipient", echo, ann, {}, {.toRecipient = true}, echo, me, true, {}},
      {"empty sender name in an echo",
       echo,
       MessageAddressee(QString(), addr("2:5020/3")),
       {},
       {},
       echo,
       MessageAddressee(QStringLiteral("All")),
       true,
       {}},
      {"original sender without FWDMSGID",
       echo,
       ann,
       forwarded,
       {.toOriginalSender = true},
       netmail,
       MessageAddressee(QStringLiteral("Olga Orig"), addr("2:5030/9")),
       false,
       {}},
      {"original sender with FWDMSGID",
       echo,
       ann,
       forwardedWithId,
       {.toOriginalSender = true},
       netmail,
       MessageAddressee(QStringLiteral("Olga Orig"), addr("2:5030/9")),
       true,
       FtnReplyId(QStringLiteral("2:5030/9"), QStringLiteral("1234abcd"))},
  };
  for (const Case& c : cases) {
    // Each case gets a parent of its own, so the id compared below cannot come from an earlier
    // case.
    const qint64 parent =
        addMessage(c.group, c.from, me, QStringLiteral("Hi there"), {}, c.kludges);
    const Draft reply = runTask(service->prepareReply(parent, c.options));
    EXPECT_EQ(reply.groupId(), c.expectedGroup) << c.what;
    EXPECT_EQ(reply.to(), c.expectedTo) << c.what;
    EXPECT_EQ(reply.replyTo().has_value(), c.replyTo) << c.what;
    if (c.replyTo) {
      EXPECT_EQ(*reply.replyTo(), parent) << c.what;
    }
    EXPECT_EQ(reply.replyMsgId(), c.replyMsgId) << c.what;
    EXPECT_EQ(reply.id(), 0) << c.what;
  }
  EXPECT_EQ(failure(service->prepareReply(777)), "Cannot reply to missing message 777");
}

TEST_F(ComposeServiceTest, ReplyTextGreetingAttributionAndQuote) {
  const MessageAddressee ann(QStringLiteral("Ann Smith"), addr("2:5020/2"));
  const qint64 written = addMessage(echo, ann, MessageAddressee(QStringLiteral("All")),
                                    QStringLiteral("Hi there"), NaiveDateTime(2024, 1, 2, 3, 4, 5));
  // With `plain`, the subject Hello becomes "Re: Hello".
  settings.replyRe = ReplyReMode::plain;
  const Draft plain = runTask(service->prepareReply(written));
  // The greeting uses the first name, the attribution line the full name, and the quote prefix the
  // initials: Ann Smith gives Ann, Ann Smith and AS.
  EXPECT_EQ(plain.text(), QStringLiteral("Hello, Ann!\n\nAnn Smith wrote:\n\n AS> Hi there"));
  EXPECT_EQ(plain.subject(), QStringLiteral("Re: Hello"));

  // A quote header of the template, dated by the written time, else by the arrival.
  const int dated = runTask(store.composeTemplates().upsert(
      ComposeTemplate(0, QStringLiteral("Dated"), QString(), QString(),
                      QStringLiteral("On {date} {time}, {from} ({from_addr}) wrote in {area}:"),
                      QString(), QString(), false)));
  // `prepareReply` takes the default template, so storing the new one changes nothing until it is
  // made the default.
  runTask(store.composeTemplates().setDefault(dated));
  // The written time 2024-01-02 03:04:05 appears as "02 Jan 24 03:04", without its seconds. This
  // template has no greeting, so the text starts with the header and no blank lines come before
  // it.
  EXPECT_EQ(runTask(service->prepareReply(written)).text(),
            QStringLiteral("On 02 Jan 24 03:04, Ann Smith (2:5020/2) wrote in RU.TEST:\n\n"
                           " AS> Hi there"));
  const qint64 undated =
      addMessage(echo, ann, MessageAddressee(QStringLiteral("All")), QStringLiteral("Yo"));
  // Converted from local time to UTC and back, like the stored arrival, so the expected text is
  // right in whatever time zone the test runs.
  const QDateTime arrival = QDateTime(QDate(2024, 2, 1), QTime(8, 9, 10)).toUTC().toLocalTime();
  EXPECT_TRUE(runTask(service->prepareReply(undated))
                  .text()
                  .startsWith(QStringLiteral("On ") + arrival.toString(u"dd MMM yy HH:mm")));

  // A header that expands to nothing leaves the greeting right before the quote.
  const int bare = runTask(store.composeTemplates().upsert(
      ComposeTemplate(0, QStringLiteral("Bare"), QString(), QStringLiteral("Hi {to_first}"),
                      QStringLiteral("{area}"), QString(), QString(), false)));
  // `{area}` is the whole quote header here, and it expands to nothing for a netmail parent. The
  // greeting must then be followed by one blank line and the quote, with no gap left for the
  // missing header.
  runTask(store.composeTemplates().setDefault(bare));
  const qint64 inNetmail =
      addMessage(netmail, ann, MessageAddressee(QStringLiteral("Pat")), QStringLiteral("Ping"));
  EXPECT_EQ(runTask(service->prepareReply(inNetmail)).text(),
            QStringLiteral("Hi Ann\n\n AS> Ping"));
}

TEST_F(ComposeServiceTest, SendUtf8OnlyForFtnNetmailWithTheSettingAndEvidence) {
  const MessageAddressee ann(QStringLiteral("Ann"), addr("2:5020/2"));
  // The parent's CHRS kludge is the evidence the service goes by: the stored body is UTF-8 in
  // every case, and yet the CP866 case expects false.
  const QList<FtnKludge> utf8{{QStringLiteral("CHRS"), {QStringLiteral("UTF-8 4")}}};
  const QList<FtnKludge> cp866{{QStringLiteral("CHRS"), {QStringLiteral("CP866 2")}}};
  struct Case {
    const char* what;
    qint64 group;
    QList<FtnKludge> kludges;
    bool setting;
    bool expected;
  };
  // The first row meets all three conditions, and each later row breaks exactly one of them, so a
  // failure names the condition that is no longer checked.
  const QList<Case> cases{
      {"netmail, UTF-8, setting on", netmail, utf8, true, true},
      {"setting off", netmail, utf8, false, false},
      {"echo", echo, utf8, true, false},
      {"CP866 evidence", netmail, cp866, true, false},
  };
  for (const Case& c : cases) {
    settings.replyInParentCharset = c.setting;
    const qint64 parent = addMessage(c.group, ann, ann, QStringLiteral("x"), {}, c.kludges);
    EXPECT_EQ(runTask(service->prepareReply(parent)).sendUtf8(), c.expected) << c.what;
  }
}

TEST_F(ComposeServiceTest, ForwardCarriesTheHeaderAndTheBodyWithoutItsFiles) {
  const QString body = QStringLiteral("Look at this\n");
  const qint64 source =
      addMessage(echo, MessageAddressee(QStringLiteral("Ann"), addr("2:5020/2")),
                 MessageAddressee(QStringLiteral("All")), body, NaiveDateTime(2024, 3, 5, 14, 7, 9),
                 {{QStringLiteral("TZUTC"), {QStringLiteral("0300")}}}, QStringLiteral("Pictures"));
  // The kludge value 0300 is shown as +0300 after the written time. The closing rule is 25
  // characters long, the same as the opening "=== Forwarded message ===" line, and the body
  // follows after a blank line.
  const Draft toNetmail = runTask(service->prepareForward(source, netmail));
  EXPECT_EQ(toNetmail.text(),
            QStringLiteral("=== Forwarded message ===\nFrom: Ann (2:5020/2)\nTo:   All\n"
                           "Date: 05 Mar 2024 14:07:09 +0300\nArea: RU.TEST\nSubj: Pictures\n") +
                QString(25, u'=') + QStringLiteral("\n\n") + body);
  EXPECT_EQ(toNetmail.to().name(), QString());
  EXPECT_EQ(toNetmail.subject(), QStringLiteral("Pictures"));
  // The draft remembers its source by id, which the send uses to look up the forwarding kludges;
  // the source may be deleted in between.
  EXPECT_EQ(toNetmail.forwardOf(), source);
  EXPECT_EQ(runTask(service->prepareForward(source, echo)).to().name(), QStringLiteral("All"));
  EXPECT_EQ(failure(service->prepareForward(999, echo)), "Cannot forward missing message 999");
}

// ---- queueing

TEST_F(ComposeServiceTest, RefusalsWriteNothing) {
  const qint64 bare =
      addServer(QStringLiteral("Bare"), [](ServerConfig::Fields& f) { f.identity.reset(); });
  const qint64 bareNetmail = addGroup(bare, QStringLiteral("Netmail"), GroupKind::netmail);
  const MessageAddressee ann(QStringLiteral("Ann"), addr("2:5020/2"));
  Draft intoBare = draftTo(bareNetmail, ann);
  // `draftTo` files drafts under the main server, so the draft is rebuilt from its fields with the
  // other server's id. Without that the group and the server would not match and the identity
  // check would not be what is tested.
  intoBare = Draft([&] {
    Draft::Fields f = intoBare.fields();
    f.serverId = bare;
    return f;
  }());
  // Names a staged path that the test does not create, as if the file had been removed after it
  // was attached.
  DraftFile gone(QStringLiteral("gone.txt"), QStringLiteral("server_1/drafts/x/gone.txt"), 3);
  struct Case {
    const char* what;
    Draft draft;
    std::string message;
  };
  const QList<Case> cases{
      {"Sent", draftTo(sent, ann), "Cannot post into Sent (sent)"},
      {"bad mail", draftTo(badMail, ann), "Cannot post into BadMail (badMail)"},
      {"missing group", draftTo(4242, ann), "Draft targets a missing server/group"},
      {"staged file gone", draftTo(netmail, ann, {gone}),
       "attachment gone.txt is no longer staged"},
      {"no identity", intoBare, "Server Bare has no FTN identity/uplink"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(service->queueForSend(c.draft)), c.message) << c.what;
  }
  // Checked once after the whole loop: neither a file on disk nor a row in the spool may remain
  // from the refused drafts, including the one that failed on its attachment.
  EXPECT_TRUE(spoolFiles(server).isEmpty());
  EXPECT_TRUE(runTask(store.spool().pendingSend(server)).isEmpty());
}

TEST_F(ComposeServiceTest, NetmailWithFilesIsOneAttachGroupAndKeepsItsFiles) {
  const MessageAddressee ann(QStringLiteral("Ann Smith"), addr("2:5020/2"));
  // The names differ only in case, which would clash on systems that ignore case. The second is
  // expected to be sent as report-1.txt, with the number put before the extension.
  Draft draft = draftTo(
      netmail, ann,
      {stage(QStringLiteral("Report.TXT"), "one"), stage(QStringLiteral("report.txt"), "second")});
  // The draft is saved and rebuilt with its id so that the send has a stored row to delete, as it
  // would for a draft the user had kept.
  const qint64 saved = runTask(drafts.upsert(draft));
  draft = Draft([&] {
    Draft::Fields f = draft.fields();
    f.id = saved;
    return f;
  }());
  runTask(service->queueForSend(draft));

  const QString stem = QStringLiteral("65f00000");
  // An attached file is spooled as att-, the serial of its packet, its position from 1, and its
  // wire name. The position keeps spool names apart even when wire names are alike.
  EXPECT_EQ(spoolFiles(server), (QStringList{stem + ".pkt", "att-" + stem + "-1-Report.TXT",
                                             "att-" + stem + "-2-report-1.txt"}));
  QStringList entries;
  for (const SpoolEntry& e : runTask(store.spool().pendingSend(server))) {
    // The packet and its files carry the same group id, the serial, which ties them together as
    // one unit for sending.
    EXPECT_EQ(e.groupId(), stem) << e.filename().toStdString();
    // Each row is flattened to "file name|wire name|kind" so that the list can be compared in one
    // go. The packet has no wire name of its own and shows a dash.
    entries << e.filename() + u'|' + e.wireName().value_or(u"-"_qs) + u'|' +
                   enumName(e.kind().value());
  }
  // Sorted so that the check does not depend on the order in which the spool returns its rows.
  entries.sort();
  EXPECT_EQ(entries,
            (QStringList{stem + ".pkt|-|packet", "att-" + stem + "-1-Report.TXT|Report.TXT|file",
                         "att-" + stem + "-2-report-1.txt|report-1.txt|file"}));

  // The local copy is in Sent, read, with its files moved out of staging.
  const QList<MessageSummary> copies = messagesIn(sent);
  // An ASSERT, because the lines below index the first copy; going on with an empty list would
  // crash the test and hide the real failure.
  ASSERT_EQ(copies.size(), 1);
  EXPECT_TRUE(copies[0].state().isRead());
  const QList<MessageFile> kept = runTask(store.attachments().listByMessage(copies[0].id()));
  ASSERT_EQ(kept.size(), 2);
  // Sent files live under the server's folder in a subfolder named after the id of the stored
  // copy, so the same file name in two messages cannot clash. The copy must therefore exist before
  // its files can be placed.
  const QString base = QStringLiteral("server_") + QString::number(server) + u'/' +
                       QString::number(copies[0].id()) + u'/';
  EXPECT_EQ(kept[0].storedRel(), base + "Report.TXT");
  EXPECT_EQ(kept[1].storedRel(), base + "report-1.txt");
  EXPECT_EQ(kept[1].state(), MessageFileState::present);
  // The size of "second", which shows that the renamed file kept its own content and did not get
  // that of Report.TXT, which has three bytes.
  EXPECT_EQ(kept[1].sizeBytes(), 6);
  EXPECT_EQ(kept[0].direction(), MessageFileDirection::outbound);
  EXPECT_TRUE(QFileInfo::exists(QDir(attachmentsRoot).filePath(base + "report-1.txt")));
  // Once the last file has been moved, the staging folder itself is expected to go as well.
  EXPECT_FALSE(QFileInfo::exists(QDir(attachmentsRoot)
                                     .filePath(QStringLiteral("server_") + QString::number(server) +
                                               QStringLiteral("/drafts/stg1"))));

  // The draft is gone, the MSGID is known for netmail (area ""), the addressee collected once.
  EXPECT_TRUE(runTask(drafts.referencedMessageIds()).isEmpty());
  EXPECT_TRUE(runTask(store.dupeIndex().isDuplicate(server, *copies[0].msgId(), QString())));
  runTask(service->queueForSend(draftTo(netmail, ann)));
  const QList<AddressBookEntry> book = runTask(store.addressBook().search(QString()));
  ASSERT_EQ(book.size(), 1);
  EXPECT_EQ(book[0].name(), QStringLiteral("Ann Smith"));
  EXPECT_EQ(book[0].ftnAddress(), addr("2:5020/2"));
  EXPECT_TRUE(book[0].collectedFromTraffic());
}

TEST_F(ComposeServiceTest, QueuedNamesAreAvoided) {
  for (const char* queued : {"readme", ".profile"}) {
    // Only the table row is created, with no file on disk, so the new names below can be avoided
    // only by looking at the queued wire names.
    SpoolEntry entry(SpoolEntry::Fields{.serverId = server,
                                        .direction = SpoolDirection::outbound,
                                        .wireName = QString::fromLatin1(queued),
                                        .filename = QStringLiteral("att-x-") + queued,
                                        .receivedAt = kNow});
    runTask(store.spool().upsert(entry));
  }
  runTask(service->queueForSend(
      draftTo(netmail, MessageAddressee(QStringLiteral("Ann")),
              {stage(QStringLiteral("readme"), "r"), stage(QStringLiteral(".profile"), "p")})));
  // Without an extension the number goes at the end: readme becomes readme-1. The leading dot of
  // .profile does not count as the start of an extension, so the result is .profile-1 and not
  // -1.profile.
  EXPECT_EQ(spoolFiles(server),
            (QStringList{"65f00000.pkt", "att-65f00000-1-readme-1", "att-65f00000-2-.profile-1"}));
}

TEST_F(ComposeServiceTest, FilesOnlyTravelWithFtnNetmail) {
  const DraftFile staged = stage(QStringLiteral("pic.jpg"), "jpeg");
  const QString stagedPath = QDir(attachmentsRoot).filePath(staged.storedRel());
  // An attachment on an echomail draft does not stop the send; the message goes out as a bare
  // packet and the file stays staged, which also lets the netmail below use it.
  runTask(service->queueForSend(draftTo(echo, MessageAddressee(QStringLiteral("All")), {staged})));
  EXPECT_EQ(spoolFiles(server), QStringList{"65f00000.pkt"});
  EXPECT_TRUE(QFileInfo::exists(stagedPath)) << "echomail leaves the staged files alone";
  const QList<MessageSummary> posted = messagesIn(echo);
  ASSERT_EQ(posted.size(), 1) << "an echomail copy stays in its group";
  EXPECT_TRUE(posted[0].state().isRead());
  EXPECT_TRUE(messagesIn(sent).isEmpty());
  // The dupe index is kept per area: echomail is entered under its area name, whereas netmail is
  // entered under an empty one.
  EXPECT_TRUE(runTask(store.dupeIndex().isDuplicate(server, *posted[0].msgId(), "RU.TEST")));
  EXPECT_TRUE(runTask(store.addressBook().search(QString())).isEmpty()) << "All is not collected";

  // Kill-sent netmail: no local copy, and the staged files are deleted instead of kept.
  runTask(service->queueForSend(draftTo(netmail,
                                        MessageAddressee(QStringLiteral("ann"), addr("2:5020/2")),
                                        {staged}, 1 | AttrWord::kKillSent)));
  EXPECT_TRUE(messagesIn(sent).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(stagedPath));
  // One echomail packet, one netmail packet and its attached file: kill-sent drops the local copy,
  // but the file still travels.
  EXPECT_EQ(spoolFiles(server).size(), 3);
}

TEST_F(ComposeServiceTest, OtherKindsUseTheirRendererAndFileIntoSent) {
  // This server has no FTN identity, and the send must still succeed: the identity is demanded for
  // FTN mail, not for a kind with its own renderer.
  const qint64 news = addServer(
      QStringLiteral("News"), [](ServerConfig::Fields& f) { f.identity.reset(); },
      ServerKind::nntp);
  const qint64 group = addGroup(news, QStringLiteral("comp.lang.c"), GroupKind::echo);
  const auto post = [&] {
    Draft::Fields f = draftTo(group, MessageAddressee(QStringLiteral("All"))).fields();
    f.serverId = news;
    // A file is attached to check that other transports do not spool it: two sends must leave
    // exactly two articles and no att- files.
    f.attachments = {stage(QStringLiteral("a.txt"), "a")};
    return Draft(f);
  };
  runTask(service->queueForSend(post()));
  runTask(service->queueForSend(post()));
  EXPECT_EQ(nntpRenders, 2);
  EXPECT_EQ(spoolFiles(news), (QStringList{"article-1.msg", "article-2.msg"}));
  // The test created no Sent group for this server. It must appear with the first send and be used
  // again by the second, so both copies are found in one group.
  const std::optional<Group> sentGroup =
      runTask(store.groups().getByName(news, QStringLiteral("sent")));
  ASSERT_TRUE(sentGroup) << "created on first use";
  EXPECT_EQ(sentGroup->kind(), GroupKind::sent);
  EXPECT_EQ(messagesIn(sentGroup->id()).size(), 2);
  EXPECT_TRUE(messagesIn(group).isEmpty());

  const qint64 mail = addServer(
      QStringLiteral("Mail"), [](ServerConfig::Fields&) {}, ServerKind::imap);
  const qint64 inbox = addGroup(mail, QStringLiteral("INBOX"), GroupKind::echo);
  Draft::Fields f = draftTo(inbox, MessageAddressee(QStringLiteral("x"))).fields();
  f.serverId = mail;
  // The refusal depends on the kind having no renderer; the identity and uplink that `addServer`
  // fills in do not help.
  EXPECT_EQ(failure(service->queueForSend(Draft(f))),
            "Sending to imap servers is not available in this build");
}

TEST_F(ComposeServiceTest, AddressBookCollectsEachAddresseeOnce) {
  runTask(store.addressBook().upsert(AddressBookEntry(
      AddressBookEntry::Fields{.name = QStringLiteral("Known"), .ftnAddress = addr("2:5020/5")})));
  // None of the first three may be collected: All in any case, a blank name, and a new name at an
  // address already in the book. The last two are one person, since names are trimmed and compared
  // without regard to case.
  for (const MessageAddressee& to :
       {MessageAddressee(QStringLiteral("aLL")), MessageAddressee(QStringLiteral("  ")),
        MessageAddressee(QStringLiteral("Renamed"), addr("2:5020/5")),
        MessageAddressee(QStringLiteral(" Bob ")), MessageAddressee(QStringLiteral("BOB"))}) {
    runTask(service->queueForSend(draftTo(netmail, to)));
  }
  QStringList names;
  for (const AddressBookEntry& e : runTask(store.addressBook().search(QString())))
    names << e.name();
  names.sort();
  // Known keeps its name although mail went to its address under the name Renamed, and Bob is
  // stored without the surrounding spaces.
  EXPECT_EQ(names, (QStringList{"Bob", "Known"}));
}

// Once the artefact is spooled the message is queued: later failures are reported, and the
// draft goes only once its text is kept in the local copy with the sent files.
TEST_F(ComposeServiceTest, FailuresAfterQueueingAreReportedAndKeepTheDraftUntilTheCopyIsKept) {
  const MessageAddressee ann(QStringLiteral("Ann"), addr("2:5020/2"));
  // Stores the draft and returns it with its row id. The id is what lets a second `queueForSend`
  // recognise a message that is already queued.
  const auto saved = [&](Draft draft) {
    Draft::Fields f = draft.fields();
    f.id = runTask(store.drafts().upsert(draft));
    return Draft(f);
  };
  // Takes the first value of the watched list, which is the current set of stored drafts.
  const auto savedCount = [&] { return runTask(firstValue(store.drafts().watchAll())).size(); };

  // Binding the sent files fails: the draft stays with its staged file, and sending it again
  // queues nothing more: it binds the files to the copy already stored.
  files.failUpsert = true;
  const Draft withFile = saved(draftTo(netmail, ann, {stage(QStringLiteral("a.txt"), "abc")}));
  // The error reaches the caller although the message is already in the spool, and its text names
  // the step that failed. The caller must not take it to mean that nothing was queued.
  EXPECT_EQ(failure(service->queueForSend(withFile)),
            "keeping the sent files failed: database is locked");
  EXPECT_EQ(spoolFiles(server), (QStringList{"65f00000.pkt", "att-65f00000-1-a.txt"}));
  // The copy was stored before its files were bound, so it exists without them; the retry has to
  // find this copy and not add another.
  EXPECT_EQ(messagesIn(sent).size(), 1);
  EXPECT_EQ(savedCount(), 1);
  EXPECT_TRUE(
      QFileInfo::exists(QDir(attachmentsRoot).filePath(withFile.attachments()[0].storedRel())));
  const QString log = DiagnosticsLog::lines().join(u'\n');
  EXPECT_TRUE(
      log.contains(QStringLiteral("larkwing: keeping the sent files failed: database is "
                                  "locked — the message 65f00000.pkt for Uplink is queued; the "
                                  "draft is kept")))
      << log.toStdString();
  files.failUpsert = false;
  // The same draft goes in again, with its id and its staged file. The unchanged spool below shows
  // that no new packet is made, and the single copy now gets its file.
  EXPECT_EQ(failure(service->queueForSend(withFile)), "succeeded");
  EXPECT_EQ(spoolFiles(server), (QStringList{"65f00000.pkt", "att-65f00000-1-a.txt"}));
  ASSERT_EQ(messagesIn(sent).size(), 1);
  EXPECT_EQ(runTask(store.attachments().listByMessage(messagesIn(sent)[0].id())).size(), 1);
  EXPECT_EQ(savedCount(), 0);

  // Deleting the draft fails after its copy is kept: reported, and the send completes.
  drafts.failRemove = true;
  const Draft plain = saved(draftTo(netmail, ann));
  // Unlike the file failure above, this one does not reach the caller: the text is already kept in
  // Sent, so nothing would be lost, and the log line is the only trace.
  EXPECT_EQ(failure(service->queueForSend(plain)), "succeeded");
  EXPECT_EQ(messagesIn(sent).size(), 2);
  EXPECT_TRUE(DiagnosticsLog::lines().join(u'\n').contains(
      QStringLiteral("larkwing: deleting draft ") + QString::number(plain.id()) +
      QStringLiteral(" failed: disk I/O error")));
  // Sent again, the kept draft files no second copy: it only goes.
  drafts.failRemove = false;
  // The leftover draft still carries its queued mark and its copy is complete, so the one step
  // left is deleting it.
  EXPECT_EQ(failure(service->queueForSend(plain)), "succeeded");
  EXPECT_EQ(messagesIn(sent).size(), 2);
  // The first message's packet and file plus the second message's packet; the two retries added
  // nothing.
  EXPECT_EQ(spoolFiles(server).size(), 3);
  EXPECT_EQ(savedCount(), 0);
}

// The draft records that its message is queued, so a send after a restart over the same data
// folder only stores the local copy and binds the files: one packet, one copy, no draft.
TEST_F(ComposeServiceTest, AKeptDraftIsQueuedOnceAcrossARestart) {
  Draft draft = draftTo(netmail, MessageAddressee(QStringLiteral("Ann"), addr("2:5020/2")),
                        {stage(QStringLiteral("a.txt"), "abc")});
  Draft::Fields savedFields = draft.fields();
  savedFields.id = runTask(store.drafts().upsert(draft));
  draft = Draft(savedFields);
  // A TEMP trigger belongs to the connection that created it, so it is run on the database's own
  // worker, whose inserts it has to stop. It vanishes when the store is closed, and the reopened
  // database accepts messages again.
  runTask(store.database().worker().run([](SqlConnection& c) {
    c.execute(
        QStringLiteral("CREATE TEMP TRIGGER disk_full BEFORE INSERT ON messages BEGIN "
                       "SELECT RAISE(FAIL, 'database or disk is full'); END"));
  }));
  const std::string first = failure(service->queueForSend(draft));
  // Only the prefix is checked, as the rest is the database's own wording of the error.
  EXPECT_NE(first.find("storing the local copy failed: "), std::string::npos) << first;
  EXPECT_TRUE(messagesIn(sent).isEmpty());
  // The service holds references to the store's repositories, so it goes before the store is
  // closed.
  service.reset();
  runTask(store.close());

  DriftMailStore later{std::make_unique<LarkwingDatabase>(dir.filePath("larkwing.db"))};
  // The repositories of the reopened store are passed directly, because the fixture's wrappers
  // still point at the closed one.
  const std::unique_ptr<DefaultComposeService> restarted =
      serviceOver(later, later.drafts(), later.attachments());
  // The draft is read back from the database and not reused from memory, so whatever the service
  // knows about the earlier send must have been saved.
  const QList<Draft> kept = runTask(firstValue(later.drafts().watchAll()));
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(failure(restarted->queueForSend(kept[0])), "succeeded");

  // The serial counter has moved on since the first send, so a message queued twice would show
  // here as a second packet under a later name.
  EXPECT_EQ(spoolFiles(server), (QStringList{"65f00000.pkt", "att-65f00000-1-a.txt"}));
  EXPECT_EQ(runTask(later.spool().pendingSend(server)).size(), 2);
  const QList<MessageSummary> copies =
      runTask(later.messages().getPage(sent, 100, MessageOrder::byArrival)).items;
  ASSERT_EQ(copies.size(), 1);
  // The copy must carry the MSGID of the packet queued before the restart. A newly claimed serial
  // would give a copy that does not match the message that was sent.
  EXPECT_EQ(copies[0].msgId(),
            FtnMsgId(QStringLiteral("2:5020/1042.7"), QStringLiteral("65f00000")))
      << "the copy of the packet that was sent";
  EXPECT_TRUE(copies[0].state().isRead());
  const QList<MessageFile> bound = runTask(later.attachments().listByMessage(copies[0].id()));
  ASSERT_EQ(bound.size(), 1);
  EXPECT_EQ(bound[0].state(), MessageFileState::present);
  // The content is read back from its final place, which shows that the staged file survived the
  // failed first attempt.
  QFile placed(QDir(attachmentsRoot).filePath(*bound[0].storedRel()));
  ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
  EXPECT_EQ(placed.readAll(), QByteArray("abc"));
  EXPECT_FALSE(
      QFileInfo::exists(QDir(attachmentsRoot).filePath(draft.attachments()[0].storedRel())));
  EXPECT_TRUE(runTask(firstValue(later.drafts().watchAll())).isEmpty());
  runTask(later.close());
}

TEST_F(ComposeServiceTest, EverySpoolNameIsCheckedBeforeAnythingIsWritten) {
  const QString serverDir =
      QDir(spoolRoot).filePath(QStringLiteral("server_") + QString::number(server));
  QDir().mkpath(serverDir);
  // Takes the packet's name in advance while the attached file's name is still free. If names were
  // checked one at a time while writing, the attached file could be left behind without its
  // packet.
  QFile blocker(QDir(serverDir).filePath(QStringLiteral("65f00000.pkt")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_EQ(failure(service->queueForSend(draftTo(netmail, MessageAddressee(QStringLiteral("Ann")),
                                                  {stage(QStringLiteral("a.txt"), "a")}))),
            "outbound spool collision: 65f00000.pkt already queued");
  EXPECT_EQ(spoolFiles(server), QStringList{"65f00000.pkt"}) << "no orphan attached file";
  EXPECT_TRUE(runTask(store.spool().pendingSend(server)).isEmpty());
}

namespace {
// Path whose rename must fail. It is a global because the hook is a plain function pointer and
// cannot capture anything.
QString failFromStaged;
// Stands in for the real rename: it fails for the staged path and works for other sources, so a
// copy that is written under a temporary name can still be moved into place.
bool renameUnlessStaged(const QString& from, const QString& to, bool replace) {
  if (from == failFromStaged) {
    // The error a rename across volumes gives on POSIX systems; `errno` must be set because that
    // is where a failed rename leaves its reason.
    errno = EXDEV;
    return false;
  }
  const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
  // On POSIX systems `rename` silently replaces an existing target, so the no-replace case has to
  // be refused here.
  if (!replace && QFileInfo::exists(to)) {
    errno = EEXIST;
    return false;
  }
  return std::rename(f.constData(), t.constData()) == 0;
}
}  // namespace

TEST_F(ComposeServiceTest, PlacingASentFileReplacesTheTargetAndKeepsTheStagedCopyUntilDone) {
  const auto write = [](const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  const auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  };
  const QString staged = dir.filePath("staged/a.txt");
  const QString target = dir.filePath("kept/1/a.txt");

  write(staged, "new content");
  write(target, "old");
  // The return value is the size of the placed file: "new content" has 11 bytes, against the 3 of
  // the old file it replaces.
  EXPECT_EQ(placeSentAttachment(staged, target), 11);
  EXPECT_EQ(read(target), QByteArray("new content"));
  EXPECT_FALSE(QFileInfo::exists(staged));

  // A move that fails (another volume) becomes a copy; the staged file goes after it.
  write(staged, "copied");
  failFromStaged = staged;
  // The hook is process-wide, so the previous function is kept and put back at the end. The checks
  // in between are EXPECTs, which do not leave the test early, so the restore is reached.
  const atomic_file_testing::RenameFunction previous =
      atomic_file_testing::setRenameFunction(&renameUnlessStaged);
  EXPECT_EQ(placeSentAttachment(staged, target), 6);
  EXPECT_EQ(read(target), QByteArray("copied"));
  EXPECT_FALSE(QFileInfo::exists(staged));

  // When the copy cannot be made either, the staged file stays.
  write(staged, "kept");
  // A regular file sits where a parent folder is needed, so the target folder cannot be made and
  // the copy fails as well as the move.
  write(dir.filePath("blocked"), "a file where a folder should be");
  EXPECT_THROW(placeSentAttachment(staged, dir.filePath("blocked/1/a.txt")), Error);
  EXPECT_EQ(read(staged), QByteArray("kept"));
  atomic_file_testing::setRenameFunction(previous);
}

// ---- areafix requests

TEST_F(ComposeServiceTest, AreafixRequestNetmail) {
  AreafixRequest request;
  // Tags are trimmed and put in upper case: " ru.sample " becomes +RU.SAMPLE. Subscriptions come
  // first, then removals, then the commands.
  request.subscribe = {QStringLiteral(" ru.sample "), QStringLiteral("Ru.Test")};
  request.unsubscribe = {QStringLiteral("old.echo")};
  request.commands = {QStringLiteral("  %LIST")};
  runTask(service->queueAreafix(server, request));
  ASSERT_EQ(spoolFiles(server), QStringList{"65f00000.pkt"});
  const QString text = packetText(QStringLiteral("65f00000.pkt"));
  // The commands may open the message text or follow kludge lines, so both positions are accepted;
  // their order and line ends are fixed.
  EXPECT_TRUE(text.contains(QStringLiteral("\r+RU.SAMPLE\r+RU.TEST\r-OLD.ECHO\r%LIST\r")) ||
              text.startsWith(QStringLiteral("+RU.SAMPLE\r+RU.TEST\r-OLD.ECHO\r%LIST\r")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("---"))) << "no tearline";
  EXPECT_FALSE(text.contains(QStringLiteral("* Origin"))) << "no origin line";
  // A hex escape swallows every hex digit that follows it. MSGID and PID start with letters
  // outside A to F, so \x01 ends where intended; a kludge starting with such a letter would need a
  // split literal.
  EXPECT_TRUE(text.contains(QStringLiteral("\x01MSGID: 2:5020/1042.7 65f00000")));
  EXPECT_TRUE(text.contains(QStringLiteral("\x01PID: ") + appWireIdent() + u'\r'))
      << QString(text).replace(u'\r', u'\n').replace(QChar(1), u'@').toStdString();
  // A request leaves no trace the user would see: no copy in any of these groups, and its
  // addressee is not collected.
  for (qint64 g : {netmail, echo, sent, badMail}) EXPECT_TRUE(messagesIn(g).isEmpty());
  EXPECT_TRUE(runTask(store.addressBook().search(QString())).isEmpty());

  QFile f(
      QDir(QDir(spoolRoot).filePath("server_" + QString::number(server))).filePath("65f00000.pkt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const PktFile pkt = readPkt(f.readAll());
  const PackedMessage& m = pkt.messages().first();
  EXPECT_EQ(QString::fromLatin1(m.toUserName()), QStringLiteral("AreaFix"));
  EXPECT_EQ(QString::fromLatin1(m.fromUserName()), QStringLiteral("Pat Point"));
  // The areafix password travels as the subject and is preferred to the session password, which is
  // also set on this server.
  EXPECT_EQ(QString::fromLatin1(m.subject()), QStringLiteral("fix-pw"));
  EXPECT_EQ(m.attr() & 1, 1);
}

TEST_F(ComposeServiceTest, AreafixRobotNameAndPasswordFallbacks) {
  // No robot name and no areafix password are set here, so the name has to come from the learnt
  // product code and the password from the session.
  const qint64 mgr = addServer(QStringLiteral("Mgr"), [](ServerConfig::Fields& f) {
    f.uplinkProductCode = 0x11FF;
    f.password = QStringLiteral("session-only");
  });
  const qint64 named = addServer(QStringLiteral("Named"), [](ServerConfig::Fields& f) {
    f.areafixRobot = QStringLiteral("  Robo ");
  });
  AreafixRequest request;
  request.commands = {QStringLiteral("%HELP")};
  runTask(service->queueAreafix(mgr, request));
  runTask(service->queueAreafix(named, request));
  const auto header = [&](qint64 id, const QString& name) {
    QFile f(QDir(QDir(spoolRoot).filePath("server_" + QString::number(id))).filePath(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const PackedMessage m = readPkt(f.readAll()).messages().first();
    return QString::fromLatin1(m.toUserName()) + u'|' + QString::fromLatin1(m.subject()) + u'|' +
           QString::fromLatin1(m.fromUserName());
  };
  // The fields are recipient, subject and sender. Neither server has a user name, and the sender
  // then falls back to Point.
  EXPECT_EQ(header(mgr, "65f00000.pkt"), QStringLiteral("AreaMgr|session-only|Point"));
  // The configured robot name is used after trimming. With neither password set the subject is
  // empty, and the request is still queued. The serial is shared between servers, hence 65f00001.
  EXPECT_EQ(header(named, "65f00001.pkt"), QStringLiteral("Robo||Point"));
}

TEST_F(ComposeServiceTest, AreafixChecksFailBeforeAnythingIsWritten) {
  // The first three servers differ in their product code, which decides the dialect when the
  // request names none; the refusals below name GEcho, BBBS and D'Bridge for them.
  const qint64 gecho = addServer(QStringLiteral("GHub"),
                                 [](ServerConfig::Fields& f) { f.uplinkProductCode = 0x61; });
  const qint64 bbbs =
      addServer(QStringLiteral("BHub"), [](ServerConfig::Fields& f) { f.uplinkProductCode = 511; });
  const qint64 dbridge = addServer(QStringLiteral("DHub"),
                                   [](ServerConfig::Fields& f) { f.uplinkProductCode = 0x1A; });
  const qint64 lonely =
      addServer(QStringLiteral("Lonely"), [](ServerConfig::Fields& f) { f.uplink.reset(); });
  // Fills a request from commands, rescan tags, message count and dialect, in that order; `{}`
  // skips the ones a case does not need.
  const auto req = [](QStringList commands, QStringList rescan = {},
                      std::optional<int> count = std::nullopt,
                      std::optional<TosserDialect> dialect = std::nullopt) {
    AreafixRequest r;
    r.commands = std::move(commands);
    r.rescan = std::move(rescan);
    r.rescanCount = count;
    r.rescanDialect = dialect;
    return r;
  };
  struct Case {
    qint64 server;
    AreafixRequest request;
    std::string message;
  };
  // Each request breaks one rule, and the exact text is compared, so the table also shows which
  // check speaks: a leading space before a command without % is quoted unchanged, and a count of 0
  // is out of range although tags are given.
  const QList<Case> cases{
      {server, req({"%LIST", " LIST"}), "Areafix meta-command must start with %: \" LIST\""},
      {server, req({}, {"RU.A"}, {}, TosserDialect::auto_),
       "Invalid argument (rescanDialect): pass a resolved dialect (or null to resolve here): auto"},
      {server, req({}, {}, 10), "rescanCount/rescanDialect need at least one rescan tag"},
      {server, req({}, {}, {}, TosserDialect::hpt),
       "rescanCount/rescanDialect need at least one rescan tag"},
      {4242, req({"%LIST"}), "Missing server 4242"},
      {gecho, req({}, {"RU.A"}),
       "Server GHub runs GEcho, whose AreaMgr rescans only areas connected by the same request; "
       "pick a tosser dialect explicitly to override"},
      {bbbs, req({}, {"RU.A"}),
       "Server BHub runs BBBS, whose BRoboCop has no rescan command; pick a tosser dialect "
       "explicitly to override"},
      {dbridge, req({}, {"RU.A"}, 10),
       "Invalid argument (count): the D'Bridge %RESCAN form has no count cap — the returned "
       "amount is decided by the remote sysop"},
      {server, req({}, {"RU.A"}, 0), "Invalid argument (count): must be 1..1000000 messages"},
      {server, req({}), "queueAreafix needs at least one command"},
      {lonely, req({"%LIST"}), "Server Lonely has no FTN identity/uplink"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(service->queueAreafix(c.server, c.request)), c.message);
  }
  for (qint64 id : {server, gecho, bbbs, dbridge, lonely}) {
    EXPECT_TRUE(spoolFiles(id).isEmpty()) << id;
    EXPECT_TRUE(runTask(store.spool().pendingSend(id)).isEmpty()) << id;
  }
  // Refusals must come before the serial is claimed. This also explains the packet name below: the
  // first accepted request still gets 65f00000.
  EXPECT_EQ(serial, 0x65f00000u) << "no MSGID claimed for a refused request";

  // An explicitly chosen dialect overrides the refusal.
  runTask(service->queueAreafix(gecho, req({}, {"ru.a"}, 5, TosserDialect::fmail)));
  QFile f(
      QDir(QDir(spoolRoot).filePath("server_" + QString::number(gecho))).filePath("65f00000.pkt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The chosen dialect writes the rescan as one line, with the tag in upper case and the count of
  // 5 as /R=5.
  EXPECT_TRUE(QString::fromLatin1(readPkt(f.readAll()).messages().first().text())
                  .contains(QStringLiteral("=RU.A /R=5\r")));
}

TEST_F(ComposeServiceTest, ForwardsCarryProvenanceAndVanishedSourcesCostOnlyTheReferences) {
  const MessageAddressee ann(QStringLiteral("Ann"), addr("2:5020/2"));
  // `prepareForward` into netmail leaves the addressee empty, so it is filled in before the draft
  // can be sent to someone.
  const auto forwardOf = [&](qint64 source) {
    Draft::Fields f = runTask(service->prepareForward(source, netmail)).fields();
    f.to = MessageAddressee(QStringLiteral("Bob"), addr("2:5020/3"));
    return Draft(f);
  };
  // Packet names are rising serials and none of these drafts has files, so the last name in sorted
  // order is the latest send. An att- file would sort after the packets and break this.
  const auto lastPacket = [&] {
    const QStringList names = spoolFiles(server);
    return packetText(names.last());
  };
  const qint64 chat = addMessage(echo, ann, MessageAddressee(QStringLiteral("All")),
                                 QStringLiteral("news"), {}, {}, QStringLiteral("Chat"));
  runTask(service->queueForSend(forwardOf(chat)));
  QString text = lastPacket();
  EXPECT_TRUE(text.contains(QStringLiteral("FWDORIG"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("FWDSUBJ"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("FWDAREA"))) << text.toStdString();

  // A message to an areafix robot is forwarded without its subject (its password).
  const qint64 toRobot = addMessage(netmail, ann, MessageAddressee(QStringLiteral("AreaFix")),
                                    QStringLiteral("+ECHO"), {}, {}, QStringLiteral("secret"));
  runTask(service->queueForSend(forwardOf(toRobot)));
  text = lastPacket();
  EXPECT_TRUE(text.contains(QStringLiteral("FWDORIG"))) << text.toStdString();
  // FWDORIG is still expected just above, so only the subject is withheld and the rest of the
  // provenance stays.
  EXPECT_FALSE(text.contains(QStringLiteral("FWDSUBJ"))) << text.toStdString();

  // A forwarded message or reply parent deleted meanwhile: sent without the references.
  const Draft orphanForward = forwardOf(chat);
  // Removed after the draft was prepared, so the draft still holds the id of a message that no
  // longer exists when it is sent.
  runTask(store.messages().remove({chat}));
  runTask(service->queueForSend(orphanForward));
  EXPECT_FALSE(lastPacket().contains(QStringLiteral("FWDORIG")));
  const qint64 parent = addMessage(netmail, ann, MessageAddressee(QStringLiteral("Pat")),
                                   QStringLiteral("q"), {}, {});
  const Draft reply = runTask(service->prepareReply(parent));
  runTask(store.messages().remove({parent}));
  runTask(service->queueForSend(reply));
  // Four sends, four packets: the missing parent did not stop the reply either.
  EXPECT_EQ(spoolFiles(server).size(), 4);
}

TEST_F(ComposeServiceTest, QuotingFollowsTheParentsPipePolicy) {
  const qint64 parent =
      addMessage(echo, MessageAddressee(QStringLiteral("Ann Smith")),
                 MessageAddressee(QStringLiteral("All")), QStringLiteral("|14Yellow|07 words"));
  // No policy is set for this message, so the default `never` applies and |14 and |07 are quoted
  // as ordinary text.
  EXPECT_TRUE(
      runTask(service->prepareReply(parent)).text().endsWith(u" AS> |14Yellow|07 words"_qs));
  // The policy is looked up by the parent's id when the reply is prepared, so the same message now
  // loses both codes and leaves "Yellow words".
  policies[parent] = PipePolicy::always;
  EXPECT_TRUE(runTask(service->prepareReply(parent)).text().endsWith(u" AS> Yellow words"_qs));
}

// The backend's builder: the store's repositories, the folders under the support folder and the
// settings read at every call; the provider stays empty until start-up overrides it.
TEST_F(ComposeServiceTest, BuiltOverTheStoreWithTheSettingsOfTheMoment) {
  ProviderContainer scope;
  EXPECT_EQ(scope.read(composeServiceProvider), nullptr);

  auto prefs = std::make_shared<PrefsStore>();
  const std::shared_ptr<DefaultComposeService> built =
      makeComposeService(store, dir.filePath("support"), prefs, {});
  const qint64 parent = addMessage(echo, MessageAddressee(QStringLiteral("Ann")),
                                   MessageAddressee(QStringLiteral("All")), QStringLiteral("x"));
  // With untouched preferences the reply keeps the subject as it is; the Re: prefix appears only
  // after the setting is changed below.
  EXPECT_EQ(runTask(built->prepareReply(parent)).subject(), QStringLiteral("Hello"));
  runTask(prefs->setReplyRe(ReplyReMode::plain));
  EXPECT_EQ(runTask(built->prepareReply(parent)).subject(), QStringLiteral("Re: Hello"));

  // This service is built without the fixture's serial counter, so the packet's name cannot be
  // predicted and only the number of files is checked.
  runTask(built->queueForSend(draftTo(echo, MessageAddressee(QStringLiteral("All")))));
  EXPECT_EQ(QDir(dir.filePath("support/spool/server_") + QString::number(server))
                .entryList(QDir::Files)
                .size(),
            1);
}

}  // namespace compose_service_test
