// The body of a request to an uplink's areafix robot: the argument checks and the request lines
// in their order, with the rescan syntax of the uplink's tosser dialect (sync/tosser_dialect.h).
// Pure functions; the compose service checks the server and queues the netmail.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/compose/compose_service.h"
#include "core/model/sync_types.h"
#include "sync/tosser_dialect.h"

namespace lw {

// The checks that need no server, in order: every command begins with "%" (after leading white
// space); `auto_` is no rescan dialect; a count or dialect needs a rescan tag. ArgumentError.
void checkAreafixArguments(const AreafixRequest& request);
// The text after "Server <name> runs " of a refusal, ending in "; pick a tosser dialect
// explicitly to override".
QString areafixRefusalText(RescanRefusal refusal);
// The request lines: "+TAG" per subscribe tag, "-TAG" per unsubscribe tag, each command trimmed,
// then the rescan lines in the dialect (which must be given when there are rescan tags).
// ArgumentError "queueAreafix needs at least one command" when nothing is asked.
QStringList areafixRequestLines(const AreafixRequest& request,
                                std::optional<TosserDialect> dialect);

}  // namespace lw
