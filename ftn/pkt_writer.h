// The bytes of an FTN packet of type 2+: the 58-byte header, one packed message per outgoing
// message and the two-byte terminator.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/model/ftn_address.h"
#include "ftn/outgoing_message.h"

namespace lw {

// `from` and `to` are the packet's own origin and destination, independent of each message's
// addresses; `password` is the packet password ("" for none, cut to 8 bytes). An empty message
// list fails with a StateError.
QByteArray writePacket(const FtnAddress& from, const QList<OutgoingMessage>& messages,
                       const QString& password, const FtnAddress& to);

}  // namespace lw
