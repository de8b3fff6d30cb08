// The widget-free rules of the nodelist screens: history links, refusal wording, the node card's
// texts, actions, netmail servers and targets, the browser's offered networks and rows, and the
// network editor's checks and the network it saves.
#include <QUrl>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/nodelist/nodelist_browser_logic.h"
#include "backend/nodelist/nodelist_card_logic.h"
#include "backend/nodelist/nodelist_history.h"
#include "backend/nodelist/nodelist_network_form.h"
#include "nodelist/index.h"
#include "nodelist/parser.h"

namespace lw {
namespace nodelist_screens_logic_test {

// The expected texts below are English literals, so the locale is fixed here and does not depend
// on the machine's language. Where a test cares only which string is chosen, it takes the expected
// text from en() as well.
const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// Builds a fully filled entry so that a test names only the fields it cares about. The underscores
// are the nodelist's way to write spaces; the card tests expect them shown as spaces, as in "Some
// BBS".
NodelistEntry entry(FtnAddress address, NodelistEntryKind kind,
                    std::function<void(NodelistEntry::Fields&)> edit = {}) {
  NodelistEntry::Fields f;
  f.address = address;
  f.kind = kind;
  f.systemName = QStringLiteral("Some_BBS");
  f.location = QStringLiteral("Moscow_RU");
  f.sysopName = QStringLiteral("Ivan_Petrov");
  f.phone = QStringLiteral("-Unpublished-");
  // An address without a zone gives zone 0 here, so a test that needs a real zone must pass one in
  // the address.
  f.zone = address.zone().value_or(0);
  f.hostNet = address.net();
  // This raw line is fixed: it follows neither the address nor the edit, so it can disagree with
  // the other fields.
  f.raw = QStringLiteral(",99,Some_BBS,Moscow_RU,Ivan_Petrov,-Unpublished-,300,CM");
  // The edit runs after the defaults and before the entry is built, so it can override each of
  // them.
  if (edit) edit(f);
  return NodelistEntry(f);
}

// The network starts with no current file, which keeps it out of the browser's offered list until
// an edit sets one. Only fidonet gets a display name that differs from its domain.
NodelistNetwork network(const QString& domain,
                        std::function<void(NodelistNetwork::Fields&)> edit = {}) {
  NodelistNetwork::Fields f;
  f.domain = domain;
  f.displayName = domain == QStringLiteral("fidonet") ? QStringLiteral("FidoNet") : domain;
  f.defaultZone = 2;
  if (edit) edit(f);
  return NodelistNetwork(f);
}

// The domain goes into the server's own node address, and that is what the netmail server choice
// is tested on. With nullopt the server names no network at all.
ServerConfig ftnServer(qint64 id, std::optional<QString> domain, bool active = true) {
  ServerConfig::Fields f;
  f.id = id;
  f.name = QStringLiteral("Server ") + QString::number(id);
  f.kind = ServerKind::ftn;
  f.active = active;
  f.identity = NodeIdentity(FtnAddress(2, 5020, 1, 7, domain));
  return ServerConfig(f);
}

TEST(NodelistHistory, OnlyHttpsBasesWithAHostAndLinksInsideTheBasePath) {
  // A custom base is refused when it is plain http, blank, or has no host. Each refusal is an
  // empty result, not an exception.
  EXPECT_FALSE(nodelistHistoryBase(NodelistHistorySite::custom, QStringLiteral("http://a.org")));
  EXPECT_FALSE(nodelistHistoryBase(NodelistHistorySite::custom, QStringLiteral("   ")));
  EXPECT_FALSE(nodelistHistoryBase(NodelistHistorySite::custom, QStringLiteral("https://")));
  // The two built-in sites need no custom address, so a null string still gives a base.
  ASSERT_TRUE(nodelistHistoryBase(NodelistHistorySite::communitySite, QString()));
  ASSERT_TRUE(nodelistHistoryBase(NodelistHistorySite::mirrorSite, QString()));
  // The spaces around the address must be trimmed, and its query must survive into the links built
  // from it.
  const auto base =
      nodelistHistoryBase(NodelistHistorySite::custom, QStringLiteral(" https://h.org/dir?x=1 "));
  ASSERT_TRUE(base);
  const FtnAddress node(2, 5020, 1, 3, QStringLiteral("fidonet"));
  // The node path goes between the base path and the query: /dir plus /node/2/5020/1, then ?x=1.
  // The point number 3 and the domain do not appear in the link.
  EXPECT_EQ(nodelistHistoryUri(*base, node).toString(),
            QStringLiteral("https://h.org/dir/node/2/5020/1?x=1"));
  // A base path that ends in a slash must not give a double slash before "node".
  EXPECT_EQ(nodelistHistoryUri(QUrl(QStringLiteral("https://h.org/dir/")), node).path(),
            QStringLiteral("/dir/node/2/5020/1"));
  // A base without a path still gets the leading slash, and its port is kept.
  EXPECT_EQ(nodelistHistoryUri(QUrl(QStringLiteral("https://h.org:8443")), node).toString(),
            QStringLiteral("https://h.org:8443/node/2/5020/1"));
}

TEST(NodelistTexts, RefusalReasonsAndKinds) {
  using G = NodelistGateFailure;
  // Each gate failure is paired with its exact English wording, so a reworded or swapped string
  // fails here.
  const std::vector<std::pair<G, const char*>> reasons{
      {G::unreadable, "the file could not be unpacked or parsed"},
      {G::nodediff, "it is a NODEDIFF, not a nodelist"},
      {G::capReached, "too many entries"},
      {G::noIssue, "no day number"},
      {G::noEntries, "no entries"},
      {G::notNewer, "not newer than the installed issue"},
      {G::integrity, "the header CRC does not match"},
      {G::shape, "far fewer entries than the installed issue"},
      {G::noZoneLine, "no Zone line"}};
  for (const auto& [failure, text] : reasons)
    EXPECT_EQ(nodelistReasonLabel(en(), failure), QString::fromUtf8(text));
  // Several reasons are joined with a comma and a space, in the order they are given.
  EXPECT_EQ(nodelistReasonsText(en(), {G::notNewer, G::integrity}),
            QStringLiteral("not newer than the installed issue, the header CRC does not match"));
  const FtnAddress a(2, 5020, 1);
  EXPECT_EQ(nodelistKindLabel(en(), entry(a, NodelistEntryKind::host)), en().nodelistKindHost());
  // An entry of an unrecognised kind shows its keyword in brackets, and a question mark when it
  // has none.
  EXPECT_EQ(nodelistKindLabel(en(), entry(a, NodelistEntryKind::other)),
            QStringLiteral("Entry (?)"));
  EXPECT_EQ(nodelistKindLabel(en(), entry(a, NodelistEntryKind::other,
                                          [](auto& f) { f.keyword = QStringLiteral("Boss"); })),
            QStringLiteral("Entry (Boss)"));
  // The issue number is a day of the year: January takes 31 days, so day 32 is 1 February.
  EXPECT_EQ(nodelistIsoDate(NodelistIssue(2024, 32)), QStringLiteral("2024-02-01"));
}

// The lookup asks for point 5 while the entry found is its boss node 9:999/99, and that difference
// is what viaBoss() reports.
TEST(NodelistCardLogic, AnUnlistedPointShowsItsBossAndWritesToTheSysop) {
  NodelistLookup lookup;
  lookup.address = FtnAddress(9, 999, 99, 5);
  lookup.entry = entry(FtnAddress(9, 999, 99), NodelistEntryKind::node);
  lookup.network = network(QStringLiteral("fidonet"));
  lookup.issue = NodelistIssue(2024, 5);
  ASSERT_TRUE(lookup.viaBoss());
  const NodelistCardView view = nodelistCardView(en(), lookup);
  // The title shows the address of the entry found, without the point. The subtitle is where the
  // point is named, so the reader can tell whose data this is.
  EXPECT_EQ(view.title, QStringLiteral("9:999/99  Some BBS"));
  EXPECT_EQ(view.subtitle, QStringLiteral("Node · Point 5 of 9:999/99"));
  EXPECT_EQ(view.issueNote, QStringLiteral("Nodelist issue 5 (2024-01-05) · FidoNet"));
  const Draft draft = nodelistNetmailDraft(lookup, 3, 30);
  // The listed sysop belongs to the boss node and may not be the point's user, so the letter goes
  // to the generic "Sysop". The address still keeps the point.
  EXPECT_EQ(draft.to().name(), QStringLiteral("Sysop"));
  EXPECT_EQ(draft.to().ftn()->format(), QStringLiteral("9:999/99.5"));
  EXPECT_EQ(draft.attrs(), 1);
  EXPECT_EQ(draft.serverId(), 3);
  EXPECT_EQ(draft.groupId(), 30);
  const AddressBookEntry book = nodelistAddressBookEntry(lookup);
  // The name stays empty for the same reason: the boss's sysop must not be saved as the owner of
  // the point's address.
  EXPECT_EQ(book.name(), QString());
  EXPECT_EQ(book.ftnAddress()->format(), QStringLiteral("9:999/99.5"));
  // The entry has no endpoints, so there is no host to connect to and the route stays normal.
  EXPECT_EQ(book.routeFlavor(), RouteFlavor::normal);

  // A listed node: its sysop, and with a binkp endpoint a direct route to its host.
  NodelistLookup node = lookup;
  // The requested address has no zone here. The draft must still read 9:999/99, with the zone
  // taken from the entry.
  node.address = FtnAddress(std::nullopt, 999, 99);
  node.entry = entry(FtnAddress(9, 999, 99), NodelistEntryKind::node, [](auto& f) {
    f.endpoints = {{NodelistProtocol::ibn, QStringLiteral("bbs.example.org"), 24554}};
  });
  EXPECT_EQ(nodelistNetmailDraft(node, 3, 30).to().name(), QStringLiteral("Ivan Petrov"));
  EXPECT_EQ(nodelistNetmailDraft(node, 3, 30).to().ftn()->format(), QStringLiteral("9:999/99"));
  EXPECT_EQ(nodelistAddressBookEntry(node).binkpHost(), QStringLiteral("bbs.example.org"));
  EXPECT_EQ(nodelistAddressBookEntry(node).routeFlavor(), RouteFlavor::direct);
}

// One lookup is changed step by step, so each assertion shows which missing part the subtitle
// names: the network, the installed issue, or the entry itself.
TEST(NodelistCardLogic, SubtitlesWithoutAnEntry) {
  NodelistLookup lookup;
  lookup.address = FtnAddress(2, 5020, 1, std::nullopt, QStringLiteral("othernet"));
  lookup.unknownDomain = QStringLiteral("othernet");
  EXPECT_EQ(nodelistCardView(en(), lookup).subtitle,
            QStringLiteral("No nodelist configured for @othernet"));
  EXPECT_EQ(nodelistCardView(en(), lookup).title, QStringLiteral("2:5020/1@othernet"));
  // Without an unknown domain or a network the card falls back to the general text that nothing is
  // installed.
  lookup.unknownDomain.reset();
  EXPECT_EQ(nodelistCardView(en(), lookup).subtitle, QStringLiteral("No nodelist installed"));
  lookup.network = network(QStringLiteral("fidonet"));
  EXPECT_EQ(nodelistCardView(en(), lookup).subtitle, QStringLiteral("Not in the FidoNet nodelist"));
  // 2024 is a leap year, so June ends on day 182 and day 200 is 18 July.
  lookup.issue = NodelistIssue(2024, 200);
  EXPECT_EQ(nodelistCardView(en(), lookup).subtitle,
            QStringLiteral("Not in the FidoNet nodelist (issue 200, 2024-07-18)"));
  // With no entry there are no facts to list, and the shared text shrinks to the address alone.
  EXPECT_TRUE(nodelistCardView(en(), lookup).facts.isEmpty());
  EXPECT_EQ(nodelistShareText(en(), lookup), QStringLiteral("2:5020/1@othernet"));
}

TEST(NodelistCardLogic, FactsShareTextAndHierarchy) {
  NodelistLookup lookup;
  lookup.address = FtnAddress(2, 5020, 1);
  lookup.network = network(QStringLiteral("fidonet"));
  // The assumed zone and the other networks each add a note, in that order. Both are checked
  // together below.
  lookup.zoneAssumed = true;
  lookup.alsoIn = {network(QStringLiteral("fsxnet")), network(QStringLiteral("amiganet"))};
  // The entry fills every optional fact at once, so the full order of the card can be checked. The
  // Down kind also drives the warning band.
  lookup.entry = entry(FtnAddress(2, 5020, 1), NodelistEntryKind::down, [](auto& f) {
    f.speed = 33600;
    f.region = 50;
    f.hub = 100;
    f.flags = {QStringLiteral("CM"), QStringLiteral("IBN")};
    f.userFlags = {QStringLiteral("ENC")};
    // An IPv6 host has to be put in brackets before the port, otherwise ::1:24554 could not be
    // told apart from a longer address.
    f.endpoints = {{NodelistProtocol::ibn, QStringLiteral("::1"), 24554},
                   {NodelistProtocol::itn, QStringLiteral("bbs.org"), 23}};
  });
  const NodelistCardView view = nodelistCardView(en(), lookup);
  EXPECT_EQ(view.band, NodelistCardBand::down);
  EXPECT_EQ(view.bandText,
            QStringLiteral("Listed as Down: mail may not be sent or routed to this node"));
  EXPECT_EQ(view.notes, (QStringList{en().nodelistCardZoneAssumed(),
                                     QStringLiteral("Also listed in fsxnet, amiganet")}));
  // A fact carries either one value or a list of items, so the items are joined with a bar to
  // compare both forms as plain strings.
  QStringList labels, values;
  for (const NodelistCardFact& fact : view.facts) {
    labels.append(fact.label);
    values.append(fact.value.isEmpty() ? fact.items.join(u'|') : fact.value);
  }
  EXPECT_EQ(labels, (QStringList{"Sysop", "Location", "Phone", "Speed", "Hierarchy", "Flags",
                                 "User flags", en().nodelistCardEndpoints()}));
  // The zone and net of the hierarchy come from the address given to entry(), the region and hub
  // from the edit. The phone loses the dashes around "Unpublished".
  EXPECT_EQ(values, (QStringList{"Ivan Petrov", "Moscow RU", "Unpublished", "33600",
                                 QString::fromUtf8("Zone 2 › Region 50 › Net 5020 › Hub 100"),
                                 "CM|IBN", "ENC", "binkp   [::1]:24554|telnet  bbs.org:23"}));
  // The share text leaves out the unpublished phone, user flags and speed.
  EXPECT_EQ(nodelistShareText(en(), lookup),
            QStringLiteral("2:5020/1 Some BBS\nSysop: Ivan Petrov\nLocation: Moscow RU\n"
                           "Flags: CM,IBN\nbinkp [::1]:24554\ntelnet bbs.org:23"));
  NodelistLookup listed = lookup;
  // The replacement entry is built anew and so has a real phone number but none of the flags
  // above. The newline in the expected text proves that the phone stands on its own line.
  listed.entry = entry(FtnAddress(2, 5020, 1), NodelistEntryKind::node,
                       [](auto& f) { f.phone = QStringLiteral("7-495-123"); });
  EXPECT_TRUE(nodelistShareText(en(), listed).contains(QStringLiteral("\nPhone: 7-495-123")));
  // Only the start of the hint is compared, so its explanation may be reworded. A flag without a
  // known meaning comes back unchanged.
  EXPECT_EQ(nodelistFlagHint(QStringLiteral("CM")).left(5), QString::fromUtf8("CM — "));
  EXPECT_EQ(nodelistFlagHint(QStringLiteral("ZZZ9")), QStringLiteral("ZZZ9"));
}

TEST(NodelistCardLogic, ActionsFollowTheNetworkTheServersAndTheHistorySite) {
  using K = NodelistCardActionKind;
  // Reduces the actions to their kinds, so that a comparison covers both which actions are offered
  // and their order.
  const auto kinds = [](const QList<NodelistCardAction>& actions) {
    QList<K> out;
    for (const auto& a : actions) out.append(a.kind);
    return out;
  };
  const std::optional<QUrl> base = QUrl(QStringLiteral("https://hist.org/x"));
  // A network with no configured nodelist gets no netmail server, even though a server without a
  // domain exists. History is left out too, although a base is given.
  NodelistLookup unknown;
  unknown.address = FtnAddress(2, 5020, 1, std::nullopt, QStringLiteral("othernet"));
  unknown.unknownDomain = QStringLiteral("othernet");
  EXPECT_TRUE(nodelistNetmailServers(unknown, {ftnServer(1, std::nullopt)}).isEmpty());
  EXPECT_EQ(kinds(nodelistCardActions(en(), unknown, false, base)),
            (QList<K>{K::addToAddressBook, K::copyAddress, K::share}));

  NodelistLookup fido;
  fido.address = FtnAddress(2, 5020, 1, 4);
  fido.network = network(QStringLiteral("fidonet"));
  fido.entry = entry(FtnAddress(2, 5020, 1), NodelistEntryKind::node);
  const QList<NodelistCardAction> all = nodelistCardActions(en(), fido, true, base);
  EXPECT_EQ(kinds(all), (QList<K>{K::writeNetmail, K::addToAddressBook, K::history, K::copyAddress,
                                  K::share, K::search}));
  // The long label names the host of the chosen site, while the short label leaves it out.
  EXPECT_EQ(all[2].label, QStringLiteral("History on hist.org"));
  EXPECT_EQ(all[2].shortLabel, QStringLiteral("History"));
  EXPECT_TRUE(all[0].primary && all[0].inBar);
  EXPECT_FALSE(all[3].inBar);
  // The history link drops the point 4 of the requested address, since the site's pages are per
  // node.
  EXPECT_EQ(nodelistCardHistoryUrl(fido, base)->toString(),
            QStringLiteral("https://hist.org/x/node/2/5020/1"));
  // No history without a base or on another network.
  EXPECT_FALSE(kinds(nodelistCardActions(en(), fido, true, std::nullopt)).contains(K::history));
  // The same node, servers flag and history base, but another network: the change of network alone
  // removes the history action.
  NodelistLookup fsx = fido;
  fsx.network = network(QStringLiteral("fsxnet"));
  EXPECT_FALSE(kinds(nodelistCardActions(en(), fsx, true, base)).contains(K::history));
  // The colon and slash of the address are percent-encoded to keep them inside the query value.
  // Unlike the history link, the search keeps the point.
  EXPECT_EQ(nodelistSearchLocation(fido),
            QStringLiteral("/nodelist?domain=fidonet&q=2%3A5020%2F1.4"));

  // Netmail servers: active FTN servers of the network (or a sub-domain of it).
  const QList<ServerConfig> servers{ftnServer(1, std::nullopt), ftnServer(2, "fsxnet"),
                                    ftnServer(3, "FidoNet.ru"), ftnServer(4, std::nullopt, false)};
  QList<qint64> ids;
  for (const auto& s : nodelistNetmailServers(fido, servers)) ids.append(s.id());
  // Server 1 has no domain and counts as FidoNet, and server 3 matches as a sub-domain whatever
  // its case. Server 2 is on another network and server 4 is inactive.
  EXPECT_EQ(ids, (QList<qint64>{1, 3}));
  ids.clear();
  for (const auto& s : nodelistNetmailServers(fsx, servers)) ids.append(s.id());
  // A server without a domain does not count for fsxnet, so only an explicit match is left.
  EXPECT_EQ(ids, (QList<qint64>{2}));
  // With neither a network nor an unknown domain there is nothing to filter by, so the three
  // active servers all qualify.
  NodelistLookup bare;
  bare.address = FtnAddress(2, 5020, 1);
  EXPECT_EQ(nodelistNetmailServers(bare, servers).size(), 3);
  // The card's own server wins; one server needs no question; two without one do.
  const QList<ServerConfig> two{ftnServer(1, std::nullopt), ftnServer(3, std::nullopt)};
  EXPECT_EQ(nodelistPreselectedServer(two, 3)->id(), 3);
  // Id 9 is not among the candidates, so it cannot be preselected, and two candidates leave the
  // choice open.
  EXPECT_FALSE(nodelistPreselectedServer(two, 9));
  EXPECT_EQ(nodelistPreselectedServer({two[0]}, std::nullopt)->id(), 1);
}

TEST(NodelistBrowserLogic, OfferedNetworksRowsAndBadges) {
  // The four networks cover the rule for being offered: amiganet and fidonet have a file and are
  // enabled, fsxnet is disabled, and othernet has no file.
  const QList<NodelistNetwork> all{
      network("amiganet", [](auto& f) { f.currentFile = QStringLiteral("a.nl"); }),
      network("fidonet",
              [](auto& f) {
                f.currentFile = QStringLiteral("f.nl");
                f.generation = 7;
                f.sha256 = QStringLiteral("abc");
                f.entryCount = 12;
              }),
      network("fsxnet",
              [](auto& f) {
                f.currentFile = QStringLiteral("x.nl");
                f.enabled = false;
              }),
      network("othernet")};
  const QList<NodelistNetwork> offered = nodelistOfferedNetworks(all);
  ASSERT_EQ(offered.size(), 2);
  EXPECT_EQ(nodelistShownDomain(offered, QStringLiteral("fidonet")), QStringLiteral("fidonet"));
  // A domain that is not offered falls back to the first offered network, and with nothing offered
  // there is no domain to show.
  EXPECT_EQ(nodelistShownDomain(offered, QStringLiteral("fsxnet")), QStringLiteral("amiganet"));
  EXPECT_EQ(nodelistShownDomain(offered, QStringLiteral("othernet")), QStringLiteral("amiganet"));
  EXPECT_FALSE(nodelistShownDomain({}, QStringLiteral("fidonet")));
  // The key joins domain, generation, file, hash and entry count, so a newly installed issue gives
  // a different key and the old load is not mistaken for it.
  EXPECT_EQ(nodelistLoadKey(offered[1]), QStringLiteral("fidonet/7/f.nl/abc/12"));

  // A small list with one zone, one net and two nodes. Each node differs in what its badges need:
  // one has flags and an endpoint, the other is Down.
  const QByteArray text =
      ";A Nodelist issue 5 of 2024\r\n"
      "Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM\r\n"
      "Host,5020,Net_Moscow,Moscow,Sysop,-Unpublished-,300,CM\r\n"
      ",1,Node_One,City,Sysop,-Unpublished-,300,CM,IBN:bbs.org\r\n"
      "Down,2,Node_Two,City,Sysop,-Unpublished-,300\r\n";
  const NodelistIndex index(
      NodelistParser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet")).parse(text));
  // Writes a row as its depth, its address and a plus sign when it has children, so a whole tree
  // compares as a short list.
  const auto shape = [](const QList<NodelistTreeRow>& rows) {
    QStringList out;
    for (const auto& r : rows)
      out.append(QString::number(r.depth) + u' ' + r.entry->address().format() +
                 (r.hasChildren ? QStringLiteral(" +") : QString()));
    return out;
  };
  // The set names the expanded rows. With just the roots open, the net is visible but its two
  // nodes are not.
  EXPECT_EQ(shape(nodelistTreeRows(index, nodelistRootAddresses(index))),
            (QStringList{"0 2:2/0 +", "1 2:5020/0 +"}));
  EXPECT_EQ(shape(nodelistTreeRows(index, {"2:2/0", "2:5020/0"})),
            (QStringList{"0 2:2/0 +", "1 2:5020/0 +", "2 2:5020/1", "2 2:5020/2"}));
  // The query is trimmed and matches in any case, so " node " finds Node_One and Node_Two. Hits
  // are a flat list at depth 0.
  EXPECT_EQ(shape(nodelistSearchRows(index, QStringLiteral(" node "))),
            (QStringList{"0 2:5020/1", "0 2:5020/2"}));
  EXPECT_TRUE(nodelistSearchRows(index, QStringLiteral("   ")).isEmpty());
  const auto rows = nodelistTreeRows(index, {"2:2/0", "2:5020/0"});
  EXPECT_EQ(nodelistRowBadges(*rows[2].entry), (QStringList{"CM", "binkp"}));
  EXPECT_EQ(nodelistRowBadges(*rows[3].entry), (QStringList{"Down"}));
  EXPECT_EQ(nodelistRowSubtitle(*rows[1].entry), QString::fromUtf8("Sysop · Moscow"));
  // The net's host row is emphasised and an ordinary node is not.
  EXPECT_TRUE(nodelistRowEmphasised(*rows[1].entry));
  EXPECT_FALSE(nodelistRowEmphasised(*rows[2].entry));
  using A = NodelistListArea;
  EXPECT_EQ(nodelistListArea(false, false, false, "", false), A::noNetwork);
  EXPECT_EQ(nodelistListArea(true, false, true, "", false), A::unreadable);
  EXPECT_EQ(nodelistListArea(true, false, false, "", false), A::loading);
  // A query of spaces counts as no query, so the tree stays in view even though the last flag says
  // there are no hits.
  EXPECT_EQ(nodelistListArea(true, true, false, "  ", false), A::tree);
  EXPECT_EQ(nodelistListArea(true, true, false, "x", true), A::hits);
  EXPECT_EQ(nodelistListArea(true, true, false, "x", false), A::noMatches);
}

TEST(NodelistNetworkForm, ChecksAutofillAndTheSavedNetwork) {
  // The zone must be a whole number from 1 to 65535. Both values just outside that range are
  // tried, and the upper limit itself is accepted with spaces around it.
  for (const char* bad : {"0", "65536", "abc", "", "-1"})
    EXPECT_EQ(nodelistZoneError(en(), QString::fromLatin1(bad)), QStringLiteral("Required")) << bad;
  EXPECT_FALSE(nodelistZoneError(en(), QStringLiteral(" 65535 ")));
  EXPECT_EQ(nodelistDomainError(en(), QStringLiteral("-net"), true, {}),
            QStringLiteral("Letters, digits, dots and dashes; starts with a letter or digit"));
  // The domain is trimmed and lowercased before it is compared, so " FidoNet" clashes with the
  // stored "fidonet".
  EXPECT_EQ(nodelistDomainError(en(), QStringLiteral(" FidoNet"), true, {"fidonet"}),
            QStringLiteral("A network with this domain already exists"));
  // When an existing network is edited its own domain is in the taken list, and that must not
  // count as a clash.
  EXPECT_FALSE(nodelistDomainError(en(), QStringLiteral("fidonet"), false, {"fidonet"}));
  EXPECT_EQ(nodelistUrlError(en(), QStringLiteral("http://nodelists.org/x")),
            QStringLiteral("Must be an https:// address"));
  EXPECT_FALSE(nodelistUrlError(en(), QStringLiteral("https://nodelists.org/x")));
  // Plain http is refused for other hosts but accepted for the loopback address.
  EXPECT_FALSE(nodelistUrlError(en(), QStringLiteral("http://127.0.0.1:8080/x")));

  const QString fsx = NodelistNetwork::defaultSourceUrl(QStringLiteral("fsxnet"));
  EXPECT_EQ(nodelistAutofilledUrl(QStringLiteral(" FSXNet"), QString()), fsx);
  // The old address is the default for "fsx", as if the domain were still being typed. It counts
  // as filled in automatically and is replaced.
  EXPECT_EQ(nodelistAutofilledUrl(QStringLiteral("fsxnet"),
                                  NodelistNetwork::defaultSourceUrl(QStringLiteral("fsx"))),
            fsx);
  // An address the user entered is left alone, and an invalid domain gives nothing to fill in.
  EXPECT_FALSE(nodelistAutofilledUrl(QStringLiteral("fsxnet"), QStringLiteral("https://my.org/")));
  EXPECT_FALSE(nodelistAutofilledUrl(QStringLiteral("-x"), QString()));

  NodelistNetworkFormValues v;
  v.domain = QStringLiteral(" FSXNet ");
  v.defaultZone = QStringLiteral("21");
  v.url = QStringLiteral(" https://my.org/list ");
  // With no stored network this creates a new one: the domain is normalised, the empty display
  // name falls back to it, and the zone counts as chosen by the user.
  NodelistNetwork fresh = nodelistCollectNetwork(std::nullopt, v);
  EXPECT_EQ(fresh.domain(), QStringLiteral("fsxnet"));
  EXPECT_EQ(fresh.displayName(), QStringLiteral("fsxnet"));
  EXPECT_EQ(fresh.defaultZone(), 21);
  EXPECT_TRUE(fresh.defaultZoneExplicit());
  EXPECT_EQ(fresh.sourceUrl(), QStringLiteral("https://my.org/list"));
  EXPECT_EQ(fresh.generation(), 0);
  v.sourceKind = NodelistSourceKind::file;
  // A network fed from files has no source address, even though the form still holds the one typed
  // earlier.
  EXPECT_FALSE(nodelistCollectNetwork(std::nullopt, v).sourceUrl());

  const NodelistNetwork stored = network("fidonet", [](auto& f) {
    f.sourceUrl = QStringLiteral("https://x.org/a");
    f.currentFile = QStringLiteral("nodelist.005");
  });
  NodelistNetworkFormValues same;
  same.domain = QStringLiteral("fidonet");
  same.displayName = QStringLiteral("FidoNet");
  same.defaultZone = QStringLiteral("2");
  same.url = QStringLiteral("https://x.org/a");
  // The form repeats the stored zone 2, so saving it must not turn the zone into an explicit
  // choice. Only the change to 1 below does that.
  EXPECT_FALSE(nodelistCollectNetwork(stored, same).defaultZoneExplicit());
  same.defaultZone = QStringLiteral("1");
  const NodelistNetwork changed = nodelistCollectNetwork(stored, same);
  EXPECT_TRUE(changed.defaultZoneExplicit());
  // Fields that the form does not show must be carried over from the stored network, or editing it
  // would lose the installed file.
  EXPECT_EQ(changed.currentFile(), QStringLiteral("nodelist.005"));
  // An unknown charset is shown as CP437, which is also the first one on offer.
  EXPECT_EQ(nodelistShownCharset(QStringLiteral("NOPE"), {"CP437", "CP866"}),
            QStringLiteral("CP437"));
}

}  // namespace nodelist_screens_logic_test
}  // namespace lw
