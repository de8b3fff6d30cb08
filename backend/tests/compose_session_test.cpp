// The compose session with fake dialogs, drafts and compose service over a temporary attachments
// folder: edit detection, the draft it assembles, saving, discarding and disposal with their file
// rules, the UUE parts held apart from the field, staging, sending and the subject wire probe;
// then the session over the real compose service and store: what is saved and spooled, a queued
// message whose copy failed, and the probe against what queueing accepts.
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "backend/compose/compose_session.h"
#include "backend/compose/default_compose_service.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/settings/prefs_store.h"
#include "core/compose/compose_template.h"
#include "core/compose/compose_template_store.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"
#include "core/uue/uue_codec.h"
#include "db/database_worker.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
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
#include "testing/fake_group_repository.h"
#include "testing/fake_message_repository.h"

namespace compose_session_test {

using namespace lw;
using lw::testing::runTask;

// The result of tryParse is dereferenced unchecked, so the callers here pass literals in a form it
// accepts, such as "9:999/10.5".
FtnAddress addr(const char* text) {
  return *FtnAddress::tryParse(QString::fromLatin1(text));
}

// The block ends with "end" and no line break after it. Tests therefore build expected bodies by
// plain concatenation and can check a rendered body with endsWith(block); a trailing LF here would
// break those comparisons.
QString uueBlock(const QString& name, const QByteArray& bytes) {
  return QStringLiteral("begin 644 ") + name + QStringLiteral("\n") + uueEncode(bytes).join(u'\n') +
         QStringLiteral("\nend");
}

// Answers are set before the call and results read after it. The prompts count the ask and then
// co_return at once, so a send or discard under test is not held up by them. Table tests assign
// FakeUi() to the fixture's object before opening a session, which puts counters, snacks and
// answers back to these defaults.
class FakeUi : public ComposeSessionUi {
 public:
  QList<ComposeSnack> snacks;
  int hides = 0;
  int closes = 0;
  bool discardAnswer = true;
  int discardAsks = 0;
  // Empty means the dialog was cancelled, which stops the send. A test with deep quotes under the
  // ask setting must set a choice if the message is to go out.
  std::optional<OverquoteChoice> overquoteAnswer;
  int overquoteAsks = 0;
  // Three outcomes: true accepts, false declines, and empty stands for a dismissed dialog. The
  // last two both stop a send, without a snack.
  std::optional<bool> termsAnswer = true;
  int termsAsks = 0;

  void showSnack(const ComposeSnack& snack) override { snacks.append(snack); }
  void hideSnack() override { ++hides; }
  void close() override { ++closes; }
  QCoro::Task<bool> confirmDiscard() override {
    ++discardAsks;
    co_return discardAnswer;
  }
  QCoro::Task<std::optional<OverquoteChoice>> askOverquoting(int) override {
    ++overquoteAsks;
    co_return overquoteAnswer;
  }
  QCoro::Task<std::optional<bool>> showUgcTerms() override {
    ++termsAsks;
    co_return termsAnswer;
  }
  QStringList snackTexts() const {
    QStringList out;
    for (const ComposeSnack& s : snacks) out.append(s.text);
    return out;
  }
};

// A draft reaches upserts only after the gate has opened and the failure check has passed. The
// list therefore holds successful saves, and an empty list proves that nothing was stored.
class FakeDrafts : public DraftRepository {
 public:
  QList<Draft> upserts;
  bool fail = false;
  // Set: storing waits for it.
  std::optional<QFuture<void>> gate;
  QCoro::Task<qint64> upsert(Draft d) override {
    // The gate comes before the failure check, so a test can hold a save half way, dispose the
    // session, and then let it either succeed or fail.
    if (gate) co_await *gate;
    if (fail) throw StateError(QStringLiteral("disk I/O error"));
    upserts.append(d);
    // A saved draft keeps its id. A new one gets 41 plus the size of the list after the append, so
    // the first draft stored gets 42 if it had no id.
    co_return d.id() != 0 ? d.id() : 41 + upserts.size();
  }
  // Storing goes through upsert, so the gate, the failure switch and the recorded list work here
  // as well. The queued record is dropped; the tests that read it back use the real store.
  QCoro::Task<qint64> insertQueued(Draft d, QueuedDraft) override {
    auto storing = upsert(std::move(d));  // named for co_await
    const qint64 id = co_await storing;
    co_return qint64(id);
  }
  QCoro::Task<> remove(qint64) override { co_return; }
  EventStream<QList<Draft>> watchAll() override { return {}; }
  QCoro::Task<QSet<qint64>> referencedMessageIds() override { co_return QSet<qint64>{}; }
  QCoro::Task<QSet<QString>> attachmentRels() override { co_return QSet<QString>{}; }
  QCoro::Task<> markQueued(qint64, QueuedDraft) override { co_return; }
  QCoro::Task<std::optional<QueuedDraft>> queuedMark(qint64) override { co_return std::nullopt; }
};

// Queueing is the one call with behaviour to test. Like the fake drafts it waits for the gate,
// then fails if told to, then records, so queued holds just the drafts that were accepted.
class FakeService : public ComposeService {
 public:
  QList<Draft> queued;
  std::optional<QString> failWith;
  // Set: queueing waits for it.
  std::optional<QFuture<void>> gate;
  // There is no co_await or co_return in the body, so this is a plain function and the exception
  // leaves the call itself instead of travelling in the returned task. A test that came here by
  // mistake would fail at once.
  QCoro::Task<Draft> prepareNew(qint64) override { throw StateError(QStringLiteral("unused")); }
  QCoro::Task<Draft> prepareReply(qint64, ReplyOptions) override {
    throw StateError(QStringLiteral("unused"));
  }
  QCoro::Task<Draft> prepareForward(qint64, qint64) override {
    throw StateError(QStringLiteral("unused"));
  }
  QCoro::Task<> queueForSend(Draft draft) override {
    if (gate) co_await *gate;
    if (failWith) throw StateError(*failWith);
    queued.append(draft);
  }
  QCoro::Task<> queueAreafix(qint64, AreafixRequest) override { co_return; }
};

// Keeps the server id of each requested exchange and ignores scope and trigger, so tests can check
// how many exchanges were asked for and for which server, not their kind.
class FakeEngine : public SyncEngine {
 public:
  QList<qint64> enqueued;
  QCoro::Task<> enqueue(qint64 serverId, SyncScope, SyncTrigger) override {
    enqueued.append(serverId);
    co_return;
  }
  QCoro::Task<> enqueueAll() override { co_return; }
  QCoro::Task<> cancel(qint64) override { co_return; }
  EventStream<BusyServers> busyServers() override { return {}; }
  EventStream<ServerSyncEvent> events() override { return {}; }
  QCoro::Task<> dispose() override { co_return; }
};

class ComposeSessionTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // The initializer reads dir, so dir has to stay declared above it: members are initialised in
  // declaration order. The same order makes the temporary folder go last, after the other members
  // are destroyed.
  QString root = dir.filePath("attachments");
  FakeUi ui;
  FakeDrafts drafts;
  lw::testing::FakeGroupRepository groups;
  PrefsStore prefs;
  FakeService service;
  FakeEngine engine;
  QList<qint64> invalidated;
  // False makes open() pass a null service, and withEngine does the same for the engine. Both are
  // read when a session is opened, so a change has no effect on sessions already open.
  bool withService = true;
  bool withEngine = true;
  qint64 netmail = 0, echo = 0, otherEcho = 0;
  // The same number is written out in serverConfig() and in the "server_3/drafts/" paths of
  // savedFile() and the staging checks. Change them together.
  const qint64 server = 3;

  void SetUp() override {
    // Terms are accepted up front so that an ordinary send does not stop at the terms prompt. The
    // tests of that prompt use a PrefsStore of their own.
    runTask(prefs.setUgcTermsAccepted());
    netmail = addGroup(QStringLiteral("NetMail"), GroupKind::netmail);
    echo = addGroup(QStringLiteral("RU.TEST"), GroupKind::echo);
    otherEcho = addGroup(QStringLiteral("RU.OTHER"), GroupKind::echo);
  }

  qint64 addGroup(const QString& name, GroupKind kind,
                  std::optional<QString> charset = std::nullopt) {
    Group::Fields f;
    f.serverId = server;
    f.name = name;
    f.kind = kind;
    f.charsetOverride = charset;
    return groups.add(Group(f));
  }
  Group group(qint64 id) { return *runTask(groups.getById(id)); }

  // Static, so it cannot read the member server and repeats its value as the id. The identity
  // 9:999/10.5 is a point of the uplink 9:999/10. Short addresses take zone and net from it:
  // "100.1" becomes 9:999/100.1.
  static ServerConfig serverConfig(const char* primary = "9:999/10.5",
                                   const char* uplink = "9:999/10") {
    ServerConfig::Fields f;
    f.id = 3;
    f.name = QStringLiteral("Uplink");
    f.kind = ServerKind::ftn;
    f.defaultCharset = QStringLiteral("CP866");
    f.identity = NodeIdentity(addr(primary));
    f.uplink = addr(uplink);
    return ServerConfig(f);
  }

  // The defaults are what the edit tests compare against: To "Bob" at 9:999/100.1, subject
  // "Notes", flags DIR and CFM, template 7. Id 0 means a draft that was not saved yet; tests pass
  // 12 for one that has a stored row and files of its own.
  Draft draftFor(qint64 groupId, const QString& text = QStringLiteral("Hello there."),
                 QList<DraftFile> files = {}, qint64 id = 0) {
    Draft::Fields f;
    f.id = id;
    f.serverId = server;
    f.groupId = groupId;
    f.to = MessageAddressee(QStringLiteral("Bob"), addr("9:999/100.1"));
    f.subject = QStringLiteral("Notes");
    f.text = text;
    f.flags = {QStringLiteral("DIR"), QStringLiteral("CFM")};
    f.attachments = std::move(files);
    f.templateId = 7;
    return Draft(f);
  }

