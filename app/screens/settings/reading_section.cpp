/*
 * Builds the rows for reading and replying and binds them to their settings in two ways.
 * Provider-backed rows are filled by a `follow` callback and written through the provider's
 * notifier, so data runs in a circle from setting to control and back. The link confirmation and
 * the entry anchor are read from the store once and written back with write(). Choice rows carry
 * only an index, which is turned into a value by a list in the same order as the labels.
 */
#include "app/screens/settings/reading_section.h"

#include <QCheckBox>
#include <QComboBox>

#include "backend/l10n/app_localizations.h"
#include "backend/settings/setting_field_rules.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {

namespace {
namespace reading_section_detail {

// The position in this list is the index in the combo box, so the order must match the labels
// passed to addChoice(): index 1 is `bottom` in both. Reordering only one of them would store a
// different placement than the one picked.
const QList<MessageCounterPlacement> kCounterPlacements = {
    MessageCounterPlacement::off, MessageCounterPlacement::bottom, MessageCounterPlacement::header};
// Same order as the two entry anchor labels, for the same reason.
const QList<GroupEntryAnchor> kEntryAnchors = {GroupEntryAnchor::firstNew,
                                               GroupEntryAnchor::lastRead};

}  // namespace reading_section_detail
}  // namespace

using namespace reading_section_detail;

// Nothing here sets a starting state, so the box relies on `follow` for its first value as well as
// for later ones. Clicks are stored through the notifier and not kept in a member.
QCheckBox* ReadingSection::providerSwitch(const QString& key, const ProviderOf<bool>& provider,
                                          const QString& title,
                                          const std::optional<QString>& subtitle) {
  QCheckBox* box = addSwitch(key, title, subtitle);
  watch().follow<bool>(provider, [box](const bool& on) {
    // setChecked() would emit toggled(); the blocker keeps a change that came from the setting
    // from looking like one made in the control.
    const QSignalBlocker quiet(box);
    box->setChecked(on);
  });
  // The click handler keeps this address, so the provider passed in must outlive the section; a
  // temporary would leave it dangling.
  const ProviderOf<bool>* p = &provider;
  // clicked() comes from the user and not from setChecked(), so showing a value can't write it
  // back.
  connect(box, &QCheckBox::clicked, this,
          [this, p](bool on) { watch().notifier<PrefNotifier<bool>>(*p).set(on); });
  return box;
}

