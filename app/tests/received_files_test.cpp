// The actions of a received file: where its file lies (only three plain parts under the
// attachments directory), what the desktop menu and the narrow layout's sheet offer, save and
// share of a file that is gone, remove, linking a separately received file through the inbound
// picker (a bind that works and one that fails), and installing it as a nodelist (one network
// asks nothing; 16 MiB is the largest file taken).
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <map>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/files/received_file_actions.h"
#include "app/screens/nodelist/nodelist_platform.h"
#include "app/screens/spool/inbound_screen.h"
#include "app/screens/spool/spool_routes.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/files/received_files.h"
#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/errors.h"
#include "ftn/attachment_binder.h"
#include "nodelist/crc16.h"
#include "nodelist/service.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"

namespace lw {
namespace received_files_test {

// Runs the event loop by hand until `done` holds or `ms` milliseconds pass; the flows under test
// are coroutines that move on only while events are processed. The closing call of `done` makes
// the result the state at the end, so a condition met in the last pass still counts.
template <typename P>
bool settle(P done, int ms = 30000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Widgets released with deleteLater() would otherwise stay queued, since processEvents()
    // called outside a running event loop does not deliver deferred deletions. Without this,
    // closed dialogs and pages would pile up between steps.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!done()) QThread::msleep(1);
  }
  return done();
}

// Looks only at visible top-level widgets, so a dialog that was closed but not yet deleted is not
// found again. Gives null when nothing matches, which is what the waits poll for.
QDialog* openDialog(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
  return nullptr;
}

// The message files of a message in memory; upserts can be made to fail.
class MemoryAttachments : public AttachmentRepository {
 public:
  std::map<qint64, MessageFile> rows;
  QList<qint64> removed;
  // While set, upsert() throws a StateError with this text before it touches `rows`, so a failed
  // write leaves the records as they were.
  std::optional<QString> failUpsert;
  // Ids for new records start above the fixed ids 1 to 10 that the tests choose, so a generated id
  // cannot overwrite a record placed by hand.
  qint64 next = 100;

