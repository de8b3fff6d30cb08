/*
 * Builds the three sections and ties their rows to providers and the store. In the Scoring and
 * Upload sections a `follow` callback turns the current record into control states and row
 * visibility, while user actions go to a notifier. The Schedule section also keeps local flags,
 * which its helper methods read, so a flag has to be updated before they are called. Text fields
 * write through callbacks that hold the provider container and not the section, because a field
 * may still commit while the section is being destroyed. Controls have to exist before the
 * `follow` callback that touches them is registered.
 */
#include "app/screens/settings/scoring_upload_schedule_sections.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QTimeZone>

#include "app/screens/settings/setting_fields.h"
#include "app/widgets/app_icons.h"
#include "backend/app_backend.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/setting_field_rules.h"
#include "backend/settings/setting_notifiers.h"
#include "core/runtime/async.h"
#include "sync/background_sync.h"
#include "sync/sync_status_db.h"

namespace lw {

namespace {
namespace scoring_upload_schedule_sections_detail {

// Index in this list equals index in the combo box, so it must keep the order of the three labels
// in ScoringSection.
const QList<ScoreUnreadAction> kUnreadActions = {ScoreUnreadAction::none, ScoreUnreadAction::ask,
                                                 ScoreUnreadAction::markRead};
// Must stay in the order of the labels given to `_host`: index 2 is `imageban` here and the
// Imageban label there.
const QList<UploadHostKind> kHostKinds = {UploadHostKind::catbox, UploadHostKind::nullPointer,
                                          UploadHostKind::imageban, UploadHostKind::postimages,
                                          UploadHostKind::custom};

// Gives the second line of the host row, or nothing for kinds without a note. The switch has no
// default label, so a compiler can warn when a new kind is left out; the return after it covers a
// value outside the enum.
std::optional<QString> hostNote(const AppLocalizations& t, UploadHostKind kind) {
  switch (kind) {
    case UploadHostKind::catbox:
      return t.settingsUploadCatboxRuNote();
    case UploadHostKind::imageban:
      return t.settingsUploadImagebanNote();
    case UploadHostKind::postimages:
      return t.settingsUploadPostimagesNote();
    case UploadHostKind::nullPointer:
    case UploadHostKind::custom:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace scoring_upload_schedule_sections_detail
}  // namespace

using namespace scoring_upload_schedule_sections_detail;

// ---- Scoring -----------------------------------------------------------------------------------

ScoringSection::ScoringSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("scoringSection"),
                      uiTexts(*context.scope).settingsSectionScoring(), parent) {
  const AppLocalizations& t = texts();
  QCheckBox* enabled = addSwitch(QStringLiteral("scoring_enabled"), t.settingsScoringEnabled(),
                                 t.settingsScoringEnabledSubtitle());
  QCheckBox* skip =
      addSwitch(QStringLiteral("scoring_skip_negative"), t.settingsScoringSkipNegative(),
                t.settingsScoringSkipNegativeSubtitle());
  QComboBox* unread = addChoice(
      QStringLiteral("scoring_unread_action"), t.settingsScoringUnreadAction(),
      t.settingsScoringUnreadActionHint(),
      {t.scoringUnreadActionNone(), t.scoringUnreadActionAsk(), t.scoringUnreadActionMarkRead()});
  addLink(QStringLiteral("settings-blocked"), QStringLiteral("im-kick-user"),
          t.blockedSendersTitle(), t.blockedSendersSubtitle(), QStringLiteral("/settings/blocked"));

  // One callback sets all three controls because they share one record. With `enabled` false the
  // other two rows are disabled but still take their stored values, so they show the right state
  // as soon as scoring is switched on.
  watch().follow<ScoringPrefs>(scoringPrefsProvider,
                               [enabled, skip, unread](const ScoringPrefs& p) {
                                 // The blockers last until the callback ends and cover every
                                 // setter below, so filling in the record sends no change signals.
                                 const QSignalBlocker quietEnabled(enabled);
                                 const QSignalBlocker quietSkip(skip);
                                 const QSignalBlocker quietUnread(unread);
                                 enabled->setChecked(p.enabled);
                                 skip->setChecked(p.skipNegative);
                                 unread->setCurrentIndex(kUnreadActions.indexOf(p.unreadAction));
                                 setRowEnabled(skip, p.enabled);
                                 setRowEnabled(unread, p.enabled);
                               });
  // Only the notifier is told; the dependent rows are enabled or disabled by the callback above,
  // which keeps that rule in one place.
  connect(enabled, &QCheckBox::clicked, this, [this](bool on) {
    watch().notifier<ScoringPrefsNotifier>(scoringPrefsProvider).setEnabled(on);
  });
  connect(skip, &QCheckBox::clicked, this, [this](bool on) {
    watch().notifier<ScoringPrefsNotifier>(scoringPrefsProvider).setSkipNegative(on);
  });
  connect(unread, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kUnreadActions.size()) return;
    watch()
        .notifier<ScoringPrefsNotifier>(scoringPrefsProvider)
        .setUnreadAction(kUnreadActions[index]);
  });
}

// ---- Upload ------------------------------------------------------------------------------------

UploadSection::UploadSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("uploadSection"),
                      uiTexts(*context.scope).settingsSectionUpload(), parent) {
  const AppLocalizations& t = texts();
  // The field callbacks capture this pointer instead of `this`. They can run from the SettingField
  // destructor, when the section's own members are already gone, so the container must outlive the
  // section.
  ProviderContainer* s = &scope();
  PrefsStore& store = prefs();
  const KeyField::ToggleNames names{t.settingsKeyFieldShow(), t.settingsKeyFieldHide()};
  // Looks the notifier up at each use. The explicit reference return type matters: with a deduced
  // type the lambda would return a copy.
  auto host = [s]() -> UploadHostNotifier& {
    return s->notifier<UploadHostNotifier>(uploadHostProvider);
  };

  _host = addChoice(QStringLiteral("pichosting"), t.settingsUploadHost(), std::nullopt,
                    {t.settingsUploadHostCatbox(), t.settingsUploadHostNullPointer(),
                     t.settingsUploadHostImageban(), t.settingsUploadHostPostimages(),
                     t.settingsUploadHostCustom()});

  // The four field pointers have no default value, so each must be assigned here before showKind()
  // or reloadFields() can run. All four are created whatever the kind is, and are only shown or
  // hidden later.
  _uploadUrl =
      new UrlField(store.uploadCustomUrl(), t.settingsUploadCustomUrl(), t.settingsUrlInvalid(),
                   [host](QString url) { host().setCustomUrl(url); });
  // shownFields() reports these object names, so they are part of what its callers see.
  _uploadUrl->setObjectName(QStringLiteral("pichosting_custom_url"));
  addField(_uploadUrl);
  _imagebanClientId =
      new KeyField(store.uploadImagebanClientId(), t.settingsUploadImagebanClientId(), names,
                   [host](QString key) { host().setImagebanClientId(key); });
  _imagebanClientId->setObjectName(QStringLiteral("pichosting_imageban_client_id"));
  addField(_imagebanClientId);
  _imagebanSecretKey =
      new KeyField(store.uploadImagebanSecretKey(), t.settingsUploadImagebanSecretKey(), names,
                   [host](QString key) { host().setImagebanSecretKey(key); });
  _imagebanSecretKey->setObjectName(QStringLiteral("pichosting_imageban_secret_key"));
  addField(_imagebanSecretKey);
  _postimagesApiKey =
      new KeyField(store.uploadPostimagesApiKey(), t.settingsUploadPostimagesApiKey(), names,
                   [host](QString key) { host().setPostimagesApiKey(key); });
  _postimagesApiKey->setObjectName(QStringLiteral("pichosting_postimages_api_key"));
  addField(_postimagesApiKey);

  // Registered after all rows exist, because showKind() touches the combo box and each of the four
  // fields.
  watch().follow<UploadHostPrefs>(uploadHostProvider,
                                  [this](const UploadHostPrefs& p) { showKind(p.kind); });
  connect(_host, &QComboBox::activated, this, [this, host](int index) {
    if (index < 0 || index >= kHostKinds.size()) return;
    // Loads the fields of the kind being opened, not of the one being left, and does so before
    // setKind() can lead to them being shown. activated() also fires when the current entry is
    // picked again, which then replaces uncommitted text with the stored value.
    reloadFields(kHostKinds[index]);
    host().setKind(kHostKinds[index]);
  });
}

