// The address book screens over the real address book repository: the list's filter, its
// category headers and stripes, the lookup button; the editor's change check, what it stores
// (password blanks kept, a blank category none, an address without zone), its refusals, a
// failing save, deleting; the routes.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/addressbook/address_book_routes.h"
#include "app/screens/addressbook/address_book_screen.h"
#include "app/screens/addressbook/address_edit_screen.h"
#include "app/tests/event_loop_waits.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/line_edit_clear_button.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/files/address_book_rules.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "backend/theme/wendrick_theme.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_address_book_repository.h"
#include "nodelist/service.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"

namespace lw {
namespace address_book_screens_test {

using testing::runTask;

// Passes the predicate to the shared wait with a limit of ten seconds and hands back its result.
// Wrap the call in ASSERT_TRUE wherever the following lines depend on the condition; only leave()
// drops the result.
template <typename P>
bool settle(P done, int ms = 10000) {
  return lw::testing::settleUntil(done, ms);
}

// Looks through the application's top-level widgets, since a dialog is a window of its own and not
// part of the page. A hidden dialog of the same name is passed over. A visible widget of that name
// which is not a QDialog ends the search with null.
QDialog* openDialog(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
  return nullptr;
}

// Builds an entry from the few fields the tests vary; the rest keep the defaults of Fields. The
// category has no default argument, so each call has to say whether there is one. An id of 0 is
// used for entries the repository has yet to number.
AddressBookEntry entryOf(const QString& name, std::optional<QString> category,
                         std::optional<QString> address = std::nullopt,
                         std::optional<QString> email = std::nullopt, qint64 id = 0) {
  AddressBookEntry::Fields f;
  f.id = id;
  f.name = name;
  f.category = std::move(category);
  // The address goes in as text and is parsed here, so a test compares against what the parser
  // made of it. Without one the field stays as Fields made it.
  if (address) f.ftnAddress = FtnAddress::tryParse(*address);
  f.email = std::move(email);
  return AddressBookEntry(f);
}

// Checks the list's rules on plain values, with no screen or database: the order of rows, what the
// filter finds and the line under a name.
TEST(AddressBookRules, FilterGroupingAndStripes) {
  // The order is mixed on purpose, so that the expected rows can only come from sorting. The ids
  // follow the position here, which lets the filter cases below name entries by number.
  const QList<AddressBookEntry> entries = {
      entryOf(u"zed"_qs, u"beta"_qs, std::nullopt, std::nullopt, 1),
      entryOf(u"Point"_qs, std::nullopt, u"2:9999/999.1"_qs, std::nullopt, 2),
      entryOf(u"bob"_qs, u"Alpha"_qs, std::nullopt, u"Bob@Example.org"_qs, 3),
      entryOf(u"Anna"_qs, u"Alpha"_qs, std::nullopt, std::nullopt, 4),
      entryOf(u"carl"_qs, u"alpha"_qs, std::nullopt, std::nullopt, 5),
  };
  // Groups sort without regard to case, so "alpha" comes before "beta", and entries without a
  // category go last under the label passed in. Within "Alpha", Anna comes before bob although bob
  // was listed first.
  const QList<AddressBookListRow> rows = addressBookRows(entries, QString(), u"Uncategorized"_qs);
  QStringList shown;
  QList<int> stripes;
  for (const AddressBookListRow& r : rows) {
    // The "# " mark keeps a header apart from an entry's name in the flat list of strings; a
    // header row has no entry to read a name from.
    shown.append(r.header ? u"# "_qs + r.category : r.entry->name());
    if (!r.header) stripes.append(r.stripe);
  }
  // "Alpha" and "alpha" are two groups; stripes run on across the headers.
  EXPECT_EQ(shown, (QStringList{"# Alpha", "Anna", "bob", "# alpha", "carl", "# beta", "zed",
                                "# Uncategorized", "Point"}));
  EXPECT_EQ(stripes, (QList<int>{0, 1, 2, 3, 4}));

  struct Case {
    QString filter;
    QList<qint64> ids;
  };
  // Each case lists the ids expected in the order of the entries above, because the loop filters
  // the unsorted list and not the grouped rows. A filter of blanks counts as no filter and lets
  // all five through.
  const QList<Case> cases = {
      {u" 9999/999 "_qs, {2}},  // the formatted address, trimmed
      {u"EXAMPLE"_qs, {3}},     // the e-mail, case ignored
      {u"beta"_qs, {}},         // categories are not searched
      {u"AN"_qs, {4}},          // the name
      {u"   "_qs, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.toStdString());
    QList<qint64> ids;
    for (const AddressBookEntry& e : entries)
      if (addressBookMatches(e, c.filter)) ids.append(e.id());
    EXPECT_EQ(ids, c.ids);
  }
  // The line holds what the entry has: the address alone, address and e-mail joined by a dot, or
  // nothing. An empty e-mail counts as none, so no separator is left behind.
  EXPECT_EQ(addressBookContactLine(entries[1]), u"2:9999/999.1");
  EXPECT_EQ(addressBookContactLine(entryOf(u"x"_qs, {}, u"1/2"_qs, u"a@b"_qs)), u"1/2 · a@b");
  EXPECT_EQ(addressBookContactLine(entryOf(u"x"_qs, {}, {}, u""_qs)), u"");
}

// Runs the real screens, router and repository over a database file in a temporary directory. The
// secret store and the nodelist networks are fakes, and notices are collected in a list instead of
// being shown.
class AddressBookScreens : public ::testing::Test {
 protected:
  // The order matters: the storage gets its repository before the container that hands it out
  // exists, and the screens are registered with the router only once there is a container to build
  // them from.
  void SetUp() override {
    QLocale::setDefault(QLocale(u"en"_qs));
    storage->addressBook = book;
    backend->storage = storage;
    QDir().mkpath(dir.filePath(u"nodelists"_qs));
    // The service is made for every test but reaches the screens only while withService is true;
    // otherwise the provider gives null, as if there were no nodelist service.
    service = std::make_shared<NodelistService>(
        [](const QString&) -> std::optional<QByteArray> { return std::nullopt; }, networks,
        std::make_shared<NodelistStore>(dir.filePath(u"nodelists"_qs)));
    // The overrides capture the fixture and read its members when a provider is computed. A later
    // change of withService therefore shows only after nodelistServiceProvider has been
    // invalidated.
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs), appBackendProvider.overrideWithValue(backend),
        storageProvider.overrideWith([this](Ref&) { return storage; }),
        // The language follows the setting, as in the program (English until a test chooses).
        uiLocaleProvider.overrideWith(
            [](Ref& ref) { return uiLocaleOf(ref.watch(appLanguageProvider)); }),
        desktopShellActiveProvider.overrideWith([](Ref&) { return true; }),
        nodelistServiceProvider.overrideWith(
            [this](Ref&) { return withService ? service : nullptr; }),
        noticeProvider.overrideWithValue(
            NoticeSink([this](QWidget*, const QString& text) { notices.append(text); }))});
    chooseLanguage(AppLanguageChoice::en);
    window.setCentralWidget(router.view());
    window.resize(900, 640);
    registerAddressBookScreens(router, *scope);
    router.registerScreen(RouteId::serverList,
                          [](const RouteState&) { return new QLabel("home"); });
    router.go(u"/"_qs);
    window.show();
    // Typing and focus need an active window. A fatal failure here keeps the test body from
    // running, so the tests do not go on to fail for lack of focus.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Sets the preference that uiLocaleProvider watches, then lets pending events run, so that
  // callers can check the new texts right after the call.
  void chooseLanguage(AppLanguageChoice choice) {
    scope->notifier<PrefNotifier<AppLanguageChoice>>(appLanguageProvider).set(choice);
    QApplication::processEvents();
  }
  qint64 add(const AddressBookEntry& e) { return runTask(book->upsert(e)); }
  // What the repository holds now (the provider's stream may not have caught up yet).
  QList<AddressBookEntry> all() { return runTask(book->search(QString())); }
  // Reads the repository itself and not the screens' provider. An empty result means that the
  // entry is gone from the store, whatever the list still shows.
  std::optional<AddressBookEntry> stored(qint64 id) {
    for (const AddressBookEntry& e : runTask(book->search(QString())))
      if (e.id() == id) return e;
    return std::nullopt;
  }

