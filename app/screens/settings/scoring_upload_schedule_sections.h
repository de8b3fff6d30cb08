// The Scoring, File upload and Schedule sections of the settings screen.
//
//   ScoringSection   follows scoringPrefsProvider: the scoring switch; the skip switch and the
//                    unread-action choice, both greyed while scoring is off; the blocked senders
//                    row ("/settings/blocked"), always usable
//   UploadSection    the host choice and, for the chosen kind only, its fields: custom an address,
//                    imageban two keys, postimages one key, catbox and nullPointer none.
//                    Choosing a kind first loads that kind's fields again from the store, so
//                    text typed earlier and never committed does not come back
//   ScheduleSection  send at once, the timer switch, the background switch (only where the
//                    platform runs background exchanges, with the last run as its second line)
//                    and, while the timer or the stored background flag is on, the interval
//                    (1..1440) and retry (0..1440, 0 = off) fields. Each time the application
//                    comes back to the foreground the last-run line is read again
#pragma once

#include <optional>

#include "app/screens/settings/settings_section.h"
#include "backend/settings/settings_enums.h"

class QCheckBox;
class QComboBox;

namespace lw {

class KeyField;
class NumberField;
class UrlField;

class ScoringSection : public SettingsSection {
  Q_OBJECT

 public:
  ScoringSection(const SettingsContext& context, QWidget* parent = nullptr);
};

class UploadSection : public SettingsSection {
  Q_OBJECT

 public:
  UploadSection(const SettingsContext& context, QWidget* parent = nullptr);

  // The fields shown for the kind (for tests: object names of the shown fields).
  QStringList shownFields() const;

 private:
  void showKind(UploadHostKind kind);
  void reloadFields(UploadHostKind kind);

  QComboBox* _host;
  UrlField* _uploadUrl;
  KeyField* _imagebanClientId;
  KeyField* _imagebanSecretKey;
  KeyField* _postimagesApiKey;
};

class ScheduleSection : public SettingsSection {
  Q_OBJECT

 public:
  ScheduleSection(const SettingsContext& context, QWidget* parent = nullptr);

  NumberField* intervalField() const { return _syncInterval; }
  NumberField* retryField() const { return _retryInterval; }
  // Whether the two interval fields are listed.
  bool intervalsShown() const;

 private:
  void showIntervals();
  void showLastRun();
  static void armBackground();

  QCheckBox* _sendImmediatelySwitch;
  QCheckBox* _scheduleSwitch;
  QCheckBox* _backgroundSwitch = nullptr;
  NumberField* _syncInterval;
  NumberField* _retryInterval;
  bool _sendImmediately = true;
  bool _backgroundSync = false;
  bool _scheduleEnabled = false;
};

}  // namespace lw