// Replaces the text of the fields belonging to `kind` with the stored values. This matters most
// for the address: UrlField does not commit text it rejects, so that text would otherwise still be
// in the field when the user returns to `custom`. Setting the text does not commit anything.
void UploadSection::reloadFields(UploadHostKind kind) {
  PrefsStore& store = prefs();
  switch (kind) {
    case UploadHostKind::custom:
      _uploadUrl->setText(store.uploadCustomUrl());
      break;
    case UploadHostKind::imageban:
      _imagebanClientId->setText(store.uploadImagebanClientId());
      _imagebanSecretKey->setText(store.uploadImagebanSecretKey());
      break;
    case UploadHostKind::postimages:
      _postimagesApiKey->setText(store.uploadPostimagesApiKey());
      break;
    case UploadHostKind::catbox:
    case UploadHostKind::nullPointer:
      break;
  }
}

// Brings the whole section in line with one kind. For `imageban` the combo box goes to index 2,
// the note below it changes, the two Imageban rows appear and the address and Postimages rows are
// hidden.
void UploadSection::showKind(UploadHostKind kind) {
  {
    // The inner block ends the signal blocking before the subtitle and rows change, so only the
    // index update is silent.
    const QSignalBlocker quiet(_host);
    _host->setCurrentIndex(kHostKinds.indexOf(kind));
  }
  setSubtitle(_host, hostNote(texts(), kind));
  setRowVisible(_uploadUrl, kind == UploadHostKind::custom);
  setRowVisible(_imagebanClientId, kind == UploadHostKind::imageban);
  setRowVisible(_imagebanSecretKey, kind == UploadHostKind::imageban);
  setRowVisible(_postimagesApiKey, kind == UploadHostKind::postimages);
}

