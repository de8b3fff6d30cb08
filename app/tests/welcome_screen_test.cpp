// The welcome wizard on screen: Continue gated with the field errors shown, headers that go back
// only, the preview and the warnings that follow the typing, the question before an empty
// password, the order of the finish against recording fakes, a failed finish and its retry that
// stores no second server, the review texts and Skip.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/providers/ui_providers.h"
#include "app/screens/servers/welcome_screen.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/repeated_mnemonics.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/backup/backup_service.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "testing/async_testing.h"

namespace lw {
namespace welcome_screen_test {

// Runs the event loop until the condition holds, for at most 5 s (storage works on its own
// thread); a condition that never holds just waits the time out.
template <typename P>
bool settle(P done, int ms = 5000) {
  // False means the time ran out. Tests that need the condition wrap the call in `ASSERT_TRUE`, so
  // they stop there and do not go on with a half-finished state.
  return lw::testing::settleUntil(done, ms);
}

// Matches by object name and visibility, so a dialog that is closed but not yet deleted does not
// count as open.
QDialog* openConfirm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == u"confirmDialog"_qs && w->isVisible()) return qobject_cast<QDialog*>(w);
  }
  return nullptr;
}

// Waits for the question, reads its texts if asked to, clicks one of the buttons and waits until
// the dialog is gone. The texts are read before the click because the dialog may not outlive it.
// The result is false if no question came or if it did not close.
bool answerConfirm(bool yes, QString* title = nullptr, QString* cancel = nullptr) {
  if (!settle([] { return openConfirm() != nullptr; })) return false;
  QDialog* dialog = openConfirm();
  if (title) *title = dialog->windowTitle();
  auto* no = dialog->findChild<QPushButton*>(u"cancelButton"_qs);
  if (cancel) *cancel = no->text().remove(u'&');
  (yes ? dialog->findChild<QPushButton*>(u"confirmButton"_qs) : no)->click();
  return settle([] { return openConfirm() == nullptr; });
}

