// The message view's extras and the search screen, offscreen: the UUE tiles with their picture
// viewer and saving, the Geek Code sheet, the score rule dialog with its scope field, and the
// search screen over a fake message repository (last search wins, blank queries, virtual groups,
// snippets, blocked senders, opening a hit, failures).
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/providers/ui_providers.h"
#include "app/screens/message/geek_code_sheet.h"
#include "app/screens/message/message_seams.h"
#include "app/screens/message/uue_attachment_tile.h"
#include "app/screens/message/uue_image_viewer.h"
#include "app/screens/search/score_rule_dialog.h"
#include "app/screens/search/search_screen.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/score_scope_field.h"
#include "backend/app_storage.h"
#include "backend/groups/filter_seed.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/search_highlight.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/wendrick_theme.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/uue/uue_codec.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"
#include "testing/stub_message_repository.h"

namespace lw {
namespace message_display_extras_test {

using lw::testing::runTask;

// Forwards to the shared event-loop wait with a limit of ten seconds. Tests assert on the result,
// so a condition that is not met in time fails at the wait and not at some later line.
template <typename P>
bool settle(P done, int ms = 10'000) {
  return lw::testing::settleUntil(done, ms);
}

// Waits on a condition that cannot hold, so the whole time passes while the event loop runs. It
// serves the checks that something did not happen, where there is no condition to wait for.
void pump(int ms = 50) {
  settle([] { return false; }, ms);
}

// Builds a summary in memory only; nothing is stored, so the ids and group ids need not exist in
// the database. The arrival time grows with the id by a minute each: id 1 arrives at 07:09 UTC, id
// 2 at 07:10.
MessageSummary summaryOf(qint64 id, qint64 groupId, const QString& name, const QString& address,
                         const QString& subject) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = groupId;
  // An empty address becomes no address at all, so a test passes QString() for a sender known by
  // name alone.
  f.envelope.from =
      MessageAddressee(name, address.isEmpty() ? std::nullopt : FtnAddress::tryParse(address));
  f.envelope.subject = subject;
  f.envelope.arrivedAt =
      QDateTime(QDate(2024, 3, 5), QTime(7, 8), QTimeZone::utc()).addSecs(60 * id);
  return MessageSummary(f);
}

// A message repository whose searches answer from a list, at once or when the test lets them.
class SearchRepository : public lw::testing::StubMessageRepository {
 public:
  // One recorded searchText call. It is shared between the calls list and the coroutine waiting on
  // its gate, so the gate stays alive while either needs it.
  struct Call {
    QString text;
    std::optional<qint64> groupId;
    std::optional<qint64> serverId;
    std::optional<QList<qint64>> within;
    // Used only when the call was made with held set; completing it supplies that search's answer.
    Completer<QList<MessageSummary>> gate;
  };
  // In the order the searches were made, including failed ones, because a call is recorded before
  // anything can throw or wait.
  QList<std::shared_ptr<Call>> calls;
  // While set, a search waits for its gate and returns exactly what the test completes it with;
  // found and within then have no effect on the answer.
  bool held = false;
  // Takes precedence over held: the search throws before it would wait.
  bool failSearch = false;
  // What an unheld search answers, whatever the query text, less the rows that within leaves out.
  QList<MessageSummary> found;
  QList<MessageSummary> starred;
  QHash<qint64, QString> bodies;

  QCoro::Task<QList<MessageSummary>> searchText(QString text, std::optional<qint64> groupId,
                                                std::optional<qint64> serverId,
                                                std::optional<QList<qint64>> within, int) override {
    auto call = std::make_shared<Call>();
    call->text = text;
    call->groupId = groupId;
    call->serverId = serverId;
    call->within = within;
    // Recorded first, so a test can check the arguments and reach the gate while the search is
    // still waiting.
    calls << call;
    if (failSearch) throw StateError(u"index is gone"_qs);
    // Filtering works on a copy, so found stays whole for the next search.
    QList<MessageSummary> out = found;
    // An absent within keeps every row, while a present but empty one removes them all. With rows
    // 5 and 8 found and within holding 5 and 6, only 5 is left.
    if (within) out.removeIf([&](const MessageSummary& m) { return !within->contains(m.id()); });
    if (!held) co_return out;
    QCoro::Task<QList<MessageSummary>> wait = call->gate.task();
    QList<MessageSummary> late = co_await std::move(wait);
    co_return late;
  }
  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override {
    // An unknown id answers with no body. Checking first also matters because operator[] on this
    // non-const hash would insert an empty entry for the id.
    if (!bodies.contains(id)) co_return std::nullopt;
    co_return MessageBody(id, EncodedText(bodies[id], bodies[id].toUtf8(), u"utf-8"_qs));
  }
  QCoro::Task<QList<MessageSummary>> queryStarred(qint64) override {
    // A copy: GCC 12 moves from a member named in co_return.
    QList<MessageSummary> out = starred;
    co_return out;
  }
};

class DisplayExtras : public ::testing::Test {
 protected:
  // Declared before the database that lives in it: members are destroyed in reverse order, so the
  // database goes first and the folder after it.
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath("extras.db")};
  std::shared_ptr<DriftServerRepository> servers =
      std::make_shared<DriftServerRepository>(db, std::make_shared<lw::testing::FakeSecretStore>());
  std::shared_ptr<DriftGroupRepository> groups = std::make_shared<DriftGroupRepository>(db);
  std::shared_ptr<DriftMessageRepository> messages = std::make_shared<DriftMessageRepository>(db);
  std::shared_ptr<DriftSavedFilterRepository> filters =
      std::make_shared<DriftSavedFilterRepository>(db);
  std::shared_ptr<SearchRepository> search = std::make_shared<SearchRepository>();
  // The initializer reads the repositories above, so they must be declared before it. The scope
  // gets this same object, which is why a test can swap storage->messages for a fake later on.
  std::shared_ptr<AppStorage> storage = [this] {
    auto s = std::make_shared<AppStorage>();
    s->servers = servers;
    s->groups = groups;
    s->messages = messages;
    s->savedFilters = filters;
    return s;
  }();
  // Every text sent through the scope's notice sink, oldest first; no message box or status bar is
  // involved.
  QStringList notices;
  // The answer of the fake save chooser. No value stands for the user pressing Cancel.
  std::optional<QString> savePath;
  int chooserCalls = 0;
  // The file name last offered to the chooser, which shows how the saving code cleaned the name it
  // was given.
  QString suggested;
  std::unique_ptr<ProviderContainer> scope;
  qint64 serverId = 0;