  // The ports refer to the fixture's fakes, not to copies, so a test can change an answer, a gate
  // or a failure while the session is open. Passing std::nullopt as config opens a session that
  // knows no server and so has no identity to complete addresses from.
  std::unique_ptr<ComposeSession> open(const Draft& draft,
                                       std::optional<ServerConfig> config = serverConfig()) {
    ComposeSessionPorts ports{
        .ui = ui,
        .drafts = drafts,
        .groups = groups,
        .prefs = prefs,
        .service = withService ? &service : nullptr,
        .engine = withEngine ? &engine : nullptr,
        .invalidateOutboxCount = [this](qint64 id) { invalidated.append(id); },
        .postingAddressUnknownArea = [](const std::exception_ptr& e) -> std::optional<QString> {
          // An exception_ptr can be told apart by type only by rethrowing it. ArgumentError plays
          // the part of the posting-address error here and its message is the area name; other
          // types give nullopt, which leads to the general "Could not queue" text.
          try {
            std::rethrow_exception(e);
          } catch (const ArgumentError& a) {
            return a.message();
          } catch (...) {
            return std::nullopt;
          }
        },
    };
    ComposeSessionOptions options;
    options.attachmentsRoot = root;
    options.server = std::move(config);
    // A fixed time keeps whatever the session derives from the clock the same on each run.
    options.clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); };
    return std::make_unique<ComposeSession>(draft, ports, std::move(options));
  }

  // A file of a saved draft, already in its staging folder.
  DraftFile savedFile(const QString& wireName) {
    // The path lies under the attachments root, where stored() looks, and the declared size 5 is
    // the length of "saved". The file is written anew on each call, which lets a loop use it again
    // after an earlier round deleted it.
    const QString rel = QStringLiteral("server_3/drafts/old/") + wireName;
    writeFile(QDir(root).filePath(rel), "saved");
    return DraftFile(wireName, rel, 5);
  }
  // ASSERT_TRUE needs a function returning void, and it leaves just this helper when the file
  // cannot be opened. The caller then carries on, but the test is already marked as failed.
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The source lies in "picked", outside the attachments root, so what stored() sees later is the
  // copy made by staging and not the file the user chose.
  QString picked(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("picked/") + name);
    writeFile(path, bytes);
    return path;
  }
  // Looks at the disk and not at the session's list. The file rules are about exactly this
  // difference: an entry can be gone from the list while its file must still exist.
  bool stored(const DraftFile& f) const {
    return QFile::exists(QDir(root).filePath(f.storedRel()));
  }
};

// ---- edit detection and the assembled draft

TEST_F(ComposeSessionTest, EditDetection) {
  const DraftFile a = savedFile(QStringLiteral("a.txt"));
  const DraftFile b = savedFile(QStringLiteral("b.txt"));
  // Each change runs on a session opened afresh from the same draft, and edited() is asked once
  // after it. The table shows that the state is compared with the one at opening; there is no flag
  // set by the first change.
  struct Case {
    const char* name;
    std::function<void(ComposeSession&)> change;
    bool edited;
  };
  const Case cases[] = {
      {"nothing", [](ComposeSession&) {}, false},
      {"spaces at the ends of To, address and subject",
       [](ComposeSession& s) {
         // The draft holds "Bob", "9:999/100.1" and "Notes". Spaces around these fields do not
         // count as an edit, while a space at the end of the body does.
         s.setToText(QStringLiteral("  Bob "));
         s.setAddressText(QStringLiteral(" 9:999/100.1  "));
         s.setSubjectText(QStringLiteral("Notes   "));
       },
       false},
      {"line breaks after the body",
       [](ComposeSession& s) { s.setBodyKeepingCursor(s.bodyText() + QStringLiteral("\n\n")); },
       false},
      {"a space inside the body",
       [](ComposeSession& s) { s.setBodyKeepingCursor(QStringLiteral("Hello  there.")); }, true},
      {"a space at the end of the body",
       [](ComposeSession& s) { s.setBodyKeepingCursor(QStringLiteral("Hello there. ")); }, true},
      {"To", [](ComposeSession& s) { s.setToText(QStringLiteral("Rob")); }, true},
      {"group and template changed and back",
       [&](ComposeSession& s) {
         // The group and template end at echo and 7 again, the values draftFor() gave. A setter
         // that simply marked the session as edited would fail this case.
         s.setGroupId(otherEcho);
         s.setTemplateId(9);
         s.setGroupId(echo);
         s.setTemplateId(7);
       },
       false},
      {"template cleared", [](ComposeSession& s) { s.setTemplateId(std::nullopt); }, true},
      {"the same flags in another order",
       [](ComposeSession& s) {
         // The draft was built with DIR before CFM. Flags are compared as a set, so the order in
         // which they are given is not an edit.
         s.setFlags({QStringLiteral("CFM"), QStringLiteral("DIR")});
       },
       false},
      {"one flag fewer", [](ComposeSession& s) { s.setFlags({QStringLiteral("DIR")}); }, true},
      {"sendUtf8", [](ComposeSession& s) { s.setSendUtf8(true); }, true},
      {"a held part added", [](ComposeSession& s) { s.insertAttachmentPart("x"); }, true},
  };
  for (const Case& c : cases) {
    auto session = open(draftFor(echo, QStringLiteral("Hello there."), {a, b}, 12));
    c.change(*session);
    EXPECT_EQ(session->edited(), c.edited) << c.name;
  }
  // By now each case's session has been destroyed, edited or not. The files belong to the stored
  // draft 12, so dropping a session must not take them along.
  EXPECT_TRUE(stored(a) && stored(b));
  // Order counts, sizes do not.
  const DraftFile bigger(a.wireName(), a.storedRel(), 999);
  EXPECT_FALSE(ComposeSession::sameAttachments({a, b}, {b, a}));
  EXPECT_TRUE(ComposeSession::sameAttachments({a, b}, {bigger, b}));
  EXPECT_FALSE(ComposeSession::sameAttachments({a}, {a, b}));
}

TEST_F(ComposeSessionTest, CurrentDraftCompletesAddressesKeepsRawTextAndClearsTheTemplate) {
  auto session = open(draftFor(netmail));
  // The text is trimmed, then zone 9 and net 999 come from the server's identity, which gives
  // 9:999/100.1. Because it parsed, raw stays empty; raw is for text that is not an address.
  session->setAddressText(QStringLiteral(" 100.1 "));
  // The opened draft has template 7. Clearing must reach the assembled draft as "no template" and
  // not be mistaken for "leave as it was".
  session->setTemplateId(std::nullopt);
  session->setToText(QStringLiteral(" Bob Smith "));
  Draft d = session->currentDraft();
  EXPECT_EQ(d.to().ftn(), addr("9:999/100.1"));
  EXPECT_EQ(d.to().raw(), std::nullopt);
  EXPECT_EQ(d.to().name(), QStringLiteral("Bob Smith"));
  EXPECT_EQ(d.templateId(), std::nullopt);
  EXPECT_EQ(d.serverId(), server);

  // Without an identity a short form is no address: the text is kept as raw and shown again.
  session->setAddressText(QStringLiteral("somewhere over there"));
  runTask(session->saveDraft());
  ASSERT_EQ(drafts.upserts.size(), 1);
  d = drafts.upserts[0];
  EXPECT_EQ(d.to().ftn(), std::nullopt);
  EXPECT_EQ(d.to().raw(), QStringLiteral("somewhere over there"));
  EXPECT_TRUE(d.savedAt().has_value());
  // The raw text is now the starting state of the address field, so a session reopened on it
  // counts as unedited. Had the field been empty instead, the typed text would be lost at the next
  // save.
  auto reopened = open(d, std::nullopt);
  EXPECT_EQ(reopened->addressText(), QStringLiteral("somewhere over there"));
  EXPECT_FALSE(reopened->edited());

  auto bare = open(draftFor(netmail), std::nullopt);
  // The same "100.1" that was completed above stays raw here, since without a server there is no
  // zone or net to add.
  bare->setAddressText(QStringLiteral("100.1"));
  EXPECT_EQ(bare->currentDraft().to().raw(), QStringLiteral("100.1"));
}

// With false nothing gets the focus, even in an empty draft. With true an empty To comes first,
// then the subject once To has a name. A reply or a draft with an id goes straight to the body,
// although the subject in f is empty throughout.
TEST_F(ComposeSessionTest, AutofocusAtOpening) {
  Draft::Fields f;
  EXPECT_EQ(ComposeSession::autofocusFor(Draft(f), false), ComposeAutofocus::none);
  EXPECT_EQ(ComposeSession::autofocusFor(Draft(f), true), ComposeAutofocus::to);
  f.to = MessageAddressee(QStringLiteral("All"));
  EXPECT_EQ(ComposeSession::autofocusFor(Draft(f), true), ComposeAutofocus::subject);
  f.replyTo = 5;
  EXPECT_EQ(ComposeSession::autofocusFor(Draft(f), true), ComposeAutofocus::body);
  // The reply link is removed so that the id alone has to lead to the body.
  f.replyTo.reset();
  f.id = 8;
  EXPECT_EQ(ComposeSession::autofocusFor(Draft(f), true), ComposeAutofocus::body);
}

// ---- saving, discarding, disposal

TEST_F(ComposeSessionTest, SavingClosesWithItsSnackAndAFailedSaveKeepsEverything) {
  auto session = open(draftFor(netmail));
  session->setBodyKeepingCursor(QStringLiteral("Changed."));
  runTask(session->saveDraft());
  EXPECT_EQ(drafts.upserts.size(), 1);
  EXPECT_EQ(drafts.upserts[0].id(), 0);
  EXPECT_EQ(ui.snackTexts(), QStringList{lookupAppLocalizations("en").composeSavedToDrafts()});
  EXPECT_EQ(ui.closes, 1);
  // After a successful save op stays at saving and does not return to idle, so the second
  // saveDraft below is turned away and the draft is not stored twice. A successful send behaves
  // differently and ends at idle.
  EXPECT_EQ(session->op(), ComposeOp::saving);
  EXPECT_TRUE(session->committed());
  runTask(session->saveDraft());  // busy: nothing
  EXPECT_EQ(drafts.upserts.size(), 1);

  // The snacks are cleared but the close counter is not. That is why closes is still expected to
  // be 1 further down: the one close belongs to the first session, and the failed save added none.
  ui.snacks.clear();
  drafts.fail = true;
  auto failing = open(draftFor(netmail));
  // The file is staged before the failing save to show that the failure touches neither the list
  // nor the copy on disk, so the user can try again with the same content.
  runTask(failing->stageAttachment({picked("n.txt", "abc"), std::nullopt}));
  failing->setBodyKeepingCursor(QStringLiteral("Kept."));
  runTask(failing->saveDraft());
  EXPECT_EQ(failing->op(), ComposeOp::idle);
  EXPECT_FALSE(failing->committed());
  EXPECT_EQ(ui.snacks.last().text, QStringLiteral("Could not save draft: disk I/O error"));
  EXPECT_EQ(ui.closes, 1);
  EXPECT_TRUE(failing->edited());
  EXPECT_EQ(failing->bodyText(), QStringLiteral("Kept."));
  ASSERT_EQ(failing->attachments().size(), 1);
  EXPECT_TRUE(stored(failing->attachments()[0]));
}

