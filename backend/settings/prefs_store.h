// PrefsStore: typed access to the user's settings. Every getter reads the backend at the moment
// of the call and applies the setting's default and validity rule; defaults are never written
// back. Every setter hands the value to the backend and returns its task without waiting: the
// new value is visible to the next read at once, the task completes once it is persisted.
//
// Contents
//   Reading rules        a value of the wrong kind reads as unset; enum names match exactly
//                        (case included); string lists keep only their strings
//   Look                 language, theme, customTheme, textSize, bodyTextSize, bodyFont, ...
//   Start-up             onboardingDone, ugcTermsAccepted, launchTarget
//   Exchanges            sendImmediately, schedule*, retryIntervalMinutes, purgePeriod, ...
//   Reading              sortMode, showRead, entryAnchor, layout, messageCounterPlacement, ...
//   Composing            replyRe, wrapLineSize, overquoting*, spellCheck*, ...
//   Uploads              uploadHost, uploadCustomUrl, the three credentials, addUploadHistory
//   Nodelists, scoring, blocked senders, volume keys, desktop shell, share targets
//   Per group / server   lastRead*, setLastReadMessage, showInvisibleGroups, unreadGroupsOnly
//   Backup               exportAll, importAll, clearReadingPositions
//   Credentials          useSecretStore: the upload credentials move to the secure store
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "backend/settings/launch_target.h"
#include "backend/settings/prefs_backend.h"
#include "backend/settings/settings_enums.h"
#include "core/compose/draft_edits.h"

namespace lw {

class SecretStore;

class PrefsStore {
 public:
  // A store over an empty in-memory backend (what the registry holds before start-up).
  PrefsStore();
  // Several stores may share one backend (start-up's window store and the program's store over
  // the one loaded settings file): each sees the others' writes at once.
  explicit PrefsStore(std::shared_ptr<PrefsBackend> backend);
  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;
  ~PrefsStore();

  PrefsBackend& backend() { return *_backend; }

  // The keys of the three upload credentials.
  static const QStringList& credentialKeys();

  // From now on keeps the upload credentials in `secrets`: loads them from there, moves any
  // still in the settings file into it and removes them from the file. A failure propagates and
  // leaves the credentials in the settings file.
  QCoro::Task<> useSecretStore(std::shared_ptr<SecretStore> secrets);
  bool credentialsInSecretStore() const { return _secrets != nullptr; }

  // ---- Look ------------------------------------------------------------------------------------
  AppLanguageChoice language() const;
  QCoro::Task<> setLanguage(AppLanguageChoice value);
  WendrickThemeKind theme() const;
  QCoro::Task<> setTheme(WendrickThemeKind value);
  std::optional<QString> customTheme() const;
  QCoro::Task<> setCustomTheme(std::optional<QString> json);
  // "textsize", default 18. A stored size outside 12..28 reads as the nearest bound, so a
  // damaged file or backup cannot make text unusably small or large.
  int textSize() const;
  QCoro::Task<> setTextSize(int value);
  // "body_textsize": counts only from 12 to 28; anything else reads as nothing.
  std::optional<int> bodyTextSize() const;
  QCoro::Task<> setBodyTextSize(std::optional<int> value);
  BodyFont bodyFont() const;
  QCoro::Task<> setBodyFont(BodyFont value);
  QString bodyFontFamily() const;
  QCoro::Task<> setBodyFontFamily(const QString& value);
  HeaderLabelStyle headerLabelStyle() const;
  QCoro::Task<> setHeaderLabelStyle(HeaderLabelStyle value);
  bool groupListCompact() const;
  QCoro::Task<> setGroupListCompact(bool value);
  bool groupCountersShowRead() const;
  QCoro::Task<> setGroupCountersShowRead(bool value);
  DateStyle dateStyle() const;
  QCoro::Task<> setDateStyle(DateStyle value);
  // Trimmed, cut to 64 characters; blank reads as the default. Writing blank removes the key.
  QString listDatePattern() const;
  QCoro::Task<> setListDatePattern(const QString& value);
  QString headerDatePattern() const;
  QCoro::Task<> setHeaderDatePattern(const QString& value);
  std::optional<double> splitListFraction() const;
  QCoro::Task<> setSplitListFraction(std::optional<double> value);
  std::optional<double> splitListFractionVertical() const;
  QCoro::Task<> setSplitListFractionVertical(std::optional<double> value);

  // ---- Start-up --------------------------------------------------------------------------------
  bool onboardingDone() const;
  QCoro::Task<> setOnboardingDone(bool ignored = true);  // always stores true
  bool ugcTermsAccepted() const;
  QCoro::Task<> setUgcTermsAccepted(bool ignored = true);  // always stores true
  // "launch_target", else an older "launch_group" of at least 1 as a group target.
  std::optional<LaunchTarget> launchTarget() const;
  // Nothing removes the key; every write also removes "launch_group".
  QCoro::Task<> setLaunchTarget(std::optional<LaunchTarget> value);