  void SetUp() override {
    // Sets the process-wide default, so text formatted through QLocale does not depend on the
    // machine running the tests.
    QLocale::setDefault(QLocale(u"en"_qs));
    makeScope(u"en"_qs);
    ServerConfig::Fields f;
    f.name = u"Uplink"_qs;
    f.kind = ServerKind::ftn;
    f.defaultCharset = u"CP866"_qs;
    // runTask drives the coroutine to its end, so the server row exists before a test body adds
    // groups to it.
    serverId = runTask(servers->upsert(ServerConfig(f)));
  }
  // Replaces the scope with one in the given language. Preferences start afresh, while storage,
  // notices and the chooser's answer carry over. Widgets built on the old scope must be deleted
  // before this is called.
  void makeScope(const QString& locale) {
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(std::make_shared<PrefsStore>()),
        storageProvider.overrideWithValue(storage), uiLocaleProvider.overrideWithValue(locale),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices.append(text); })),
        savePathChooserProvider.overrideWithValue(
            SavePathChooser([this](QWidget*, const QString& name, const QRect&) {
              // Counts the call and notes the name, then returns savePath as it is at that moment,
              // so a test can change the answer between two saves.
              ++chooserCalls;
              suggested = name;
              return savePath;
            }))});
  }
  void TearDown() override {
    // The hooks live outside the fixture, and tests put lambdas in them that capture their own
    // local variables. Left in place, they would refer to dead variables in the next test.
    messageViewHooks() = MessageViewHooks{};
    scope.reset();
  }

  // Stores a group on the fixture's server and returns its new id. A filter id is passed on
  // without a check, so a test can name a filter that does not exist.
  qint64 addGroup(const QString& name, GroupKind kind = GroupKind::echo,
                  std::optional<qint64> filterId = std::nullopt) {
    Group::Fields f;
    f.serverId = serverId;
    f.name = name;
    f.kind = kind;
    f.filterId = filterId;
    return runTask(groups->upsert(Group(f)));
  }
  // Stores a real message and returns its id. The sender's address, time and body are the same for
  // each message; only group, sender name and subject tell them apart. It writes through the
  // messages member, so it is not affected when storage->messages holds a fake.
  qint64 addMessage(qint64 groupId, const QString& from, const QString& subject) {
    IncomingMessage::Fields f;
    f.envelope.from = MessageAddressee(from, FtnAddress(2, 5020, 1));
    f.envelope.to = MessageAddressee(u"All"_qs);
    f.envelope.subject = subject;
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1767225600000LL, Qt::UTC);
    f.area = u"AREA"_qs;
    f.body = EncodedText(u"text"_qs, QByteArray("text"), u"utf-8"_qs);
    return runTask(messages->insert(groupId, IncomingMessage(f), std::nullopt));
  }
  const AppLocalizations& texts() { return uiTexts(*scope); }
};

// UUE tiles, the picture viewer and saving

UuePart filePart(const QByteArray& bytes, const QString& name,
                 UueGroupKind kind = UueGroupKind::filename, int section = 1, int total = 1,
                 bool endSeen = true) {
  // Builds a part as if it had been found in a message body, with a payload that decodes back to
  // the given bytes. By default it is a complete file; other section and total values make it a
  // piece of a larger one.
  UuePart p;
  p.kind = kind;
  p.key = name.toLower();
  p.fileName = name;
  p.section = section;
  p.total = total;
  p.endSeen = endSeen;
  // The lone backquote is UUE's zero-length line, which ends the data before the end line.
  p.payload = uueEncode(bytes).join(u'\n') + u"\n`\nend\n"_qs;
  return p;
}

// Encodes a blank picture in memory, one bit per pixel. Only its size matters to the tests.
QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_Mono);
  image.fill(0);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The format must be named, since a buffer has no file name from which it could be taken.
  image.save(&buffer, "PNG");
  return bytes;
}

// Five tiles in one window, one for each way a part can be shown: a plain file, a damaged one, a
// picture as a card, a picture inline, and a file that is a picture by name only.
TEST_F(DisplayExtras, TilesShowTheirCardsAndPicturesOpenTheViewer) {
  const MessageSummary m = summaryOf(1, 7, u"Ann"_qs, QString(), u"files"_qs);
  QMainWindow host;
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  host.setCentralWidget(column);
  QList<QString> viewed;
  // Stands in for the viewer and records name and byte count, so a click can be checked without a
  // window opening.
  messageViewHooks().showImageViewer = [&](QWidget*, const QByteArray& bytes, const QString& name) {
    viewed << name + u":"_qs + QString::number(bytes.size());
  };
  auto* text = new UueAttachmentTile(*scope, m, filePart("hello", u"notes.txt"_qs), true);
  // Filled in by hand because filePart can only make well-formed data. Each line starts with M,
  // which announces 77 - 32 = 45 bytes and so needs 60 characters, but only two follow. That gives
  // the three damaged lines expected below.
  UuePart damaged;
  damaged.kind = UueGroupKind::filename;
  damaged.fileName = u"dir/broken.bin"_qs;
  damaged.payload = u"Mab\nMcd\nMef\nend\n"_qs;
  damaged.endSeen = true;
  auto* broken = new UueAttachmentTile(*scope, m, damaged, true);
  const QByteArray png = pngOf(40, 20);
  // A DOS path with an upper-case extension: the title must be the bare Photo.PNG, and the tile
  // must still be recognised as a picture. The false at the end is what makes it a card and not an
  // inline picture.
  auto* card =
      new UueAttachmentTile(*scope, m, filePart(png, u"C:\\incoming\\Photo.PNG"_qs), false);
  auto* inlined = new UueAttachmentTile(*scope, m, filePart(png, u"cat.png"_qs), true);
  auto* fake = new UueAttachmentTile(*scope, m, filePart("not a png", u"fake.png"_qs), true);
  for (QWidget* w : std::initializer_list<QWidget*>{text, broken, card, inlined, fake})
    layout->addWidget(w);
  layout->addStretch(1);
  host.resize(600, 700);
  host.show();
  // The clicks and visibility checks below need real geometry, which the widgets have once the
  // window is shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

  EXPECT_EQ(text->titleLabel()->text(), u"notes.txt"_qs);
  EXPECT_EQ(text->subtitleLabel()->text(), u"5 B"_qs);
  ASSERT_NE(text->saveButton(), nullptr);
  EXPECT_EQ(broken->titleLabel()->text(), u"broken.bin"_qs);
  EXPECT_EQ(broken->subtitleLabel()->text(), u"Could not decode (3 damaged lines)"_qs);
  // Nothing could be decoded, so there is nothing to save and no button is made.
  EXPECT_EQ(broken->saveButton(), nullptr);
  EXPECT_EQ(card->kind(), UueTileKind::pictureCard);
  EXPECT_EQ(card->titleLabel()->text(), u"Photo.PNG"_qs);
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(10, 10));
  // The byte count shows that the viewer gets the decoded file, not the UUE text.
  EXPECT_EQ(viewed, QList<QString>{u"Photo.PNG:"_qs + QString::number(png.size())});
  ASSERT_NE(inlined->picture(), nullptr);
  EXPECT_EQ(inlined->subtitleLabel()->text(),
            u"cat.png  ("_qs + QString::number(png.size()) + u" B)"_qs);
  // The click is sent to the tile at the picture's centre, so it is the tile that has to react, as
  // with the card above.
  QTest::mouseClick(inlined, Qt::LeftButton, {}, inlined->picture()->geometry().center());
  EXPECT_EQ(viewed.size(), 2);
  // The tile stays an inline picture even though its bytes do not decode; only the subtitle tells
  // the reader. Save remains, because the bytes themselves came through intact.
  EXPECT_EQ(fake->kind(), UueTileKind::inlinePicture);
  EXPECT_EQ(fake->subtitleLabel()->text(), u"Not a decodable image — save to view"_qs);
  ASSERT_NE(fake->saveButton(), nullptr);

  // The picture card still saves through its button, under the base name.
  savePath = dir.filePath(u"Photo.PNG"_qs);
  card->saveButton()->click();
  // No notice has been shown so far, so the first one to appear is the outcome of this save.
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(suggested, u"Photo.PNG"_qs);
  EXPECT_EQ(notices.last(), u"Saved to "_qs + *savePath);
  QFile saved(*savePath);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Compares the file with the original bytes, which covers the whole way through encoding,
  // decoding and writing.
  EXPECT_EQ(saved.readAll(), png);
  QWidget* shot = host.centralWidget();
  EXPECT_TRUE(lw::testing::saveScreenshot(shot, shot->grab(), u"uue_tiles"_qs));
}

