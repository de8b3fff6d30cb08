// The nodelist network editor's rules without a window: the checks of its fields, the URL that
// follows the domain of a new network, the network a save writes, and the outcome message of an
// install.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/model/nodelist_network.h"
#include "nodelist/service.h"

namespace lw {

class AppLocalizations;

// Files above this size are refused before they are read (exactly 16 MiB is accepted).
inline constexpr qint64 kNodelistImportMaxBytes = 16777216;

// What the form holds.
struct NodelistNetworkFormValues {
  QString domain;
  QString displayName;
  QString defaultZone;
  QString url;
  QString charset = QStringLiteral("CP437");
  NodelistSourceKind sourceKind = NodelistSourceKind::url;
  bool autoUpdate = true;
  bool acceptCrcMismatch = false;
  bool enabled = true;

  bool operator==(const NodelistNetworkFormValues& other) const = default;
};
size_t qHash(const NodelistNetworkFormValues& values, size_t seed = 0);

// The trimmed text as a zone from 1 to 65535.
std::optional<qint64> nodelistParseZone(const QString& text);
// The error of each field, none when it is valid; `existingDomains` are the networks' domains
// (checked for a new network only).
std::optional<QString> nodelistDomainError(const AppLocalizations& texts, const QString& text,
                                           bool isNew, const QStringList& existingDomains);
std::optional<QString> nodelistZoneError(const AppLocalizations& texts, const QString& text);
std::optional<QString> nodelistUrlError(const AppLocalizations& texts, const QString& text);

// The URL a new network's domain field fills in: the default address of the normalised domain
// while the URL field is empty or still holds a default address; none when it stays as it is.
std::optional<QString> nodelistAutofilledUrl(const QString& domainText, const QString& urlText);
// The start of every default distribution address ("https://<host>/").
QString nodelistDefaultUrlBase();
// The host of the default distribution address.
QString nodelistDefaultHost();

// The network a save writes: over the stored row of an existing network, else a fresh one.
NodelistNetwork nodelistCollectNetwork(const std::optional<NodelistNetwork>& stored,
                                       const NodelistNetworkFormValues& values);

// The charset the drop-down shows: the value when `names` lists it, else "CP437".
QString nodelistShownCharset(const QString& charset, const QStringList& names);

// The message after an install: "Nodelist installed: issue <day>"; else after an import
// "<name>: nodelist is up to date" when the file was already installed, after a reinstall "This
// file cannot be installed: <reasons>." for refusals; else none.
std::optional<QString> nodelistInstallOutcome(const AppLocalizations& texts,
                                              const NodelistInstallResult& result,
                                              const QString& domain, bool forImport);

}  // namespace lw