  // Opens the route and waits until the editor has loaded its entry; typing before that would race
  // with the loaded values. EXPECT is used because ASSERT cannot return from a function with a
  // result, so callers check for null themselves.
  AddressEditScreen* openEditor(const QString& location) {
    router.go(location);
    // The editor may sit inside the top page or be that page. findChild does not consider the
    // object it is called on, hence the cast as a second try.
    auto* screen = router.topPage() ? router.topPage()->findChild<AddressEditScreen*>() : nullptr;
    if (!screen) screen = qobject_cast<AddressEditScreen*>(router.topPage());
    EXPECT_NE(screen, nullptr);
    if (screen) {
      EXPECT_TRUE(settle([&] { return !screen->loading(); }));
    }
    return screen;
  }
  // Sends key events as a user would, after selecting everything, so the first key replaces the
  // old text. An empty text would send no key and leave the field as it was.
  void type(FormTextField* field, const QString& text) {
    field->edit()->setFocus();
    field->edit()->selectAll();
    QTest::keyClicks(field->edit(), text);
  }
  // Leaves the editor the way the user does; true when a question was asked.
  bool leave(AddressEditScreen* screen) {
    // Leaving may delete the editor, so from here on it is reached only after the guarded pointer
    // has been checked.
    QPointer<AddressEditScreen> alive(screen);
    router.maybePop();
    // Leaving has two outcomes, and either one ends the wait: the editor is gone because nothing
    // had changed, or the question about unsaved changes is on screen.
    settle(
        [&] {
          return !alive ||
                 (screen->guard()->question() && screen->guard()->question()->isVisible());
        },
        5000);
    const bool asked = alive && screen->guard()->question() != nullptr;
    // Answers with Discard, so a test that calls this never stores what it typed. The wait below
    // then gives the page time to be deleted before the next one is opened.
    if (asked) screen->guard()->question()->findChild<QPushButton*>(u"discardButton"_qs)->click();
    settle([&] { return !alive; }, 2000);
    return asked;
  }

