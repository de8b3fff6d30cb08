// The enumerations of the settings, stored by value name (declaration order is the order names
// are matched in), and the message typeface value.
#pragma once

#include <QHash>
#include <QString>
#include <array>

#include "backend/reader/reader_types.h"
#include "backend/theme/wendrick_theme.h"
#include "core/runtime/enum_names.h"
#include "core/search/message_paging.h"

namespace lw {

// The "language" setting: `system` follows the platform locale, the others force a language
// (named AppLanguage in its stored text form; the catalogue's own AppLanguage has no `system`).
enum class AppLanguageChoice { system, en, ru, nl, es, ca };
enum class DateStyle { dayMonth, dayMonthYear, dayMonthName, dayMonthNameYear, system, custom };
enum class GroupEntryAnchor { firstNew, lastRead };
enum class MessagesLayout { automatic, contentOnly, verticalSplit, horizontalSplit, listOnly };
enum class MessageCounterPlacement { off, bottom, header };
enum class VolumeNavAction {
  prevArticle,
  nextArticle,
  prevUnread,
  nextUnread,
  prevThread,
  nextThread,
  nextUnreadThread,
  firstArticle,
  lastArticle,
  firstUnread,
  lastUnread,
  none
};
enum class OverquotingAction { none, ask, autoDelete };
enum class ScoreUnreadAction { none, ask, markRead };
enum class UploadHostKind { catbox, nullPointer, imageban, postimages, custom };
enum class NodelistHistorySite { communitySite, mirrorSite, custom };
enum class HeaderLabelStyle { regular, bold, italic };
enum class BodyFont { bundledMono, platformMono, platformSans, custom };

// How a list sorted by `mode` is ordered: thread, threadActivity and date by date.
MessageOrder messageSortModeOrder(MessageSortMode mode);

// The typeface of message text: "body_font" and "body_font_family" as one value.
struct BodyTypeface {
  BodyFont font = BodyFont::bundledMono;
  QString customFamily;

  bool operator==(const BodyTypeface&) const = default;
  // "BodyTypeface(bundledMono, )"
  QString toString() const;
};
size_t qHash(const BodyTypeface& value, size_t seed = 0);

template <>
struct EnumInfo<AppLanguageChoice> {
  static constexpr const char* typeName = "AppLanguage";
  static constexpr std::array<const char*, 6> names = {"system", "en", "ru", "nl", "es", "ca"};
};
template <>
struct EnumInfo<DateStyle> {
  static constexpr const char* typeName = "DateStyle";
  static constexpr std::array<const char*, 6> names = {
      "dayMonth", "dayMonthYear", "dayMonthName", "dayMonthNameYear", "system", "custom"};
};
template <>
struct EnumInfo<GroupEntryAnchor> {
  static constexpr const char* typeName = "GroupEntryAnchor";
  static constexpr std::array<const char*, 2> names = {"firstNew", "lastRead"};
};
// `auto` is a C++ keyword: the value is spelled `automatic` and stored as "auto".
template <>
struct EnumInfo<MessagesLayout> {
  static constexpr const char* typeName = "MessagesLayout";
  static constexpr std::array<const char*, 5> names = {"auto", "contentOnly", "verticalSplit",
                                                       "horizontalSplit", "listOnly"};
};
template <>
struct EnumInfo<MessageCounterPlacement> {
  static constexpr const char* typeName = "MessageCounterPlacement";
  static constexpr std::array<const char*, 3> names = {"off", "bottom", "header"};
};
template <>
struct EnumInfo<VolumeNavAction> {
  static constexpr const char* typeName = "VolumeNavAction";
  static constexpr std::array<const char*, 12> names = {
      "prevArticle",      "nextArticle",  "prevUnread",  "nextUnread",  "prevThread", "nextThread",
      "nextUnreadThread", "firstArticle", "lastArticle", "firstUnread", "lastUnread", "none"};
};
template <>
struct EnumInfo<OverquotingAction> {
  static constexpr const char* typeName = "OverquotingAction";
  static constexpr std::array<const char*, 3> names = {"none", "ask", "autoDelete"};
};
template <>
struct EnumInfo<ScoreUnreadAction> {
  static constexpr const char* typeName = "ScoreUnreadAction";
  static constexpr std::array<const char*, 3> names = {"none", "ask", "markRead"};
};
template <>
struct EnumInfo<UploadHostKind> {
  static constexpr const char* typeName = "UploadHostKind";
  static constexpr std::array<const char*, 5> names = {"catbox", "nullPointer", "imageban",
                                                       "postimages", "custom"};
};
template <>
struct EnumInfo<NodelistHistorySite> {
  static constexpr const char* typeName = "NodelistHistorySite";
  static constexpr std::array<const char*, 3> names = {"communitySite", "mirrorSite", "custom"};
};
template <>
struct EnumInfo<HeaderLabelStyle> {
  static constexpr const char* typeName = "HeaderLabelStyle";
  static constexpr std::array<const char*, 3> names = {"regular", "bold", "italic"};
};
template <>
struct EnumInfo<BodyFont> {
  static constexpr const char* typeName = "BodyFont";
  static constexpr std::array<const char*, 4> names = {"bundledMono", "platformMono",
                                                       "platformSans", "custom"};
};

}  // namespace lw
