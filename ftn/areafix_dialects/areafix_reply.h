// What reading an areafix robot's reply gives: the reply's class, the areas it names with their
// status, its error lines and what it says about listings.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "ftn/areafix_dialects/areafix_status.h"

namespace lw {

enum class AreafixReplyClass { help, list, query, unlinked, add, remove, rescan, unknown };

// "help", "list", ...
QString valueName(AreafixReplyClass replyClass);
// "AreafixReplyClass.help", ...
QString name(AreafixReplyClass replyClass);
std::optional<AreafixReplyClass> areafixReplyClassFromName(QStringView text);

// One area named by a reply: the tag (upper case), the rest of its line, its status.
class AreafixEntry {
 public:
  AreafixEntry(QString area = {}, QString detail = {},
               AreafixAreaStatus status = AreafixAreaStatus::unknown)
      : _area(std::move(area)), _detail(std::move(detail)), _status(status) {}

  const QString& area() const { return _area; }
  const QString& detail() const { return _detail; }
  AreafixAreaStatus status() const { return _status; }

  AreafixEntry copyWith(std::optional<QString> area = std::nullopt,
                        std::optional<QString> detail = std::nullopt,
                        std::optional<AreafixAreaStatus> status = std::nullopt) const {
    return AreafixEntry(area.value_or(_area), detail.value_or(_detail), status.value_or(_status));
  }

  // AreafixEntry(AREA, AreafixAreaStatus.subscribed, "detail"); the detail only when not empty.
  QString toString() const;

  bool operator==(const AreafixEntry& other) const = default;

 private:
  QString _area;
  QString _detail;
  AreafixAreaStatus _status;
};

size_t qHash(const AreafixEntry& entry, size_t seed = 0);

class AreafixParseResult {
 public:
  AreafixParseResult(QList<AreafixEntry> entries = {}, QStringList errorLines = {},
                     qint64 claimedAreaCount = 0, bool stoppedAtUplinkList = false,
                     bool emptyListing = false)
      : _entries(std::move(entries)),
        _errorLines(std::move(errorLines)),
        _claimedAreaCount(claimedAreaCount),
        _stoppedAtUplinkList(stoppedAtUplinkList),
        _emptyListing(emptyListing) {}

  const QList<AreafixEntry>& entries() const { return _entries; }
  // The trimmed lines recognised as robot errors, in order.
  const QStringList& errorLines() const { return _errorLines; }
  // The largest area count a line of the reply states; 0 when none.
  qint64 claimedAreaCount() const { return _claimedAreaCount; }
  // Reading stopped at a list of the robot's uplinks' areas before any entry was found.
  bool stoppedAtUplinkList() const { return _stoppedAtUplinkList; }
  // The reply says that a listing is empty.
  bool emptyListing() const { return _emptyListing; }

  AreafixParseResult copyWith(std::optional<QList<AreafixEntry>> entries = std::nullopt,
                              std::optional<QStringList> errorLines = std::nullopt,
                              std::optional<qint64> claimedAreaCount = std::nullopt,
                              std::optional<bool> stoppedAtUplinkList = std::nullopt,
                              std::optional<bool> emptyListing = std::nullopt) const {
    return AreafixParseResult(entries.value_or(_entries), errorLines.value_or(_errorLines),
                              claimedAreaCount.value_or(_claimedAreaCount),
                              stoppedAtUplinkList.value_or(_stoppedAtUplinkList),
                              emptyListing.value_or(_emptyListing));
  }

  bool operator==(const AreafixParseResult& other) const = default;

 private:
  QList<AreafixEntry> _entries;
  QStringList _errorLines;
  qint64 _claimedAreaCount;
  bool _stoppedAtUplinkList;
  bool _emptyListing;
};

size_t qHash(const AreafixParseResult& result, size_t seed = 0);

}  // namespace lw
