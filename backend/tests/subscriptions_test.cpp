// Subscription sources over fake repositories: which catalogue the areafix source picks from the
// netmail, the IMAP and NNTP catalogues, the applies, the add-area checks and the learning of
// group descriptions.
#include <QHash>
#include <gtest/gtest.h>
#include <map>

#include "backend/app_storage.h"
#include "backend/groups/add_area.h"
#include "backend/groups/areafix_flows.h"
#include "backend/groups/group_descriptions.h"
#include "backend/groups/subscription_source.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "core/model/message_types.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "testing/async_testing.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_message_repository.h"
#include "testing/recording_compose_service.h"

namespace subscriptions_test {

using namespace Qt::StringLiterals;
using lw::Group;
using lw::GroupKind;
using lw::ServerKind;
using lw::SubscriptionCatalogue;
using lw::SubscriptionEntry;
using lw::testing::runTask;

// The language is fixed so that expected messages can be compared word for word.
const lw::AppLocalizations& en() {
  return lw::lookupAppLocalizations(u"en"_qs);
}

// Groups, server configurations and mail all carry this id; a source for one server would not find
// rows stored under another.
constexpr qint64 kServer = 1;

// The default uplink is the address robot() writes from, which is how a scan knows those letters
// as answers from this server's own uplink.
lw::ServerConfig ftnServer(std::optional<QString> uplink = u"2:5020/1"_qs) {
  lw::ServerConfig::Fields f;
  f.id = kServer;
  f.name = u"Fido"_qs;
  f.kind = ServerKind::ftn;
  if (uplink) f.uplink = lw::FtnAddress::parse(*uplink);
  return lw::ServerConfig(f);
}

lw::ServerConfig serverOf(ServerKind kind) {
  lw::ServerConfig::Fields f;
  f.id = kServer;
  f.name = u"S"_qs;
  f.kind = kind;
  return lw::ServerConfig(f);
}

Group group(const QString& name, GroupKind kind = GroupKind::echo,
            const QString& description = {}) {
  return Group({.serverId = kServer,
                .name = name,
                .description = description,
                .kind = kind,
                .subscribed = true,
                .visible = true});
}

// Keeps sync states in memory; an id that was never saved loads as never synced.
class States : public lw::SyncStateStore {
 public:
  std::map<qint64, lw::SyncState> stored;
  // Counts the writes, so a test can tell a needless save from none.
  int saves = 0;
  QCoro::Task<lw::SyncState> load(qint64 id) override {
    const auto it = stored.find(id);
    co_return it == stored.end() ? lw::SyncState::neverSynced() : it->second;
  }
  QCoro::Task<> save(qint64 id, lw::SyncState state) override {
    ++saves;
    // The old state is erased first because emplace() does nothing when the key is already there,
    // and a second save would be lost.
    stored.erase(id);
    stored.emplace(id, state);
    co_return;
  }
};

struct World {
  std::shared_ptr<lw::testing::FakeGroupRepository> groups =
      std::make_shared<lw::testing::FakeGroupRepository>();
  std::shared_ptr<lw::testing::FakeMessageRepository> messages =
      std::make_shared<lw::testing::FakeMessageRepository>();
  // Shares the fakes declared above with the code under test. The initializer reads those members,
  // so they must stay declared before this one.
  std::shared_ptr<lw::AppStorage> storage = [this] {
    auto s = std::make_shared<lw::AppStorage>();
    s->groups = groups;
    s->messages = messages;
    return s;
  }();
  std::shared_ptr<lw::testing::RecordingComposeService> compose =
      std::make_shared<lw::testing::RecordingComposeService>();
  // Server ids for which a mail exchange was asked, in order.
  QList<qint64> sends;
  QStringList shown;
  qint64 netmailId = 0;
  std::optional<int> productCode;

  // The callback keeps a pointer to this World and must not be called after it is gone. The test
  // that destroys its World builds its own services for that reason.
  lw::AreafixServices services() {
    return {compose, [this](qint64 id) { sends << id; }};
  }
  lw::AreafixShow show() {
    return [this](const QString& t) { shown << t; };
  }

