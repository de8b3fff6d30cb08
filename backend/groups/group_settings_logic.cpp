/*
 * Converts a group's stored overrides into an editable state and back, and derives from that state
 * the texts and choices of the settings screen. groupSettingsEditOf fills the edit,
 * groupSettingsEditInvalid checks it, and groupWithSettings lays it over the loaded group. The
 * retention preview goes through the same conversion as saving, so both read a typed number alike.
 * Apart from purgeGroupNow, which runs the purger under a lease and reports through hooks, the
 * functions only compute from their arguments.
 */
#include "backend/groups/group_settings_logic.h"

#include <QStringList>
#include <algorithm>
#include <exception>
#include <limits>

#include "backend/app_backend.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/provider_registry.h"
#include "backend/sync/lease_guarded_action.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"
#include "core/text/text.h"
#include "sync/maintenance_steps.h"

namespace lw {

namespace {
namespace group_settings_logic_detail {

// Reads 64 bits, wider than the stored int, so the callers can test the range themselves before
// narrowing.
std::optional<qint64> integerOf(const QString& text) {
  bool ok = false;
  const qint64 n = trimText(text).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace group_settings_logic_detail
}  // namespace

RetentionOverrideEdit retentionModeOf(const std::optional<int>& stored) {
  if (!stored) return {RetentionOverrideMode::inherit, QString()};
  if (*stored > 0) return {RetentionOverrideMode::custom, QString::number(*stored)};
  return {RetentionOverrideMode::unlimited, QString()};
}

// Two layers of none: the outer one means the text is unusable, the inner one means inherit.
// Custom "45" gives 45, "3000000000" exceeds int and gives the outer none, and "0" gives 0, which
// retentionModeOf reads back as unlimited.
std::optional<std::optional<int>> retentionStoredOf(const RetentionOverrideEdit& edit) {
  switch (edit.mode) {
    case RetentionOverrideMode::inherit:
      // Has to be an empty inner optional; returning std::nullopt here would produce the outer
      // none and make inherit look like bad input.
      return std::optional<int>();
    case RetentionOverrideMode::unlimited:
      return std::optional<int>(0);
    case RetentionOverrideMode::custom: {
      const std::optional<qint64> n = group_settings_logic_detail::integerOf(edit.text);
      if (!n || *n > std::numeric_limits<int>::max() || *n < std::numeric_limits<int>::min()) {
        return std::nullopt;
      }
      return std::optional<int>(int(*n));
    }
  }
  return std::nullopt;
}

// Stricter than retentionStoredOf, which lets 0 and negative numbers through.
std::optional<QString> retentionNumberError(const AppLocalizations& texts, const QString& text) {
  const std::optional<qint64> n = group_settings_logic_detail::integerOf(text);
  if (!n || *n < 1 || *n > std::numeric_limits<int>::max()) return texts.retentionInvalidNumber();
  return std::nullopt;
}

GroupSettingsEdit groupSettingsEditOf(const Group& group) {
  GroupSettingsEdit edit;
  edit.description = group.descriptionOverride().value_or(QString());
  edit.keepDays = retentionModeOf(group.keepDaysOverride());
  edit.keepCount = retentionModeOf(group.keepCountOverride());
  edit.purgeRead = group.purgeRead();
  edit.notifyOverride = group.notifyOverride();
  edit.charsetOverride = group.charsetOverride();
  edit.templateIdOverride = group.templateIdOverride();
  return edit;
}

// Text left over in a mode other than custom is ignored. The range must stay the same as in
// retentionNumberError, or the field and the overall check would disagree.
bool groupSettingsEditInvalid(const GroupSettingsEdit& edit) {
  for (const RetentionOverrideEdit* o : {&edit.keepDays, &edit.keepCount}) {
    if (o->mode != RetentionOverrideMode::custom) continue;
    const std::optional<qint64> n = group_settings_logic_detail::integerOf(o->text);
    if (!n || *n < 1 || *n > std::numeric_limits<int>::max()) return true;
  }
  return false;
}

bool groupOffersNotify(GroupKind kind) {
  return kind == GroupKind::echo || kind == GroupKind::netmail || kind == GroupKind::personal;
}

bool groupOffersCharset(GroupKind kind, ServerKind server) {
  return (kind == GroupKind::echo || kind == GroupKind::netmail) &&
         (server == ServerKind::ftn || server == ServerKind::nntp);
}

bool groupOffersTemplate(GroupKind kind) {
  return kind == GroupKind::echo || kind == GroupKind::netmail;
}

bool groupNotifyShown(GroupKind kind, const std::optional<bool>& notifyOverride) {
  return notifyOverride.value_or(kind == GroupKind::netmail);
}

// A server template id that matches nothing in the list falls through to the first template marked
// default.
QString inheritedTemplateName(const ServerConfig& server, const QList<ComposeTemplate>& templates) {
  if (server.templateId()) {
    for (const ComposeTemplate& t : templates) {
      if (t.id() == *server.templateId()) return t.name();
    }
  }
  for (const ComposeTemplate& t : templates) {
    if (t.isDefault()) return t.name();
  }
  return QStringLiteral("Default");
}

qint64 templateChoiceOf(const std::optional<qint64>& override,
                        const QList<ComposeTemplate>& templates) {
  if (!override) return 0;
  for (const ComposeTemplate& t : templates) {
    if (t.id() == *override) return *override;
  }
  return 0;
}

QString effectivePolicyLine(const AppLocalizations& texts, const std::optional<Group>& group,
                            const std::optional<ServerConfig>& server,
                            const GroupSettingsEdit& edit) {
  if (!group || !server) return QString();
  const auto days = retentionStoredOf(edit.keepDays);
  const auto count = retentionStoredOf(edit.keepCount);
  if (!days || !count) return QString();
  // A throwaway group carries the unsaved overrides, so RetentionPolicy::resolve combines them
  // with the server's settings and the preview needs no rules of its own.
  Group::Fields f;
  f.id = group->id();
  f.serverId = group->serverId();
  f.name = group->name();
  f.kind = group->kind();
  f.keepDaysOverride = *days;
  f.keepCountOverride = *count;
  f.purgeRead = edit.purgeRead;
  const RetentionPolicy policy = RetentionPolicy::resolve(*server, Group(std::move(f)));
  QStringList parts;
  // maxAge counts seconds here: 2,592,000 / 86,400 shows as 30 days.
  if (policy.maxAge) parts << texts.retentionKeepDaysValue(policy.maxAge->count() / 86'400);
  if (policy.keepCount) parts << texts.retentionKeepCountValue(*policy.keepCount);
  if (policy.purgeRead) parts << texts.retentionPurgeReadShort();
  const QString summary =
      parts.isEmpty() ? texts.retentionKeepForever() : parts.join(QStringLiteral(" · "));
  return texts.groupSettingsEffectiveLabel(summary);
}

bool groupCanRefresh(const std::optional<Group>& group, const std::optional<ServerConfig>& server) {
  if (!group || !server) return false;
  switch (server->kind()) {
    case ServerKind::imap:
      return group->kind() == GroupKind::echo || group->kind() == GroupKind::netmail;
    case ServerKind::nntp:
      return group->kind() == GroupKind::echo;
    default:
      return false;
  }
}

// A group of another kind is passed on as none, so its own overrides cannot affect the window. A
// first-sync window of 2000 is cut to 500; one of 100 stays.
qint64 groupRefreshWindow(const std::optional<Group>& group,
                          const std::optional<ServerConfig>& server) {
  if (!group || !server) return 100;
  const std::optional<Group> echo =
      group->kind() == GroupKind::echo ? group : std::optional<Group>();
  return std::min<qint64>(RetentionPolicy::firstSyncWindow(*server, echo), 500);
}

Group groupWithSettings(const Group& loaded, const GroupSettingsEdit& edit,
                        const std::optional<QList<ComposeTemplate>>& templates) {
  // Starting from the loaded fields carries over everything the screen does not edit.
  Group::Fields f = loaded.fields();
  // value_or merges the two layers of none, so unusable text would be stored as inherit without
  // notice. That is why the edit must pass groupSettingsEditInvalid first.
  f.keepDaysOverride = retentionStoredOf(edit.keepDays).value_or(std::nullopt);
  f.keepCountOverride = retentionStoredOf(edit.keepCount).value_or(std::nullopt);
  f.purgeRead = edit.purgeRead;
  f.notifyOverride = edit.notifyOverride;
  f.charsetOverride = edit.charsetOverride;
  f.templateIdOverride = edit.templateIdOverride;
  // Without a loaded template list the override is kept, since nothing shows that its template is
  // gone.
  if (edit.templateIdOverride && templates &&
      templateChoiceOf(edit.templateIdOverride, *templates) == 0) {
    f.templateIdOverride = std::nullopt;
  }
  // A description of blanks only clears the override.
  const QString description = trimText(edit.description);
  f.descriptionOverride =
      description.isEmpty() ? std::nullopt : std::optional<QString>(description);
  return Group(std::move(f));
}

// Keeps only a pointer to texts, which must therefore outlive the whole task; the group and the
// hooks are copied.
QCoro::Task<> purgeGroupNow(ProviderContainer& scope, const AppLocalizations& texts,
                            std::optional<Group> saved, PurgeNowHooks hooks) {
  const std::shared_ptr<RetentionPurger> purger = scope.read(retentionProvider);
  const std::function<void()> refresh = scope.read(externalRefreshProvider);
  if (!purger || !saved) co_return;
  const AppLocalizations* l10n = &texts;
  const Group group = *saved;
  // A coroutine lambda reads its captures from the closure object, not from its own frame, so the
  // closure has to live until the task ends. The named std::function below holds it across the
  // co_await.
  auto action = [purger, refresh, l10n, group, hooks]() -> QCoro::Task<> {
    if (hooks.started) hooks.started();
    QString message;
    try {
      const PurgeStats stats = co_await purger->purgeNow(group);
      // Runs only after a purge that did not throw. An exception from the refresh itself also ends
      // in the catch and is shown as a failure.
      if (refresh) refresh();
      message = stats.purged() > 0 ? l10n->groupSettingsPurgeDone(stats.purged(), stats.unread())
                                   : l10n->groupSettingsPurgeNothing();
    } catch (...) {
      message = l10n->commonCouldNotSave(exceptionText(std::current_exception()));
    }
    // Outside the try, so success and failure both report here, exactly once, and an exception
    // from the hook is not turned into a purge error.
    if (hooks.done) hooks.done(message);
  };
  // Takes the place of the action when the lease is refused: started never runs, and done gets the
  // busy text.
  auto onBusy = [l10n, hooks] {
    if (hooks.done) hooks.done(l10n->groupSettingsPurgeBusy());
  };
  // Named: GCC 12 destroys temporaries of a co_await expression twice.
  const std::function<QCoro::Task<>()> guarded = action;
  const std::function<void()> busy = onBusy;
  const QString owner = QStringLiteral("purge-now");
  co_await leaseGuardedAction(scope, guarded, busy, owner, group.serverId(), hooks.released);
}

}  // namespace lw
