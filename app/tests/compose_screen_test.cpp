// The compose screen offscreen over a real database: its title, routed and docked forms, the
// desktop and phone layouts, what busy disables, Escape, the height rules, the header fields, the
// body commands through their keys, greeting tracking through the To field, the status strip and
// the column guide, and screenshots.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/compose/misspelling_text_controller.h"
#include "app/compose/plain_text_find_body.h"
#include "app/desktop/unsaved_changes_guard.h"
#include "app/providers/ui_providers.h"
#include "app/screens/compose/compose_body_edit.h"
#include "app/screens/compose/compose_find_bar.h"
#include "app/screens/compose/compose_header.h"
#include "app/screens/compose/compose_screen.h"
#include "app/screens/compose/compose_status_strip.h"
#include "app/screens/files/attach_flows.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/screen_check.h"
#include "app/tests/shown_texts.h"
#include "app/theme/app_look.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_editing.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/settings/settings_enums.h"
#include "backend/theme/wendrick_theme.h"
#include "core/compose/message_parts.h"
#include "core/runtime/async.h"
#include "core/search/search_text.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "imap/smtp_outbound.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"
#include "testing/recording_compose_service.h"

namespace lw {
namespace compose_screen_test {

using lw::testing::runTask;

template <typename P>
bool settle(P done) {
  return lw::testing::settleUntil(done, 5'000);
}

void spin(int millis = 30) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < millis) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

class ComposeScreenTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath("compose.db")};
  std::shared_ptr<DriftServerRepository> servers =
      std::make_shared<DriftServerRepository>(db, std::make_shared<lw::testing::FakeSecretStore>());
  std::shared_ptr<DriftGroupRepository> groups = std::make_shared<DriftGroupRepository>(db);
  std::shared_ptr<DriftMessageRepository> messages = std::make_shared<DriftMessageRepository>(db);
  std::shared_ptr<DriftDraftRepository> drafts = std::make_shared<DriftDraftRepository>(db);
  std::shared_ptr<DriftComposeTemplateRepository> templates =
      std::make_shared<DriftComposeTemplateRepository>(db);
  std::shared_ptr<AppStorage> storage = [this] {
    auto s = std::make_shared<AppStorage>();
    s->servers = servers;
    s->groups = groups;
    s->messages = messages;
    s->drafts = drafts;
    s->composeTemplates = templates;
    return s;
  }();
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::unique_ptr<ProviderContainer> scope;
  qint64 serverId = 0;
  qint64 echoId = 0;
  qint64 netmailId = 0;

  void SetUp() override {
    QLocale::setDefault(QLocale(u"en"_qs));
    for (const ComposeTemplate& t : runTask(templates->getAll()))
      runTask(templates->remove(t.id()));
    ServerConfig::Fields f;
    f.name = u"Uplink"_qs;
    f.kind = ServerKind::ftn;
    f.userName = u"Jane Doe"_qs;
    f.identity = NodeIdentity(*FtnAddress::tryParse(u"2:9999/999.1"_qs));
    serverId = runTask(servers->upsert(ServerConfig(f)));
    echoId = addGroup(u"FIDO.TEST"_qs, GroupKind::echo);
    netmailId = addGroup(u"Netmail"_qs, GroupKind::netmail);
    makeScope(true);
  }
  void TearDown() override { scope.reset(); }

  qint64 addGroup(const QString& name, GroupKind kind) {
    Group::Fields g;
    g.serverId = serverId;
    g.name = name;
    g.kind = kind;
    g.subscribed = true;
    g.visible = true;
    return runTask(groups->upsert(Group(g)));
  }
  void makeScope(bool desktop, const QString& locale = u"en"_qs,
                 std::shared_ptr<ComposeService> service = {}) {
    makeScopeWith(desktop, uiLocaleProvider.overrideWithValue(locale), std::move(service));
  }
  // The language follows its setting, as the application view has it; English to begin with.
  void makeScopeFollowingLanguage(bool desktop) {
    makeScopeWith(desktop, uiLocaleProvider.overrideWith([](Ref& ref) {
      return uiLocaleOf(ref.watch(appLanguageProvider));
    }));
    chooseLanguage(AppLanguageChoice::en);
  }
  void chooseLanguage(AppLanguageChoice choice) {
    scope->notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider).set(choice);
    spin();
  }
  void makeScopeWith(bool desktop, Override locale, std::shared_ptr<ComposeService> service = {}) {
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs), storageProvider.overrideWithValue(storage),
        std::move(locale), desktopShellActiveProvider.overrideWithValue(desktop),
        composeServiceProvider.overrideWithValue(std::move(service)),
        syncEngineProvider.overrideWithValue(std::shared_ptr<SyncEngine>()),
        attachmentsRootProvider.overrideWithValue(
            std::optional<QString>(dir.filePath("attachments"))),
        noticeProvider.overrideWithValue(NoticeSink([](QWidget*, const QString&) {})),
        imageGalleryProvider.overrideWithValue(
            FilePick([this](QWidget*) -> QCoro::Task<std::optional<PickedFile>> {
              ++galleryOpened;
              co_return galleryPick;
            }))});
  }
  std::optional<PickedFile> galleryPick;
  int galleryOpened = 0;
  Draft draft(qint64 groupId, QString text = {}, std::optional<qint64> replyTo = std::nullopt,
              QString to = u"All"_qs, int attrs = 0) {
    Draft::Fields f;
    f.serverId = serverId;
    f.groupId = groupId;
    f.to = MessageAddressee(to, std::nullopt, std::nullopt);
    f.subject = u"Hello"_qs;
    f.text = std::move(text);
    f.replyTo = replyTo;
    f.attrs = attrs;
    return Draft(f);
  }
  std::unique_ptr<ComposeScreen> open(const Draft& d, std::shared_ptr<DockUnsavedHost> dock = {}) {
    auto screen = std::make_unique<ComposeScreen>(*scope, ComposeArgs{d, std::nullopt}, dock);
    screen->resize(720, 560);
    screen->show();
    QApplication::setActiveWindow(screen.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    settle([&] { return screen->header()->groupLine()->isVisible(); });
    spin();
    return screen;
  }
  void key(QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(w, Qt::Key(k), m);
    spin(10);
  }
};

