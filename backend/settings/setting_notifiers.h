// The setting notifiers: settings made observable through the provider registry. A notifier's
// value is read from the store that prefsProvider yields (and read again when that store is
// replaced); its operations write the store without waiting for the disk, then publish the new
// value, so every view and provider watching it follows at once. Failed writes reach the
// uncaught-error handler (the settings file and the credential writes report them).
//
// Contents
//   PrefNotifier<T>, ServerPrefNotifier<T>      one setting; one setting per server id
//   single-setting providers                    ansiArtProvider ... themeKindProvider
//   per-server families                         showInvisibleGroupsProvider, unreadGroupsOnlyProvider
//   record notifiers                            syncSchedule, defaultMessageSort, scoringPrefs,
//                                               uploadHost, bodyTypeface, expandedHeader,
//                                               blockedSenders
//   derived                                     effectiveBodyTextSizeProvider
//
// Example
//   scope.notifier<PrefNotifier<double>>(textSizeProvider).set(20);  // stores 20, publishes 20
//   auto sub = scope.listen<double>(effectiveBodyTextSizeProvider, [](const double& size) {...});
#pragma once

#include <QList>
#include <functional>
#include <optional>

#include "backend/providers/app_providers.h"
#include "backend/providers/provider_registry.h"
#include "backend/settings/blocked_sender.h"
#include "backend/settings/launch_target.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/async.h"

namespace lw {

// One setting: a read function from the store and a write function into it.
template <typename T>
class PrefNotifier : public Notifier<T> {
 public:
  using Read = std::function<T(const PrefsStore&)>;
  using Write = std::function<QCoro::Task<>(PrefsStore&, const T&)>;
  PrefNotifier(Read read, Write write) : _read(std::move(read)), _write(std::move(write)) {}

  T build() override { return _read(*this->ref().watch(prefsProvider)); }

  // Writes the store (not waiting for the disk) and publishes `value` as given.
  void set(T value) {
    auto prefs = this->ref().read(prefsProvider);
    (void)_write(*prefs, value);  // not waited for; a failed save is reported by the store
    this->setState(std::move(value));
  }

 private:
  Read _read;
  Write _write;
};

// One setting per server id.
template <typename T>
class ServerPrefNotifier : public Notifier<T> {
 public:
  using Read = std::function<T(const PrefsStore&, qint64 serverId)>;
  using Write = std::function<QCoro::Task<>(PrefsStore&, qint64 serverId, const T&)>;
  ServerPrefNotifier(qint64 serverId, Read read, Write write)
      : _serverId(serverId), _read(std::move(read)), _write(std::move(write)) {}

  T build() override { return _read(*this->ref().watch(prefsProvider), _serverId); }

  void set(T value) {
    auto prefs = this->ref().read(prefsProvider);
    (void)_write(*prefs, _serverId, value);  // not waited for, as above
    this->setState(std::move(value));
  }

  qint64 serverId() const { return _serverId; }