  // Has to run before mail() or robot(), which store into the group whose id is kept here.
  void netmailGroup() { netmailId = groups->add(group(u"Netmail"_qs, GroupKind::netmail)); }
  // A netmail that arrived `minutes` after a fixed moment.
  void mail(int minutes, const QString& from, const QString& fromAddress, const QString& subject,
            const QString& body) {
    lw::IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(from, lw::FtnAddress::tryParse(fromAddress));
    f.envelope.to = lw::MessageAddressee(u"Point"_qs);
    f.envelope.subject = subject;
    // The fixed moment is the one summary() counts from, so a letter sent with minutes 5 is
    // reported as 5.
    f.envelope.arrivedAt =
        QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC).addSecs(minutes * 60);
    f.serverId = kServer;
    f.body = lw::EncodedText(body, body.toUtf8(), u"UTF-8"_qs);
    messages->store(netmailId, lw::IncomingMessage(f));
  }
  // A letter that passes as the areafix robot's: its name as the sender and the server's uplink as
  // the address.
  void robot(int minutes, const QString& subject, const QString& body) {
    mail(minutes, u"AreaFix"_qs, u"2:5020/1"_qs, subject, body);
  }

  // Builds the server and the source anew for each scan, so a case has to set productCode before
  // calling this.
  SubscriptionCatalogue scan() {
    lw::ServerConfig::Fields f = ftnServer().fields();
    f.uplinkProductCode = productCode;
    lw::AreafixSubscriptionSource source(lw::ServerConfig(f), storage, en(),
                                         [this] { return services(); });
    return runTask(source.load());
  }
};

// keys | partial | localOnly | minutes of the reply (or "-")
std::string summary(const SubscriptionCatalogue& c) {
  // Puts a catalogue on one line so that a case can state it as text. Two areas from a full reply
  // at minute 1 read "AREA.ONE,AREA.TWO | full | reply | 1".
  QStringList keys;
  for (const SubscriptionEntry& e : c.entries) keys << e.key;
  QString date = u"-"_qs;
  if (c.replyDate) {
    date = QString::number(
        QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC).secsTo(*c.replyDate) / 60);
  }
  return (keys.join(u',') + u" | "_qs + (c.partial ? u"partial"_qs : u"full"_qs) + u" | "_qs +
          (c.localOnly ? u"local"_qs : u"reply"_qs) + u" | "_qs + date)
      .toStdString();
}

// The complete listing that most reply cases start from. Under the subject below it counts as a
// full list, while the same kind of text under "Query request" is only partial.
const QString kList = u"AREA.ONE First area\nAREA.TWO Second area\n"_qs;
const QString kListSubject = u"List request"_qs;