TEST_F(ComposeScreenTest, TitleFormsAndLayouts) {
  auto reply = open(draft(echoId, {}, 42));
  EXPECT_EQ(reply->title(), u"Reply"_qs);
  auto fresh = open(draft(echoId));
  EXPECT_EQ(fresh->title(), u"New message"_qs);
  // Routed: app bar, no command bar; desktop: strip and guide.
  EXPECT_TRUE(fresh->appBar() && fresh->appBar()->isVisible());
  EXPECT_EQ(fresh->commandBar(), nullptr);
  ASSERT_TRUE(fresh->statusStrip());
  EXPECT_TRUE(fresh->statusStrip()->isVisible());
  EXPECT_TRUE(fresh->body()->guideShown());
  EXPECT_EQ(fresh->summaryRow(), nullptr);
  EXPECT_FALSE(fresh->header()->docked());
  for (ComposeMenu m : {ComposeMenu::templatePick, ComposeMenu::undo, ComposeMenu::discard}) {
    EXPECT_TRUE(fresh->menu()->actions().contains(fresh->menuAction(m)));
  }
  EXPECT_EQ(fresh->menu()->actions().first(), fresh->menuAction(ComposeMenu::templatePick));

  // Docked: no app bar, the command bar and the grid.
  scope->notifier<DockedComposeNotifier>(dockedComposeProvider)
      .set(DockedCompose{ComposeArgs{draft(echoId), std::nullopt}, 7});
  auto docked = open(draft(echoId), std::make_shared<DockUnsavedHost>(*scope, 7));
  EXPECT_EQ(docked->appBar(), nullptr);
  ASSERT_TRUE(docked->commandBar());
  EXPECT_TRUE(docked->header()->docked());
  EXPECT_GT(docked->header()->labelWidth(), 12);
  // Rows that come later (the address, a subject error) make the band grow with them: the last
  // row stays in view rather than being cut off below the band.
  ComposeHeaderInputs more;
  more.server = runTask(servers->getById(serverId));
  more.group = runTask(groups->getById(echoId));
  more.showAddress = true;
  more.subjectError = u"Too long for the wire"_qs;
  docked->header()->update(more);
  spin();
  QWidget* viewport = docked->headerBand()->viewport();
  QWidget* last = docked->header()->groupLine();
  const QRect lastAt(last->mapTo(viewport, QPoint(0, 0)), last->size());
  EXPECT_TRUE(viewport->rect().contains(lastAt))
      << lastAt.bottom() << " below " << viewport->rect().bottom();

  // Phone: the summary row in the strip's place, no guide.
  reply.reset();
  fresh.reset();
  docked.reset();
  makeScope(false);
  auto phone = open(draft(echoId));
  EXPECT_EQ(phone->statusStrip(), nullptr);
  EXPECT_NE(phone->summaryRow(), nullptr);
  EXPECT_FALSE(phone->body()->guideShown());
  EXPECT_FALSE(phone->body()->guideX());
}

// A change of language relabels an open composer at once, in each of its forms: afterwards it
// shows exactly what a composer opened in the new language shows, and what was typed (the
// recipient, the subject, the text, the attached file, the caret) stays as it was.
TEST_F(ComposeScreenTest, AChangeOfLanguageRelabelsEveryFormAndKeepsWhatWasTyped) {
  using lw::testing::shownTexts;
  const QString file = dir.filePath("notes.txt");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("notes");
  }
  const struct {
    const char* name;
    bool desktop;
    bool docked;
    bool netmail;
  } forms[] = {
      {"routed on the desktop, netmail", true, false, true},
      {"docked, echomail", true, true, false},
      {"docked, netmail", true, true, true},
      {"phone layout, echomail", false, false, false},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    makeScopeFollowingLanguage(form.desktop);
    const qint64 group = form.netmail ? netmailId : echoId;
    std::shared_ptr<DockUnsavedHost> dock;
    if (form.docked) {
      scope->notifier<DockedComposeNotifier>(dockedComposeProvider)
          .set(DockedCompose{ComposeArgs{draft(group), std::nullopt}, 5});
      dock = std::make_shared<DockUnsavedHost>(*scope, 5);
    }
    const QString body = u"First line\nSecond line\n\nbegin 644 a.bin\n#86)C\n`\nend"_qs;
    // The same typing in each composer: the recipient, the subject, the text, a file, the caret.
    const auto type = [&](ComposeScreen& screen) {
      screen.header()->toField()->setText(u"Bob Typed"_qs);
      screen.header()->subjectField()->setText(u"Typed subject"_qs);
      screen.body()->setFocus();
      QTextCursor start = screen.body()->textCursor();
      start.setPosition(0);
      screen.body()->setTextCursor(start);
      QTest::keyClicks(screen.body(), u"Typed "_qs);
      if (form.netmail) {
        screen.header()->addressField()->setText(u"2:5020/1"_qs);
        runTask(screen.session().stageAttachment(PickedFile{file, std::nullopt}));
      }
      QTextCursor caret = screen.body()->textCursor();
      caret.setPosition(14);
      screen.body()->setTextCursor(caret);
      screen.refresh();
      spin();
    };
    auto screen = open(draft(group, body, std::nullopt, QString()), dock);
    type(*screen);
    ASSERT_TRUE(screen->uueChips()->isVisible());
    const QMap<QString, QString> english = shownTexts(screen.get());
    const QString subject = screen->header()->subjectField()->text();
    const QString typed = screen->body()->text();
    ASSERT_TRUE(typed.startsWith(u"Typed First line"_qs)) << typed.toStdString();

    chooseLanguage(AppLanguageChoice::ru);
    screen->refresh();
    spin();
    const QMap<QString, QString> relabelled = shownTexts(screen.get());
    auto fresh = open(draft(group, body, std::nullopt, QString()), dock);
    type(*fresh);
    const QMap<QString, QString> russian = shownTexts(fresh.get());

    const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
    EXPECT_EQ(screen->title(), ru.composeNewMessage());
    EXPECT_EQ(screen->accessibleName(), ru.composeNewMessage());
    if (screen->commandBar()) {
      EXPECT_EQ(screen->commandBar()->sendButton()->accessibleName(), ru.composeSend());
    } else {
      EXPECT_EQ(screen->appBarSend()->toolTip(), ru.composeSend());
    }
    int changed = 0;
    for (auto it = english.begin(); it != english.end(); ++it) {
      if (russian.value(it.key()) != it.value()) ++changed;
    }
    EXPECT_GT(changed, 20) << "the two languages should differ in most labels";
    EXPECT_EQ(lw::testing::textDifferences(relabelled, russian).toStdString(), "");

    // What was typed stays.
    EXPECT_EQ(screen->header()->toField()->text(), u"Bob Typed"_qs);
    EXPECT_EQ(screen->header()->subjectField()->text(), subject);
    EXPECT_EQ(screen->body()->text(), typed);
    EXPECT_EQ(screen->session().uueChips().size(), 1);
    EXPECT_EQ(screen->body()->textCursor().position(), 14);
    EXPECT_EQ(screen->session().toText(), u"Bob Typed"_qs);
    if (form.netmail) {
      EXPECT_EQ(screen->header()->addressField()->text(), u"2:5020/1"_qs);
      EXPECT_EQ(screen->session().attachments().size(), 1);
    }
    fresh.reset();
    screen.reset();
  }
}

