#include "core/model/ftn_address.h"

#include <QHashFunctions>

#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace ftn_address_detail {

int readNumber(const QString& digits) {
  return digits.toInt();
}

std::optional<int> optionalNumber(const EcmaMatch& m, int group) {
  if (!m.hasCaptured(group)) return std::nullopt;
  return readNumber(m.captured(group));
}

std::optional<QString> optionalText(const EcmaMatch& m, int group) {
  if (!m.hasCaptured(group)) return std::nullopt;
  return m.captured(group);
}

std::optional<QString> lowerDomain(const std::optional<QString>& d) {
  if (!d) return std::nullopt;
  return lowerCase(*d);
}

// An integer the way list readers accept it: decimal with an optional sign, or 0x hexadecimal.
std::optional<int> readListInteger(const QString& piece) {
  static const EcmaRegex decimal(QStringLiteral("^[+-]?\\d+$"));
  static const EcmaRegex hex(QStringLiteral("^[+-]?0[xX][0-9a-fA-F]+$"));
  bool ok = false;
  if (decimal.test(piece)) {
    const qlonglong v = piece.toLongLong(&ok, 10);
    if (ok && v >= INT_MIN && v <= INT_MAX) return static_cast<int>(v);
    return std::nullopt;
  }
  if (hex.test(piece)) {
    QString digits = piece;
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
      negative = digits.startsWith(u'-');
      digits = digits.mid(1);
    }
    const qlonglong v = digits.mid(2).toLongLong(&ok, 16);
    if (ok && v <= INT_MAX) return static_cast<int>(negative ? -v : v);
  }
  return std::nullopt;
}

}  // namespace ftn_address_detail
}  // namespace

using namespace ftn_address_detail;

std::optional<FtnAddress> FtnAddress::tryParse(const QString& text) {
  static const EcmaRegex full(QStringLiteral(
      "^(?:(\\d{1,5}):)?(\\d{1,5})/(\\d{1,5})(?:\\.(\\d{1,5}))?(?:@([A-Za-z0-9._-]+))?$"));
  const QString trimmed = trimText(text);
  const EcmaMatch m = full.match(trimmed);
  if (!m) return std::nullopt;
  return FtnAddress(optionalNumber(m, 1), readNumber(m.captured(2)), readNumber(m.captured(3)),
                    optionalNumber(m, 4), optionalText(m, 5), trimmed);
}

FtnAddress FtnAddress::parse(const QString& text) {
  if (auto a = tryParse(text)) return *a;
  throw FormatError(QStringLiteral("Not an FTN address"), text);
}

std::optional<FtnAddress> FtnAddress::tryParseRelative(const QString& text,
                                                       const FtnAddress& base) {
  static const EcmaRegex relative(QStringLiteral(
      "^(?:(?:(\\d{1,5}):)?(\\d{1,5})/)?(\\d{1,5})?(?:\\.(\\d{1,5}))?(?:@([A-Za-z0-9._-]+))?$"));
  const QString trimmed = trimText(text);
  if (auto full = tryParse(trimmed); full && full->zone()) return full;
  const EcmaMatch m = relative.match(trimmed);
  if (!m) return std::nullopt;
  const std::optional<int> net = optionalNumber(m, 2);
  const std::optional<int> node = optionalNumber(m, 3);
  const std::optional<int> point = optionalNumber(m, 4);
  if (!node && !point) return std::nullopt;
  if (net && !node) return std::nullopt;
  return FtnAddress(base.zone(), net.value_or(base.net()), node.value_or(base.node()), point,
                    optionalText(m, 5));
}

QList<FtnAddress> FtnAddress::parseAddressList(const QString& text) {
  static const EcmaRegex spaces(QStringLiteral("\\s+"));
  QList<FtnAddress> out;
  std::optional<int> currentNet;
  for (const QString& piece : spaces.split(trimText(text))) {
    if (piece.isEmpty()) continue;
    if (piece.contains(u'/')) {
      if (auto full = tryParse(piece)) {
        out.append(*full);
        currentNet = full->net();
        continue;
      }
    }
    if (auto number = readListInteger(piece)) {
      if (currentNet) out.append(FtnAddress(std::nullopt, *currentNet, *number));
    }
  }
  return out;
}

QString FtnAddress::format() const {
  QString out;
  if (_zone) out += QString::number(*_zone) + u':';
  out += QString::number(_net) + u'/' + QString::number(_node);
  if (hasPoint()) out += u'.' + QString::number(*_point);
  if (_domain) out += u'@' + *_domain;
  return out;
}

bool FtnAddress::matches(const FtnAddress& other) const {
  if (_net != other._net || _node != other._node || pointOrZero() != other.pointOrZero())
    return false;
  if (_zone && other._zone && *_zone != *other._zone) return false;
  if (_domain && other._domain && lowerCase(*_domain) != lowerCase(*other._domain)) return false;
  return true;
}

FtnAddress FtnAddress::bossNode() const {
  if (!hasPoint()) return *this;
  return FtnAddress(_zone, _net, _node, std::nullopt, _domain);
}

bool FtnAddress::operator==(const FtnAddress& other) const {
  return _zone == other._zone && _net == other._net && _node == other._node &&
         pointOrZero() == other.pointOrZero() && lowerDomain(_domain) == lowerDomain(other._domain);
}

size_t qHash(const FtnAddress& a, size_t seed) {
  QtPrivate::QHashCombine combine;
  seed = combine(seed, a.zone().has_value() ? *a.zone() + 1 : 0);
  seed = combine(seed, a.net());
  seed = combine(seed, a.node());
  seed = combine(seed, a.pointOrZero());
  seed = combine(seed, a.domain() ? qHash(lowerCase(*a.domain())) : size_t(0x5bd1e995));
  return seed;
}

QList<FtnAddress> NodeIdentity::all() const {
  QList<FtnAddress> out;
  out.reserve(_akas.size() + 1);
  out.append(_primary);
  out.append(_akas);
  return out;
}

bool NodeIdentity::owns(const FtnAddress& address) const {
  if (_primary.matches(address)) return true;
  for (const FtnAddress& a : _akas)
    if (a.matches(address)) return true;
  return false;
}

QString hostPort(const QString& host, int port) {
  if (host.contains(u':')) return u'[' + host + QStringLiteral("]:") + QString::number(port);
  return host + u':' + QString::number(port);
}

}  // namespace lw
