// Shared content through a scripted share channel: the drain (one piece per pass, stopping after
// the first empty pass; a "shared" call during a drain gives one more pass, not a second drain),
// the cleaning of shared text, subjects from the offered subject, the text or the image's name,
// the server and echo questions with the remembered choice, and the subject cut for the wire.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/files/share_intent.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/scripted_share_channel.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/files/shared_content.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "core/charset/charset_registry.h"
#include "core/charset/wire_charset.h"
#include "core/compose/compose_service.h"
#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw {
namespace share_intent_test {

using testing::runTask;

// Also used with a predicate that stays false: the call then just runs the event loop for `ms`
// milliseconds, after which a test checks that nothing more happened.
template <typename P>
bool settle(P done, int ms = 10000) {
  return lw::testing::settleUntil(done, ms);
}

// Prepares drafts with a fixed greeting.
class GreetingCompose : public ComposeService {
 public:
  QString greeting;
  QCoro::Task<Draft> prepareNew(qint64 groupId) override {
    Draft::Fields f;
    f.groupId = groupId;
    f.text = greeting;
    co_return Draft(f);
  }
  // These overrides are plain functions, not coroutines, so the error is thrown at the call itself
  // if a sharing flow strays from prepareNew().
  QCoro::Task<Draft> prepareReply(qint64, ReplyOptions) override { throw StateError(u"unused"_qs); }
  QCoro::Task<Draft> prepareForward(qint64, qint64) override { throw StateError(u"unused"_qs); }
  QCoro::Task<> queueForSend(Draft) override { throw StateError(u"unused"_qs); }
  QCoro::Task<> queueAreafix(qint64, AreafixRequest) override { throw StateError(u"unused"_qs); }
};

struct Opened {
  Draft draft;
  std::optional<ComposeAttachment> attach;
};

// Runs the sharing flow against a real database in a temporary directory, with a scripted channel
// and with recorders for the composer opener and the notices. The dialogs are real too: while
// run() or settle() spins the event loop, a timer finds them and answers as `pick` and `dismiss`
// say, noting the questions in `asked`.
class ShareIntent : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(u"en"_qs));
    storage->servers = servers;
    storage->groups = groups;
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs), storageProvider.overrideWithValue(storage),
        uiLocaleProvider.overrideWithValue(u"en"_qs),
        composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>(compose)),
        shareChannelProvider.overrideWithValue(std::shared_ptr<ShareChannel>(channel)),
        shareComposerOpenerProvider.overrideWithValue(ShareComposerOpener(
            [this](QWidget*, const Draft& d, std::optional<ComposeAttachment> a) {
              opened.append({d, std::move(a)});
            })),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices.append(text); }))});
    window.setCentralWidget(router.view());
    window.resize(800, 600);
    router.registerScreen(RouteId::serverList,
                          [](const RouteState&) { return new QLabel("home"); });
    router.go(u"/"_qs);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Answers every question: the row `pick` names (by text), else the first.
    answerer.setInterval(5);
    // The dialogs open inside a task the test is waiting for, so the timer looks for them among
    // the top-level windows. A dialog it skips gets another chance at the next tick, 5 ms later.
    QObject::connect(&answerer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (!d || !d->isVisible()) continue;
        const QString name = d->objectName();
        if (name != u"share-server-dialog" && name != u"share-group-dialog") continue;
        auto* list = d->findChild<QListWidget*>();
        // The echo areas may still be loading.
        if (!dismiss && list->count() == 0) continue;
        QStringList rows;
        QList<bool> checks;
        for (int i = 0; i < list->count(); ++i) {
          rows.append(list->item(i)->text());
          checks.append(list->item(i)->data(Qt::UserRole).toBool());
        }
        asked.append({name, rows, checks});
        if (dismiss) {
          d->reject();
          continue;
        }
        int row = 0;
        // indexOf() gives -1 for a text not in the list, and max() turns that into row 0. With
        // rows Alpha and Beta, a pick of Beta gives 1.
        if (const QString want = pick.value(name); !want.isEmpty())
          row = std::max<int>(0, int(rows.indexOf(want)));
        emit list->itemClicked(list->item(row));
      }
    });
    answerer.start();
  }

  // The defaults describe an active FTN server with CP866, the charset that the subject test
  // measures against.
  qint64 addServer(const QString& name, bool active = true, ServerKind kind = ServerKind::ftn,
                   const QString& charset = u"CP866"_qs) {
    ServerConfig::Fields f;
    f.name = name;
    f.kind = kind;
    f.active = active;
    f.defaultCharset = charset;
    f.identity = NodeIdentity(*FtnAddress::tryParse(u"2:5020/9.1"_qs));
    return runTask(servers->upsert(ServerConfig(f)));
  }
  qint64 addGroup(qint64 serverId, const QString& name, GroupKind kind = GroupKind::echo,
                  std::optional<QString> charset = std::nullopt) {
    Group::Fields g;
    g.serverId = serverId;
    g.name = name;
    g.kind = kind;
    g.subscribed = true;
    g.visible = true;
    g.charsetOverride = std::move(charset);
    return runTask(groups->upsert(Group(g)));
  }
  Group group(qint64 id) { return *runTask(groups->getById(id)); }

  // Drives a task while the event loop runs, so `answerer` can answer the dialogs it waits for.
  // After a timeout the test is marked failed and the caller gets a default-built T.
  template <typename T>
  T run(QCoro::Task<T> task) {
    std::optional<T> out;
    // `wrap` is a named local because the coroutine keeps using the lambda's captures after its
    // first suspension; a temporary called on the spot would be gone by then. It is declared
    // before `t`, so it also outlives the task object.
    auto wrap = [&]() -> QCoro::Task<> { out = co_await task; };
    auto t = wrap();
    EXPECT_TRUE(settle([&] { return out.has_value(); }));
    return out.value_or(T{});
  }

  struct Asked {
    QString dialog;
    QStringList rows;
    QList<bool> checks;
  };

  QTemporaryDir dir;
  // The order of these members matters: the database file lies in `dir`, and the repositories take
  // `db` and `secrets`, so each has to be built after what it uses and destroyed before it.
  LarkwingDatabase db{dir.filePath(u"share.db"_qs)};
  std::shared_ptr<testing::FakeSecretStore> secrets = std::make_shared<testing::FakeSecretStore>();
  std::shared_ptr<DriftServerRepository> servers =
      std::make_shared<DriftServerRepository>(db, secrets);
  std::shared_ptr<DriftGroupRepository> groups = std::make_shared<DriftGroupRepository>(db);
  std::shared_ptr<AppStorage> storage = std::make_shared<AppStorage>();
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::shared_ptr<GreetingCompose> compose = std::make_shared<GreetingCompose>();
  std::shared_ptr<testing::ScriptedShareChannel> channel =
      std::make_shared<testing::ScriptedShareChannel>();
  QList<Opened> opened;
  QStringList notices;
  QList<Asked> asked;
  QMap<QString, QString> pick;
  bool dismiss = false;
  QTimer answerer;
  std::unique_ptr<ProviderContainer> scope;
  QMainWindow window;
  Router router{&window, [] { return true; }};
};

