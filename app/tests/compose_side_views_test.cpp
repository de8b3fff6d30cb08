// The composer's side views offscreen over a real database: the address lookup (the search
// generation, the nodelist mode and its network, the cut at 200, what a pick changes), the
// attributes row and dialog, and the footer summary, its toggle and the preview; with
// screenshots.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/compose/misspelling_text_controller.h"
#include "app/compose/quote_tint_controller.h"
#include "app/providers/ui_providers.h"
#include "app/screens/compose/address_lookup_dialog.h"
#include "app/screens/compose/compose_attributes.h"
#include "app/screens/compose/compose_footer_views.h"
#include "app/screens/compose/compose_header.h"
#include "app/screens/compose/compose_screen.h"
#include "app/screens/compose/compose_spell_wiring.h"
#include "app/screens/compose/compose_status_strip.h"
#include "app/tests/screen_check.h"
#include "app/theme/app_look.h"
#include "app/widgets/striped_two_line_row.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/address_lookup.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/groups/group_providers.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/spell/spell_providers.h"
#include "backend/spell/spell_service.h"
#include "core/model/attr_word.h"
#include "core/model/wire_identity.h"
#include "core/runtime/async.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "nodelist/index.h"
#include "nodelist/parser.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"
#include "testing/virtual_time.h"

namespace lw {
namespace compose_side_views_test {

using lw::testing::runTask;

// Runs the event loop until the condition holds or the limit of 5'000 is reached, and returns
// whether it came true. Calls outside an ASSERT drop that result, so a timeout there only shows up
// in the checks that follow.
template <typename P>
bool settle(P done) {
  return lw::testing::spinUntil(std::move(done), 5'000);
}

// Runs the event loop for a fixed while. It serves where there is no condition to wait for, above
// all before checking that something has not changed.
void spin(int millis = 30) {
  lw::testing::settleEvents(millis);
}

// Polls the application's top-level windows for a visible one with this object name. The
// visibility test keeps a dialog that was closed but not yet destroyed from being taken for the
// newly opened one. A window of another type makes the cast null, so the wait goes on and the
// result is null after the timeout; callers must check it.
template <typename T>
T* openDialog(const QString& name) {
  T* found = nullptr;
  settle([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == name && w->isVisible()) found = qobject_cast<T*>(w);
    }
    return found != nullptr;
  });
  return found;
}

// The real address book, except that the answers to the texts in `held` wait until released.
class HeldAddressBook : public AddressBookRepository {
 public:
  explicit HeldAddressBook(std::shared_ptr<AddressBookRepository> real) : _real(std::move(real)) {}

  // The text is looked up here only once the real search has answered, so a test must fill the set
  // before it types.
  QSet<QString> held;
  // Lets the waiting search for this text go on. A text that has no gate yet is ignored, and the
  // call is not remembered for a later search.
  void release(const QString& text) {
    if (auto it = _gates.find(text); it != _gates.end()) it->second.complete(true);
  }

  QCoro::Task<qint64> upsert(AddressBookEntry entry) override { return _real->upsert(entry); }
  QCoro::Task<> remove(qint64 id) override { return _real->remove(id); }
  EventStream<QList<AddressBookEntry>> watchAll() override { return _real->watchAll(); }
  // The real answer is read before the wait, so a released search delivers what the database held
  // when it was asked. That makes it a truly late answer rather than a fresh one.
  QCoro::Task<QList<AddressBookEntry>> search(QString text) override {
    const QList<AddressBookEntry> answer = co_await _real->search(text);
    if (held.contains(text)) {
      Completer<bool> gate;
      // The task is taken while the gate is still a local, because the next line moves the gate
      // into the map where release() finds it.
      auto waiting = gate.task();
      _gates.insert_or_assign(text, std::move(gate));
      co_await waiting;
    }
    co_return answer;
  }

 private:
  std::shared_ptr<AddressBookRepository> _real;
  std::map<QString, Completer<bool>> _gates;
};

// Serves networks and indexes straight from its fields, so a test fills them before it opens the
// lookup.
class FakeNodelist : public LookupNodelist {
 public:
  QList<NodelistNetwork> stored;
  QMap<QString, std::shared_ptr<const NodelistIndex>> indexes;
  QStringList asked;

