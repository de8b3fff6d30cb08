/*
 * Turns the nodelist value types into text and maps protocols to their flags and default ports.
 * One constant table serves the lookups in both directions, and the endpoint, window and entry
 * texts are put together from these lookups and small formatting helpers.
 */
#include "nodelist/model.h"

#include <QHashFunctions>

namespace lw {

namespace {
namespace model_detail {

struct ProtocolInfo {
  const char* flag;
  int defaultPort;
};

// Indexed by the numeric value of NodelistProtocol, so the rows must stay in the order of that
// enumeration.
constexpr std::array<ProtocolInfo, 5> kProtocolInfo{{
    {"IBN", 24554},
    {"IFC", 60179},
    {"ITN", 23},
    {"IFT", 21},
    {"IVM", 3141},
}};

QString twoDigits(int n) {
  return QString::number(n).rightJustified(2, u'0');
}

// Minutes after midnight as hours and minutes: 510 gives 510 / 60 = 8 and 510 % 60 = 30, so
// "08:30". Nothing wraps at a day, so 1440 gives "24:00".
QString twoDigitTime(int minutes) {
  return twoDigits(minutes / 60) + u':' + twoDigits(minutes % 60);
}

}  // namespace model_detail
}  // namespace

QString nodelistProtocolFlag(NodelistProtocol protocol) {
  return QString::fromLatin1(model_detail::kProtocolInfo[static_cast<size_t>(protocol)].flag);
}

int nodelistProtocolDefaultPort(NodelistProtocol protocol) {
  return model_detail::kProtocolInfo[static_cast<size_t>(protocol)].defaultPort;
}

std::optional<NodelistProtocol> nodelistProtocolByFlag(QStringView flag) {
  // Every protocol flag has three letters beginning with I (the parser asks for each flag).
  if (flag.size() != 3 || flag[0] != u'I') return std::nullopt;
  const char16_t second = flag[1].unicode();
  const char16_t third = flag[2].unicode();
  // The first letter is already known to be I. Both others are needed, as IFC and IFT differ only
  // in the third.
  for (NodelistProtocol p : kNodelistProtocols) {
    const char* name = model_detail::kProtocolInfo[static_cast<size_t>(p)].flag;
    if (char16_t(name[1]) == second && char16_t(name[2]) == third) return p;
  }
  return std::nullopt;
}

QString NodelistEndpoint::hostPort() const {
  // The brackets keep the colons of an IPv6 host apart from the one before the port.
  if (host.contains(u':')) return u'[' + host + QStringLiteral("]:") + QString::number(port);
  return host + u':' + QString::number(port);
}

QString NodelistEndpoint::toString() const {
  return nodelistProtocolFlag(protocol) + u' ' + hostPort() + QStringLiteral(" (") +
         enumName(source) + u')';
}

size_t qHash(const NodelistEndpoint& endpoint, size_t seed) {
  // Covers the same four fields as the equality, so equal endpoints hash alike.
  return qHashMulti(seed, static_cast<int>(endpoint.protocol), endpoint.host, endpoint.port,
                    static_cast<int>(endpoint.source));
}

QString OnlineWindow::toString() const {
  return model_detail::twoDigitTime(start) + u'-' + model_detail::twoDigitTime(end) +
         QStringLiteral(" UTC");
}

QString NodelistEntry::unpack(const QString& text) {
  QString out = text;
  out.replace(u'_', u' ');
  return out;
}

bool NodelistEntry::isUnpublished() const {
  return _f.phone == QStringLiteral("-Unpublished-");
}

std::optional<NodelistEndpoint> NodelistEntry::binkp() const {
  for (const NodelistEndpoint& e : _f.endpoints) {
    if (e.protocol == NodelistProtocol::ibn) return e;
  }
  return std::nullopt;
}

QString NodelistEntry::toString() const {
  return enumName(_f.kind) + u' ' + _f.address.format() + u' ' + _f.systemName;
}

}  // namespace lw
