// The nodelist history links: which web site a node card's "History" action opens and the page
// address of one node there. The two fixed sites are build settings
// (LARKWING_NODELIST_HISTORY_COMMUNITY, LARKWING_NODELIST_HISTORY_MIRROR).
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "backend/settings/settings_enums.h"
#include "core/model/ftn_address.h"

namespace lw {

// The fixed base address of a site; empty for `custom`.
QString nodelistHistoryFixedBase(NodelistHistorySite site);

// The site's base address (for `custom` the trimmed custom address) when it parses as an https
// address with a host; nothing otherwise (an empty, plain-http or unparsable custom address).
std::optional<QUrl> nodelistHistoryBase(NodelistHistorySite site, const QString& customUrl);

// The base with its path replaced by the base path, "/" unless it already ends with one, and
// "node/<zone>/<net>/<node>"; scheme, host, port, query and fragment stay. Point and domain are
// not part of the link (an absent zone counts as 0).
QUrl nodelistHistoryUri(const QUrl& base, const FtnAddress& address);

}  // namespace lw