TEST_F(DisplayExtras, AWebpPictureInAUueAttachmentShowsAsAPicture) {
  // WebP decodes through Qt's extra image plug-ins, which the set-up installs.
  QImage image(24, 12, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QByteArray webp;
  QBuffer buffer(&webp);
  buffer.open(QIODevice::WriteOnly);
  // The test makes its own WebP data, so a machine without the plug-in fails here with a clear
  // message and not at the tile further down.
  ASSERT_TRUE(image.save(&buffer, "WEBP")) << "no WebP image plug-in (qt6-image-formats-plugins)";
  // Both sides are under the limit of 100, so the picture keeps its size.
  EXPECT_EQ(boundedMemoryImage(webp, 100).size(), QSize(24, 12));

  const MessageSummary m = summaryOf(1, 7, u"Ann"_qs, QString(), u"files"_qs);
  QMainWindow host;
  auto* tile = new UueAttachmentTile(*scope, m, filePart(webp, u"photo.webp"_qs), true);
  host.setCentralWidget(tile);
  host.resize(400, 300);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_EQ(tile->kind(), UueTileKind::inlinePicture);
  ASSERT_NE(tile->picture(), nullptr);
  EXPECT_EQ(tile->subtitleLabel()->text(),
            u"photo.webp  ("_qs + QString::number(webp.size()) + u" B)"_qs);
}

// Drives one tile through each assembly outcome by swapping its assembler between presses. The
// first and last use a Completer, so the test decides when the answer comes.
TEST_F(DisplayExtras, AssemblyShowsBusyThenItsOutcomeAndDropsALateOne) {
  const MessageSummary m = summaryOf(1, 7, u"Ann"_qs, QString(), u"files"_qs);
  QMainWindow host;
  auto* tile = new UueAttachmentTile(
      *scope, m, filePart("abc", u"big.zip"_qs, UueGroupKind::subject, 2, 3, true), true);
  host.setCentralWidget(tile);
  host.show();
  EXPECT_EQ(tile->titleLabel()->text(), u"UUE: section 2 of 3 of big.zip"_qs);
  EXPECT_EQ(tile->subtitleLabel()->text(), u"Part of a multi-message posting"_qs);
  EXPECT_FALSE(tile->decoded().has_value()) << "a section is not decoded on its own";
  // Shared, since the assembler lambda holds a copy of the pointer and the test needs the same
  // Completer to answer it.
  auto gate = std::make_shared<Completer<UueAssemblyOutcome>>();
  tile->setAssembler([gate](UuePart, MessageSummary) { return gate->task(); });
  tile->assembleButton()->click();
  // Checked straight after the click, before the event loop has run: the busy state must be set at
  // once, so that the button cannot be pressed twice.
  EXPECT_TRUE(tile->assembling());
  EXPECT_TRUE(tile->busyIndicator()->isVisible());
  EXPECT_FALSE(tile->assembleButton()->isVisible());
  gate->complete(UueAssemblyIncomplete{u"2 of 3 sections present, missing 1"_qs});
  ASSERT_TRUE(settle([&] { return !tile->assembling(); }));
  EXPECT_EQ(notices, QStringList{u"File is not complete: 2 of 3 sections present, missing 1"_qs});
  EXPECT_TRUE(tile->assembleButton()->isVisible());

  // Other outcomes, one press each.
  const struct {
    UueAssemblyOutcome outcome;
    QString text;
  } outcomes[] = {
      {UueAssemblyCorrupt{u"declared 1/2, got 3/4"_qs},
       u"File is damaged — it does not match the sender's checksum (declared 1/2, got 3/4)"_qs},
      {UueAssemblyNotFound{}, u"No matching sections found in this group"_qs},
  };
  for (const auto& o : outcomes) {
    // A copy of its own for the lambda to capture. The captures of a lambda coroutine live in the
    // lambda, not in the coroutine's frame, so the assembler must not be replaced before its task
    // has ended.
    UueAssemblyOutcome answer = o.outcome;
    tile->setAssembler(
        [answer](UuePart, MessageSummary) -> QCoro::Task<UueAssemblyOutcome> { co_return answer; });
    tile->assembleButton()->click();
    // The wait also keeps the next round from replacing an assembler whose task is still running.
    ASSERT_TRUE(settle([&] { return !tile->assembling(); }));
    EXPECT_EQ(notices.last(), o.text);
  }
  tile->setAssembler([](UuePart, MessageSummary) -> QCoro::Task<UueAssemblyOutcome> {
    throw StateError(u"disk gone"_qs);
    // Never reached, but a co_return is what makes this lambda a coroutine. Without it the
    // exception would leave the call itself and not travel inside the returned task.
    co_return UueAssemblyNotFound{};
  });
  tile->assembleButton()->click();
  ASSERT_TRUE(settle([&] { return !tile->assembling(); }));
  EXPECT_EQ(notices.last(), u"Error: disk gone"_qs);

  // A complete picture opens the viewer.
  QList<QString> viewed;
  messageViewHooks().showImageViewer = [&](QWidget*, const QByteArray&, const QString& name) {
    viewed << name;
  };
  tile->setAssembler([](UuePart, MessageSummary) -> QCoro::Task<UueAssemblyOutcome> {
    // Only a GIF signature, not a whole picture. That is enough, because the hook above takes the
    // place of the viewer and decodes nothing.
    co_return UueAssemblyComplete{u"pic.gif"_qs, QByteArray("GIF89a")};
  });
  tile->assembleButton()->click();
  ASSERT_TRUE(settle([&] { return !viewed.isEmpty(); }));
  EXPECT_EQ(viewed, QList<QString>{u"pic.gif"_qs});

  // The message closes while the assembly runs: nothing is shown.
  const int before = int(notices.size());
  auto late = std::make_shared<Completer<UueAssemblyOutcome>>();
  tile->setAssembler([late](UuePart, MessageSummary) { return late->task(); });
  tile->assembleButton()->click();
  // The assembly is still waiting at this point, so its code will resume with the tile already
  // gone.
  delete tile;
  // This outcome put up a notice in the loop above, so an unchanged count shows that the late
  // answer was dropped.
  late->complete(UueAssemblyNotFound{});
  pump();
  EXPECT_EQ(notices.size(), before);
}

// Calls saveUueBytes directly, without a tile, and goes through refusal, Cancel and a failed write
// in turn.
TEST_F(DisplayExtras, SavingRefusesUnsafeNamesAndWritesOnlyWhenAskedTo) {
  QWidget from;
  const QByteArray bytes("payload");
  // Names that must be refused, with the reason that ends the notice. They cover hidden files,
  // names of dots alone, and extensions that mail software would pick up as incoming mail.
  const struct {
    const char* name;
    const char* reason;
  } refused[] = {
      {".profile", "filename begins with a dot"},
      {"...", "filename is all dots"},
      {"x.pkt", "decoded filename \"x.pkt\" would be mistaken for mail"},
      {"x.mo0", "decoded filename \"x.mo0\" would be mistaken for mail"},
      {"x.we3", "decoded filename \"x.we3\" would be mistaken for mail"},
  };
  // The chooser has an answer ready, so a name let through by mistake would really be written and
  // found by the check after the loop.
  savePath = dir.filePath(u"never"_qs);
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    notices.clear();
    runTask(saveUueBytes(&from, *scope, QString::fromUtf8(r.name), bytes));
    EXPECT_EQ(notices, QStringList{u"Unsafe filename refused: "_qs + QString::fromUtf8(r.reason)});
  }
  // The name is judged before the user is asked anything, so a refusal never opens the chooser.
  EXPECT_EQ(chooserCalls, 0);
  EXPECT_FALSE(QFile::exists(*savePath));

  // A name with a folder is suggested by its base name; Cancel writes and shows nothing.
  notices.clear();
  // No value makes the chooser answer as if Cancel had been pressed.
  savePath.reset();
  runTask(saveUueBytes(&from, *scope, u"pics/cat.png"_qs, bytes));
  EXPECT_EQ(suggested, u"cat.png"_qs);
  EXPECT_TRUE(notices.isEmpty());

  // A failed write leaves the earlier file as it was: a name of 250 bytes leaves no room for the
  // temporary file's suffix, so writing fails before the earlier file is touched (also as root).
  const QString target = dir.filePath(QString(246, u'a') + u".png"_qs);
  {
    QFile earlier(target);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    // The file closes at the end of this block, so its content is on disk before the save is
    // tried.
    earlier.write("earlier");
  }
  savePath = target;
  runTask(saveUueBytes(&from, *scope, u"cat.png"_qs, bytes));
  // The list was cleared before the Cancel case, which added nothing, so the failed write accounts
  // for the single notice.
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(notices.last().startsWith(u"Error: "_qs)) << notices.last().toStdString();
  QFile kept(target);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("earlier"));
}