TEST(SubscriptionSources, CatalogueChoice) {
  struct Case {
    const char* what;
    std::function<void(World&)> setUp;
    std::string expected;
  };
  // Added out of order and in mixed case to test the sorting. The dupes group must not appear in
  // any expected list, since only echoes can be subscribed to.
  auto echoes = [](World& w) {
    w.groups->add(group(u"b.local"_qs));
    w.groups->add(group(u"A.TEST"_qs));
    w.groups->add(group(u"Dupes"_qs, GroupKind::dupes));
    w.groups->add(group(u"c.net"_qs));
  };
  const QList<Case> cases{
      {"no Netmail group: the local echoes in upper-case order", echoes,
       "A.TEST,b.local,c.net | full | local | -"},
      {"a Netmail group of another kind",
       [&](World& w) {
         // Named like the netmail group but of kind echo, so it is no source of replies and is
         // listed as an ordinary area. Its place shows the ordering: by plain character codes
         // NETMAIL would follow A.TEST, but with case folded it comes after c.net.
         echoes(w);
         w.groups->add(group(u"NETMAIL"_qs, GroupKind::echo));
       },
       "A.TEST,b.local,c.net,NETMAIL | full | local | -"},
      {"a newer %QUERY answer and an older %LIST answer",
       [](World& w) {
         // A full list beats a partial one even when it is older: the reply of minute 1 is chosen
         // over that of minute 5.
         w.netmailGroup();
         w.robot(1, kListSubject, kList);
         w.robot(5, u"Query request"_qs, u"AREA.ONE First area\n"_qs);
       },
       "AREA.ONE,AREA.TWO | full | reply | 1"},
      {"only partial replies: the newest",
       [](World& w) {
         // With no full list the newest partial reply is used alone; AREA.OLD from the earlier one
         // is not merged in.
         w.netmailGroup();
         w.robot(1, u"Query request"_qs, u"AREA.OLD Old\n"_qs);
         w.robot(3, u"Query request"_qs, u"AREA.NEW New\n"_qs);
       },
       "AREA.NEW | partial | reply | 3"},
      {"unknown class, every entry subscribed: partial",
       [](World& w) {
         // The subject does not tell what was asked, so the entries decide. When all are marked
         // with "+", the reply may be a list of subscribed areas only, so it cannot be taken as
         // complete.
         w.netmailGroup();
         w.robot(2, u"Re:"_qs, u"+ AREA.ONE First\n+ AREA.TWO Second\n"_qs);
       },
       "AREA.ONE,AREA.TWO | partial | reply | 2"},
      {"unknown class, one entry available: full",
       [](World& w) {
         // A single line without "+" shows that the reply also lists areas not subscribed to, so
         // it is taken as the full list.
         w.netmailGroup();
         w.robot(2, u"Re:"_qs, u"+ AREA.ONE First\n  AREA.TWO Second\n"_qs);
       },
       "AREA.ONE,AREA.TWO | full | reply | 2"},
      {"an explicitly empty listing counts",
       [](World& w) {
         // LOCAL.ECHO is there to be left out. The robot did answer, with an empty list, so the
         // source must not fall back to the local groups as it does without a Netmail group.
         w.netmailGroup();
         w.groups->add(group(u"LOCAL.ECHO"_qs));
         w.productCode = 0xFEFE;
         w.mail(4, u"AreaFix"_qs, u"2:5020/1"_qs, {},
                u"Command: %LIST\n Result: List of all areas:\n"_qs);
       },
       " | full | reply | 4"},
      {"nothing at all: the empty catalogue", [](World& w) { w.netmailGroup(); },
       " | full | reply | -"},
      {"a letter from a person and another node's robot are passed over",
       [](World& w) {
         // Both later letters fail one test each: the first is from the uplink but not from the
         // robot, the second is from a robot at another address. The older real answer stays
         // chosen.
         w.netmailGroup();
         w.robot(1, kListSubject, kList);
         w.mail(5, u"John Smith"_qs, u"2:5020/1"_qs, u"Hello"_qs, u"AREA.BAD Not an area\n"_qs);
         w.mail(6, u"AreaFix"_qs, u"2:5030/7"_qs, kListSubject, u"AREA.ELSE Elsewhere\n"_qs);
       },
       "AREA.ONE,AREA.TWO | full | reply | 1"},
      {"the sysop signing with the robot's name in the subject counts",
       [](World& w) {
         // The sender's name is a person's, but the address is the uplink's and the subject names
         // the robot. That is enough, and being newer it wins over the list of minute 1.
         w.netmailGroup();
         w.robot(1, kListSubject, kList);
         w.mail(5, u"Hub Sysop"_qs, u"2:5020/1"_qs, u"AreaFix"_qs, u"AREA.SYSOP Hub list\n"_qs);
       },
       "AREA.SYSOP | full | reply | 5"},
  };
  for (const Case& c : cases) {
    // A new World for each case, so groups and letters do not carry over.
    World w;
    c.setUp(w);
    EXPECT_EQ(summary(w.scan()), c.expected) << c.what;
  }
}

TEST(SubscriptionSources, ListReplyCarriesDescriptionsAndStatus) {
  World w;
  w.netmailGroup();
  w.robot(1, kListSubject, kList);
  const SubscriptionCatalogue c = w.scan();
  // A full list from the uplink may overwrite descriptions already stored, where other sources
  // only fill in missing ones.
  EXPECT_TRUE(c.replaceDescriptions);
  EXPECT_EQ(c.descriptions.value(u"AREA.ONE"_qs), u"First area"_qs);
  ASSERT_EQ(c.entries.size(), 2);
  EXPECT_EQ(c.entries[0].description, u"First area"_qs);
  EXPECT_TRUE(c.entries[0].areafixStatus.has_value());
}