// Returns names in the fixed order of the list below, not in order of appearance. For `imageban`
// the result is the client id name followed by the secret key name; for `catbox` it is empty.
QStringList UploadSection::shownFields() const {
  QStringList out;
  // The casts give the list one element type, since UrlField and KeyField pointers have no common
  // type the loop could deduce.
  for (SettingField* field :
       {static_cast<SettingField*>(_uploadUrl), static_cast<SettingField*>(_imagebanClientId),
        static_cast<SettingField*>(_imagebanSecretKey),
        static_cast<SettingField*>(_postimagesApiKey)}) {
    // isHidden() looks at the row's own hidden state, so the answer is right even while the
    // settings screen itself is not on display, where isVisible() would be false.
    if (!rowOf(field)->isHidden()) out << field->objectName();
  }
  return out;
}

// ---- Schedule ----------------------------------------------------------------------------------

ScheduleSection::ScheduleSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("scheduleSection"),
                      uiTexts(*context.scope).settingsSectionSchedule(), parent) {
  const AppLocalizations& t = texts();
  ProviderContainer* s = &scope();
  PrefsStore& store = prefs();
  // Both flags are read before any row is built, since the switches and showIntervals() take their
  // state from them.
  _sendImmediately = store.sendImmediately();
  _backgroundSync = store.backgroundSyncEnabled();

  _sendImmediatelySwitch =
      addSwitch(QStringLiteral("send_immediately"), t.settingsSendImmediately(),
                t.settingsSendImmediatelySubtitle());
  _sendImmediatelySwitch->setChecked(_sendImmediately);
  connect(_sendImmediatelySwitch, &QCheckBox::clicked, this, [this](bool on) {
    write(prefs().setSendImmediately(on));
    _sendImmediately = on;
  });

  _scheduleSwitch = addSwitch(QStringLiteral("schedule_enabled"), t.settingsSyncAutomatically(),
                              t.settingsSyncAutomaticallySubtitle());
  // Leaves `_scheduleEnabled` alone; the `follow` callback below updates it together with the
  // interval rows, whoever changed the schedule.
  connect(_scheduleSwitch, &QCheckBox::clicked, this, [this](bool on) {
    watch().notifier<SyncScheduleNotifier>(syncScheduleProvider).setEnabled(on);
  });

  // Where this is false the switch pointer stays null, which showLastRun() checks.
  // `_backgroundSync` still holds the stored value and still counts in showIntervals().
  if (scope().read(backgroundSyncSupportedProvider)) {
    _backgroundSwitch = addSwitch(QStringLiteral("background_sync_enabled"),
                                  t.settingsBackgroundSync(), t.settingsBackgroundSyncSubtitle());
    _backgroundSwitch->setChecked(_backgroundSync);
    connect(_backgroundSwitch, &QCheckBox::clicked, this, [this](bool on) {
      // The order matters: the store is written before armBackground(), which works from it, and
      // `_backgroundSync` is set before showIntervals() and showLastRun(), which read it.
      write(prefs().setBackgroundSyncEnabled(on));
      _backgroundSync = on;
      armBackground();
      showIntervals();
      showLastRun();
    });
  }

  // The range in minutes goes up to 1440, which is 24 hours. The fallback is a function, so it
  // reads the value stored at commit time and not the one from when the section was built.
  _syncInterval = new NumberField(
      store.syncIntervalMinutes(), t.settingsSyncIntervalMinutes(), 1, 1440,
      [s] { return s->read(prefsProvider)->syncIntervalMinutes(); },
      [s](int minutes) {
        s->notifier<SyncScheduleNotifier>(syncScheduleProvider).setIntervalMinutes(minutes);
        // A new interval has to reach the background worker too. The call works without `this`
        // because armBackground() is static.
        armBackground();
      });
  _syncInterval->setObjectName(QStringLiteral("sync_interval_minutes"));
  addField(_syncInterval);
  // Unlike the interval, committing this value does not arm the background worker again.
  _retryInterval = new NumberField(
      store.retryIntervalMinutes(), t.settingsRetryIntervalMinutes(), 0, 1440,
      [s] { return s->read(prefsProvider)->retryIntervalMinutes(); },
      [s](int minutes) {
        s->notifier<SyncScheduleNotifier>(syncScheduleProvider).setRetryMinutes(minutes);
      });
  _retryInterval->setObjectName(QStringLiteral("retry_interval_minutes"));
  addField(_retryInterval);

  // Must come after both number fields are created, because showIntervals() reaches their rows.
  watch().follow<SyncSchedule>(syncScheduleProvider, [this](const SyncSchedule& schedule) {
    const QSignalBlocker quiet(_scheduleSwitch);
    _scheduleSwitch->setChecked(schedule.enabled);
    _scheduleEnabled = schedule.enabled;
    showIntervals();
  });
  showLastRun();
  // Passing `this` as context drops the connection when the section is destroyed; the application
  // object lives longer and would otherwise call into a deleted section.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) showLastRun();
          });
}

