// The drafts screen, the templates screen and the template editor offscreen over a real
// database: order and row texts, deleting with the staged files, the templates' chip, menu,
// copies and refusals, the editor's tokens, guard, save outcomes and preview; with screenshots.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/providers/ui_providers.h"
#include "app/screens/drafts/drafts_screen.h"
#include "app/screens/templates/compose_template_edit_screen.h"
#include "app/screens/templates/compose_templates_screen.h"
#include "app/tests/repeated_mnemonics.h"
#include "app/tests/screen_check.h"
#include "app/tests/shown_texts.h"
#include "app/tests/store_scope.h"
#include "app/theme/app_look.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/drafts_rows.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "core/model/wire_identity.h"
#include "core/runtime/async.h"
#include "core/runtime/event_stream.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw {
namespace drafts_templates_screens_test {

using lw::testing::runTask;

// Every wait goes through here with a limit of 5000. Callers wrap the call in ASSERT_TRUE where
// the next lines index into rows or dereference what they waited for.
template <typename P>
bool settle(P done) {
  return lw::testing::spinUntil(std::move(done), 5'000);
}

void spin(int millis = 30) {
  lw::testing::settleEvents(millis);
}

// The confirm dialog appears only once the event loop has run, so the top-level widgets are
// searched again on each poll. The search matches by object name and needs the dialog visible. The
// result is null if none shows up in time, which callers must check.
QDialog* openConfirm() {
  QDialog* found = nullptr;
  settle([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == u"confirmDialog"_qs && w->isVisible()) {
        found = qobject_cast<QDialog*>(w);
      }
    }
    return found != nullptr;
  });
  return found;
}

// False means that no dialog came up. True says only that the button was clicked and the loop ran
// briefly, not that the confirmed work is done, so tests that confirm a deletion wait for its
// effect afterwards.
bool answerConfirm(bool yes) {
  QDialog* dialog = openConfirm();
  if (!dialog) return false;
  dialog->findChild<QPushButton*>(yes ? u"confirmButton"_qs : u"cancelButton"_qs)->click();
  spin(50);
  return true;
}

// Seeds two servers and an echo group, then opens the scope that the screens are built on. The
// repositories, `dir`, `scope` and `notices` come from StoreScope. The helpers write straight to
// the repositories, so a test can set up or change data behind an open screen's back.
class ScreensTest : public ::testing::Test, public lw::testing::StoreScope {
 protected:
  qint64 serverId = 0;
  qint64 otherServer = 0;
  qint64 echoId = 0;

  void SetUp() override {
    // The expected strings in most tests are English literals, and the default locale holds for
    // the whole process, so it is set before each test.
    QLocale::setDefault(QLocale(u"en"_qs));
    // Templates already in the database would upset the row counts and the choice of the default:
    // the tests count on the first template they add becoming the default one.
    for (const ComposeTemplate& t : runTask(templates->getAll()))
      runTask(templates->remove(t.id()));
    serverId = addServer(u"S1"_qs, u"2:5020/9.1"_qs);
    otherServer = addServer(u"S2"_qs, u"2:5020/10"_qs);
    echoId = addGroup(serverId, u"FIDO.TEST"_qs);
    makeScope();
  }
  void TearDown() override { close(); }