TEST(SubscriptionSources, PreloadedReplyAndFirstTicks) {
  World w;
  // Given the entries of a reply that is already open, the source shows those and does not search
  // the netmail. The other two arguments are the lines that were not understood and the
  // descriptions.
  lw::AreafixSubscriptionSource opened(
      ftnServer(), w.storage, en(), {},
      QList<lw::AreafixEntry>{{u"A.ONE"_qs, u"One"_qs, lw::AreafixAreaStatus::subscribed}},
      {u"Bad password"_qs}, {{u"A.ONE"_qs, u"One"_qs}});
  EXPECT_FALSE(opened.canRefresh());
  EXPECT_FALSE(opened.confirmsRemoval());
  const SubscriptionCatalogue c = runTask(opened.load());
  // A single opened reply may fill in missing descriptions but not replace those already stored.
  EXPECT_FALSE(c.replaceDescriptions);
  EXPECT_EQ(c.otherLines, QStringList{u"Bad password"_qs});
  EXPECT_EQ(c.entries.value(0).key, u"A.ONE"_qs);

  // Built with the same empty services as the source above, so the opposite answers come only from
  // the lack of preloaded entries.
  lw::AreafixSubscriptionSource scanning(ftnServer(), w.storage, en(), {});
  EXPECT_TRUE(scanning.canRefresh());
  EXPECT_TRUE(scanning.confirmsRemoval());
  using S = lw::AreafixAreaStatus;
  // Status, whether a local group exists, and the expected tick. What the uplink said wins:
  // subscribed is ticked even without a local group, and available or rejected is not ticked even
  // with one. Only an unknown or absent status falls back to the local group.
  const QList<std::tuple<std::optional<S>, bool, bool>> rows{
      {S::subscribed, false, true}, {S::available, true, false}, {S::rejected, true, false},
      {S::unknown, true, true},     {S::unknown, false, false},  {std::nullopt, true, true},
      {std::nullopt, false, false},
  };
  for (const auto& [status, local, first] : rows) {
    SubscriptionEntry e{.key = u"X"_qs, .name = u"X"_qs, .areafixStatus = status};
    EXPECT_EQ(scanning.initiallyChecked(e, local), first);
  }
}

TEST(SubscriptionSources, RefreshQueuesList) {
  World w;
  lw::AreafixSubscriptionSource source(ftnServer(), w.storage, en(), [&] { return w.services(); });
  // Refreshing fetches nothing by itself. It queues a %LIST request, asks for an exchange with the
  // server and tells the user to wait, because the answer arrives later as netmail.
  runTask(source.refresh({.show = w.show()}));
  ASSERT_EQ(w.compose->areafixCalls.size(), 1);
  EXPECT_EQ(w.compose->areafixCalls[0].request.commands, QStringList{u"%LIST"_qs});
  EXPECT_EQ(w.sends, QList<qint64>{kServer});
  EXPECT_EQ(w.shown,
            QStringList{u"Available areas — areafix queued; reply on the next mail exchange"_qs});
}

