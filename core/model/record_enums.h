// The enumerations of servers, groups, drafts, the address book, message files and sync requests.
#pragma once

#include "core/runtime/enum_names.h"

namespace lw {

// The kind of a server; selects its transport.
enum class ServerKind { ftn, nntp, imap };
// How a connection is secured. (`auto_` is named "auto".)
enum class TlsMode { auto_, implicitTls, starttls, plain };
// How dialling chooses between IPv6 and IPv4. (`auto_` is named "auto".)
enum class AddressFamilyPolicy { auto_, preferIpv6, forceIpv4 };
// Whether a server syncs on the global schedule, on its own interval, or not on a schedule.
enum class ServerScheduleMode { global, custom, off };
// Whether read confirmations are sent for netmail that asks for one.
enum class ReadConfirmationMode { never, ask, always };
enum class PushMode { off, firebase, unifiedPush };
// What a group is: an echo area or newsgroup, the netmail area, or one of the special groups.
enum class GroupKind {
  echo,
  netmail,
  drafts,
  outgoing,
  sent,
  deleted,
  starred,
  filter,
  personal,
  dupes,
  badMail
};
// Routing flavour of an address-book entry.
enum class RouteFlavor { normal, crash, hold, direct };
// How the last FTN session authenticated.
enum class AuthMechanism { none, plain, cramMd5, cramSha1 };
// Direction of a message's file.
enum class MessageFileDirection { inbound, outbound };
// Whether a message's file is waiting, on disk, or did not arrive.
enum class MessageFileState { pending, present, missing };
// What asked for a sync.
enum class SyncTrigger { manual, scheduled, background };
// Where a sent message's local copy is filed.
enum class LocalCopyTarget { postedGroup, sent };
// The marks the receipt robot records per message: a return receipt sent, a read confirmation
// sent, a read confirmation the user declined to send.
enum class ReceiptKind { rrq, cfm, cfmDeclined };

template <>
struct EnumInfo<ServerKind> {
  static constexpr const char* typeName = "ServerKind";
  static constexpr std::array names{"ftn", "nntp", "imap"};
};
template <>
struct EnumInfo<TlsMode> {
  static constexpr const char* typeName = "TlsMode";
  static constexpr std::array names{"auto", "implicitTls", "starttls", "plain"};
};
template <>
struct EnumInfo<AddressFamilyPolicy> {
  static constexpr const char* typeName = "AddressFamilyPolicy";
  static constexpr std::array names{"auto", "preferIpv6", "forceIpv4"};
};
template <>
struct EnumInfo<ServerScheduleMode> {
  static constexpr const char* typeName = "ServerScheduleMode";
  static constexpr std::array names{"global", "custom", "off"};
};
template <>
struct EnumInfo<ReadConfirmationMode> {
  static constexpr const char* typeName = "ReadConfirmationMode";
  static constexpr std::array names{"never", "ask", "always"};
};
template <>
struct EnumInfo<PushMode> {
  static constexpr const char* typeName = "PushMode";
  static constexpr std::array names{"off", "firebase", "unifiedPush"};
};
template <>
struct EnumInfo<GroupKind> {
  static constexpr const char* typeName = "GroupKind";
  static constexpr std::array names{"echo",     "netmail", "drafts",  "outgoing",
                                    "sent",     "deleted", "starred", "filter",
                                    "personal", "dupes",   "badMail"};
};
template <>
struct EnumInfo<RouteFlavor> {
  static constexpr const char* typeName = "RouteFlavor";
  static constexpr std::array names{"normal", "crash", "hold", "direct"};
};
template <>
struct EnumInfo<AuthMechanism> {
  static constexpr const char* typeName = "AuthMechanism";
  static constexpr std::array names{"none", "plain", "cramMd5", "cramSha1"};
};
template <>
struct EnumInfo<MessageFileDirection> {
  static constexpr const char* typeName = "MessageFileDirection";
  static constexpr std::array names{"inbound", "outbound"};
};
template <>
struct EnumInfo<MessageFileState> {
  static constexpr const char* typeName = "MessageFileState";
  static constexpr std::array names{"pending", "present", "missing"};
};
template <>
struct EnumInfo<SyncTrigger> {
  static constexpr const char* typeName = "SyncTrigger";
  static constexpr std::array names{"manual", "scheduled", "background"};
};
template <>
struct EnumInfo<LocalCopyTarget> {
  static constexpr const char* typeName = "LocalCopyTarget";
  static constexpr std::array names{"postedGroup", "sent"};
};
template <>
struct EnumInfo<ReceiptKind> {
  static constexpr const char* typeName = "ReceiptKind";
  static constexpr std::array names{"rrq", "cfm", "cfmDeclined"};
};

}  // namespace lw