ReadingSection::ReadingSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("readingSection"),
                      uiTexts(*context.scope).settingsSectionReading(), parent) {
  const AppLocalizations& t = texts();

  QCheckBox* confirmLinks = addSwitch(QStringLiteral("confirm_links"), t.settingsConfirmLinks());
  confirmLinks->setChecked(prefs().confirmLinks());
  connect(confirmLinks, &QCheckBox::clicked, this,
          [this](bool on) { write(prefs().setConfirmLinks(on)); });

  providerSwitch(QStringLiteral("process_uue"), processUueProvider, t.settingsProcessUue(),
                 t.settingsProcessUueSubtitle());
  providerSwitch(QStringLiteral("message_footer_band"), messageFooterBandProvider,
                 t.settingsMessageFooterBand(), t.settingsMessageFooterBandSubtitle());

  QComboBox* counter = addChoice(QStringLiteral("message_counter_placement"),
                                 t.settingsMessageCounter(), t.settingsMessageCounterSubtitle(),
                                 {t.messageCounterPlacementOff(), t.messageCounterPlacementBottom(),
                                  t.messageCounterPlacementHeader()});
  watch().follow<MessageCounterPlacement>(
      messageCounterPlacementProvider, [counter](const MessageCounterPlacement& placement) {
        const QSignalBlocker quiet(counter);
        // A placement missing from the list gives index -1, which leaves the combo box with no
        // selection.
        counter->setCurrentIndex(kCounterPlacements.indexOf(placement));
      });
  connect(counter, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kCounterPlacements.size()) return;
    watch()
        .notifier<PrefNotifier<MessageCounterPlacement>>(messageCounterPlacementProvider)
        .set(kCounterPlacements[index]);
  });

  providerSwitch(QStringLiteral("pin_header"), pinHeaderProvider, t.settingsPinHeader(),
                 t.settingsPinHeaderSubtitle());
  providerSwitch(QStringLiteral("reflow_body"), reflowBodyProvider, t.settingsReflowBody(),
                 t.settingsReflowBodySubtitle());
  providerSwitch(QStringLiteral("ansi_art"), ansiArtProvider, t.settingsAnsiArt(),
                 t.settingsAnsiArtSubtitle());
  providerSwitch(QStringLiteral("show_images_inline"), showInlineImagesProvider,
                 t.settingsShowInlineImages(), t.settingsShowInlineImagesSubtitle());

  QStringList modes;
  // The labels are built from settingsSortModes() itself, so entry n always stands for mode n and
  // no second list has to be kept in step.
  for (MessageSortMode mode : settingsSortModes()) modes << settingsSortModeLabel(t, mode);
  QComboBox* sortBy =
      addChoice(QStringLiteral("sortby"), t.settingsDefaultSort(), std::nullopt, modes);
  QCheckBox* descending = addSwitch(QStringLiteral("sortorder"), t.sortDescending());
  watch().follow<DefaultMessageSort>(
      defaultMessageSortProvider, [sortBy, descending](const DefaultMessageSort& sort) {
        const QSignalBlocker quietMode(sortBy);
        const QSignalBlocker quietOrder(descending);
        sortBy->setCurrentIndex(settingsSortModes().indexOf(sort.mode));
        descending->setChecked(sort.descending);
      });
  connect(sortBy, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= settingsSortModes().size()) return;
    auto& sort = watch().notifier<DefaultMessageSortNotifier>(defaultMessageSortProvider);
    // The record is read at the moment of the choice, not captured earlier. With `descending`
    // true, picking index 2 stores mode 2 and still `descending` true; an old copy could undo a
    // direction set since.
    DefaultMessageSort next = watch().read(defaultMessageSortProvider);
    next.mode = settingsSortModes()[index];
    sort.set(next);
  });
  connect(descending, &QCheckBox::clicked, this, [this](bool on) {
    auto& sort = watch().notifier<DefaultMessageSortNotifier>(defaultMessageSortProvider);
    // The mirror case: the current mode is read again and only the direction is replaced.
    DefaultMessageSort next = watch().read(defaultMessageSortProvider);
    next.descending = on;
    sort.set(next);
  });

  providerSwitch(QStringLiteral("showread"), defaultShowReadProvider, t.settingsShowRead(),
                 std::nullopt);

  QComboBox* anchor = addChoice(QStringLiteral("entry_anchor"), t.settingsEntryAnchor(),
                                std::nullopt, {t.entryAnchorFirstNew(), t.entryAnchorLastRead()});
  anchor->setCurrentIndex(kEntryAnchors.indexOf(prefs().entryAnchor()));
  connect(anchor, &QComboBox::activated, this, [this](int index) {
    // Guards the list access below, as an index outside the list would read past its end.
    if (index < 0 || index >= kEntryAnchors.size()) return;
    write(prefs().setEntryAnchor(kEntryAnchors[index]));
  });

  providerSwitch(QStringLiteral("repair_mojibake"), repairMojibakeProvider,
                 t.settingsRepairMojibake(), t.settingsRepairMojibakeSubtitle());
  providerSwitch(QStringLiteral("reply_to_self"), replyToSelfProvider, t.settingsReplyToSelf(),
                 t.settingsReplyToSelfSubtitle());
  providerSwitch(QStringLiteral("reply_in_parent_charset"), replyInParentCharsetProvider,
                 t.settingsReplyInParentCharset(), t.settingsReplyInParentCharsetSubtitle());
}

}  // namespace lw