TEST_F(ComposeScreenTest, WhileBusySaveSendMenuAndChipsAreDisabledAndTextStaysEditable) {
  auto screen = open(draft(echoId, u"text\n\nbegin 644 a.bin\n#86)C\n`\nend"_qs));
  ASSERT_TRUE(screen->uueChips()->isVisible());
  Completer<void> hold;
  const QString file = dir.filePath("drop.txt");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  detach(screen->session().attachDropped(
             {PickedFile{file, std::nullopt}},
             [&hold](PickedFile) -> QCoro::Task<> { co_await hold.task(); }, true),
         u"test"_qs);
  ASSERT_TRUE(screen->session().busy());
  screen->refresh();
  EXPECT_FALSE(screen->appBarSave()->isEnabled());
  EXPECT_FALSE(screen->appBarSend()->isEnabled());
  EXPECT_FALSE(screen->appBarMenu()->isEnabled());
  for (QToolButton* b : screen->uueChips()->findChildren<QToolButton*>()) {
    EXPECT_FALSE(b->isEnabled());
  }
  screen->body()->setFocus();
  const QString before = screen->body()->text();
  key(screen->body(), Qt::Key_S, Qt::ControlModifier);
  key(screen->body(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(screen->session().op(), ComposeOp::idle);
  EXPECT_EQ(screen->body()->text(), before);
  EXPECT_TRUE(screen->lastSnack().isEmpty());
  key(screen->body(), Qt::Key_Z);
  EXPECT_EQ(screen->body()->text().size(), before.size() + 1);
  hold.complete();
  settle([&] { return !screen->session().busy(); });
}

namespace compose_screen_test_images {

QDialog* shownDialog(const QString& name) {
  for (QWidget* w : QApplication::allWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d && d->isVisible() && d->objectName() == name) return d;
  }
  return nullptr;
}

bool press(const QString& dialog, const QString& button) {
  QDialog* found = nullptr;
  if (!settle([&] { return (found = shownDialog(dialog)) != nullptr; })) return false;
  auto* b = found->findChild<QPushButton*>(button);
  if (!b) return false;
  b->click();
  return true;
}

}  // namespace compose_screen_test_images

// The composer's menu offers a picture beside a file (no camera on the desktop): the image
// dialog's pick is offered the smaller sizes, shrunk to a JPEG of at most 100 KB at 800 px and
// attached under its "image_<date>_<time>.jpg" name.
TEST_F(ComposeScreenTest, AnImageFromTheAttachChooserIsShrunkAndAttached) {
  using namespace compose_screen_test_images;
  QImage picture(1600, 1200, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      picture.setPixel(x, y, qRgb(x * 255 / 1600, y * 255 / 1200, 128));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  galleryPick = PickedFile{u"holiday.png"_qs, png};

  auto net = open(draft(netmailId, {}, std::nullopt, u"Sysop"_qs));
  QAction* image = net->menuAction(ComposeMenu::attachImage);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(net->menu()->actions().contains(image));
  EXPECT_EQ(image->objectName(), u"compose-menu-attach-image"_qs);
  EXPECT_EQ(image->text().remove(u'&'), u"Attach image…"_qs);
  const QList<QAction*> entries = net->menu()->actions();
  EXPECT_EQ(entries.indexOf(image), entries.indexOf(net->menuAction(ComposeMenu::attachFile)) + 1);
  for (QAction* a : entries) EXPECT_FALSE(a->text().contains(u"photo"_qs, Qt::CaseInsensitive));

  image->trigger();
  ASSERT_TRUE(press(u"image-scale-dialog"_qs, u"image-scale-800"_qs));
  ASSERT_TRUE(press(u"attach-method-dialog"_qs, u"attach-method-file"_qs));
  ASSERT_TRUE(settle([&] { return net->session().attachments().size() == 1; }));
  EXPECT_EQ(galleryOpened, 1);
  const DraftFile staged = net->session().attachments().first();
  EXPECT_TRUE(staged.wireName().startsWith(u"image_"_qs, Qt::CaseInsensitive))
      << staged.wireName().toStdString();
  EXPECT_TRUE(staged.wireName().endsWith(u".jpg"_qs, Qt::CaseInsensitive))
      << staged.wireName().toStdString();
  EXPECT_GT(staged.sizeBytes(), 0);
  EXPECT_LE(staged.sizeBytes(), 102400);
  const QImage attached(QDir(dir.filePath("attachments")).filePath(staged.storedRel()), "JPEG");
  EXPECT_EQ(attached.size(), QSize(800, 600)) << staged.storedRel().toStdString();
}

// Sending into an IMAP folder whose posting address no sync has learnt yet: the composer says so
// in the user's language, naming the folder, and stays open with the text.
TEST_F(ComposeScreenTest, AnUnknownPostingAddressIsToldInTheUsersLanguage) {
  struct Refusing : lw::testing::RecordingComposeService {
    QCoro::Task<> queueForSend(Draft) override {
      throw ImapPostingAddressUnknownError(u"Local/GENERAL"_qs);
    }
  };
  runTask(prefs->setUgcTermsAccepted());
  makeScope(true, u"ru"_qs, std::make_shared<Refusing>());
  auto screen = open(draft(echoId, u"text"_qs));
  screen->body()->setFocus();
  key(screen->body(), Qt::Key_Return, Qt::ControlModifier);
  settle([&] { return !screen->lastSnack().isEmpty(); });
  EXPECT_EQ(screen->lastSnack(),
            uiTexts(*scope).composeSynchronetAddressUnknown(u"Local/GENERAL"_qs));
  EXPECT_TRUE(screen->lastSnack().startsWith(u"Local/GENERAL: адрес для публикации"_qs))
      << screen->lastSnack().toStdString();
  EXPECT_EQ(screen->body()->text(), u"text"_qs);
}

TEST_F(ComposeScreenTest, EscapeClosesTheFindBarFirstAndADockedComposerThroughTheGuard) {
  scope->notifier<DockedComposeNotifier>(dockedComposeProvider)
      .set(DockedCompose{ComposeArgs{draft(echoId), std::nullopt}, 9});
  auto docked = open(draft(echoId), std::make_shared<DockUnsavedHost>(*scope, 9));
  docked->body()->setFocus();
  key(docked->body(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(docked->findController().isOpen());
  EXPECT_TRUE(docked->findBar()->isVisible());
  key(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(docked->findController().isOpen());
  EXPECT_TRUE(scope->read(dockedComposeProvider).has_value());
  docked->body()->setFocus();
  key(docked->body(), Qt::Key_Escape);
  EXPECT_FALSE(scope->read(dockedComposeProvider).has_value());

  // Routed on the desktop: Close and Escape ask the guard to leave, with its question when edited.
  auto desk = open(draft(echoId));
  EXPECT_TRUE(desk->findChild<QAction*>(u"compose-escape-action"_qs)->isEnabled());
  ASSERT_NE(desk->appBarClose(), nullptr);
  desk->body()->setFocus();
  key(desk->body(), Qt::Key_X);
  desk->appBarClose()->click();
  auto* guard = desk->findChild<UnsavedChangesGuard*>();
  ASSERT_TRUE(guard && guard->question());
  guard->question()->findChild<QAbstractButton*>(u"cancelButton"_qs)->click();
  spin();
  desk->body()->setFocus();
  key(desk->body(), Qt::Key_Escape);
  ASSERT_TRUE(guard->question());
  guard->question()->findChild<QAbstractButton*>(u"cancelButton"_qs)->click();
  spin();
  desk.reset();

  // Routed on the phone: no Close; Escape is bound only while the bar is open; Meta+H opens it
  // in replace mode.
  docked.reset();
  makeScope(false);
  auto routed = open(draft(echoId));
  EXPECT_EQ(routed->appBarClose(), nullptr);
  routed->body()->setFocus();
  EXPECT_FALSE(routed->findChild<QAction*>(u"compose-escape-action"_qs)->isEnabled());
  key(routed->body(), Qt::Key_H, Qt::MetaModifier);
  EXPECT_TRUE(routed->findController().isOpen());
  EXPECT_TRUE(routed->findController().replaceMode());
  spin();
  EXPECT_TRUE(routed->findChild<QAction*>(u"compose-escape-action"_qs)->isEnabled());
}

TEST_F(ComposeScreenTest, HeightRulesFollowTheBodyArea) {
  auto screen = open(draft(echoId));
  QWidget* area = screen->findChild<QWidget*>(u"compose-body-area"_qs);
  screen->resize(720, 500 + (screen->height() - area->height()));
  spin();
  ASSERT_EQ(area->height(), 500);
  EXPECT_EQ(screen->headerBandLimit(), 298);
  EXPECT_LE(screen->headerBand()->height(), 298);
  // As short as the window goes: half the height, at most 112.
  screen->resize(720, 240);
  spin();
  EXPECT_EQ(screen->headerBandLimit(), int(composeHeaderBandMaxHeight(area->height())));
  EXPECT_LE(screen->headerBand()->height(), screen->headerBandLimit());
}

TEST_F(ComposeScreenTest, HeaderRowsLabelsAndHints) {
  auto echo = open(draft(echoId, {}, std::nullopt, u"All"_qs, 0x0800));
  EXPECT_FALSE(echo->header()->addressField()->isVisible());
  EXPECT_EQ(echo->header()->subjectLabel()->text(), u"Subject"_qs);

  auto net = open(draft(netmailId, {}, std::nullopt, u"Bob"_qs, 0x0800));
  EXPECT_TRUE(net->header()->addressField()->isVisible());
  EXPECT_EQ(net->header()->subjectLabel()->text(), u"Files"_qs);
  EXPECT_FALSE(net->header()->subjectField()->isReadOnly());
  EXPECT_TRUE(net->sendUtf8Check()->isVisible());
  net->header()->addressField()->setText(u"999"_qs);
  EXPECT_EQ(net->header()->addressHint()->text(), u"Resolves to 2:9999/999"_qs);
  net->header()->addressField()->setText(u"2:9999/999"_qs);
  EXPECT_TRUE(net->header()->addressHint()->text().isEmpty());

  // A staged file makes the subject read-only.
  const QString file = dir.filePath("list.txt");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("files");
  f.close();
  runTask(net->session().stageAttachment(PickedFile{file, std::nullopt}));
  net->refresh();
  EXPECT_TRUE(net->header()->subjectField()->isReadOnly());
  EXPECT_TRUE(net->attachmentChips()->isVisible());

  // Route flavours only add.
  net->applyRouteFlavor(RouteFlavor::direct);
  net->applyRouteFlavor(RouteFlavor::direct);
  EXPECT_EQ(net->session().flags(), QSet<QString>{u"DIR"_qs});
  net->applyRouteFlavor(RouteFlavor::crash);
  net->applyRouteFlavor(RouteFlavor::hold);
  EXPECT_EQ(net->session().attrs() & 0x0202, 0x0202);
}

// Tab from the subject goes into the text, so a space typed next is text; the group button
// still takes the focus by Tab, after the text.
TEST_F(ComposeScreenTest, TabFromTheSubjectGoesToTheText) {
  auto screen = open(draft(echoId, {}, std::nullopt, u"All"_qs, 0));
  screen->header()->subjectField()->setFocus();
  spin();
  key(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), screen->body());
  QWidget* w = screen->body();
  for (int i = 0; i < 40 && w != screen->header()->groupLine(); ++i) w = w->nextInFocusChain();
  EXPECT_EQ(w, screen->header()->groupLine());
}

TEST_F(ComposeScreenTest, AServerWithoutIdentityShowsNoHint) {
  ServerConfig::Fields f;
  f.name = u"Plain"_qs;
  f.kind = ServerKind::ftn;
  const qint64 plain = runTask(servers->upsert(ServerConfig(f)));
  Group::Fields g;
  g.serverId = plain;
  g.name = u"Netmail"_qs;
  g.kind = GroupKind::netmail;
  const qint64 net = runTask(groups->upsert(Group(g)));
  Draft::Fields d;
  d.serverId = plain;
  d.groupId = net;
  auto screen = open(Draft(d));
  screen->header()->addressField()->setText(u"999"_qs);
  EXPECT_TRUE(screen->header()->addressHint()->text().isEmpty());
}

TEST_F(ComposeScreenTest, DockedBarLabelModes) {
  scope->notifier<DockedComposeNotifier>(dockedComposeProvider)
      .set(DockedCompose{ComposeArgs{draft(echoId), std::nullopt}, 3});
  auto docked = open(draft(echoId), std::make_shared<DockUnsavedHost>(*scope, 3));
  ComposeCommandBar* bar = docked->commandBar();
  const AppLocalizations& t = uiTexts(*scope);
  const double send = bar->labelWidth(t.composeSend());
  const double s =
      send + bar->labelWidth(t.composeSaveDraft()) + bar->labelWidth(t.composeAttachFile()) + 150;
  const auto at = [&](double w) {
    bar->resize(int(std::ceil(w)), ComposeCommandBar::kHeight);
    return bar->labels();
  };
  EXPECT_EQ(at(s + 144), ComposeBarLabels::all);
  EXPECT_EQ(bar->saveButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(at(s + 142), ComposeBarLabels::sendOnly);
  EXPECT_EQ(bar->saveButton()->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_EQ(bar->sendButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_EQ(at(send + 275), ComposeBarLabels::sendOnly);
  EXPECT_EQ(at(send + 272), ComposeBarLabels::iconsOnly);
  EXPECT_EQ(bar->sendButton()->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

TEST_F(ComposeScreenTest, GroupChangeFillsAllOrTakesTheParentsUtf8) {
  auto screen = open(draft(netmailId, {}, std::nullopt, QString()));
  const auto pick = [&](qint64 id) {
    screen->setGroupPicker([this, id](QWidget*, qint64) { return groups->getById(id); });
    runTask(screen->changeGroup());
  };
  pick(echoId);
  EXPECT_EQ(screen->session().groupId(), echoId);
  EXPECT_EQ(screen->header()->toField()->text(), u"All"_qs);
  EXPECT_FALSE(screen->header()->addressField()->isVisible());
}

TEST_F(ComposeScreenTest, GroupChangeToNetmailTakesTheParentsUtf8) {
  auto reply = open(draft(echoId, {}, std::nullopt, QString()));
  reply->session().setParentCharset(u"UTF-8"_qs);
  reply->setGroupPicker([this](QWidget*, qint64) { return groups->getById(netmailId); });
  runTask(reply->changeGroup());
  EXPECT_TRUE(reply->session().sendUtf8());
  EXPECT_TRUE(reply->header()->toField()->text().isEmpty());
}

TEST_F(ComposeScreenTest, BodyCommandsThroughTheirKeysAreOneUndoStepEach) {
  auto screen = open(draft(echoId, u"a\nb"_qs));
  ComposeBodyEdit* body = screen->body();
  body->setFocus();
  body->select({3, 3});
  key(body, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(body->text(), u"a"_qs);
  EXPECT_EQ(body->textCursor().position(), 1);
  screen->onMenu(ComposeMenu::undo);
  EXPECT_EQ(body->text(), u"a\nb"_qs);
  // Meta works as Control.
  body->select({0, 0});
  key(body, Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(body->text(), u"b"_qs);
  screen->onMenu(ComposeMenu::undo);
  EXPECT_EQ(body->text(), u"a\nb"_qs);
  // Reflow with Alt+B joins the paragraph, caret at its end; one undo step brings it back.
  body->select({1, 1});
  key(body, Qt::Key_B, Qt::AltModifier);
  EXPECT_EQ(body->text(), u"a b"_qs);
  EXPECT_EQ(body->textCursor().position(), 3);
  screen->onMenu(ComposeMenu::undo);
  EXPECT_EQ(body->text(), u"a\nb"_qs);
}

TEST_F(ComposeScreenTest, QuoteEnterAndPlainBreaks) {
  auto screen = open(draft(echoId, u"mine\n\n JD> quoted line here\n\nmore"_qs));
  ComposeBodyEdit* body = screen->body();
  body->setFocus();
  const QString start = body->text();
  const qsizetype lineEnd = start.indexOf(u"here") + 4;
  body->select({lineEnd, lineEnd});
  key(body, Qt::Key_Return);
  EXPECT_EQ(body->text(), u"mine\n\n JD> quoted line here\n\n\n\nmore"_qs);
  EXPECT_EQ(body->textCursor().position(), lineEnd + 2);
  screen->onMenu(ComposeMenu::undo);
  EXPECT_EQ(body->text(), start);
  // Shift+Enter inside the quote: a plain break.
  const qsizetype inside = start.indexOf(u"line");
  body->select({inside, inside});
  key(body, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(body->text(), u"mine\n\n JD> quoted \nline here\n\nmore"_qs);
  screen->onMenu(ComposeMenu::undo);
  // A selection over two lines: a plain break in its place.
  body->select({2, inside});
  key(body, Qt::Key_Return);
  EXPECT_EQ(body->text(), u"mi\nline here\n\nmore"_qs);
}

TEST_F(ComposeScreenTest, PageKeysReachTheEndsAndAOneLineFieldStepsOneLine) {
  QString text;
  for (int i = 0; i < 60; ++i) text += u"line %1\n"_qs.arg(i);
  text += u"last"_qs;
  auto screen = open(draft(echoId, text));
  ComposeBodyEdit* body = screen->body();
  body->setFocus();
  body->select({text.size() - 2, text.size() - 2});
  key(body, Qt::Key_PageDown);
  EXPECT_EQ(body->textCursor().position(), text.size());
  body->select({2, 2});
  key(body, Qt::Key_PageUp);
  EXPECT_EQ(body->textCursor().position(), 0);
  key(body, Qt::Key_PageDown);
  EXPECT_GT(body->textCursor().blockNumber(), 1);
  // A field shorter than a line.
  body->setFixedHeight(int(body->lineHeight() / 2));
  spin();
  body->select({0, 0});
  key(body, Qt::Key_PageDown);
  EXPECT_EQ(body->textCursor().blockNumber(), 1);
  key(body, Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(body->textCursor().blockNumber(), 2);
  EXPECT_TRUE(body->textCursor().hasSelection());
}

TEST_F(ComposeScreenTest, TheGreetingFollowsTheToField) {
  const int id = runTask(templates->upsert(
      ComposeTemplate(0, u"Hi"_qs, u"Hello, {to_first|All}!"_qs, {}, {}, {}, {}, true)));
  Q_UNUSED(id);
  auto screen = open(draft(echoId, u"Hello, All!\n\nBody"_qs));
  settle([&] { return screen->signatureCheck()->isVisible(); });
  ASSERT_TRUE(screen->signatureCheck()->isVisible());
  EXPECT_EQ(screen->signatureCheck()->text().remove(u'&'), u"Add greeting"_qs);
  screen->header()->toField()->setText(u"Robert Smith"_qs);
  EXPECT_EQ(screen->body()->text(), u"Hello, Robert!\n\nBody"_qs);
  screen->header()->toField()->clear();
  EXPECT_EQ(screen->body()->text(), u"Hello, All!\n\nBody"_qs);
  screen->signatureCheck()->click();
  EXPECT_EQ(screen->body()->text(), u"Body"_qs);
  EXPECT_TRUE(screen->session().omitSignature());
  screen->signatureCheck()->click();
  EXPECT_EQ(screen->body()->text(), u"Hello, All!\n\nBody"_qs);
}

// The template picker opens wide enough for the window frame to show its whole title (a frame
// cuts a longer title in the middle: "Message te… his message").
TEST_F(ComposeScreenTest, TheTemplatePickerShowsItsWholeTitle) {
  auto screen = open(draft(echoId));
  spin();
  // The picker runs its own event loop: it is measured and closed from inside it.
  QString title;
  int width = 0;
  int titleWidth = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    auto* picker = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!picker || picker->objectName() != u"compose-template-picker"_qs) return;
    QFont bold = picker->font();
    bold.setBold(true);
    title = picker->windowTitle();
    width = picker->width();
    titleWidth = QFontMetrics(bold).horizontalAdvance(title);
    picker->reject();
  });
  probe.start(20);
  screen->menuAction(ComposeMenu::templatePick)->trigger();
  settle([&] { return !title.isEmpty(); });
  probe.stop();
  ASSERT_FALSE(title.isEmpty()) << "the template picker did not open";
  EXPECT_GE(width, titleWidth + 120)
      << "the title " << title.toStdString() << " is cut by the frame";
  spin();
}

// The subject wire probe renders the whole message: typing in the body asks it again only once
// typing pauses, a subject edit at once.
TEST_F(ComposeScreenTest, TheWireProbeWaitsForAPauseInTheBody) {
  auto screen = open(draft(echoId));
  spin();
  const int renders = screen->session().probeMemo().renders();
  ASSERT_GT(renders, 0) << "an FTN draft is probed";
  ComposeBodyEdit* body = screen->body();
  body->setFocus();
  QTest::keyClicks(body, u"more words"_qs);
  spin();
  EXPECT_EQ(screen->session().probeMemo().renders(), renders);
  screen->settleBody();
  EXPECT_EQ(screen->session().probeMemo().renders(), renders + 1);
  screen->header()->subjectField()->setFocus();
  QTest::keyClicks(screen->header()->subjectField(), u"!"_qs);
  spin();
  EXPECT_EQ(screen->session().probeMemo().renders(), renders + 2);
}

// The results over the whole body (edited, overquoting, the find hits) are those of the
// synchronous checks, for a short body done at once and for a long one done on a worker.
TEST_F(ComposeScreenTest, TheWorkAtAPauseGivesTheResultsOfTheSynchronousChecks) {
  struct Case {
    const char* name;
    QString text;
    std::function<void(ComposeScreen&)> edit;
    std::optional<QString> query;
  };
  const auto type = [](const QString& typed) {
    return [typed](ComposeScreen& screen) {
      screen.body()->setFocus();
      screen.body()->moveCursor(QTextCursor::End);
      QTest::keyClicks(screen.body(), typed);
    };
  };
  // Lines added at the end as one edit (keyClicks types no line breaks).
  const auto append = [](const QString& lines) {
    return [lines](ComposeScreen& screen) {
      QTextCursor cursor(screen.body()->document());
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(lines);
    };
  };
  const std::function<void(ComposeScreen&)> none = [](ComposeScreen&) {};
  const QString uue = u"begin 644 a.bin\n#86)C\n`\nend"_qs;
  const QList<Case> cases{
      {"as opened", u"Hello, All!\n\nMy words"_qs, none, std::nullopt},
      {"typed", u"Hello, All!\n\nMy words"_qs, type(u" and more"_qs), std::nullopt},
      {"typed back", u"Hello, All!\n\nMy words"_qs,
       [](ComposeScreen& screen) {
         screen.body()->setFocus();
         screen.body()->moveCursor(QTextCursor::End);
         QTest::keyClicks(screen.body(), u"x"_qs);
         QTest::keyClick(screen.body(), Qt::Key_Backspace);
       },
       std::nullopt},
      {"deep quotes", u"Hi\n\n JD>>>> very deep\n JD> shallow\n\nMine"_qs, none, std::nullopt},
      {"deep quotes typed", u"Hi\n\n JD> shallow\n\nMine"_qs, append(u"\n\n AB>>>>> deeper"_qs),
       std::nullopt},
      {"held part removed", u"text\n\n"_qs + uue,
       [](ComposeScreen& screen) { screen.session().removeUuePart(0); }, std::nullopt},
      {"find", u"Some words\n\n JD> words quoted\n\nWORDS"_qs, type(u" words"_qs), u"words"_qs},
      {"find nothing", u"Some words"_qs, type(u" more"_qs), u"absent"_qs},
      {"subject too long", u"Some words"_qs,
       [](ComposeScreen& screen) {
         screen.header()->subjectField()->setFocus();
         QTest::keyClicks(screen.header()->subjectField(), QString(80, u's'));
         spin(10);
       },
       std::nullopt},
  };
  QSet<bool> editedSeen, overquotingSeen;
  // The subject's error (the wire probe's verdict) of each case, for the short and the long body.
  QMap<QString, QStringList> subjectErrors;
  for (const Case& c : cases) {
    for (const bool longBody : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (longBody ? ", long" : ", short"));
      QString text = c.text;
      // A long body: own lines in front, beyond the length from which a worker does the work.
      if (longBody) {
        QString lines;
        while (lines.size() < ComposeScreen::kSurveyOnWorkerLength)
          lines += u"An own line of the long reply\n"_qs;
        text = lines + u"\n"_qs + text;
      }
      auto screen = open(draft(echoId, text));
      if (c.query) {
        screen->openFind(false);
        screen->findController().setQuery(*c.query);
        screen->findController().update(screen->body()->text());
      }
      c.edit(*screen);
      screen->settleBody();
      EXPECT_EQ(screen->bodySettled(), !longBody) << "a long body is surveyed on a worker";
      ASSERT_TRUE(settle([&] { return screen->bodySettled(); }));
      spin(10);
      const QString body = screen->body()->text();
      const bool edited = screen->session().edited();
      const bool overquoting =
          MessageParts::fromText(body).containsOverquoting(prefs->overquotingThreshold());
      EXPECT_EQ(screen->guard()->isDirty(), edited);
      EXPECT_EQ(screen->menuAction(ComposeMenu::deleteOverquoting)->isEnabled(), overquoting);
      if (c.query) {
        EXPECT_EQ(screen->findController().hits(), substringHitRanges(body, *c.query));
      }
      editedSeen.insert(edited);
      overquotingSeen.insert(overquoting);
      QLabel* error = screen->header()->subjectErrorLabel();
      subjectErrors[QString::fromLatin1(c.name)].append(error->isVisible() ? error->text()
                                                                           : QString());
    }
  }
  EXPECT_EQ(editedSeen.size(), 2);
  EXPECT_EQ(overquotingSeen.size(), 2);
  for (auto it = subjectErrors.cbegin(); it != subjectErrors.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    ASSERT_EQ(it.value().size(), 2);
    EXPECT_EQ(it.value()[0], it.value()[1]);
    EXPECT_EQ(it.value()[0].isEmpty(), it.key() != u"subject too long");
  }
}

// An edit while the worker surveys the body makes its result stale: it is dropped, and the next
// pause surveys the body as it then stands.
TEST_F(ComposeScreenTest, AnEditDuringTheWorkAtAPauseDropsItsResult) {
  QString text;
  while (text.size() < ComposeScreen::kSurveyOnWorkerLength) text += u"a line with a word\n"_qs;
  auto screen = open(draft(echoId, text));
  ComposeBodyEdit* body = screen->body();
  screen->openFind(false);
  screen->findController().setQuery(u"zz"_qs);
  screen->findController().update(body->text());
  ASSERT_TRUE(screen->findController().hits().isEmpty());
  body->setFocus();
  body->moveCursor(QTextCursor::Start);
  QTest::keyClicks(body, u"zz "_qs);
  screen->settleBody();
  // Typed before the worker's result is taken up: it surveyed a text that is gone.
  QTest::keyClicks(body, u"q"_qs);
  QThreadPool::globalInstance()->waitForDone();
  spin(20);
  EXPECT_FALSE(screen->bodySettled());
  EXPECT_TRUE(screen->findController().hits().isEmpty()) << "the stale hits are not shown";
  EXPECT_TRUE(screen->guard()->isDirty());
  screen->settleBody();
  ASSERT_TRUE(settle([&] { return screen->bodySettled(); }));
  spin(10);
  EXPECT_EQ(screen->findController().hits(), (QList<HitRange>{{0, 2}}));
  EXPECT_TRUE(body->toPlainText().startsWith(u"zz q"_qs));
}

// Opening a long reply lays out only the lines on the screen; a quoted line further down is
// tinted all the same and laid out, with its tint, once it is shown.
TEST_F(ComposeScreenTest, LinesOffTheScreenAreLaidOutWhenShown) {
  QString text;
  for (int i = 0; i < 2000; ++i) text += u" JD> quoted line %1\nmy line %1\n"_qs.arg(i);
  auto screen = open(draft(echoId, text));
  ComposeBodyEdit* body = screen->body();
  int laidOut = 0;
  QTextBlock far;
  for (QTextBlock b = body->document()->firstBlock(); b.isValid(); b = b.next()) {
    if (b.layout()->lineCount() > 0)
      ++laidOut;
    else if (b.blockNumber() > 2000 && b.text().startsWith(u" JD>"_qs) && !far.isValid())
      far = b;
  }
  EXPECT_LT(laidOut, 200) << "not every line is laid out at opening";
  ASSERT_TRUE(far.isValid());
  const QList<QTextLayout::FormatRange> tint = far.layout()->formats();
  EXPECT_FALSE(tint.isEmpty()) << "tinted all the same";
  QTextCursor cursor(far);
  body->setTextCursor(cursor);
  body->ensureCursorVisible();
  spin(10);
  EXPECT_GT(far.layout()->lineCount(), 0);
  EXPECT_EQ(far.layout()->formats(), tint);
}

// A query typed into the find bar of a long body is searched on a worker: the keystroke shows
// nothing new, the hits come when the worker is done; an answer for a query typed on or a body
// edited meanwhile is never shown, and a replacement acts on the query as typed.
TEST_F(ComposeScreenTest, AQueryInALongBodyIsSearchedOnAWorker) {
  QString text;
  // Long enough to stay long once "world" is replaced by "W".
  while (text.size() < 2 * ComposeFind::kSearchOnWorkerLength)
    text += u"a word, a worm and a world\n"_qs;
  auto screen = open(draft(echoId, text));
  ComposeBodyEdit* body = screen->body();
  ComposeFindController& find = screen->findController();
  auto* query = screen->findBar()->findChild<QLineEdit*>(u"compose-find-query"_qs);
  ASSERT_TRUE(query);
  // A worker's answer lands in two turns of the event loop (its continuation, then a turn of its
  // own), however slow the build: each is delivered before the check.
  const auto done = [&] {
    for (int turn = 0; turn < 3; ++turn) {
      QThreadPool::globalInstance()->waitForDone();
      QCoreApplication::sendPostedEvents();
    }
    spin(10);
  };
  screen->openFind(false);
  done();
  QList<QList<HitRange>> shown;
  QObject::connect(&find, &ComposeFindController::changed, query,
                   [&] { shown.append(find.hits()); });
  query->setFocus();
  QTest::keyClicks(query, u"wor"_qs);
  EXPECT_TRUE(find.hits().isEmpty()) << "the keystrokes wait for no search";
  QTest::keyClicks(query, u"ld"_qs);
  done();
  const QList<HitRange> world = substringHitRanges(body->text(), u"world"_qs);
  ASSERT_EQ(find.hits(), world);
  EXPECT_EQ(find.current(), 0);
  for (const QList<HitRange>& hits : shown)
    EXPECT_TRUE(hits.isEmpty() || hits == world) << "only the hits of the query as typed show";

  // The body edited while the worker searches: its answer goes, the pause finds the new hits.
  // (The bar selects its query once it has focused it: the keys go at the end.)
  query->end(false);
  QTest::keyClick(query, Qt::Key_Backspace);
  ASSERT_EQ(find.query(), u"worl"_qs);
  QTextCursor(body->document()).insertText(u"worl "_qs);
  done();
  EXPECT_EQ(find.hits(), world) << "the answer for the body before the edit is dropped";
  screen->settleBody();
  ASSERT_TRUE(settle([&] { return screen->bodySettled(); }));
  spin(10);
  EXPECT_EQ(find.hits(), substringHitRanges(body->text(), u"worl"_qs));

  // A replacement right after a keystroke replaces the hits of the query as typed.
  find.setReplacement(u"W"_qs);
  query->end(false);
  QTest::keyClicks(query, u"d"_qs);
  ASSERT_EQ(find.query(), u"world"_qs);
  screen->findBar()->findChild<QPushButton*>(u"compose-find-replace-all"_qs)->click();
  done();
  EXPECT_FALSE(body->toPlainText().contains(u"world"_qs));
  EXPECT_TRUE(body->toPlainText().startsWith(u"worl a word, a worm and a W\na word"_qs));

  // The next query searches the body as it now stands, not the text read for the one before
  // (once the pause after the replacement has found its hits, so that only the query's own
  // search gives them).
  screen->settleBody();
  ASSERT_TRUE(settle([&] { return screen->bodySettled(); }));
  spin(10);
  query->end(false);
  QTest::keyClick(query, Qt::Key_Backspace);
  ASSERT_EQ(find.query(), u"worl"_qs);
  done();
  EXPECT_EQ(find.hits(), substringHitRanges(body->text(), u"worl"_qs));
  ASSERT_EQ(find.hits().size(), 1);
  QTest::keyClick(query, Qt::Key_Backspace);
  done();
  EXPECT_EQ(find.hits(), substringHitRanges(body->text(), u"wor"_qs));
}

// Typing repaints the body and what follows the caret, not the header: its group button is
// neither repainted nor announced again by the refresh after each keystroke.
TEST_F(ComposeScreenTest, TypingLeavesTheHeaderAlone) {
  auto screen = open(draft(echoId, u"Hello, All!\n\n"_qs));
  QToolButton* group = screen->header()->groupLine();
  ASSERT_FALSE(group->icon().isNull()) << "the group can be changed: the button has its arrow";
  struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return false;
    }
  } paints;
  group->installEventFilter(&paints);
  screen->body()->setFocus();
  spin(10);
  paints.count = 0;
  for (const char* typed : {"a", "b", "c"})
    QTest::keyClicks(screen->body(), QString::fromLatin1(typed));
  spin(10);
  EXPECT_EQ(paints.count, 0);
  EXPECT_TRUE(screen->body()->toPlainText().contains(u"abc"_qs));
}

// A keystroke that scrolls the caret back into view leaves it clear of the field's edge at once:
// the field scrolls and repaints once, not a second time for the clearance.
TEST_F(ComposeScreenTest, AKeystrokeThatScrollsToTheCaretClearsItAtOnce) {
  QString text;
  for (int i = 0; i < 300; ++i) text += u"line %1\n"_qs.arg(i);
  auto screen = open(draft(echoId, text));
  ComposeBodyEdit* body = screen->body();
  body->setFocus();
  body->select({text.indexOf(u"line 150"_qs), text.indexOf(u"line 150"_qs)});
  spin();
  QScrollBar* bar = body->verticalScrollBar();
  bar->setValue(0);
  spin();
  ASSERT_GT(body->cursorRect().top(), body->viewport()->height()) << "the caret is out of view";
  QTest::keyClick(body, Qt::Key_X);
  const double line = body->lineHeight();
  const QRect caret = body->cursorRect();
  EXPECT_FALSE(caretClearanceOffset(bar->value() * line, bar->maximum() * line,
                                    body->viewport()->height(), line, caret.top(),
                                    caret.bottom() + 1))
      << "the caret keeps its margin right after the keystroke";
  const int value = bar->value();
  spin();
  EXPECT_EQ(bar->value(), value) << "no second scroll follows";
}

// The current hit is scrolled to a third of the field also when it lies far outside the lines
// on the screen, and a hit on the screen leaves the view where it is.
TEST_F(ComposeScreenTest, TheCurrentHitIsScrolledIntoViewFromAfar) {
  QString text;
  for (int i = 0; i < 400; ++i) text += (i == 5 ? u"a needle here\n"_qs : u"line %1\n"_qs.arg(i));
  text += u"another needle"_qs;
  auto screen = open(draft(echoId, text));
  ComposeBodyEdit* body = screen->body();
  body->setFocus();
  body->moveCursor(QTextCursor::End);
  spin();
  const auto hitTop = [&](qsizetype at) {
    QTextCursor c(body->document());
    c.setPosition(int(at));
    return body->cursorRect(c).top();
  };
  const int height = body->viewport()->height();
  screen->openFind(false);
  screen->findController().setQuery(u"needle"_qs);
  // The caret stands after the last hit: the search wraps to the first, far above.
  screen->findController().update(body->text(), text.size());
  ASSERT_EQ(screen->findController().current(), 0);
  spin(3 * PlainTextFindBody::revealMillis);
  const qsizetype first = text.indexOf(u"needle"_qs);
  EXPECT_GE(hitTop(first), 0);
  EXPECT_LE(hitTop(first), height / 2) << "the hit stands about a third down the field";
  const int value = body->verticalScrollBar()->value();
  screen->findController().next();
  spin(3 * PlainTextFindBody::revealMillis);
  EXPECT_GT(body->verticalScrollBar()->value(), value);
  EXPECT_GE(hitTop(text.lastIndexOf(u"needle"_qs)), 0);
  EXPECT_LT(hitTop(text.lastIndexOf(u"needle"_qs)), height);
}

TEST_F(ComposeScreenTest, StatusStripAndColumnGuide) {
  auto screen = open(draft(echoId));
  ComposeStatusStrip* strip = screen->statusStrip();
  EXPECT_EQ(strip->positionText(), u"Ln 1, Col 1  \u00B7  0/72  \u00B7  0 characters"_qs);
  ComposeBodyEdit* body = screen->body();
  body->setFocus();
  QTest::keyClicks(body, QString(73, u'x'));
  spin();
  EXPECT_TRUE(strip->lengthOverWrap());
  EXPECT_TRUE(strip->positionText().contains(u"73/72"_qs));
  key(body, Qt::Key_Backspace);
  spin();
  EXPECT_FALSE(strip->lengthOverWrap());
  key(body, Qt::Key_Return);
  spin();
  EXPECT_TRUE(strip->positionText().startsWith(u"Ln 2, Col 1"_qs));
  // The guide stands inside the area at 72 columns and disappears beyond it.
  ASSERT_TRUE(body->guideX());
  EXPECT_NEAR(*body->guideX() - body->textLeft(), body->guide().glyphWidth() * 72 + 0.5, 0.01);
  body->guide().setWrapColumn(500);
  EXPECT_FALSE(body->guideX());
}

TEST_F(ComposeScreenTest, Screenshots) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  const QString body =
      u"Hello, All!\n\n JD> A quoted line from the message\n JD>> and a deeper "
      u"one\n\nMy own reply text, long enough to show where the column guide "
      u"stands on the right.\n"_qs;
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      QLocale::setDefault(QLocale(locale));
      makeScope(true, locale);
      scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      for (bool dock : {false, true}) {
        std::shared_ptr<DockUnsavedHost> host;
        if (dock) {
          scope->notifier<DockedComposeNotifier>(dockedComposeProvider)
              .set(DockedCompose{ComposeArgs{draft(netmailId), std::nullopt}, 11});
          host = std::make_shared<DockUnsavedHost>(*scope, 11);
        }
        auto screen = open(draft(dock ? netmailId : echoId, body, 3), host);
        screen->resize(760, 560);
        spin(50);
        // Each entry of the composer's menu has an Alt letter of its own.
        QStringList letters;
        for (QAction* a : screen->findChildren<QAction*>()) {
          if (a->objectName().startsWith(u"compose-menu-"_qs))
            letters << QKeySequence::mnemonic(a->text()).toString();
        }
        EXPECT_EQ(letters.size(), 11);
        EXPECT_EQ(QSet<QString>(letters.begin(), letters.end()).size(), letters.size())
            << letters.join(u' ').toStdString();
        for (int scale : {1, 2}) {
          QPixmap shot(screen->size() * scale);
          shot.setDevicePixelRatio(scale);
          screen->render(&shot);
          const QString name = u"compose-"_qs + (dock ? u"docked-"_qs : u"routed-"_qs) + suffix +
                               (scale == 2 ? u"@2x"_qs : QString());
          EXPECT_TRUE(lw::testing::saveScreenshot(screen.get(), shot, name));
        }
      }
    }
  }
  QLocale::setDefault(QLocale(u"en"_qs));
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace compose_screen_test
}  // namespace lw
