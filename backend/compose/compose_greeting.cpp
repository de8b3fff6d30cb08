/*
 * Expands a template's greeting and swaps, removes or reinserts it at the head of the body. The
 * free functions compute texts and offsets only; the tracker adds the remembered name, template
 * and group, and its edits go through replaceBodyPrefix(). No greeting text is stored: the tracker
 * expands the expected one again for the remembered name and compares it with the head of the
 * body. trackTemplate() has to run first, as its result is what templateChanged() works from.
 */
#include "backend/compose/compose_greeting.h"

#include <algorithm>

namespace lw {

QString expandGreeting(const ComposeTemplate& tmpl, const ServerConfig& config,
                       const std::optional<Group>& group, bool isReply, const QDateTime& now,
                       const QString& subject, const QString& toName) {
  const QString& text = isReply ? tmpl.replyGreeting() : tmpl.greeting();
  if (text.isEmpty()) return QString();
  const QString fromAddr = config.identity() ? config.identity()->primary().format() : QString();
  const QString area = group && group->kind() == GroupKind::echo ? group->name() : QString();
  const QDate date = now.date();
  const QTime time = now.time();
  const ComposeTokenTime at{date.year(), date.month(), date.day(), time.hour(), time.minute()};
  const QMap<QString, QString> tokens =
      composeTokenMap(area, config.userName(), fromAddr, toName, at, subject);
  // Sanitizing comes after expansion, so text brought in by the tokens, such as the subject or a
  // name, passes through it too.
  return sanitizeTemplateText(expandComposeTokens(text, tokens));
}

std::optional<GreetingSync> greetingSync(const std::function<QString(const QString&)>& greeting,
                                         const QString& oldName, const QString& newName) {
  if (oldName == newName) return std::nullopt;
  const QString before = greeting(oldName);
  const QString after = greeting(newName);
  if (before.isEmpty() || after.isEmpty()) return std::nullopt;
  if (before == after) return GreetingSync(GreetingAnchorOnly{});
  return GreetingSync(GreetingRewrite{before, after});
}

std::optional<LeadingReplacement> replaceLeadingText(const QString& text, qsizetype base,
                                                     qsizetype extent, const QString& oldPrefix,
                                                     const QString& newPrefix) {
  if (!text.startsWith(oldPrefix)) return std::nullopt;
  const qsizetype delta = newPrefix.size() - oldPrefix.size();
  // With an old prefix of 6 and a new one of 9 characters, offset 10 becomes 13 and offset 6 stays
  // 6. With the lengths the other way round, offset 8 is clamped to 6.
  const auto follow = [&](qsizetype offset) {
    if (offset > oldPrefix.size()) return offset + delta;
    return std::clamp<qsizetype>(offset, 0, newPrefix.size());
  };
  return LeadingReplacement{follow(base), follow(extent), newPrefix + text.mid(oldPrefix.size())};
}

// Expects a text that begins with the greeting and does not check it; the callers here do. For
// "Hi\n\nText" and "Hi" the scan starts at 2 and ends at 4.
qsizetype greetingBlockEnd(const QString& text, const QString& greeting) {
  qsizetype end = std::min(greeting.size(), text.size());
  while (end < text.size() && text[end] == u'\n') ++end;
  return end;
}

bool hasGreetingTemplate(const ComposeTemplate& tmpl, bool isReply) {
  return !(isReply ? tmpl.replyGreeting() : tmpl.greeting()).isEmpty();
}

GreetingTracker::GreetingTracker(GreetingBody body, bool isReply, QString subject,
                                 const QString& toAtOpening, std::function<QDateTime()> clock)
    : _body(std::move(body)),
      _isReply(isReply),
      _subject(std::move(subject)),
      _clock(std::move(clock)),
      _lastToName(toAtOpening.trimmed()) {}

QString GreetingTracker::greetingFor(const ComposeTemplate& tmpl, const ServerConfig& config,
                                     const std::optional<Group>& group, const QString& name) const {
  const QDateTime now = _clock ? _clock() : QDateTime::currentDateTime();
  return expandGreeting(tmpl, config, group, _isReply, now, _subject, name);
}

bool GreetingTracker::replaceBodyPrefix(const QString& oldPrefix, const QString& newPrefix) {
  const std::optional<FieldSelection> selection = _body.selection();
  // A missing selection is computed as 0 but handed on as none, so the edit does not invent a
  // caret.
  const auto replaced = replaceLeadingText(_body.text(), selection ? selection->base : 0,
                                           selection ? selection->extent : 0, oldPrefix, newPrefix);
  if (!replaced) return false;
  std::optional<FieldSelection> next;
  if (selection) next = FieldSelection{replaced->base, replaced->extent};
  _body.setValue(replaced->text, next);
  return true;
}

void GreetingTracker::syncGreeting(const QString& toText, const GreetingScene& scene) {
  // Trimmed like the name stored at opening, so a space typed after the name is no change.
  const QString name = toText.trimmed();
  if (name == _lastToName) return;
  // Returning before the name moves lets a later call, with the scene loaded, still start from the
  // name in the body.
  if (!scene.config || !scene.tmpl) return;
  const auto sync = greetingSync(
      [&](const QString& n) { return greetingFor(*scene.tmpl, *scene.config, scene.group, n); },
      _lastToName, name);
  if (!sync) return;
  if (std::holds_alternative<GreetingAnchorOnly>(*sync)) {
    _lastToName = name;
    return;
  }
  const auto& rewrite = std::get<GreetingRewrite>(*sync);
  // When the head no longer matches, the old name stays, and the next change is again measured
  // against it.
  if (replaceBodyPrefix(rewrite.oldGreeting, rewrite.newGreeting)) _lastToName = name;
}

std::optional<GreetingTracker::Change> GreetingTracker::trackTemplate(
    const std::optional<ComposeTemplate>& tmpl, const std::optional<Group>& group,
    qint64 currentGroupId) {
  if (!tmpl) return std::nullopt;
  // A group that is unknown or not the current one leaves the remembered pair alone, so the next
  // matching build is compared with the last accepted one.
  if (!group || group->id() != currentGroupId) return std::nullopt;
  if (!_seen) {
    _seen.emplace(*tmpl, group);
    return std::nullopt;
  }
  // Templates are compared by value but groups by id, so a change in a group's other fields is not
  // reported.
  if (_seen->first == *tmpl && _seen->second && _seen->second->id() == group->id()) {
    return std::nullopt;
  }
  // Copied out before the emplace below overwrites the old pair; each change is thus reported
  // once.
  Change change{_seen->first, _seen->second, *tmpl, group};
  _seen.emplace(*tmpl, group);
  return change;
}

void GreetingTracker::templateChanged(const Change& change,
                                      const std::optional<ServerConfig>& config,
                                      const QString& toText) {
  if (!config) return;
  // The old greeting is rebuilt from the old template and group but with the config passed in now,
  // and for the remembered name rather than the one in the To field.
  const QString oldGreeting =
      greetingFor(change.oldTemplate, *config, change.oldGroup, _lastToName);
  if (oldGreeting.isEmpty()) return;
  const QString head = _body.text();
  if (!head.startsWith(oldGreeting)) return;
  const QString name = toText.trimmed();
  const QString newGreeting = greetingFor(change.newTemplate, *config, change.newGroup, name);
  // Without a new greeting the line breaks after the old one go too, so "Hi Bob\n\nText" becomes
  // "Text". Otherwise they stay as the gap before the text.
  const bool replaced =
      newGreeting.isEmpty()
          ? replaceBodyPrefix(head.left(greetingBlockEnd(head, oldGreeting)), QString())
          : replaceBodyPrefix(oldGreeting, newGreeting);
  if (replaced) _lastToName = name;
}

void GreetingTracker::setFurniture(bool on, const GreetingScene& scene, const QString& toText) {
  if (!scene.config || !scene.tmpl) return;
  if (on) {
    restoreGreeting(*scene.tmpl, *scene.config, scene.group, toText);
  } else {
    removeGreeting(*scene.tmpl, *scene.config, scene.group);
  }
}

void GreetingTracker::removeGreeting(const ComposeTemplate& tmpl, const ServerConfig& config,
                                     const std::optional<Group>& group) {
  // Built for the remembered name, which is kept after the removal.
  const QString greeting = greetingFor(tmpl, config, group, _lastToName);
  if (greeting.isEmpty()) return;
  const QString head = _body.text();
  if (head.startsWith(greeting)) {
    replaceBodyPrefix(head.left(greetingBlockEnd(head, greeting)), QString());
  }
}

void GreetingTracker::restoreGreeting(const ComposeTemplate& tmpl, const ServerConfig& config,
                                      const std::optional<Group>& group, const QString& toText) {
  const QString name = toText.trimmed();
  const QString greeting = greetingFor(tmpl, config, group, name);
  if (greeting.isEmpty()) return;
  const QString head = _body.text();
  if (!head.startsWith(greeting)) {
    // An empty old prefix matches any body, which makes this an insertion. A caret at 0 stays
    // before the greeting, and one further on moves with its text. An empty body gets no blank
    // line.
    replaceBodyPrefix(QString(), head.isEmpty() ? greeting : greeting + u"\n\n"_qs);
  }
  // Also reached when the greeting already stood there, since it then fits this name.
  _lastToName = name;
}

}  // namespace lw
