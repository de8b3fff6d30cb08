// Every dialog that answers through a coroutine, opened the way its caller opens it: the answer
// given by Enter, by a double click on a row and by the dialog's button is the one the caller
// receives (also from a dialog that deletes itself on close).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/compose/compose_attributes.h"
#include "app/screens/groups/add_area_dialog.h"
#include "app/screens/groups/file_request_dialog.h"
#include "app/screens/groups/group_picker_dialog.h"
#include "app/screens/groups/subscriptions_screen.h"
#include "app/screens/search/score_rule_dialog.h"
#include "app/tests/store_scope.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/app_backend.h"
#include "backend/compose/unsaved_work.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/runtime/enum_names.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "testing/async_testing.h"

namespace lw {
namespace {

using testing::runTask;

// How the user answers.
enum class Way { enter, doubleClick, button };

// One dialog described as data, filled in positionally, so the entries below must keep this member
// order. answer() calls the callbacks unchecked: a null enterOn or rowOf is allowed only when
// expected leaves out the matching way.
struct Case {
  const char* name;
  // Runs the caller's flow; what the caller ends up with, as text.
  std::function<QCoro::Task<QString>(QWidget* caller)> run;
  // Finds the dialog once it shows, and readies it for the answer.
  std::function<QWidget*()> find;
  // Polled together with find until it gives true, so it may run several times on one dialog and
  // has to leave the same state each time. False means the dialog is visible but its contents have
  // not arrived.
  std::function<bool(QWidget* dialog)> ready;
  // Where Enter is pressed; the view whose current row is double clicked; the button clicked.
  std::function<QWidget*(QWidget* dialog)> enterOn;
  std::function<QAbstractItemView*(QWidget* dialog)> rowOf;
  // Object name of a descendant of the dialog. It has to exist, because the result of the lookup
  // is clicked at once.
  const char* button;
  // What the caller receives for each way that the dialog offers.
  QMap<Way, QString> expected;
};

// Searches the widgets of the whole application, so a dialog is found whatever its parent. The
// visibility test skips one that was closed earlier but has not been deleted yet.
QWidget* shown(const char* objectName) {
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == QLatin1String(objectName) && w->isVisible()) return w;
  }
  // Null stands for "not yet": answer() keeps asking until its time limit.
  return nullptr;
}

// A store, a main window and a router around it, rebuilt for each test. main is declared before
// router because router takes its address and must be destroyed first.
class DialogAnswers : public ::testing::Test, public testing::StoreScope {
 protected:
  void SetUp() override {
    storage->savedFilters = std::make_shared<DriftSavedFilterRepository>(db);
    // Puts the spool in a folder below the fixture's own directory, so the file request queues its
    // entry there.
    open({spoolRootProvider.overrideWithValue(std::optional<QString>(dir.filePath("spool")))});
    main.resize(1000, 800);
    main.setCentralWidget(router.view());
    // Gives the router a page before any flow runs, since answer() hands router.topPage() to the
    // flow as the caller.
    router.go(QStringLiteral("/desktop"));
    main.show();
    server = addServer(QStringLiteral("Fido"));
    // addServer() returns just an id, so the stored config is read back as fields, given an uplink
    // and written again as a new ServerConfig.
    ServerConfig::Fields f = runTask(servers->getById(server))->fields();
    f.uplink = FtnAddress(2, 5020, 1);
    runTask(servers->upsert(ServerConfig(f)));
    addGroup(server, QStringLiteral("Netmail"), GroupKind::netmail);
    // The one group whose id is kept: the group picker finds it by name, the score rule puts its
    // message in it.
    echo = addGroup(server, QStringLiteral("RU.TEST"));
    addGroup(server, QStringLiteral("Starred"), GroupKind::starred);
  }