  // Members are destroyed in reverse order, so the declaration order is a rule. The directory
  // outlives the database file in it, the database and the secrets come before the repository
  // built on them, and the window comes before the router that points to it.
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath(u"book.db"_qs)};
  std::shared_ptr<testing::FakeSecretStore> secrets = std::make_shared<testing::FakeSecretStore>();
  std::shared_ptr<DriftAddressBookRepository> book =
      std::make_shared<DriftAddressBookRepository>(db, secrets);
  std::shared_ptr<testing::FakeNodelistNetworks> networks =
      std::make_shared<testing::FakeNodelistNetworks>();
  std::shared_ptr<NodelistService> service;
  std::shared_ptr<AppStorage> storage = std::make_shared<AppStorage>();
  std::shared_ptr<AppBackend> backend = std::make_shared<AppBackend>();
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  bool withService = false;
  // Filled by the notice sink in SetUp, oldest first.
  QStringList notices;
  std::unique_ptr<ProviderContainer> scope;
  QMainWindow window;
  Router router{&window, [] { return true; }};
};

// The same three contacts are listed twice, first without and then with a nodelist service. Only
// Point has an FTN address, so it is the only row whose lookup flag may change between the passes.
TEST_F(AddressBookScreens, ListFiltersGroupsAndOffersTheLookupOnlyWithAnAddressAndAService) {
  add(entryOf(u"zed"_qs, u"beta"_qs));
  add(entryOf(u"Point"_qs, std::nullopt, u"2:9999/999.1"_qs));
  add(entryOf(u"Anna"_qs, u"Alpha"_qs, std::nullopt, u"anna@example.org"_qs));
  for (bool service : {false, true}) {
    withService = service;
    // The provider keeps the value it computed earlier. Without this the second pass could still
    // see the null service of the first.
    scope->invalidate(nodelistServiceProvider);
    router.go(u"/addressbook"_qs);
    auto* screen = qobject_cast<AddressBookScreen*>(router.topPage());
    ASSERT_NE(screen, nullptr);
    // Stays attached through the filter changes below, so a wrong insert, remove or reset signal
    // from the model stops the run at the spot where it happens.
    QAbstractItemModelTester tester(screen->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(settle([&] { return screen->pane()->state() == AsyncStatePane::State::content; }));
    QStringList shown;
    QList<bool> lookup;
    for (int i = 0; i < screen->model()->rowCount(); ++i) {
      const QModelIndex index = screen->model()->index(i, 0);
      shown.append(index.data().toString());
      if (!index.data(AddressBookRole::kHeaderRole).toBool())
        lookup.append(index.data(AddressBookRole::kLookupRole).toBool());
    }
    EXPECT_EQ(shown, (QStringList{"Alpha", "Anna", "beta", "zed", "Uncategorized", "Point"}));
    // Header rows were skipped, so the three values belong to Anna, zed and Point in that order.
    // Anna has only an e-mail and zed has neither, so both stay false even with the service.
    EXPECT_EQ(lookup, (QList<bool>{false, false, service}));
    EXPECT_EQ(screen->model()->index(1, 0).data(AddressBookRole::kSubtitleRole).toString(),
              u"anna@example.org");

    screen->filterField()->setText(u" 9999/999 "_qs);
    // Two rows are the header "Uncategorized" and Point. Headers of groups without a match
    // disappear along with their entries.
    EXPECT_EQ(screen->model()->rowCount(), 2);
    EXPECT_EQ(screen->model()->index(1, 0).data().toString(), u"Point");
    screen->filterField()->setText(u"nobody"_qs);
    // A filter without a match uses the same empty state as an empty book and differs only in the
    // message. The state is checked without waiting, since filtering takes effect within setText.
    EXPECT_EQ(screen->pane()->state(), AsyncStatePane::State::empty);
    EXPECT_EQ(screen->pane()->messageLabel()->text(), u"No matches");
    screen->filterField()->clear();
    EXPECT_EQ(screen->pane()->state(), AsyncStatePane::State::content);
    // Leaves the list, so that the next pass opens it again with the other service setting.
    router.go(u"/"_qs);
  }
}

TEST_F(AddressBookScreens, AnEmptyBookSaysHowToAddAContact) {
  router.go(u"/addressbook"_qs);
  auto* screen = qobject_cast<AddressBookScreen*>(router.topPage());
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(settle([&] { return screen->pane()->state() == AsyncStatePane::State::empty; }));
  EXPECT_EQ(screen->pane()->messageLabel()->text(),
            u"No contacts yet. Add one with the button above.");
  EXPECT_EQ(screen->addButton()->toolTip(), u"Add contact");
  // A contact added elsewhere shows at once.
  add(entryOf(u"New"_qs, std::nullopt));
  // The contact went straight into the repository, so it can reach the open list only through the
  // provider's stream. That takes a turn of the event loop, hence the wait.
  ASSERT_TRUE(settle([&] { return screen->pane()->state() == AsyncStatePane::State::content; }));
}

// The change check compares the form with what was loaded and does not just note that a key was
// pressed. Taking a change back therefore makes the form clean again.
TEST_F(AddressBookScreens, OpenedAndClosedOrTypedAndTakenBackAsksNothing) {
  const qint64 id = add(entryOf(u"Anna"_qs, u"Friends"_qs, u"2:5020/1"_qs));
  AddressEditScreen* screen = openEditor(QStringLiteral("/addressbook/%1/edit").arg(id));
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->title(), u"Edit contact");
  EXPECT_EQ(screen->ftnField()->text(), u"2:5020/1");
  EXPECT_FALSE(screen->edited());
  EXPECT_FALSE(leave(screen));

  screen = openEditor(QStringLiteral("/addressbook/%1/edit").arg(id));
  // Typing replaces "Anna" with "Annax", and a single Backspace restores the loaded name.
  type(screen->nameField(), u"Annax"_qs);
  EXPECT_TRUE(screen->edited());
  QTest::keyClick(screen->nameField()->edit(), Qt::Key_Backspace);
  EXPECT_FALSE(screen->edited());
  screen->flavorBox()->setCurrentIndex(1);
  EXPECT_TRUE(screen->edited());
  screen->flavorBox()->setCurrentIndex(0);
  EXPECT_FALSE(leave(screen));

  screen = openEditor(QStringLiteral("/addressbook/%1/edit").arg(id));
  // This change is left standing, so the question must come. leave() discards it, and the store
  // still has "Friends".
  type(screen->categoryField(), u"Work"_qs);
  EXPECT_TRUE(leave(screen));
  EXPECT_EQ(stored(id)->category(), u"Friends");
}