  // An address that is given must parse, because the result of tryParse is dereferenced unchecked.
  // Passing nullopt leaves the server without an identity.
  qint64 addServer(const QString& name, std::optional<QString> address,
                   ServerKind kind = ServerKind::ftn) {
    ServerConfig::Fields f;
    f.name = name;
    f.kind = kind;
    f.userName = u"Jane Doe"_qs;
    if (address) f.identity = NodeIdentity(*FtnAddress::tryParse(*address));
    return runTask(servers->upsert(ServerConfig(f)));
  }
  // The group comes out as a subscribed, visible echo. A `templateId` makes it one of the users of
  // that template, which the refusal to delete a template has to list.
  qint64 addGroup(qint64 sid, const QString& name, std::optional<qint64> templateId = {}) {
    Group::Fields g;
    g.serverId = sid;
    g.name = name;
    g.kind = GroupKind::echo;
    g.subscribed = true;
    g.visible = true;
    g.templateIdOverride = templateId;
    return runTask(groups->upsert(Group(g)));
  }
  // Opens the scope in the given language. SetUp calls it once the servers and the group are
  // stored, and the screenshots call it again for each locale.
  void makeScope(const QString& locale = u"en"_qs) { open({}, locale); }
  // `groupId` is stored as given, so a draft can point at a group that does not exist. Without
  // `savedAt` the draft counts as not yet saved, which changes both its place in the list and its
  // subtitle.
  qint64 addDraft(qint64 sid, qint64 groupId, QString subject, QString to,
                  std::optional<QDateTime> savedAt, QList<DraftFile> files = {},
                  std::optional<qint64> templateId = {}) {
    Draft::Fields f;
    f.serverId = sid;
    f.groupId = groupId;
    f.subject = std::move(subject);
    f.to = MessageAddressee(std::move(to), std::nullopt, std::nullopt);
    f.savedAt = savedAt;
    f.attachments = std::move(files);
    f.templateId = templateId;
    return runTask(drafts->upsert(Draft(f)));
  }
  // Id 0 makes the upsert create a new template, whose id is returned. The last argument is false,
  // yet the first template put into the emptied table still becomes the default; tests that rely
  // on this assert it first.
  int addTemplate(QString name, QString greeting = {}, QString signature = {}) {
    return runTask(templates->upsert(ComposeTemplate(0, std::move(name), std::move(greeting), {},
                                                     {}, std::move(signature), {}, false)));
  }
  // Takes one snapshot of the drafts of all servers from the repository, so a deletion can be
  // checked in the store and not only in the screen's rows.
  QList<Draft> allDrafts() { return runTask(firstValue(drafts->watchAll())); }
  // The host takes ownership of the page as its central widget, which is why the tests create
  // pages with new and do not delete them. The window must be active, or the focus checks and key
  // presses would not work. A failed ASSERT here leaves only this helper, not the calling test.
  template <typename W>
  void show(W& page, QMainWindow& host) {
    host.setCentralWidget(&page);
    host.resize(640, 520);
    host.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  }
  // English gets no language suffix: "drafts-" with the white theme gives "drafts-light" in
  // English and "drafts-light-ru" in Russian.
  QString shotName(const QString& base, WendrickThemeKind kind, const QString& locale) {
    return base + (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
           (locale == u"en" ? QString() : u"-"_qs + locale);
  }
};

// Four drafts are stored and three must show, as the fourth belongs to the other server. They are
// added out of order, so the order of insertion cannot pass for the order by time.
TEST_F(ScreensTest, DraftsListOnlyThisServersNewestFirst) {
  const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  addDraft(serverId, echoId, u"Older"_qs, u"Bob"_qs, t0);
  addDraft(serverId, 999, {}, {}, std::nullopt);  // a deleted group, never saved
  addDraft(serverId, echoId, u"Newer"_qs, u"Bob"_qs, t0.addSecs(3600));
  addDraft(otherServer, echoId, u"Elsewhere"_qs, u"Bob"_qs, t0);
  QMainWindow host;
  auto* screen = new DraftsScreen(*scope, serverId);
  show(*screen, host);
  ASSERT_TRUE(settle([&] { return screen->rows().size() == 3; }));
  QStringList titles;
  for (int i = 0; i < 3; ++i) titles << screen->model()->index(i).data().toString();
  // A draft without a saved time sorts last, although it was added second, and an empty subject
  // gets a placeholder.
  EXPECT_EQ(titles, (QStringList{u"Newer"_qs, u"Older"_qs, u"(no subject)"_qs}));
  // The wait for three rows says nothing about the group's name, so the subtitle is polled
  // separately until the name is in it.
  ASSERT_TRUE(settle([&] {
    return screen->model()
        ->index(0)
        .data(StripedRow::kSubtitleRole)
        .toString()
        .contains(u"FIDO.TEST"_qs);
  }));
  // Only the start is compared: the addressee and the group. The saved time that follows is left
  // open.
  EXPECT_TRUE(screen->model()
                  ->index(0)
                  .data(StripedRow::kSubtitleRole)
                  .toString()
                  .startsWith(u"To Bob \u00B7 FIDO.TEST \u00B7 "_qs));
  // The empty addressee shows as a question mark and the unknown group 999 as an ellipsis. There
  // is no third part, since this draft has no saved time.
  EXPECT_EQ(screen->model()->index(2).data(StripedRow::kSubtitleRole).toString(),
            u"To ? \u00B7 \u2026"_qs);
  // Activating a row opens its draft.
  std::optional<qint64> opened;
  // The callback must be set before the key press below. `opened` starts empty, so the comparison
  // also fails if the callback does not run at all.
  screen->setOpenDraft([&](const Draft& d, bool) { opened = d.id(); });
  screen->list()->setCurrentIndex(screen->model()->index(1));
  QTest::keyClick(screen->list(), Qt::Key_Return);
  EXPECT_EQ(opened, screen->rows().at(1).id());
  // Another server without drafts.
  QMainWindow emptyHost;
  // This server has no address either; the empty state depends only on there being no drafts for
  // its id.
  auto* none = new DraftsScreen(*scope, addServer(u"S3"_qs, std::nullopt));
  show(*none, emptyHost);
  ASSERT_TRUE(settle([&] { return none->pane()->state() == AsyncStatePane::State::empty; }));
}

// Three pages are open during the switch: a drafts screen with a row, an empty one and the
// templates screen. Together they cover titles, actions, the empty message and the row texts.
TEST_F(ScreensTest, DraftsRelabelAtOnceWhenTheLanguageChangesAndKeepTheirRows) {
  // Replaces the scope from SetUp and must come before any screen is built, because the screens
  // are given `*scope` when they are constructed.
  openFollowingLanguage();
  addDraft(serverId, echoId, u"Kept"_qs, u"Bob"_qs,
           QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
  QMainWindow host;
  auto* screen = new DraftsScreen(*scope, serverId);
  show(*screen, host);
  ASSERT_TRUE(settle([&] { return screen->rows().size() == 1; }));
  QMainWindow emptyHost;
  auto* none = new DraftsScreen(*scope, otherServer);
  show(*none, emptyHost);
  ASSERT_TRUE(settle([&] { return none->pane()->state() == AsyncStatePane::State::empty; }));
  QMainWindow templatesHost;
  auto* templatesScreen = new ComposeTemplatesScreen(*scope);
  show(*templatesScreen, templatesHost);
  const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
  ASSERT_EQ(screen->windowTitle(), en.draftsTitle());

  // The checks after this call have no wait of their own, so a page that relabelled itself later
  // through the event loop could fail them.
  chooseLanguage(AppLanguageChoice::ru);
  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  // Each page keeps its own names for the shared commands.
  EXPECT_EQ(templatesScreen->windowTitle(), ru.templatesTitle());
  EXPECT_EQ(templatesScreen->removeAction()->text(), withMnemonic(ru.commonDelete()));
  // If both languages had the same title, the next check would pass without any relabelling, so
  // the difference is asserted first.
  ASSERT_NE(ru.draftsTitle(), en.draftsTitle());
  EXPECT_EQ(screen->windowTitle(), ru.draftsTitle());
  EXPECT_EQ(screen->list()->accessibleName(), ru.draftsTitle());
  EXPECT_EQ(screen->removeAction()->toolTip(), ru.draftsDeleteTooltip());
  EXPECT_EQ(screen->buttonOf(screen->removeAction())->accessibleName(), ru.draftsDeleteTooltip());
  EXPECT_EQ(screen->refreshAction()->text(), withMnemonic(ru.commonRefresh()));
  EXPECT_EQ(none->pane()->messageLabel()->text(), ru.draftsEmpty());
  // The rows stay, and say their texts in the new language.
  ASSERT_EQ(screen->rows().size(), 1);
  EXPECT_EQ(screen->model()->index(0).data().toString(), u"Kept"_qs);
  // An empty date text together with first() cuts the subtitle down to its addressee part, so the
  // comparison does not depend on how a date is written in either language.
  const auto noDate = [](const QDateTime&) { return QString(); };
  const QString ruTo =
      draftRowSubtitle(ru, screen->rows().first(), u"FIDO.TEST"_qs, noDate).first();
  ASSERT_NE(ruTo, draftRowSubtitle(en, screen->rows().first(), u"FIDO.TEST"_qs, noDate).first());
  EXPECT_TRUE(
      screen->model()->index(0).data(StripedRow::kSubtitleRole).toString().startsWith(ruTo));
}

// The stored file paths are relative to the attachments folder. The test builds the real folder
// with two files first, so the deletion has something on disk to remove.
TEST_F(ScreensTest, DraftDeleteRemovesRowFilesAndEmptiedStaging) {
  const QString staging = u"server_1/drafts/abc123"_qs;
  // mkpath(".") creates the folder itself and any missing parents; opening the files below would
  // fail without it.
  QDir(dir.filePath(u"attachments/"_qs + staging)).mkpath(u"."_qs);
  for (const QString& name : {u"a.txt"_qs, u"b.txt"_qs}) {
    QFile f(dir.filePath(u"attachments/"_qs + staging + u"/"_qs + name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  const qint64 id = addDraft(serverId, echoId, u"With files"_qs, u"Bob"_qs, std::nullopt,
                             {DraftFile(u"a.txt"_qs, staging + u"/a.txt"_qs, 1),
                              DraftFile(u"b.txt"_qs, staging + u"/b.txt"_qs, 1)});
  QMainWindow host;
  auto* screen = new DraftsScreen(*scope, serverId);
  show(*screen, host);
  ASSERT_TRUE(settle([&] { return screen->rows().size() == 1; }));
  // The Delete key needs the focus in the list, and both the key and the action work on the
  // current row.
  screen->list()->setFocus();
  screen->list()->setCurrentIndex(screen->model()->index(0));
  // Cancel touches nothing.
  QTest::keyClick(screen->list(), Qt::Key_Delete);
  // Fetched here only to check the title. answerConfirm searches again and finds the same dialog,
  // which is still open.
  QDialog* dialog = openConfirm();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), u"Delete draft?"_qs);
  ASSERT_TRUE(answerConfirm(false));
  EXPECT_EQ(allDrafts().size(), 1);
  EXPECT_TRUE(QFile::exists(dir.filePath(u"attachments/"_qs + staging + u"/a.txt"_qs)));
  // Confirmed: the row, both files and the emptied folder go.
  screen->removeAction()->trigger();
  // The row is still the current one after the cancelled attempt, so the action asks about the
  // same draft again.
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return screen->rows().isEmpty(); }));
  EXPECT_TRUE(allDrafts().isEmpty());
  // The row can be gone before the files are, so the folder gets a wait of its own.
  ASSERT_TRUE(settle([&] { return !QDir(dir.filePath(u"attachments/"_qs + staging)).exists(); }));
  // Only the draft's own folder goes. Its parent stays, since other drafts of the server may have
  // their files there.
  EXPECT_TRUE(QDir(dir.filePath(u"attachments/server_1/drafts"_qs)).exists());
  EXPECT_TRUE(notices.isEmpty());
  (void)id;
}