// Each test drives a real wizard whose storage and network steps are replaced by recorders.
// `calls` keeps the order of those steps, `stored` the configurations handed over and `went` the
// routes asked for, so a test can check both what was done and in which order.
class WelcomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the screen is built, so that the wizard is set up under an English locale
    // whatever the machine uses.
    QLocale::setDefault(QLocale(u"en"_qs));
    screen = std::make_unique<WelcomeScreen>(scope);
    screen->setNavigate([this](const QString& to) { went << to; });
    screen->setServices(recording());
    screen->resize(700, 900);
    screen->show();
    QApplication::setActiveWindow(screen.get());
    // A widget reports keyboard focus only inside the active window, so the focus tests would fail
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  }

  // Each fake writes its line to `calls` before it does anything else, so a step that then throws
  // is still recorded.
  WelcomeServices recording() {
    WelcomeServices s;
    s.upsertServer = [this](ServerConfig c) -> QCoro::Task<qint64> {
      calls << u"upsert %1"_qs.arg(c.id());
      stored.append(c);
      // A new server, id 0, gets the id 41, which later shows up in the other calls and in the
      // route "/server/41". A server that already has an id keeps it, and this is how a retry is
      // told from a second insert.
      co_return c.id() == 0 ? 41 : c.id();
    };
    s.ensureSpecialGroups = [this](qint64 id) -> QCoro::Task<> {
      calls << u"groups %1"_qs.arg(id);
      // Counts down on each call: with 1 the first call throws and the next one passes. At 0 or
      // below nothing fails.
      if (failGroups-- > 0) throw StateError(u"disk full"_qs);
      co_return;
    };
    s.setOnboardingDone = [this]() -> QCoro::Task<> {
      calls << u"onboarding_done"_qs;
      co_return;
    };
    s.queueAreafix = [this](qint64 id, QStringList commands) -> QCoro::Task<> {
      calls << u"areafix %1 %2"_qs.arg(id).arg(commands.join(u' '));
      co_return;
    };
    s.enqueueSync = [this](qint64 id) -> QCoro::Task<> {
      calls << u"enqueue %1"_qs.arg(id);
      co_return;
    };
    s.setNotificationsEnabled = [this]() -> QCoro::Task<> {
      calls << u"notifications_enabled"_qs;
      co_return;
    };
    s.requestNotificationPermission = [this]() -> QCoro::Task<> {
      calls << u"permission"_qs;
      // Permission is refused in every test, so a finish with notifications switched on also shows
      // that the refusal does not stop it.
      throw StateError(u"refused"_qs);
    };
    return s;
  }

  // Replaces the text through key events, as a user would, so the screen reacts to typing and not
  // just to a changed value. Empty text needs Backspace on the selection, because `keyClicks` with
  // no characters sends nothing and would leave the old text in place.
  void type(WelcomeField f, const QString& text) {
    QLineEdit* edit = screen->field(f)->edit();
    edit->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, text);
    }
  }
  // An empty string stands for "no error", so tests can compare with a text or just check for
  // emptiness.
  QString errorOf(WelcomeField f) { return screen->field(f)->error().value_or(QString()); }
  QString preview() { return screen->previewLabel()->text(); }

  // Fills the steps to the review with a point 2:9999/10.56 at bbs.example.
  void fillToReview(const QString& password = u"secret"_qs) {
    // The four Continue calls leave the intro, the uplink, the identity and the password step, in
    // that order. Nothing is checked here, so tests that depend on the review assert step 4
    // themselves. An empty `password` leaves that field untouched, which the step accepts.
    screen->continueStep();
    type(WelcomeField::bossAddress, u"2:9999/10"_qs);
    type(WelcomeField::host, u"bbs.example"_qs);
    screen->continueStep();
    type(WelcomeField::pointNumber, u"56"_qs);
    screen->continueStep();
    if (!password.isEmpty()) type(WelcomeField::password, password);
    screen->continueStep();
  }

  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  // Only the settings and the language are replaced. No backup service is given, and the restore
  // test relies on that.
  ProviderContainer scope{
      {prefsProvider.overrideWithValue(prefs), uiLocaleProvider.overrideWithValue(u"en"_qs)}};
  // Declared after `scope`, which it is built on, so it is destroyed first.
  std::unique_ptr<WelcomeScreen> screen;
  QStringList went, calls;
  QList<ServerConfig> stored;
  int failGroups = 0;
};

TEST_F(WelcomeScreenTest, ContinueIsGatedByTheStepAndShowsTheFieldErrors) {
  EXPECT_EQ(screen->currentStep(), 0);
  EXPECT_TRUE(screen->stepContent(0)->isVisible());
  EXPECT_FALSE(screen->backButton()->isVisible());
  // The intro has nothing to fill in, so the first Continue passes at once.
  screen->continueStep();
  ASSERT_EQ(screen->currentStep(), 1);
  EXPECT_TRUE(screen->backButton()->isVisible());

  // Blank uplink fields stop the step and each says why.
  screen->continueStep();
  EXPECT_EQ(screen->currentStep(), 1);
  EXPECT_EQ(errorOf(WelcomeField::bossAddress), u"Required"_qs);
  EXPECT_EQ(errorOf(WelcomeField::host), u"Required"_qs);
  // A boss with a point is refused.
  type(WelcomeField::bossAddress, u"2:9999/10.1"_qs);
  type(WelcomeField::host, u"bbs.example"_qs);
  screen->continueStep();
  EXPECT_EQ(screen->currentStep(), 1);
  EXPECT_FALSE(errorOf(WelcomeField::bossAddress).isEmpty());
  type(WelcomeField::bossAddress, u"2:9999/10"_qs);
  // Above 65535, the highest port number. The empty field further down is accepted, so the port
  // may be left out.
  type(WelcomeField::port, u"70000"_qs);
  screen->continueStep();
  EXPECT_EQ(screen->currentStep(), 1);
  EXPECT_FALSE(errorOf(WelcomeField::port).isEmpty());
  type(WelcomeField::port, QString());
  screen->continueStep();
  EXPECT_EQ(screen->currentStep(), 2);
  EXPECT_FALSE(screen->stepContent(1)->isVisible());

  // The identity step needs a point number; a packet password over 8 characters blocks step 3.
  screen->continueStep();
  EXPECT_EQ(screen->currentStep(), 2);
  EXPECT_EQ(errorOf(WelcomeField::pointNumber), u"Required"_qs);
  type(WelcomeField::pointNumber, u"56"_qs);
  screen->continueStep();
  ASSERT_EQ(screen->currentStep(), 3);
  // The packet password counts only with this switch on. Nine characters are then refused and
  // eight accepted, so the limit itself is still valid.
  screen->distinctPktToggle()->setChecked(true);
  type(WelcomeField::pktPassword, u"123456789"_qs);
  screen->continueStep();
  EXPECT_EQ(screen->currentStep(), 3);
  EXPECT_FALSE(errorOf(WelcomeField::pktPassword).isEmpty());
  type(WelcomeField::pktPassword, u"12345678"_qs);
  screen->continueStep();
  EXPECT_EQ(screen->currentStep(), 4);
  EXPECT_TRUE(screen->finishButton()->isVisible());
  EXPECT_FALSE(screen->continueButton()->isVisible());
}