// Switches the language while each screen is open. Labels, hints and messages must change in
// place, while the filter, the typed text and the chosen flavor survive.
TEST_F(AddressBookScreens, AnotherLanguageRelabelsTheListAndTheEditorAndKeepsWhatWasTyped) {
  const qint64 id = add(entryOf(u"Anna"_qs, std::nullopt, u"2:5020/1"_qs));
  const AppLocalizations& en = lookupAppLocalizations(u"en"_qs);
  const AppLocalizations& ru = lookupAppLocalizations(u"ru"_qs);
  router.go(u"/addressbook"_qs);
  auto* list = qobject_cast<AddressBookScreen*>(router.topPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(settle([&] { return list->pane()->state() == AsyncStatePane::State::content; }));
  ASSERT_EQ(list->windowTitle(), en.addressBookTitle());
  // The only contact has no category, so row 0 is the translated header and not an entry.
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), en.addressBookUncategorized());
  // Brings up the "no matches" message before the switch, so that the test covers a message
  // already on screen and not just one made afterwards.
  list->filterField()->setText(u"nobody"_qs);
  ASSERT_EQ(list->pane()->messageLabel()->text(), en.commonNoMatches());
  chooseLanguage(AppLanguageChoice::ru);
  EXPECT_EQ(list->windowTitle(), ru.addressBookTitle());
  EXPECT_EQ(list->filterField()->placeholderText(), ru.addressBookFilterHint());
  ASSERT_NE(clearButtonAction(list->filterField()), nullptr);
  EXPECT_EQ(clearButtonAction(list->filterField())->text(), ru.commonClear());
  EXPECT_EQ(list->addButton()->toolTip(), ru.addressBookAddContact());
  EXPECT_EQ(list->lookupAction()->text(), withMnemonic(ru.nodelistLookup()));
  EXPECT_EQ(list->filterField()->text(), u"nobody");
  EXPECT_EQ(list->pane()->messageLabel()->text(), ru.commonNoMatches());
  // With the filter gone the rows are back, and the header among them must carry the new language
  // too.
  list->filterField()->clear();
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), ru.addressBookUncategorized());

  // Back to English first, so that the editor is built with English labels and has something to
  // relabel.
  chooseLanguage(AppLanguageChoice::en);
  AddressEditScreen* screen = openEditor(QStringLiteral("/addressbook/%1/edit").arg(id));
  ASSERT_NE(screen, nullptr);
  type(screen->nameField(), u"Anna Petrova"_qs);
  screen->flavorBox()->setCurrentIndex(1);
  ASSERT_EQ(screen->nameField()->label(), en.addressEditName());
  chooseLanguage(AppLanguageChoice::ru);
  EXPECT_EQ(screen->title(), ru.addressEditTitleEdit());
  EXPECT_EQ(screen->windowTitle(), ru.addressEditTitleEdit());
  EXPECT_EQ(screen->nameField()->label(), ru.addressEditName());
  // Each field keeps the access key it was made with.
  EXPECT_EQ(screen->nameField()->labelWidget()->text(), withMnemonic(ru.addressEditName()));
  EXPECT_EQ(screen->passwordField()->labelWidget()->text(),
            withMnemonic(ru.sessionPasswordLabel()));
  EXPECT_EQ(screen->ftnField()->label(), ru.addressEditFtnAddress());
  EXPECT_EQ(screen->passwordField()->label(), ru.sessionPasswordLabel());
  EXPECT_EQ(screen->flavorBox()->accessibleName(), ru.addressEditRouteFlavor());
  EXPECT_EQ(screen->flavorBox()->itemText(1), ru.routeFlavorCrash());
  // What was typed stays, and still counts as an edit.
  EXPECT_EQ(screen->nameField()->text(), u"Anna Petrova");
  EXPECT_EQ(screen->ftnField()->text(), u"2:5020/1");
  EXPECT_EQ(screen->flavorBox()->currentIndex(), 1);
  EXPECT_TRUE(screen->edited());
  // A refusal speaks the new language too.
  type(screen->ftnField(), u"nonsense"_qs);
  screen->saveButton()->click();
  // The expected text comes from the same rule the editor is held to, asked in Russian, so the
  // test does not depend on the wording.
  const std::optional<QString> refusal = addressFtnError(ru, u"nonsense"_qs);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(screen->ftnField()->helperWidget()->text(), *refusal);
  EXPECT_TRUE(leave(screen));
}

