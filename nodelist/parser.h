// The nodelist text format: the header line, the comma-separated entry lines and their place in
// the zone / region / net / hub / point hierarchy, with every doubtful line counted as a problem.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <optional>

#include "nodelist/entries.h"
#include "nodelist/model.h"
#include "nodelist/nodelist_bytes.h"

namespace lw {

// What the first line of a nodelist says. Compared by value.
struct NodelistHeader {
  std::optional<int> day;  // 1 to 366
  std::optional<int> year;
  std::optional<int> declaredCrc;  // 0 to 65535
  bool nodediff = false;           // the line names "nodediff" in any letter case

  bool operator==(const NodelistHeader& other) const = default;
};

// One parsed nodelist file.
struct Nodelist {
  NodelistHeader header;
  NodelistEntries entries;  // in file order; Boss lines make none
  QList<int> zones;         // distinct, in the order first seen
  std::optional<int> computedCrc;
  int problemCount = 0;
  // The same problems by kind (indexed by NodelistProblemKind), for diagnostics and tests.
  std::array<int, 10> problemsByKind{};
  bool capReached = false;
  int diffCommandLines = 0;  // of the first 20 non-blank, non-comment lines
  bool zoneAssumed = false;

  int problems(NodelistProblemKind kind) const { return problemsByKind[static_cast<size_t>(kind)]; }
};

// Parses the bytes of one unpacked nodelist file in one pass. Never throws on bad content; an
// unknown charset fails the parse with an ArgumentError.
class NodelistParser {
 public:
  static constexpr int maxLineBytes = 1024;
  static constexpr int maxDataLines = 100000;
  static constexpr int maxNumber = 65535;

  using Clock = std::function<QDateTime()>;

  // `clock` gives the current time for the plausibility of the header year (the wall clock when
  // empty).
  NodelistParser(QString charset, int defaultZone, QString domain, Clock clock = {});

  const QString& domain() const { return _domain; }
  int defaultZone() const { return _defaultZone; }
  const QString& charset() const { return _charset; }

  // The list keeps (shares) the bytes: its entries are read from them when asked for.
  Nodelist parse(const NodelistBytes& bytes) const;
  // The same for bytes in memory, which the list shares (no copy).
  Nodelist parse(const QByteArray& bytes) const { return parse(NodelistBytes(bytes)); }

  // The charset's codec; null when the charset is unknown.
  CharsetCodecPtr codec() const;
  // The header of the bytes as parse() reads it from their first line.
  NodelistHeader headerOf(QByteArrayView bytes) const;

  // Reads a decoded first line; `now` gives the current year.
  static NodelistHeader parseHeader(const QString& line, const QDateTime& now);

 private:
  QString _domain;
  int _defaultZone;
  QString _charset;
  Clock _clock;
};

}  // namespace lw