TEST_F(ShareIntent, ThreeWaitingPiecesOpenOnePerPassAndTheDrainStopsAfterAnEmptyPass) {
  const qint64 sid = addServer(u"Uplink"_qs);
  addGroup(sid, u"R50.SYSOP"_qs);
  channel->waiting = {testing::ScriptedShareChannel::piece(u"one"_qs),
                      testing::ScriptedShareChannel::piece(u"two"_qs),
                      testing::ScriptedShareChannel::piece(u"three"_qs)};
  QWidget root;
  // Building the binder registers the channel's handler and starts a drain without a "shared"
  // call.
  auto* binder = new ShareIntentBinder(router, &root, channel, *scope);
  EXPECT_TRUE(channel->hasHandler());
  // Waiting for the three drafts alone could end too early: the drain still has its empty pass to
  // make.
  ASSERT_TRUE(settle([&] { return opened.size() == 3 && !binder->consuming(); }));
  EXPECT_EQ(channel->consumeCalls, 4);
  EXPECT_EQ(opened[0].draft.text(), u"one\n");
  EXPECT_EQ(opened[2].draft.text(), u"three\n");
  settle([] { return false; }, 100);
  EXPECT_EQ(channel->consumeCalls, 4);
  // Another call than "shared" does nothing; "shared" drains again.
  channel->call(u"other"_qs);
  settle([] { return false; }, 50);
  EXPECT_EQ(channel->consumeCalls, 4);
  channel->waiting = {testing::ScriptedShareChannel::piece(u"four"_qs)};
  EXPECT_TRUE(channel->shared());
  ASSERT_TRUE(settle([&] { return opened.size() == 4 && !binder->consuming(); }));
  // The drain after "shared" adds two passes to the 4: one for the fourth piece and the empty one.
  EXPECT_EQ(channel->consumeCalls, 6);
}