// The names, texts and users of the three templates are chosen for the later checks: the subtitle,
// the badge, the name of a copy and the refusal that lists who still uses a template.
TEST_F(ScreensTest, TemplatesRowsMenuCopiesAndRefusals) {
  // The subtitle takes the first line of the greeting and of the signature, so "more" and "Jane"
  // must not appear. The trailing space of "-- " is dropped too, which gives "Hello {to} · --".
  const int def = addTemplate(u"Default"_qs, u"Hello {to}\nmore"_qs, u"-- \nJane"_qs);
  // The odd letter case is deliberate. The copy's first candidate name, "Default (copy)", differs
  // from this one only in case, so it counts as taken and the copy gets a number.
  addTemplate(u"default (COPY)"_qs);
  const int used = addTemplate(u"T"_qs);
  ASSERT_TRUE(runTask(templates->getById(def))->isDefault());
  // "T" is used by both servers, a group and three drafts.
  for (qint64 sid : {serverId, otherServer}) {
    // Starting from the stored fields changes only the template and keeps the server's name and
    // identity, which the refusal text shows.
    ServerConfig::Fields f = runTask(servers->getById(sid))->fields();
    f.templateId = used;
    runTask(servers->upsert(ServerConfig(f)));
  }
  addGroup(serverId, u"G"_qs, used);
  for (int i = 0; i < 3; ++i) addDraft(serverId, echoId, u"d"_qs, {}, std::nullopt, {}, used);

  QMainWindow host;
  auto* screen = new ComposeTemplatesScreen(*scope);
  show(*screen, host);
  ASSERT_TRUE(settle([&] { return screen->rows().size() == 3; }));
  const QModelIndex first = screen->model()->index(0);
  EXPECT_EQ(first.data().toString(), u"Default"_qs);
  EXPECT_EQ(first.data(StripedRow::kBadgeRole).toString(), u"Default"_qs);
  EXPECT_EQ(first.data(StripedRow::kSubtitleRole).toString(), u"Hello {to} \u00B7 --"_qs);
  // The role must hold no value at all here; an empty string would be valid and fail the check.
  EXPECT_FALSE(screen->model()->index(1).data(StripedRow::kBadgeRole).isValid());
  // A template with no greeting and no signature gets an empty subtitle, without a lone separator.
  EXPECT_EQ(screen->model()->index(1).data(StripedRow::kSubtitleRole).toString(), QString());
  // The default's menu: Duplicate only; another's: all three.
  screen->list()->setFocus();
  screen->list()->setCurrentIndex(first);
  // The menu does not offer to delete the default. The refusal further down is still reachable
  // because the test calls deleteAfterConfirm directly.
  EXPECT_EQ(screen->rowMenuActions(), QList<QAction*>{screen->duplicateAction()});
  screen->list()->setCurrentIndex(screen->model()->index(2));
  EXPECT_EQ(screen->rowMenuActions(),
            (QList<QAction*>{screen->duplicateAction(), screen->setDefaultAction(),
                             screen->removeAction()}));
  // Duplicating Default where "default (COPY)" exists: "Default (copy) (2)".
  runTask(screen->duplicate(*runTask(templates->getById(def))));
  // The repository is read here instead of the rows, since the screen may not have caught up with
  // the new copy yet.
  QStringList names;
  for (const ComposeTemplate& t : runTask(templates->getAll())) names << t.name();
  EXPECT_TRUE(names.contains(u"Default (copy) (2)"_qs)) << names.join(u", "_qs).toStdString();
  // The refusals.
  detach(screen->deleteAfterConfirm(*runTask(templates->getById(used))), u"test"_qs);
  // The deletion was started with detach because it waits for this answer. Running it to its end
  // with runTask would block before the test could click the button.
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !screen->lastNotice().isEmpty(); }));
  // Servers come first, then the group with its server in front, then the drafts as a number
  // instead of by subject. S1 appears twice, once as a server and once as the place of group G.
  EXPECT_EQ(screen->lastNotice(),
            u"\u201CT\u201D is still used by: S1, S2, S1 \u203A G, 3 drafts"_qs);
  detach(screen->deleteAfterConfirm(*runTask(templates->getById(def))), u"test"_qs);
  ASSERT_TRUE(answerConfirm(true));
  // The first refusal is still in lastNotice, so waiting for a text that is not empty would end at
  // once with the old one. The wait looks for the start of the new text instead.
  ASSERT_TRUE(settle([&] { return screen->lastNotice().startsWith(u"The default"_qs); }));
  EXPECT_EQ(
      screen->lastNotice(),
      u"The default template cannot be deleted \u2014 make another one the default first."_qs);
  // Cancel changes nothing.
  const int before = int(runTask(templates->getAll()).size());
  detach(screen->deleteAfterConfirm(*runTask(templates->getById(used))), u"test"_qs);
  ASSERT_TRUE(answerConfirm(false));
  EXPECT_EQ(int(runTask(templates->getAll()).size()), before);
}

