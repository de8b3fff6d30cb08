/*
 * Checks the texts of the editor's fields, offers a default address for a domain, and turns the
 * form's values into a NodelistNetwork. The error functions return a message or none, and they
 * share the parsing and normalising that nodelistCollectNetwork applies at save time. That
 * function reports no error itself, so the checks have to run before it. Nothing here holds state.
 */
#include "backend/nodelist/nodelist_network_form.h"

#include <QHashFunctions>
#include <QUrl>

#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_card_logic.h"
#include "nodelist/cdn_client.h"

namespace lw {

// Covers the same nine fields as the defaulted operator==, so equal values hash equally; a new
// field has to be added here too if it should spread the hashes.
size_t qHash(const NodelistNetworkFormValues& v, size_t seed) {
  return qHashMulti(seed, v.domain, v.displayName, v.defaultZone, v.url, v.charset,
                    int(v.sourceKind), v.autoUpdate, v.acceptCrcMismatch, v.enabled);
}

std::optional<qint64> nodelistParseZone(const QString& text) {
  bool ok = false;
  const qint64 zone = text.trimmed().toLongLong(&ok);
  // Empty or non-numeric text leaves ok false. " 2 " gives 2, while "0" and "65536" give none.
  if (!ok || zone < 1 || zone > 65535) return std::nullopt;
  return zone;
}

std::optional<QString> nodelistDomainError(const AppLocalizations& texts, const QString& text,
                                           bool isNew, const QStringList& existingDomains) {
  const std::optional<QString> domain = NodelistNetwork::normalizeDomain(text);
  if (!domain) return texts.nodelistDomainInvalid();
  // Compares the normalised form, so the list must hold normalised domains. An existing network
  // would find its own domain there, hence isNew.
  if (isNew && existingDomains.contains(*domain)) return texts.nodelistDomainExists();
  return std::nullopt;
}

std::optional<QString> nodelistZoneError(const AppLocalizations& texts, const QString& text) {
  if (!nodelistParseZone(text)) return texts.commonRequired();
  return std::nullopt;
}

std::optional<QString> nodelistUrlError(const AppLocalizations& texts, const QString& text) {
  // Strict mode rejects malformed text that Qt's default tolerant mode would try to correct.
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || !NodelistCdnClient::isAllowedUrl(url)) return texts.nodelistUrlInvalid();
  return std::nullopt;
}

QString nodelistDefaultUrlBase() {
  // The domain "x" is a throwaway: scheme and host are kept, the rest of the sample address is
  // dropped.
  const QUrl sample(NodelistNetwork::defaultSourceUrl(QStringLiteral("x")));
  return sample.scheme() + QStringLiteral("://") + sample.host() + u'/';
}

QString nodelistDefaultHost() {
  return QUrl(NodelistNetwork::defaultSourceUrl(QStringLiteral("x"))).host();
}

std::optional<QString> nodelistAutofilledUrl(const QString& domainText, const QString& urlText) {
  const std::optional<QString> domain = NodelistNetwork::normalizeDomain(domainText);
  if (!domain) return std::nullopt;
  // An address typed by hand that starts differently is left alone.
  if (!urlText.isEmpty() && !urlText.startsWith(nodelistDefaultUrlBase())) return std::nullopt;
  return NodelistNetwork::defaultSourceUrl(*domain);
}

NodelistNetwork nodelistCollectNetwork(const std::optional<NodelistNetwork>& stored,
                                       const NodelistNetworkFormValues& values) {
  // Text that is no valid zone, such as "70000", becomes 0 here instead of an error.
  const qint64 zone = nodelistParseZone(values.defaultZone).value_or(0);
  const bool isNew = !stored;
  // For a stored network values.domain is not read, so an edit cannot rename it.
  NodelistNetwork base = stored ? *stored : [&] {
    NodelistNetwork::Fields f;
    f.domain = NodelistNetwork::normalizeDomain(values.domain).value_or(values.domain.trimmed());
    f.displayName = values.displayName.trimmed();
    f.defaultZone = zone;
    return NodelistNetwork(f);
  }();
  const QString name = values.displayName.trimmed();
  NodelistNetwork::Changes c;
  c.displayName = name.isEmpty() ? base.domain() : name;
  c.defaultZone = zone;
  // Once explicit, the zone stays explicit. A stored, non-explicit zone 2 saved as 2 stays
  // non-explicit; saved as 3 it becomes explicit.
  c.defaultZoneExplicit = isNew || base.defaultZoneExplicit() || zone != base.defaultZone();
  c.charset = values.charset;
  c.acceptCrcMismatch = values.acceptCrcMismatch;
  c.autoUpdate = values.autoUpdate;
  c.enabled = values.enabled;
  c.sourceKind = values.sourceKind;
  if (values.sourceKind == NodelistSourceKind::url)
    c.sourceUrl = values.url.trimmed();
  else
    c.clearSourceUrl = true;
  return base.copyWith(c);
}

QString nodelistShownCharset(const QString& charset, const QStringList& names) {
  return names.contains(charset) ? charset : QStringLiteral("CP437");
}

std::optional<QString> nodelistInstallOutcome(const AppLocalizations& texts,
                                              const NodelistInstallResult& result,
                                              const QString& domain, bool forImport) {
  if (result.installed) {
    // The day falls back to 0 when the result has no network or no issue day.
    const int day = result.network ? result.network->issueDay().value_or(0) : 0;
    return texts.nodelistInstalled(day);
  }
  // Refusals of an import give no message here, so the caller has to show them itself.
  if (!forImport && !result.refusals.isEmpty())
    return texts.nodelistImportRefused(nodelistReasonsText(texts, result.refusals));
  if (forImport && result.unchanged) {
    QString name = result.network ? result.network->displayName() : QString();
    if (name.isEmpty()) name = domain;
    return texts.nodelistUnchangedSnack(name);
  }
  return std::nullopt;
}

}  // namespace lw