  // Runs the case's flow, answers the way given, and gives what the caller got.
  std::optional<QString> answer(const Case& c, Way way) {
    std::optional<QString> got;
    // The lambda is named because the coroutine reaches its captures through the closure object,
    // which has to live until the flow ends. A temporary called on the spot would be gone after
    // the first wait.
    auto flow = [&]() -> QCoro::Task<> { got = co_await c.run(router.topPage()); };
    auto task = flow();
    QWidget* dialog = nullptr;
    // The flow opens its dialog while events are processed, so this waits for it. The && keeps
    // ready from being called with a null dialog.
    if (!testing::settleUntil([&] { return (dialog = c.find()) && c.ready(dialog); }, 5000)) {
      // The ASSERT macros return without a value and so do not compile in a function that returns
      // an optional; hence ADD_FAILURE and an explicit return.
      ADD_FAILURE() << "no dialog";
      return std::nullopt;
    }
    switch (way) {
      case Way::enter: {
        QWidget* target = c.enterOn(dialog);
        // Focus first, so that Return arrives as from a user standing on this widget. On a push
        // button in a QDialog, Return normally clicks that very button, which is why the cases
        // that focus cancelButton expect a refusal.
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        break;
      }
      case Way::doubleClick: {
        QAbstractItemView* view = c.rowOf(dialog);
        // visualRect() is in viewport coordinates, so the events below go to the viewport and not
        // to the view. The current index is the row that ready selected.
        const QPoint at = view->visualRect(view->currentIndex()).center();
        // As a desktop sends it: a click, then a press that is also a double click.
        QWidget* viewport = view->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // Delivered synchronously, so the dialog may already have closed when the release follows.
        // The release still needs the viewport, so closing must not destroy it before control is
        // back in the event loop.
        QApplication::sendEvent(viewport, &twice);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        break;
      }
      case Way::button:
        // click() does nothing on a disabled button; the flow would then stay waiting and the
        // answer come back empty.
        dialog->findChild<QAbstractButton*>(QString::fromUtf8(c.button))->click();
        break;
    }
    // The result of the wait is not needed: on a timeout got is still empty, which equals no
    // expected text, so the comparison in the test fails.
    testing::settleUntil([&] { return got.has_value(); }, 5000);
    return got;
  }

  QMainWindow main;
  Router router{&main, [] { return true; }};
  qint64 server = 0;
  qint64 echo = 0;
};