TEST_F(ScreensTest, TemplateFailuresAreSaid) {
  const int one = addTemplate(u"One"_qs);
  QMainWindow host;
  auto* screen = new ComposeTemplatesScreen(*scope);
  show(*screen, host);
  ASSERT_TRUE(settle([&] { return screen->rows().size() == 1; }));
  // A template deleted meanwhile cannot become the default: said, not swallowed.
  const ComposeTemplate gone(one + 50, u"Gone"_qs, {}, {}, {}, {}, {}, false);
  // The id is 50 above that of the only template, so no row has it. runTask returns normally
  // because makeDefault turns the failure into a notice.
  runTask(screen->makeDefault(gone));
  ASSERT_EQ(notices.size(), 1);
  EXPECT_TRUE(notices.first().startsWith(u"Error: "_qs)) << notices.first().toStdString();
}

// Checks where a token lands, first without and then with a focused token field, then when the
// editor counts as unsaved, and last the preview without any server.
TEST_F(ScreensTest, EditorTokensGuardAndPreview) {
  QMainWindow host;
  auto* editor = new ComposeTemplateEditScreen(*scope, std::nullopt);
  show(*editor, host);
  ASSERT_TRUE(settle([&] { return !editor->loading(); }));
  EXPECT_EQ(editor->title(), u"New template"_qs);
  // The name field takes no tokens, so its initial focus does not decide where the first chip's
  // token goes.
  EXPECT_TRUE(editor->nameField()->hasFocus());
  // Every field and the Save button have an Alt letter of their own.
  EXPECT_TRUE(testing::repeatedMnemonics(&host).isEmpty())
      << testing::repeatedMnemonics(&host).join(u", "_qs).toStdString();
  // No token field focused yet: the greeting, at its end.
  editor->greetingField()->setPlainText(u"Hi "_qs);
  // setPlainText leaves the caret at the start of the text. The token still lands after "Hi ", so
  // the caret is not used for a field that has not had the focus.
  editor->tokenChip(u"{to_first}"_qs)->click();
  EXPECT_EQ(editor->greetingField()->toPlainText(), u"Hi {to_first}"_qs);
  // The quote header with a selected word: replaced, caret after the token, focus kept.
  editor->quoteHeaderField()->setFocus();
  editor->quoteHeaderField()->setPlainText(u"On DATE NAME wrote"_qs);
  QTextCursor c = editor->quoteHeaderField()->textCursor();
  // In "On DATE NAME wrote", positions 8 to 12 select "NAME". The token "{from}" has 6 characters
  // and replaces it from 8 on, so the caret must end at 14.
  c.setPosition(8);
  c.setPosition(12, QTextCursor::KeepAnchor);
  editor->quoteHeaderField()->setTextCursor(c);
  editor->tokenChip(u"{from}"_qs)->click();
  EXPECT_EQ(editor->quoteHeaderField()->toPlainText(), u"On DATE {from} wrote"_qs);
  EXPECT_EQ(editor->quoteHeaderField()->textCursor().position(), 14);
  EXPECT_FALSE(editor->quoteHeaderField()->textCursor().hasSelection());
  EXPECT_TRUE(editor->quoteHeaderField()->hasFocus());
  // Typing and deleting leaves nothing unsaved.
  auto* again = new ComposeTemplateEditScreen(*scope, std::nullopt);
  QMainWindow host2;
  show(*again, host2);
  ASSERT_TRUE(settle([&] { return !again->loading(); }));
  // The guard compares the contents with those at opening and does not merely note that a key was
  // pressed: one letter makes the form unsaved, and removing it makes it clean again.
  EXPECT_FALSE(again->guard()->isDirty());
  QTest::keyClick(again->nameField(), Qt::Key_X);
  EXPECT_TRUE(again->guard()->isDirty());
  QTest::keyClick(again->nameField(), Qt::Key_Backspace);
  EXPECT_FALSE(again->guard()->isDirty());

  // The preview without an FTN server: no tearline or origin; the hint's example point.
  runTask(servers->remove(serverId));
  runTask(servers->remove(otherServer));
  // The part after the bar is the fallback. A reply to Alex Example gives "Hello, Alex!", and
  // after the switch below, with no person to name, the same text gives "Hello, All!".
  editor->replyGreetingField()->setPlainText(u"Hello, {to_first|All}!"_qs);
  // With the field empty the preview still has a quote header, the built-in "Alex Example wrote:".
  editor->quoteHeaderField()->clear();
  // The servers were removed behind the open editor, so the preview has to follow the store by
  // itself. Eight lines means that the tearline and the origin are gone.
  ASSERT_TRUE(settle([&] { return editor->previewLines().size() == 8; }));
  EXPECT_EQ(editor->previewLines(),
            (QStringList{u"Hello, Alex!"_qs, QString(), u"Alex Example wrote:"_qs, QString(),
                         u" AE> This is what the quoted message"_qs,
                         u" AE> looks like under your reply greeting."_qs, QString(),
                         u"Your answer goes here."_qs}));
  EXPECT_EQ(editor->originHint(),
            u"Only the text; the app adds the rest:  * Origin: Point (2:9999/999.1)"_qs);
  editor->toAllSwitch()->click();
  EXPECT_EQ(editor->previewLines().first(), u"Hello, All!"_qs);
  EXPECT_EQ(editor->previewText()->text(), editor->previewLines().join(u'\n'));
}