TEST_F(ShareIntent, ASharedCallDuringADrainMakesOneMorePassNotASecondDrain) {
  const qint64 sid = addServer(u"Uplink"_qs);
  addGroup(sid, u"R50.SYSOP"_qs);
  QList<bool> consumingAtCall;
  QWidget root;
  ShareIntentBinder* binder = nullptr;
  channel->onConsume = [&](int call) {
    // A first pass run inside the constructor would find `binder` still null and note false. The
    // expected true, true therefore also shows that the drain's first pass comes after
    // construction.
    consumingAtCall.append(binder && binder->consuming());
    // Limited to the first call, since a "shared" during a drain asks for one more pass and the
    // drain would go on and on.
    if (call == 1) channel->shared();
  };
  binder = new ShareIntentBinder(router, &root, channel, *scope);
  ASSERT_TRUE(settle([&] { return channel->consumeCalls >= 2 && !binder->consuming(); }));
  settle([] { return false; }, 100);
  // The first pass found nothing, but "shared" came meanwhile: one more pass, then the end.
  EXPECT_EQ(channel->consumeCalls, 2);
  EXPECT_EQ(consumingAtCall, (QList<bool>{true, true}));
  EXPECT_FALSE(binder->again());
  // A host that fails the call counts as nothing waiting, without a notice.
  channel->onConsume = {};
  channel->failNext = 1;
  channel->shared();
  // Call 3 is the failed one, and it ends the drain just as an empty pass does.
  ASSERT_TRUE(settle([&] { return channel->consumeCalls == 3 && !binder->consuming(); }));
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ShareIntent, SharedTextLosesItsBulletsAndDecorationAloneIsNothingToPost) {
  const qint64 sid = addServer(u"Uplink"_qs);
  addGroup(sid, u"R50.SYSOP"_qs);
  std::optional<Draft> draft =
      run(handleSharedText(router.view(), *scope, std::nullopt,
                           u"\U0001F525 Hot news\r\n\u2705\uFE0F  all done\r\nplain line"_qs));
  ASSERT_TRUE(draft.has_value());
  // The emoji go together with the variation selector and the spaces after them, CRLF becomes a
  // plain line feed, and the text ends with one. The line without a bullet stays as it was.
  EXPECT_EQ(draft->text(), u"Hot news\nall done\nplain line\n");
  EXPECT_EQ(draft->subject(), u"Hot news");

  opened.clear();
  asked.clear();
  draft = run(handleSharedText(router.view(), *scope, std::nullopt,
                               u"\U0001F525 \u2705\n  \t\n\U0001F44D\u200D"_qs));
  // Emoji, a joiner and white space leave nothing to post. That is found out before the target is
  // asked for, so the notice comes without a question.
  EXPECT_FALSE(draft.has_value());
  EXPECT_EQ(notices, QStringList{"Nothing to post — the shared content has no text"});
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(asked.isEmpty());
}