  QCoro::Task<QList<NodelistNetwork>> networks() override { co_return stored; }
  QCoro::Task<std::shared_ptr<const NodelistIndex>> index(QString domain) override {
    // Each request is noted, repeated ones too, which lets a test prove that an index was loaded
    // just once.
    asked << domain;
    // A domain without an entry gives a null index, not an error.
    co_return indexes.value(domain);
  }
};

// Flags every "teh", suggesting "the" and "ten".
struct TehService : SpellCheckService {
  QCoro::Task<QStringList> languages() override { co_return QStringList{u"en_US"_qs}; }
  // The language is ignored. Spans are half-open offsets into the text: "About teh cat" gives 6 to
  // 9.
  QCoro::Task<SpellAnswer> check(QString, QString text) override {
    SpellSpans spans;
    // The search resumes after the word just found, so the spans never overlap: "tehteh" gives 0
    // to 3 and 3 to 6.
    for (qsizetype at = text.indexOf(u"teh"_qs); at >= 0; at = text.indexOf(u"teh"_qs, at + 3)) {
      spans.append(SpellSpan{at, at + 3, {u"the"_qs, u"ten"_qs}});
    }
    co_return spans;
  }
};

NodelistNetwork network(const QString& domain) {
  NodelistNetwork::Fields f;
  f.domain = domain;
  f.enabled = true;
  f.currentFile = u"nodelist.001"_qs;
  return NodelistNetwork(f);
}

// Builds an index of one zone and one net whose nodes are 2:5020/1 up to 2:5020/<nodes>. All the
// nodes share one sysop while the zone and host lines have others, so a query for that name hits
// exactly the numbered nodes. The underscores stand for spaces, and the tests expect "Node System"
// for "Node_System".
std::shared_ptr<const NodelistIndex> indexOf(int nodes, const QByteArray& sysop) {
  QByteArray text =
      "Zone,2,Zone_Two,Somewhere,Zed,-Unpublished-,300\r\n"
      "Host,5020,Net_Host,Moscow,Host_Sysop,-Unpublished-,300\r\n";
  for (int n = 1; n <= nodes; ++n) {
    // The empty first field marks an ordinary node, which belongs to the Host line above it.
    text += "," + QByteArray::number(n) + ",Node_System,Moscow," + sysop + ",-Unpublished-,300\r\n";
  }
  return std::make_shared<const NodelistIndex>(
      NodelistParser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet")).parse(text));
}

class ComposeSideViewsTest : public ::testing::Test {
 protected:
  // Declared before the database because members are destroyed in reverse order: the database has
  // to close before its directory is removed.
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath("side.db")};
  std::shared_ptr<lw::testing::FakeSecretStore> secrets =
      std::make_shared<lw::testing::FakeSecretStore>();
  std::shared_ptr<DriftServerRepository> servers =
      std::make_shared<DriftServerRepository>(db, secrets);
  std::shared_ptr<DriftGroupRepository> groups = std::make_shared<DriftGroupRepository>(db);
  std::shared_ptr<DriftMessageRepository> messages = std::make_shared<DriftMessageRepository>(db);
  std::shared_ptr<DriftDraftRepository> drafts = std::make_shared<DriftDraftRepository>(db);
  std::shared_ptr<DriftComposeTemplateRepository> templates =
      std::make_shared<DriftComposeTemplateRepository>(db);
  // With nothing in `held` the wrapper passes every call on, so tests that don't hold a text see
  // the plain database behaviour.
  std::shared_ptr<HeldAddressBook> book =
      std::make_shared<HeldAddressBook>(std::make_shared<DriftAddressBookRepository>(db, secrets));
  // The initializer copies the repository pointers, so the repositories above must already be
  // constructed. Keep this member below them.
  std::shared_ptr<AppStorage> storage = [this] {
    auto s = std::make_shared<AppStorage>();
    s->servers = servers;
    s->groups = groups;
    s->messages = messages;
    s->drafts = drafts;
    s->composeTemplates = templates;
    s->addressBook = book;
    return s;
  }();
  // Lives outside the container, so settings survive makeScope() within a test.
  std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>();
  std::shared_ptr<FakeNodelist> nodelist = std::make_shared<FakeNodelist>();
  std::shared_ptr<lw::testing::VirtualTime> time = std::make_shared<lw::testing::VirtualTime>();
  std::unique_ptr<ProviderContainer> scope;
  qint64 serverId = 0;
  qint64 echoId = 0;
  qint64 netmailId = 0;

  // Puts the database in a known state. The server has to come before the groups, which take their
  // server from `serverId`, and the container is made last.
  void SetUp() override {
    QLocale::setDefault(QLocale(u"en"_qs));
    // Templates the database already holds are removed, so the one added below is the only source
    // of the signature that the footer test expects.
    for (const ComposeTemplate& t : runTask(templates->getAll()))
      runTask(templates->remove(t.id()));
    serverId = addServer(u"2:5020/9.1"_qs, u"Jane Doe"_qs);
    echoId = addGroup(u"FIDO.TEST"_qs, GroupKind::echo);
    netmailId = addGroup(u"Netmail"_qs, GroupKind::netmail);
    runTask(templates->upsert(
        ComposeTemplate(0, u"Default"_qs, {}, {}, {}, u"-- Jane\n\n"_qs, {}, true)));
    makeScope(true, nodelist);
  }
  // The container goes before the repositories and the database it refers to. Screens are locals
  // of the test bodies, so they are gone by the time this runs.
  void TearDown() override { scope.reset(); }

  // A given address must parse, since the result is dereferenced unchecked. An uplink that does
  // not parse simply stays unset.
  qint64 addServer(std::optional<QString> address, QString user,
                   std::optional<QString> uplink = std::nullopt) {
    ServerConfig::Fields f;
    f.name = u"Uplink"_qs;
    f.kind = ServerKind::ftn;
    f.userName = std::move(user);
    if (address) f.identity = NodeIdentity(*FtnAddress::tryParse(*address));
    if (uplink) f.uplink = FtnAddress::tryParse(*uplink);
    return runTask(servers->upsert(ServerConfig(f)));
  }
  // Uses the current `serverId`, so the server must have been added first.
  qint64 addGroup(const QString& name, GroupKind kind) {
    Group::Fields g;
    g.serverId = serverId;
    g.name = name;
    g.kind = kind;
    g.subscribed = true;
    g.visible = true;
    return runTask(groups->upsert(Group(g)));
  }
  // An address that does not parse leaves the contact without one, just like std::nullopt.
  void addContact(QString name, std::optional<QString> address, RouteFlavor flavor,
                  std::optional<QString> email = std::nullopt) {
    AddressBookEntry::Fields f;
    f.name = std::move(name);
    if (address) f.ftnAddress = FtnAddress::tryParse(*address);
    f.email = std::move(email);
    f.routeFlavor = flavor;
    runTask(book->upsert(AddressBookEntry(f)));
  }
  // Replaces the container while keeping the database and the preferences. A screen holds a
  // reference to the container it was opened with, so it must be destroyed before this is called
  // again. The compose service and the sync engine are null, notices are swallowed, and the
  // spelling timers run on virtual time, so they fire only when a test advances it.
  void makeScope(bool desktop, std::shared_ptr<LookupNodelist> withNodelist,
                 const QString& locale = u"en"_qs) {
    scope = std::make_unique<ProviderContainer>(std::vector<Override>{
        prefsProvider.overrideWithValue(prefs), storageProvider.overrideWithValue(storage),
        uiLocaleProvider.overrideWithValue(locale),
        desktopShellActiveProvider.overrideWithValue(desktop),
        composeServiceProvider.overrideWithValue(std::shared_ptr<ComposeService>()),
        syncEngineProvider.overrideWithValue(std::shared_ptr<SyncEngine>()),
        lookupNodelistProvider.overrideWithValue(std::move(withNodelist)),
        spellTimerServiceProvider.overrideWithValue(time),
        spellCheckServiceProvider.overrideWithValue(
            std::shared_ptr<SpellCheckService>(std::make_shared<TehService>())),
        attachmentsRootProvider.overrideWithValue(
            std::optional<QString>(dir.filePath("attachments"))),
        noticeProvider.overrideWithValue(NoticeSink([](QWidget*, const QString&) {}))});
  }
  // Nothing is stored: the draft goes to the screen directly, with "All" as the addressee that the
  // lookup tests later see kept or replaced.
  Draft draft(qint64 groupId, int attrs = AttrWord::kPrivate) {
    Draft::Fields f;
    f.serverId = serverId;
    f.groupId = groupId;
    f.to = MessageAddressee(u"All"_qs, std::nullopt, std::nullopt);
    f.subject = u"Hello"_qs;
    f.attrs = attrs;
    return Draft(f);
  }
  // Shows the composer and returns once its window is active and its header has its group line.
  // The active window matters because the tests check focus and send keys. The last spin lets the
  // remaining start-up work finish.
  std::unique_ptr<ComposeScreen> open(const Draft& d) {
    auto screen = std::make_unique<ComposeScreen>(*scope, ComposeArgs{d, std::nullopt});
    screen->resize(720, 560);
    screen->show();
    QApplication::setActiveWindow(screen.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    settle([&] { return screen->header()->groupLine()->isVisible(); });
    spin();
    return screen;
  }
  // The lookup is started without awaiting it, because the test itself has to drive the dialog it
  // opens. What a pick changes therefore arrives later, and tests wait for the To field after
  // picking.
  AddressLookupDialog* startLookup(ComposeScreen& screen) {
    detach(screen.lookupTo(), u"test lookup"_qs);
    return openDialog<AddressLookupDialog>(u"compose-address-lookup"_qs);
  }
};

TEST_F(ComposeSideViewsTest, LookupShowsOnlyTheLastSearchesAnswer) {
  addContact(u"Alice Able"_qs, u"2:5020/1"_qs, RouteFlavor::normal);
  addContact(u"Alfred Ally"_qs, u"2:5020/2"_qs, RouteFlavor::normal, u"alf@example.org"_qs);
  addContact(u"Bob Baker"_qs, u"2:5020/3"_qs, RouteFlavor::normal);
  auto screen = open(draft(echoId));
  AddressLookupDialog* dialog = startLookup(*screen);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(settle([&] { return dialog->rowTitles().size() == 3; }));
  EXPECT_TRUE(dialog->searchField()->hasFocus());
  EXPECT_EQ(dialog->windowTitle(), u"Address book"_qs);
  // Row 1 is the second contact. Its address and its email are joined by a middle dot.
  EXPECT_EQ(dialog->rowSubtitles().at(1), u"2:5020/2 \u00B7 alf@example.org"_qs);
  // "al" answers late, after "alf": the rows stay those of "alf".
  book->held = {u"al"_qs};
  // Typing goes key by key, so the field passes through "a" and "al" before it reaches "alf".
  // Alice matches "al" but not "alf", so a late answer that was wrongly applied would bring her
  // back.
  QTest::keyClicks(dialog->searchField(), u"al"_qs);
  QTest::keyClicks(dialog->searchField(), u"f"_qs);
  ASSERT_TRUE(settle([&] { return dialog->rowTitles() == QStringList{u"Alfred Ally"_qs}; }));
  book->release(u"al"_qs);
  // A fixed wait is needed here: the rows are already right, so waiting for them to be right would
  // end at once and prove nothing.
  spin(100);
  EXPECT_EQ(dialog->rowTitles(), QStringList{u"Alfred Ally"_qs});
  // Nothing found.
  QTest::keyClicks(dialog->searchField(), u"zzz"_qs);
  // The keys are appended, so the query is now "alfzzz".
  ASSERT_TRUE(settle([&] { return dialog->rowTitles().isEmpty(); }));
  EXPECT_EQ(dialog->emptyText(), u"No matches"_qs);
  dialog->reject();
  spin();
  // Typing in the lookup and dismissing it leave the draft's own addressee alone.
  EXPECT_EQ(screen->header()->toField()->text(), u"All"_qs);
}

TEST_F(ComposeSideViewsTest, LookupPicksForEchoAndNetmail) {
  addContact(u"Dora Direct"_qs, u"2:5020/7"_qs, RouteFlavor::direct);
  addContact(u"Nora Noaddress"_qs, std::nullopt, RouteFlavor::normal, u"nora@example.org"_qs);
  // Echo: the name only.
  {
    auto screen = open(draft(echoId));
    AddressLookupDialog* dialog = startLookup(*screen);
    ASSERT_TRUE(dialog && settle([&] { return dialog->rowTitles().size() == 2; }));
    dialog->pickRow(0);
    ASSERT_TRUE(settle([&] { return screen->header()->toField()->text() == u"Dora Direct"_qs; }));
    // The contact is marked direct, yet an echo message takes neither that flavour nor the
    // address.
    EXPECT_TRUE(screen->session().flags().isEmpty());
    EXPECT_FALSE(screen->attributesRow()->isVisible());
  }
  // Netmail: the address and the direct flavour, which the attributes row shows.
  auto screen = open(draft(netmailId));
  EXPECT_TRUE(screen->attributesRow()->isVisible());
  EXPECT_EQ(screen->attributesRow()->subtitle(), u"Pvt"_qs);
  AddressLookupDialog* dialog = startLookup(*screen);
  ASSERT_TRUE(dialog && settle([&] { return dialog->rowTitles().size() == 2; }));
  // Return on the list picks without a click, covering the keyboard path beside pickRow().
  QTest::keyClick(dialog->list(), Qt::Key_Return);  // the first row is current
  ASSERT_TRUE(settle([&] { return screen->header()->toField()->text() == u"Dora Direct"_qs; }));
  EXPECT_EQ(screen->header()->addressField()->text(), u"2:5020/7"_qs);
  // The direct flavour arrives as a "DIR" flag, not as an attribute bit, which is why the row
  // shows it after the dot.
  EXPECT_EQ(screen->session().flags(), QSet<QString>{u"DIR"_qs});
  spin();
  EXPECT_EQ(screen->attributesRow()->subtitle(), u"Pvt \u00B7 Dir"_qs);
  // A contact without an address empties the field.
  dialog = startLookup(*screen);
  ASSERT_TRUE(dialog && settle([&] { return dialog->rowTitles().size() == 2; }));
  dialog->pickRow(1);
  ASSERT_TRUE(settle([&] { return screen->header()->toField()->text() == u"Nora Noaddress"_qs; }));
  // The address of the previous pick must not stay behind, or the message would pair Nora's name
  // with Dora's address.
  EXPECT_EQ(screen->header()->addressField()->text(), QString());
}

TEST_F(ComposeSideViewsTest, LookupNodelistModeChoosesTheNetworkAndCuts) {
  // The expected network is second in the list, so simply taking the first one would fail the
  // test.
  nodelist->stored = {network(u"amiganet"_qs), network(u"fidonet"_qs)};
  // 250 matching nodes exceed the cut at 200 by 50, so the cut is visible in the row count.
  nodelist->indexes.insert(u"fidonet"_qs, indexOf(250, "Ivan_Petrov"));
  nodelist->indexes.insert(u"amiganet"_qs, indexOf(3, "Amy_Ga"));
  auto screen = open(draft(netmailId));
  AddressLookupDialog* dialog = startLookup(*screen);
  ASSERT_TRUE(dialog && dialog->nodelistSegment());
  // The server's address has no domain and it has no uplink: "fidonet".
  dialog->nodelistSegment()->click();
  ASSERT_TRUE(settle([&] { return dialog->domain() == u"fidonet"_qs; }));
  EXPECT_EQ(dialog->windowTitle(), u"Nodelist"_qs);
  EXPECT_EQ(dialog->searchField()->placeholderText(), u"Address, sysop, system or location"_qs);
  EXPECT_TRUE(dialog->rowTitles().isEmpty());  // no query, no hits
  QTest::keyClicks(dialog->searchField(), u"ivan"_qs);
  ASSERT_TRUE(settle([&] { return dialog->rowTitles().size() == 200; }));
  EXPECT_EQ(dialog->rowSubtitles().first(), u"2:5020/1 \u00B7 Node System, Moscow"_qs);
  // "2:5020/200" is exactly 10 characters long. The last row being node 200 shows that the first
  // 200 hits in node order are kept, without gaps.
  EXPECT_EQ(dialog->rowSubtitles().last().left(10), u"2:5020/200"_qs);
  // Back to the address book keeps the query.
  dialog->addressBookSegment()->click();
  EXPECT_FALSE(dialog->nodelistMode());
  EXPECT_EQ(dialog->searchField()->text(), u"ivan"_qs);
  dialog->nodelistSegment()->click();
  // Two switches to the nodelist have happened by now, yet only one request was made.
  EXPECT_EQ(nodelist->asked, QStringList{u"fidonet"_qs});  // loaded once
  dialog->pickRow(0);
  // The name comes from the index entry "Ivan_Petrov", with its underscore turned into a space.
  ASSERT_TRUE(settle([&] { return screen->header()->toField()->text() == u"Ivan Petrov"_qs; }));
  EXPECT_EQ(screen->header()->addressField()->text(), u"2:5020/1"_qs);
  EXPECT_TRUE(screen->session().flags().isEmpty());  // a node's flavour is normal
}

// Here the server's own address still has no domain, so the uplink's "@amiganet" decides, and the
// "fidonet" of the previous test no longer applies.
TEST_F(ComposeSideViewsTest, LookupNetworkFromTheUplinksDomainAndWithoutService) {
  nodelist->stored = {network(u"amiganet"_qs), network(u"fidonet"_qs)};
  nodelist->indexes.insert(u"amiganet"_qs, indexOf(3, "Amy_Ga"));
  // The stored server is read back and its fields are reused, so the upsert changes the uplink of
  // the existing server that the groups belong to.
  ServerConfig config = *runTask(servers->getById(serverId));
  ServerConfig::Fields f = config.fields();
  f.uplink = FtnAddress::tryParse(u"39:100/1@amiganet"_qs);
  runTask(servers->upsert(ServerConfig(f)));
  {
    auto screen = open(draft(netmailId));
    AddressLookupDialog* dialog = startLookup(*screen);
    ASSERT_TRUE(dialog);
    dialog->setNodelistMode(true);
    ASSERT_TRUE(settle([&] { return dialog->domain() == u"amiganet"_qs; }));
    dialog->reject();
    spin();
  }
  // No nodelist service: no switch, address book only.
  makeScope(true, nullptr);
  auto screen = open(draft(netmailId));
  AddressLookupDialog* dialog = startLookup(*screen);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->nodelistSegment(), nullptr);
  // Without a service the request is ignored, so code that asks for the mode need not check for
  // the switch first.
  dialog->setNodelistMode(true);
  EXPECT_FALSE(dialog->nodelistMode());
  dialog->reject();
}

TEST_F(ComposeSideViewsTest, AttributesDialogAppliesOnDoneOnly) {
  // Sent is set from the start to show that the dialog hands back a bit the test never switches.
  auto screen = open(draft(netmailId, AttrWord::kPrivate | AttrWord::kSent));
  ComposeAttributesRow* row = screen->attributesRow();
  ASSERT_TRUE(row->isVisible());
  EXPECT_EQ(row->subtitle(), u"Pvt Sent"_qs);
  // Dismissed: nothing changes, whatever was switched.
  row->click();
  auto* dialog = openDialog<ComposeAttributesDialog>(u"compose-attributes-dialog"_qs);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->size(), QSize(480, 560));
  EXPECT_FALSE(dialog->advancedToggle()->isChecked());
  EXPECT_FALSE(dialog->advancedSection()->isVisible());
  dialog->switchOf(u"crash"_qs)->click();
  dialog->switchOf(u"direct"_qs)->click();
  // The key comes from the dialog's focus, as the user's does (the routed composer beneath has
  // an Escape of its own on the desktop).
  dialog->switchOf(u"direct"_qs)->setFocus();
  // Focus may change only after some events, and the key must not be sent before it has arrived.
  ASSERT_TRUE(
      settle([&] { return QApplication::focusWidget() == dialog->switchOf(u"direct"_qs); }));
  QTest::keyClick(dialog->switchOf(u"direct"_qs), Qt::Key_Escape);
  spin();
  // Both switches were flipped before Escape, so unchanged values show that the dialog edits its
  // own copy.
  EXPECT_EQ(screen->session().attrs(), AttrWord::kPrivate | AttrWord::kSent);
  EXPECT_TRUE(screen->session().flags().isEmpty());
  // Done applies; the file switches follow each other; Sent passes through.
  row->click();
  dialog = openDialog<ComposeAttributesDialog>(u"compose-attributes-dialog"_qs);
  ASSERT_TRUE(dialog);
  dialog->switchOf(u"crash"_qs)->click();
  dialog->switchOf(u"direct"_qs)->click();
  dialog->advancedToggle()->click();
  EXPECT_TRUE(dialog->advancedSection()->isVisible());
  // An update request implies a file request, so switching it on switches the other on too;
  // switching the file request off then takes the update request with it. Both end up off, which
  // is why neither appears in the attributes checked below.
  dialog->switchOf(u"file-update-request"_qs)->click();
  EXPECT_TRUE(dialog->switchOf(u"file-request"_qs)->isChecked());
  dialog->switchOf(u"file-request"_qs)->click();
  EXPECT_FALSE(dialog->switchOf(u"file-update-request"_qs)->isChecked());
  dialog->findChild<QPushButton*>(u"attr-done"_qs)->click();
  spin();
  // Crash is stored as a bit in the attributes, while direct goes into the flags.
  EXPECT_EQ(screen->session().attrs(), AttrWord::kPrivate | AttrWord::kSent | AttrWord::kCrash);
  EXPECT_EQ(screen->session().flags(), QSet<QString>{u"DIR"_qs});
  // Attribute words follow a fixed order, not the order of switching: Crash was added last but
  // stands before Sent. Flags come after the dot.
  EXPECT_EQ(row->subtitle(), u"Pvt Crash Sent \u00B7 Dir"_qs);
}