TEST_F(WelcomeScreenTest, EnterInAFieldContinuesAndEachStepStartsAtItsFirstField) {
  screen->continueStep();
  // Focus may arrive only after the step change has gone through the event loop, so it is waited
  // for.
  ASSERT_TRUE(settle([&] { return screen->field(WelcomeField::bossAddress)->edit()->hasFocus(); }));
  QTest::keyClicks(screen->field(WelcomeField::bossAddress)->edit(), u"2:9999/10"_qs);
  QTest::keyClick(screen->field(WelcomeField::bossAddress)->edit(), Qt::Key_Return);
  // Return has to pass the same check as Continue: the host is still blank, so the step stays and
  // the host field shows its error. Once the host is typed, the same key moves on.
  EXPECT_EQ(screen->currentStep(), 1);
  EXPECT_EQ(errorOf(WelcomeField::host), u"Required"_qs);
  QTest::keyClicks(screen->field(WelcomeField::host)->edit(), u"bbs.example"_qs);
  QTest::keyClick(screen->field(WelcomeField::host)->edit(), Qt::Key_Return);
  EXPECT_EQ(screen->currentStep(), 2);
  EXPECT_TRUE(settle([&] { return screen->field(WelcomeField::pointNumber)->edit()->hasFocus(); }));
}

// On every step, in English and Russian, with the optional rows shown: each Alt letter reaches one
// control (both password switches began with the same letter).
TEST_F(WelcomeScreenTest, EveryStepGivesEachControlItsOwnAltLetter) {
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    SCOPED_TRACE(locale.toStdString());
    // The language is fixed when the scope is built, so each language gets its own scope and
    // wizard.
    ProviderContainer local{
        {prefsProvider.overrideWithValue(prefs), uiLocaleProvider.overrideWithValue(locale)}};
    WelcomeScreen wizard(local);
    wizard.show();
    const auto check = [&] {
      const QStringList repeated = lw::testing::repeatedMnemonics(&wizard);
      EXPECT_TRUE(repeated.isEmpty()) << repeated.join(u", "_qs).toStdString();
    };
    check();
    wizard.continueStep();
    wizard.field(WelcomeField::bossAddress)->setText(u"2:9999/10"_qs);
    wizard.field(WelcomeField::host)->setText(u"bbs.example"_qs);
    check();
    wizard.continueStep();
    wizard.field(WelcomeField::pointNumber)->setText(u"56"_qs);
    // Brings the own address field into the step, so that its letter is checked along with the
    // others. The switch goes back off before Continue because only the point number has been
    // filled in.
    wizard.fullAddressToggle()->setChecked(true);
    check();
    wizard.fullAddressToggle()->setChecked(false);
    wizard.continueStep();
    // Shows both optional password rows at once, the fullest state of this step and so the one
    // where letters are most likely to clash.
    wizard.distinctPktToggle()->setChecked(true);
    wizard.distinctAreafixToggle()->setChecked(true);
    ASSERT_EQ(wizard.currentStep(), 3);
    check();
    wizard.field(WelcomeField::password)->setText(u"secret"_qs);
    wizard.continueStep();
    check();
  }
}