  // ---- Exchanges -------------------------------------------------------------------------------
  bool sendImmediately() const;
  QCoro::Task<> setSendImmediately(bool value);
  bool confirmLinks() const;
  QCoro::Task<> setConfirmLinks(bool value);
  bool scheduleEnabled() const;
  QCoro::Task<> setScheduleEnabled(bool value);
  // 1 to 1440: a stored value outside that range reads as the nearest bound.
  int syncIntervalMinutes() const;
  QCoro::Task<> setSyncIntervalMinutes(int value);
  int retryIntervalMinutes() const;
  QCoro::Task<> setRetryIntervalMinutes(int value);
  bool backgroundSyncEnabled() const;
  QCoro::Task<> setBackgroundSyncEnabled(bool value);
  bool notificationsEnabled() const;
  std::optional<bool> notificationsEnabledExplicit() const;
  QCoro::Task<> setNotificationsEnabled(bool value);
  int purgePeriodHours() const;
  QCoro::Task<> setPurgePeriodHours(int value);
  // Nothing for a negative "purge_period"; 0 gives a zero duration.
  std::optional<std::chrono::hours> purgePeriod() const;
  bool logShowDebug() const;
  QCoro::Task<> setLogShowDebug(bool value);

  // ---- Reading ---------------------------------------------------------------------------------
  MessageSortMode sortMode() const;
  QCoro::Task<> setSortMode(MessageSortMode value);
  bool sortDescending() const;
  QCoro::Task<> setSortDescending(bool value);
  bool showRead() const;
  QCoro::Task<> setShowRead(bool value);
  GroupEntryAnchor entryAnchor() const;
  QCoro::Task<> setEntryAnchor(GroupEntryAnchor value);
  MessagesLayout layout() const;
  QCoro::Task<> setLayout(MessagesLayout value);
  // "message_counter_placement"; while unset, an older "message_counter" false gives off.
  MessageCounterPlacement messageCounterPlacement() const;
  QCoro::Task<> setMessageCounterPlacement(MessageCounterPlacement value);
  bool replyToSelf() const;
  QCoro::Task<> setReplyToSelf(bool value);
  bool repairMojibake() const;
  QCoro::Task<> setRepairMojibake(bool value);
  bool expandedHeader() const;
  QCoro::Task<> setExpandedHeader(bool value);
  bool pinHeader() const;
  QCoro::Task<> setPinHeader(bool value);
  bool ansiArt() const;
  QCoro::Task<> setAnsiArt(bool value);
  bool reflowBody() const;
  QCoro::Task<> setReflowBody(bool value);
  bool messageFooterBand() const;
  QCoro::Task<> setMessageFooterBand(bool value);
  bool processUue() const;
  QCoro::Task<> setProcessUue(bool value);
  bool showInlineImages() const;
  QCoro::Task<> setShowInlineImages(bool value);

  // ---- Composing -------------------------------------------------------------------------------
  ReplyReMode replyRe() const;
  QCoro::Task<> setReplyRe(ReplyReMode value);
  bool replyInParentCharset() const;
  QCoro::Task<> setReplyInParentCharset(bool value);
  bool quoteUnwrap() const;
  QCoro::Task<> setQuoteUnwrap(bool value);
  int wrapLineSize() const;
  QCoro::Task<> setWrapLineSize(int value);
  // A stored value of 0 or less reads as 4.
  int overquotingThreshold() const;
  QCoro::Task<> setOverquotingThreshold(int value);
  OverquotingAction overquotingAction() const;
  QCoro::Task<> setOverquotingAction(OverquotingAction value);
  bool composeSwipeAnimation() const;
  QCoro::Task<> setComposeSwipeAnimation(bool value);
  bool composeFooterExpanded() const;
  QCoro::Task<> setComposeFooterExpanded(bool value);
  QCoro::Task<> setComposeFreeEdit(bool value);  // written, never read
  bool spellCheck() const;
  QCoro::Task<> setSpellCheck(bool value);
  // Nothing only while unset: a set key is a choice, also an empty list.
  std::optional<QStringList> spellCheckLanguages() const;
  QCoro::Task<> setSpellCheckLanguages(std::optional<QStringList> value);
  QStringList spellLearnedWords() const;
  // Trims the word; an empty word, or one learned in another case, changes nothing.
  QCoro::Task<> learnSpellWord(const QString& word);
  // Removes every entry equal to the word, case included.
  QCoro::Task<> forgetSpellWord(const QString& word);

  // ---- Uploads ---------------------------------------------------------------------------------
  UploadHostKind uploadHost() const;
  QCoro::Task<> setUploadHost(UploadHostKind value);
  QString uploadCustomUrl() const;
  QCoro::Task<> setUploadCustomUrl(const QString& value);
  QString uploadPostimagesApiKey() const;
  QCoro::Task<> setUploadPostimagesApiKey(const QString& value);
  QString uploadImagebanClientId() const;
  QCoro::Task<> setUploadImagebanClientId(const QString& value);
  QString uploadImagebanSecretKey() const;
  QCoro::Task<> setUploadImagebanSecretKey(const QString& value);
  QStringList uploadHistory() const;
  // Appends a line and keeps the newest 100.
  QCoro::Task<> addUploadHistory(const QString& entry);