// A grey JPEG, whose decoder can read it at a reduced size.
QByteArray jpegOf(int width, int height) {
  // One byte per pixel keeps the largest picture here, 10,000 by 5,000, at about 50 MB in memory;
  // a 32-bit format would need 200 MB.
  QImage image(width, height, QImage::Format_Grayscale8);
  image.fill(128);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 50);
  return bytes;
}

// First the size limits on their own, then the viewer dialog with its keys.
TEST_F(DisplayExtras, HugePicturesDecodeBounded) {
  const QByteArray big = jpegOf(10'000, 5'000);
  // The longer side is brought down to the limit and the other follows in proportion: 1280 /
  // 10,000 = 0.128, and 5,000 * 0.128 = 640. For the viewer, 0.4096 gives 4096 by 2048.
  EXPECT_EQ(boundedMemoryImage(big, kUuePreviewSide).size(), QSize(1280, 640));
  EXPECT_EQ(boundedMemoryImage(big, kUueViewerSide).size(), QSize(4096, 2048));
  EXPECT_EQ(boundedMemoryImage(pngOf(30, 10), 1280).size(), QSize(30, 10)) << "never enlarged";
  // Data that is no picture gives a null image, which callers have to test for.
  EXPECT_TRUE(boundedMemoryImage("no picture", 1280).isNull());

  QMainWindow host;
  host.resize(800, 600);
  host.show();
  QDialog* viewer = makeUueImageViewer(&host, *scope, u"cat.jpg"_qs, jpegOf(200, 100));
  viewer->show();
  pump();
  // The viewer covers the whole of the window it was opened from.
  EXPECT_EQ(viewer->size(), host.size());
  // The viewer comes back as a plain QDialog, so its parts are reached by object name. Renaming
  // uueImageSave or uueImageView breaks this test.
  auto* save = viewer->findChild<QToolButton*>(u"uueImageSave"_qs);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->toolTip(), u"Save"_qs);
  EXPECT_TRUE(lw::testing::saveScreenshot(viewer, viewer->grab(), u"uue_image_viewer"_qs));
  // From the keyboard: the picture has the focus, the zoom keys zoom and Ctrl+0 fits it again,
  // Save has its key, Escape closes.
  QApplication::setActiveWindow(viewer);
  ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
  auto* view = viewer->findChild<QGraphicsView*>(u"uueImageView"_qs);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), view);
  // m11 is the horizontal scale of the view. The value at the start is the one that fits the
  // picture to the window, and the zoom steps are measured against it.
  const double fitted = view->transform().m11();
  QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
  // One step multiplies the scale by 1.25. The small tolerance allows for floating-point rounding.
  EXPECT_NEAR(view->transform().m11(), fitted * 1.25, 1e-9);
  QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
  EXPECT_NEAR(view->transform().m11(), fitted, 1e-9);
  EXPECT_EQ(save->shortcut(), QKeySequence(QKeySequence::Save));
  // Sent to the picture, not to the dialog, since the picture has the focus when a user presses
  // the key.
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(viewer->isVisible());
  delete viewer;
}

// The Geek Code sheet

QStringList labelTexts(QWidget* w, const QString& name) {
  // Gathers the texts of all labels sharing one object name, so a sheet's repeated rows can be
  // compared as a list.
  QStringList out;
  for (QLabel* l : w->findChildren<QLabel*>(name)) out << l->text();
  return out;
}

TEST_F(DisplayExtras, TheGeekSheetDecodesOnlyTheStandardCode) {
  const WendrickTheme theme = WendrickTheme::forKind(WendrickThemeKind::white);
  // The last two tokens, qq and zz9, have no known meaning, and they are what brings up the
  // heading for undecoded tokens below.
  const std::optional<GeekCode> v3 =
      parseGeekCode(u"GCS d- s+:+ C++ y+ qq zz9"_qs, GeekCodeSource::bodyLine);
  ASSERT_TRUE(v3.has_value());
  GeekCodeSheet sheet(texts(), theme, *v3);
  EXPECT_EQ(sheet.titleLabel()->text(), u"Geek Code"_qs);
  EXPECT_EQ(sheet.codeLabel()->text(), v3->text);
  const QStringList headings = labelTexts(&sheet, u"geekHeading"_qs);
  EXPECT_EQ(headings.first(), u"Type"_qs);
  EXPECT_TRUE(headings.contains(u"Not decoded"_qs));
  EXPECT_EQ(labelTexts(&sheet, u"geekNote"_qs),
            QStringList{u"Meanings are paraphrased from the 1996 spec, in English."_qs});

  // Two other kinds of code. Both are recognised as Geek Codes, but the sheet lists no headings or
  // tokens for them and shows a single note in their place.
  for (const char* text : {"Geek-R 1.0: Ы++ Щ-", "Phaino 1.2 A+ B-"}) {
    SCOPED_TRACE(text);
    const std::optional<GeekCode> other =
        parseGeekCode(QString::fromUtf8(text), GeekCodeSource::bodyLine);
    ASSERT_TRUE(other.has_value());
    GeekCodeSheet only(texts(), theme, *other);
    EXPECT_TRUE(labelTexts(&only, u"geekHeading"_qs).isEmpty());
    EXPECT_TRUE(labelTexts(&only, u"geekToken"_qs).isEmpty());
    ASSERT_EQ(labelTexts(&only, u"geekNote"_qs).size(), 1);
  }

  // Put together by hand, so that it holds nothing but unknown tokens. The sheet must then leave
  // out the headings it has no rows for.
  GeekCode unknown;
  unknown.text = u"qq zz9"_qs;
  unknown.items = {GeekCodeParser::parseToken(u"qq"_qs, false),
                   GeekCodeParser::parseToken(u"zz9"_qs, false)};
  GeekCodeSheet none(texts(), theme, unknown);
  EXPECT_EQ(labelTexts(&none, u"geekHeading"_qs), QStringList{u"Not decoded"_qs});
  // The outer parentheses keep the commas inside the braces from being read as separators of the
  // macro's arguments.
  EXPECT_EQ(labelTexts(&none, u"geekToken"_qs), (QStringList{u"qq"_qs, u"zz9"_qs}));
  sheet.resize(560, 600);
  sheet.show();
  EXPECT_TRUE(lw::testing::saveScreenshot(&sheet, sheet.grab(), u"geek_code_sheet"_qs));
}