// Covers a new contact from refusal to storage: first a form with two mistakes, then one whose
// blanks each field treats in its own way.
TEST_F(AddressBookScreens, SavingStoresWhatTheRulesSayAndRefusesWhatTheyRefuse) {
  AddressEditScreen* screen = openEditor(u"/addressbook/new"_qs);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->title(), u"New contact");
  EXPECT_FALSE(screen->deleteButton()->isVisible());

  // Refusals: no name; a bare node number.
  type(screen->ftnField(), u"999"_qs);
  // Runs the save to its end before looking. Both errors are expected from one attempt, so
  // checking may not stop at the first bad field, and nothing may have been stored.
  runTask(screen->save());
  EXPECT_EQ(screen->nameField()->error(), u"Required");
  EXPECT_EQ(screen->ftnField()->error(), u"Not an FTN address");
  EXPECT_TRUE(all().isEmpty());

  // The blanks differ by field: around the name they are trimmed, a category of blanks becomes no
  // category, and in the password they are kept because they are part of it.
  type(screen->nameField(), u"  Jane Point "_qs);
  type(screen->categoryField(), u"   "_qs);
  type(screen->ftnField(), u"9999/999"_qs);
  type(screen->passwordField(), u" sec ret "_qs);
  screen->flavorBox()->setCurrentIndex(2);
  // A successful save closes the editor and deletes it, so the raw pointer must not be used after
  // this save.
  QPointer<AddressEditScreen> alive(screen);
  runTask(screen->save());
  ASSERT_TRUE(settle([&] { return !alive; }));
  const QList<AddressBookEntry> saved = all();
  ASSERT_EQ(saved.size(), 1);
  const AddressBookEntry& e = saved.first();
  EXPECT_EQ(e.name(), u"Jane Point");
  EXPECT_EQ(e.category(), std::nullopt);
  ASSERT_TRUE(e.ftnAddress().has_value());
  // "9999/999" is a net and node without a zone and is stored that way, with no zone filled in.
  // The bare "999" above was refused because it lacks the net.
  EXPECT_EQ(e.ftnAddress()->zone(), std::nullopt);
  EXPECT_EQ(e.ftnAddress()->format(), u"9999/999");
  EXPECT_EQ(e.sessionPassword(), u" sec ret ");
  EXPECT_EQ(e.routeFlavor(), RouteFlavor::hold);
  EXPECT_FALSE(e.collectedFromTraffic());
}

