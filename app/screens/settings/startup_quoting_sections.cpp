/*
 * Builds three settings sections whose controls are filled from the store or from a provider and
 * write back as soon as the user changes them. Plain settings are read once from the store and
 * written through write; values that can change elsewhere are followed through the section's
 * watch, which updates the row or switch. The drop-downs map between list position and enum value
 * by two constant lists, so those lists and the labels must stay in the same order.
 */
#include "app/screens/settings/startup_quoting_sections.h"

#include <QCheckBox>
#include <QComboBox>

#include "app/screens/settings/setting_fields.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/launch_target_display.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/setting_field_rules.h"
#include "backend/settings/setting_notifiers.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace {
namespace startup_quoting_sections_detail {

// Position in this list is the index in the drop-down: ask is index 1, so its label must be the
// second one passed to addChoice.
const QList<OverquotingAction> kOverquotingActions = {
    OverquotingAction::none, OverquotingAction::ask, OverquotingAction::autoDelete};
// The same pairing for the reply choices: four modes here, four labels in the same order in
// QuotingSection.
const QList<ReplyReMode> kReplyReModes = {ReplyReMode::off, ReplyReMode::plain,
                                          ReplyReMode::numeric, ReplyReMode::strip};

}  // namespace startup_quoting_sections_detail
}  // namespace

using namespace startup_quoting_sections_detail;

StartupSection::StartupSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("startupSection"),
                      uiTexts(*context.scope).settingsSectionStartup(), parent) {
  _launch = addLink(QStringLiteral("launch_target"), QStringLiteral("system-log-out"),
                    texts().settingsLaunchGroup(), texts().settingsLaunchGroupOff(),
                    QStringLiteral("/settings/launch"));
  // Keeps the second line in step with the resolved target. While the provider has no value the
  // pointer is null, and the row gets the text for no target.
  watch().follow<AsyncValue<std::optional<LaunchTargetDisplay>>>(
      launchTargetDisplayProvider,
      [this](const AsyncValue<std::optional<LaunchTargetDisplay>>& target) {
        const std::optional<LaunchTargetDisplay>* shown = target.valueOrNull();
        _launch->setSubtitle(launchTargetSubtitle(texts(), shown ? *shown : std::nullopt));
      });
}

QuotingSection::QuotingSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("quotingSection"),
                      uiTexts(*context.scope).settingsSectionQuoting(), parent) {
  ProviderContainer* s = &scope();
  const AppLocalizations& t = texts();
  PrefsStore& store = prefs();

  // The callbacks capture the scope pointer and look the store up again on each call, so they
  // depend neither on the local reference nor on this section. write can be called without this
  // because it is static. The two numbers are the limits, 20 to 200.
  _wrapWidth = new NumberField(
      store.wrapLineSize(), t.settingsQuoteWrapWidth(), 20, 200,
      [s] { return s->read(prefsProvider)->wrapLineSize(); },
      [s](int value) { write(s->read(prefsProvider)->setWrapLineSize(value)); });
  _wrapWidth->setObjectName(QStringLiteral("wrap_line_size"));
  addField(_wrapWidth);
  // Built the same way as the wrap width, with limits 1 to 99.
  _overquoting = new NumberField(
      store.overquotingThreshold(), t.settingsOverquotingThreshold(), 1, 99,
      [s] { return s->read(prefsProvider)->overquotingThreshold(); },
      [s](int value) { write(s->read(prefsProvider)->setOverquotingThreshold(value)); });
  _overquoting->setObjectName(QStringLiteral("overquoting_level_threshold"));
  addField(_overquoting);

  _quoteUnwrap = addSwitch(QStringLiteral("quote_unwrap"), t.settingsQuoteUnwrap(),
                           t.settingsQuoteUnwrapSubtitle());
  _quoteUnwrap->setChecked(store.quoteUnwrap());
  // clicked is not emitted by setChecked, so showing the stored value does not write it again.
  connect(_quoteUnwrap, &QCheckBox::clicked, this,
          [this](bool on) { write(prefs().setQuoteUnwrap(on)); });

  _swipe = addSwitch(QStringLiteral("compose_swipe_animation"), t.settingsComposeSwipeAnimation(),
                     t.settingsComposeSwipeAnimationSubtitle());
  // The switch takes its state from the provider, including changes made elsewhere. The blocker
  // keeps this update from emitting signals as if the switch had been operated.
  watch().follow<bool>(composeSwipeAnimationProvider, [this](const bool& on) {
    const QSignalBlocker quiet(_swipe);
    _swipe->setChecked(on);
  });
  // The change goes to the provider's notifier instead of straight to the store, so that others
  // who follow the provider learn of it.
  connect(_swipe, &QCheckBox::clicked, this, [this](bool on) {
    watch().notifier<PrefNotifier<bool>>(composeSwipeAnimationProvider).set(on);
  });

  _overquotingAction =
      addChoice(QStringLiteral("overquoting_action"), t.settingsOverquotingAction(),
                t.settingsOverquotingActionHint(),
                {t.overquotingActionNone(), t.overquotingActionAsk(), t.overquotingActionAuto()});
  // indexOf gives -1 for a value that is not in the list, which leaves the drop-down without a
  // current item.
  _overquotingAction->setCurrentIndex(kOverquotingActions.indexOf(store.overquotingAction()));
  // activated reports a choice by the user, not the setCurrentIndex above. The range check guards
  // the list access should there ever be more labels than values.
  connect(_overquotingAction, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kOverquotingActions.size()) return;
    write(prefs().setOverquotingAction(kOverquotingActions[index]));
  });

  _replyRe = addChoice(QStringLiteral("reply_re"), t.settingsReplyRe(), t.settingsReplyReHint(),
                       {t.replyReOff(), t.replyRePlain(), t.replyReNumeric(), t.replyReStrip()});
  // Works like the overquoting choice: position to mode through kReplyReModes, written on
  // activated.
  _replyRe->setCurrentIndex(kReplyReModes.indexOf(store.replyRe()));
  connect(_replyRe, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kReplyReModes.size()) return;
    write(prefs().setReplyRe(kReplyReModes[index]));
  });
}

TemplatesSection::TemplatesSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("templatesSection"),
                      uiTexts(*context.scope).templatesTitle(), parent) {
  _manage = addLink(QStringLiteral("settings-templates"), QStringLiteral("text-x-generic"),
                    texts().templatesManage(), texts().templatesSectionSubtitle(),
                    QStringLiteral("/settings/templates"));
  // The list is passed on as a pointer, null while the provider has no value, so templatesSubtitle
  // has to tell "not known" from an empty list.
  watch().follow<AsyncValue<QList<ComposeTemplate>>>(
      composeTemplatesProvider, [this](const AsyncValue<QList<ComposeTemplate>>& templates) {
        _manage->setSubtitle(templatesSubtitle(texts(), templates.valueOrNull()));
      });
}

}  // namespace lw
