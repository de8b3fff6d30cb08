/*
 * Generates the row and change-set code for serversTable and converts a read row into a
 * ServerConfig. The identity and the push settings are each stored as JSON text in one column,
 * with a pair of functions per column: serverFromRow calls the reading half, and the writing half
 * produces text in the form its partner accepts. Text of the wrong JSON shape throws and stops the
 * whole conversion, whereas an address that does not parse or an unknown push mode falls back to
 * none or `off`.
 */
#include "db/rows/servers_row.h"

#include "core/runtime/errors.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(ServerRow, LW_SERVER_FIELDS, serversTable)
LW_DEFINE_COMPANION(ServersCompanion, LW_SERVER_FIELDS, serversTable)

namespace {
namespace servers_row_detail {

// None stays none, so an unset port or limit is not mistaken for 0. Values are cast without a
// range check and must fit an int.
std::optional<int> narrow(const std::optional<qint64>& v) {
  if (!v) return std::nullopt;
  return int(*v);
}

// Checks the shape before callers look up members, so text such as `[1]` fails with a message that
// names `what` instead of looking like an object with nothing set.
Json objectOf(const QString& text, const char* what) {
  Json value = parseJson(text);
  if (!value.is_object())
    throw TypeError(QStringLiteral("Expected a JSON object for %1, found %2")
                        .arg(QLatin1StringView(what), jsonKindName(value)));
  return value;
}

// The member's text; none when it is absent or null; any other kind fails with a TypeError.
std::optional<QString> optionalText(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return jsonToString(*it);
}

}  // namespace servers_row_detail
}  // namespace

std::optional<NodeIdentity> identityFromJson(const std::optional<QString>& json) {
  if (!json) return std::nullopt;
  const Json object = servers_row_detail::objectOf(*json, "an FTN identity");
  const auto primaryIt = object.find("primary");
  // A missing "primary" is treated as a broken record and throws, unlike one that is present but
  // does not parse, which yields none below.
  if (primaryIt == object.end())
    throw TypeError(QStringLiteral("The FTN identity has no \"primary\" address"));
  const std::optional<FtnAddress> primary = FtnAddress::tryParse(jsonToString(*primaryIt));
  // Returns before "akas" is looked at, so the shape of that member does not matter when the
  // primary is unusable.
  if (!primary) return std::nullopt;
  QList<FtnAddress> akas;
  const auto akasIt = object.find("akas");
  if (akasIt != object.end() && !akasIt->is_null()) {
    if (!akasIt->is_array())
      throw TypeError(QStringLiteral("Expected a JSON array for \"akas\", found %1")
                          .arg(jsonKindName(*akasIt)));
    // Order is kept and only bad entries drop out: ["2:5020/1","junk"] gives a list with the
    // single address 2:5020/1.
    for (const Json& element : *akasIt)
      if (auto aka = FtnAddress::tryParse(jsonToString(element))) akas << *aka;
  }
  return NodeIdentity(*primary, akas);
}

std::optional<QString> identityToJson(const std::optional<NodeIdentity>& identity) {
  if (!identity) return std::nullopt;
  Json object = Json::object();
  object["primary"] = jsonString(addressColumnText(identity->primary()));
  // Written even when there are no AKAs, as `"akas":[]`; the reader takes an absent or null member
  // the same way.
  Json akas = Json::array();
  for (const FtnAddress& aka : identity->akas()) akas.push_back(jsonString(addressColumnText(aka)));
  object["akas"] = std::move(akas);
  return writeJson(object);
}

PushConfig pushConfigFromJson(const std::optional<QString>& json) {
  if (!json) return PushConfig();
  const Json object = servers_row_detail::objectOf(*json, "push settings");
  // The mode is read leniently: absent, not a string or an unknown name all leave `off`. The three
  // texts go through optionalText, which throws on a wrong kind.
  PushMode mode = PushMode::off;
  if (const auto it = object.find("mode"); it != object.end() && it->is_string())
    mode = tryEnumFromName<PushMode>(jsonToString(*it)).value_or(PushMode::off);
  return PushConfig(mode, servers_row_detail::optionalText(object, "ntfyServerUrl"),
                    servers_row_detail::optionalText(object, "ntfyTopic"),
                    servers_row_detail::optionalText(object, "registrationEndpoint"));
}

std::optional<QString> pushConfigToJson(const PushConfig& push) {
  // All four parts are tested, not just the mode: with push off but a topic still set, the object
  // is written, so the topic is there when the settings are read back.
  if (push.mode() == PushMode::off && !push.ntfyServerUrl() && !push.ntfyTopic() &&
      !push.registrationEndpoint())
    return std::nullopt;
  Json object = Json::object();
  object["mode"] = jsonString(enumName(push.mode()));
  if (push.ntfyServerUrl()) object["ntfyServerUrl"] = jsonString(*push.ntfyServerUrl());
  if (push.ntfyTopic()) object["ntfyTopic"] = jsonString(*push.ntfyTopic());
  if (push.registrationEndpoint())
    object["registrationEndpoint"] = jsonString(*push.registrationEndpoint());
  return writeJson(object);
}

ServerConfig serverFromRow(const ServerRow& row) {
  ServerConfig::Fields f;
  f.id = row.id;
  f.name = row.name;
  f.kind = row.kind;
  f.description = row.description;
  f.active = row.active;
  f.host = row.host;
  f.port = servers_row_detail::narrow(row.port);
  f.tlsMode = row.tlsMode;
  f.tlsCertSha256 = row.tlsCertSha256;
  f.addressFamily = row.addressFamily;
  f.username = row.username;
  f.password = row.password;
  f.pktPassword = row.pktPassword;
  f.areafixPassword = row.areafixPassword;
  f.areafixRobot = row.areafixRobot;
  f.identity = identityFromJson(row.identityJson);
  f.uplink = row.uplink ? FtnAddress::tryParse(*row.uplink) : std::nullopt;
  f.areasUrl = row.areasUrl;
  f.defaultCharset = row.defaultCharset;
  f.userName = row.userName;
  f.location = row.location;
  f.templateId = row.templateId;
  f.push = pushConfigFromJson(row.pushJson);
  f.keepDays = servers_row_detail::narrow(row.keepDays);
  f.keepCount = servers_row_detail::narrow(row.keepCount);
  f.scheduleMode = row.scheduleMode;
  f.scheduleMinutes = servers_row_detail::narrow(row.scheduleMinutes);
  f.tosserDialect = row.tosserDialect;
  f.uplinkProductCode = servers_row_detail::narrow(row.uplinkProductCode);
  f.packBundles = row.packBundles;
  f.answerPing = row.answerPing;
  f.returnReceipts = row.returnReceipts;
  // This column is plain text in the field list, so an unknown name gets through
  // ServerRow::fromRow and can be replaced here; for columns typed as enumerations, such as
  // `kind`, it already fails there.
  f.readConfirmations = tryEnumFromName<ReadConfirmationMode>(row.readConfirmations)
                            .value_or(ReadConfirmationMode::ask);
  return ServerConfig(std::move(f));
}

}  // namespace lw