// First a save the repository rejects, which must lose nothing the user typed, then a deletion
// that goes ahead only after the dialog is confirmed.
TEST_F(AddressBookScreens, AFailingSaveKeepsTheScreenAndDeletingAsksFirst) {
  AddressBookEntry::Fields f = entryOf(u"Anna"_qs, std::nullopt).fields();
  f.collectedFromTraffic = true;
  const qint64 id = add(AddressBookEntry(f));
  AddressEditScreen* screen = openEditor(QStringLiteral("/addressbook/%1/edit").arg(id));
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->deleteButton()->isVisible());
  type(screen->emailField(), u"anna@example.org"_qs);
  // Gone meanwhile: the repository refuses the update.
  runTask(book->remove(id));
  runTask(screen->save());
  // The prefix is 16 characters long, including the blank after the colon. value(0) gives an empty
  // string when no notice came, so the check fails without an index out of range.
  EXPECT_EQ(notices.value(0).left(16), u"Could not save: ");
  EXPECT_TRUE(notices.value(0).contains(u"Cannot update missing address book entry"_qs));
  // After the failure the editor is ready for another try: it is no longer saving, the button
  // works, the typed e-mail is still there and the page is still held by the router.
  EXPECT_FALSE(screen->saving());
  EXPECT_TRUE(screen->saveButton()->isEnabled());
  EXPECT_EQ(screen->emailField()->text(), u"anna@example.org");
  EXPECT_TRUE(router.holdsPage(screen));
  EXPECT_FALSE(screen->closed());

  // Deleting a stored one, after the question.
  const qint64 other = add(entryOf(u"Bob"_qs, std::nullopt));
  // The e-mail was never stored, so the form still counts as changed and leaving it asks.
  EXPECT_TRUE(leave(screen));
  // The editor reads the list the screens watch: once it holds the new entry.
  ASSERT_TRUE(settle([&] {
    const AsyncValue<QList<AddressBookEntry>> listed = scope->read(addressBookProvider);
    if (!listed.hasValue()) return false;
    for (const AddressBookEntry& e : listed.value())
      if (e.id() == other) return true;
    return false;
  }));
  screen = openEditor(QStringLiteral("/addressbook/%1/edit").arg(other));
  QPointer<AddressEditScreen> alive(screen);
  // The click only starts the deletion; the dialog appears from the event loop, so it has to be
  // waited for.
  screen->deleteButton()->click();
  ASSERT_TRUE(settle([] { return openDialog(u"confirmDialog"_qs) != nullptr; }));
  QDialog* ask = openDialog(u"confirmDialog"_qs);
  EXPECT_TRUE(ask->findChild<QLabel*>() != nullptr);
  ask->findChild<QPushButton*>(u"confirmButton"_qs)->click();
  // The editor closes once the deletion is through, which makes it the signal that the store can
  // be checked.
  ASSERT_TRUE(settle([&] { return !alive; }));
  EXPECT_FALSE(stored(other).has_value());
}