TEST_F(DialogAnswers, TheAnswerGivenIsTheOneTheCallerReceives) {
  ProviderContainer* s = scope.get();
  const AppLocalizations& t = uiTexts(*s);
  const qint64 sid = server;
  std::shared_ptr<DriftGroupRepository> groupRepo = groups;
  // A group of the server made by the flow, or "none".
  auto madeGroup = [groupRepo, sid](QString name) -> QCoro::Task<QString> {
    // Reads the store and not the dialog, so a case using this proves that the caller's flow
    // carried the answer through to a saved group.
    const std::optional<Group> g = co_await groupRepo->getByName(sid, name);
    QString got = QStringLiteral("none");
    if (g) got = g->name();
    co_return got;
  };

  const Case cases[] = {
      {"group picker",
       [s, sid](QWidget* caller) -> QCoro::Task<QString> {
         const std::optional<Group> g =
             co_await GroupPickerDialog::pick(caller, *s, sid, QStringLiteral("Forward to group"));
         QString got = QStringLiteral("none");
         if (g) got = g->name();
         co_return got;
       },
       [] { return shown("groupPicker"); },
       [](QWidget* d) {
         auto* list = d->findChild<QListWidget*>(QStringLiteral("groupPickerList"));
         const auto items = list->findItems(QStringLiteral("RU.TEST"), Qt::MatchExactly);
         // The list can still be empty when the dialog shows; false makes answer() poll again
         // until the row is there.
         if (items.isEmpty()) return false;
         list->setCurrentItem(items.first());
         return true;
       },
       [](QWidget* d) { return d->findChild<QListWidget*>(QStringLiteral("groupPickerList")); },
       [](QWidget* d) -> QAbstractItemView* {
         return d->findChild<QListWidget*>(QStringLiteral("groupPickerList"));
       },
       "groupPickerChoose",
       {{Way::enter, "RU.TEST"}, {Way::doubleClick, "RU.TEST"}, {Way::button, "RU.TEST"}}},
      {"message attributes",
       [&t](QWidget* caller) -> QCoro::Task<QString> {
         const std::optional<AttributeValues> v =
             co_await editComposeAttributes(caller, t, AttributeValues{});
         // Keeps two outcomes apart: "none" is a dialog given up, an empty text one accepted
         // without anything to describe. Starting from default values with crash switched on, the
         // result is "Crash".
         QString got = QStringLiteral("none");
         if (v) got = attributesDescription(v->attrs, v->flags).value_or(QString());
         co_return got;
       },
       [] { return shown("compose-attributes-dialog"); },
       [](QWidget* d) {
         auto* crash = static_cast<ComposeAttributesDialog*>(d)->switchOf(QStringLiteral("crash"));
         // Clicks only when unchecked, since a second round of polling would otherwise switch it
         // off again.
         if (!crash->isChecked()) crash->click();
         return true;
       },
       [](QWidget* d) {
         return static_cast<ComposeAttributesDialog*>(d)->switchOf(QStringLiteral("crash"));
       },
       nullptr,
       "attr-done",
       {{Way::enter, "Crash"}, {Way::button, "Crash"}}},
      {"add area",
       [s, sid, madeGroup](QWidget* caller) -> QCoro::Task<QString> {
         co_await addAreaFlow(caller, *s, sid, false);
         co_return co_await madeGroup(QStringLiteral("RU.NEW"));
       },
       [] { return shown("addAreaDialog"); },
       [](QWidget* d) {
         // Typed in lower case with spaces around it, while the group is looked up as "RU.NEW":
         // the flow has to trim and upper-case the name.
         d->findChild<QLineEdit*>(QStringLiteral("areaNameField"))->setText(u" ru.new "_qs);
         return true;
       },
       [](QWidget* d) { return d->findChild<QLineEdit*>(QStringLiteral("areaNameField")); },
       nullptr,
       "createButton",
       {{Way::enter, "RU.NEW"}, {Way::button, "RU.NEW"}}},
      {"score rule",
       [s, sid, madeGroup, this](QWidget* caller) -> QCoro::Task<QString> {
         // The message exists in memory only. Its sender matters to the result: "Ann" leads to the
         // group name "Score: Ann" that is looked up afterwards.
         MessageSummary::Fields f;
         f.id = 1;
         f.groupId = echo;
         f.envelope.from = MessageAddressee(QStringLiteral("Ann"), FtnAddress(2, 5020, 1));
         f.envelope.subject = QStringLiteral("hello");
         co_await showScoreRuleDialog(caller, *s, MessageSummary(f), sid);
         co_return co_await madeGroup(QStringLiteral("Score: Ann"));
       },
       [] { return shown("scoreRuleDialog"); },
       [](QWidget* d) {
         auto* dialog = static_cast<ScoreRuleDialog*>(d);
         // The test never types a name; it waits until the dialog has put in its own, because the
         // expected group carries that name.
         if (dialog->nameField()->text().isEmpty()) return false;
         dialog->scoreField()->setText(QStringLiteral("+5"));
         return true;
       },
       [](QWidget* d) { return static_cast<ScoreRuleDialog*>(d)->scoreField(); },
       nullptr,
       "scoreRuleSave",
       {{Way::enter, "Score: Ann"}, {Way::button, "Score: Ann"}}},
      {"file request",
       [s, sid, this](QWidget* caller) -> QCoro::Task<QString> {
         co_await showFileRequestDialog(caller, *s, sid, &router);
         // The answer is the length of the server's send queue, so "1" holds only if the queue was
         // empty before and the request was queued exactly once.
         const QList<SpoolEntry> queued = co_await storage->spool->pendingSend(sid);
         co_return QString::number(queued.size());
       },
       [] { return shown("fileRequestDialog"); },
       [](QWidget* d) {
         // Return in a QPlainTextEdit starts a new line, so this dialog is answered by its button
         // alone.
         d->findChild<QPlainTextEdit*>(QStringLiteral("file-request-field"))
             ->setPlainText(QStringLiteral("FILES"));
         return true;
       },
       nullptr,
       nullptr,
       "file-request-send",
       {{Way::button, "1"}}},
      {"question",
       [](QWidget* caller) -> QCoro::Task<QString> {
         const bool yes = co_await confirm(caller, QStringLiteral("Mark read"),
                                           QStringLiteral("Mark all read?"));
         co_return QString::fromLatin1(yes ? "yes" : "no");
       },
       [] { return shown("confirmDialog"); },
       [](QWidget*) { return true; },
       [](QWidget* d) { return d->findChild<QAbstractButton*>(QStringLiteral("cancelButton")); },
       nullptr,
       "confirmButton",
       {{Way::enter, "no"}, {Way::button, "yes"}}},
      {"areafix picker changes",
       [&t](QWidget* caller) -> QCoro::Task<QString> {
         // Named values across the wait (GCC 12 and temporaries in a co_await).
         const QStringList removes{QStringLiteral("RU.OLD")};
         auto asking = askConfirmChanges(caller, t, 1, removes, removes, true);
         // Three outcomes in one value: empty for cancelled, true for applying with deletion,
         // false for applying without it.
         const std::optional<bool> a = co_await std::move(asking);
         QString got = QStringLiteral("none");
         if (a) got = *a ? QStringLiteral("delete") : QStringLiteral("keep");
         co_return got;
       },
       [] { return shown("confirmChangesDialog"); },
       [](QWidget* d) {
         // Ticked for both ways, so Enter on the cancel button also shows that a ticked box does
         // not turn a cancelled question into an answer: it must give "none", not "delete".
         d->findChild<QCheckBox*>(QStringLiteral("alsoDeleteBox"))->setChecked(true);
         return true;
       },
       [](QWidget* d) { return d->findChild<QAbstractButton*>(QStringLiteral("cancelButton")); },
       nullptr,
       "applyButton",
       {{Way::enter, "none"}, {Way::button, "delete"}}},
      {"unsaved changes question",
       [](QWidget* caller) -> QCoro::Task<QString> {
         // Resumed from inside the question's finished: the guard goes later, not under it.
         QPointer<UnsavedChangesGuard> guard = new UnsavedChangesGuard(
             nullptr,
             {QStringLiteral("Save draft?"), QStringLiteral("Unsaved."), QStringLiteral("Save")},
             nullptr, nullptr, caller);
         guard->setDirty(true);
         auto settling = guard->state().settleForClose();
         // Cancelling gives "cancelled", while discarding counts as "settled".
         const CloseStep step = co_await std::move(settling);
         // The guard is a child of the caller and could be destroyed with it during the wait; the
         // QPointer is then null.
         if (guard) guard->deleteLater();
         co_return enumName(step);
       },
       [] { return shown("unsavedChangesQuestion"); },
       [](QWidget*) { return true; },
       [](QWidget* d) { return d->findChild<QAbstractButton*>(QStringLiteral("cancelButton")); },
       nullptr,
       "discardButton",
       {{Way::enter, "cancelled"}, {Way::button, "settled"}}},
  };
  for (const Case& c : cases) {
    // A fresh dialog is opened for each way, in the order of the enum, as QMap iterates by key.
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      // In a failure message way 0 is Enter, 1 the double click and 2 the button.
      SCOPED_TRACE(std::string(c.name) + " / way " + std::to_string(int(it.key())));
      EXPECT_EQ(answer(c, it.key()), it.value());
      // Each way starts from nothing made by the one before.
      for (const char* made : {"RU.NEW", "Score: Ann"}) {
        // Without this, the group made by Enter would still be found after the button's turn, and
        // a button that made nothing would pass.
        if (auto g = runTask(groups->getByName(sid, QString::fromUtf8(made))))
          runTask(groups->remove(g->id()));
      }
      // An entry left in the queue would be counted again by the next file request, giving "2"
      // where "1" is expected.
      for (const SpoolEntry& e : runTask(storage->spool->pendingSend(sid)))
        runTask(storage->spool->remove(e.id()));
    }
  }
}

}  // namespace
}  // namespace lw
