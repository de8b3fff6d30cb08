// Joining the sections of a file posted over several messages: parts found by scanUue are grouped
// by server, group, kind and key, one group per posting, and a complete group decodes into the
// file, checked against its whole-file footer when the sender gave one. Lives for one request.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <utility>

#include "core/uue/uue_codec.h"
#include "core/uue/uue_scan.h"

namespace lw {

struct UueOrigin {
  // The stored message's id; 0 for none.
  qint64 messageId = 0;
  // "server:<server id>".
  QString server;
  QString group;
  // The written time read as UTC.
  std::optional<QDateTime> date;
};

struct UueLimits {
  int maxSections = 256;
  // Payload characters held by one group.
  qint64 maxBytes = 16777216;
  int maxGroups = 64;
  // The longest span, in seconds, between the earliest and the latest date of one group.
  qint64 window = 1209600;
};

struct UueHeldSection {
  UuePart part;
  UueOrigin origin;
};

// One posting of one file.
class UueGroup {
 public:
  const QString& key() const { return _key; }
  UueGroupKind kind() const { return _kind; }
  const QString& group() const { return _group; }
  const std::optional<QDateTime>& firstDate() const { return _firstDate; }
  const std::optional<QDateTime>& lastDate() const { return _lastDate; }
  const QString& fileName() const { return _fileName; }
  const QString& coder() const { return _coder; }
  int total() const { return _total; }
  bool endSeen() const { return _endSeen; }
  const QMap<int, UueHeldSection>& held() const { return _sections; }

  // (true, "") or (false, why not).
  std::pair<bool, QString> complete() const;
  // Section numbers 1..total not held; empty without a total.
  QList<int> missing() const;
  // Held section numbers, ascending.
  QList<int> sections() const;
  // That of the highest held section that has one.
  std::optional<UueSectionFooter> wholeFileFooter() const;
  // The sections decoded in order and joined. A StateError when not complete; UueChecksumError
  // when the whole-file footer disagrees.
  UueDecodeResult decodeBytes() const;

 private:
  friend class UueAssembler;
  UueGroup(QString key, UueGroupKind kind, QString group, std::optional<QDateTime> date)
      : _key(std::move(key)),
        _kind(kind),
        _group(std::move(group)),
        _firstDate(date),
        _lastDate(date) {}

  bool admits(const std::optional<QDateTime>& date, qint64 window) const;

  QString _key;
  UueGroupKind _kind;
  QString _group;
  std::optional<QDateTime> _firstDate;
  std::optional<QDateTime> _lastDate;
  QString _fileName;
  QString _coder;
  int _total = 0;
  bool _endSeen = false;
  qint64 _payloadChars = 0;
  QMap<int, UueHeldSection> _sections;
};

class UueAssembler {
 public:
  UueAssembler() = default;
  explicit UueAssembler(UueLimits limits) : _limits(limits) {}

  const UueLimits& limits() const { return _limits; }
  // True when the part was placed in a group. Never throws.
  bool add(const UuePart& part, const UueOrigin& origin);
  // By group name, then key, then first date (undated first).
  QList<UueGroup> groups() const;

 private:
  bool place(UueGroup& group, const UuePart& part, const UueOrigin& origin);

  UueLimits _limits;
  // In order of creation; the groups of one key are found through their indexes.
  QList<UueGroup> _all;
  QHash<QString, QList<int>> _byKey;
};

}  // namespace lw
