/*
 * Answers what a server can do from one constant record per kind, handed out by reference, and
 * adds the check on a server's own configuration that such a record cannot hold.
 */
#include "sync/transport_capabilities.h"

namespace lw {

const TransportCapabilities& TransportCapabilities::of(ServerKind kind) {
  static const TransportCapabilities ftn{false, true, true, {GroupKind::echo, GroupKind::netmail}};
  static const TransportCapabilities nntp{false, false, false, {GroupKind::echo}};
  static const TransportCapabilities imap{
      true, false, false, {GroupKind::echo, GroupKind::netmail}};
  switch (kind) {
    case ServerKind::ftn:
      return ftn;
    case ServerKind::nntp:
      return nntp;
    case ServerKind::imap:
      return imap;
  }
  // Reached only by a value outside the cases above, which is then treated as ftn.
  return ftn;
}

bool TransportCapabilities::canPost(const ServerConfig& config, const Group& group) const {
  if (config.kind() == ServerKind::ftn && (!config.identity() || !config.uplink())) return false;
  return canPostTo(group.kind());
}

}  // namespace lw
