/*
 * Turns the text typed into the set-up forms into checked values, and the finished answers into
 * the configuration of an FTN server. Each validate function returns a closure that takes the raw
 * text and gives an error text, or nullopt to accept it. The closures trim for themselves, except
 * the packet password one, which measures the text as typed. Numbers go through parseFormInteger
 * and addresses through FtnAddress. toServerConfig runs none of the validators, so the answers
 * must be checked before it is called.
 */
#include "backend/servers/point_setup.h"

#include <limits>

#include "backend/l10n/app_localizations.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

namespace point_setup_detail {

constexpr qint64 kMaxPort = 65535;
// This is both the limit that is checked and the number handed to the error text, so the two
// cannot drift apart.
constexpr qint64 kMaxPoint = 65535;

// Gives -1 for a character that is no digit of the base. Only ASCII characters count, so digits of
// other scripts are refused. The function is written for bases 10 and 16: any other base would
// still accept 0 to 9 and no letters.
int digitValue(QChar c, int base) {
  const char16_t u = c.unicode();
  int v = -1;
  if (u >= u'0' && u <= u'9') v = u - u'0';
  if (base == 16 && u >= u'a' && u <= u'f') v = u - u'a' + 10;
  if (base == 16 && u >= u'A' && u <= u'F') v = u - u'A' + 10;
  return v;
}

// A sentinel-free range check: the magnitude may reach 2^63 only for a negative value.
std::optional<qint64> readMagnitude(QStringView digits, int base, bool negative) {
  // Reached with nothing left for an empty text and for a sign alone, such as "-".
  if (digits.isEmpty()) return std::nullopt;
  const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                 : quint64(std::numeric_limits<qint64>::max());
  quint64 value = 0;
  for (QChar c : digits) {
    const int d = digitValue(c, base);
    if (d < 0) return std::nullopt;
    // Tests before multiplying, so the unsigned value never wraps. For a positive number the limit
    // ends in 5807: after 922337203685477580, a digit 7 gives a bound of 922337203685477580 and
    // passes, while a digit 8 lowers the bound to 922337203685477579 and is refused. For a
    // negative number the limit is one higher, so that 8 passes.
    if (value > (limit - quint64(d)) / quint64(base)) return std::nullopt;
    value = value * quint64(base) + quint64(d);
  }
  // The magnitude 2^63 has no positive qint64, so the minimum is returned directly instead of
  // being made by negation.
  if (negative) return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
  return qint64(value);
}

std::optional<FtnAddress> parseTrimmed(const QString& text) {
  return FtnAddress::tryParse(trimText(text));
}

}  // namespace point_setup_detail

std::optional<qint64> parseFormInteger(const QString& text) {
  QStringView rest(text);
  bool negative = false;
  // Takes off one sign at most: in "+-5" the second sign is left over and fails as a digit. The
  // sign stands before the prefix, so "-0x10" is -16.
  if (!rest.isEmpty() && (rest.front() == u'+' || rest.front() == u'-')) {
    negative = rest.front() == u'-';
    rest = rest.mid(1);
  }
  // Asks for at least one character after the prefix; a bare "0x" goes on to the decimal reader
  // and fails at the "x". A leading zero alone does not change the base, so "010" is 10.
  if (rest.size() > 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
    return point_setup_detail::readMagnitude(rest.mid(2), 16, negative);
  }
  return point_setup_detail::readMagnitude(rest, 10, negative);
}

ServerConfig PointSetup::toServerConfig(const AppLocalizations& texts) const {
  // Tests for the empty text only, so a password of blanks is kept. The plain QString password
  // converts to an optional that holds a value, and the isEmpty test is what turns an empty one
  // into none.
  auto nonEmpty = [](const std::optional<QString>& v) -> std::optional<QString> {
    if (!v || v->isEmpty()) return std::nullopt;
    return v;
  };
  ServerConfig::Fields f;
  f.id = 0;
  // A name made from the boss address is worded in the language of the given texts and enters the
  // configuration as ordinary text.
  f.name = displayName(texts);
  f.kind = ServerKind::ftn;
  f.description = QString();
  f.active = true;
  f.host = trimText(host);
  f.port = port;
  f.tlsMode = TlsMode::auto_;
  f.addressFamily = AddressFamilyPolicy::auto_;
  f.password = nonEmpty(password);
  f.pktPassword = nonEmpty(pktPassword);
  f.areafixPassword = nonEmpty(areafixPassword);
  // The addresses are passed on as they stand. inheritUplinkDomain is not applied here, so a
  // caller who wants the uplink's domain must complete the addresses first.
  f.identity = NodeIdentity(ownAddress, akas);
  f.uplink = bossAddress;
  const QString cs = trimText(charset);
  f.defaultCharset = cs.isEmpty() ? QStringLiteral("CP866") : cs;
  f.userName = trimText(userName);
  f.location = QString();
  f.push = PushConfig(PushMode::off);
  f.scheduleMode = ServerScheduleMode::global;
  f.tosserDialect = TosserDialect::auto_;
  f.packBundles = true;
  f.answerPing = false;
  f.returnReceipts = true;
  f.readConfirmations = ReadConfirmationMode::ask;
  return ServerConfig(std::move(f));
}

QString PointSetup::displayName(const AppLocalizations& texts) const {
  const QString name = trimText(serverName);
  if (!name.isEmpty()) return name;
  return texts.onboardingDefaultServerName(bossAddress.format());
}

QList<FtnAddress> parseAkas(const QString& text) {
  QList<FtnAddress> out;
  // Splitting, trimming and skipping must stay the same as in validateAkas, or a list that the
  // form accepted could fail here. "2:5020/1, ,2:5020/2" gives two addresses.
  for (const QString& piece : text.split(u',')) {
    const QString t = trimText(piece);
    if (t.isEmpty()) continue;
    // parse throws at the first bad piece, so the addresses read before it are not returned
    // either.
    out.append(FtnAddress::parse(t));
  }
  return out;
}