// The own address field changes its label with the identity; each label keeps an Alt letter.
TEST_F(WelcomeScreenTest, TheOwnAddressLabelOfEveryIdentityHasItsAltLetter) {
  FormTextField* own = screen->field(WelcomeField::ownAddress);
  QLabel* label = nullptr;
  // The field may hold other labels too, such as its helper text. The one whose buddy is the edit
  // is the one that moves the focus there with its Alt letter.
  for (QLabel* l : own->findChildren<QLabel*>())
    if (l->buddy() == own->edit()) label = l;
  ASSERT_NE(label, nullptr);
  // `mnemonic` gives an empty sequence for a text without a marked letter.
  const auto altLetter = [&] { return QKeySequence::mnemonic(label->text()); };
  // The same field serves the node address and the full address. Both texts are checked, since a
  // letter marked in one says nothing about the other.
  screen->nodeSegment()->click();
  EXPECT_EQ(own->label(), u"Your node address (e.g. 2:9999/17)"_qs);
  EXPECT_FALSE(altLetter().isEmpty()) << label->text().toStdString();
  screen->pointSegment()->click();
  screen->fullAddressToggle()->setChecked(true);
  EXPECT_EQ(own->label(), u"Your full address (e.g. 2:9999/10.56)"_qs);
  EXPECT_FALSE(altLetter().isEmpty()) << label->text().toStdString();
  EXPECT_TRUE(lw::testing::repeatedMnemonics(screen.get()).isEmpty());
}

TEST_F(WelcomeScreenTest, EnterOnTheFocusedFinishFinishes) {
  fillToReview();
  // Return goes straight to the button, so the test first makes sure that the review step really
  // puts the focus on it.
  ASSERT_TRUE(settle([&] { return screen->finishButton()->hasFocus(); }));
  QTest::keyClick(screen->finishButton(), Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return !went.isEmpty(); }));
  EXPECT_EQ(went, QStringList{u"/server/41"_qs});
}

TEST_F(WelcomeScreenTest, HeadersGoBackwardsOnlyAndWithoutValidation) {
  fillToReview();
  ASSERT_EQ(screen->currentStep(), 4);
  screen->stepHeader(1)->click();
  EXPECT_EQ(screen->currentStep(), 1);
  // Headers count from 0 but show numbers from 1. After the jump back to step 1, header 0 has the
  // check mark of a finished step, while header 2 shows its number 3 again although its answers
  // are still there.
  EXPECT_TRUE(screen->stepHeader(0)->text().startsWith(u"\u2713"_qs));
  EXPECT_TRUE(screen->stepHeader(2)->text().startsWith(u"3"_qs));
  // Later headers do nothing, even with valid answers.
  screen->stepHeader(3)->click();
  EXPECT_EQ(screen->currentStep(), 1);
  // Going back does not validate: a broken field stays as typed.
  type(WelcomeField::host, QString());
  screen->stepHeader(0)->click();
  EXPECT_EQ(screen->currentStep(), 0);
  // Back is hidden on the first step, but `click()` works on a hidden button too, so this shows
  // that the step cannot fall below 0.
  screen->backButton()->click();
  EXPECT_EQ(screen->currentStep(), 0);
}

