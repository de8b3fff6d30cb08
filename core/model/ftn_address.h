// FTN addresses (zone:net/node.point@domain), node identities and endpoint printing.
#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace lw {

class FtnAddress {
 public:
  FtnAddress() = default;
  FtnAddress(std::optional<int> zone, int net, int node, std::optional<int> point = std::nullopt,
             std::optional<QString> domain = std::nullopt,
             std::optional<QString> sourceText = std::nullopt)
      : _zone(zone),
        _net(net),
        _node(node),
        _point(point),
        _domain(std::move(domain)),
        _sourceText(std::move(sourceText)) {}

  const std::optional<int>& zone() const { return _zone; }
  int net() const { return _net; }
  int node() const { return _node; }
  const std::optional<int>& point() const { return _point; }
  // The point with absent read as 0.
  int pointOrZero() const { return _point.value_or(0); }
  bool hasPoint() const { return _point.value_or(0) != 0; }
  const std::optional<QString>& domain() const { return _domain; }
  const std::optional<QString>& sourceText() const { return _sourceText; }

  // Parses a full address; the trimmed text becomes sourceText.
  static std::optional<FtnAddress> tryParse(const QString& text);
  // As tryParse; fails with FormatError "Not an FTN address" (source: the text as given).
  static FtnAddress parse(const QString& text);
  // An address relative to `base` (67, .8, 67.8, 99/67); a full address with a zone as it is.
  static std::optional<FtnAddress> tryParseRelative(const QString& text, const FtnAddress& base);
  // SEEN-BY / PATH style lists: bare node numbers take the net of the last full address.
  static QList<FtnAddress> parseAddressList(const QString& text);

  QString format() const;
  bool matches(const FtnAddress& other) const;
  FtnAddress bossNode() const;

  bool operator==(const FtnAddress& other) const;
  bool operator!=(const FtnAddress& other) const { return !(*this == other); }

 private:
  std::optional<int> _zone;
  int _net = 0;
  int _node = 0;
  std::optional<int> _point;
  std::optional<QString> _domain;
  std::optional<QString> _sourceText;
};

size_t qHash(const FtnAddress& a, size_t seed = 0);

// The addresses the user's own node answers to: a primary address and its AKAs.
class NodeIdentity {
 public:
  NodeIdentity(FtnAddress primary, QList<FtnAddress> akas = {})
      : _primary(std::move(primary)), _akas(std::move(akas)) {}

  const FtnAddress& primary() const { return _primary; }
  const QList<FtnAddress>& akas() const { return _akas; }
  // The primary followed by the AKAs in their order.
  QList<FtnAddress> all() const;
  bool owns(const FtnAddress& address) const;

 private:
  FtnAddress _primary;
  QList<FtnAddress> _akas;
};

// "host:port", or "[host]:port" for an IPv6 literal.
QString hostPort(const QString& host, int port);

}  // namespace lw
