/*
 * Turns one NodelistLookup into what a node card displays and into the objects its actions start
 * from. The functions keep no state: they read their arguments and return new values, so they can
 * be called in any order. The view and the share text are put together from the small label
 * helpers, while the netmail draft and the address book entry both take their address from
 * nodelistCardTarget. A lookup may lack its entry, network or issue, and the functions test for
 * that before they dereference one, so the order of those tests matters.
 */
#include "backend/nodelist/nodelist_card_logic.h"

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/nodelist/nodelist_history.h"
#include "core/model/message_types.h"
#include "core/model/record_enums.h"
#include "nodelist/flag_info.h"

namespace lw {

namespace {
namespace nodelist_card_logic_detail {

// The domain a netmail server belongs to: its identity's, else its uplink's, else "fidonet".
QString serverDomain(const ServerConfig& server) {
  // The result is lower-cased because nodelistNetmailServers compares it, case-sensitively, with a
  // lower-cased network domain. A server that names no domain in either place counts as a fidonet
  // one.
  if (server.identity() && server.identity()->primary().domain())
    return server.identity()->primary().domain()->toLower();
  if (server.uplink() && server.uplink()->domain()) return server.uplink()->domain()->toLower();
  return QStringLiteral("fidonet");
}

// With viaBoss the entry found is the boss node's, so its sysop is not known to be the person at
// the point. Callers also rely on this test to cover a missing entry: when it returns false,
// lookup.entry can be dereferenced.
bool noSysopName(const NodelistLookup& lookup) {
  return !lookup.entry || lookup.viaBoss();
}

}  // namespace nodelist_card_logic_detail
}  // namespace

QString nodelistReasonLabel(const AppLocalizations& texts, NodelistGateFailure failure) {
  switch (failure) {
    case NodelistGateFailure::unreadable:
      return texts.nodelistReasonUnreadable();
    case NodelistGateFailure::nodediff:
      return texts.nodelistReasonNodediff();
    case NodelistGateFailure::capReached:
      return texts.nodelistReasonCap();
    case NodelistGateFailure::noIssue:
      return texts.nodelistReasonNoIssue();
    case NodelistGateFailure::noEntries:
      return texts.nodelistReasonNoEntries();
    case NodelistGateFailure::notNewer:
      return texts.nodelistReasonNotNewer();
    case NodelistGateFailure::integrity:
      return texts.nodelistReasonIntegrity();
    case NodelistGateFailure::shape:
      return texts.nodelistReasonShape();
    case NodelistGateFailure::noZoneLine:
      return texts.nodelistReasonNoZone();
  }
  // The switch has no default, so a compiler can warn when a new enumerator lacks a label. Until
  // one is added, such a value gives an empty text here.
  return {};
}

QString nodelistReasonsText(const AppLocalizations& texts,
                            const QList<NodelistGateFailure>& refusals) {
  QStringList labels;
  // Order and repetitions of the refusals are kept, and an empty list gives an empty text.
  for (NodelistGateFailure failure : refusals) labels.append(nodelistReasonLabel(texts, failure));
  return labels.join(QStringLiteral(", "));
}

QString nodelistKindLabel(const AppLocalizations& texts, const NodelistEntry& entry) {
  switch (entry.kind()) {
    case NodelistEntryKind::zone:
      return texts.nodelistKindZone();
    case NodelistEntryKind::region:
      return texts.nodelistKindRegion();
    case NodelistEntryKind::host:
      return texts.nodelistKindHost();
    case NodelistEntryKind::hub:
      return texts.nodelistKindHub();
    case NodelistEntryKind::node:
      return texts.nodelistKindNode();
    case NodelistEntryKind::pvt:
      return texts.nodelistKindPvt();
    case NodelistEntryKind::hold:
      return texts.nodelistKindHold();
    case NodelistEntryKind::down:
      return texts.nodelistKindDown();
    case NodelistEntryKind::point:
      return texts.nodelistKindPoint();
    // An entry of no known kind leaves the switch and is labelled with its own keyword instead of
    // a translated name.
    case NodelistEntryKind::other:
      break;
  }
  return texts.nodelistKindOther(entry.keyword().value_or(QStringLiteral("?")));
}

QString nodelistIsoDate(const NodelistIssue& issue) {
  // ISO text of a date with a time runs on after the day, as in "2024-03-08T00:00:00"; the first
  // ten characters are the day alone. A plain date has just these ten and passes unchanged.
  return issue.date().toString(Qt::ISODate).left(10);
}

QString nodelistProtocolName(NodelistProtocol protocol) {
  switch (protocol) {
    case NodelistProtocol::ibn:
      return QStringLiteral("binkp");
    case NodelistProtocol::ifc:
      return QStringLiteral("ifcico");
    case NodelistProtocol::itn:
      return QStringLiteral("telnet");
    case NodelistProtocol::ift:
      return QStringLiteral("ftp");
    case NodelistProtocol::ivm:
      return QStringLiteral("vmodem");
  }
  return {};
}

QString nodelistEndpointLine(const NodelistEndpoint& endpoint, bool padded) {
  QString name = nodelistProtocolName(endpoint.protocol);
  // The longest protocol name has six letters, so seven columns and the blank make each host start
  // at the ninth character: "ftp" gets four blanks of padding and "telnet" one. The lines only
  // align in a fixed-width font.
  if (padded) name = name.leftJustified(7, u' ');
  return name + u' ' + endpoint.hostPort();
}

QString nodelistHierarchyLine(const AppLocalizations& texts, const NodelistEntry& entry) {
  QStringList parts{texts.nodelistHierarchyZone(entry.zone())};
  if (entry.region()) parts.append(texts.nodelistHierarchyRegion(*entry.region()));
  // Region and hub are optional values, but the net is a plain number in which 0 stands for "none"
  // here. The parts run from the widest to the narrowest.
  if (entry.hostNet() != 0) parts.append(texts.nodelistHierarchyNet(entry.hostNet()));
  if (entry.hub()) parts.append(texts.nodelistHierarchyHub(*entry.hub()));
  return parts.join(QStringLiteral(" › "));
}

QString nodelistFlagTooltip(const QString& flag) {
  const std::optional<NodelistFlagInfo> info = NodelistFlagInfo::describe(flag);
  return info ? info->text : QString();
}

QString nodelistFlagHint(const QString& flag) {
  // A flag that is not described and one whose description is empty look alike here: both give the
  // bare flag.
  const QString description = nodelistFlagTooltip(flag);
  return description.isEmpty() ? flag : flag + QStringLiteral(" — ") + description;
}

NodelistCardView nodelistCardView(const AppLocalizations& texts, const NodelistLookup& lookup) {
  NodelistCardView view;
  const std::optional<NodelistEntry>& entry = lookup.entry;
  // The title takes the address of the entry found, not the one looked up. For point 7 of a node,
  // found through its boss, it names the boss node, and the subtitle adds the point.
  view.title = entry ? entry->address().format() + QStringLiteral("  ") + entry->displaySystemName()
                     : lookup.address.format();
  // The order of these cases is what allows the dereferences. Once the second is passed without an
  // entry, the network is set, so the third can name it; the last can also read the issue because
  // the third has ruled out its absence.
  if (!entry && lookup.unknownDomain) {
    view.subtitle = texts.nodelistCardNoNetwork(*lookup.unknownDomain);
  } else if (!entry && !lookup.network) {
    view.subtitle = texts.nodelistNoFile();
  } else if (!entry && !lookup.issue) {
    view.subtitle = texts.nodelistCardNotFoundNoIssue(lookup.network->displayName());
  } else if (!entry) {
    view.subtitle = texts.nodelistCardNotFound(lookup.network->displayName(), lookup.issue->day,
                                               nodelistIsoDate(*lookup.issue));
  } else {
    view.subtitle = nodelistKindLabel(texts, *entry);
    if (lookup.viaBoss())
      view.subtitle +=
          QStringLiteral(" · ") +
          texts.nodelistCardPointOf(lookup.address.pointOrZero(), entry->address().format());
  }
  if (entry) {
    // Band and text are set together, so a kind outside these three keeps NodelistCardBand::none
    // and an empty text.
    switch (entry->kind()) {
      case NodelistEntryKind::down:
        view.band = NodelistCardBand::down;
        view.bandText = texts.nodelistCardDown();
        break;
      case NodelistEntryKind::hold:
        view.band = NodelistCardBand::hold;
        view.bandText = texts.nodelistCardHold();
        break;
      case NodelistEntryKind::pvt:
        view.band = NodelistCardBand::pvt;
        view.bandText = texts.nodelistCardPvt();
        break;
      default:
        break;
    }
  }
  // The notes come before the early return because they concern the lookup, not the entry: a card
  // without an entry shows them too.
  if (lookup.zoneAssumed) view.notes.append(texts.nodelistCardZoneAssumed());
  if (!lookup.alsoIn.isEmpty()) {
    QStringList names;
    for (const NodelistNetwork& network : lookup.alsoIn) names.append(network.displayName());
    view.notes.append(texts.nodelistCardAlsoIn(names.join(QStringLiteral(", "))));
  }
  // Everything below reads the entry. Without one the view ends here with no facts, issue note or
  // raw line.
  if (!entry) return view;
  using Kind = NodelistCardFact::Kind;
  // Text pairs fill the value and leave the items empty; the flag and endpoint pairs do the
  // reverse. Sysop, location, phone and hierarchy appear for every entry, the other facts only
  // when they have content.
  view.facts.append({Kind::text, texts.nodelistCardSysop(), entry->displaySysopName(), {}});
  view.facts.append({Kind::text, texts.nodelistCardLocation(), entry->displayLocation(), {}});
  // An unpublished number keeps its row and gets a wording in place of the number, whereas
  // nodelistShareText drops the line.
  view.facts.append({Kind::text,
                     texts.nodelistCardPhone(),
                     entry->isUnpublished() ? texts.nodelistCardUnpublished() : entry->phone(),
                     {}});
  // A speed of 0 or less is treated as not given.
  if (entry->speed() > 0)
    view.facts.append({Kind::text, texts.nodelistCardSpeed(), QString::number(entry->speed()), {}});
  view.facts.append(
      {Kind::text, texts.nodelistCardHierarchy(), nodelistHierarchyLine(texts, *entry), {}});
  if (!entry->flags().isEmpty())
    view.facts.append({Kind::flags, texts.nodelistCardFlags(), {}, entry->flags()});
  if (!entry->userFlags().isEmpty())
    view.facts.append({Kind::userFlags, texts.nodelistCardUserFlags(), {}, entry->userFlags()});
  if (!entry->endpoints().isEmpty()) {
    QStringList lines;
    for (const NodelistEndpoint& endpoint : entry->endpoints())
      lines.append(nodelistEndpointLine(endpoint, true));
    view.facts.append({Kind::endpoints, texts.nodelistCardEndpoints(), {}, lines});
  }
  // Day, date and network are all needed for this note. A card without an entry does not reach it,
  // but its "not found" subtitle carries the same three when they are known.
  if (lookup.network && lookup.issue)
    view.issueNote = texts.nodelistCardIssue(lookup.issue->day, nodelistIsoDate(*lookup.issue),
                                             lookup.network->displayName());
  view.rawLine = entry->raw();
  return view;
}

QString nodelistShareText(const AppLocalizations& texts, const NodelistLookup& lookup) {
  if (!lookup.entry) return lookup.address.format();
  // The shared text describes the entry found. For an unlisted point that is the boss node, while
  // nodelistCopyText still gives the point's own address.
  const NodelistEntry& entry = *lookup.entry;
  QStringList lines{entry.address().format() + u' ' + entry.displaySystemName(),
                    texts.nodelistCardSysop() + QStringLiteral(": ") + entry.displaySysopName(),
                    texts.nodelistCardLocation() + QStringLiteral(": ") + entry.displayLocation()};
  if (!entry.isUnpublished())
    lines.append(texts.nodelistCardPhone() + QStringLiteral(": ") + entry.phone());
  if (!entry.flags().isEmpty())
    lines.append(texts.nodelistCardFlags() + QStringLiteral(": ") +
                 entry.flags().join(QStringLiteral(",")));
  // The endpoints are not padded here, since the receiving program may use a proportional font.
  for (const NodelistEndpoint& endpoint : entry.endpoints())
    lines.append(nodelistEndpointLine(endpoint, false));
  return lines.join(u'\n');
}

FtnAddress nodelistCardTarget(const NodelistLookup& lookup) {
  const FtnAddress& a = lookup.address;
  std::optional<int> zone = a.zone();
  // Only the zone is borrowed from the entry. Net, node, point and domain stay as looked up, so
  // net 30, node 4, point 7 without a zone, found through a boss in zone 2, becomes zone 2 and
  // keeps point 7. Without an entry the zone stays unset.
  if (!zone && lookup.entry) zone = lookup.entry->address().zone();
  return FtnAddress(zone, a.net(), a.node(), a.point(), a.domain());
}

FtnAddress nodelistBossAddress(const NodelistLookup& lookup) {
  // The entry's address is preferred because it can supply a zone that the looked-up address
  // lacks.
  return (lookup.entry ? lookup.entry->address() : lookup.address).bossNode();
}

QString nodelistCopyText(const NodelistLookup& lookup) {
  // Unlike nodelistCardTarget this fills in nothing: a zone missing from the looked-up address is
  // missing from the copied text too.
  return lookup.address.format();
}

QList<ServerConfig> nodelistNetmailServers(const NodelistLookup& lookup,
                                           const QList<ServerConfig>& servers) {
  using namespace nodelist_card_logic_detail;
  QList<ServerConfig> out;
  // An address in a domain without a known network gets no server at all, not even a fidonet one.
  if (lookup.unknownDomain) return out;
  for (const ServerConfig& server : servers) {
    // The server's own identity is required even though serverDomain could fall back to the
    // uplink. Inactive servers are left out here as well.
    if (server.kind() != ServerKind::ftn || !server.identity() || !server.active()) continue;
    const QString domain = serverDomain(server);
    bool qualifies;
    if (lookup.network) {
      const QString d = lookup.network->domain().toLower();
      // The dot keeps the match to whole domain parts: for the network "fidonet" a server in
      // "fidonet.org" qualifies, but one in "fidonet2" does not.
      qualifies = domain == d || domain.startsWith(d + u'.');
    } else {
      // Without a network, an address that names no domain accepts any server that passed the test
      // above; one that names a domain accepts only servers whose domain is exactly "fidonet".
      qualifies = domain == QStringLiteral("fidonet") || !lookup.address.domain();
    }
    if (qualifies) out.append(server);
  }
  return out;
}

std::optional<ServerConfig> nodelistPreselectedServer(const QList<ServerConfig>& netmailServers,
                                                      std::optional<qint64> cardServerId) {
  if (cardServerId) {
    // A card server that is not in the list, for instance because it is inactive, is no error: the
    // search falls through to the rule for a single server.
    for (const ServerConfig& server : netmailServers)
      if (server.id() == *cardServerId) return server;
  }
  if (netmailServers.size() == 1) return netmailServers.first();
  return std::nullopt;
}

Draft nodelistNetmailDraft(const NodelistLookup& lookup, qint64 serverId, qint64 groupId) {
  using namespace nodelist_card_logic_detail;
  Draft::Fields f;
  f.id = 0;
  f.serverId = serverId;
  f.groupId = groupId;
  // The fallback is a literal rather than a translated text, because it goes into the message and
  // not onto the screen.
  const QString name =
      noSysopName(lookup) ? QStringLiteral("Sysop") : lookup.entry->displaySysopName();
  f.to = MessageAddressee(name, nodelistCardTarget(lookup));
  f.sendUtf8 = false;
  f.omitSignature = false;
  // Bit 0 of the FTN attribute word marks the message as private.
  f.attrs = 1;
  return Draft(f);
}

AddressBookEntry nodelistAddressBookEntry(const NodelistLookup& lookup) {
  using namespace nodelist_card_logic_detail;
  AddressBookEntry::Fields f;
  f.id = 0;
  // An unknown name stays empty here, while the netmail draft writes "Sysop" in the same case.
  f.name = noSysopName(lookup) ? QString() : lookup.entry->displaySysopName();
  f.ftnAddress = nodelistCardTarget(lookup);
  // For an unlisted point this is the boss node's endpoint, since that is the entry the lookup
  // holds.
  const std::optional<NodelistEndpoint> binkp =
      lookup.entry ? lookup.entry->binkp() : std::optional<NodelistEndpoint>();
  if (binkp) f.binkpHost = binkp->host;
  // Direct routing is chosen only together with a host to call; without a binkp endpoint the entry
  // keeps the normal route.
  f.routeFlavor = binkp ? RouteFlavor::direct : RouteFlavor::normal;
  f.collectedFromTraffic = false;
  return AddressBookEntry(f);
}

std::optional<QString> nodelistSearchLocation(const NodelistLookup& lookup) {
  if (!lookup.network) return std::nullopt;
  const FtnAddress& a = lookup.address;
  // The address is rebuilt without its domain because the domain travels in a parameter of its
  // own.
  const QString address = FtnAddress(a.zone(), a.net(), a.node(), a.point()).format();
  // Percent-encoding turns the colon and slash of an address into %3A and %2F, so neither value
  // can break up the query. Its output is plain ASCII, which fromLatin1 converts without loss.
  return QStringLiteral("/nodelist?domain=") +
         QString::fromLatin1(QUrl::toPercentEncoding(lookup.network->domain())) +
         QStringLiteral("&q=") + QString::fromLatin1(QUrl::toPercentEncoding(address));
}

std::optional<QUrl> nodelistCardHistoryUrl(const NodelistLookup& lookup,
                                           const std::optional<QUrl>& historyBase) {
  // The network's domain is compared exactly here, with no lower-casing as in
  // nodelistNetmailServers.
  if (!lookup.network || lookup.network->domain() != QStringLiteral("fidonet") || !historyBase)
    return std::nullopt;
  const FtnAddress boss = nodelistBossAddress(lookup);
  // nodelistHistoryUri would write a missing zone as 0, so such an address is turned away before
  // it gets there.
  if (!boss.zone()) return std::nullopt;
  return nodelistHistoryUri(*historyBase, boss);
}

QList<NodelistCardAction> nodelistCardActions(const AppLocalizations& texts,
                                              const NodelistLookup& lookup, bool anyNetmailServer,
                                              const std::optional<QUrl>& historyBase) {
  using K = NodelistCardActionKind;
  QList<NodelistCardAction> out;
  // This is the only action marked primary, so a card without a netmail server has none.
  if (anyNetmailServer)
    out.append({K::writeNetmail, texts.nodelistCardWriteNetmail(), std::nullopt, true, true});
  out.append(
      {K::addToAddressBook, texts.nodelistCardAddToAddressBook(), std::nullopt, true, false});
  // A URL is returned only when historyBase is set, which is what allows its host to be read for
  // the label.
  if (nodelistCardHistoryUrl(lookup, historyBase))
    out.append({K::history, texts.nodelistCardHistory(historyBase->host()),
                texts.nodelistCardHistoryShort(), true, false});
  out.append({K::copyAddress, texts.nodelistCardCopyAddress(), std::nullopt, false, false});
  out.append({K::share, commonShare(texts), std::nullopt, false, false});
  // This is the same condition under which nodelistSearchLocation returns a location, so the
  // action is not offered without a target. Keep the two in step.
  if (lookup.network)
    out.append({K::search, texts.nodelistCardSearch(), std::nullopt, false, false});
  return out;
}

}  // namespace lw
