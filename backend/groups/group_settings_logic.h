// What the group settings screen shows and stores, without a window: the three modes of a
// retention override, the edit state and its comparison with the state at load, the effective
// policy line, which rows a group offers, the template and notification choices, the group that
// saving writes, the refresh window, and "Purge now" under the server's lease.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/compose/compose_template.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;
class ProviderContainer;

// The mode of one retention override, in the order of its segments.
enum class RetentionOverrideMode { inherit, unlimited, custom };

struct RetentionOverrideEdit {
  RetentionOverrideMode mode = RetentionOverrideMode::inherit;
  QString text;
  bool operator==(const RetentionOverrideEdit&) const = default;
};

// None: inherit with no text; above 0: custom with the number; 0 or below: unlimited.
RetentionOverrideEdit retentionModeOf(const std::optional<int>& stored);
// What the group stores: none (inherit), 0 (unlimited) or the trimmed text's integer (custom).
// The outer none: a custom text that is no integer.
std::optional<std::optional<int>> retentionStoredOf(const RetentionOverrideEdit& edit);
// The check of a custom number: a trimmed integer of at least 1; else the error text.
std::optional<QString> retentionNumberError(const AppLocalizations& texts, const QString& text);

// The edit state of the screen; equal states mean no unsaved edit (texts compared as typed).
struct GroupSettingsEdit {
  QString description;
  RetentionOverrideEdit keepDays;
  RetentionOverrideEdit keepCount;
  bool purgeRead = false;
  std::optional<bool> notifyOverride;
  std::optional<QString> charsetOverride;
  std::optional<qint64> templateIdOverride;
  bool operator==(const GroupSettingsEdit&) const = default;
};

GroupSettingsEdit groupSettingsEditOf(const Group& group);
// Whether a custom override of the edit fails its check.
bool groupSettingsEditInvalid(const GroupSettingsEdit& edit);

// The rows a group offers.
bool groupOffersNotify(GroupKind kind);
bool groupOffersCharset(GroupKind kind, ServerKind server);
bool groupOffersTemplate(GroupKind kind);
// The notification switch: the override, else on for netmail only.
bool groupNotifyShown(GroupKind kind, const std::optional<bool>& notifyOverride);

// The name of the template a group without an override uses: the server's template when it
// exists, else the one marked default, else "Default".
QString inheritedTemplateName(const ServerConfig& server, const QList<ComposeTemplate>& templates);
// The template entry shown: the override when such a template exists, else 0 (the server's).
qint64 templateChoiceOf(const std::optional<qint64>& override,
                        const QList<ComposeTemplate>& templates);

// "Effective policy: 30 days · 500 messages · purge read"; empty without group or server, and
// for a custom text that is no integer.
QString effectivePolicyLine(const AppLocalizations& texts, const std::optional<Group>& group,
                            const std::optional<ServerConfig>& server,
                            const GroupSettingsEdit& edit);

// IMAP folders (echo, netmail) and NNTP newsgroups (echo) can be fetched again; FTN never.
bool groupCanRefresh(const std::optional<Group>& group, const std::optional<ServerConfig>& server);
// The newest messages a refresh fetches: the saved count limit of an echo group or 100, at most
// 500; 100 without group or server.
qint64 groupRefreshWindow(const std::optional<Group>& group,
                          const std::optional<ServerConfig>& server);

// The group that saving writes (the edit passed its check). A template override naming no
// template of a loaded list is dropped.
Group groupWithSettings(const Group& loaded, const GroupSettingsEdit& edit,
                        const std::optional<QList<ComposeTemplate>>& templates);

// "Purge now": the retention purger over the group as saved, under the server's lease with the
// owner prefix "purge-now". `started` runs inside the lease before the purge; `done` receives the
// message to show ("Purged …", "Nothing to purge", "Could not save: …" or, refused by a running
// exchange, the busy text); `released` runs after the lease is released (not when refused).
// Nothing happens without purger or group.
struct PurgeNowHooks {
  std::function<void()> started;
  std::function<void(const QString&)> done;
  std::function<void()> released;
};
QCoro::Task<> purgeGroupNow(ProviderContainer& scope, const AppLocalizations& texts,
                            std::optional<Group> saved, PurgeNowHooks hooks);

}  // namespace lw
