// The nodelist value types: one parsed nodelist line, a resolved Internet endpoint, the modem
// and online facts of the flags, and the enumerations of the nodelist code (in their fixed order).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/runtime/enum_names.h"

namespace lw {

enum class NodelistEntryKind { zone, region, host, hub, node, pvt, hold, down, point, other };
enum class NodelistFlagCategory {
  operational,
  modem,
  isdn,
  fileRequest,
  gateway,
  time,
  internet,
  email,
  robot,
  user
};
// Walked in this order when endpoints are resolved.
enum class NodelistProtocol { ibn, ifc, itn, ift, ivm };
enum class EndpointSource { inline_, ina, ipFlag, sameType, systemName, phoneIpv4 };
enum class NodelistProblemKind {
  tooFewFields,
  badNumber,
  unknownKeyword,
  duplicate,
  noZoneLine,
  pointWithoutBoss,
  lineTooLong,
  capReached,
  crcMismatch,
  badFlagValue
};
enum class NodelistContainer { text, gzip, zip };

template <>
struct EnumInfo<NodelistEntryKind> {
  static constexpr const char* typeName = "NodelistEntryKind";
  static constexpr std::array names{"zone", "region", "host", "hub",   "node",
                                    "pvt",  "hold",   "down", "point", "other"};
};
template <>
struct EnumInfo<NodelistFlagCategory> {
  static constexpr const char* typeName = "NodelistFlagCategory";
  static constexpr std::array names{"operational", "modem",    "isdn",  "fileRequest", "gateway",
                                    "time",        "internet", "email", "robot",       "user"};
};
template <>
struct EnumInfo<NodelistProtocol> {
  static constexpr const char* typeName = "NodelistProtocol";
  static constexpr std::array names{"ibn", "ifc", "itn", "ift", "ivm"};
};
// `inline` is a C++ keyword: the value is `inline_`, its name "inline".
template <>
struct EnumInfo<EndpointSource> {
  static constexpr const char* typeName = "EndpointSource";
  static constexpr std::array names{"inline",   "ina",        "ipFlag",
                                    "sameType", "systemName", "phoneIpv4"};
};
template <>
struct EnumInfo<NodelistProblemKind> {
  static constexpr const char* typeName = "NodelistProblemKind";
  static constexpr std::array names{
      "tooFewFields",     "badNumber",   "unknownKeyword", "duplicate",   "noZoneLine",
      "pointWithoutBoss", "lineTooLong", "capReached",     "crcMismatch", "badFlagValue"};
};
template <>
struct EnumInfo<NodelistContainer> {
  static constexpr const char* typeName = "NodelistContainer";
  static constexpr std::array names{"text", "gzip", "zip"};
};

inline constexpr std::array<NodelistProtocol, 5> kNodelistProtocols{
    NodelistProtocol::ibn, NodelistProtocol::ifc, NodelistProtocol::itn, NodelistProtocol::ift,
    NodelistProtocol::ivm};

// The nodelist flag that names the protocol ("IBN").
QString nodelistProtocolFlag(NodelistProtocol protocol);
// The protocol's default TCP port (24554 for binkp).
int nodelistProtocolDefaultPort(NodelistProtocol protocol);
// The protocol whose flag is exactly the text (upper case), or nothing.
std::optional<NodelistProtocol> nodelistProtocolByFlag(QStringView flag);

// A resolved way to reach a node over the Internet. Compared by value.
struct NodelistEndpoint {
  NodelistProtocol protocol = NodelistProtocol::ibn;
  QString host;  // a host name, a dotted IPv4 address or a bare IPv6 address
  int port = 0;  // 1 to 65535
  EndpointSource source = EndpointSource::inline_;

  // "[host]:port" when the host holds a ":", else "host:port".
  QString hostPort() const;
  // "IBN host:24554 (inline)".
  QString toString() const;
  bool operator==(const NodelistEndpoint& other) const = default;
};
size_t qHash(const NodelistEndpoint& endpoint, size_t seed = 0);

// An online window of a Txy flag, in minutes after midnight UTC. Compared by value.
struct OnlineWindow {
  int start = 0;
  int end = 0;  // may lie before start when the window spans midnight

  // "08:00-17:30 UTC".
  QString toString() const;
  bool operator==(const OnlineWindow& other) const = default;
};

// The operational, modem, ISDN, request, time and mail-period facts of one line's flags.
// Compared by value; the default value is the empty caps.
struct ModemCaps {
  bool cm = false;
  bool icm = false;
  bool mo = false;
  bool lo = false;
  bool mn = false;
  // Sets of upper-cased names, each name once, in the order first seen (a line has a few; a list
  // keeps a hundred thousand entries small).
  QStringList modemFlags;
  QStringList isdnFlags;
  std::optional<QString> requestFlag;  // the first of XA, XB, XC, XP, XR, XW, XX
  QList<OnlineWindow> onlineWindows;
  QStringList mailPeriods;  // "#02", "!09" as written

  bool operator==(const ModemCaps& other) const = default;
};

// One accepted nodelist line, built by the parser. Compared by value.
class NodelistEntry {
 public:
  struct Fields {
    FtnAddress address;  // never a domain; a point only for point entries
    NodelistEntryKind kind = NodelistEntryKind::node;
    std::optional<QString> keyword;  // as written, for kind `other` only
    QString systemName;
    QString location;
    QString sysopName;
    QString phone;
    int speed = 0;
    QStringList flags;
    QStringList userFlags;
    QList<NodelistEndpoint> endpoints;
    ModemCaps caps;
    int zone = 0;
    std::optional<int> region;
    int hostNet = 0;
    std::optional<int> hub;
    QString raw;
    int line = 0;

    bool operator==(const Fields& other) const = default;
  };

  NodelistEntry() = default;
  explicit NodelistEntry(Fields f) : _f(std::move(f)) {}

  const FtnAddress& address() const { return _f.address; }
  NodelistEntryKind kind() const { return _f.kind; }
  const std::optional<QString>& keyword() const { return _f.keyword; }
  const QString& systemName() const { return _f.systemName; }
  const QString& location() const { return _f.location; }
  const QString& sysopName() const { return _f.sysopName; }
  const QString& phone() const { return _f.phone; }
  int speed() const { return _f.speed; }
  const QStringList& flags() const { return _f.flags; }
  const QStringList& userFlags() const { return _f.userFlags; }
  const QList<NodelistEndpoint>& endpoints() const { return _f.endpoints; }
  const ModemCaps& caps() const { return _f.caps; }
  int zone() const { return _f.zone; }
  const std::optional<int>& region() const { return _f.region; }
  int hostNet() const { return _f.hostNet; }
  const std::optional<int>& hub() const { return _f.hub; }
  const QString& raw() const { return _f.raw; }
  int line() const { return _f.line; }
  const Fields& fields() const { return _f; }

  // The text with every "_" replaced by a blank (also used for other nodelist texts).
  static QString unpack(const QString& text);
  QString displaySystemName() const { return unpack(_f.systemName); }
  QString displayLocation() const { return unpack(_f.location); }
  QString displaySysopName() const { return unpack(_f.sysopName); }
  // The phone is exactly "-Unpublished-".
  bool isUnpublished() const;
  // The first binkp endpoint.
  std::optional<NodelistEndpoint> binkp() const;
  // "node 2:5020/1 Some_BBS".
  QString toString() const;

  bool operator==(const NodelistEntry& other) const = default;

 private:
  Fields _f;
};

}  // namespace lw