TEST(SubscriptionSources, ImapCatalogue) {
  struct Case {
    // `stored` is the layout the fetch should be asked with, `served` the one it answers with.
    // `discovered` tells whether that layout came from the server, and `merged` whether it should
    // be saved.
    lw::ImapFolderLayout stored;
    lw::ImapFolderLayout served;
    bool discovered;
    QString path;
    QString name;
    QStringList segments;
    bool merged;
  };
  const auto own = lw::ImapFolderLayout::defaultLayout();
  const auto sbbs = lw::ImapFolderLayout::detectedSynchronet();
  // In the default layout the "Echoes/" root is cut from the name. Without discovery the rest is
  // split at slashes and dots, so fidonet/RU.GENERAL gives three segments; with discovery
  // fido.test stays whole. In the Synchronet layout the name is the full path, and an undiscovered
  // Main|General is split at the bar.
  const QList<Case> cases{
      {own, own, true, u"Echoes/fido.test"_qs, u"fido.test"_qs, {u"fido.test"_qs}, false},
      {own,
       own,
       false,
       u"Echoes/fidonet/RU.GENERAL"_qs,
       u"fidonet/RU.GENERAL"_qs,
       {u"fidonet"_qs, u"RU"_qs, u"GENERAL"_qs},
       false},
      {own,
       sbbs,
       true,
       u"Echoes/fido.test"_qs,
       u"Echoes/fido.test"_qs,
       {u"Echoes/fido.test"_qs},
       true},
      {own,
       sbbs,
       false,
       u"Main|General"_qs,
       u"Main|General"_qs,
       {u"Main"_qs, u"General"_qs},
       false},
  };
  for (const Case& c : cases) {
    World w;
    // Empty at the start, so the fetch is asked with the default layout in every row.
    auto states = std::make_shared<States>();
    QList<lw::ImapFolderLayout> asked;
    lw::ImapFolderCatalogFetch fetch =
        [&](lw::ServerConfig, lw::ImapFolderLayout stored) -> QCoro::Task<lw::ImapFolderCatalogue> {
      asked << stored;
      lw::ImapFolderCatalogue catalogue{.folders = {}, .layout = c.served};
      catalogue.folders.append(lw::ImapFolderInfo{.path = c.path});
      catalogue.discovered = c.discovered;
      co_return catalogue;
    };
    auto source =
        lw::CatalogueSubscriptionSource::imap(fetch, w.groups, serverOf(ServerKind::imap), states);
    const SubscriptionCatalogue cat = runTask(source->load());
    ASSERT_EQ(cat.entries.size(), 1);
    EXPECT_EQ(cat.entries[0].key, c.path);
    EXPECT_EQ(cat.entries[0].name, c.name) << c.path.toStdString();
    EXPECT_EQ(cat.entries[0].segments, c.segments);
    EXPECT_EQ(asked, QList<lw::ImapFolderLayout>{c.stored});
    // Two conditions are needed for a save. The first row is discovered but equals the stored
    // layout, and the last differs but was not discovered; neither may write. Only the third row
    // meets both.
    EXPECT_EQ(states->saves, c.merged ? 1 : 0) << c.path.toStdString();
    if (c.merged) {
      ASSERT_TRUE(states->stored.count(kServer));
      // Read back through the sync state's transport data, where later loads look for the layout.
      EXPECT_EQ(lw::imapFolderLayout(states->stored.at(kServer).transportData()), c.served);
    }
  }
}

TEST(SubscriptionSources, NntpCatalogueAndApply) {
  World w;
  // Already present, so subscribing to it again has to fail below.
  w.groups->add(group(u"fido7.exists"_qs));
  lw::NewsgroupCatalogFetch fetch = [](lw::ServerConfig) -> QCoro::Task<QList<lw::NewsgroupInfo>> {
    // Built before co_return: an initializer list there does not survive GCC's coroutines.
    QList<lw::NewsgroupInfo> list;
    // The description is only spaces and must not reach the map; the next one is expected with its
    // outer spaces trimmed.
    list.append({u"fido7.exists"_qs, u"  "_qs, 12, false});
    list.append({u"fido7.new"_qs, u" New group "_qs, 300, true});
    co_return list;
  };
  auto source = lw::CatalogueSubscriptionSource::nntp(fetch, w.groups, serverOf(ServerKind::nntp));
  const SubscriptionCatalogue c = runTask(source->load());
  ASSERT_EQ(c.entries.size(), 2);
  EXPECT_EQ(c.entries[1].count, 300);
  EXPECT_TRUE(c.entries[1].countEstimated);
  EXPECT_EQ(c.descriptions, (QMap<QString, QString>{{u"fido7.new"_qs, u"New group"_qs}}));
  EXPECT_FALSE(source->canRefresh());
  EXPECT_TRUE(source->initiallyChecked(c.entries[0], true));

  lw::SubscriptionChanges changes;
  // The first name differs from the existing group only in case and still counts as the same. Its
  // failure is reported under the name as given and does not stop the second group from being
  // created.
  changes.subscribe = {u"FIDO7.EXISTS"_qs, u"fido7.new"_qs};
  changes.descriptions = c.descriptions;
  // The empty screen link is enough here because nothing is to be deleted.
  const lw::SubscriptionApplyReport r = runTask(source->apply({}, changes));
  EXPECT_EQ(r.created, 1);
  ASSERT_EQ(r.failures.size(), 1);
  EXPECT_TRUE(r.failures.value(u"FIDO7.EXISTS"_qs).contains(u"already exists"_qs));
  const auto made = runTask(w.groups->getByName(kServer, u"fido7.new"_qs));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->description(), u"New group"_qs);
  // A news server is subscribed to locally, so no areafix request may be written.
  EXPECT_TRUE(w.compose->areafixCalls.isEmpty());
}