TEST_F(ComposeSideViewsTest, FooterSummaryTogglesThePreview) {
  auto screen = open(draft(echoId));
  ComposeFooterSummary* summary = screen->footerSummary();
  ASSERT_TRUE(summary);
  ASSERT_TRUE(settle([&] { return summary->isVisible(); }));
  // The signature template is "-- Jane" followed by two newlines, and it counts as one line: the
  // trailing blank ones are not counted.
  EXPECT_EQ(summary->text(),
            u"Appended when sent: signature (1 line) \u00B7 tearline \u00B7 origin"_qs);
  EXPECT_EQ(summary->toolTip(), u"Show what will be appended"_qs);
  EXPECT_FALSE(screen->footerPreviewBox()->isVisible());
  summary->click();
  ASSERT_TRUE(settle([&] { return screen->footerPreviewBox()->isVisible(); }));
  EXPECT_TRUE(prefs->composeFooterExpanded());
  EXPECT_EQ(summary->toolTip(), u"Hide the preview"_qs);
  // The preview joins the parts in sending order. The signature's trailing newlines shrink to a
  // single break before the tearline, and the origin carries the user's name and the server's
  // address.
  EXPECT_EQ(screen->footerPreview()->text(),
            u"-- Jane\n--- "_qs + appWireIdent() + u"\n * Origin: Jane Doe (2:5020/9.1)"_qs);
  // The box is capped, so a long signature cannot push the editor off the window.
  EXPECT_LE(screen->footerPreviewBox()->height(), 150);
  // Leaving out the signature drops it from the summary at once.
  screen->signatureCheck()->click();
  ASSERT_TRUE(settle([&] { return !summary->text().contains(u"signature"_qs); }));
  EXPECT_EQ(summary->text(), u"Appended when sent: tearline \u00B7 origin"_qs);
  summary->click();
  ASSERT_TRUE(settle([&] { return !screen->footerPreviewBox()->isVisible(); }));
  EXPECT_FALSE(prefs->composeFooterExpanded());

  // The phone layout: the summary row under the editor; netmail has no origin.
  screen.reset();
  // The same preferences go into the new container, so the preview starts collapsed here, as the
  // last click left it.
  makeScope(false, nodelist);
  auto phone = open(draft(netmailId));
  ASSERT_TRUE(phone->summaryRow());
  EXPECT_EQ(phone->summaryRow()->height(), 24);
  ASSERT_TRUE(settle([&] { return phone->footerSummary()->isVisible(); }));
  EXPECT_EQ(phone->footerSummary()->text(),
            u"Appended when sent: signature (1 line) \u00B7 tearline"_qs);
}