TEST_F(ShareIntent, SubjectsComeFromTheOfferedSubjectTheTextOrTheImagesName) {
  const qint64 sid = addServer(u"Uplink"_qs);
  addGroup(sid, u"R50.SYSOP"_qs);
  compose->greeting = u"Hello All!\n"_qs;
  std::optional<Draft> draft = run(
      handleSharedText(router.view(), *scope, u"   "_qs, u"\n\n   First   words here\nsecond"_qs));
  ASSERT_TRUE(draft.has_value());
  // The blank offered subject counts as none, so the first line with text is used, its runs of
  // spaces reduced to one.
  EXPECT_EQ(draft->subject(), u"First words here");
  // The body loses its leading blank lines and indent but keeps the inner spaces; two empty lines
  // part it from the greeting.
  EXPECT_EQ(draft->text(), u"Hello All!\n\n\nFirst   words here\nsecond\n");

  draft = run(handleSharedText(router.view(), *scope, u"\U0001F4E2 Offered  one"_qs, u"body"_qs));
  EXPECT_EQ(draft->subject(), u"Offered one");

  opened.clear();
  // No file is written under this name; the flow passes the path on and takes its last part as the
  // name.
  const QString image = dir.filePath(u"cat photo.jpg"_qs);
  draft = run(handleSharedImage(router.view(), *scope, image, std::nullopt, std::nullopt));
  ASSERT_TRUE(draft.has_value());
  EXPECT_EQ(draft->subject(), u"cat photo.jpg");
  EXPECT_EQ(draft->text(), u"Hello All!\n");
  ASSERT_EQ(opened.size(), 1);
  ASSERT_TRUE(opened[0].attach.has_value());
  EXPECT_EQ(opened[0].attach->path, image);
  EXPECT_EQ(opened[0].attach->name, u"cat photo.jpg");

  draft = run(handleSharedImage(router.view(), *scope, image, u"  "_qs, u"A caption"_qs));
  // A caption beats the file name, which is the last resort.
  EXPECT_EQ(draft->subject(), u"A caption");
  EXPECT_EQ(draft->text(), u"Hello All!\n\n\nA caption\n");
}

TEST_F(ShareIntent, OneActiveServerAsksNoServerButTheEchoIsAlwaysAsked) {
  const qint64 sid = addServer(u"Uplink"_qs);
  addServer(u"Resting"_qs, false);
  addGroup(sid, u"NETMAIL"_qs, GroupKind::netmail);
  const qint64 echo = addGroup(sid, u"R50.SYSOP"_qs);
  const std::optional<Group> chosen = run(chooseShareTarget(router.view(), *scope));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->id(), echo);
  // An inactive server does not count as a choice, so the server question is skipped; the echo is
  // asked for even though there is one row.
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].dialog, u"share-group-dialog");
  EXPECT_EQ(asked[0].rows, QStringList{"R50.SYSOP"});

  // Without an active server: the notice, no question.
  asked.clear();
  ServerConfig::Fields f = runTask(servers->getById(sid))->fields();
  f.active = false;
  runTask(servers->upsert(ServerConfig(f)));
  EXPECT_FALSE(run(chooseShareTarget(router.view(), *scope)).has_value());
  EXPECT_EQ(notices, QStringList{"No active servers — add one in Settings first"});
  EXPECT_TRUE(asked.isEmpty());
}

TEST_F(ShareIntent, TheRememberedServerAndEchoArePreselectedAndTheChoiceIsStored) {
  const qint64 a = addServer(u"Alpha"_qs);
  const qint64 b = addServer(u"Beta"_qs);
  addGroup(a, u"A.ECHO"_qs);
  addGroup(b, u"B.FIRST"_qs);
  const qint64 remembered = addGroup(b, u"B.SECOND"_qs);
  runTask(prefs->setShareTargetServer(b));
  runTask(prefs->setShareTargetGroup(remembered));
  // No row is picked for the echo question, so its first row is clicked; that this is the
  // remembered echo shows it was moved to the top.
  pick = {{u"share-server-dialog"_qs, u"Beta"_qs}};
  std::optional<Group> chosen = run(chooseShareTarget(router.view(), *scope));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->id(), remembered);
  ASSERT_EQ(asked.size(), 2);
  // The servers keep their order and the remembered one is just marked, while the remembered echo
  // is moved ahead of B.FIRST.
  EXPECT_EQ(asked[0].rows, (QStringList{"Alpha", "Beta"}));
  EXPECT_EQ(asked[0].checks, (QList<bool>{false, true}));
  EXPECT_EQ(asked[1].rows, (QStringList{"B.SECOND", "B.FIRST"}));
  EXPECT_EQ(asked[1].checks, (QList<bool>{true, false}));

  asked.clear();
  pick = {{u"share-server-dialog"_qs, u"Alpha"_qs}};
  chosen = run(chooseShareTarget(router.view(), *scope));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->name(), u"A.ECHO");
  EXPECT_EQ(prefs->shareTargetServer(), a);
  EXPECT_EQ(prefs->shareTargetGroup(), chosen->id());

  // Dismissed: nothing, and the remembered choice stays.
  dismiss = true;
  EXPECT_FALSE(run(chooseShareTarget(router.view(), *scope)).has_value());
  EXPECT_EQ(prefs->shareTargetServer(), a);
}

