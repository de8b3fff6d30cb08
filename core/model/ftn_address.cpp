/*
 * Reads, formats and compares FTN addresses. A strict reader takes complete addresses and serves
 * both single texts and lists; a lenient one fills gaps from a base address, and the list reader
 * carries the net from one item to the next. Comparison comes in two kinds: equality tells a
 * missing zone or domain from a present one, while matching ignores whatever one side lacks. A
 * node's ownership test builds on matching.
 */
#include "core/model/ftn_address.h"

#include <QHashFunctions>
#include <algorithm>
#include <climits>

#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace ftn_address_detail {

int readNumber(const QString& digits) {
  // The digits come from pattern groups of at most five, so the conversion cannot overflow.
  return digits.toInt();
}

std::optional<int> optionalNumber(const EcmaMatch& m, int group) {
  // A group that took no part in the match stays distinct from a captured "0".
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

// Only ASCII digits count, which the arithmetic on "0" in the readers below depends on.
bool isDigit(QChar c) {
  return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isDomainChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || isDigit(c) || u == u'.' ||
         u == u'_' || u == u'-';
}

// The ASCII digits from `at` on, one to five of them and no sixth; their value, and `at` moved
// past them.
std::optional<int> readGroup(QStringView text, qsizetype& at) {
  qsizetype end = at;
  int value = 0;
  while (end < text.size() && isDigit(text[end])) {
    // A sixth digit fails the whole group, so "123456" is refused and not read as 12345. On
    // failure `at` is left where it was.
    if (end - at == 5) return std::nullopt;
    value = value * 10 + (text[end].unicode() - u'0');
    ++end;
  }
  if (end == at) return std::nullopt;
  at = end;
  return value;
}

// [zone:]net/node[.point][@domain], each number one to five digits, the whole text and nothing
// else. Read by hand: SEEN-BY and PATH lines bring thousands of these with every packet.
std::optional<FtnAddress> readFull(QStringView text, const QString& sourceText) {
  qsizetype at = 0;
  const std::optional<int> first = readGroup(text, at);
  if (!first) return std::nullopt;
  std::optional<int> zone;
  int net = *first;
  // Only the next character tells what the first number was: in "1:20/3" the colon makes 1 the
  // zone and 20 the net, in "20/3" the 20 is the net already.
  if (at < text.size() && text[at] == u':') {
    ++at;
    const std::optional<int> afterZone = readGroup(text, at);
    if (!afterZone) return std::nullopt;
    zone = first;
    net = *afterZone;
  }
  if (at >= text.size() || text[at] != u'/') return std::nullopt;
  ++at;
  const std::optional<int> node = readGroup(text, at);
  if (!node) return std::nullopt;
  std::optional<int> point;
  if (at < text.size() && text[at] == u'.') {
    ++at;
    point = readGroup(text, at);
    if (!point) return std::nullopt;
  }
  std::optional<QString> domain;
  if (at < text.size() && text[at] == u'@') {
    const qsizetype start = ++at;
    while (at < text.size() && isDomainChar(text[at])) ++at;
    if (at == start) return std::nullopt;
    domain = text.sliced(start, at - start).toString();
  }
  // Anything left over, such as a second point, makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  return FtnAddress(zone, net, *node, point, std::move(domain), sourceText);
}

// The text without white space at its ends, sharing the text's data when there is none.
QString trimmedShared(const QString& text) {
  const QStringView trimmed = trimView(text);
  // Trimming only takes characters off the ends, so equal sizes mean equal texts.
  return trimmed.size() == text.size() ? text : trimmed.toString();
}

// An integer the way list readers accept it: decimal with an optional sign, or 0x hexadecimal.
std::optional<int> readListInteger(QStringView piece) {
  qsizetype at = 0;
  bool negative = false;
  if (at < piece.size() && (piece[at] == u'+' || piece[at] == u'-')) {
    negative = piece[at] == u'-';
    ++at;
  }
  int base = 10;
  // At least one character must follow "0x". A bare "0x" is read as decimal and fails at the "x".
  if (piece.size() - at > 2 && piece[at] == u'0' &&
      (piece[at + 1] == u'x' || piece[at + 1] == u'X')) {
    base = 16;
    at += 2;
  }
  // Catches an empty piece and a lone sign.
  if (at == piece.size()) return std::nullopt;
  // Past this the value is out of range whatever follows; the digits are still checked.
  constexpr qint64 kBeyond = qint64(INT_MAX) + 2;
  qint64 value = 0;
  for (; at < piece.size(); ++at) {
    const char16_t u = piece[at].unicode();
    int digit;
    if (u >= u'0' && u <= u'9') {
      digit = u - u'0';
    } else if (base == 16 && u >= u'a' && u <= u'f') {
      digit = u - u'a' + 10;
    } else if (base == 16 && u >= u'A' && u <= u'F') {
      digit = u - u'A' + 10;
    } else {
      return std::nullopt;
    }
    // Capping at each step keeps any number of digits from overflowing the 64-bit value. The cap
    // lies above both limits tested below, so a capped value is still refused.
    value = std::min(value * base + digit, kBeyond);
  }
  // Decimal reaches INT_MIN; hexadecimal is read as a magnitude no larger than INT_MAX.
  if (value > (base == 10 && negative ? qint64(INT_MAX) + 1 : qint64(INT_MAX))) return std::nullopt;
  // The sign is applied in 64 bits, as 2147483648 does not fit an int until it is negated.
  return static_cast<int>(negative ? -value : value);
}

}  // namespace ftn_address_detail
}  // namespace

