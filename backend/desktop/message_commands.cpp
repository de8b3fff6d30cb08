/*
 * Holds the one table from which the message commands take their enabling rule, their
 * multi-selection rule and their menu places. Callers either walk all rows as a span, in table
 * order, or look up a single row by its action. Both ways give views of the same constant array
 * and copy nothing.
 */
#include "backend/desktop/message_commands.h"

#include <array>

namespace lw {

namespace {
namespace message_commands_detail {

using A = ShellAction;
using S = ReaderPaneStatus;

// Names for the bare true and false in the rows below, so that a row shows which flag it sets.
constexpr bool kOneMessage = true;
constexpr bool kAnyCount = false;
constexpr bool kInReplyMore = true;
constexpr bool kOnItsOwn = false;

// The rule for rows that need just a current message; it looks at selectedId and not at how many
// messages are selected.
bool selected(const S& s) {
  return s.selectedId.has_value();
}

// Menu sections: 0 answering, 1 marking and keeping, 2 judging. Context sections: 0 answering,
// 1 marking, 2 keeping, 3 judging.
constexpr std::array<MessageCommand, 16> kMessageCommands{{
    {A::reply, [](const S& s) { return s.canReply; }, kOneMessage, 0, 0, kOnItsOwn},
    {A::replyToRecipient, [](const S& s) { return s.canReplyToRecipient; }, kOneMessage, 0, 0,
     kInReplyMore},
    {A::replyToOriginalSender, [](const S& s) { return s.canReplyToOriginalSender; }, kOneMessage,
     0, 0, kInReplyMore},
    {A::replyInGroup, [](const S& s) { return s.canReply; }, kOneMessage, 0, 0, kInReplyMore},
    {A::forward, [](const S& s) { return s.canForward; }, kOneMessage, 0, 0, kOnItsOwn},
    {A::markReadToggle, &selected, kAnyCount, 1, 1, kOnItsOwn},
    {A::starToggle, &selected, kAnyCount, 1, 1, kOnItsOwn},
    {A::delete_, &selected, kAnyCount, 1, 1, kOnItsOwn},
    {A::viewRaw, &selected, kOneMessage, 1, 2, kOnItsOwn},
    {A::share, &selected, kOneMessage, 1, 2, kOnItsOwn},
    {A::saveAs, &selected, kOneMessage, 1, 2, kOnItsOwn},
    {A::createScoreRule, [](const S& s) { return s.canCreateScoreRule; }, kOneMessage, 2, 3,
     kOnItsOwn},
    {A::blockSender, [](const S& s) { return s.canBlockSender; }, kOneMessage, 2, 3, kOnItsOwn},
    {A::reportMessage, [](const S& s) { return s.canReport; }, kOneMessage, 2, 3, kOnItsOwn},
    {A::areafixPicker, [](const S& s) { return s.canAreafix; }, kOneMessage, 2, 3, kOnItsOwn},
    {A::retossBadMail, [](const S& s) { return s.canRetossBadMail; }, kOneMessage, 2, 3, kOnItsOwn},
}};

}  // namespace message_commands_detail
}  // namespace

std::span<const MessageCommand> messageCommands() {
  return message_commands_detail::kMessageCommands;
}

// Searches the rows one by one; the pointer refers to the constant array and stays valid for the
// whole run. Actions without a row, such as lookupSender, give null.
const MessageCommand* messageCommand(ShellAction action) {
  for (const MessageCommand& c : message_commands_detail::kMessageCommands)
    if (c.id == action) return &c;
  return nullptr;
}

}  // namespace lw
