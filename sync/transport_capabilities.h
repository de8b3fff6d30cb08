// What each kind of server can do, as the screens decide what to offer.
#pragma once

#include <QSet>

#include "core/model/record_enums.h"
#include "core/model/records.h"

namespace lw {

struct TransportCapabilities {
  // Local read and starred changes are sent to the server.
  bool pushesFlags = false;
  // The server has an areafix robot (areafix menu entries and requests).
  bool hasAreafix = false;
  // The server keeps an inbound spool (the inbound tool row and menu entry).
  bool hasInboundSpool = false;
  // The kinds of group messages can be written to.
  QSet<GroupKind> postableKinds;

  // The constant of a server kind: ftn (areafix, inbound spool; echo and netmail), nntp (echo),
  // imap (pushes flags; echo and netmail).
  static const TransportCapabilities& of(ServerKind kind);

  bool canPostTo(GroupKind kind) const { return postableKinds.contains(kind); }
  // An FTN server only with both an identity and an uplink; then canPostTo(group.kind()).
  bool canPost(const ServerConfig& config, const Group& group) const;
};

}  // namespace lw