TEST_F(WelcomeScreenTest, ThePreviewAndTheWarningsFollowTheTyping) {
  screen->continueStep();
  // The ellipsis stands until a full address can be built. The boss address alone is not enough,
  // because the point number is still missing.
  EXPECT_EQ(preview(), u"Your address: \u2026"_qs);
  type(WelcomeField::bossAddress, u"2:9999/10"_qs);
  EXPECT_EQ(preview(), u"Your address: \u2026"_qs);
  type(WelcomeField::host, u"bbs.example"_qs);
  screen->continueStep();
  type(WelcomeField::pointNumber, u"5"_qs);
  EXPECT_EQ(preview(), u"Your address: 2:9999/10.5"_qs);
  // `keyClicks` without a selection adds to the text, so 5 becomes 56 and the preview has to
  // follow each key.
  QTest::keyClicks(screen->field(WelcomeField::pointNumber)->edit(), u"6"_qs);
  EXPECT_EQ(preview(), u"Your address: 2:9999/10.56"_qs);
  // `isVisibleTo` asks whether the label would show inside the screen, so the answer does not
  // depend on the window being visible on the desktop.
  EXPECT_FALSE(screen->zoneWarningLabel()->isVisibleTo(screen.get()));

  // A node in zone 7 without a domain is warned about.
  screen->nodeSegment()->click();
  EXPECT_FALSE(screen->fullAddressToggle()->isVisibleTo(screen.get()));
  EXPECT_EQ(screen->field(WelcomeField::ownAddress)->label(),
            u"Your node address (e.g. 2:9999/17)"_qs);
  type(WelcomeField::ownAddress, u"7:100/1"_qs);
  EXPECT_EQ(preview(), u"Your address: 7:100/1"_qs);
  EXPECT_TRUE(screen->zoneWarningLabel()->isVisibleTo(screen.get()));
  EXPECT_TRUE(screen->zoneWarningLabel()->text().startsWith(u"Zone 7 is not a Fidonet zone."_qs));
  // The same address with a domain: naming the network is enough to end the warning.
  type(WelcomeField::ownAddress, u"7:100/1@othernet"_qs);
  EXPECT_FALSE(screen->zoneWarningLabel()->isVisibleTo(screen.get()));

  // The full address hides the segments and takes any point.
  screen->pointSegment()->click();
  screen->advancedTile()->click();
  screen->fullAddressToggle()->setChecked(true);
  EXPECT_FALSE(screen->pointSegment()->isVisibleTo(screen.get()));
  EXPECT_EQ(screen->field(WelcomeField::ownAddress)->label(),
            u"Your full address (e.g. 2:9999/10.56)"_qs);
  // Node 48 differs from the boss's node 10, which the point form could not express, since it adds
  // a number to the boss address.
  type(WelcomeField::ownAddress, u"2:9999/48.3"_qs);
  EXPECT_EQ(preview(), u"Your address: 2:9999/48.3"_qs);
  screen->fullAddressToggle()->setChecked(false);
  // The point number typed earlier was kept while the full address was in use, so the old preview
  // comes back.
  EXPECT_EQ(preview(), u"Your address: 2:9999/10.56"_qs);

  // The reuse warning: a 9-character session password without its own packet password.
  screen->continueStep();
  ASSERT_EQ(screen->currentStep(), 3);
  FormTextField* session = screen->field(WelcomeField::password);
  // Eight characters still fit a packet password, so there is no warning; the ninth brings it up.
  type(WelcomeField::password, u"12345678"_qs);
  EXPECT_FALSE(session->helper());
  QTest::keyClicks(session->edit(), u"9"_qs);
  ASSERT_TRUE(session->helper());
  EXPECT_TRUE(session->helper()->startsWith(u"The session password is longer than 8"_qs));
  EXPECT_TRUE(session->helperIsError());
  // The switch alone does not end the warning. It goes away only when a separate packet password
  // has been typed.
  screen->distinctPktToggle()->setChecked(true);
  EXPECT_TRUE(session->helper());
  type(WelcomeField::pktPassword, u"pkt"_qs);
  EXPECT_FALSE(session->helper());
}

TEST_F(WelcomeScreenTest, TheReviewShowsTheAddressTheHostInBracketsAndThePassword) {
  fillToReview();
  EXPECT_EQ(screen->reviewValue(0)->text(), u"2:9999/10.56"_qs);
  EXPECT_EQ(screen->reviewValue(1)->text(), u"2:9999/10"_qs);
  // The port was left empty, so the review shows the default 24554.
  EXPECT_EQ(screen->reviewValue(2)->text(), u"bbs.example:24554"_qs);
  // One bullet for each of the six characters of "secret"; the password itself is not shown.
  EXPECT_EQ(screen->reviewValue(3)->text(), u"\u2022\u2022\u2022\u2022\u2022\u2022"_qs);
  screen->stepHeader(1)->click();
  // The fields are changed while the wizard stands on step 1, and the review texts are read
  // without going back to step 4, so they have to follow the answers at once. An IPv6 host gets
  // brackets, since its own colons would otherwise run into the one before the port.
  type(WelcomeField::host, u"2001:db8::1"_qs);
  type(WelcomeField::port, u"24555"_qs);
  EXPECT_EQ(screen->reviewValue(2)->text(), u"[2001:db8::1]:24555"_qs);
  type(WelcomeField::password, QString());
  EXPECT_EQ(screen->reviewValue(3)->text(), u"(none \u2014 echomail will BadMail)"_qs);
}

