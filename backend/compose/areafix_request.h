// The body of a request to an uplink's areafix robot: the argument checks, the rescan syntax of
// each tosser dialect and the request lines in their order. Pure functions; the compose service
// checks the server and queues the netmail.
//
// The dialect helpers (areafixRescan*) belong with the tosser's dialect handling; they are kept
// here, with the same behaviour, until that lands, and are then replaced by it.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/compose/compose_service.h"
#include "core/model/sync_types.h"

namespace lw {

// Uplink products whose robots have no usable rescan command.
enum class RescanRefusal { gecho, bbbs };

// The refusal for the `auto_` dialect and the uplink's product code: 272 and 511 BBBS, 97
// GEcho; none for anything else and for every explicit dialect.
std::optional<RescanRefusal> areafixRescanRefusal(TosserDialect dialect,
                                                  std::optional<int> productCode);
// The dialect to render a rescan in: an explicit one itself; for `auto_` none when the product
// refuses, else by product code (D'Bridge, FMail, FastEcho, SBBSecho, ConfMgr), otherwise hpt.
std::optional<TosserDialect> areafixRescanDialect(TosserDialect dialect,
                                                  std::optional<int> productCode);
// The rescan lines of the dialect for the tags (trimmed, upper case) and the count. ArgumentError
// for a count outside 1..1000000 or any count for D'Bridge; StateError for `auto_`.
QStringList areafixRescanLines(TosserDialect dialect, const QStringList& tags,
                               std::optional<int> count);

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