// Complements the previous test, which triggers chips with click(): that call sends no mouse
// press, so it cannot show whether a chip takes the focus.
TEST_F(ScreensTest, AClickOnAChipLeavesTheKeyboardInTheField) {
  QMainWindow host;
  auto* editor = new ComposeTemplateEditScreen(*scope, std::nullopt);
  show(*editor, host);
  ASSERT_TRUE(settle([&] { return !editor->loading(); }));
  // Sends a real press and release to the middle of the chip, the path on which a button could
  // take the keyboard focus.
  const auto clickChip = [&](const QString& token) {
    QToolButton* chip = editor->tokenChip(token);
    QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
  };
  // Typed at the keyboard, a chip clicked with the mouse, typed on: one text.
  editor->greetingField()->setFocus();
  // The keys go to whichever widget has the focus, not to the greeting by name. If the chip had
  // taken the focus, the "!" typed later would be missing from the text.
  QTest::keyClicks(QApplication::focusWidget(), u"Hi "_qs);
  clickChip(u"{to_first}"_qs);
  EXPECT_EQ(QApplication::focusWidget(), editor->greetingField());
  QTest::keyClicks(QApplication::focusWidget(), u"!"_qs);
  EXPECT_EQ(editor->greetingField()->toPlainText(), u"Hi {to_first}!"_qs);
  // The focus is not moved: from the name field the token goes to the last token field, and the
  // keyboard stays in the name.
  editor->nameField()->setFocus();
  QTest::keyClicks(QApplication::focusWidget(), u"Mine"_qs);
  clickChip(u"{from}"_qs);
  EXPECT_EQ(QApplication::focusWidget(), editor->nameField());
  QTest::keyClicks(QApplication::focusWidget(), u"!"_qs);
  EXPECT_EQ(editor->nameField()->text(), u"Mine!"_qs);
  // The greeting was the last token field with the focus and its caret stood after the "!", so
  // "{from}" is added there while the name field gets only what was typed.
  EXPECT_EQ(editor->greetingField()->toPlainText(), u"Hi {to_first}!{from}"_qs);
}