TEST_F(ShareIntent, ALongCyrillicSubjectIsCutForTheEchosCharset) {
  const qint64 sid = addServer(u"Uplink"_qs);
  const qint64 plain = addGroup(sid, u"RU.TEST"_qs);
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  const QString subject =
      QString(u"Съешь же ещё этих мягких французских булок да выпей чаю "_qs).repeated(3).trimmed();
  const std::optional<ServerConfig> server = runTask(servers->getById(sid));
  // CP866 carries Cyrillic one byte a character: 71 bytes, "..." included.
  const QString cp866 = fitSubjectToWire(server, group(plain), subject, u"тело"_qs);
  // The subject is 3 × 56 − 1 = 167 characters, as many bytes in CP866. Of the 71 bytes the dots
  // take 3, which leaves 68 characters: one round of the sentence, 56 with its space, and 12 of
  // the next.
  EXPECT_EQ(wireSubjectBytes(cp866, *registry.lookup(u"CP866"_qs)), 71);
  EXPECT_TRUE(cp866.endsWith(u"..."_qs));
  EXPECT_TRUE(subject.startsWith(cp866.chopped(3).trimmed()));
  // A body that CP866 cannot carry as it is: measured in UTF-8.
  const QString utf8 =
      fitSubjectToWire(server, group(plain), subject, u"тело \u20AC \U0001F600"_qs);
  // The euro sign and the emoji have no place in CP866. In UTF-8 a Cyrillic letter takes two
  // bytes, so a cut between letters may fall a little short of 71, and fewer characters fit.
  EXPECT_LE(utf8.toUtf8().size(), 71);
  EXPECT_GE(utf8.toUtf8().size(), 69);
  EXPECT_TRUE(utf8.endsWith(u"..."_qs));
  EXPECT_LT(utf8.size(), cp866.size());
  // A short subject stays; a server that is not FTN leaves any subject alone.
  EXPECT_EQ(fitSubjectToWire(server, group(plain), u"Привет"_qs, u""_qs), u"Привет");
  const qint64 news = addServer(u"News"_qs, true, ServerKind::nntp);
  EXPECT_EQ(fitSubjectToWire(runTask(servers->getById(news)), group(plain), subject, u""_qs),
            subject);
  // Through the flow: the draft's subject is the fitted one.
  const std::optional<Draft> draft =
      run(handleSharedText(router.view(), *scope, subject, u"Текст"_qs));
  ASSERT_TRUE(draft.has_value());
  // Two servers are active by now, so the flow asks for one and the answerer takes the first row.
  // The result equals the CP866 cut because the body fits that charset.
  EXPECT_EQ(draft->subject(), cp866);
}

}  // namespace share_intent_test
}  // namespace lw

namespace lw {
namespace share_intent_test {

TEST_F(ShareIntent, AServerWithoutEchoAreasSaysSoAndTheDesktopChannelHoldsNothing) {
  const qint64 sid = addServer(u"Uplink"_qs);
  addGroup(sid, u"NETMAIL"_qs, GroupKind::netmail);
  // The answerer would click the echo area as soon as it appeared; the test shows and watches this
  // dialog itself.
  answerer.stop();
  ShareGroupDialog dialog(*scope, sid, std::nullopt, &window);
  dialog.show();
  // Gives the load time to finish, so that the empty list is a result and not a list still on its
  // way. The netmail area does not count as an echo area.
  settle([] { return false; }, 200);
  EXPECT_TRUE(dialog.rows().isEmpty());
  EXPECT_TRUE(dialog.emptyLabel()->isVisible());
  EXPECT_EQ(dialog.emptyLabel()->text(), u"No echo areas on this server yet");
  EXPECT_FALSE(dialog.list()->isVisible());
  // An echo area added meanwhile shows at once.
  addGroup(sid, u"R50.SYSOP"_qs);
  // The dialog follows the database while it is open: nothing here tells it to reload.
  ASSERT_TRUE(settle([&] { return dialog.rows().size() == 1; }));
  EXPECT_FALSE(dialog.emptyLabel()->isVisible());

  DesktopShareChannel desktop;
  // The desktop channel reports nothing waiting, which a drain takes as its end.
  EXPECT_FALSE(runTask(desktop.consumeShare()).has_value());
}

}  // namespace share_intent_test
}  // namespace lw