TEST_F(WelcomeScreenTest, AnEmptyPasswordAsksFirstAndGoBackChangesNothing) {
  fillToReview(QString());
  ASSERT_EQ(screen->currentStep(), 4);
  QString title, cancel;
  // `finish` waits for the answer to its question, so it is started without awaiting it and the
  // test stays free to click.
  detach(screen->finish(), u"finish"_qs);
  ASSERT_TRUE(answerConfirm(false, &title, &cancel));
  EXPECT_EQ(title, u"No session password?"_qs);
  EXPECT_EQ(cancel, u"Go back"_qs);
  // Go back has to end the finish before the first storage call, with the screen ready for another
  // try.
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(screen->currentStep(), 4);
  EXPECT_FALSE(screen->busy());
  EXPECT_TRUE(went.isEmpty());

  // The refusal is not remembered: a second finish asks again, and this time the answer lets it
  // run through.
  detach(screen->finish(), u"finish"_qs);
  ASSERT_TRUE(answerConfirm(true));
  ASSERT_TRUE(settle([&] { return !went.isEmpty(); }));
  EXPECT_EQ(went, QStringList{u"/server/41"_qs});
}

TEST_F(WelcomeScreenTest, FinishStoresInOrderAndGoesToTheNewServer) {
  fillToReview();
  // Switched on by hand because it is off by default. The area list request and the first exchange
  // are on without any action here, which is why both appear in the expected calls.
  screen->notifyChoice()->setChecked(true);
  detach(screen->finish(), u"finish"_qs);
  ASSERT_TRUE(settle([&] { return !went.isEmpty(); }));
  // The %LIST request before the exchange; a refused permission is no failure.
  EXPECT_EQ(calls, (QStringList{u"upsert 0"_qs, u"groups 41"_qs, u"onboarding_done"_qs,
                                u"areafix 41 %LIST"_qs, u"enqueue 41"_qs,
                                u"notifications_enabled"_qs, u"permission"_qs}));
  EXPECT_EQ(went, QStringList{u"/server/41"_qs});
  ASSERT_EQ(stored.size(), 1);
  const ServerConfig& c = stored.first();
  EXPECT_EQ(c.kind(), ServerKind::ftn);
  EXPECT_EQ(c.host(), u"bbs.example"_qs);
  // No port was typed, so none is stored; the 24554 on the review is only for display.
  EXPECT_FALSE(c.port());
  ASSERT_TRUE(c.identity());
  EXPECT_EQ(c.identity()->primary().format(), u"2:9999/10.56"_qs);
  EXPECT_EQ(c.password(), u"secret"_qs);
}

TEST_F(WelcomeScreenTest, ChoicesOffLeaveOutTheRequestTheExchangeAndTheNotifications) {
  fillToReview();
  // With both choices off, and the notifications left at their default, only the steps that every
  // finish needs remain: store the server, create its groups, mark the onboarding as done.
  screen->areaListChoice()->setChecked(false);
  screen->syncNowChoice()->setChecked(false);
  detach(screen->finish(), u"finish"_qs);
  ASSERT_TRUE(settle([&] { return !went.isEmpty(); }));
  EXPECT_EQ(calls, (QStringList{u"upsert 0"_qs, u"groups 41"_qs, u"onboarding_done"_qs}));
}