// The counterpart of the preview without servers: with S1 and S2 present, the preview ends in a
// tearline and an origin line.
TEST_F(ScreensTest, EditorPreviewWithAnFtnServer) {
  // The signature has trailing spaces and a line break at its end on purpose; the preview must
  // show "--" and "Jane" without them and without an extra empty line.
  const int id = runTask(templates->upsert(ComposeTemplate(
      0, u"Mine"_qs, {}, u"Hi {to}"_qs, {}, u"-- \nJane  \n"_qs, u"My point"_qs, false)));
  QMainWindow host;
  auto* editor = new ComposeTemplateEditScreen(*scope, id);
  show(*editor, host);
  ASSERT_TRUE(settle([&] { return !editor->loading(); }));
  EXPECT_EQ(editor->title(), u"Edit template"_qs);
  // The first eight lines are built as in the preview without a server. Five more follow: an empty
  // line, two of the signature, the tearline and the origin, which is why mid(8, 5) is compared
  // below.
  ASSERT_TRUE(settle([&] { return editor->previewLines().size() == 13; }));
  const QStringList lines = editor->previewLines();
  EXPECT_EQ(lines.first(), u"Hi Alex Example"_qs);
  // The address is that of S1, the server added first, not that of S2.
  EXPECT_EQ(lines.mid(8, 5),
            (QStringList{QString(), u"--"_qs, u"Jane"_qs, u"--- "_qs + appWireIdent(),
                         u" * Origin: My point (2:5020/9.1)"_qs}));
  EXPECT_EQ(editor->originHint(),
            u"Only the text; the app adds the rest:  * Origin: My point (2:5020/9.1)"_qs);
}