// The entry travels with the route as its extra argument, which openEditor() does not pass on, so
// the lookup of the screen is repeated here.
TEST_F(AddressBookScreens, ANewEntryTakesThePrefillButNotItsPassword) {
  AddressBookEntry::Fields f = entryOf(u"Node Sysop"_qs, u"Nodes"_qs, u"2:5020/42"_qs).fields();
  f.sessionPassword = u"secret"_qs;
  f.routeFlavor = RouteFlavor::crash;
  router.go(u"/addressbook/new"_qs, AddressBookEntry(f));
  auto* screen = qobject_cast<AddressEditScreen*>(router.topPage());
  if (!screen && router.topPage()) screen = router.topPage()->findChild<AddressEditScreen*>();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(settle([&] { return !screen->loading(); }));
  const AddressForm form = screen->form();
  EXPECT_EQ(form.name, u"Node Sysop");
  EXPECT_EQ(form.category, u"Nodes");
  EXPECT_EQ(form.ftnAddress, u"2:5020/42");
  // The prefill carried "secret", and the form must drop it while taking over the other fields,
  // the crash flavor included.
  EXPECT_EQ(form.sessionPassword, u"");
  EXPECT_EQ(form.routeFlavor, RouteFlavor::crash);
  // The prefill is the starting point of the change check, so leaving without typing would not
  // count as losing anything.
  EXPECT_FALSE(screen->edited());
}

}  // namespace address_book_screens_test
}  // namespace lw

