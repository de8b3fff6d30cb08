// The greeting at the head of a composer's body, kept in step with the message: rewritten when
// the addressee's name changes, replaced or removed when the template that applies changes, and
// removed and put back by the greeting-and-signature check. The greeting is touched only while it
// still stands, unchanged, at the very start of the body.
//
// States of GreetingTracker: unseen (no template and group remembered yet) and tracking (the
// template and group the last build had). The first build with a template and the loaded current
// group moves unseen -> tracking; the greeting the draft was prepared with is the reference.
// Invariants:
//   1. lastToName() is the name the greeting standing in the body was written for; it moves only
//      when the body's head was rewritten for the new name, or when the greetings for both names
//      are the same text.
//   2. A body whose head is not the expected greeting is never changed.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

#include "backend/compose/compose_find.h"
#include "core/compose/compose_template.h"
#include "core/model/records.h"

namespace lw {

// The greeting of the template for the kind of message, its tokens expanded for `toName`;
// empty when the template has none.
QString expandGreeting(const ComposeTemplate& tmpl, const ServerConfig& config,
                       const std::optional<Group>& group, bool isReply, const QDateTime& now,
                       const QString& subject, const QString& toName);

// Both greetings are the same non-empty text: only the remembered name moves.
struct GreetingAnchorOnly {
  friend bool operator==(const GreetingAnchorOnly&, const GreetingAnchorOnly&) = default;
};
// Two different non-empty greetings.
struct GreetingRewrite {
  QString oldGreeting;
  QString newGreeting;
  friend bool operator==(const GreetingRewrite&, const GreetingRewrite&) = default;
};
using GreetingSync = std::variant<GreetingAnchorOnly, GreetingRewrite>;

// None for the same name, or when either greeting is empty.
std::optional<GreetingSync> greetingSync(const std::function<QString(const QString&)>& greeting,
                                         const QString& oldName, const QString& newName);

struct LeadingReplacement {
  qsizetype base = 0;
  qsizetype extent = 0;
  QString text;
  friend bool operator==(const LeadingReplacement&, const LeadingReplacement&) = default;
};
// `text` with `oldPrefix` at its start replaced by `newPrefix`; each end of the selection after
// the old prefix moves by the difference of the lengths, one inside it or at its end is clamped to
// the new prefix. None when the text does not begin with the old prefix.
std::optional<LeadingReplacement> replaceLeadingText(const QString& text, qsizetype base,
                                                     qsizetype extent, const QString& oldPrefix,
                                                     const QString& newPrefix);
// The offset just after the greeting and every "\n" that follows it.
qsizetype greetingBlockEnd(const QString& text, const QString& greeting);
bool hasGreetingTemplate(const ComposeTemplate& tmpl, bool isReply);

// What the tracker reads and writes of the body field.
struct GreetingBody {
  std::function<QString()> text;
  // None when the field has no valid selection.
  std::function<std::optional<FieldSelection>()> selection;
  // One undoable edit; the selection stays invalid when none is given.
  std::function<void(const QString& text, std::optional<FieldSelection> selection)> setValue;
};

// What a build of the screen knows.
struct GreetingScene {
  std::optional<ServerConfig> config;
  std::optional<ComposeTemplate> tmpl;
  std::optional<Group> group;
};

class GreetingTracker {
 public:
  // `toAtOpening` is the To field's text when the screen opened; `subject` the draft's subject
  // then; `clock` gives the local time (the system's when empty).
  GreetingTracker(GreetingBody body, bool isReply, QString subject, const QString& toAtOpening,
                  std::function<QDateTime()> clock = {});

  const QString& lastToName() const { return _lastToName; }
  bool isReply() const { return _isReply; }
  QString greetingFor(const ComposeTemplate& tmpl, const ServerConfig& config,
                      const std::optional<Group>& group, const QString& name) const;

  // A change of the To field.
  void syncGreeting(const QString& toText, const GreetingScene& scene);
  // At every build: true when the template or group changed since the last one; the screen then
  // runs templateChanged() with the previous and current values after the frame.
  struct Change {
    ComposeTemplate oldTemplate;
    std::optional<Group> oldGroup;
    ComposeTemplate newTemplate;
    std::optional<Group> newGroup;
  };
  std::optional<Change> trackTemplate(const std::optional<ComposeTemplate>& tmpl,
                                      const std::optional<Group>& group, qint64 currentGroupId);
  void templateChanged(const Change& change, const std::optional<ServerConfig>& config,
                       const QString& toText);
  // The greeting-and-signature check: puts the greeting back (on) or removes it.
  void setFurniture(bool on, const GreetingScene& scene, const QString& toText);
  void removeGreeting(const ComposeTemplate& tmpl, const ServerConfig& config,
                      const std::optional<Group>& group);
  void restoreGreeting(const ComposeTemplate& tmpl, const ServerConfig& config,
                       const std::optional<Group>& group, const QString& toText);

 private:
  bool replaceBodyPrefix(const QString& oldPrefix, const QString& newPrefix);

  GreetingBody _body;
  bool _isReply;
  QString _subject;
  std::function<QDateTime()> _clock;
  QString _lastToName;
  std::optional<std::pair<ComposeTemplate, std::optional<Group>>> _seen;
};

}  // namespace lw