// A change of language relabels the open editor as if it had been opened in the new language;
// what was typed, the selection and the unsaved state stay as they were.
TEST_F(ScreensTest, TheEditorRelabelsAtOnceAndKeepsWhatWasTyped) {
  // The editors must be built on a scope that follows the language setting; the one from SetUp was
  // opened with a fixed locale.
  openFollowingLanguage();
  const int id = addTemplate(u"Stored"_qs, u"Hi {to}"_qs, u"Jane"_qs);
  // Brings an editor into one known state. It is applied to the relabelled editor and to a fresh
  // one, so that any difference left between their texts comes from the relabelling.
  const auto type = [](ComposeTemplateEditScreen& editor) {
    editor.nameField()->setText(u"Typed name"_qs);
    editor.quoteHeaderField()->setPlainText(u"On DATE {from} wrote"_qs);
    editor.originField()->setText(u"My point"_qs);
    editor.greetingField()->setFocus();
    QTextCursor selected = editor.greetingField()->textCursor();
    // In "Hi {to}", positions 1 to 5 cover "i {t". A selection that starts and ends inside words
    // would show if the text were set again, since that resets the caret.
    selected.setPosition(1);
    selected.setPosition(5, QTextCursor::KeepAnchor);
    editor.greetingField()->setTextCursor(selected);
    editor.toAllSwitch()->click();
  };
  QMainWindow host;
  auto* editor = new ComposeTemplateEditScreen(*scope, id);
  show(*editor, host);
  ASSERT_TRUE(settle([&] { return !editor->loading(); }));
  type(*editor);
  QMainWindow untouchedHost;
  auto* untouched = new ComposeTemplateEditScreen(*scope, std::nullopt);
  show(*untouched, untouchedHost);
  ASSERT_TRUE(settle([&] { return !untouched->loading(); }));
  ASSERT_TRUE(editor->guard()->isDirty());
  ASSERT_FALSE(untouched->guard()->isDirty());
  // Both snapshots are taken after typing and before the switch. The English texts show later that
  // the languages differ, and the fields show that nothing typed was lost.
  const QMap<QString, QString> english = testing::shownTexts(editor);
  const TemplateFields typed = editor->fields();

  chooseLanguage(AppLanguageChoice::ru);
  spin(50);
  const QMap<QString, QString> relabelled = testing::shownTexts(editor);
  QMainWindow freshHost;
  // An editor opened after the switch serves as the reference, so the test needs no list of
  // Russian texts.
  auto* fresh = new ComposeTemplateEditScreen(*scope, id);
  show(*fresh, freshHost);
  ASSERT_TRUE(settle([&] { return !fresh->loading(); }));
  type(*fresh);
  spin(50);
  const QMap<QString, QString> russian = testing::shownTexts(fresh);

  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  EXPECT_EQ(editor->windowTitle().toStdString(), ru.templateEditTitle().toStdString());
  EXPECT_EQ(editor->title().toStdString(), ru.templateEditTitle().toStdString());
  // Ctrl+S still saves: the new text did not take the shortcut over.
  EXPECT_EQ(editor->saveButton()->shortcut(), QKeySequence(QKeySequence::Save));
  EXPECT_EQ(untouched->windowTitle().toStdString(), ru.templateEditTitleNew().toStdString());
  // Without this count the comparison below could pass with nothing translated, as two editors
  // left in English would also match each other.
  int changed = 0;
  for (auto it = english.begin(); it != english.end(); ++it)
    if (russian.value(it.key()) != it.value()) ++changed;
  EXPECT_GE(changed, 12) << "the two languages should differ";
  EXPECT_EQ(testing::textDifferences(relabelled, russian).toStdString(), "");
  EXPECT_TRUE(testing::repeatedMnemonics(&host).isEmpty())
      << testing::repeatedMnemonics(&host).join(u", "_qs).toStdString();
  // The form is the user's as it was: its texts, the selection, the switch, the unsaved state.
  EXPECT_EQ(editor->fields().snapshot(), typed.snapshot());
  EXPECT_EQ(editor->greetingField()->textCursor().selectedText(), u"i {t"_qs);
  EXPECT_TRUE(editor->toAllSwitch()->isChecked());
  EXPECT_TRUE(editor->guard()->isDirty());
  EXPECT_FALSE(untouched->guard()->isDirty());
  // The preview contains translated sample text as well as the user's own, so it must be rebuilt
  // in the new language from the fields as they were typed.
  EXPECT_EQ(editor->previewLines().join(u'\n').toStdString(),
            fresh->previewLines().join(u'\n').toStdString());
  // Leaving asks in the new language too; cancelling keeps the edits.
  EXPECT_FALSE(editor->guard()->allowsPop());
  // allowsPop refuses at once and the question opens later, so the test waits for it. The pointer
  // is checked first because it is null until then.
  ASSERT_TRUE(settle(
      [&] { return editor->guard()->question() && editor->guard()->question()->isVisible(); }));
  QMessageBox* question = editor->guard()->question();
  EXPECT_EQ(question->windowTitle().toStdString(), ru.serverEditUnsavedTitle().toStdString());
  EXPECT_EQ(question->findChild<QPushButton*>(u"saveButton"_qs)->text().toStdString(),
            ru.commonSave().toStdString());
  question->findChild<QPushButton*>(u"cancelButton"_qs)->click();
  spin(50);
  EXPECT_TRUE(editor->guard()->isDirty());
  EXPECT_EQ(editor->fields().snapshot(), typed.snapshot());
}