TEST(SubscriptionSources, AreafixApply) {
  World w;
  const qint64 gone = w.groups->add(group(u"OLD.AREA"_qs));
  lw::AreafixSubscriptionSource source(ftnServer(), w.storage, en(), [&] { return w.services(); });
  QList<QStringList> deleted;
  // Stands in for the screen's own deletion. It records the names and reports them as deleted but
  // leaves the repository alone, so OLD.AREA is still stored when the same changes are applied
  // again.
  lw::SubscriptionScreenLink link{
      .shown = [] { return true; },
      .deleteGroups = [&](QList<Group> gs) -> QCoro::Task<lw::GroupDeleteReport> {
        QStringList names;
        for (const Group& g : gs) names << g.name();
        deleted << names;
        lw::GroupDeleteReport report;
        report.deleted = names;
        co_return report;
      }};
  // subscribe and unsubscribe go to the uplink as one areafix request, while create and remove
  // concern the local groups. One area therefore appears in two lists.
  lw::SubscriptionChanges changes;
  changes.subscribe = {u"NEW.AREA"_qs};
  changes.unsubscribe = {u"OLD.AREA"_qs};
  changes.create = {u"NEW.AREA"_qs};
  changes.remove = {*runTask(w.groups->getById(gone))};
  // The key is in lower case on purpose: it has to meet NEW.AREA without regard to case.
  changes.descriptions = {{u"new.area"_qs, u"Brand new"_qs}};
  lw::SubscriptionApplyReport r = runTask(source.apply(link, changes));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(std::tuple(r.created, r.subscribed, r.unsubscribed, r.deleted), std::tuple(1, 1, 1, 1));
  EXPECT_EQ(deleted, QList<QStringList>{{u"OLD.AREA"_qs}});
  ASSERT_EQ(w.compose->areafixCalls.size(), 1);
  EXPECT_EQ(w.compose->areafixCalls[0].request.subscribe, QStringList{u"NEW.AREA"_qs});
  EXPECT_EQ(w.compose->areafixCalls[0].request.unsubscribe, QStringList{u"OLD.AREA"_qs});
  EXPECT_EQ(runTask(w.groups->getByName(kServer, u"NEW.AREA"_qs))->description(), u"Brand new"_qs);
  // One exchange carries both the subscription and the removal.
  EXPECT_EQ(w.sends, QList<qint64>{kServer});

  // A queueing failure is the report's error, and nothing is deleted.
  deleted.clear();
  w.sends.clear();
  // Makes the compose service refuse. Deletion has to wait for the queueing: a group deleted
  // without its unsubscribe request would still be sent by the uplink. No exchange is asked for
  // either, since there is nothing to carry.
  w.compose->failAreafixWith = u"Server Fido has no FTN identity/uplink"_qs;
  r = runTask(source.apply(link, changes));
  EXPECT_EQ(r.error, u"Server Fido has no FTN identity/uplink"_qs);
  EXPECT_TRUE(deleted.isEmpty());
  EXPECT_TRUE(w.sends.isEmpty());

  // Only creating: no request, no exchange.
  w.compose->failAreafixWith.reset();
  // Counted here and not assumed, so only a request added by the next call would fail the check.
  const auto calls = w.compose->areafixCalls.size();
  EXPECT_FALSE(runTask(
      lw::applyAreafixPicks(w.services(), *w.groups, kServer, {u"ONLY.LOCAL"_qs}, {}, {}, {})));
  EXPECT_EQ(w.compose->areafixCalls.size(), calls);
  // Looked up in lower case, though it was created as ONLY.LOCAL.
  EXPECT_TRUE(runTask(w.groups->getByName(kServer, u"only.local"_qs)));
}

