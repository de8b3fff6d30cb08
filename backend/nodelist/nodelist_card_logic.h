// What the node card shows and does, without a window: the wording of kinds, refusals and
// endpoints, the title, subtitle, notes and facts of one lookup, the share text, the actions and
// where they lead (the netmail draft, the address book entry, the history page, the browser's
// location), and which servers can send netmail to the address.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/model/records.h"
#include "nodelist/model.h"
#include "nodelist/nodelist_issue.h"
#include "nodelist/service.h"

namespace lw {

class AppLocalizations;

// The wording of one refusal reason ("it is a NODEDIFF, not a nodelist").
QString nodelistReasonLabel(const AppLocalizations& texts, NodelistGateFailure failure);
// The labels of the refusals joined with ", ".
QString nodelistReasonsText(const AppLocalizations& texts,
                            const QList<NodelistGateFailure>& refusals);
// "Zone coordinator", …, "Entry (<keyword>)" ("?" without a keyword).
QString nodelistKindLabel(const AppLocalizations& texts, const NodelistEntry& entry);
// The issue's date as "YYYY-MM-DD".
QString nodelistIsoDate(const NodelistIssue& issue);
// "binkp", "ifcico", "telnet", "ftp", "vmodem".
QString nodelistProtocolName(NodelistProtocol protocol);
// The protocol name (padded to seven with `padded`), a blank and host:port.
QString nodelistEndpointLine(const NodelistEndpoint& endpoint, bool padded);
// "Zone 2 › Region 50 › Net 5020 › Hub 100": the parts that are set.
QString nodelistHierarchyLine(const AppLocalizations& texts, const NodelistEntry& entry);
// The flag, " — " and its description, or the bare flag when it has none.
QString nodelistFlagHint(const QString& flag);
// The flag's description, or empty.
QString nodelistFlagTooltip(const QString& flag);

// The tinted band above the facts of a Down, Hold or Pvt entry.
enum class NodelistCardBand { none, down, hold, pvt };

// One pair of the facts block. Compared by value.
struct NodelistCardFact {
  enum class Kind { text, flags, userFlags, endpoints };
  Kind kind = Kind::text;
  QString label;
  // The value of a text pair; the chips or the endpoint lines of the others.
  QString value;
  QStringList items;

  bool operator==(const NodelistCardFact& other) const = default;
};

// Everything the card shows of one lookup, in the order it shows it.
struct NodelistCardView {
  QString title;
  QString subtitle;
  NodelistCardBand band = NodelistCardBand::none;
  QString bandText;
  QStringList notes;  // "Zone assumed", "Also listed in …"
  QList<NodelistCardFact> facts;
  std::optional<QString> issueNote;
  std::optional<QString> rawLine;  // the entry's line, for "Show raw line"
};
NodelistCardView nodelistCardView(const AppLocalizations& texts, const NodelistLookup& lookup);

// The text handed to the share facility.
QString nodelistShareText(const AppLocalizations& texts, const NodelistLookup& lookup);

// The address netmail and the address book entry go to: the looked-up address, its zone taken
// from the entry when it has none.
FtnAddress nodelistCardTarget(const NodelistLookup& lookup);
// The found entry's address, else the looked-up one, without point.
FtnAddress nodelistBossAddress(const NodelistLookup& lookup);
// The looked-up address with its domain, as the clipboard gets it.
QString nodelistCopyText(const NodelistLookup& lookup);

// The configured servers that can send netmail to the lookup's address, in the list's order.
QList<ServerConfig> nodelistNetmailServers(const NodelistLookup& lookup,
                                           const QList<ServerConfig>& servers);
// The sending server without asking: the card's own when it is a netmail server, else the only
// one; none when the user must choose (or there is no server).
std::optional<ServerConfig> nodelistPreselectedServer(const QList<ServerConfig>& netmailServers,
                                                      std::optional<qint64> cardServerId);

// The netmail draft to the node: private, addressed to the sysop (to "Sysop" for an unlisted
// point or no entry).
Draft nodelistNetmailDraft(const NodelistLookup& lookup, qint64 serverId, qint64 groupId);
// The address book entry offered for the node.
AddressBookEntry nodelistAddressBookEntry(const NodelistLookup& lookup);
// "/nodelist?domain=<network>&q=<address without domain>"; none without a network.
std::optional<QString> nodelistSearchLocation(const NodelistLookup& lookup);
// The history page of the boss node: only for the network "fidonet", a boss with a zone and a
// configured base.
std::optional<QUrl> nodelistCardHistoryUrl(const NodelistLookup& lookup,
                                           const std::optional<QUrl>& historyBase);

enum class NodelistCardActionKind {
  writeNetmail,
  addToAddressBook,
  history,
  copyAddress,
  share,
  search
};

// One action of the card. Compared by value.
struct NodelistCardAction {
  NodelistCardActionKind kind = NodelistCardActionKind::share;
  QString label;
  std::optional<QString> shortLabel;
  bool inBar = false;
  bool primary = false;

  bool operator==(const NodelistCardAction& other) const = default;
};
// The card's actions in their order; `historyBase` from the history settings.
QList<NodelistCardAction> nodelistCardActions(const AppLocalizations& texts,
                                              const NodelistLookup& lookup, bool anyNetmailServer,
                                              const std::optional<QUrl>& historyBase);

}  // namespace lw
