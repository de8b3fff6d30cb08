/*
 * Hands the base class an object name and a localized title for each section and adds no controls,
 * except that the Look section can nest a Desktop section.
 */
#include "app/screens/settings/pending_sections.h"

#include "backend/l10n/app_localizations.h"

namespace lw {

// The title is looked up through `context.scope`, which must not be null, since the base is not
// constructed yet at this point.
DesktopSection::DesktopSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("desktopSection"),
                      uiTexts(*context.scope).settingsSectionDesktop(), parent) {}

LookSection::LookSection(const SettingsContext& context, bool includeDesktop, QWidget* parent)
    : SettingsSection(context, QStringLiteral("lookSection"),
                      uiTexts(*context.scope).settingsSectionLook(), parent) {
  if (includeDesktop) {
    // Without `includeDesktop` the pointer keeps its null default, so callers of desktop() must
    // check it.
    _desktop = new DesktopSection(context, this);
    addRow(_desktop);
  }
}

SpellingSection::SpellingSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("spellingSection"),
                      uiTexts(*context.scope).settingsSectionSpelling(), parent) {}

NodelistSection::NodelistSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("nodelistSection"),
                      uiTexts(*context.scope).settingsSectionNodelist(), parent) {}

}  // namespace lw