TEST(AddArea, Table) {
  const auto own = lw::ImapFolderLayout::defaultLayout();
  const auto sbbs = lw::ImapFolderLayout::detectedSynchronet();
  struct Case {
    ServerKind kind;
    lw::ImapFolderLayout layout;
    QString typed;
    bool subscribe;
    bool withCompose;
    QString stored;  // "" when nothing is stored
    QStringList shown;
    QStringList queued;
  };
  const QString invalid = u"Area tags are printable characters, no spaces"_qs;
  // FTN tags are trimmed and put in upper case; newsgroup names are trimmed but keep their case. A
  // space inside either is refused, yet one inside a Synchronet folder such as "General Chat" is
  // allowed. The last row still stores its group without a compose service, but queues nothing and
  // shows nothing.
  const QList<Case> cases{
      {ServerKind::ftn, own, u"  ru.test "_qs, false, true, u"RU.TEST"_qs, {}, {}},
      {ServerKind::ftn,
       own,
       u"ru.new"_qs,
       true,
       true,
       u"RU.NEW"_qs,
       {u"Subscribe RU.NEW — areafix queued; reply on the next mail exchange"_qs},
       {u"RU.NEW"_qs}},
      {ServerKind::ftn, own, u"ru test"_qs, true, true, {}, {invalid}, {}},
      {ServerKind::ftn, own, u"   "_qs, true, true, {}, {invalid}, {}},
      {ServerKind::nntp, own, u" fido7.Ru.Golded "_qs, false, true, u"fido7.Ru.Golded"_qs, {}, {}},
      {ServerKind::nntp, own, u"fido7 ru"_qs, false, true, {}, {invalid}, {}},
      {ServerKind::imap,
       own,
       u"Other/fidonet/RU.TEST"_qs,
       false,
       true,
       {},
       {u"IMAP areas are folder paths: Echoes/<network>/<tag>"_qs},
       {}},
      {ServerKind::imap,
       own,
       u"Echoes/fidonet/RU.TEST"_qs,
       false,
       true,
       u"Echoes/fidonet/RU.TEST"_qs,
       {},
       {}},
      {ServerKind::imap,
       sbbs,
       u""_qs,
       false,
       true,
       {},
       {u"Synchronet areas are folders: <group>|<sub-board> (not INBOX)"_qs},
       {}},
      {ServerKind::imap,
       sbbs,
       u"Local|General Chat"_qs,
       false,
       true,
       u"Local|General Chat"_qs,
       {},
       {}},
      {ServerKind::ftn,
       own,
       u"existing.area"_qs,
       true,
       true,
       {},
       {u"EXISTING.AREA already exists"_qs},
       {}},
      {ServerKind::ftn, own, u"no.compose"_qs, true, false, u"NO.COMPOSE"_qs, {}, {}},
  };
  for (const Case& c : cases) {
    World w;
    // Present in every case: the row that types existing.area meets it whatever the case of the
    // letters, and the others use it as the base of the row count.
    w.groups->add(group(u"Existing.Area"_qs));
    lw::AreafixServices services = w.services();
    // Resets only the copy; w.compose stays and can still be asked what was queued.
    if (!c.withCompose) services.compose.reset();
    runTask(lw::createNewArea(services, w.groups, en(), w.show(), kServer, c.kind, c.layout,
                              {.name = c.typed, .subscribe = c.subscribe}));
    const std::string what = c.typed.toStdString();
    EXPECT_EQ(w.shown, c.shown) << what;
    // One row means that only the group added above is there, so a refused name left nothing half
    // stored.
    EXPECT_EQ(w.groups->rows().size(), c.stored.isEmpty() ? 1 : 2) << what;
    if (!c.stored.isEmpty()) {
      const Group made = w.groups->rows().last();
      EXPECT_EQ(made.name(), c.stored) << what;
      EXPECT_EQ(made.kind(), GroupKind::echo);
      EXPECT_TRUE(made.subscribed() && made.visible());
    }
    QStringList queued;
    for (const auto& call : w.compose->areafixCalls) queued << call.request.subscribe;
    // Compared in every row, so a refused or existing area is also shown to send no request.
    EXPECT_EQ(queued, c.queued) << what;
  }
}