// Goes through the outcomes one by one: a taken name, a successful rename, an empty name, a
// template deleted in the meantime and an unknown id. `left` tells whether the editor has closed,
// `lastNotice` what it said.
TEST_F(ScreensTest, EditorSaveOutcomes) {
  const int def = addTemplate(u"Default"_qs);
  addTemplate(u"Other"_qs);
  ASSERT_TRUE(runTask(templates->getById(def))->isDefault());
  // A taken name (case of A to Z ignored) keeps the edits and the unsaved state.
  QMainWindow host;
  auto* editor = new ComposeTemplateEditScreen(*scope, def);
  show(*editor, host);
  ASSERT_TRUE(settle([&] { return !editor->loading(); }));
  editor->nameField()->setText(u"OTHER"_qs);
  editor->signatureField()->setPlainText(u"sig"_qs);
  // A refused save returns normally instead of throwing, so the result is read from the notice and
  // the state of the editor.
  runTask(editor->save());
  EXPECT_EQ(editor->lastNotice(), u"A template with this name already exists"_qs);
  EXPECT_FALSE(editor->left());
  EXPECT_EQ(editor->nameField()->text(), u"OTHER"_qs);
  EXPECT_TRUE(editor->guard()->isDirty());
  // The saving state must be reset after a refusal, or the second attempt in this same editor
  // could not go through.
  EXPECT_FALSE(editor->saving());
  EXPECT_TRUE(editor->saveButton()->isEnabled());
  // The default under a new name stays the default.
  editor->nameField()->setText(u"  Renamed  "_qs);
  runTask(editor->save());
  EXPECT_TRUE(editor->left());
  const auto renamed = runTask(templates->getById(def));
  ASSERT_TRUE(renamed);
  // The spaces around the name are dropped before it is stored. The signature from the refused
  // attempt is saved along with it.
  EXPECT_EQ(renamed->name(), u"Renamed"_qs);
  EXPECT_EQ(renamed->signature(), u"sig"_qs);
  EXPECT_TRUE(renamed->isDefault());
  // An empty name: "Required", nothing stored.
  QMainWindow host2;
  auto* fresh = new ComposeTemplateEditScreen(*scope, std::nullopt);
  show(*fresh, host2);
  ASSERT_TRUE(settle([&] { return !fresh->loading(); }));
  // Three spaces are trimmed to nothing, so they count as an empty name.
  fresh->nameField()->setText(u"   "_qs);
  runTask(fresh->save());
  EXPECT_EQ(fresh->lastNotice(), u"Required"_qs);
  EXPECT_FALSE(fresh->left());
  // Deleted meanwhile: the notice, and the editor closes.
  const int doomed = addTemplate(u"Doomed"_qs);
  QMainWindow host3;
  auto* late = new ComposeTemplateEditScreen(*scope, doomed);
  show(*late, host3);
  ASSERT_TRUE(settle([&] { return !late->loading(); }));
  late->nameField()->setText(u"Doomed 2"_qs);
  // The template is removed after the editor has loaded it, so only the save can find out that it
  // is gone.
  runTask(templates->remove(doomed));
  runTask(late->save());
  EXPECT_EQ(late->lastNotice(), u"This template was deleted meanwhile."_qs);
  EXPECT_TRUE(late->left());
  // An unknown id closes at once, without a notice.
  notices.clear();
  QMainWindow host4;
  auto* unknown = new ComposeTemplateEditScreen(*scope, 4242);
  show(*unknown, host4);
  ASSERT_TRUE(settle([&] { return unknown->left(); }));
  // The earlier cases left notices behind, which is why the list was emptied before this editor
  // was opened.
  EXPECT_TRUE(notices.isEmpty());
}

// Renders the three pages in English in both themes and in Russian in the white theme only. The
// double size is made for English white alone, so there are four pictures of each page.
TEST_F(ScreensTest, Screenshots) {
  const QDateTime t0 = QDateTime::currentDateTime().addDays(-1);
  addDraft(serverId, echoId, u"Re: Nodelist segments"_qs, u"Ivan Petrov"_qs, t0);
  addDraft(serverId, echoId, u"Point setup"_qs, u"All"_qs, t0.addSecs(-7200));
  addDraft(serverId, echoId, {}, {}, std::nullopt);
  const int def = addTemplate(u"Default"_qs, u"Hello {to_first}!"_qs, u"-- \nJane"_qs);
  addTemplate(u"Sysop business"_qs, u"Dear {to},"_qs, u"Jane Doe, 2:5020/9.1"_qs);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    // The windows of the previous round live in the inner loop's scope, so they and their pages
    // are destroyed before the scope is opened again.
    makeScope(locale);
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      // The theme is set in two places: in the setting that the scope holds and in the look of the
      // application. Both come before the pages are built.
      scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      applyLook(*app, WendrickTheme::forKind(kind), kDefaultTextSize);
      QMainWindow draftsHost, templatesHost, editorHost;
      auto* draftsPage = new DraftsScreen(*scope, serverId);
      auto* templatesPage = new ComposeTemplatesScreen(*scope);
      auto* editor = new ComposeTemplateEditScreen(*scope, def);
      show(*draftsPage, draftsHost);
      show(*templatesPage, templatesHost);
      show(*editor, editorHost);
      editorHost.resize(640, 900);
      // Rendering too early would show empty lists or a form still loading, so all three pages
      // must have their data first.
      ASSERT_TRUE(settle([&] {
        return draftsPage->rows().size() == 3 && templatesPage->rows().size() == 2 &&
               !editor->loading();
      }));
      spin(100);
      const QList<std::pair<QWidget*, QString>> pages{{draftsPage, u"drafts-"_qs},
                                                      {templatesPage, u"templates-"_qs},
                                                      {editor, u"template-edit-"_qs}};
      for (const auto& [page, name] : pages) {
        for (int scale : {1, 2}) {
          if (scale == 2 && (kind != WendrickThemeKind::white || locale != u"en")) continue;
          // The pixmap has more pixels but keeps the page's logical size: a page of 640 by 520 at
          // scale 2 gives 1280 by 1040 pixels, with the same layout in finer detail.
          QPixmap shot(page->size() * scale);
          shot.setDevicePixelRatio(scale);
          page->render(&shot);
          // EXPECT lets the remaining pictures be made when one cannot be saved. A full name is,
          // for example, "drafts-light@2x".
          EXPECT_TRUE(lw::testing::saveScreenshot(
              page, shot, shotName(name, kind, locale) + (scale == 2 ? u"@2x"_qs : QString())));
        }
      }
    }
  }
  // The look belongs to the whole application, so the white theme is put back for the tests that
  // follow in the same process.
  applyLook(*app, WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace drafts_templates_screens_test
}  // namespace lw
