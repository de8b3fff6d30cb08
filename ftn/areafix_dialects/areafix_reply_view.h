// Reading an areafix robot's reply for the subscriptions: is a netmail from a robot, and which
// areas with which status and description does its reply name.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "ftn/areafix_dialects/areafix_reply.h"

namespace lw {

class AreafixDialect;

// The clues a message's FTN extras give: the first PID, TID and Via kludge values and the
// tearline ("" for each one that is missing).
struct AreafixReplyKludges {
  QString pid;
  QString tid;
  QString via;
  QString tearline;
};

class AreafixReplyView {
 public:
  AreafixReplyView(AreafixReplyClass replyClass = AreafixReplyClass::unknown,
                   QList<AreafixEntry> entries = {}, QStringList otherLines = {},
                   QMap<QString, QString> descriptions = {}, bool emptyListing = false,
                   bool commandAnswer = false)
      : _replyClass(replyClass),
        _entries(std::move(entries)),
        _otherLines(std::move(otherLines)),
        _descriptions(std::move(descriptions)),
        _emptyListing(emptyListing),
        _commandAnswer(commandAnswer) {}

  // The class the classification gave; unknown also for a reply read as commands after all.
  AreafixReplyClass replyClass() const { return _replyClass; }
  // One entry per area, in the order of each area's first row.
  const QList<AreafixEntry>& entries() const { return _entries; }
  // The robot's error lines.
  const QStringList& otherLines() const { return _otherLines; }
  // Area tag -> description, from a listing.
  const QMap<QString, QString>& descriptions() const { return _descriptions; }
  bool emptyListing() const { return _emptyListing; }
  // The reply answers commands (areas added or removed, also both in one answer, which classifies
  // as unknown): its entries are the new statuses of the areas it names, never a catalogue.
  bool commandAnswer() const { return _commandAnswer; }

  AreafixReplyView copyWith(std::optional<AreafixReplyClass> replyClass = std::nullopt,
                            std::optional<QList<AreafixEntry>> entries = std::nullopt,
                            std::optional<QStringList> otherLines = std::nullopt,
                            std::optional<QMap<QString, QString>> descriptions = std::nullopt,
                            std::optional<bool> emptyListing = std::nullopt,
                            std::optional<bool> commandAnswer = std::nullopt) const {
    return AreafixReplyView(replyClass.value_or(_replyClass), entries.value_or(_entries),
                            otherLines.value_or(_otherLines), descriptions.value_or(_descriptions),
                            emptyListing.value_or(_emptyListing),
                            commandAnswer.value_or(_commandAnswer));
  }

  bool operator==(const AreafixReplyView& other) const = default;

 private:
  AreafixReplyClass _replyClass;
  QList<AreafixEntry> _entries;
  QStringList _otherLines;
  QMap<QString, QString> _descriptions;
  bool _emptyListing;
  bool _commandAnswer;
};

size_t qHash(const AreafixReplyView& view, size_t seed = 0);

// Whether a sender name is an areafix robot's.
bool isAreafixSender(const QString& name);
// Whether a message is a robot's reply: by its sender, or (outside echo groups) by its subject.
bool isAreafixReplyMessage(const QString& fromName, bool inEchoGroup, const QString& subject);
// Reads a robot reply. Callers pass "" for a missing body, sender name or subject. Fails only when
// the built-in dialects cannot be assembled.
AreafixReplyView parseAreafixReply(const QString& body,
                                   const std::optional<AreafixReplyKludges>& extras,
                                   const QString& fromName, const QString& subject,
                                   std::optional<quint32> productCode);
// A command reply read with the dialect, completed by the generic reading.
AreafixParseResult parseAreafixCommandResult(const AreafixDialect& dialect,
                                             const AreafixDialect& generic, const QString& body);

}  // namespace lw
