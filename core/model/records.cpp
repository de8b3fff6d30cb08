/*
 * Derives changed copies of the immutable records, hashes push settings and picks the areafix
 * robot's name. Each copyWith duplicates the record's Fields, overwrites the chosen ones and
 * builds a new object, so the receiver stays untouched and unnamed fields, ids included, carry
 * over. What an absent argument means differs between records: mostly keep, but for an
 * address-book password clear.
 */
#include "core/model/records.h"

#include "core/text/text.h"

namespace lw {
namespace {
namespace records_detail {

template <typename T>
void replaceIfGiven(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

// The product code of the uplink software whose robot answers to "AreaMgr".
constexpr int kAreaMgrProductCode = 0x11FF;

}  // namespace records_detail
}  // namespace

size_t qHash(const PushConfig& value, size_t seed) {
  size_t h = ::qHash(int(value.mode()), seed);
  // Each text is hashed with the running hash as its seed, so order counts. An absent text mixes
  // in a fixed marker, so it still takes its place in the chain.
  for (const auto* text :
       {&value.ntfyServerUrl(), &value.ntfyTopic(), &value.registrationEndpoint()}) {
    h = *text ? qHash(**text, h) : ::qHash(0x5eed, h);
  }
  return h;
}

ServerConfig ServerConfig::copyWith(std::optional<QString> password,
                                    std::optional<QString> pktPassword,
                                    std::optional<QString> areafixPassword) const {
  Fields f = _f;
  // Tests presence, not content: a present but empty string replaces the stored password.
  if (password) f.password = std::move(password);
  if (pktPassword) f.pktPassword = std::move(pktPassword);
  if (areafixPassword) f.areafixPassword = std::move(areafixPassword);
  return ServerConfig(std::move(f));
}

QString ServerConfig::areafixRobotName() const {
  if (_f.areafixRobot) {
    const QString robot = trimText(*_f.areafixRobot);
    // A name of only blanks falls through to the product-based choice.
    if (!robot.isEmpty()) return robot;
  }
  // An absent product code compares unequal here, so it ends at the default name.
  if (_f.uplinkProductCode == records_detail::kAreaMgrProductCode) {
    return QStringLiteral("AreaMgr");
  }
  return QStringLiteral("AreaFix");
}

Group Group::copyWith(const Changes& changes) const {
  using records_detail::replaceIfGiven;
  Fields f = _f;
  replaceIfGiven(f.name, changes.name);
  replaceIfGiven(f.description, changes.description);
  replaceIfGiven(f.visible, changes.visible);
  // Both sides are the same optional type, so a filter can be set here but not cleared.
  if (changes.filterId) f.filterId = changes.filterId;
  if (changes.notifyOverride) f.notifyOverride = changes.notifyOverride;
  return Group(std::move(f));
}

Draft Draft::copyWith(const Changes& changes) const {
  using records_detail::replaceIfGiven;
  Fields f = _f;
  replaceIfGiven(f.to, changes.to);
  replaceIfGiven(f.subject, changes.subject);
  replaceIfGiven(f.text, changes.text);
  replaceIfGiven(f.groupId, changes.groupId);
  if (changes.savedAt) f.savedAt = changes.savedAt;
  replaceIfGiven(f.sendUtf8, changes.sendUtf8);
  replaceIfGiven(f.omitSignature, changes.omitSignature);
  replaceIfGiven(f.attrs, changes.attrs);
  replaceIfGiven(f.flags, changes.flags);
  replaceIfGiven(f.attachments, changes.attachments);
  // T is itself an optional here: an outer value holding an empty inner one clears the template.
  replaceIfGiven(f.templateId, changes.templateId);
  return Draft(std::move(f));
}

AddressBookEntry AddressBookEntry::copyWith(std::optional<QString> sessionPassword) const {
  Fields f = _f;
  f.sessionPassword = std::move(sessionPassword);
  return AddressBookEntry(std::move(f));
}

MessageFile MessageFile::copyWith(MessageFileState state, std::optional<qint64> sizeBytes) const {
  Fields f = _f;
  f.state = state;
  // A given size of 0 is still written.
  if (sizeBytes) f.sizeBytes = *sizeBytes;
  return MessageFile(std::move(f));
}

}  // namespace lw