namespace lw {
namespace address_book_screens_test {

// Renders the list and the editor to image files and checks one pixel of the list's stripes. The
// passes are light and dark in English and light in Russian.
TEST_F(AddressBookScreens, Screenshots) {
  add(entryOf(u"Anna Point"_qs, u"Friends"_qs, u"2:5020/1042.1"_qs, u"anna@example.org"_qs));
  add(entryOf(u"Boris Node"_qs, u"Friends"_qs, u"2:5020/42"_qs));
  add(entryOf(u"Hub 100"_qs, u"Network"_qs, u"2:5020/100"_qs));
  add(entryOf(u"Mail Only"_qs, std::nullopt, std::nullopt, u"mail@example.org"_qs));
  withService = true;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      // Each pass has its own container with a fixed locale in place of the fixture's. It is
      // declared before the host windows, so the screens in them are destroyed while it still
      // exists.
      ProviderContainer shots(std::vector<Override>{
          prefsProvider.overrideWithValue(prefs), appBackendProvider.overrideWithValue(backend),
          storageProvider.overrideWith([this](Ref&) { return storage; }),
          uiLocaleProvider.overrideWithValue(locale),
          desktopShellActiveProvider.overrideWith([](Ref&) { return true; }),
          nodelistServiceProvider.overrideWith([this](Ref&) { return service; })});
      shots.notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      const WendrickTheme theme = WendrickTheme::forKind(kind);
      applyLook(*app, theme, kDefaultTextSize);
      // Gives "light", "dark" and "light-ru"; the list's double-size picture in Russian is thus
      // "addressbook-light-ru@2x".
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      QMainWindow host;
      auto* list = new AddressBookScreen(shots);
      host.setCentralWidget(list);
      host.resize(560, 420);
      host.show();
      ASSERT_TRUE(settle([&] { return list->pane()->state() == AsyncStatePane::State::content; }));
      QApplication::processEvents();
      for (int scale : {1, 2}) {
        // The pixmap has scale times as many pixels each way, and the ratio set on it makes the
        // list draw at its usual layout, only finer.
        QPixmap shot(list->size() * scale);
        shot.setDevicePixelRatio(scale);
        list->render(&shot);
        const QString file = u"addressbook-"_qs + suffix + (scale == 2 ? u"@2x"_qs : QString());
        EXPECT_TRUE(testing::saveScreenshot(list, shot, file));
        // The second entry row (behind the first header) lies on the odd stripe.
        const QImage image = shot.toImage();
        // visualRect() counts from the viewport, while the picture starts at the screen's corner,
        // so the viewport's offset has to be added.
        const QPoint origin = list->list()->viewport()->mapTo(list, QPoint(0, 0));
        const QRect r = list->list()->visualRect(list->model()->index(2, 0));
        // Two units in from the row's corner keeps clear of its edge and text. The picture is
        // indexed in real pixels, so at scale 2 the point is doubled.
        const QPoint at = (origin + QPoint(r.left() + 2, r.top() + 2)) * scale;
        EXPECT_EQ(image.pixelColor(at).rgba(), theme.rowStripe(1)) << file.toStdString();
      }
      QMainWindow editorHost;
      // No id but a prefilled entry: the editor shows a new contact with its fields already filled
      // in.
      auto* editor = new AddressEditScreen(
          shots, std::nullopt, entryOf(u"Anna Point"_qs, u"Friends"_qs, u"2:5020/1042.1"_qs));
      editorHost.setCentralWidget(editor);
      editorHost.resize(480, 560);
      editorHost.show();
      ASSERT_TRUE(settle([&] { return !editor->loading(); }));
      QApplication::processEvents();
      QPixmap shot(editor->size());
      editor->render(&shot);
      EXPECT_TRUE(testing::saveScreenshot(editor, shot, u"addressedit-"_qs + suffix));
    }
  }
  // The look belongs to the whole application, so the default is put back for the tests that run
  // after this one.
  applyLook(*app, WendrickTheme(), kDefaultTextSize);
}

}  // namespace address_book_screens_test
}  // namespace lw
