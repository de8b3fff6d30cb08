// The reader's enumerations and the status its pane publishes: what the desktop shell, the
// message list and the settings read of the reader without depending on its views.
#pragma once

#include <QtGlobal>
#include <optional>

#include "core/runtime/enum_names.h"

namespace lw {

// How the desktop shell arranges list and reader: the list above the reader (vertical split),
// beside it (horizontal split), or the list alone.
enum class DesktopReaderLayout { classic, wide, listOnly };
// How the message list draws its rows.
enum class MessageListStyle { auto_, columns, cards };
// The look of the list rows.
enum class ListLook { desktop, classic };
// The columns of the message list, in declaration order (the default order on screen is
// another one: see MessageColumnsSpec).
enum class MessageColumn { subject, from, to, date, score };
// The orders of a message list.
enum class MessageSortMode { thread, date, arrival, subject, from, threadActivity };

template <>
struct EnumInfo<DesktopReaderLayout> {
  static constexpr const char* typeName = "DesktopReaderLayout";
  static constexpr std::array names{"classic", "wide", "listOnly"};
};
template <>
struct EnumInfo<MessageListStyle> {
  static constexpr const char* typeName = "MessageListStyle";
  static constexpr std::array names{"auto", "columns", "cards"};
};
template <>
struct EnumInfo<ListLook> {
  static constexpr const char* typeName = "ListLook";
  static constexpr std::array names{"desktop", "classic"};
};
template <>
struct EnumInfo<MessageColumn> {
  static constexpr const char* typeName = "MessageColumn";
  static constexpr std::array names{"subject", "from", "to", "date", "score"};
};
template <>
struct EnumInfo<MessageSortMode> {
  static constexpr const char* typeName = "MessageSortMode";
  static constexpr std::array names{"thread",  "date", "arrival",
                                    "subject", "from", "threadActivity"};
};

// What the reader pane publishes after each frame: the cursor, the selection and the gates of
// the actions the shell offers for them.
struct ReaderPaneStatus {
  // The message under the cursor.
  std::optional<qint64> selectedId;
  // The size of the multi-selection; without one, 1 when a message is under the cursor, else 0.
  int selectedCount = 0;
  // The displayed list has at least one row.
  bool hasRows = false;
  // The message pane shows the message.
  bool contentVisible = false;
  // Every selected message is read (without a multi-selection: the one under the cursor is read
  // or open).
  bool allRead = false;
  bool canReply = false;
  bool canReplyToRecipient = false;
  bool canReplyToOriginalSender = false;
  bool canForward = false;
  bool canPost = false;
  bool canBlockSender = false;
  bool canReport = false;
  bool canCreateScoreRule = false;
  bool canAreafix = false;
  bool canRetossBadMail = false;
  // The sort mode is thread or threadActivity.
  bool threaded = false;
  // The counters of the quick filter.
  int filterMatches = 0;
  int filterTotal = 0;

  bool operator==(const ReaderPaneStatus&) const = default;
};

}  // namespace lw