FtnAddress inheritUplinkDomain(const FtnAddress& address, const std::optional<FtnAddress>& uplink) {
  // The test of uplink comes before its uses, so an absent one is never dereferenced. With the
  // uplink 2:5020/1@fidonet, 2:5020/1.5 becomes 2:5020/1.5@fidonet, while 1:5020/1.5 stays as it
  // is.
  if (address.domain() || !uplink || !uplink->domain() || address.zone() != uplink->zone()) {
    return address;
  }
  return FtnAddress(address.zone(), address.net(), address.node(), address.point(),
                    uplink->domain());
}

FieldValidator validateHost(const AppLocalizations& texts) {
  // The text is copied into the closure, so the validator keeps the language it was made with and
  // does not depend on the lifetime of texts.
  const QString required = texts.commonRequired();
  return [=](const QString& text) -> std::optional<QString> {
    if (trimText(text).isEmpty()) return required;
    return std::nullopt;
  };
}

FieldValidator validatePort(const AppLocalizations& texts) {
  const QString range = texts.onboardingPortRange();
  return [=](const QString& text) -> std::optional<QString> {
    const QString t = trimText(text);
    if (t.isEmpty()) return std::nullopt;
    const auto port = parseFormInteger(t);
    // Unreadable text and a number out of range get the same answer. The value is compared as a
    // 64-bit integer, so 4294967297 is refused and cannot wrap to 1. Hexadecimal is accepted too:
    // "0x50" is port 80.
    if (!port || *port < 1 || *port > point_setup_detail::kMaxPort) return range;
    return std::nullopt;
  };
}

namespace point_setup_detail {

// A node's address with its zone, and no point.
FieldValidator nodeAddressValidator(QString required, QString notAddress, QString zone,
                                    QString isPoint) {
  return [=](const QString& text) -> std::optional<QString> {
    if (trimText(text).isEmpty()) return required;
    const auto a = point_setup_detail::parseTrimmed(text);
    if (!a) return notAddress;
    // Only the first failure is reported, so an address that lacks a zone and also has a point
    // gets the zone text.
    if (!a->zone()) return zone;
    if (a->hasPoint()) return isPoint;
    return std::nullopt;
  };
}

}  // namespace point_setup_detail

FieldValidator validateBossAddress(const AppLocalizations& texts) {
  // validateNodeAddress uses the same checks with other texts, so a change to nodeAddressValidator
  // affects both fields.
  return point_setup_detail::nodeAddressValidator(
      texts.commonRequired(), texts.onboardingBossNotFtnAddress(),
      texts.onboardingBossIncludeZone(), texts.onboardingBossIsPoint());
}

FieldValidator validateOwnAddress(const AppLocalizations& texts) {
  const QString required = texts.commonRequired();
  const QString notAddress = texts.commonNotAnFtnAddress();
  const QString zone = texts.onboardingOwnIncludeZone();
  const QString tooBig = texts.onboardingPointNumberMax(point_setup_detail::kMaxPoint);
  return [=](const QString& text) -> std::optional<QString> {
    if (trimText(text).isEmpty()) return required;
    const auto a = point_setup_detail::parseTrimmed(text);
    if (!a) return notAddress;
    if (!a->zone()) return zone;
    // A missing point counts as 0, which is why a node address passes and no lower bound is
    // tested.
    if (a->pointOrZero() > point_setup_detail::kMaxPoint) return tooBig;
    return std::nullopt;
  };
}

FieldValidator validateNodeAddress(const AppLocalizations& texts) {
  return point_setup_detail::nodeAddressValidator(
      texts.commonRequired(), texts.commonNotAnFtnAddress(), texts.onboardingNodeIncludeZone(),
      texts.onboardingNodeIsPoint());
}

FieldValidator validatePointNumber(const AppLocalizations& texts) {
  const QString required = texts.commonRequired();
  const QString number = texts.onboardingEnterNumber();
  const QString tooSmall = texts.onboardingPointNumberMin();
  const QString tooBig = texts.onboardingPointNumberMax(point_setup_detail::kMaxPoint);
  return [=](const QString& text) -> std::optional<QString> {
    const QString t = trimText(text);
    if (t.isEmpty()) return required;
    const auto n = parseFormInteger(t);
    // A number too large for 64 bits also ends here and gets the "enter a number" text, while
    // 70000 is read and then refused as too big.
    if (!n) return number;
    if (*n < 1) return tooSmall;
    if (*n > point_setup_detail::kMaxPoint) return tooBig;
    return std::nullopt;
  };
}

FieldValidator validateAkas(const AppLocalizations& texts) {
  // The localized texts outlive every form; the message takes the piece at validation time.
  const AppLocalizations* l10n = &texts;
  return [l10n](const QString& text) -> std::optional<QString> {
    // Stops at the first bad piece and names it: "2:5020/1,abc" reports "abc". A blank text has
    // only empty pieces and is accepted.
    for (const QString& piece : text.split(u',')) {
      const QString t = trimText(piece);
      if (t.isEmpty()) continue;
      if (!FtnAddress::tryParse(t)) return l10n->commonNotAnFtnAddressValue(t);
    }
    return std::nullopt;
  };
}

FieldValidator validatePktPassword(const AppLocalizations& texts) {
  const QString tooLong = texts.serverEditPktPasswordTooLong();
  return [=](const QString& text) -> std::optional<QString> {
    // Blanks count towards the length because toServerConfig stores the password untrimmed.
    // Exactly 8 units pass.
    if (text.size() > 8) return tooLong;
    return std::nullopt;
  };
}

}  // namespace lw