using namespace ftn_address_detail;

std::optional<FtnAddress> FtnAddress::tryParse(const QString& text) {
  const QString trimmed = trimmedShared(text);
  return readFull(trimmed, trimmed);
}

// For callers that need an address: unreadable text throws FormatError, where tryParse returns
// nothing.
FtnAddress FtnAddress::parse(const QString& text) {
  if (auto a = tryParse(text)) return *a;
  throw FormatError(QStringLiteral("Not an FTN address"), text);
}

std::optional<FtnAddress> FtnAddress::tryParseRelative(const QString& text,
                                                       const FtnAddress& base) {
  static const EcmaRegex relative(QStringLiteral(
      "^(?:(?:(\\d{1,5}):)?(\\d{1,5})/)?(\\d{1,5})?(?:\\.(\\d{1,5}))?(?:@([A-Za-z0-9._-]+))?$"));
  const QString trimmed = trimText(text);
  // An address with its own zone needs nothing from the base. One without a zone goes on to the
  // pattern and takes the base's.
  if (auto full = tryParse(trimmed); full && full->zone()) return full;
  const EcmaMatch m = relative.match(trimmed);
  if (!m) return std::nullopt;
  const std::optional<int> net = optionalNumber(m, 2);
  const std::optional<int> node = optionalNumber(m, 3);
  const std::optional<int> point = optionalNumber(m, 4);
  // Every part of the pattern is optional, so it also matches an empty text or a domain alone. At
  // least a node or a point is required, and a net must come with its node.
  if (!node && !point) return std::nullopt;
  if (net && !node) return std::nullopt;
  // With the base 1:20/3, ".7" gives 1:20/3.7, "45" gives 1:20/45 and "30/4" gives 1:30/4. Point
  // and domain are not inherited from the base.
  return FtnAddress(base.zone(), net.value_or(base.net()), node.value_or(base.node()), point,
                    optionalText(m, 5));
}

QList<FtnAddress> FtnAddress::parseAddressList(const QString& text) {
  QList<FtnAddress> out;
  // The net of the last full address, for the bare node numbers after it: "20/1 5 30/2 6" gives
  // 20/1, 20/5, 30/2 and 30/6. Numbers before any full address are dropped, and an unreadable
  // piece leaves the net unchanged.
  std::optional<int> currentNet;
  const QStringView all = trimView(text);
  qsizetype at = 0;
  while (at < all.size()) {
    while (at < all.size() && isEcmaWhiteSpace(all[at].unicode())) ++at;
    const qsizetype start = at;
    while (at < all.size() && !isEcmaWhiteSpace(all[at].unicode())) ++at;
    if (at == start) break;
    const QStringView piece = all.sliced(start, at - start);
    if (piece.contains(u'/')) {
      const QStringView trimmed = trimView(piece);
      if (auto full = readFull(trimmed, trimmed.toString())) {
        out.append(*std::move(full));
        // Read from the list, since the address has just been moved out of `full`.
        currentNet = out.back().net();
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

// Not transitive: 20/3 matches both 1:20/3 and 2:20/3, which do not match each other. It therefore
// cannot replace equality in a hash or set.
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

// Has to agree with operator==, hence the lower-cased domain. Adding one to the zone keeps zone 0
// apart from a missing zone, and a fixed value stands for a missing domain.
size_t qHash(const FtnAddress& a, size_t seed) {
  QtPrivate::QHashCombine combine;
  seed = combine(seed, a.zone().has_value() ? *a.zone() + 1 : 0);
  seed = combine(seed, a.net());
  seed = combine(seed, a.node());
  seed = combine(seed, a.pointOrZero());
  seed = combine(seed, a.domain() ? qHash(lowerCase(*a.domain())) : size_t(0x5bd1e995));
  return seed;
}

// The primary address comes first, then the others in their stored order.
QList<FtnAddress> NodeIdentity::all() const {
  QList<FtnAddress> out;
  out.reserve(_akas.size() + 1);
  out.append(_primary);
  out.append(_akas);
  return out;
}

bool NodeIdentity::owns(const FtnAddress& address) const {
  // Because of matches, an address given without zone or domain is owned when its remaining parts
  // agree.
  if (_primary.matches(address)) return true;
  for (const FtnAddress& a : _akas)
    if (a.matches(address)) return true;
  return false;
}

QString hostPort(const QString& host, int port) {
  // A colon inside the host means an IPv6 literal; the brackets keep its colons apart from the one
  // before the port.
  if (host.contains(u':')) return u'[' + host + QStringLiteral("]:") + QString::number(port);
  return host + u':' + QString::number(port);
}

}  // namespace lw