TEST_F(WelcomeScreenTest, AFailureSaysCouldNotSaveAndTheRetryUpdatesTheSameServer) {
  fillToReview();
  // The server has been stored by the time the groups fail, so the screen has to remember the id
  // 41 for the retry.
  failGroups = 1;
  detach(screen->finish(), u"finish"_qs);
  ASSERT_TRUE(settle([&] { return screen->messages()->isShowingMessage(); }));
  // The text of the thrown error follows the fixed beginning, and the wizard stays on the review
  // with Finish enabled, so the user can simply try again.
  EXPECT_EQ(screen->messages()->currentText(), u"Could not save: disk full"_qs);
  EXPECT_FALSE(screen->busy());
  EXPECT_TRUE(screen->finishButton()->isEnabled());
  EXPECT_EQ(screen->currentStep(), 4);
  EXPECT_TRUE(went.isEmpty());

  // Cleared so that the first entry below belongs to the retry and not to the failed run.
  calls.clear();
  detach(screen->finish(), u"finish"_qs);
  ASSERT_TRUE(settle([&] { return !went.isEmpty(); }));
  // The stored id goes with the second upsert: no second server.
  EXPECT_EQ(calls.first(), u"upsert 41"_qs);
  EXPECT_EQ(went, QStringList{u"/server/41"_qs});
}

TEST_F(WelcomeScreenTest, FinishWithAnErrorInAnEarlierStepGoesThere) {
  fillToReview();
  screen->stepHeader(2)->click();
  type(WelcomeField::pointNumber, u"0"_qs);
  screen->stepHeader(1)->click();
  // The first Continue goes from step 1 to step 2, and the second is refused there because 0 is
  // not a valid point number.
  screen->continueStep();
  screen->continueStep();
  // Step 2 refuses; so Finish cannot be reached through Continue, and a direct finish goes there.
  EXPECT_EQ(screen->currentStep(), 2);
  detach(screen->finish(), u"finish"_qs);
  // Read straight after the call, with no event loop in between: the check runs before `finish`
  // waits for anything, and nothing is stored.
  EXPECT_EQ(screen->currentStep(), 2);
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(WelcomeScreenTest, SkipSetsOnboardingDoneAndGoesHomeWithNoServer) {
  detach(screen->skip(), u"skip"_qs);
  ASSERT_TRUE(settle([&] { return !went.isEmpty(); }));
  // Skipping leaves a single trace, the onboarding mark. No server is stored, so the route is the
  // home page and not a server page.
  EXPECT_EQ(calls, QStringList{u"onboarding_done"_qs});
  EXPECT_EQ(went, QStringList{u"/"_qs});
}

TEST_F(WelcomeScreenTest, SkipOverTheRealSettingsStore) {
  // This screen gets no recording services, so Skip runs through its own ones and changes the
  // `prefs` shared with the fixture.
  auto real = std::make_unique<WelcomeScreen>(scope);
  QStringList to;
  real->setNavigate([&](const QString& l) { to << l; });
  EXPECT_FALSE(prefs->onboardingDone());
  real->skipButton()->click();
  ASSERT_TRUE(settle([&] { return !to.isEmpty(); }));
  EXPECT_TRUE(prefs->onboardingDone());
  EXPECT_EQ(to, QStringList{u"/"_qs});
}

TEST_F(WelcomeScreenTest, RestoreFromBackupIsOfferedOnlyWithABackupService) {
  // The fixture's scope offers no backup service, so the button is not created at all, rather than
  // disabled.
  EXPECT_EQ(screen->restoreButton(), nullptr);

  QTemporaryDir dir;
  DriftMailStore store(std::make_unique<LarkwingDatabase>(QDir(dir.path()).filePath("l.db")),
                       nullptr);
  // The service works on `store` and `prefs`, so both have to outlive it. The callback simply runs
  // the action it is given at once, with an empty set.
  auto service = std::make_shared<BackupService>(
      store, *prefs, dir.path(),
      [](std::function<QCoro::Task<>(QSet<QString>)> action) { return action({}); });
  ProviderContainer withBackups{{prefsProvider.overrideWithValue(prefs),
                                 uiLocaleProvider.overrideWithValue(u"en"_qs),
                                 backupServiceProvider.overrideWithValue(service)}};
  {
    // The inner block ends the wizard before the store is closed below.
    WelcomeScreen offering(withBackups);
    QPushButton* restore = offering.restoreButton();
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->text().remove(u'&'), u"Restore from backup"_qs);
    EXPECT_TRUE(restore->isEnabled());
  }
  // Runs the event loop until the close has finished, so the database file is no longer in use
  // when `dir` removes the directory.
  testing::runTask(store.close());
}