  QCoro::Task<qint64> upsert(MessageFile file) override {
    // Thrown inside a coroutine, so the error does not leave the call itself; it reaches the
    // caller when the task is awaited.
    if (failUpsert) throw StateError(*failUpsert);
    MessageFile::Fields f = file.fields();
    if (f.id == 0) f.id = next++;
    rows.insert_or_assign(f.id, MessageFile(f));
    co_return f.id;
  }
  QCoro::Task<std::optional<MessageFile>> getById(qint64 id) override {
    if (auto it = rows.find(id); it != rows.end()) co_return it->second;
    co_return std::nullopt;
  }
  QCoro::Task<QList<MessageFile>> listByMessage(qint64 messageId) override {
    QList<MessageFile> out;
    // The map is ordered by id, so the files come out in ascending id order.
    for (const auto& [id, f] : rows)
      if (f.messageId() == messageId) out.append(f);
    co_return out;
  }
  EventStream<QList<MessageFile>> watchByMessage(qint64) override {
    throw StateError(u"unused"_qs);
  }
  QCoro::Task<QList<MessageFile>> pending() override { co_return QList<MessageFile>{}; }
  QCoro::Task<> remove(qint64 id) override {
    // Noted even if no such row exists; erasing an absent id changes nothing.
    removed.append(id);
    rows.erase(id);
    co_return;
  }
  QCoro::Task<QSet<QString>> storedRels() override { co_return QSet<QString>{}; }
};

// Takes the place of the platform's sharing: shareFile() notes the path and finishes at once, so a
// test can tell both that sharing was reached and with which file.
class RecordingShare : public ShareFacility {
 public:
  QStringList files;
  QCoro::Task<> shareText(QWidget*, QString) override { co_return; }
  QCoro::Task<> shareFile(QWidget*, QString path) override {
    files.append(path);
    co_return;
  }
};

// Builds a record for message 42, the message of messageOf(). The size is a fixed 5 and is not
// measured from a file: it agrees with the "hello" one test writes, but not with the nodelists.
MessageFile fileOf(qint64 id, MessageFileState state, std::optional<QString> rel,
                   QString wire = u"REPORT.ZIP"_qs) {
  MessageFile::Fields f;
  f.id = id;
  f.messageId = 42;
  f.wireName = std::move(wire);
  f.state = state;
  f.storedRel = std::move(rel);
  f.sizeBytes = 5;
  return MessageFile(f);
}

// Group 3 is the third group added in SetUp(), on server 7, the same server the spool entry of the
// linking test belongs to.
MessageSummary messageOf() {
  MessageSummary::Fields f;
  f.id = 42;
  f.groupId = 3;
  f.envelope.subject = u"Monthly report"_qs;
  return MessageSummary(f);
}

// A nodelist of one zone and net, padded with comment lines to exactly `size` bytes.
QByteArray nodelistOfSize(qsizetype size) {
  QByteArray body =
      "Zone,2,Zone_Coord,Europe,Zc_Sysop,-Unpublished-,300,CM\r\n"
      "Host,5020,Net_Host,Moscow,Host_Sysop,-Unpublished-,300,CM\r\n"
      ",1,Node_1,City,Sysop_1,7-495-000,300,CM\r\n";
  const QByteArray header = ";A Nodelist issue 5 of 2024";
  // Everything except the padding: header 27, " : " 3, checksum 5, line end 2 and the three
  // entries 156, together 193 bytes. A size of 1193 thus leaves 1000 bytes, one full comment line.
  const qsizetype fixed = header.size() + 3 + 5 + 2 + body.size();
  qsizetype left = size - fixed;
  while (left > 0) {
    const qsizetype line = std::min<qsizetype>(left, 1000);
    // The ';' and the CR LF take 3 bytes of the line's length, so a line of 1000 carries 997 fill
    // characters.
    body += ';' + QByteArray(std::max<qsizetype>(line - 3, 0), 'x') + "\r\n";
    left -= std::max<qsizetype>(line, 3);
  }
  // The checksum covers the header without its " : number" ending, then the body, so it has to be
  // computed after the padding is complete. It is written with leading zeros because `fixed`
  // counted five digits for it.
  const int crc = *nodelistCrc16(header + "\r\n" + body);
  return header + " : " + QByteArray::number(crc).rightJustified(5, '0') + "\r\n" + body;
}

// Runs the real file actions, binder and nodelist service over a temporary directory, with
// in-memory repositories behind them. Tests set `desktop`, `withService` or `failUpsert`, drive a
// flow with runFlow(), then look at `rows`, `notices`, `share` and the disk.
class ReceivedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare English texts, so the language is fixed here and in the locale override
    // below, whatever the machine uses.
    QLocale::setDefault(QLocale(u"en"_qs));
    ASSERT_TRUE(dir.isValid());
    // put() and the tests open files for writing without creating directories, so the folders must
    // exist first.
    QDir(dir.path()).mkpath(u"attachments/server_7/42"_qs);
    QDir(dir.path()).mkpath(u"spool/server_7"_qs);
    QDir(dir.path()).mkpath(u"nodelists"_qs);
    storage->attachments = attachments;
    storage->spool = spool;
    storage->groups = groups;
    storage->nodelistNetworks = networks;
    backend->storage = storage;
    backend->attachmentsRoot = dir.filePath(u"attachments"_qs);
    backend->spoolRoot = dir.filePath(u"spool"_qs);
    // The binder gets the same stores and roots the tests inspect: a bind shows up in
    // `attachments->rows` and on disk, and `failUpsert` makes it fail.
    backend->attachmentBinder = std::make_shared<AttachmentBinder>(
        *spool, *attachments, backend->spoolRoot, backend->attachmentsRoot);
    store = std::make_shared<NodelistStore>(dir.filePath(u"nodelists"_qs));
    // The callback delivers no bytes, so a network can get its list only from the file a test
    // imports.
    service = std::make_shared<NodelistService>(
        [](const QString&) -> std::optional<QByteArray> { return std::nullopt; }, networks, store);
    Group::Fields g;
    g.serverId = 7;
    g.name = u"NETMAIL"_qs;
    g.kind = GroupKind::netmail;
    groups->add(Group(g));  // id 1
    groups->add(Group(g));  // id 2
    groups->add(Group(g));  // id 3: the message's group
    // The overrides for the layout and the service read the flags through `this` when the provider
    // is evaluated. After changing `desktop` or `withService`, a test must invalidate the provider
    // or an earlier value may be used.
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs), appBackendProvider.overrideWithValue(backend),
        uiLocaleProvider.overrideWithValue(u"en"_qs),
        desktopShellActiveProvider.overrideWith([this](Ref&) { return desktop; }),
        nodelistServiceProvider.overrideWith(
            [this](Ref&) { return withService ? service : nullptr; }),
        shareFacilityProvider.overrideWithValue(std::shared_ptr<ShareFacility>(share)),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices.append(text); })),
        savePathChooserProvider.overrideWithValue(
            SavePathChooser([this](QWidget*, const QString&, const QRect&) {
              // Counts the request and returns no path, as if the user had cancelled the choice.
              ++saveAsked;
              return std::optional<QString>();
            }))});
    window.setCentralWidget(router.view());
    window.resize(900, 640);
    // Screens are registered before the first go(), so that "/" has a page to show and linking can
    // open the inbound screen as its picker.
    registerSpoolScreens(router, *scope);
    router.registerScreen(RouteId::serverList,
                          [](const RouteState&) { return new QLabel("home"); });
    router.go(u"/"_qs);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // `rel` is relative to the attachments directory. An existing file is truncated, which lets a
  // test replace its contents. A failed open ends only this helper, not the calling test, though
  // it is recorded as a failure.
  void put(const QString& rel, const QByteArray& bytes) {
    QFile f(QDir(backend->attachmentsRoot).filePath(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  // Starts the flow, calls `whileRunning` once the flow has reached its first suspension, then
  // waits for the end. A flow that shows a dialog needs `whileRunning` to answer it, and that
  // callback has to wait for the dialog itself. A flow that throws never sets `done`, so the wait
  // times out and the test fails.
  template <typename F>
  void runFlow(F flow, std::function<void()> whileRunning = {}) {
    bool done = false;
    // The coroutine reads its captures from this lambda object, so `run` has to stay alive until
    // the flow is finished; a temporary called in place would be gone after the first suspension.
    auto run = [&]() -> QCoro::Task<> {
      auto t = flow();
      co_await t;
      done = true;
    };
    auto task = run();
    if (whileRunning) whileRunning();
    ASSERT_TRUE(settle([&] { return done; }));
  }

  // The offered items of the menu or the sheet for the file; closes it without a choice.
  QStringList offered(const MessageFile& file) {
    // The layout and the service as the flags say now.
    scope->invalidate(desktopShellActiveProvider);
    scope->invalidate(nodelistServiceProvider);
    QStringList keys;
    runFlow([&] { return showAttachmentSheet(router.view(), *scope, messageOf(), file); },
            [&] {
              if (desktop) {
                EXPECT_TRUE(settle([] { return openAttachmentMenu() != nullptr; }));
                QMenu* menu = openAttachmentMenu();
                // Leaves with a recorded failure instead of a crash when the menu never came.
                if (!menu) return;
                // Keys are taken in menu order, so the comparisons in the tests check the order of
                // the items too.
                for (QAction* a : menu->actions()) keys.append(a->objectName());
                menu->close();
              } else {
                EXPECT_TRUE(settle([] { return openAttachmentSheet() != nullptr; }));
                QDialog* sheet = openAttachmentSheet();
                if (!sheet) return;
                // Takes each push button in the sheet, so a button beyond the expected actions
                // would also fail the comparison.
                for (QPushButton* b : sheet->findChildren<QPushButton*>())
                  keys.append(b->objectName());
                sheet->reject();
              }
            });
    return keys;
  }

  // Declared first and so destroyed last: the directory is removed only after the stores and the
  // service that work in it are gone.
  QTemporaryDir dir;
  std::shared_ptr<MemoryAttachments> attachments = std::make_shared<MemoryAttachments>();
  std::shared_ptr<testing::FakeSpoolRepository> spool =
      std::make_shared<testing::FakeSpoolRepository>();
  std::shared_ptr<testing::FakeGroupRepository> groups =
      std::make_shared<testing::FakeGroupRepository>();
  std::shared_ptr<testing::FakeNodelistNetworks> networks =
      std::make_shared<testing::FakeNodelistNetworks>();
  std::shared_ptr<NodelistStore> store;
  std::shared_ptr<NodelistService> service;
  std::shared_ptr<AppStorage> storage = std::make_shared<AppStorage>();
  std::shared_ptr<AppBackend> backend = std::make_shared<AppBackend>();
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::shared_ptr<RecordingShare> share = std::make_shared<RecordingShare>();
  bool desktop = true;
  // Off by default: the provider then yields a null service, and the menu has no nodelist item.
  bool withService = false;
  QStringList notices;
  int saveAsked = 0;
  // Declared before `window` and `router`, so it outlives both; the spool screens were registered
  // with a reference to it.
  std::unique_ptr<ProviderContainer> scope;
  QMainWindow window;
  // Asks for the layout through a callback, so a change of `desktop` reaches the router without
  // invalidating a provider.
  Router router{&window, [this] { return desktop; }};
};

TEST(ReceivedFilePath, OnlyThreePlainPartsOfAPresentRecordResolve) {
  const std::optional<QString> root = u"/data/attachments"_qs;
  struct Case {
    MessageFileState state;
    std::optional<QString> rel;
    std::optional<QString> want;
  };
  // Several rejected paths do have three parts: "../42/a.zip" and "server_7/../a.zip" hold a
  // parent step, and "server_7//a.zip" splits into an empty middle part. So counting parts is not
  // enough. The last two rows keep a good path and vary only the state.
  const QList<Case> cases = {
      {MessageFileState::present, u"server_7/42/a.zip"_qs,
       u"/data/attachments/server_7/42/a.zip"_qs},
      {MessageFileState::present, u"server_7/a.zip"_qs, std::nullopt},
      {MessageFileState::present, u"server_7/42/x/a.zip"_qs, std::nullopt},
      {MessageFileState::present, u"server_7/../a.zip"_qs, std::nullopt},
      {MessageFileState::present, u"../42/a.zip"_qs, std::nullopt},
      {MessageFileState::present, u"server_7//a.zip"_qs, std::nullopt},
      {MessageFileState::present, std::nullopt, std::nullopt},
      {MessageFileState::pending, u"server_7/42/a.zip"_qs, std::nullopt},
      {MessageFileState::missing, u"server_7/42/a.zip"_qs, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel.value_or(u"(none)"_qs).toStdString());
    EXPECT_EQ(attachmentFile(root, fileOf(1, c.state, c.rel)), c.want);
  }
  // Without an attachments root even a good path of a present record gives nothing.
  EXPECT_EQ(
      attachmentFile(std::nullopt, fileOf(1, MessageFileState::present, u"server_7/42/a.zip"_qs)),
      std::nullopt);
}

TEST_F(ReceivedFiles, MenuAndSheetOfferTheActionsOfTheFilesState) {
  const MessageFile present = fileOf(1, MessageFileState::present, u"server_7/42/a.zip"_qs);
  const MessageFile pending = fileOf(2, MessageFileState::pending, std::nullopt);
  const MessageFile missing = fileOf(3, MessageFileState::missing, std::nullopt);
  desktop = true;
  withService = false;
  EXPECT_EQ(offered(present),
            (QStringList{"attachment-share", "attachment-save", "attachment-remove"}));
  withService = true;
  EXPECT_EQ(offered(present), (QStringList{"attachment-share", "attachment-save",
                                           "attachment-import-nodelist", "attachment-remove"}));
  // The service is still on here, so these two lines also show that a file that is not present is
  // not offered for nodelist import.
  EXPECT_EQ(offered(pending), (QStringList{"attachment-link", "attachment-remove"}));
  EXPECT_EQ(offered(missing), (QStringList{"attachment-link", "attachment-remove"}));
  // `withService` stays true, so the missing import item in the next list comes from the sheet and
  // not from an absent service.
  desktop = false;
  EXPECT_EQ(offered(present),
            (QStringList{"attachment-share", "attachment-save", "attachment-remove"}));
  EXPECT_EQ(offered(pending), (QStringList{"attachment-link", "attachment-remove"}));
  EXPECT_EQ(offered(missing), (QStringList{"attachment-link", "attachment-remove"}));
}

TEST_F(ReceivedFiles, TheSheetNamesTheFileAndItsSizeOrThatItWasNotReceived) {
  desktop = false;
  // One invalidation is enough, as the flag does not change again in this test.
  scope->invalidate(desktopShellActiveProvider);
  for (MessageFileState state : {MessageFileState::present, MessageFileState::missing}) {
    runFlow(
        [&] {
          return showAttachmentSheet(router.view(), *scope, messageOf(),
                                     fileOf(1, state, u"server_7/42/a.zip"_qs));
        },
        [&] {
          ASSERT_TRUE(settle([] { return openAttachmentSheet() != nullptr; }));
          QDialog* sheet = openAttachmentSheet();
          EXPECT_EQ(sheet->findChild<QLabel*>(u"attachment-sheet-name"_qs)->text(), u"REPORT.ZIP");
          // The missing record also carries a size of 5 and a stored path, so the text has to
          // follow the state and not those fields.
          EXPECT_EQ(sheet->findChild<QLabel*>(u"attachment-sheet-size"_qs)->text(),
                    state == MessageFileState::present ? u"5 B"_qs : u"not received"_qs);
          sheet->reject();
        });
  }
}

TEST_F(ReceivedFiles, SaveAndShareOfAFileNotOnDiskSayItIsGoneAndRemoveDropsOnlyTheRecord) {
  // A file outside the message's directory, which a crooked stored path would reach.
  put(u"server_7/42/a.zip"_qs, "hello");
  QFile outside(dir.filePath(u"attachments/server_7/a.zip"_qs));
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.write("keep");
  outside.close();
  // Four ways to miss: two parts naming the existing outside file, four parts, a parent step that
  // would lead to that same outside file, and a well-formed path with no file behind it.
  for (const QString& rel :
       {u"server_7/a.zip"_qs, u"server_7/42/x/a.zip"_qs, u"server_7/../server_7/a.zip"_qs,
        u"server_7/42/nothing-here.zip"_qs}) {
    SCOPED_TRACE(rel.toStdString());
    notices.clear();
    const MessageFile file = fileOf(9, MessageFileState::present, rel);
    // Put back on each round, because the removal at the end of the round takes the record out.
    attachments->rows.insert_or_assign(9, file);
    runFlow([&] { return saveReceivedFile(router.view(), *scope, file); });
    runFlow([&] { return shareReceivedFile(router.view(), *scope, file); });
    // Exactly two notices: one from saving and one from sharing.
    EXPECT_EQ(notices, (QStringList{"The file is no longer on this device",
                                    "The file is no longer on this device"}));
    // The file is looked for before the user is asked for a destination, so the chooser must not
    // have been opened.
    EXPECT_EQ(saveAsked, 0);
    EXPECT_TRUE(share->files.isEmpty());
    runFlow(
        [&] { return removeReceivedFile(router.view(), *scope, file); },
        [] {
          ASSERT_TRUE(settle([] { return openDialog(u"confirmDialog"_qs) != nullptr; }));
          openDialog(u"confirmDialog"_qs)->findChild<QPushButton*>(u"confirmButton"_qs)->click();
        });
    EXPECT_FALSE(attachments->rows.contains(9));
    // The record is gone, but the file its path would have reached is untouched.
    EXPECT_TRUE(outside.exists());
  }
  // A plain path: shared as the file under the attachments directory, removed with its file.
  const MessageFile good = fileOf(10, MessageFileState::present, u"server_7/42/a.zip"_qs);
  attachments->rows.insert_or_assign(10, good);
  runFlow([&] { return shareReceivedFile(router.view(), *scope, good); });
  EXPECT_EQ(share->files, QStringList{dir.filePath(u"attachments/server_7/42/a.zip"_qs)});
  runFlow([&] { return removeReceivedFile(router.view(), *scope, good); },
          [] {
            ASSERT_TRUE(settle([] { return openDialog(u"confirmDialog"_qs) != nullptr; }));
            openDialog(u"confirmDialog"_qs)->findChild<QPushButton*>(u"confirmButton"_qs)->click();
          });
  EXPECT_FALSE(attachments->rows.contains(10));
  // Here the path is well formed, so removal deletes the file along with the record.
  EXPECT_FALSE(QFile::exists(dir.filePath(u"attachments/server_7/42/a.zip"_qs)));
  EXPECT_TRUE(outside.exists());
}

TEST_F(ReceivedFiles, LinkingBindsThePickedFileOrKeepsTheRecordWhenTheBindFails) {
  // The name on disk, x1.dat, differs from the wire name, and the wire name differs in case from
  // the record's REPORT.ZIP. The checks at the end can therefore tell which name the bound record
  // keeps.
  SpoolEntry::Fields e;
  e.serverId = 7;
  e.direction = SpoolDirection::inbound;
  e.kind = SpoolFileKind::file;
  e.status = SpoolStatus::received;
  e.filename = u"x1.dat"_qs;
  e.wireName = u"report.zip"_qs;
  e.sizeBytes = 6;
  e.receivedAt = QDateTime::currentDateTimeUtc();
  qint64 spoolId = 0;
  runFlow([&]() -> QCoro::Task<> {
    auto upserting = spool->upsert(SpoolEntry(e));
    spoolId = co_await upserting;
  });
  // Lies under the spool root in the server's folder, under the entry's `filename`, and holds the
  // 6 bytes the entry declares.
  QFile received(dir.filePath(u"spool/server_7/x1.dat"_qs));
  ASSERT_TRUE(received.open(QIODevice::WriteOnly));
  received.write("report");
  received.close();

  const MessageFile pending = fileOf(5, MessageFileState::pending, std::nullopt);
  const auto pickFirst = [&] {
    InboundScreen* picker = nullptr;
    // The list is filled asynchronously, and row 0 exists only once the pane shows its content.
    // Until the picker is the top page the cast gives null and the wait goes on.
    ASSERT_TRUE(settle([&] {
      picker = qobject_cast<InboundScreen*>(router.topPage());
      return picker && picker->pane()->state() == AsyncStatePane::State::content;
    }));
    EXPECT_EQ(picker->hintLabel()->text(), u"Choose the file that belongs to “Monthly report”");
    picker->list()->setCurrentIndex(picker->list()->model()->index(0, 0));
    // Selecting a row does not choose it; the signal is sent by hand in place of a double click or
    // Enter.
    emit picker->list()->activated(picker->list()->currentIndex());
  };

  // A failing bind: the record stays, the error is shown.
  attachments->rows.insert_or_assign(5, pending);
  // Makes the binder's write of the record fail after the file has been picked.
  attachments->failUpsert = u"disk full"_qs;
  runFlow([&] { return linkReceivedFile(router.view(), *scope, messageOf(), pending); }, pickFirst);
  EXPECT_EQ(notices, QStringList{"Error: disk full"});
  EXPECT_TRUE(attachments->rows.contains(5));

  // A working bind: a new present record, the old one gone.
  notices.clear();
  attachments->failUpsert.reset();
  // Picks row 0 again, so this step also depends on the failed bind having left the spool entry in
  // the list.
  runFlow([&] { return linkReceivedFile(router.view(), *scope, messageOf(), pending); }, pickFirst);
  EXPECT_EQ(notices, QStringList{"Linked REPORT.ZIP"});
  EXPECT_FALSE(attachments->rows.contains(5));
  // One row in all: the new record replaced the pending one and was not added beside it.
  ASSERT_EQ(attachments->rows.size(), 1u);
  const MessageFile& bound = attachments->rows.begin()->second;
  EXPECT_EQ(bound.state(), MessageFileState::present);
  EXPECT_EQ(bound.messageId(), 42);
  EXPECT_EQ(bound.wireName(), u"REPORT.ZIP");
  // Resolving through attachmentFile() also proves that the binder stored a path of three plain
  // parts.
  ASSERT_TRUE(attachmentFile(backend->attachmentsRoot, bound).has_value());
  QFile copy(*attachmentFile(backend->attachmentsRoot, bound));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "report");
}

TEST_F(ReceivedFiles, NodelistImportTakesUpTo16MiBAndAsksNoNetworkWhenThereIsOne) {
  withService = true;
  // Makes the provider take up the flag just set instead of a null service it may already hold.
  scope->invalidate(nodelistServiceProvider);
  // The only network, and enabled, so the import has a single target and no reason to ask.
  NodelistNetwork::Fields n;
  n.domain = u"fidonet"_qs;
  n.displayName = u"FidoNet"_qs;
  n.defaultZone = 2;
  n.enabled = true;
  networks->put(NodelistNetwork(n));
  // The record says 5 bytes while the file on disk is far larger, so the limit can only be
  // enforced on the real file.
  const MessageFile file = fileOf(1, MessageFileState::present, u"server_7/42/nodelist.005"_qs);

  // One byte over the limit: refused with a notice, with no question and no list set for the
  // network.
  put(u"server_7/42/nodelist.005"_qs, nodelistOfSize(kNodelistImportLimit + 1));
  runFlow([&] { return importReceivedFileAsNodelist(router.view(), *scope, file); });
  EXPECT_EQ(notices, QStringList{"The file is larger than 16 MB"});
  EXPECT_EQ(openDialog(u"nodelist-network-question"_qs), nullptr);
  EXPECT_FALSE(networks->rows.at(u"fidonet"_qs).currentFile().has_value());

  notices.clear();
  const QByteArray exact = nodelistOfSize(kNodelistImportLimit);
  // Makes sure the padding hit the limit to the byte; otherwise the test would not check the
  // boundary.
  ASSERT_EQ(exact.size(), kNodelistImportLimit);
  put(u"server_7/42/nodelist.005"_qs, exact);
  runFlow([&] { return importReceivedFileAsNodelist(router.view(), *scope, file); });
  // Only the size notice is ruled out; the import may post others.
  EXPECT_FALSE(notices.contains(u"The file is larger than 16 MB"_qs));
  // Waits for the network's current file instead of reading it once, so the test does not rely on
  // it being set by the time the flow returns.
  ASSERT_TRUE(settle([&] { return networks->rows.at(u"fidonet"_qs).currentFile().has_value(); }));
}

}  // namespace received_files_test
}  // namespace lw