 private:
  qint64 _serverId;
  Read _read;
  Write _write;
};

// ---- Single settings ---------------------------------------------------------------------------

extern const NotifierProvider<PrefNotifier<bool>> ansiArtProvider;
extern const NotifierProvider<PrefNotifier<AppLanguageChoice>> appLanguageProvider;
// Nothing removes "body_textsize"; a size is stored as the nearest whole number.
extern const NotifierProvider<PrefNotifier<std::optional<double>>> bodyTextSizeProvider;
extern const NotifierProvider<PrefNotifier<bool>> composeFooterExpandedProvider;
extern const NotifierProvider<PrefNotifier<bool>> composeSwipeAnimationProvider;
extern const NotifierProvider<PrefNotifier<DateStyle>> dateStyleProvider;
extern const NotifierProvider<PrefNotifier<bool>> defaultShowReadProvider;
extern const NotifierProvider<PrefNotifier<bool>> groupCountersShowReadProvider;
extern const NotifierProvider<PrefNotifier<bool>> groupListCompactProvider;
extern const NotifierProvider<PrefNotifier<QString>> headerDatePatternProvider;
extern const NotifierProvider<PrefNotifier<HeaderLabelStyle>> headerLabelStyleProvider;
extern const NotifierProvider<PrefNotifier<std::optional<LaunchTarget>>> launchTargetProvider;
extern const NotifierProvider<PrefNotifier<QString>> listDatePatternProvider;
extern const NotifierProvider<PrefNotifier<bool>> logShowDebugProvider;
extern const NotifierProvider<PrefNotifier<MessageCounterPlacement>>
    messageCounterPlacementProvider;
extern const NotifierProvider<PrefNotifier<bool>> messageFooterBandProvider;
extern const NotifierProvider<PrefNotifier<MessagesLayout>> messagesLayoutProvider;
extern const NotifierProvider<PrefNotifier<int>> nodelistCheckHoursProvider;
extern const NotifierProvider<PrefNotifier<QString>> nodelistHistoryCustomUrlProvider;
extern const NotifierProvider<PrefNotifier<NodelistHistorySite>> nodelistHistorySiteProvider;
extern const NotifierProvider<PrefNotifier<bool>> pinHeaderProvider;
extern const NotifierProvider<PrefNotifier<bool>> processUueProvider;
extern const NotifierProvider<PrefNotifier<bool>> reflowBodyProvider;
extern const NotifierProvider<PrefNotifier<bool>> repairMojibakeProvider;
extern const NotifierProvider<PrefNotifier<bool>> replyInParentCharsetProvider;
extern const NotifierProvider<PrefNotifier<bool>> replyToSelfProvider;
extern const NotifierProvider<PrefNotifier<bool>> showInlineImagesProvider;
extern const NotifierProvider<PrefNotifier<std::optional<double>>> splitListFractionProvider;
extern const NotifierProvider<PrefNotifier<std::optional<double>>> splitListFractionVProvider;
// Stored as the nearest whole number; published as given.
extern const NotifierProvider<PrefNotifier<double>> textSizeProvider;
extern const NotifierProvider<PrefNotifier<WendrickThemeKind>> themeKindProvider;

// ---- Per server --------------------------------------------------------------------------------

extern const NotifierFamily<ServerPrefNotifier<bool>, qint64> showInvisibleGroupsProvider;
extern const NotifierFamily<ServerPrefNotifier<bool>, qint64> unreadGroupsOnlyProvider;

// ---- Records -----------------------------------------------------------------------------------

struct SyncSchedule {
  bool enabled = false;     // "schedule_enabled"
  int intervalMinutes = 0;  // "sync_interval_minutes"
  int retryMinutes = 0;     // "retry_interval_minutes"
  bool operator==(const SyncSchedule&) const = default;
};
class SyncScheduleNotifier : public Notifier<SyncSchedule> {
 public:
  SyncSchedule build() override;
  void setEnabled(bool value);
  void setIntervalMinutes(int value);
  void setRetryMinutes(int value);
};
extern const NotifierProvider<SyncScheduleNotifier> syncScheduleProvider;

struct DefaultMessageSort {
  bool descending = false;                         // "sortorder"
  MessageSortMode mode = MessageSortMode::thread;  // "sortby"
  bool operator==(const DefaultMessageSort&) const = default;
};
class DefaultMessageSortNotifier : public Notifier<DefaultMessageSort> {
 public:
  DefaultMessageSort build() override;
  // Writes "sortby", then "sortorder"; publishes the value given.
  void set(DefaultMessageSort value);
};
extern const NotifierProvider<DefaultMessageSortNotifier> defaultMessageSortProvider;

struct ScoringPrefs {
  bool enabled = true;                                      // "scoring_enabled"
  bool skipNegative = true;                                 // "scoring_skip_negative"
  ScoreUnreadAction unreadAction = ScoreUnreadAction::ask;  // "scoring_unread_action"
  bool operator==(const ScoringPrefs&) const = default;
};
class ScoringPrefsNotifier : public Notifier<ScoringPrefs> {
 public:
  ScoringPrefs build() override;
  void setEnabled(bool value);
  void setSkipNegative(bool value);
  void setUnreadAction(ScoreUnreadAction value);
};
extern const NotifierProvider<ScoringPrefsNotifier> scoringPrefsProvider;

struct UploadHostPrefs {
  QString customUrl;                             // "pichosting_custom_url"
  UploadHostKind kind = UploadHostKind::catbox;  // "pichosting"
  bool operator==(const UploadHostPrefs&) const = default;
};
class UploadHostNotifier : public Notifier<UploadHostPrefs> {
 public:
  UploadHostPrefs build() override;
  void setKind(UploadHostKind value);
  void setCustomUrl(const QString& value);
  // The credentials are written only: the published record stays as it is.
  QString setPostimagesApiKey(const QString& value);
  QString setImagebanClientId(const QString& value);
  QString setImagebanSecretKey(const QString& value);
};
extern const NotifierProvider<UploadHostNotifier> uploadHostProvider;

class BodyTypefaceNotifier : public Notifier<BodyTypeface> {
 public:
  BodyTypeface build() override;
  void setFont(BodyFont value);
  void setCustomFamily(const QString& value);
};
extern const NotifierProvider<BodyTypefaceNotifier> bodyTypefaceProvider;

class ExpandedHeaderNotifier : public Notifier<bool> {
 public:
  bool build() override;
  void toggle();
};
extern const NotifierProvider<ExpandedHeaderNotifier> expandedHeaderProvider;

class BlockedSendersNotifier : public Notifier<QList<BlockedSender>> {
 public:
  QList<BlockedSender> build() override;
  // Appends the sender unless one is the same (sameAs); publishes what the store then holds.
  void block(const BlockedSender& sender);
  // Removes every entry that is the same sender.
  void unblock(const BlockedSender& sender);

 private:
  void persist(const QList<BlockedSender>& senders);
};
extern const NotifierProvider<BlockedSendersNotifier> blockedSendersProvider;

// ---- Derived -----------------------------------------------------------------------------------

// The body text size when one is set, else the text size.
extern const Provider<double> effectiveBodyTextSizeProvider;

}  // namespace lw