// The score rule dialog and its scope field

TEST_F(DisplayExtras, TheScoreRuleDialogPrefillsChecksAndSaves) {
  const qint64 echo = addGroup(u"ECHO"_qs);
  // Takes the name the dialog would suggest first, so the suggestion has to move on to a number.
  addGroup(u"Score: Ann"_qs, GroupKind::filter);
  // Two messages from Ann and one from Bob. A rule on Ann's name in this group must therefore
  // report two rescored messages at the end.
  addMessage(echo, u"Ann"_qs, u"one"_qs);
  addMessage(echo, u"Ann"_qs, u"two"_qs);
  addMessage(echo, u"Bob"_qs, u"three"_qs);
  QMainWindow host;
  host.show();
  auto* dialog = new ScoreRuleDialog(
      *scope, summaryOf(1, echo, u"Ann"_qs, u"2:5020/1"_qs, u"Re: one"_qs), serverId, &host);
  dialog->show();
  // The suggested name is filled in later through the event loop, so it has to be waited for.
  ASSERT_TRUE(settle([&] { return !dialog->nameField()->text().isEmpty(); }));
  EXPECT_EQ(dialog->nameField()->text(), u"Score: Ann 2"_qs) << "a group of that name exists";
  EXPECT_TRUE(dialog->nameTick()->isChecked());
  EXPECT_FALSE(dialog->addressTick()->isChecked());
  // The reply prefix is dropped from the subject, leaving one out of Re: one. The ampersand marks
  // the keyboard shortcut letter and is not shown.
  EXPECT_EQ(dialog->subjectTick()->text(), u"S&ubject contains “one”"_qs);
  EXPECT_EQ(dialog->scopeField()->choiceBox()->currentText(), u"This group only"_qs);
  EXPECT_FALSE(dialog->saveButton()->isEnabled()) << "no score yet";
  // A relative score must be a whole number other than zero; a sign and surrounding spaces are
  // accepted. Zero is allowed only as an absolute score, as the last two rows show.
  const struct {
    const char* score;
    bool absolute;
    bool enabled;
  } scores[] = {{"+5", false, true},   {"-100", false, true}, {" 7 ", false, true},
                {"5.5", false, false}, {"abc", false, false}, {"0", false, false},
                {"0", true, true}};
  for (const auto& s : scores) {
    SCOPED_TRACE(s.score);
    dialog->absoluteSwitch()->setChecked(s.absolute);
    dialog->scoreField()->setText(QString::fromUtf8(s.score));
    EXPECT_EQ(dialog->saveButton()->isEnabled(), s.enabled);
  }
  // Back to a valid relative score, so that from here on only the scope and the name can affect
  // Save.
  dialog->absoluteSwitch()->setChecked(false);
  dialog->scoreField()->setText(u"-100"_qs);

  // An empty group choice disables Save and shows in the error colour.
  ScoreScopeField* field = dialog->scopeField();
  // An empty set means the picker was confirmed with nothing chosen, which is different from no
  // value, the answer for Cancel.
  field->setPicker([](QWidget*, const QList<Group>&, const QSet<qint64>&) {
    return std::optional<QSet<qint64>>(QSet<qint64>{});
  });
  // QComboBox sends activated only when a user picks an entry, so the test emits it. Looking the
  // entry up by its text avoids relying on its position.
  emit field->choiceBox()->activated(field->choiceBox()->findText(u"Selected groups…"_qs));
  EXPECT_EQ(field->chosenLabel()->text(), u"No groups selected"_qs);
  // The label takes its error colour from this palette role, so the role is checked and not a
  // fixed colour.
  EXPECT_EQ(field->chosenLabel()->foregroundRole(), QPalette::BrightText);
  EXPECT_FALSE(dialog->saveButton()->isEnabled());
  emit field->choiceBox()->activated(field->choiceBox()->findText(u"This group only"_qs));
  EXPECT_TRUE(dialog->saveButton()->isEnabled());

  // A clash with an existing group fails the save and keeps the dialog.
  dialog->nameField()->setText(u"ECHO"_qs);
  dialog->saveButton()->click();
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_TRUE(notices.last().startsWith(u"Could not save: "_qs)) << notices.last().toStdString();
  EXPECT_TRUE(dialog->isVisible());
  // After a failure the dialog has to be usable again, so that the name can be corrected and
  // saved.
  EXPECT_FALSE(dialog->saving());
  EXPECT_TRUE(dialog->saveButton()->isEnabled());

  // Becomes null if the dialog is deleted. The check after the save then accepts both a dialog
  // that is only hidden and one that is gone.
  QPointer<ScoreRuleDialog> open(dialog);
  QStringList outcome;
  // From here the outcome comes through this callback and is collected apart from the notices.
  dialog->setNotify([&](const QString& text) { outcome << text; });
  dialog->nameField()->setText(u"Score: Ann 2"_qs);
  dialog->saveButton()->click();
  // Read right after the click, while the save is still running: the fields are locked, so the
  // rule cannot change under it.
  EXPECT_TRUE(dialog->saving());
  EXPECT_FALSE(dialog->cancelButton()->isEnabled());
  EXPECT_FALSE(dialog->nameField()->isEnabled());
  ASSERT_TRUE(settle([&] { return !outcome.isEmpty(); }));
  EXPECT_EQ(outcome, QStringList{u"Rule saved — 2 stored messages rescored"_qs});
  EXPECT_FALSE(open && open->isVisible());
  // The rule is stored as a filter group under the name typed, so it can be found like any other
  // group.
  const std::optional<Group> made = runTask(groups->getByName(serverId, u"Score: Ann 2"_qs));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->kind(), GroupKind::filter);
}