TEST_F(WelcomeScreenTest, TheOtherServerButtonOpensTheEditorWithoutFinishingOnboarding) {
  screen->setupOtherButton()->click();
  // The editor of a new server with NNTP chosen, not FTN.
  EXPECT_EQ(went, QStringList{u"/server/new?kind=nntp"_qs});
  // No onboarding mark is set either: leaving for the editor is not the same as skipping.
  EXPECT_TRUE(calls.isEmpty());
}

}  // namespace welcome_screen_test
}  // namespace lw

namespace lw {
namespace welcome_screen_test {

// The preview of each mode and the review's host text, as tables.
TEST(WelcomeFlow, PreviewAddressPerMode) {
  using M = WelcomeIdentityMode;
  // An empty `preview` means that no address can be built from the answers.
  struct Case {
    M mode;
    const char* boss;
    const char* point;
    const char* own;
    std::optional<QString> preview;
  };
  // A domain missing from the typed address is taken from the boss if the zones agree: 2:9999/17
  // under 2:9999/10@fidonet becomes 2:9999/17@fidonet, while 3:712/1 stays without one. A point
  // takes the whole boss address, domain included.
  const Case cases[] = {
      {M::point, "2:9999/10", "56", "", u"2:9999/10.56"_qs},
      {M::point, "2:9999/10.1", "56", "", std::nullopt},            // a boss with a point
      {M::point, "2:9999/10", "0", "", std::nullopt},               // no point number
      {M::point, "2:9999/10", "70000", "", u"2:9999/10.70000"_qs},  // no bound in the preview
      {M::point, "2:9999/10@fsxnet", "3", "", u"2:9999/10.3@fsxnet"_qs},
      {M::node, "2:9999/10@fidonet", "", "2:9999/17", u"2:9999/17@fidonet"_qs},
      {M::node, "2:9999/10@fidonet", "", "3:712/1", u"3:712/1"_qs},  // another zone: no domain
      {M::node, "2:9999/10", "", "2:9999/17.4", std::nullopt},       // a node has no point
      {M::fullAddress, "2:9999/10@fidonet", "", "2:9999/48.3", u"2:9999/48.3@fidonet"_qs},
      {M::fullAddress, "", "", "not an address", std::nullopt},
  };
  for (const Case& c : cases) {
    WelcomeAnswers a;
    a.mode = c.mode;
    a.bossAddress = QString::fromLatin1(c.boss);
    a.pointNumber = QString::fromLatin1(c.point);
    a.ownAddress = QString::fromLatin1(c.own);
    const auto preview = welcomePreviewAddress(a);
    // The address is compared in its written form, and a missing preview has to match a missing
    // expectation.
    EXPECT_EQ(preview ? std::optional(preview->format()) : std::nullopt, c.preview)
        << c.boss << " " << c.point << " " << c.own;
  }
}

TEST(WelcomeFlow, ReviewHostAndZoneWarning) {
  const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
  struct Case {
    const char* host;
    const char* port;
    const char* shown;
  };
  // Spaces around the host and port are dropped. An empty port and one that is not a number,
  // "abc", both fall back to 24554, and "::1" is put in brackets.
  for (const Case& c :
       {Case{" bbs.example ", "", "bbs.example:24554"},
        Case{"bbs.example", "24555", "bbs.example:24555"},
        Case{"bbs.example", "abc", "bbs.example:24554"}, Case{"::1", " 2 ", "[::1]:2"}}) {
    WelcomeAnswers a;
    a.host = QString::fromLatin1(c.host);
    a.port = QString::fromLatin1(c.port);
    EXPECT_EQ(welcomeReviewHost(a), QString::fromLatin1(c.shown));
  }
  WelcomeAnswers a;
  a.mode = WelcomeIdentityMode::node;
  a.ownAddress = u"7:100/1"_qs;
  EXPECT_TRUE(welcomeZoneWarning(a, en));
  // Zone 6 gives no warning and zone 7 does, which puts the upper end of the Fidonet zones between
  // them.
  a.ownAddress = u"6:100/1"_qs;
  EXPECT_FALSE(welcomeZoneWarning(a, en));
}

}  // namespace welcome_screen_test
}  // namespace lw