TEST_F(ComposeSideViewsTest, SpellingUnderlinesBothFieldsAndOffersSuggestions) {
  Draft d = draft(echoId);
  d = d.copyWith(Draft::Changes{.subject = u"teh plan"_qs, .text = u"About teh cat"_qs});
  auto screen = open(d);
  const auto bodyMarks = [&] { return screen->tint()->overlays().misspellings(); };
  const auto subjectMarks = [&] { return screen->header()->subjectField()->misspellings(); };
  ASSERT_TRUE(settle([&] {
    // Each poll moves the virtual clock 500 ms on, so the spelling delay passes without real
    // waiting while the event loop completes the check.
    time->advance(std::chrono::milliseconds(500));
    return !bodyMarks().isEmpty() && !subjectMarks().isEmpty();
  }));
  // Only "teh" in "teh plan" is marked: offsets 0 to 3, the end not included.
  EXPECT_EQ(subjectMarks(), (QList<HitRange>{{0, 3}}));
  // The subject's menu at the word: the suggestions first; choosing one replaces the word.
  MisspellingTextController* subject = screen->header()->subjectField();
  QTextCursor at(subject->document());
  // Position 1 lies inside the word that spans 0 to 3, so the point computed from it falls on the
  // misspelling.
  at.setPosition(1);
  QMenu* menu = screen->spelling()->buildMenu(ComposeSpelling::Field::subject,
                                              subject->cursorRect(at).center());
  QStringList labels;
  for (QAction* a : menu->actions()) {
    // The menu may hold other actions as well, so only those named for spelling are compared.
    if (a->objectName().startsWith(u"spell-"_qs)) labels << a->text();
  }
  EXPECT_EQ(labels,
            (QStringList{u"the"_qs, u"ten"_qs, u"Ignore “teh”"_qs, u"Add “teh” to dictionary"_qs}));
  // The first action of the whole menu must be the suggestion "the", which also shows that
  // suggestions precede everything else.
  menu->actions().first()->trigger();
  // The caller owns the menu that buildMenu() returns.
  delete menu;
  EXPECT_EQ(subject->text(), u"the plan"_qs);
  // The replacement is an edit like any other, so its mark goes once the clock has moved on and
  // the field has settled.
  ASSERT_TRUE(settle([&] {
    time->advance(std::chrono::milliseconds(100));
    return subjectMarks().isEmpty();
  }));
  // Off for this composer only: the body's underline goes, the setting stays.
  screen->menuAction(ComposeMenu::spellCheck)->trigger();
  // Checked without waiting: switching off clears the marks at once rather than at the next check.
  EXPECT_TRUE(bodyMarks().isEmpty());
  EXPECT_TRUE(prefs->spellCheck());
  spin();
  EXPECT_FALSE(screen->menuAction(ComposeMenu::spellCheck)->isChecked());
}

