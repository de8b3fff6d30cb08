// The plan of one dial: the resolved addresses after mapping and de-duplication, the order in
// which the policy tries them, and the texts that describe addresses, durations and the plan.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <chrono>

#include "core/model/record_enums.h"

namespace lw {

// The pause between the starts of two attempts.
inline constexpr std::chrono::milliseconds kDialStagger{250};
// How long IPv4 waits for IPv6 under AddressFamilyPolicy::preferIpv6.
inline constexpr std::chrono::milliseconds kDialIpv6Lead{2000};

struct DialPlan {
  QString host;
  AddressFamilyPolicy policy = AddressFamilyPolicy::auto_;
  QList<QHostAddress> resolved;    // mapped and de-duplicated, in resolver order
  QList<QHostAddress> candidates;  // the attempt order
  std::chrono::milliseconds stagger = kDialStagger;
  std::chrono::milliseconds ipv6Lead = kDialIpv6Lead;

  bool hasIpv4() const;
  bool hasIpv6() const;
  // "resolved <host>: <candidates>[, skipping <resolved that are no candidates>]; <policy text>
  // [, further attempts <stagger> apart]" (the last part with three or more candidates).
  QString describe() const;
};

bool isIpv6(const QHostAddress& address);

// The resolver's addresses as a dial uses them: an IPv4-mapped IPv6 address (::ffff:a.b.c.d)
// becomes the IPv4 address, and an address seen before is dropped (order kept).
QList<QHostAddress> normalizeResolved(const QList<QHostAddress>& addresses);

// The attempt order: `auto_` interleaves IPv6 and IPv4 starting with IPv6; `preferIpv6` takes
// every IPv6 address, then every IPv4 one; `forceIpv4` only the IPv4 ones. Without a candidate
// it throws a SocketError without OS error: "no address for <host>", or under forceIpv4 "no IPv4
// address for <host> (the server is set to IPv4 only; resolved <describeAddresses(resolved)>)".
QList<QHostAddress> planCandidates(const QList<QHostAddress>& resolved, AddressFamilyPolicy policy,
                                   const QString& host);

// "<address> (IPv6|IPv4)" for each address, joined by ", "; "nothing" for none.
QString describeAddress(const QHostAddress& address);
QString describeAddresses(const QList<QHostAddress>& addresses);

// A duration in texts: whole seconds as "30 s" when a multiple of 1000 ms, else "1500 ms"
// (fractions of a millisecond are dropped).
QString describeDuration(std::chrono::milliseconds duration);

}  // namespace lw