TEST_F(ComposeSessionTest, DiscardAsksOnlyWhenEditedAndDropsOnlyNewCopies) {
  // Nothing was changed, so discard closes the composer without a question.
  auto untouched = open(draftFor(netmail));
  runTask(untouched->discard());
  EXPECT_EQ(ui.discardAsks, 0);
  EXPECT_EQ(ui.closes, 1);

  // Two kinds of file are in play: own belongs to stored draft 12, added was copied in by this
  // session. A discard may delete the second but not the first, because the stored draft still
  // refers to it.
  const DraftFile own = savedFile(QStringLiteral("own.txt"));
  auto session = open(draftFor(netmail, "Text", {own}, 12));
  runTask(session->stageAttachment({picked("new.txt", "new"), std::nullopt}));
  const DraftFile added = session->attachments().last();
  ASSERT_TRUE(stored(added));
  // A refused prompt must change nothing: the composer stays open and the new copy stays on disk.
  // The same session is then discarded again with the answer yes.
  ui.discardAnswer = false;
  runTask(session->discard());
  EXPECT_EQ(ui.discardAsks, 1);
  EXPECT_EQ(ui.closes, 1);
  EXPECT_TRUE(stored(added));
  ui.discardAnswer = true;
  runTask(session->discard());
  EXPECT_EQ(ui.closes, 2);
  EXPECT_FALSE(stored(added));
  // Staging made a folder for the copy, and it is removed with the file so that discarded drafts
  // leave no empty folders behind.
  EXPECT_FALSE(QDir(QFileInfo(QDir(root).filePath(added.storedRel())).absolutePath()).exists());
  EXPECT_TRUE(stored(own));
  EXPECT_TRUE(drafts.upserts.isEmpty());
}

TEST_F(ComposeSessionTest, RemovedFilesOfASavedDraftGoOnlyAfterASave) {
  const DraftFile own = savedFile(QStringLiteral("own.txt"));
  {
    auto session = open(draftFor(netmail, "Text", {own}, 12));
    // Removing a file of a stored draft only notes it in droppedFiles. Deleting it here would
    // leave the stored draft pointing to nothing if the user then discarded the change.
    session->removeAttachment(own);
    EXPECT_EQ(session->droppedFiles().size(), 1);
    runTask(session->discard());
    // dispose() runs after the discard, and the destructor follows at the end of the block.
    // Neither may act on the noted file, as no save has taken it out of the stored draft.
    session->dispose();
  }
  EXPECT_TRUE(stored(own));
  {
    auto session = open(draftFor(netmail, "Text", {own}, 12));
    session->removeAttachment(own);
    // Once the save has succeeded, the stored draft no longer lists the file, so it can be deleted
    // and the note cleared. The order matters: deleting first would lose the file if the save
    // failed.
    runTask(session->saveDraft());
    EXPECT_TRUE(drafts.upserts.last().attachments().isEmpty());
    EXPECT_FALSE(stored(own));
    EXPECT_TRUE(session->droppedFiles().isEmpty());
  }
  // A file staged and removed again in one session goes at once.
  auto session = open(draftFor(netmail));
  runTask(session->stageAttachment({picked("tmp.txt", "t"), std::nullopt}));
  const DraftFile tmp = session->attachments().last();
  session->removeAttachment(tmp);
  EXPECT_FALSE(stored(tmp));
  EXPECT_TRUE(session->droppedFiles().isEmpty());
}

TEST_F(ComposeSessionTest, DisposalWithoutSaveDropsNewCopies) {
  const DraftFile own = savedFile(QStringLiteral("own.txt"));
  auto session = open(draftFor(netmail, "Text", {own}, 12));
  runTask(session->stageAttachment({picked("new.txt", "new"), std::nullopt}));
  const DraftFile added = session->attachments().last();
  // No discard and no dispose() call comes first; destroying the session has to clean up its own
  // copies by itself.
  session.reset();
  EXPECT_FALSE(stored(added));
  EXPECT_TRUE(stored(own));
}

// While a save or send is running it is not yet known which files will be needed. On success the
// new copy belongs to the stored or queued message and the removed file can go; on failure it is
// the other way round. Disposal in between must leave the decision to the outcome.
TEST_F(ComposeSessionTest, DisposalDuringASaveOrASendWaitsForItsOutcome) {
  struct Case {
    const char* name;
    bool send;
    bool fails;
    bool keepsNewCopy;
  };
  const Case cases[] = {
      {"saved", false, false, true},
      {"save failed", false, true, false},
      {"queued", true, false, true},
      {"queueing failed", true, true, false},
  };
  for (const Case& c : cases) {
    // A started promise that has not finished gives a future that stays pending, so the fake stops
    // at its gate until finish(). Each round makes its own, since a finished one could not hold
    // anything up again.
    QPromise<void> gate;
    gate.start();
    drafts.gate = gate.future();
    drafts.fail = c.fails;
    service.gate = gate.future();
    service.failWith = c.fails ? std::optional<QString>(QStringLiteral("no")) : std::nullopt;
    // Written again in each round, because the rounds that succeed delete it.
    const DraftFile own = savedFile(QStringLiteral("own.txt"));
    auto session = open(draftFor(netmail, "Text", {own}, 12));
    runTask(session->stageAttachment({picked("new.txt", "new"), std::nullopt}));
    const DraftFile added = session->attachments().last();
    session->removeAttachment(own);
    // A QCoro task starts running when it is called and goes on until its first real wait. When
    // this line is done the save or send already stands at the gate, so the dispose() below really
    // comes in the middle of it.
    QCoro::Task<> running = c.send ? session->send() : session->saveDraft();
    session->dispose();
    // Deleting the copy now would break a save or send that can still succeed.
    EXPECT_TRUE(stored(added)) << c.name;
    gate.finish();
    runTask(std::move(running));
    // For example "saved" gives c.fails false: added stays and own is gone. With "save failed"
    // added is dropped and own is kept, so the stored draft is as it was.
    EXPECT_EQ(stored(added), c.keepsNewCopy) << c.name;
    EXPECT_EQ(stored(own), c.fails) << c.name;
  }
}

// ---- message parts

TEST_F(ComposeSessionTest, UueBlocksAreHeldApartAndFollowTheText) {
  const QString block = uueBlock(QStringLiteral("pic.png"), QByteArray(100, 'x'));
  // The block stands between two quotes on purpose. When it is taken out, one blank line remains
  // between its neighbours instead of two, and the rendered body puts it at the end, not back in
  // its old place.
  const QString text = QStringLiteral(" AS> first quote\n\n") + block +
                       QStringLiteral("\n\n AS> second quote\n\nMy answer.");
  auto session = open(draftFor(echo, text));
  EXPECT_EQ(session->bodyText(),
            QStringLiteral(" AS> first quote\n\n AS> second quote\n\nMy answer."));
  ASSERT_EQ(session->uueParts().size(), 1);
  const QList<ComposeUueChip> chips = session->uueChips();
  ASSERT_EQ(chips.size(), 1);
  EXPECT_EQ(chips[0].key, QStringLiteral("compose-uue-pic.png"));
  EXPECT_EQ(chips[0].label, QStringLiteral("UUE attachment: pic.png (100 B)"));
  EXPECT_EQ(chips[0].removeTooltip, QStringLiteral("Remove pic.png"));
  EXPECT_EQ(session->renderedBody(), session->bodyText() + QStringLiteral("\n\n") + block);
  // The render already differs from the opening text in where the block stands, yet the session is
  // not edited. The comparison is therefore not made against the raw text the draft came with.
  EXPECT_FALSE(session->edited());

  // With its part gone the block disappears from the render too. It was taken out of the text at
  // opening, so nothing of it is left in the field to be sent.
  session->removeUuePart(0);
  EXPECT_EQ(session->renderedBody(), session->bodyText());
  EXPECT_FALSE(session->renderedBody().contains(QStringLiteral("begin 644")));
  EXPECT_TRUE(session->edited());
}

TEST_F(ComposeSessionTest, RenderedBodyOfHeldParts) {
  const QString first = uueBlock(QStringLiteral("one.bin"), "1111");
  const QString second = uueBlock(QStringLiteral("two.bin"), "2222");
  auto empty = open(draftFor(echo, QString()));
  // The line breaks around an inserted part are trimmed, CRLF included. With an empty field the
  // render is the part alone, without the blank line that otherwise separates it from the text.
  empty->insertAttachmentPart(QStringLiteral("\r\n") + first + QStringLiteral("\r\n"));
  EXPECT_EQ(empty->renderedBody(), first);

  auto two = open(draftFor(echo, QStringLiteral("Text.")));
  // Parts are rendered in the order in which they were inserted, with one blank line before each.
  // The chips use the same order, so chip 1 is two.bin.
  two->insertAttachmentPart(first);
  two->insertAttachmentPart(second);
  EXPECT_EQ(two->renderedBody(),
            QStringLiteral("Text.\n\n") + first + QStringLiteral("\n\n") + second);
  EXPECT_EQ(two->uueChips()[1].name, QStringLiteral("two.bin"));

  // Quotes in the opening text stay in the field, where the user can edit them; they are not held
  // apart like UUE blocks.
  auto quoted = open(draftFor(echo, QStringLiteral(" AS> quoted\n\nMine.")));
  EXPECT_TRUE(quoted->bodyText().startsWith(QStringLiteral(" AS> quoted")));
}

TEST_F(ComposeSessionTest, APastedBlockSurvivesDeletingOverquoting) {
  const QString block = uueBlock(QStringLiteral("pasted.bin"), "data");
  auto session = open(draftFor(echo, QStringLiteral(" A>>>> deep\n\nMine.")));
  // Setting the body does not look for UUE blocks, so the pasted one stays plain text in the field
  // and has no chip yet. It is still rendered, as part of that text.
  session->setBodyKeepingCursor(session->bodyText() + QStringLiteral("\n\n") + block);
  EXPECT_TRUE(session->uueChips().isEmpty());
  EXPECT_TRUE(session->renderedBody().endsWith(block));
  // The quote has four ">" and the limit is 4, so its line goes. In the same step the pasted block
  // moves out of the field into the held parts. It has to appear once in the render, neither lost
  // nor doubled.
  session->deleteOverquoting(4);
  EXPECT_EQ(session->bodyText(), QStringLiteral("Mine."));
  EXPECT_EQ(session->uueChips().size(), 1);
  EXPECT_EQ(session->renderedBody(), QStringLiteral("Mine.\n\n") + block);
}

TEST_F(ComposeSessionTest, ACodeChangeOfTheBodyIsOneUndoStep) {
  auto session = open(draftFor(echo, QStringLiteral("Hello there.")));
  // Filling in the text at opening must not be undoable, or the first undo would empty the
  // composer.
  EXPECT_FALSE(session->body().isUndoAvailable());
  // Position 11 exists in the 24-character text that follows, so the caret stays there. "Hi." has
  // 3 characters, so the caret is then moved back to its end, position 3.
  session->setCaret(11);
  session->setBodyKeepingCursor(QStringLiteral("Hello out there, friend."));
  EXPECT_EQ(session->caret(), 11);
  session->setBodyKeepingCursor(QStringLiteral("Hi."));
  EXPECT_EQ(session->caret(), 3);
  // Two code changes need exactly two undos. If a replacement were recorded as a removal and an
  // insertion, the first undo would show an empty body in between.
  session->body().undo();
  EXPECT_EQ(session->bodyText(), QStringLiteral("Hello out there, friend."));
  session->body().undo();
  EXPECT_EQ(session->bodyText(), QStringLiteral("Hello there."));
  EXPECT_FALSE(session->body().isUndoAvailable());
  // Multi-line text keeps its line breaks through the document.
  session->setBodyKeepingCursor(QStringLiteral("a\n\nb\nc"));
  EXPECT_EQ(session->bodyText(), QStringLiteral("a\n\nb\nc"));
}