TEST_F(DisplayExtras, TheScoreRuleDialogsOtherPaths) {
  const qint64 echo = addGroup(u"ECHO"_qs);
  QMainWindow host;
  host.show();
  // An address-only message: no row ticked, Save and Advanced disabled until one is.
  auto* bare = new ScoreRuleDialog(*scope, summaryOf(1, echo, QString(), u"2:5020/1"_qs, QString()),
                                   serverId, &host);
  // A valid score is entered first, so that the missing tick is the only thing holding Save back.
  bare->scoreField()->setText(u"5"_qs);
  EXPECT_FALSE(bare->addressTick()->isChecked());
  // A message without a sender name has no name row at all, so callers must expect null here.
  EXPECT_EQ(bare->nameTick(), nullptr);
  ASSERT_TRUE(settle([&] { return !bare->nameField()->text().isEmpty(); }));
  // With no name to build on, the suggestion falls back to the address.
  EXPECT_EQ(bare->nameField()->text(), u"Score: 2:5020/1"_qs);
  EXPECT_FALSE(bare->saveButton()->isEnabled());
  EXPECT_FALSE(bare->advancedButton()->isEnabled());
  bare->addressTick()->setChecked(true);
  EXPECT_TRUE(bare->saveButton()->isEnabled());
  // Advanced opens the filter editor's route with the seed, even without a name.
  QString location;
  // Receives the object handed over along with the route.
  std::any attached;
  bare->setNavigate([&](const QString& l, std::any a) {
    location = l;
    attached = std::move(a);
  });
  bare->nameField()->clear();
  bare->advancedButton()->click();
  EXPECT_EQ(location, u"/server/"_qs + QString::number(serverId) + u"/filter/new"_qs);
  // The pointer form of any_cast gives null for a wrong type and does not throw, so the next line
  // can report it.
  const auto* seed = std::any_cast<FilterSeed>(&attached);
  ASSERT_NE(seed, nullptr);
  EXPECT_EQ(seed->seedName, QString());
  EXPECT_EQ(seed->seedScore, 5);
  // Only the ticked row becomes a condition, and the default scope, this group only, is carried
  // over as the id of the echo group.
  EXPECT_EQ(seed->seedConditions,
            (QList<FilterSeedCondition>{
                {FilterField::fromAddress, FilterRelation::contains, u"2:5020/1"_qs}}));
  EXPECT_EQ(seed->seedScope, ScoreScope(GroupScoreScope{{echo}}));

  // A late prefill never overwrites typing; with scoring off the note shows.
  scope->notifier<ScoringPrefsNotifier>(scoringPrefsProvider).setEnabled(false);
  auto* typed = new ScoreRuleDialog(*scope, summaryOf(2, echo, u"Ann"_qs, QString(), u"x"_qs),
                                    serverId, &host);
  // Typed before the event loop runs again, so the suggestion is still on its way when the field
  // gets its text.
  typed->nameField()->setText(u"Mine"_qs);
  // There is no sign that the suggestion has been dropped, so the test allows it ample time to
  // arrive.
  pump(300);
  EXPECT_EQ(typed->nameField()->text(), u"Mine"_qs);
  ASSERT_NE(typed->scoringOffNote(), nullptr);

  // A rescoring failure keeps the rule and says so.
  class FailingQueries : public lw::testing::StubMessageRepository {
    QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode>,
                                             std::optional<qint64>) override {
      throw StateError(u"index is gone"_qs);
      // Unreachable, but needed to make this a coroutine, so that the failure comes out when the
      // task is awaited.
      co_return QList<MessageSummary>{};
    }
  };
  // Swapped in after the dialog was built. Groups and filters keep their real repositories, so the
  // rule itself is stored and only the search for messages to rescore fails.
  storage->messages = std::make_shared<FailingQueries>();
  QStringList outcome;
  typed->setNotify([&](const QString& text) { outcome << text; });
  typed->scoreField()->setText(u"3"_qs);
  typed->saveButton()->click();
  ASSERT_TRUE(settle([&] { return !outcome.isEmpty(); }));
  EXPECT_EQ(outcome, QStringList{u"The rule change was saved, but rescoring stored messages "
                                 u"failed: index is gone"_qs});
  // Looks in the database itself: the message about the failure must not hide a rule that was
  // lost.
  EXPECT_TRUE(runTask(groups->getByName(serverId, u"Mine"_qs)).has_value());
}

TEST_F(DisplayExtras, TheScoreRuleDialogFitsItsContentInEveryLanguage) {
  const qint64 echo = addGroup(u"FIDOTEST"_qs);
  // The program's look: its fonts and sizes.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Applied to the whole application, because font and text size decide how wide the rows become.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    SCOPED_TRACE(locale.toStdString());
    makeScope(locale);
    QMainWindow host;
    host.show();
    // An ordinary echo message, its subject within the 71 characters of an FTN subject.
    auto* dialog = new ScoreRuleDialog(
        *scope,
        summaryOf(1, echo, u"Michiel van der Vlist"_qs, u"2:280/5555"_qs,
                  u"Re: Nodelist segment for the coming year and the new hub hours"_qs),
        serverId, &host);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The suggested name must be in its field before anything is measured.
    ASSERT_TRUE(settle([&] { return !dialog->nameField()->text().isEmpty(); }));
    pump();
    auto* scroll = dialog->findChild<QScrollArea*>(u"scoreRuleScroll"_qs);
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible())
        << scroll->widget()->width() << " in " << scroll->viewport()->width();
    // Compares the widths as well, which does not depend on whether the scroll area would show a
    // bar.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    for (QWidget* row : std::initializer_list<QWidget*>{
             dialog->nameTick(), dialog->addressTick(), dialog->subjectTick(), dialog->scoreField(),
             dialog->nameField(), dialog->scopeField()}) {
      SCOPED_TRACE(row->objectName().toStdString());
      // The row's place is converted to the viewport's coordinates, since the rows may sit inside
      // nested widgets. QRect::right() is left + width - 1 on both sides: in a viewport 400 wide,
      // a row at 10 that is 390 wide ends at 399 and just fits.
      const QRect shown(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
      EXPECT_LE(shown.right(), scroll->viewport()->rect().right());
    }
    // Must go before the next round replaces the scope it was built on.
    delete dialog;
  }
}

TEST_F(DisplayExtras, TheScopeFieldNamesOnlyEligibleGroupsAndIgnoresInputWhileDisabled) {
  const qint64 echo = addGroup(u"ECHO"_qs);
  // A starred group cannot be scored, so the field may keep its id but must not offer or name it.
  const qint64 starred = addGroup(u"Starred"_qs, GroupKind::starred);
  QMainWindow host;
  auto* field = new ScoreScopeField(*scope, serverId, echo);
  host.setCentralWidget(field);
  host.show();
  // Until the groups have loaded, the field has no names to show for the ids.
  ASSERT_TRUE(settle([&] { return scope->read(groupsProvider(serverId)).hasValue(); }));
  field->setValue(GroupScoreScope{{echo, starred}});
  EXPECT_EQ(field->choiceBox()->currentText(), u"Selected groups…"_qs);
  EXPECT_EQ(field->chosenLabel()->text(), u"ECHO"_qs) << "the starred group is not named";
  QList<ScoreScope> reported;
  // Connected after setValue, so the list holds only changes made through the controls.
  QObject::connect(field, &ScoreScopeField::scopeChanged,
                   [&](const ScoreScope& s) { reported << s; });
  // The real picker: untick ECHO, Done; the ineligible id stays chosen.
  QTimer::singleShot(0, [] {
    // The picker is modal and the click below does not return until it closes. The timer is
    // therefore set beforehand and fires inside the picker's own event loop.
    auto* picker = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(picker, nullptr);
    auto* list = picker->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    // Of the two groups on the server, only ECHO is offered.
    ASSERT_EQ(list->count(), 1);
    list->item(0)->setCheckState(Qt::Unchecked);
    for (QAbstractButton* b : picker->findChild<QDialogButtonBox*>()->buttons())
      if (b->text() == u"Done"_qs) b->click();
  });
  field->chooseButton()->click();
  ASSERT_EQ(reported.size(), 1);
  // Unticking takes away the listed group alone: from ECHO and Starred, the starred id is left.
  // The label still reads as empty, because it names only groups that can be scored.
  EXPECT_EQ(reported.last(), ScoreScope(GroupScoreScope{{starred}}));
  EXPECT_EQ(field->chosenLabel()->text(), u"No groups selected"_qs);
  // Cancel keeps the scope.
  QTimer::singleShot(0, [] {
    if (auto* picker = qobject_cast<QDialog*>(QApplication::activeModalWidget())) picker->reject();
  });
  field->chooseButton()->click();
  EXPECT_EQ(reported.size(), 1);
  // Disabled: neither the drop-down nor "Choose…" reacts.
  int picks = 0;
  // Counts openings and answers at once. The real picker would block the test if the disabled
  // field opened it.
  field->setPicker([&](QWidget*, const QList<Group>&, const QSet<qint64>&) {
    ++picks;
    return std::optional<QSet<qint64>>(QSet<qint64>{echo});
  });
  field->setEnabled(false);
  // Emitting the signal by hand gets past the drop-down's own disabled state, so the field itself
  // has to ignore it.
  emit field->choiceBox()->activated(0);
  field->chooseButton()->click();
  EXPECT_EQ(reported.size(), 1);
  EXPECT_EQ(picks, 0);
}