// True only if both rows are listed. It tests the rows' own hidden state, so it also works before
// the screen is shown.
bool ScheduleSection::intervalsShown() const {
  return !rowOf(_syncInterval)->isHidden() && !rowOf(_retryInterval)->isHidden();
}

void ScheduleSection::showIntervals() {
  // Hiding a field that holds the focus moves the focus on, which commits it.
  const bool shown = _scheduleEnabled || _backgroundSync;
  // If this field has the focus, hiding it sends a focus-out event that
  // SettingField::eventFilter() turns into commit(), so a number being typed is stored and not
  // lost.
  setRowVisible(_syncInterval, shown);
  setRowVisible(_retryInterval, shown);
}

// Sets the second line of the background switch. If the flag is off or there is no status
// database, `text` stays empty and the standard subtitle is used, which also replaces an older
// last-run line after switching off.
void ScheduleSection::showLastRun() {
  if (!_backgroundSwitch) return;
  std::optional<QString> text;
  if (_backgroundSync) {
    if (const std::shared_ptr<SyncStatusDb> status = scope().read(syncStatusProvider)) {
      // The locale is taken from the app's texts, so the formatting follows the language of the
      // interface, while the time zone is the system's.
      text = backgroundLastRunText(status->readLastRun(), texts(), QLocale(texts().localeName()),
                                   QTimeZone::systemTimeZone());
    }
  }
  setSubtitle(_backgroundSwitch, text.value_or(texts().settingsBackgroundSyncSubtitle()));
}

// Static, so that the interval field's callback can call it without holding the section.
void ScheduleSection::armBackground() {
  // Arms the worker from the store and the server list, where a platform has one.
  detach(armBackgroundSync(), QStringLiteral("settings arm background"));
}

}  // namespace lw
