/*
 * Turns the addresses a resolver returned into the order in which a dial tries them, and words
 * that decision for people. normalizeResolved() comes first, planCandidates() orders its output by
 * policy, and a DialPlan holding both lists explains the choice through describe(). The describe
 * helpers also supply the address and duration wording for error messages. Nothing is kept between
 * calls: each result depends only on the arguments or the plan's own fields.
 */
#include "net/dial_plan.h"

#include <QSet>

#include "net/connect_errors.h"

namespace lw {

bool isIpv6(const QHostAddress& address) {
  return address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Whatever is not IPv6 counts as IPv4 here, the same two-way split that planCandidates() makes.
bool DialPlan::hasIpv4() const {
  return std::any_of(resolved.begin(), resolved.end(),
                     [](const QHostAddress& a) { return !isIpv6(a); });
}

bool DialPlan::hasIpv6() const {
  return std::any_of(resolved.begin(), resolved.end(), isIpv6);
}

QString DialPlan::describe() const {
  QString text =
      QStringLiteral("resolved ") + host + QStringLiteral(": ") + describeAddresses(candidates);
  QList<QHostAddress> skipped;
  // Under forceIpv4 the IPv6 addresses are in resolved but not in candidates, so they are the ones
  // listed as skipped.
  for (const QHostAddress& address : resolved)
    if (!candidates.contains(address)) skipped.append(address);
  if (!skipped.isEmpty()) text += QStringLiteral(", skipping ") + describeAddresses(skipped);
  text += QStringLiteral("; ");
  const bool v4 = hasIpv4();
  const bool v6 = hasIpv6();
  switch (policy) {
    case AddressFamilyPolicy::forceIpv4:
      text += QStringLiteral("IPv4 only (server setting)");
      break;
    case AddressFamilyPolicy::preferIpv6:
      if (!v6)
        text += QStringLiteral("prefer IPv6: no IPv6 address, IPv4 it is");
      else if (!v4)
        text += QStringLiteral("prefer IPv6: no IPv4 address to fall back to");
      else
        text += QStringLiteral("prefer IPv6: IPv4 waits ") + describeDuration(ipv6Lead) +
                QStringLiteral(" for IPv6 unless every IPv6 attempt fails first");
      break;
    case AddressFamilyPolicy::auto_:
      if (!v6)
        text += QStringLiteral("auto: no IPv6 address, IPv4 only");
      else if (!v4)
        text += QStringLiteral("auto: IPv6 only, no IPv4 to fall back to");
      else
        text += QStringLiteral("auto: IPv6 leads, IPv4 follows ") + describeDuration(stagger) +
                QStringLiteral(" later unless IPv6 fails first");
      break;
  }
  if (candidates.size() >= 3)
    text += QStringLiteral(", further attempts ") + describeDuration(stagger) +
            QStringLiteral(" apart");
  return text;
}

QList<QHostAddress> normalizeResolved(const QList<QHostAddress>& addresses) {
  QList<QHostAddress> out;
  QSet<QString> seen;
  // Iterates by value because a mapped address is replaced in the loop variable before it is
  // compared and stored.
  for (QHostAddress address : addresses) {
    if (isIpv6(address)) {
      const Q_IPV6ADDR bytes = address.toIPv6Address();
      // The mapped prefix is ten zero bytes followed by two 0xff bytes; the cheap check of the
      // 0xff pair decides whether the zeros are looked at.
      bool mapped = bytes[10] == 0xff && bytes[11] == 0xff;
      for (int i = 0; i < 10 && mapped; ++i) mapped = bytes[i] == 0;
      if (mapped) {
        const quint32 v4 = (quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) |
                           (quint32(bytes[14]) << 8) | quint32(bytes[15]);
        address = QHostAddress(v4);
      }
    }
    const QString text = address.toString();
    if (seen.contains(text)) continue;
    seen.insert(text);
    out.append(address);
  }
  return out;
}

QList<QHostAddress> planCandidates(const QList<QHostAddress>& resolved, AddressFamilyPolicy policy,
                                   const QString& host) {
  QList<QHostAddress> v6;
  QList<QHostAddress> v4;
  for (const QHostAddress& address : resolved) (isIpv6(address) ? v6 : v4).append(address);
  QList<QHostAddress> out;
  switch (policy) {
    case AddressFamilyPolicy::auto_:
      // Runs to the longer list, and the shorter one simply drops out: IPv6 A, B, C with IPv4 x
      // gives A, x, B, C.
      for (qsizetype i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < v6.size()) out.append(v6[i]);
        if (i < v4.size()) out.append(v4[i]);
      }
      break;
    case AddressFamilyPolicy::preferIpv6:
      out = v6 + v4;
      break;
    case AddressFamilyPolicy::forceIpv4:
      // Tested before the general check below so that the message can name the addresses that were
      // found but not allowed.
      if (v4.isEmpty())
        throw SocketError(QStringLiteral("no IPv4 address for ") + host +
                          QStringLiteral(" (the server is set to IPv4 only; resolved ") +
                          describeAddresses(resolved) + u')');
      out = v4;
      break;
  }
  if (out.isEmpty()) throw SocketError(QStringLiteral("no address for ") + host);
  return out;
}

QString describeAddress(const QHostAddress& address) {
  return address.toString() +
         (isIpv6(address) ? QStringLiteral(" (IPv6)") : QStringLiteral(" (IPv4)"));
}

QString describeAddresses(const QList<QHostAddress>& addresses) {
  if (addresses.isEmpty()) return QStringLiteral("nothing");
  QStringList parts;
  for (const QHostAddress& address : addresses) parts.append(describeAddress(address));
  return parts.join(QStringLiteral(", "));
}

QString describeDuration(std::chrono::milliseconds duration) {
  const qint64 ms = duration.count();
  // Zero is a multiple too and reads "0 s".
  if (ms % 1000 == 0) return QString::number(ms / 1000) + QStringLiteral(" s");
  return QString::number(ms) + QStringLiteral(" ms");
}

}  // namespace lw