TEST(AddArea, CapturedServicesOutliveTheScreen) {
  // The flow keeps what it captured: the request and the exchange still happen when everything
  // the screen held has gone.
  auto w = std::make_unique<World>();
  // Second owners of the fakes, so the results can be read once the World is destroyed.
  auto compose = w->compose;
  auto groups = w->groups;
  QList<qint64> sends;
  QStringList shown;
  lw::AreafixServices services{compose, [&](qint64 id) { sends << id; }};
  // The callback that shows messages is a temporary, gone at the end of this statement. Like the
  // services, it has to be held by the flow itself and not by reference.
  auto running = lw::createNewArea(services, groups, en(), [&](const QString& t) { shown << t; },
                                   kServer, ServerKind::ftn, lw::ImapFolderLayout::defaultLayout(),
                                   {.name = u"late.area"_qs, .subscribe = true});
  // Both go before the task is awaited. A flow that kept references to them would use destroyed
  // objects from here on.
  w.reset();
  services = {};
  runTask(std::move(running));
  ASSERT_EQ(compose->areafixCalls.size(), 1);
  EXPECT_EQ(sends, QList<qint64>{kServer});
  EXPECT_EQ(shown.size(), 1);
}

TEST(GroupDescriptions, Learn) {
  struct Case {
    bool replace;
    QString before;  // of RU.TEST
    QMap<QString, QString> map;
    int changed;
    QString after;
  };
  // Without `replace` only an empty description is filled; with it another text is overwritten,
  // but an equal or blank one causes no write. `changed` counts writes, so two spellings of one
  // area count once. QMap goes through its keys in order, capitals first, so "One" is written
  // before "Two" is looked at and kept.
  const QList<Case> cases{
      {false, {}, {{u"ru.test"_qs, u" Russian test "_qs}}, 1, u"Russian test"_qs},
      {false, u"Mine"_qs, {{u"RU.TEST"_qs, u"Theirs"_qs}}, 0, u"Mine"_qs},
      {true, u"Mine"_qs, {{u"RU.TEST"_qs, u"Theirs"_qs}}, 1, u"Theirs"_qs},
      {true, u"Same"_qs, {{u"RU.TEST"_qs, u"Same"_qs}}, 0, u"Same"_qs},
      {true, u"Old"_qs, {{u"RU.TEST"_qs, u"   "_qs}}, 0, u"Old"_qs},
      // Two spellings of one name: the second compares against the text the first wrote.
      {true, {}, {{u"RU.TEST"_qs, u"One"_qs}, {u"ru.test"_qs, u"One"_qs}}, 1, u"One"_qs},
      {false, {}, {{u"RU.TEST"_qs, u"One"_qs}, {u"ru.test"_qs, u"Two"_qs}}, 1, u"One"_qs},
      // Netmail, special and filter groups are never described.
      {true, {}, {{u"Netmail"_qs, u"x"_qs}, {u"Dupes"_qs, u"x"_qs}, {u"Mine"_qs, u"x"_qs}}, 0, {}},
  };
  for (const Case& c : cases) {
    lw::testing::FakeGroupRepository groups;
    const qint64 id = groups.add(group(u"RU.TEST"_qs, GroupKind::echo, c.before));
    // These carry the very names offered in the last row, so only their kind can keep them from
    // being described.
    groups.add(group(u"Netmail"_qs, GroupKind::netmail));
    groups.add(group(u"Dupes"_qs, GroupKind::dupes));
    groups.add(group(u"Mine"_qs, GroupKind::filter));
    EXPECT_EQ(runTask(lw::learnGroupDescriptions(groups, kServer, c.map, c.replace)), c.changed);
    EXPECT_EQ(runTask(groups.getById(id))->description(), c.after);
    for (const Group& g : groups.rows()) {
      if (g.kind() != GroupKind::echo) {
        EXPECT_EQ(g.description(), QString());
      }
    }
  }
  EXPECT_EQ(lw::catalogueDescription({}, u"X"_qs), QString());
  // The names are matched with the key's outer spaces trimmed and case ignored; an unmatched name
  // gives an empty text, as the next check shows.
  EXPECT_EQ(lw::catalogueDescription({{u" ru.test "_qs, u"T"_qs}}, u"RU.TEST"_qs), u"T"_qs);
  EXPECT_EQ(lw::catalogueDescription({{u"A"_qs, u"T"_qs}}, u"B"_qs), QString());
}

}  // namespace subscriptions_test