// The search screen

class SearchScreenTest : public DisplayExtras {
 protected:
  QMainWindow host;
  // Null until open() is called. It sits in host as the central widget, but the fixture deletes it
  // itself to control the order.
  SearchScreen* screen = nullptr;
  // Server, group and message id of each hit opened, in that order.
  QList<std::tuple<qint64, qint64, qint64>> opened;

  // The screen goes before the scope it reads.
  void TearDown() override {
    // Deleting null is harmless for a test that opened no screen. A deleted widget also leaves its
    // parent, so host does not delete it a second time.
    delete screen;
    screen = nullptr;
    DisplayExtras::TearDown();
  }

  // Shows a new search screen over the fake repository, for one group or, without a group id, for
  // none. It may be called again in a test; the earlier screen and its results are then gone.
  // Opening a hit is the screen's own open(), not this one.
  void open(std::optional<qint64> groupId, const QString& initial = {}) {
    // Only the messages are swapped for the fake. Groups still come from the database, so addGroup
    // works as before.
    storage->messages = search;
    delete screen;
    screen = new SearchScreen(*scope, serverId, groupId, initial);
    screen->setOpener([this](qint64 s, qint64 g, qint64 m) { opened.append({s, g, m}); });
    host.setCentralWidget(screen);
    host.resize(700, 500);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  }
  // Sets the text and presses Return in the field, the way a user starts a search.
  void submit(const QString& text) {
    screen->queryField()->setText(text);
    QTest::keyClick(screen->queryField(), Qt::Key_Return);
  }
  static QList<qint64> ids(const QList<MessageSummary>& rows) {
    QList<qint64> out;
    for (const MessageSummary& m : rows) out << m.id();
    return out;
  }
};

TEST_F(SearchScreenTest, TheLastSearchWinsAcrossAScopeSwitchAndABlankQueryKeepsTheResults) {
  const qint64 echo = addGroup(u"ECHO"_qs);
  open(echo);
  EXPECT_EQ(screen->promptLabel()->text(), u"Type a query, then search"_qs);
  EXPECT_FALSE(screen->serverScope());
  EXPECT_TRUE(screen->thisGroupChip()->isChecked());
  // Keeps both searches waiting, so the test can have them answer in the order it wants.
  search->held = true;
  submit(u"hello"_qs);
  ASSERT_TRUE(settle([&] { return search->calls.size() == 1; }));
  EXPECT_EQ(search->calls[0]->groupId, echo);
  EXPECT_TRUE(screen->busyBar()->isVisible());
  screen->allGroupsChip()->click();
  // Switching the scope repeats the query at once, without waiting for the first search to end.
  ASSERT_EQ(search->calls.size(), 2);
  // A server-wide search carries the server id and no group id; the group search before it carried
  // the group.
  EXPECT_EQ(search->calls[1]->serverId, serverId);
  EXPECT_EQ(search->calls[1]->groupId, std::nullopt);
  // The overtaken group search answers first, then the server-wide one.
  search->calls[0]->gate.complete({summaryOf(1, echo, u"Ann"_qs, QString(), u"hello"_qs)});
  pump();
  // The late group answer is thrown away. The screen also stays busy, as the search that counts is
  // still running.
  EXPECT_FALSE(screen->results().has_value());
  EXPECT_TRUE(screen->busy());
  // The row's group, 99, does not exist, which does not matter to the screen's list.
  search->calls[1]->gate.complete({summaryOf(2, 99, u"Bob"_qs, QString(), u"hello"_qs)});
  ASSERT_TRUE(settle([&] { return !screen->busy(); }));
  EXPECT_EQ(ids(*screen->results()), QList<qint64>{2});
  EXPECT_EQ(screen->lastQuery(), u"hello"_qs);

  // A blank query ends a running search and keeps what is shown.
  submit(u"other"_qs);
  // The earlier results stay on screen while the new search runs.
  EXPECT_TRUE(screen->busy());
  submit(u"   "_qs);
  EXPECT_FALSE(screen->busy());
  EXPECT_FALSE(screen->busyBar()->isVisible());
  // Answers the search that the blank query ended. Its empty list must not wipe out the row shown.
  search->calls.last()->gate.complete({});
  pump();
  EXPECT_EQ(ids(*screen->results()), QList<qint64>{2});
  // lastQuery belongs to the results on show, not to the text last entered, so other never becomes
  // the last query.
  EXPECT_EQ(screen->lastQuery(), u"hello"_qs);
}

TEST_F(SearchScreenTest, VirtualGroupsSearchWithinTheirRows) {
  const qint64 starred = addGroup(u"Starred"_qs, GroupKind::starred);
  // Refers to a filter that was never stored, so the group has no rows that could be searched.
  const qint64 filter = addGroup(u"Gone"_qs, GroupKind::filter, 999);
  const qint64 personal = addGroup(u"Personal"_qs, GroupKind::personal);
  // Rows 5 and 6 are starred, while the search finds 5 and 8. Only 5 is in both, so it alone may
  // be shown.
  search->starred = {summaryOf(5, 7, u"Ann"_qs, QString(), u"a"_qs),
                     summaryOf(6, 7, u"Ann"_qs, QString(), u"b"_qs)};
  search->found = {summaryOf(5, 7, u"Ann"_qs, QString(), u"a"_qs),
                   summaryOf(8, 7, u"Ann"_qs, QString(), u"c"_qs)};
  open(starred);
  submit(u"a"_qs);
  ASSERT_TRUE(settle([&] { return screen->results().has_value(); }));
  EXPECT_EQ(search->calls.last()->within, (QList<qint64>{5, 6}));
  EXPECT_EQ(ids(*screen->results()), QList<qint64>{5});
  // Opened in the starred group, where it was found.
  screen->open(screen->results()->first());
  ASSERT_EQ(opened.size(), 1);
  // The message's own group is 7, but the hit is opened in the starred group that was searched.
  EXPECT_EQ(opened.last(), std::make_tuple(serverId, starred, qint64(5)));

  for (qint64 group : {filter, personal}) {
    SCOPED_TRACE(group);
    open(group);
    submit(u"a"_qs);
    ASSERT_TRUE(settle([&] { return screen->results().has_value(); }));
    // The list must be present and empty. If it were absent, the fake would return rows 5 and 8,
    // and the screen would show messages that are not in the group.
    EXPECT_EQ(search->calls.last()->within, QList<qint64>{}) << "nothing to search within";
    EXPECT_TRUE(screen->results()->isEmpty());
    EXPECT_EQ(screen->emptyLabel()->text(), u"No matches"_qs);
    EXPECT_TRUE(screen->emptyLabel()->isVisible());
  }
}

