// A packed message read from a packet turned into an incoming message: the text split into its
// parts, header fields and text decoded in the message's charset, full addresses worked out from
// the kludges, the origin line and the packet header, and the written date parsed.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/model/records.h"
#include "ftn/pkt_reader.h"

namespace lw {

class CharsetCodecRegistry;

// The fallback charset name of an area; an absent area stands for netmail.
using AreaCharsetFor = std::function<QString(const std::optional<QString>& area)>;

struct ResolvedAddresses {
  FtnAddress from;
  // Absent for echomail.
  std::optional<FtnAddress> to;
};

// The same zone, net, node and domain with another point.
FtnAddress copyWithPoint(const FtnAddress& address, int point);

// Echomail: the origin line's address, else the MSGID's, else the packet origin's zone with the
// message's net and node and the FMPT point. Netmail: the INTL pair with FMPT/TOPT points, else
// the packet's zones with the message's nets and nodes and the FMPT/TOPT points.
ResolvedAddresses resolvePackedAddresses(const PackedMessage& message, const PktHeader& header,
                                         const FtnMessageExtras& extras, bool echomail);

// Netmail takes the override of a netmail group, an area the override of the echo group of that
// name (case ignored); everything else the server's default.
AreaCharsetFor areaCharsetFallback(const QList<Group>& groups, const QString& serverDefault);

// Security is local; the caller applies the session's security afterwards. `serverDefault` is
// already part of `charsetFor`.
IncomingMessage mapPackedMessage(const PackedMessage& message, const QDateTime& arrivedAt,
                                 const CharsetCodecRegistry& registry, const QString& serverDefault,
                                 const AreaCharsetFor& charsetFor, const PktHeader& header,
                                 qint64 serverId);

}  // namespace lw
