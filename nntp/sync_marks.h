// What the NNTP transport remembers about a server between sessions, kept as the transport data
// of the server's sync state: per newsgroup the last article dealt with, the numbers of the user's
// own posts, the fetch failures counted so far and the own posts not yet found, and per server the
// remembered charset verdicts of Cyrillic articles.
//
//   NntpPendingPost   one own post accepted by the server whose article is not found yet
//   NntpSyncMarks     the five maps, read from and written back to the transport data
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "core/ports/sync_events.h"
#include "core/runtime/json.h"

namespace lw {

// Compared by value. Only `ttl` changes after the post is recorded.
struct NntpPendingPost {
  // The display name of the posted article's From header, decoded.
  QString from;
  // The posted article's Subject, decoded.
  QString subject;
  // The group's high-water mark just before posting; -1 when it was not known.
  qint64 after = -1;
  // How many more passes of its group look for the post: 5 when recorded.
  qint64 ttl = 0;

  // "from" and "subject" in their text form (empty when missing), "after" (-1 when missing) and
  // "ttl" (0 when missing) numbers truncated to integers. A value that is not an object, or a
  // number field holding something else, fails with a TypeError.
  static NntpPendingPost fromJson(const Json& value);
  // {"from", "subject", "after", "ttl"} in this order.
  Json toJson() const;

  bool operator==(const NntpPendingPost& other) const = default;
};
size_t qHash(const NntpPendingPost& post, size_t seed = 0);

// The transport data keys, in the order they are written.
inline constexpr const char* kNntpLastArticleByGroup = "nntpLastArticleByGroup";
inline constexpr const char* kNntpOwnPostNumbers = "nntpOwnPostNumbers";
inline constexpr const char* kNntpFetchRetries = "nntpFetchRetries";
inline constexpr const char* kNntpPendingOwnPosts = "nntpPendingOwnPosts";
inline constexpr const char* kNntpCyrillicCharsets = "nntpCyrillicCharsets";

// The marks of one server while a session changes them in place. Compared by value.
struct NntpSyncMarks {
  // Group → the highest article number dealt with for good; absent before the first sync.
  QMap<QString, qint64> nntpLastArticleByGroup;
  // Group → numbers the server gave to the user's own posts, not yet passed by the mark.
  QMap<QString, QList<qint64>> nntpOwnPostNumbers;
  // Group → article number as decimal text → sessions in a row whose fetch of it failed.
  QMap<QString, QMap<QString, qint64>> nntpFetchRetries;
  // Group → own posts accepted but not found yet.
  QMap<QString, QList<NntpPendingPost>> nntpPendingOwnPosts;
  // The map behind the article charset memory ("<declared>|<kludge>|<fallback>" → charset): a
  // session parses with ArticleCharsetMemory(marks.nntpCyrillicCharsets), so that its verdicts
  // land here; a refresh pass parses with a memory over a copy.
  QMap<QString, QString> nntpCyrillicCharsets;

  // Reads the five keys of the transport data; a missing or null key gives an empty map, other
  // keys are ignored. A key whose value is not an object, or an entry of the wrong kind, fails
  // with a TypeError naming it.
  static NntpSyncMarks parse(const Json& transportData);
  // The five keys in the order above.
  Json toJson() const;
  // A copy of the marks to save now; with `group` and `at` both given, that group's mark in the
  // copy is `at` (the marks themselves keep theirs).
  SyncCheckpoint checkpoint(const std::optional<QString>& group = std::nullopt,
                            std::optional<qint64> at = std::nullopt) const;

  bool operator==(const NntpSyncMarks& other) const = default;
};

}  // namespace lw