TEST_F(ComposeSideViewsTest, Screenshots) {
  addContact(u"Alice Able"_qs, u"2:5020/1"_qs, RouteFlavor::normal, u"alice@example.org"_qs);
  addContact(u"Bob Baker"_qs, u"2:5020/3"_qs, RouteFlavor::crash);
  for (const QString& locale : {u"en"_qs, u"ru"_qs}) {
    makeScope(true, nodelist, locale);
    // The preview is opened through its provider so that the composer's screenshot shows the
    // footer text too.
    scope->notifier<PrefNotifier<bool>>(composeFooterExpandedProvider).set(true);
    for (auto kind : {WendrickThemeKind::white, WendrickThemeKind::black}) {
      // Russian is taken in the light theme only, which leaves three combinations: English light,
      // English dark and Russian light.
      if (locale == u"ru" && kind == WendrickThemeKind::black) continue;
      // The theme is set twice over: the provider serves the widgets that read it, and applyLook()
      // restyles the application itself.
      scope->notifier<PrefNotifier<WendrickThemeKind>>(themeKindProvider).set(kind);
      applyLook(*qobject_cast<QApplication*>(QCoreApplication::instance()),
                WendrickTheme::forKind(kind), kDefaultTextSize);
      // Gives "light", "dark" and "light-ru", so no picture overwrites another.
      const QString suffix = (kind == WendrickThemeKind::white ? u"light"_qs : u"dark"_qs) +
                             (locale == u"en" ? QString() : u"-"_qs + locale);
      auto screen = open(draft(netmailId, AttrWord::kPrivate | AttrWord::kCrash));
      spin(100);
      EXPECT_TRUE(lw::testing::saveScreenshot(screen.get(), screen->grab(),
                                              u"compose-side-views-"_qs + suffix));
      for (qreal ratio : {1.0, 2.0}) {
        // The double-size pass runs for English light only; the other combinations stop after
        // ratio 1.
        if (ratio == 2.0 && (kind != WendrickThemeKind::white || locale != u"en")) continue;
        screen->attributesRow()->click();
        auto* attrs = openDialog<ComposeAttributesDialog>(u"compose-attributes-dialog"_qs);
        ASSERT_TRUE(attrs);
        attrs->advancedToggle()->click();
        spin(50);
        // The pixmap grows with the ratio while the device pixel ratio keeps the logical size. At
        // 2 the 480 by 560 dialog is drawn into 960 by 1120 pixels, sharp rather than scaled up.
        QPixmap shot(attrs->size() * ratio);
        shot.setDevicePixelRatio(ratio);
        attrs->render(&shot);
        const QString scale = ratio == 2.0 ? u"@2x"_qs : QString();
        EXPECT_TRUE(
            lw::testing::saveScreenshot(attrs, shot, u"compose-attributes-"_qs + suffix + scale));
        // The dialog is dismissed before the lookup opens, so nothing is applied to the draft and
        // the next pass starts from the same attributes.
        attrs->reject();
        spin();
        AddressLookupDialog* lookup = startLookup(*screen);
        // The picture is taken only when both contacts are listed, otherwise it could show an
        // empty list.
        ASSERT_TRUE(lookup && settle([&] { return lookup->rowTitles().size() == 2; }));
        QPixmap look(lookup->size() * ratio);
        look.setDevicePixelRatio(ratio);
        lookup->render(&look);
        EXPECT_TRUE(
            lw::testing::saveScreenshot(lookup, look, u"compose-lookup-"_qs + suffix + scale));
        lookup->reject();
        spin();
      }
    }
  }
  // The look belongs to the application object, which outlives this test, so it is set back to the
  // light theme for whatever runs next in the process.
  applyLook(*qobject_cast<QApplication*>(QCoreApplication::instance()),
            WendrickTheme::forKind(WendrickThemeKind::white), kDefaultTextSize);
}

}  // namespace compose_side_views_test
}  // namespace lw