TEST_F(SearchScreenTest, SnippetsBlockedSendersOpeningAndFailures) {
  const qint64 echo = addGroup(u"ECHO"_qs);
  // The messages belong to groups 7 and 8, not to the group searched, so the group a hit opens in
  // shows which of the two the screen chose.
  search->found = {summaryOf(1, 7, u"Ann"_qs, u"2:5020/1"_qs, u"hello there"_qs),
                   summaryOf(2, 8, u"Bob"_qs, QString(), u"hello again"_qs)};
  // Only the first body contains the query; the second message is found by its subject.
  search->bodies = {{1, u"Some text before, then hello world, then more."_qs},
                    {2, u"Nothing of the kind in this body."_qs}};
  // The spaces stay in the field, but the query itself is trimmed: it is compared with plain hello
  // further down.
  open(echo, u" hello "_qs);
  EXPECT_EQ(screen->queryField()->text(), u" hello "_qs);
  ASSERT_TRUE(settle([&] { return screen->results().has_value(); })) << "the initial query runs";
  EXPECT_EQ(screen->snippets().keys(), QList<qint64>{1}) << "a snippet only for a body hit";
  EXPECT_TRUE(screen->snippets()[1].contains(u"hello world"_qs));
  EXPECT_EQ(screen->resultList()->model()->rowCount(), 2);
  EXPECT_TRUE(lw::testing::saveScreenshot(screen, screen->grab(), u"search_screen"_qs));

  // Blocking a sender drops its rows without a new search.
  const qsizetype searches = search->calls.size();
  // Blocks by name with no address, which also covers Ann's message although that one has an
  // address.
  scope->notifier<BlockedSendersNotifier>(blockedSendersProvider).block({u"Ann"_qs, QString()});
  EXPECT_EQ(ids(screen->shownResults()), QList<qint64>{2});
  EXPECT_EQ(screen->resultList()->model()->rowCount(), 1);
  // The rows come and go from the results already held. results() itself keeps both, so unblocking
  // can bring the row back.
  EXPECT_EQ(search->calls.size(), searches);
  scope->notifier<BlockedSendersNotifier>(blockedSendersProvider).unblock({u"Ann"_qs, QString()});
  EXPECT_EQ(screen->shownResults().size(), 2);

  // Found in "This group": opened there; each open gets a fresh stamp.
  screen->open(screen->results()->at(1));
  const auto first = scope->read(searchHighlightProvider);
  screen->open(screen->results()->at(1));
  const auto second = scope->read(searchHighlightProvider);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->messageId, 2);
  EXPECT_EQ(first->query, u"hello"_qs);
  // Opening the same hit twice gives the same message and query, so the stamp is all that tells
  // the second request from the first.
  EXPECT_LT(first->stamp, second->stamp);
  EXPECT_EQ(opened.last(), std::make_tuple(serverId, echo, qint64(2)));
  // Found server-wide: opened in its own group.
  screen->allGroupsChip()->click();
  // Waits for the screen to be idle, since results() still has a value from the search before and
  // would not show that the new one has ended.
  ASSERT_TRUE(settle([&] { return !screen->busy(); }));
  screen->open(screen->results()->at(1));
  // With no group chosen for the search, the hit opens in the message's own group, 8.
  EXPECT_EQ(opened.last(), std::make_tuple(serverId, qint64(8), qint64(2)));

  // A failure keeps the results and says why.
  search->failSearch = true;
  submit(u"boom"_qs);
  ASSERT_TRUE(settle([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices.last(), u"Error: index is gone"_qs);
  EXPECT_FALSE(screen->busy());
  // The failed search leaves both the rows and the query they belong to as they were.
  EXPECT_EQ(ids(*screen->results()), (QList<qint64>{1, 2}));
  EXPECT_EQ(screen->lastQuery(), u"hello"_qs);
}

TEST_F(SearchScreenTest, TheKeyboardAloneSearchesAndOpensAHit) {
  const qint64 echo = addGroup(u"ECHO"_qs);
  search->found = {summaryOf(1, echo, u"Ann"_qs, QString(), u"hello there"_qs),
                   summaryOf(2, echo, u"Bob"_qs, QString(), u"hello again"_qs)};
  open(echo);
  // The test sends its keys to whichever widget has the focus, and there is none without an active
  // window.
  QApplication::setActiveWindow(&host);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  EXPECT_EQ(QApplication::focusWidget(), screen->queryField()) << "the query field has the focus";
  QTest::keyClicks(QApplication::focusWidget(), u"hello"_qs);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return screen->results().has_value(); }));
  // Tab leads through the chips to the list; Down and Enter open the second hit.
  for (int i = 0; i < 5 && QApplication::focusWidget() != screen->resultList(); ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), screen->resultList());
  // Starts from a known row, so that one press of Down lands on the second hit.
  screen->resultList()->setCurrentIndex(screen->resultList()->model()->index(0, 0));
  QTest::keyClick(screen->resultList(), Qt::Key_Down);
  QTest::keyClick(screen->resultList(), Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.last(), std::make_tuple(serverId, echo, qint64(2)));
}

// Takes pictures of the search screen and the rule dialog in three looks, each at normal and
// double resolution. The checks are few: the pages must fill and the pictures must be saved.
TEST_F(SearchScreenTest, Screenshots) {
  const qint64 echo = addGroup(u"ECHO"_qs);
  search->found = {summaryOf(1, echo, u"Ann"_qs, u"2:5020/1"_qs, u"hello there"_qs),
                   summaryOf(2, echo, u"Bob"_qs, QString(), u"hello again"_qs)};
  search->bodies = {{1, u"Some text before, then hello world, then more."_qs}};
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const std::pair<WendrickThemeKind, QString> looks[] = {{WendrickThemeKind::white, u"en"_qs},
                                                         {WendrickThemeKind::black, u"en"_qs},
                                                         {WendrickThemeKind::white, u"ru"_qs}};
  for (const auto& [kind, locale] : looks) {
    applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
    // The screen must go before makeScope replaces the scope it reads. Setting the pointer to null
    // keeps open() from deleting it again.
    delete screen;
    screen = nullptr;
    makeScope(locale);
    // The new scope starts with default preferences, so the theme is set there as well as in the
    // application's look.
    scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
    // Gives light, dark and light-ru for the three looks, so that no picture overwrites another.
    const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                           (locale == u"en" ? QString() : u"-"_qs + locale);
    open(echo, u"hello"_qs);
    ASSERT_TRUE(settle([&] { return screen->results().has_value(); }))
        << suffix.toStdString() << " " << notices.join(u'|').toStdString() << " "
        << search->calls.size();
    QMainWindow dialogHost;
    dialogHost.show();
    auto* dialog =
        new ScoreRuleDialog(*scope, summaryOf(1, echo, u"Ann"_qs, u"2:5020/1"_qs, u"Re: hello"_qs),
                            serverId, &dialogHost);
    dialog->show();
    ASSERT_TRUE(settle([&] { return !dialog->nameField()->text().isEmpty(); }));
    const QList<std::pair<QWidget*, QString>> pages = {{screen, u"search-screen-"_qs},
                                                       {dialog, u"score-rule-dialog-"_qs}};
    for (const auto& [page, name] : pages) {
      for (int scale : {1, 2}) {
        // The pixmap is made in real pixels and then told its ratio, so the page is drawn in full
        // detail and not enlarged. A page of 700 by 500 gives 1400 by 1000 at scale 2.
        QPixmap shot(page->size() * scale);
        shot.setDevicePixelRatio(scale);
        page->render(&shot);
        EXPECT_TRUE(lw::testing::saveScreenshot(
            page, shot, name + suffix + (scale == 2 ? u"@2x"_qs : QString())));
      }
    }
    // The dialog also reads the scope, which the next round replaces.
    delete dialog;
  }
  // The look belongs to the whole application, so the light one is put back for the tests that run
  // after this.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace message_display_extras_test
}  // namespace lw
