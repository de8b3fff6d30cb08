/*
 * Builds a settings page of one switch that governs three further controls: a second switch and
 * two action pickers. The constructor of the rows fills each control from the preferences store
 * and connects it to a handler that writes the user's change back. A cached flag, taken from the
 * store and then updated by the first switch, decides whether the other three rows are listed. The
 * screen itself only puts the title bar above a scroll area holding those rows.
 */
#include "app/screens/settings/volume_keys_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/screens/settings/setting_fields.h"
#include "app/widgets/editor_page_header.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_field_rules.h"
#include "core/runtime/enum_names.h"

namespace lw {

VolumeKeysRows::VolumeKeysRows(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("volumeKeysRows"),
                      uiTexts(*context.scope).settingsVolumeKeysTitle(), parent) {
  // The screen's own title says it.
  header()->hide();
  const AppLocalizations& t = texts();
  PrefsStore& store = prefs();
  _volumeNav = store.volumeNav();

  _navSwitch =
      addSwitch(QStringLiteral("volume_nav"), t.settingsVolumeNav(), t.settingsVolumeNavSubtitle());
  _navSwitch->setChecked(_volumeNav);
  // clicked comes from the user's action only, not from setChecked, so filling the switch above
  // writes nothing back.
  connect(_navSwitch, &QCheckBox::clicked, this, [this](bool on) {
    write(prefs().setVolumeNav(on));
    // showRows reads this member, not the store, so it has to change before the call.
    _volumeNav = on;
    showRows();
  });

  _pageScrollSwitch = addSwitch(QStringLiteral("volume_page_scroll"), t.settingsVolumePageScroll(),
                                t.settingsVolumePageScrollSubtitle());
  _pageScrollSwitch->setChecked(store.volumePageScroll());
  connect(_pageScrollSwitch, &QCheckBox::clicked, this,
          [this](bool on) { write(prefs().setVolumePageScroll(on)); });

  _shortUp = actionPicker(QStringLiteral("volume_short_up"), t.settingsVolumeShortUp(),
                          store.volumeShortUp());
  connect(_shortUp, &QComboBox::activated, this, [this](int index) {
    // The box index is a position in enumValues, the same list actionPicker made the labels from.
    // Both must keep one order, or a label would store another action: index 0 stores actions[0].
    const QList<VolumeNavAction> actions = enumValues<VolumeNavAction>();
    if (index >= 0 && index < actions.size()) write(prefs().setVolumeShortUp(actions[index]));
  });
  _shortDown = actionPicker(QStringLiteral("volume_short_down"), t.settingsVolumeShortDown(),
                            store.volumeShortDown());
  connect(_shortDown, &QComboBox::activated, this, [this](int index) {
    const QList<VolumeNavAction> actions = enumValues<VolumeNavAction>();
    if (index >= 0 && index < actions.size()) write(prefs().setVolumeShortDown(actions[index]));
  });
  // Has to come last: it uses the three control pointers, which have no value until they are
  // assigned above.
  showRows();
}

QComboBox* VolumeKeysRows::actionPicker(const QString& key, const QString& title,
                                        VolumeNavAction current) {
  QStringList labels;
  const QList<VolumeNavAction> actions = enumValues<VolumeNavAction>();
  for (VolumeNavAction action : actions) labels << volumeActionLabel(texts(), action);
  QComboBox* box = addChoice(key, title, std::nullopt, labels);
  // indexOf gives -1 for an action not in the list, which leaves the box with nothing selected.
  box->setCurrentIndex(actions.indexOf(current));
  return box;
}

void VolumeKeysRows::showRows() {
  for (QWidget* control : {static_cast<QWidget*>(_pageScrollSwitch),
                           static_cast<QWidget*>(_shortUp), static_cast<QWidget*>(_shortDown)})
    setRowVisible(control, _volumeNav);
}

QStringList VolumeKeysRows::shownControls() const {
  QStringList out;
  for (QWidget* control :
       {static_cast<QWidget*>(_navSwitch), static_cast<QWidget*>(_pageScrollSwitch),
        static_cast<QWidget*>(_shortUp), static_cast<QWidget*>(_shortDown)}) {
    // isHidden tells whether the row itself was hidden, so the answer also holds before the screen
    // is first shown, when isVisible would be false for each row.
    if (!rowOf(control)->isHidden()) out << control->objectName();
  }
  return out;
}

VolumeKeysScreen::VolumeKeysScreen(ProviderContainer& scope, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("volumeKeysScreen"));
  const AppLocalizations& t = uiTexts(scope);
  setWindowTitle(t.settingsVolumeKeysTitle());
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  layout->addWidget(settingsAppBar(t.settingsVolumeKeysTitle(), this));

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  _rows = new VolumeKeysRows(programSettingsContext(scope), content);
  column->addWidget(_rows);
  // The stretch takes the spare height, keeping the rows at the top when the area is taller than
  // they are.
  column->addStretch(1);
  auto* area = new QScrollArea(this);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  // The scroll area takes ownership of content, which was made without a parent.
  area->setWidget(content);
  area->setAccessibleName(t.settingsVolumeKeysTitle());
  layout->addWidget(area, 1);
}

}  // namespace lw