  // ---- Nodelists, scoring, blocked senders -----------------------------------------------------
  int nodelistCheckHours() const;
  QCoro::Task<> setNodelistCheckHours(int value);
  NodelistHistorySite nodelistHistorySite() const;
  QCoro::Task<> setNodelistHistorySite(NodelistHistorySite value);
  QString nodelistHistoryCustomUrl() const;
  QCoro::Task<> setNodelistHistoryCustomUrl(const QString& value);
  bool scoringEnabled() const;
  QCoro::Task<> setScoringEnabled(bool value);
  bool scoringSkipNegative() const;
  QCoro::Task<> setScoringSkipNegative(bool value);
  ScoreUnreadAction scoringUnreadAction() const;
  QCoro::Task<> setScoringUnreadAction(ScoreUnreadAction value);
  QStringList blockedSenders() const;
  // Stores the lines, keeping the newest 500.
  QCoro::Task<> setBlockedSenders(const QStringList& lines);

  // ---- Volume keys -----------------------------------------------------------------------------
  bool volumeNav() const;
  QCoro::Task<> setVolumeNav(bool value);
  bool volumePageScroll() const;
  QCoro::Task<> setVolumePageScroll(bool value);
  VolumeNavAction volumeShortUp() const;
  QCoro::Task<> setVolumeShortUp(VolumeNavAction value);
  VolumeNavAction volumeShortDown() const;
  QCoro::Task<> setVolumeShortDown(VolumeNavAction value);
  VolumeNavAction volumeLongUp() const;    // nothing writes it
  VolumeNavAction volumeLongDown() const;  // nothing writes it

  // ---- Desktop shell and sharing (JSON texts kept unread) --------------------------------------
  std::optional<QString> desktopShell() const;
  QCoro::Task<> setDesktopShell(std::optional<QString> json);
  std::optional<QString> desktopShellSelection() const;
  QCoro::Task<> setDesktopShellSelection(std::optional<QString> json);
  std::optional<QString> desktopWindow() const;
  QCoro::Task<> setDesktopWindow(std::optional<QString> json);
  std::optional<qint64> shareTargetServer() const;
  QCoro::Task<> setShareTargetServer(std::optional<qint64> serverId);
  std::optional<qint64> shareTargetGroup() const;
  QCoro::Task<> setShareTargetGroup(std::optional<qint64> groupId);

  // ---- Per group and per server ----------------------------------------------------------------
  std::optional<qint64> lastReadMessage(qint64 groupId) const;
  std::optional<qint64> lastReadPosition(qint64 groupId) const;
  std::optional<qint64> lastReadTop(qint64 groupId) const;
  // Stores the message; without a position removes position and top; a top is never lowered.
  QCoro::Task<> setLastReadMessage(qint64 groupId, qint64 messageId,
                                   std::optional<qint64> position = std::nullopt,
                                   std::optional<qint64> top = std::nullopt);
  bool showInvisibleGroups(qint64 serverId) const;
  QCoro::Task<> setShowInvisibleGroups(qint64 serverId, bool value);
  bool unreadGroupsOnly(qint64 serverId) const;
  QCoro::Task<> setUnreadGroupsOnly(qint64 serverId, bool value);
  QCoro::Task<> clearGroupListFilters(qint64 serverId);

  // ---- Backup ----------------------------------------------------------------------------------
  // Every set key and its value, in the backend's order. Without secrets the three credentials
  // are left out and upload-history tokens read "-"; with them, credentials kept in the secure
  // store are added.
  Json exportAll(bool includeSecrets) const;
  // Writes each entry of the object by the kind of its value (bool, integer, double, string,
  // list of strings), one after the other; other values are skipped; credentials go where the
  // store keeps them. The first failing write ends it with its error.
  QCoro::Task<> importAll(Json map);
  // Removes every reading position and group-list filter, then the launch target, the older
  // launch group and the desktop selection.
  QCoro::Task<> clearReadingPositions();

  // The upload-history line with its token replaced by "-".
  static QString redactUploadToken(const QString& entry);

 private:
  std::optional<bool> getBool(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QString> getString(const QString& key) const;
  QStringList getStringList(const QString& key) const;
  template <typename E>
  E enumValue(const QString& key, E fallback) const;
  QString datePattern(const QString& key, const QString& fallback) const;
  QCoro::Task<> setDatePattern(const QString& key, const QString& value);
  QCoro::Task<> setOptionalString(const QString& key, std::optional<QString> value);
  QString credential(const QString& key) const;
  QCoro::Task<> setCredential(QString key, QString value);

  std::shared_ptr<PrefsBackend> _backend;
  std::shared_ptr<SecretStore> _secrets;
  QHash<QString, QString> _secretValues;  // the credentials read from or written to _secrets
};

}  // namespace lw