TEST(FormatUueByteSize, Table) {
  // The unit is chosen from the byte count before rounding. 1048575 is still below 1 MB, and
  // divided by 1024 it is 1023.999, which is shown as "1024.0 KB". Whole bytes have no decimal
  // place; the larger units have one.
  const std::pair<qint64, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {33554432, "32.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatUueByteSize(bytes), text) << bytes;
}

// ---- staging

TEST(AttachWireName, Table) {
  // Only the wire names matter for finding a free name, so the entries have no path and size 0.
  auto files = [](std::initializer_list<const char*> names) {
    QList<DraftFile> out;
    for (const char* n : names) out.append(DraftFile(QString::fromUtf8(n), QString(), 0));
    return out;
  };
  // Characters that are not allowed become "_", one for each UTF-16 unit: five Cyrillic letters
  // give five, an emoji gives two because it is a surrogate pair. A name with nothing usable
  // becomes "file". A clash is found without regard to case and solved by a number before the last
  // extension, counting up from 1: with notes.txt and notes-1.txt taken the result is notes-2.txt.
  struct Case {
    QString base;
    QList<DraftFile> attached;
    const char* wire;
  };
  const Case cases[] = {
      {QStringLiteral("Report 2024.txt"), {}, "Report_2024.txt"},
      {QStringLiteral(".profile"), {}, "profile"},
      {QStringLiteral("..."), {}, "file"},
      {QStringLiteral("?"), {}, "file"},
      {QString::fromUtf8("Отчёт.doc"), {}, "_____.doc"},
      {QString::fromUtf8("a😀.txt"), {}, "a__.txt"},
      {QStringLiteral("notes.txt"), files({"notes.txt"}), "notes-1.txt"},
      {QStringLiteral("notes.txt"), files({"notes.txt", "notes-1.txt"}), "notes-2.txt"},
      {QStringLiteral("NOTES.TXT"), files({"notes.txt"}), "NOTES-1.TXT"},
      {QStringLiteral("README"), files({"README"}), "README-1"},
      {QStringLiteral("A.TXT"), files({"a.txt"}), "A-1.TXT"},
      {QStringLiteral("a.tar.gz"), files({"A.TAR.GZ"}), "a.tar-1.gz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attachWireName(c.base, c.attached), QString::fromUtf8(c.wire)) << c.wire;
  }
  // The base name is what follows the last slash; without a slash it is the whole text.
  EXPECT_EQ(pickedFileBaseName(QStringLiteral("/home/u/My Files/x.txt")), QStringLiteral("x.txt"));
  EXPECT_EQ(pickedFileBaseName(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST_F(ComposeSessionTest, StagingCopiesListsAndRenamesInTheSubject) {
  auto session = open(draftFor(netmail));
  // Files can be attached to netmail but not to echomail, so canStage looks at the kind of the
  // group.
  EXPECT_TRUE(session->canStage(group(netmail)));
  EXPECT_FALSE(session->canStage(group(echo)));
  // Typed before staging so that the session has something to restore. Staging replaces the
  // subject with the list of wire names, separated by spaces, and removing the last file brings
  // this text back.
  session->setSubjectText(QStringLiteral("My typed subject"));
  runTask(session->stageAttachment({picked("Report 2024.txt", "report"), std::nullopt}));
  runTask(session->stageAttachment({picked("notes.txt", "n1"), std::nullopt}));
  ASSERT_EQ(session->attachments().size(), 2);
  const DraftFile first = session->attachments()[0];
  EXPECT_EQ(first.wireName(), QStringLiteral("Report_2024.txt"));
  EXPECT_EQ(first.sizeBytes(), 6);
  EXPECT_TRUE(first.storedRel().startsWith(QStringLiteral("server_3/drafts/")));
  EXPECT_TRUE(first.storedRel().endsWith(QStringLiteral("/Report_2024.txt")));
  EXPECT_TRUE(stored(first));
  EXPECT_EQ(session->subjectText(), QStringLiteral("Report_2024.txt notes.txt"));
  EXPECT_TRUE(session->subjectIsFileList());
  EXPECT_EQ(ui.snacks.last().text, QStringLiteral("Attached notes.txt"));
  // One hide for each of the two stagings, so an older snack does not stay up beside the new one.
  EXPECT_EQ(ui.hides, 2);

  // Index 0 is used twice because the list moves up: the first call removes Report_2024.txt, the
  // second notes.txt.
  session->removeAttachment(session->attachments()[0]);
  EXPECT_EQ(session->subjectText(), QStringLiteral("notes.txt"));
  session->removeAttachment(session->attachments()[0]);
  EXPECT_EQ(session->subjectText(), QStringLiteral("My typed subject"));

  // A draft opened with files gets an empty subject when its last file goes.
  const DraftFile own = savedFile(QStringLiteral("own.txt"));
  auto reopened = open(draftFor(netmail, "Text", {own}, 12));
  // The subject "Notes" of the opened draft is not brought back. With files already attached at
  // opening there is no subject typed before them to remember, so the field becomes empty.
  reopened->removeAttachment(own);
  EXPECT_EQ(reopened->subjectText(), QString());
}

TEST_F(ComposeSessionTest, StagingLimits) {
  const QString tooMany = QStringLiteral("At most 4 files per netmail");
  auto session = open(draftFor(netmail));
  for (int i = 0; i < 4; ++i) {
    // The bytes are given with the file, so the path serves as a name and nothing has to exist on
    // disk. The same name four times also sends the staging through the renaming of clashes.
    runTask(session->stageAttachment({QStringLiteral("mem.bin"), QByteArray(1, 'x')}));
  }
  EXPECT_EQ(session->attachments().size(), 4);
  // The fifth file is refused with a snack and the list stays at four; the refusal is not thrown
  // to the caller.
  runTask(session->stageAttachment({picked("fifth.txt", "5"), std::nullopt}));
  EXPECT_EQ(session->attachments().size(), 4);
  EXPECT_EQ(ui.snacks.last().text, tooMany);

  auto big = open(draftFor(netmail));
  // The limit itself is allowed: 33554432 bytes are 32 times 1024 times 1024 and are accepted, one
  // more byte is refused. The snack then names the file and the list is unchanged.
  const QByteArray cap(kMaxDraftFileBytes, 'z');
  runTask(big->stageAttachment({picked("exact.bin", cap), std::nullopt}));
  ASSERT_EQ(big->attachments().size(), 1);
  EXPECT_EQ(big->attachments()[0].sizeBytes(), 33554432);
  runTask(big->stageAttachment({picked("over.bin", cap + "z"), std::nullopt}));
  EXPECT_EQ(big->attachments().size(), 1);
  EXPECT_EQ(ui.snacks.last().text,
            QStringLiteral("over.bin is larger than 32 MiB, the file-attach limit"));
  // Content held in memory is checked against the same limit as a file on disk. The snack shows
  // the base name, memory.bin, without the folders.
  runTask(big->stageAttachment({QStringLiteral("/in/memory.bin"), cap + "z"}));
  EXPECT_EQ(big->attachments().size(), 1);
  EXPECT_EQ(ui.snacks.last().text,
            QStringLiteral("memory.bin is larger than 32 MiB, the file-attach limit"));
}

TEST(CopyPickedFileCapped, CountsTheBytesCopied) {
  QTemporaryDir dir;
  const QString source = dir.filePath("grows.bin");
  {
    // The inner block closes the file, which writes out what is still buffered. Without it the
    // copy below could see fewer than 200000 bytes.
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(200000, 'g'));
  }
  // The length was read as within the cap; the file is larger when copied.
  const QString target = dir.filePath("staged/grows.bin");
  // The cap applies to the bytes actually copied, so a file that grew after its size was read is
  // still stopped. What had been written so far is removed, since a cut-off file at the target
  // could be taken for a finished copy.
  EXPECT_THROW(copyPickedFileCapped({source, std::nullopt}, target, 150000), AttachTooLargeError);
  EXPECT_FALSE(QFile::exists(target));
  // A cap equal to the size passes, and the number of bytes copied is returned. Nothing in the
  // test creates the folder "staged"; the function does.
  EXPECT_EQ(copyPickedFileCapped({source, std::nullopt}, target, 200000), 200000);
  EXPECT_EQ(QFileInfo(target).size(), 200000);
  EXPECT_THROW(copyPickedFileCapped({dir.filePath("missing"), std::nullopt},
                                    dir.filePath("staged/missing"), 10),
               FileWriteError);
  EXPECT_FALSE(QFile::exists(dir.filePath("staged/missing")));
}

TEST_F(ComposeSessionTest, DroppedFilesAttachOneAfterTheOtherAndFailuresAreShown) {
  auto session = open(draftFor(netmail));
  QStringList seen;
  bool busyDuring = false;
  // Takes the place of the real attach flow. The lambda is a coroutine using captured references,
  // so it is kept in a named variable that lives until runTask has returned; the closure must not
  // be destroyed while the task runs.
  auto flow = [&](PickedFile file) -> QCoro::Task<> {
    busyDuring = session->busy();
    seen.append(file.path);
    if (file.path.endsWith(QStringLiteral("bad.txt"))) throw StateError(QStringLiteral("boom"));
    co_return;
  };
  // With false as the last argument the composer is not on top, and the drop is ignored without a
  // call to flow.
  runTask(session->attachDropped({{QStringLiteral("/x/not-on-top")}}, flow, false));
  EXPECT_TRUE(seen.isEmpty());
  // The failing file comes first, so seeing good.txt in the list proves that one failure does not
  // end the rest of the drop.
  runTask(session->attachDropped({{QStringLiteral("/x/bad.txt")}, {QStringLiteral("/x/good.txt")}},
                                 flow, true));
  EXPECT_EQ(seen, (QStringList{"/x/bad.txt", "/x/good.txt"}));
  EXPECT_TRUE(busyDuring);
  EXPECT_FALSE(session->busy());
  // The error is shown under the base name of its file. It is the last snack because good.txt
  // shows none of its own here.
  EXPECT_EQ(ui.snacks.last().text, QStringLiteral("Error: bad.txt: boom"));
}

// ---- sending

TEST_F(ComposeSessionTest, ADoublePressQueuesOnce) {
  QPromise<void> gate;
  gate.start();
  service.gate = gate.future();
  auto session = open(draftFor(echo));
  // Runs up to the gate and stays there. op is already sending at this point, which is what keeps
  // the following calls out.
  QCoro::Task<> first = session->send();
  EXPECT_EQ(session->op(), ComposeOp::sending);
  EXPECT_TRUE(session->sendSpinner());
  // The gate is still shut, so this can return only because the second send gives up at once. If
  // it queued up behind the first, runTask would wait here without end.
  runTask(session->send());
  runTask(session->saveDraft());
  EXPECT_TRUE(drafts.upserts.isEmpty());
  gate.finish();
  runTask(std::move(first));
  EXPECT_EQ(service.queued.size(), 1);
  EXPECT_EQ(session->op(), ComposeOp::idle);
  EXPECT_FALSE(session->sendSpinner());
}

// The send checks in a fixed order: service, subject, address, file request to the uplink, terms.
// Several cases break two rules at once and expect the snack of the earlier one: a blank subject
// with a bad address reports the subject.
TEST_F(ComposeSessionTest, ChecksStopTheSendInOrder) {
  struct Case {
    const char* name;
    std::function<void(ComposeSession&)> setUp;
    qint64 groupId;
    std::optional<QString> snack;  // none: nothing shown
    bool withService = true;
    std::optional<bool> terms = true;
    bool termsAccepted = true;
  };
  const QString invalid =
      QStringLiteral("Netmail needs a valid address, e.g. 2:9999/100.1, 9999/100, 100.1 or .1");
  const QString toBoss = lookupAppLocalizations("en").composeFileRequestToBoss();
  ASSERT_TRUE(
      toBoss.startsWith(QStringLiteral("A file request to your own uplink goes as a .req")));
  const Case cases[] = {
      {"no service, even with no subject", [](ComposeSession& s) { s.setSubjectText(QString()); },
       echo, std::nullopt, false},
      {"spaces for a subject, before the address",
       [](ComposeSession& s) {
         s.setSubjectText(QStringLiteral("   "));
         s.setAddressText(QStringLiteral("nowhere"));
       },
       netmail, QStringLiteral("Subject is required")},
      {"an address that does not parse, before the file request",
       [](ComposeSession& s) {
         // This bit marks a file request. It is added to the attributes already set, and together
         // with an address that does not parse it shows that the address is reported first.
         s.setAttrs(s.attrs() | 0x0800);
         s.setAddressText(QStringLiteral("nowhere"));
       },
       netmail, invalid},
      {"a file request to the uplink",
       [](ComposeSession& s) {
         // 9:999/10 is the uplink in serverConfig(), so the request is stopped with the hint about
         // .req files.
         s.setAttrs(s.attrs() | 0x0800);
         s.setAddressText(QStringLiteral("9:999/10"));
       },
       netmail, toBoss},
      {"terms declined", [](ComposeSession&) {}, echo, std::nullopt, true, false, false},
      {"terms dismissed", [](ComposeSession&) {}, echo, std::nullopt, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ui = FakeUi();
    ui.termsAnswer = c.terms;
    // A PrefsStore of its own for each case, because the fixture's one has the terms accepted
    // already and could not show the prompt.
    PrefsStore fresh;
    if (c.termsAccepted) runTask(fresh.setUgcTermsAccepted());
    withService = c.withService;
    ComposeSessionPorts ports{.ui = ui,
                              .drafts = drafts,
                              .groups = groups,
                              .prefs = fresh,
                              .service = withService ? &service : nullptr,
                              .engine = &engine};
    ComposeSessionOptions options;
    options.attachmentsRoot = root;
    options.server = serverConfig();
    // A stopped send must leave the session as usable as before: idle, not committed and not
    // closed. The checks after the send look at each of these.
    ComposeSession session(draftFor(c.groupId), ports, options);
    c.setUp(session);
    runTask(session.send());
    EXPECT_TRUE(service.queued.isEmpty()) << c.name;
    EXPECT_EQ(session.op(), ComposeOp::idle) << c.name;
    EXPECT_FALSE(session.committed()) << c.name;
    EXPECT_EQ(ui.closes, 0) << c.name;
    EXPECT_EQ(ui.snackTexts(), c.snack ? QStringList{*c.snack} : QStringList()) << c.name;
    // The terms are asked for once in the two cases where they were not accepted and not at all
    // elsewhere. With no service the send ends before it could get there.
    EXPECT_EQ(ui.termsAsks, c.termsAccepted || !c.withService ? 0 : 1) << c.name;
  }
}

TEST_F(ComposeSessionTest, NetmailAddressIsCompletedAndFileRequestsToAPointGo) {
  auto session = open(draftFor(netmail));
  // The completed address is also written back into the field, so the user sees 9:999/100.1, the
  // address the message really goes to.
  session->setAddressText(QStringLiteral("100.1"));
  runTask(session->send());
  ASSERT_EQ(service.queued.size(), 1);
  EXPECT_EQ(session->addressText(), QStringLiteral("9:999/100.1"));
  EXPECT_EQ(service.queued[0].to().ftn(), addr("9:999/100.1"));
  EXPECT_EQ(service.queued[0].to().raw(), std::nullopt);

  auto toPoint = open(draftFor(netmail));
  toPoint->setAttrs(0x0801);
  // 9:999/10.1 is a point below the uplink 9:999/10. The file request rule compares the whole
  // address, so this one is not the uplink and may be queued.
  toPoint->setAddressText(QStringLiteral("9:999/10.1"));
  runTask(toPoint->send());
  EXPECT_EQ(service.queued.size(), 2);

  auto toEcho = open(draftFor(echo));
  // In echomail the address is not checked, and text that does not parse must not stop the send.
  // The addressee keeps the name and has no address, though the opened draft had one.
  toEcho->setAddressText(QStringLiteral("garbage"));
  runTask(toEcho->send());
  ASSERT_EQ(service.queued.size(), 3);
  EXPECT_EQ(service.queued[2].to().ftn(), std::nullopt);
  EXPECT_EQ(service.queued[2].to().name(), QStringLiteral("Bob"));
}

TEST_F(ComposeSessionTest, OverquotingAtSend) {
  // The first quote is four levels deep, the second one level. Deleting removes the deep line
  // together with the blank line after it, so the pruned text starts at " A> fine".
  const QString body = QStringLiteral(" A>>>> too deep\n\n A> fine\n\nMine.");
  const QString pruned = QStringLiteral(" A> fine\n\nMine.");
  struct Case {
    const char* name;
    OverquotingAction action;
    std::optional<OverquoteChoice> answer;
    int asks;
    bool queued;
    QString sent;
  };
  const Case cases[] = {
      {"none", OverquotingAction::none, std::nullopt, 0, true, body},
      {"autoDelete", OverquotingAction::autoDelete, std::nullopt, 0, true, pruned},
      {"ask, Cancel", OverquotingAction::ask, std::nullopt, 1, false, QString()},
      {"ask, Send as-is", OverquotingAction::ask, OverquoteChoice::sendAsIs, 1, true, body},
      {"ask, Delete", OverquotingAction::ask, OverquoteChoice::deleteLines, 1, true, pruned},
  };
  for (const Case& c : cases) {
    ui = FakeUi();
    ui.overquoteAnswer = c.answer;
    service.queued.clear();
    // The setting is stored in the fixture's preferences and stays between rounds, so each round
    // writes its own value.
    runTask(prefs.setOverquotingAction(c.action));
    auto session = open(draftFor(echo, body));
    runTask(session->send());
    EXPECT_EQ(ui.overquoteAsks, c.asks) << c.name;
    ASSERT_EQ(service.queued.size(), c.queued ? 1 : 0) << c.name;
    if (c.queued) {
      EXPECT_EQ(service.queued[0].text(), c.sent) << c.name;
      // Deleted quotes are gone from the field too, not just from the copy that was sent. If
      // queueing failed afterwards, the user would see the text as it was tried. A cancelled
      // dialog leaves the field untouched.
      EXPECT_EQ(session->bodyText(), c.sent) << c.name;
    } else {
      EXPECT_EQ(session->bodyText(), body) << c.name;
    }
  }
}

TEST_F(ComposeSessionTest, SentDraftCarriesTheFieldsAndTheHeldParts) {
  const QString block = uueBlock(QStringLiteral("pic.png"), "png!");
  // The block is taken out of the text at opening and joined to it again for sending. The queued
  // text is the same as the one opened, so nothing was lost or moved on the way.
  auto session = open(draftFor(echo, QStringLiteral("Text.\n\n") + block));
  session->setSubjectText(QStringLiteral("  New subject "));
  session->setTemplateId(std::nullopt);
  session->setSendUtf8(true);
  runTask(session->send());
  ASSERT_EQ(service.queued.size(), 1);
  // Refers into service.queued, so nothing may be queued while d is in use.
  const Draft& d = service.queued[0];
  EXPECT_EQ(d.subject(), QStringLiteral("New subject"));
  EXPECT_EQ(d.text(), QStringLiteral("Text.\n\n") + block);
  EXPECT_EQ(d.templateId(), std::nullopt);
  EXPECT_TRUE(d.sendUtf8());
  EXPECT_EQ(d.flags(), (QSet<QString>{"DIR", "CFM"}));
  EXPECT_TRUE(session->committed());
}

TEST_F(ComposeSessionTest, SuccessSnacksAndExchanges) {
  struct Case {
    const char* name;
    bool engine;
    bool sendImmediately;
    const char* text;
    bool action;
    int enqueued;
  };
  // An action is offered only where it can do something: there must be an engine, and the exchange
  // must not have started already. Without an engine the same text is shown but without "Exchange
  // now".
  const Case cases[] = {
      {"engine, send at once", true, true, "Sending…", false, 1},
      {"engine, not at once", true, false, "Queued — sends on the next mail exchange", true, 0},
      {"no engine", false, true, "Queued — sends on the next mail exchange", false, 0},
  };
  for (const Case& c : cases) {
    ui = FakeUi();
    engine.enqueued.clear();
    invalidated.clear();
    withEngine = c.engine;
    runTask(prefs.setSendImmediately(c.sendImmediately));
    auto session = open(draftFor(echo));
    runTask(session->send());
    // The outbox count is refreshed once for each queued message, whether or not an exchange
    // follows.
    EXPECT_EQ(invalidated, QList<qint64>{server}) << c.name;
    EXPECT_EQ(engine.enqueued.size(), c.enqueued) << c.name;
    ASSERT_EQ(ui.snacks.size(), 1) << c.name;
    EXPECT_EQ(ui.snacks[0].text, QString::fromUtf8(c.text)) << c.name;
    EXPECT_EQ(!ui.snacks[0].actionLabel.isEmpty(), c.action) << c.name;
    EXPECT_EQ(ui.closes, 1) << c.name;
    if (c.action) {
      EXPECT_EQ(ui.snacks[0].actionLabel, QStringLiteral("Exchange now"));
      // Pressing the action is what asks for the exchange. Before it enqueued was empty, as the
      // case expects 0.
      ui.snacks[0].action();
      EXPECT_EQ(engine.enqueued, QList<qint64>{server});
    }
  }
}

TEST_F(ComposeSessionTest, AFailedQueueingStaysOpenIdleAndKeepsTheStoredDraftsFiles) {
  const DraftFile own = savedFile(QStringLiteral("own.txt"));
  const DraftFile other = savedFile(QStringLiteral("other.txt"));
  service.failWith = QStringLiteral("outbound spool collision: x.pkt already queued");
  auto session = open(draftFor(netmail, "Text", {own, other}, 12));
  // The removal is only noted, as the draft is stored. The send then fails, so the note must not
  // be acted on: draft 12 still lists both files.
  session->removeAttachment(other);
  runTask(session->send());
  EXPECT_EQ(ui.snackTexts(),
            QStringList{"Could not queue: outbound spool collision: x.pkt already queued"});
  EXPECT_EQ(session->op(), ComposeOp::idle);
  EXPECT_FALSE(session->sendSpinner());
  EXPECT_FALSE(session->committed());
  EXPECT_EQ(ui.closes, 0);
  EXPECT_TRUE(invalidated.isEmpty());
  // The failed send did not commit the session, so it cleans up like one that was abandoned. Only
  // copies made in the session may go, and here there are none.
  session.reset();
  EXPECT_TRUE(stored(own));
  EXPECT_TRUE(stored(other));

  // The posting-address error names its folder.
  ui = FakeUi();
  auto imap = open(draftFor(echo));
  service.failWith.reset();
  service.gate.reset();
  // An ArgumentError stands for that error type in this fixture's classifier.
  struct Thrower : FakeService {
    QCoro::Task<> queueForSend(Draft) override {
      throw ArgumentError(QStringLiteral("Synchronet Sysops"));
      co_return;
    }
  } thrower;
  ComposeSessionPorts ports{
      .ui = ui,
      .drafts = drafts,
      .groups = groups,
      .prefs = prefs,
      .service = &thrower,
      .postingAddressUnknownArea = [](const std::exception_ptr& e) -> std::optional<QString> {
        try {
          std::rethrow_exception(e);
        } catch (const ArgumentError& a) {
          return a.message();
        } catch (...) {
          return std::nullopt;
        }
      }};
  // The options are empty: an echo draft without files needs neither an attachments folder nor a
  // server for this path. The snack starts with the area name that the classifier took out of the
  // error.
  ComposeSession posting(draftFor(echo), ports, {});
  runTask(posting.send());
  EXPECT_EQ(ui.snackTexts(),
            QStringList{"Synchronet Sysops: its posting address is not known yet — sync this "
                        "area once, then send again"});
}

TEST_F(ComposeSessionTest, AnUnexpectedErrorInTheChecksResetsTheLatchAndPassesOn) {
  // The group lookup is part of the checks before queueing. An error there is not a refused
  // message, so it goes on to the caller without a snack. The latch must still be released, or no
  // later send or save would get through.
  struct BrokenGroups : lw::testing::FakeGroupRepository {
    QCoro::Task<std::optional<Group>> getById(qint64) override {
      throw StateError(QStringLiteral("database is locked"));
      co_return std::nullopt;
    }
  } broken;
  ComposeSessionPorts ports{
      .ui = ui, .drafts = drafts, .groups = broken, .prefs = prefs, .service = &service};
  ComposeSession session(draftFor(echo), ports, {});
  EXPECT_THROW(runTask(session.send()), StateError);
  EXPECT_EQ(session.op(), ComposeOp::idle);
  EXPECT_FALSE(session.committed());
  EXPECT_TRUE(ui.snacks.isEmpty());
  EXPECT_TRUE(service.queued.isEmpty());
}

// ---- the session over the real compose service and store

class ComposeSessionStoreTest : public ::testing::Test {
 protected:
  // Declared first so that it is destroyed last: the store must have closed its database before
  // the folder that holds the file is removed.
  QTemporaryDir dir;
  DriftMailStore store{std::make_unique<LarkwingDatabase>(dir.filePath("larkwing.db"))};
  QString root = dir.filePath("attachments");
  QString spool = dir.filePath("spool");
  // Counted up by the serial function handed to the service, so names built from it are repeatable
  // within a test and differ from one message to the next.
  quint32 serial = 0x65f00000;
  std::unique_ptr<DefaultComposeService> service;
  FakeUi ui;
  PrefsStore prefs;
  qint64 server = 0, netmail = 0, echo = 0;

  void SetUp() override {
    // The log belongs to the process and not to the fixture. Without clearing it, lines of an
    // earlier test could satisfy the check for the failed local copy.
    DiagnosticsLog::clearForTesting();
    runTask(seedDefaultComposeTemplate(store.composeTemplates()));
    runTask(prefs.setUgcTermsAccepted());
    // The server comes before the groups because their rows carry the id it returns.
    server = addServer(QStringLiteral("CP866"));
    netmail = addGroup(server, QStringLiteral("NetMail"), GroupKind::netmail);
    echo = addGroup(server, QStringLiteral("RU.TEST"), GroupKind::echo);
    ComposeServiceOptions options;
    options.attachmentsRoot = root;
    options.spoolRoot = spool;
    // Lower-case hex, filled with zeros to eight digits. The first call gives "65f00000", the next
    // "65f00001".
    options.serial = [this] { return QString::number(serial++, 16).rightJustified(8, u'0'); };
    service = std::make_unique<DefaultComposeService>(
        ComposeServicePorts{store.servers(), store.composeTemplates(), store.groups(),
                            store.messages(), store.drafts(), store.spool(), store.attachments(),
                            store.addressBook(), store.dupeIndex(), store.syncStates()},
        std::move(options));
  }

  qint64 addServer(const QString& charset) {
    ServerConfig::Fields f;
    f.name = QStringLiteral("Uplink ") + charset;
    f.kind = ServerKind::ftn;
    f.defaultCharset = charset;
    f.identity = NodeIdentity(addr("2:5020/1042.7"));
    f.uplink = addr("2:5020/1042");
    return runTask(store.servers().upsert(ServerConfig(f)));
  }
  qint64 addGroup(qint64 serverId, const QString& name, GroupKind kind,
                  std::optional<QString> charset = std::nullopt) {
    Group::Fields f;
    f.serverId = serverId;
    f.name = name;
    f.kind = kind;
    f.subscribed = true;
    f.visible = true;
    f.charsetOverride = std::move(charset);
    return runTask(store.groups().upsert(Group(f)));
  }
  // An id of 0 stands for the fixture's own group or server, so most tests give just the text.
  Draft echoDraft(const QString& text, qint64 groupId = 0, qint64 serverId = 0) {
    Draft::Fields f;
    f.serverId = serverId ? serverId : server;
    f.groupId = groupId ? groupId : echo;
    f.to = MessageAddressee(QStringLiteral("All"));
    f.subject = QStringLiteral("Notes");
    f.text = text;
    return Draft(f);
  }
  // No engine is passed, so a successful send says "Queued" and offers no action. The server is
  // read from the store by the draft's id, which must name a stored one for short addresses to be
  // completed.
  std::unique_ptr<ComposeSession> open(const Draft& draft) {
    ComposeSessionPorts ports{.ui = ui,
                              .drafts = store.drafts(),
                              .groups = store.groups(),
                              .prefs = prefs,
                              .service = service.get()};
    ComposeSessionOptions options;
    options.attachmentsRoot = root;
    options.server = runTask(store.servers().getById(draft.serverId()));
    return std::make_unique<ComposeSession>(draft, ports, std::move(options));
  }
  // The first value of the watch is the list as it is now, so a read straight after a save shows
  // the result.
  QList<Draft> savedDrafts() { return runTask(firstValue(store.drafts().watchAll())); }
  // Runs on the database worker, where the connection lives, and waits for the end. The statement
  // is captured by value because it is used there and not in this call.
  void exec(const QString& sql) {
    runTask(store.database().worker().run([sql](SqlConnection& c) { c.execute(sql); }));
  }
  // Sorted by name, so two listings can be compared directly to show that nothing was added. While
  // the folder does not exist the list is empty, which is what the first send of a test starts
  // from.
  QStringList spooled(qint64 serverId = 0) const {
    return QDir(QDir(spool).filePath(QStringLiteral("server_") +
                                     QString::number(serverId ? serverId : server)))
        .entryList(QDir::Files, QDir::Name);
  }
  // The text of the one message of a spooled packet, its lines ended by LF.
  QString packetText(const QString& name) {
    QFile f(QDir(QDir(spool).filePath(QStringLiteral("server_") + QString::number(server)))
                .filePath(name));
    // An EXPECT and not an ASSERT, because the function returns a value and ASSERT needs void.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    const PktFile pkt = readPkt(f.readAll());
    EXPECT_EQ(pkt.messages().size(), 1);
    // Latin-1 turns each byte into one character, so nothing is lost in decoding. This is enough
    // for finding ASCII text, but Cyrillic text would not be readable in the result.
    return QString::fromLatin1(pkt.messages().first().text()).replace(u'\r', u'\n');
  }
};

TEST_F(ComposeSessionStoreTest, StagedFilesTravelWithTheNetmail) {
  const std::unique_ptr<ComposeSession> owned = open(runTask(service->prepareNew(netmail)));
  ComposeSession& session = *owned;
  session.setToText(QStringLiteral("Sysop"));
  // Zone and net come from the identity 2:5020/1042.7, so "1042" becomes 2:5020/1042 when the
  // message is sent.
  session.setAddressText(QStringLiteral("1042"));
  const QString source = dir.filePath("picked/Report 2024.txt");
  QDir().mkpath(QFileInfo(source).absolutePath());
  {
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("quarterly numbers");
  }
  runTask(session.stageAttachment({source, std::nullopt}));
  ASSERT_EQ(session.attachments().size(), 1);
  // The path is taken while the file is still in the list, to check after the send that the
  // staging area no longer holds it.
  const QString staged = QDir(root).filePath(session.attachments()[0].storedRel());
  EXPECT_EQ(session.subjectText(), QStringLiteral("Report_2024.txt"));
  session.setBodyKeepingCursor(QStringLiteral("Here it is."));
  runTask(session.send());

  EXPECT_EQ(ui.snackTexts(),
            (QStringList{"Attached Report_2024.txt", "Queued — sends on the next mail exchange"}));
  EXPECT_EQ(ui.closes, 1);
  EXPECT_EQ(session.addressText(), QStringLiteral("2:5020/1042"));
  // Two files are expected in the spool: the packet and the attachment. The attachment's name
  // starts with "att-" and ends with its number in the message and its wire name.
  const QStringList files = spooled();
  ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
  const qsizetype attached = std::count_if(files.begin(), files.end(), [](const QString& n) {
    return n.startsWith(QStringLiteral("att-")) && n.endsWith(QStringLiteral("-1-Report_2024.txt"));
  });
  EXPECT_EQ(attached, 1) << files.join(u' ').toStdString();
  EXPECT_FALSE(QFile::exists(staged));
  // Disposal after a send finds the staged copy already gone and has to accept that.
  session.dispose();
}

// An upload link, a quote and a UUE block held apart stand once in what is saved and sent,
// whatever put the field's render back into the field before.
TEST_F(ComposeSessionStoreTest, HeldApartTextsAppearOnceInTheSavedDraftAndThePacket) {
  const QString link = QStringLiteral("https://up.example.net/f/a1b2c3/report.pdf");
  const QString aside = QStringLiteral(" AB> a quote held apart");
  const QString block = uueBlock(QStringLiteral("pic.bin"), QByteArray(100, 'x'));
  const QString body = QStringLiteral("Hello All.\n\n AS>>>> a deep quote\n\nMy answer.");
  using Step = std::function<void(std::unique_ptr<ComposeSession>&)>;
  const Step refusedSend = [&](std::unique_ptr<ComposeSession>& s) {
    // 72 bytes are one more than the subject field holds. The real service refuses the message
    // after the session has built its text, which is the moment when the render could slip back
    // into the field.
    s->setSubjectText(QString(72, u'x'));
    runTask(s->send());
    // ASSERT inside the lambda leaves just the lambda. The round goes on after it, with the test
    // marked as failed.
    ASSERT_FALSE(ui.snackTexts().isEmpty());
    EXPECT_TRUE(ui.snackTexts().last().startsWith(
        QStringLiteral("Could not queue: subject is 72 bytes in ")))
        << ui.snackTexts().last().toStdString();
    // A subject that fits is put back, or the second send would be refused as well.
    s->setSubjectText(QStringLiteral("Notes"));
  };
  struct Case {
    const char* name;
    Step step;
  };
  const Case cases[] = {
      {"as composed", [](std::unique_ptr<ComposeSession>&) {}},
      {"after Delete overquoting",
       [](std::unique_ptr<ComposeSession>& s) { s->deleteOverquoting(4); }},
      {"after a refused send", refusedSend},
      {"after overquoting deleted at a refused send",
       [&](std::unique_ptr<ComposeSession>& s) {
         // The quotes are deleted during the send, before queueing refuses the message. The held
         // texts must come through that change of the field without being doubled.
         runTask(prefs.setOverquotingAction(OverquotingAction::autoDelete));
         refusedSend(s);
       }},
      {"after a save and reopen",
       [&](std::unique_ptr<ComposeSession>& s) {
         runTask(s->saveDraft());
         const QList<Draft> saved = savedDrafts();
         ASSERT_EQ(saved.size(), 1);
         s = open(saved[0]);
       }},
  };
  for (const Case& c : cases) {
    for (const bool viaSend : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (viaSend ? ", sent" : ", saved"));
      // The database is shared by all rounds. Drafts of earlier ones are removed because each
      // saving round expects to find exactly one.
      for (const Draft& d : savedDrafts()) runTask(store.drafts().remove(d.id()));
      // One of the steps switches this to autoDelete, so each round starts by setting it back.
      runTask(prefs.setOverquotingAction(OverquotingAction::ask));
      ui = FakeUi();
      // The body has a quote four levels deep, and with the ask setting the send stops at the
      // dialog. The default answer is empty, which would cancel the send.
      ui.overquoteAnswer = OverquoteChoice::sendAsIs;
      std::unique_ptr<ComposeSession> session = open(echoDraft(body));
      session->insertAttachmentPart(link);
      session->insertAttachmentPart(aside);
      session->insertAttachmentPart(block);
      c.step(session);
      QString out;
      if (viaSend) {
        // The spool keeps the packets of earlier rounds, so the new packet is found by taking the
        // old names away from the new listing.
        const QStringList before = spooled();
        runTask(session->send());
        QStringList added = spooled();
        for (const QString& name : before) added.removeAll(name);
        ASSERT_EQ(added.size(), 1) << ui.snackTexts().join(u'|').toStdString();
        out = packetText(added[0]);
      } else {
        runTask(session->saveDraft());
        const QList<Draft> saved = savedDrafts();
        ASSERT_EQ(saved.size(), 1);
        out = saved[0].text();
      }
      // The block is looked for by its first line. One occurrence is right; 0 means the text was
      // lost, 2 that it stands in the field and was added again as a held part.
      for (const QString& held : {link, aside, QStringLiteral("begin 644 pic.bin")}) {
        EXPECT_EQ(out.count(held), 1) << held.toStdString() << " in:\n" << out.toStdString();
      }
    }
  }
}

// The packet is spooled but the local copy cannot be stored: the text stays in its draft and in
// the composer, the user is told, and sending again spools nothing more; it only files the copy.
TEST_F(ComposeSessionStoreTest, AQueuedMessageWhoseCopyFailedKeepsItsDraftAndIsNotQueuedAgain) {
  runTask(store.drafts().upsert(echoDraft(QStringLiteral("Only here."))));
  const Draft saved = savedDrafts().at(0);
  // Inserts into messages fail from here on while the other tables still work. The packet can
  // therefore be spooled and the draft updated, and just the local copy cannot be stored.
  exec(
      QStringLiteral("CREATE TRIGGER disk_full BEFORE INSERT ON messages BEGIN "
                     "SELECT RAISE(FAIL, 'database or disk is full'); END"));
  auto session = open(saved);
  runTask(session->send());
  const QStringList queued = spooled();
  EXPECT_EQ(queued.size(), 1);
  ASSERT_EQ(ui.snackTexts().size(), 1);
  const QString notice = ui.snackTexts()[0];
  EXPECT_TRUE(notice.startsWith(QStringLiteral("Queued, but storing the local copy failed: ")))
      << notice.toStdString();
  EXPECT_TRUE(notice.contains(QStringLiteral("database or disk is full"))) << notice.toStdString();
  EXPECT_TRUE(notice.endsWith(QStringLiteral(" — the draft is kept"))) << notice.toStdString();
  EXPECT_EQ(ui.closes, 0);
  EXPECT_EQ(session->op(), ComposeOp::idle);
  EXPECT_FALSE(session->committed());
  // The draft may go only once the copy is stored, because until then it is the one place in the
  // store where the user can still read the text.
  ASSERT_EQ(savedDrafts().size(), 1);
  EXPECT_EQ(savedDrafts()[0].text(), QStringLiteral("Only here."));
  EXPECT_TRUE(DiagnosticsLog::lines().join(u'\n').contains(
      QStringLiteral("larkwing: storing the local copy failed: ")));

  runTask(session->send());
  EXPECT_EQ(spooled(), queued);
  EXPECT_EQ(ui.snackTexts(), (QStringList{notice, notice}));
  // The kept draft opened again is not queued a second time either.
  ui = FakeUi();
  // The draft value was read before the first send, so it cannot carry a sign of the queueing.
  // That the packet is not written again must come from the record kept in the store under its id.
  auto reopened = open(saved);
  runTask(reopened->send());
  EXPECT_EQ(spooled(), queued);
  EXPECT_EQ(ui.snackTexts(), QStringList{notice});
  EXPECT_EQ(savedDrafts().size(), 1);

  // Once the copy can be stored, sending the kept draft files it and closes, still spooling
  // nothing more.
  exec(QStringLiteral("DROP TRIGGER disk_full"));
  // The same composer that has just failed is used again, so a failed try leaves it able to
  // finish. The draft is removed now that the copy exists.
  runTask(reopened->send());
  EXPECT_EQ(spooled(), queued);
  EXPECT_EQ(ui.closes, 1);
  EXPECT_TRUE(savedDrafts().isEmpty());
}

// An unsaved message queued without its local copy, then saved from the close prompt: the new
// draft holds the record, so sending it later (from a new composer, as after a restart) files the
// copy and spools nothing more.
TEST_F(ComposeSessionStoreTest, AnUnsavedMessageQueuedWithoutItsCopyIsSavedWithItsRecord) {
  exec(
      QStringLiteral("CREATE TRIGGER disk_full BEFORE INSERT ON messages BEGIN "
                     "SELECT RAISE(FAIL, 'database or disk is full'); END"));
  auto session = open(echoDraft(QStringLiteral("Only here.")));
  runTask(session->send());
  const QStringList queued = spooled();
  ASSERT_EQ(queued.size(), 1);
  // There is no stored draft yet to hold a record, so the session itself has to know that the
  // packet was already spooled.
  runTask(session->send());
  EXPECT_EQ(spooled(), queued);
  runTask(session->saveDraft());
  EXPECT_EQ(ui.closes, 1);
  const QList<Draft> saved = savedDrafts();
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved[0].text(), QStringLiteral("Only here."));
  // The record names the spooled packet and has no copy id yet. With it a later send can tell that
  // storing the copy is all that is left to do.
  const std::optional<QueuedDraft> mark = runTask(store.drafts().queuedMark(saved[0].id()));
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->artifactName, queued[0]);
  EXPECT_EQ(mark->copyId, std::nullopt);

  ui = FakeUi();
  auto reopened = open(saved[0]);
  runTask(reopened->send());
  EXPECT_EQ(spooled(), queued);
  // The trigger is still in place, so the try fails again and the composer stays open, but again
  // without a second packet.
  EXPECT_EQ(ui.closes, 0) << "the copy still cannot be stored";
  exec(QStringLiteral("DROP TRIGGER disk_full"));
  runTask(reopened->send());
  EXPECT_EQ(spooled(), queued);
  EXPECT_EQ(ui.closes, 1);
  EXPECT_TRUE(savedDrafts().isEmpty());
  // One message in the area after four sends: the copy was filed a single time, by the last of
  // them.
  EXPECT_EQ(runTask(store.messages().getPage(echo, 100, MessageOrder::byArrival)).items.size(), 1);
}

// With a blank charset override the server's charset applies: the probe warns exactly when
// queueing refuses the subject.
TEST_F(ComposeSessionStoreTest, TheProbeAgreesWithQueueingUnderABlankCharsetOverride) {
  const QList<ComposeTemplate> templates = runTask(store.composeTemplates().getAll());
  for (const QString& charset : {QStringLiteral("UTF-8"), QStringLiteral("CP866")}) {
    const qint64 serverId = addServer(charset);
    const ServerConfig config = *runTask(store.servers().getById(serverId));
    // One override is empty and one is two spaces; both must count as not set. The length goes
    // into the group name, which keeps the two groups apart: RU.BLANK0 and RU.BLANK2.
    for (const QString& blank : {QString(), QStringLiteral("  ")}) {
      const Group area = *runTask(store.groups().getById(
          addGroup(serverId, QStringLiteral("RU.BLANK") + QString::number(blank.size()),
                   GroupKind::echo, blank)));
      const ComposeTemplate tmpl = resolveComposeTemplateIn(templates, &config, &area);
      // 71 is the largest size that fits, 72 the first that does not, and 80 lies clearly beyond.
      for (const int bytes : {71, 72, 80}) {
        SCOPED_TRACE(charset.toStdString() + " override '" + blank.toStdString() + "' " +
                     std::to_string(bytes));
        // Cyrillic letters: two bytes each in UTF-8, one in CP866.
        const QChar zhe(0x0416);
        // Builds a subject of exactly the wanted size on the wire. For 71 bytes in UTF-8 that is
        // 35 letters with 70 bytes and one "x"; in CP866 it is 71 letters.
        const QString subject = charset == u"UTF-8"
                                    ? QString(bytes / 2, zhe) + QString(bytes % 2, u'x')
                                    : QString(bytes, zhe);
        const ComposeWireVerdict verdict =
            composeWireProbe(QStringLiteral("Text."), area, false, std::nullopt, false, config,
                             subject, tmpl, QStringLiteral("All"));
        EXPECT_EQ(verdict.charsetName, charset);
        // Stays as it is when queueing succeeds and is replaced by the message when it throws, so
        // one variable covers both outcomes.
        std::string refusal = "queued";
        Draft draft = echoDraft(QStringLiteral("Text."), area.id(), serverId);
        draft = draft.copyWith({.subject = subject});
        try {
          runTask(service->queueForSend(draft));
        } catch (const Error& e) {
          refusal = e.message().toStdString();
        }
        if (bytes <= kSubjectWireBytes) {
          EXPECT_EQ(verdict.overflow, std::nullopt);
          EXPECT_EQ(refusal, "queued");
        } else {
          EXPECT_EQ(verdict.overflow, (SubjectWireOverflow{bytes, charset}));
          // rfind with position 0 can only match at the start, so this tests for a prefix. The
          // rest of the refusal after the semicolon is not compared.
          EXPECT_EQ(refusal.rfind("subject is " + std::to_string(bytes) + " bytes in " +
                                      charset.toStdString() + ";",
                                  0),
                    0u)
              << refusal;
        }
      }
    }
  }
}

// ---- the wire probe

TEST_F(ComposeSessionTest, ParentCharsetComesFromTheAnsweredBody) {
  lw::testing::FakeMessageRepository messages;
  // The stored messages differ only in their kludges, so a difference in the result can come from
  // nothing else.
  auto stored = [&](QList<FtnKludge> kludges) {
    IncomingMessage m(IncomingMessage::Fields{
        .envelope = {.from = MessageAddressee(QStringLiteral("Ann")),
                     .to = MessageAddressee(QStringLiteral("Bob")),
                     .subject = QStringLiteral("Hi")},
        .serverId = server,
        .body = EncodedText(QStringLiteral("text"), "text", QStringLiteral("CP866")),
        .extras = FtnMessageExtras(FtnMessageExtras::Fields{.kludges = kludges}),
    });
    return messages.store(echo, m);
  };
  const qint64 latin = stored({{QStringLiteral("CHRS"), {QStringLiteral("LATIN-1 2")}}});
  // Its body is marked as CP866, but there is no CHRS line. The session counts that as no evidence
  // and leaves the parent's charset unset.
  const qint64 plain = stored({});
  auto replyTo = [&](std::optional<qint64> id) {
    Draft::Fields f = draftFor(echo).fields();
    f.replyTo = id;
    return open(Draft(f));
  };
  auto session = replyTo(latin);
  // "LATIN-1 2" from the CHRS line is turned into the canonical codec name ISO-8859-1. The later
  // comparisons work with that form and not with the spelling in the message.
  runTask(session->loadParentCharset(messages));
  EXPECT_EQ(session->parentCharset(), QStringLiteral("ISO-8859-1"));
  auto noEvidence = replyTo(plain);
  runTask(noEvidence->loadParentCharset(messages));
  EXPECT_EQ(noEvidence->parentCharset(), std::nullopt);
  // Reading the answered body now fails. The charset only improves a choice, so the failure leaves
  // it unset and does not stop the composer.
  messages.failBody = {{latin, QStringLiteral("gone")}};
  auto failed = replyTo(latin);
  runTask(failed->loadParentCharset(messages));
  EXPECT_EQ(failed->parentCharset(), std::nullopt);
  auto fresh = replyTo(std::nullopt);
  // A new message answers nothing, so there must be no body read; the count before and after has
  // to be the same.
  const qsizetype reads = messages.bodyReads.size();
  runTask(fresh->loadParentCharset(messages));
  EXPECT_EQ(messages.bodyReads.size(), reads);
}

TEST_F(ComposeSessionTest, SubjectWireProbe) {
  const ServerConfig config = serverConfig();
  const Group net = group(netmail);
  const qint64 utf8Echo = addGroup(QStringLiteral("UTF.ECHO"), GroupKind::echo, "UTF-8");
  const ComposeTemplate plain;
  auto verdict = [&](const QString& subject, const Group& g, bool sendUtf8 = false) {
    return composeWireProbe(QString::fromUtf8("Тело"), g, false, std::nullopt, sendUtf8, config,
                            subject, plain, QStringLiteral("Bob"));
  };
  // The limit is 71 bytes: 71 letters "x" fit and 72 do not, as each takes one byte in CP866.
  const ComposeWireVerdict fits = verdict(QString(71, u'x'), net);
  EXPECT_EQ(fits.overflow, std::nullopt);
  EXPECT_EQ(fits.charsetName, QStringLiteral("CP866"));
  EXPECT_EQ(fits.chrsIdentifier, QStringLiteral("CP866"));
  const ComposeWireVerdict over = verdict(QString(72, u'x'), net);
  ASSERT_TRUE(over.overflow);
  EXPECT_EQ(over.overflow->byteLength, 72);
  EXPECT_EQ(composeSubjectOverflowText(over, lookupAppLocalizations("en")),
            QStringLiteral("Subject too long to send: 72 bytes in CP866 — the FTN field holds 71"));

  // The same 40 letters take 40 bytes in CP866 and 80 in UTF-8. The verdict therefore depends on
  // the group's charset, and on sendUtf8, which leads to UTF-8 even where the group uses CP866.
  const QString cyrillic = QString(40, QChar(0x0416));
  EXPECT_EQ(verdict(cyrillic, net).overflow, std::nullopt);
  const ComposeWireVerdict inUtf8 = verdict(cyrillic, group(utf8Echo));
  ASSERT_TRUE(inUtf8.overflow);
  EXPECT_EQ(inUtf8.overflow->byteLength, 80);
  EXPECT_EQ(inUtf8.overflow->charsetName, QStringLiteral("UTF-8"));
  EXPECT_EQ(inUtf8.chrsIdentifier, QStringLiteral("UTF-8"));
  EXPECT_TRUE(verdict(cyrillic, net, true).overflow.has_value());
}

TEST_F(ComposeSessionTest, ProbeMemoRendersOnlyWhenAnInputChanged) {
  auto session = open(draftFor(netmail));
  const std::optional<Group> net = group(netmail);
  const std::optional<ComposeTemplate> tmpl = ComposeTemplate();
  // Without a template there is nothing to render, so there is no verdict and the counter stays at
  // 0.
  EXPECT_EQ(session->wireVerdict(net, std::nullopt, true), std::nullopt);
  EXPECT_EQ(session->probeMemo().renders(), 0);
  session->wireVerdict(net, tmpl, true);
  session->wireVerdict(net, tmpl, true);
  EXPECT_EQ(session->probeMemo().renders(), 1);
  session->setSubjectText(QStringLiteral("Notes  "));  // the trimmed subject is unchanged
  session->wireVerdict(net, tmpl, true);
  EXPECT_EQ(session->probeMemo().renders(), 1);
  // The count goes from 1 to 2 with the new subject and to 3 with the new body. The parent's
  // charset is set after that, but the call passes false and does not follow it, so the input is
  // the same and 3 remains. With true it becomes part of the input and gives 4.
  session->setSubjectText(QStringLiteral("Other"));
  session->wireVerdict(net, tmpl, true);
  session->setBodyKeepingCursor(QStringLiteral("New body"));
  session->wireVerdict(net, tmpl, true);
  session->setParentCharset(QStringLiteral("LATIN-1"));
  session->wireVerdict(net, tmpl, false);  // not followed: the same input
  EXPECT_EQ(session->probeMemo().renders(), 3);
  session->wireVerdict(net, tmpl, true);
  EXPECT_EQ(session->probeMemo().renders(), 4);
  // A session without a server has no charset to probe with and gives no verdict, even with a
  // group and a template at hand.
  EXPECT_EQ(open(draftFor(netmail), std::nullopt)->wireVerdict(net, tmpl, true), std::nullopt);
}

TEST_F(ComposeSessionTest, CharsetNoteConditions) {
  const ServerConfig config = serverConfig();
  const AppLocalizations& en = lookupAppLocalizations("en");
  // CP866 has no "ü", "ß" or "ö", while Latin-1 has them. That is what lets the charset of the
  // parent win over the group's in the first case.
  const QString body = QString::fromUtf8("Grüße aus Köln");
  struct Case {
    const char* name;
    qint64 groupId;
    // Canonical codec names, as the answered message's evidence gives them.
    std::optional<QString> parent;
    const char* note;  // nullptr: none
  };
  // The override is spelled LATIN-1 and the parent's charset ISO-8859-1. They are the same
  // charset, so no note may appear; comparing the spellings would show a wrong one.
  const qint64 latinNet = addGroup(QStringLiteral("LatinMail"), GroupKind::netmail, "LATIN-1");
  // A note appears when the message takes the parent's charset and this differs from the group's.
  // It is left out when no parent is followed, when both are the same, and when the parent's
  // charset cannot carry the text and so was not taken.
  const Case cases[] = {
      {"netmail following a Latin-1 parent", netmail, QStringLiteral("ISO-8859-1"),
       "Will be sent as LATIN-1, the charset of the message you are replying to (the group's is "
       "CP866)"},
      {"the setting off: no parent followed", netmail, std::nullopt, nullptr},
      {"the parent's charset is the group's", latinNet, QStringLiteral("ISO-8859-1"), nullptr},
      {"echomail prefers the parent's charset", echo, QStringLiteral("ISO-8859-1"),
       "Will be sent as LATIN-1, the charset of the message you are replying to (the group's is "
       "CP866)"},
      {"a parent charset that cannot carry the text", netmail, QStringLiteral("CP866"), nullptr},
  };
  for (const Case& c : cases) {
    const ComposeProbeInput input =
        ComposeProbeInput::of(body, group(c.groupId), false, c.parent, false, config,
                              QStringLiteral("Hi"), ComposeTemplate(), QStringLiteral("Bob"));
    const ComposeWireVerdict v = composeWireProbe(input);
    // The note gets the verdict together with the input it was made from, since it has to name
    // both the charset chosen and the group's own.
    const std::optional<QString> note = composeCharsetNote(v, input, en);
    if (c.note) {
      EXPECT_EQ(note, QString::fromUtf8(c.note))
          << c.name << " " << v.charsetName.toStdString() << v.tookPreferredCharset;
    } else {
      EXPECT_EQ(note, std::nullopt) << c.name << " " << v.charsetName.toStdString();
    }
  }
}

}  // namespace compose_session_test
