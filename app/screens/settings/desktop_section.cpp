/*
 * Builds its rows once in the constructor and then works as a loop around one stored value: a
 * click goes to update(), which hands a change function to the notifier, and the resulting value
 * comes back to show(), which redraws the controls. Rows enter themselves in _desktopRows,
 * _segments and _switches while they are built, so show() needs no list of its own. The
 * phone-layout switch takes a longer way, since switchLayout() waits for unsaved work to be
 * settled before it stores anything. Enum choices travel as indexes into the constant lists, which
 * must stay in step with the captions.
 */
#include "app/screens/settings/desktop_section.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/desktop/toolbar_customize_dialog.h"
#include "backend/compose/unsaved_work.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace desktop_section_detail {

// The names come out in list order, because addSegments() pairs them with the captions by index
// when it forms the object names of the buttons.
template <typename E>
QStringList namesOf(const QList<E>& values) {
  QStringList out;
  for (E value : values) out << enumName(value);
  return out;
}

// A position in one of these lists is also the button id and the place of the caption passed to
// addSegments(). For example, kLayouts[1] is wide, so button 1 carries t.desktopLayoutWide() and a
// click on it stores wide. Reordering a list means reordering its captions too, and a value left
// out of it gives index -1, for which show() finds no button.
const QList<DesktopReaderLayout> kLayouts = {
    DesktopReaderLayout::classic, DesktopReaderLayout::wide, DesktopReaderLayout::listOnly};
const QList<MessageListStyle> kListStyles = {MessageListStyle::auto_, MessageListStyle::columns,
                                             MessageListStyle::cards};
const QList<ListLook> kListLooks = {ListLook::desktop, ListLook::classic};
const QList<SidebarScope> kScopes = {SidebarScope::singleServer, SidebarScope::allServers};
const QList<SidebarMode> kModes = {SidebarMode::flat, SidebarMode::tree};
const QList<ShellDensity> kDensities = {ShellDensity::comfortable, ShellDensity::compact};
const QList<ToolbarStyle> kToolbarStyles = {ToolbarStyle::iconsAndText, ToolbarStyle::iconsOnly,
                                            ToolbarStyle::textOnly};

}  // namespace desktop_section_detail
}  // namespace

using namespace desktop_section_detail;

DesktopSection::DesktopSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("desktopSection"),
                      uiTexts(*context.scope).settingsSectionDesktop(), parent) {
  const AppLocalizations& t = texts();
  using P = DesktopShellPrefs;

  // This row is not put in _desktopRows, so it stays visible in the phone layout and offers the
  // way back.
  _phone = addSwitch(QStringLiteral("usePhoneLayout"), t.settingsUsePhoneLayout(),
                     t.settingsUsePhoneLayoutHint());
  connect(_phone, &QCheckBox::clicked, this, [this](bool on) {
    // The switch moves only once the choice is stored.
    const QSignalBlocker quiet(_phone);
    // The click has already flipped the box, so !on is its former state. show() flips it again
    // once usePhoneLayout is stored.
    _phone->setChecked(!on);
    switchLayout(on);
  });

  // A choice row gets two opposite lambdas: the first turns the stored value into a button index
  // for show(), the second turns a clicked index into the new value.
  addSegments(
      QStringLiteral("layout"), t.settingsDesktopReaderLayout(), namesOf(kLayouts),
      {t.desktopLayoutClassic(), t.desktopLayoutWide(), t.layoutListOnly()},
      [](const P& p) { return int(kLayouts.indexOf(p.layout())); },
      [](const P& p, int i) { return p.copyWith({.layout = kLayouts[i]}); });
  addSegments(
      QStringLiteral("listStyle"), t.listStyleTitle(), namesOf(kListStyles),
      {t.listStyleAuto(), t.listStyleColumns(), t.listStyleCards()},
      [](const P& p) { return int(kListStyles.indexOf(p.listStyle())); },
      [](const P& p, int i) { return p.copyWith({.listStyle = kListStyles[i]}); });
  addSegments(
      QStringLiteral("listLook"), t.settingsDesktopListLook(), namesOf(kListLooks),
      {t.listLookDesktop(), t.listLookClassic()},
      [](const P& p) { return int(kListLooks.indexOf(p.listLook())); },
      [](const P& p, int i) { return p.copyWith({.listLook = kListLooks[i]}); });

  QHBoxLayout* reset = addLine(QStringLiteral("columns"), QString());
  _resetColumns = new QPushButton(t.columnsReset());
  _resetColumns->setObjectName(QStringLiteral("columns"));
  // Keeps Enter from pressing the button when the section sits in a dialog.
  _resetColumns->setAutoDefault(false);
  reset->insertWidget(0, _resetColumns);
  // The button is made without a parent and gets one when the line's layout takes it, so its row
  // is looked up after the insertion.
  _desktopRows << rowOf(_resetColumns);
  connect(_resetColumns, &QPushButton::clicked, this, [this] {
    // A default-constructed spec stands for the initial columns; show() compares with the same
    // value to decide whether the button is enabled.
    update([](const P& p) { return p.copyWith({.columns = MessageColumnsSpec()}); });
  });

  addPrefSwitch(
      QStringLiteral("composeDocked"), t.settingsDesktopComposeDocked(),
      t.settingsDesktopComposeDockedHint(), [](const P& p) { return p.composeDocked(); },
      [](const P& p, bool on) { return p.copyWith({.composeDocked = on}); });
  addPrefSwitch(
      QStringLiteral("sidebarVisible"), t.desktopSidebarTitle(), std::nullopt,
      [](const P& p) { return p.sidebarVisible(); },
      [](const P& p, bool on) { return p.copyWith({.sidebarVisible = on}); });
  addSegments(
      QStringLiteral("sidebarScope"), t.settingsDesktopSidebarScope(), namesOf(kScopes),
      {t.desktopScopeSingle(), t.desktopAllServers()},
      [](const P& p) { return int(kScopes.indexOf(p.sidebarScope())); },
      [](const P& p, int i) { return p.copyWith({.sidebarScope = kScopes[i]}); });
  addSegments(
      QStringLiteral("sidebarMode"), t.settingsDesktopSidebarMode(), namesOf(kModes),
      {t.desktopModeFlat(), t.desktopModeTree()},
      [](const P& p) { return int(kModes.indexOf(p.sidebarMode())); },
      [](const P& p, int i) { return p.copyWith({.sidebarMode = kModes[i]}); });
  addSegments(
      QStringLiteral("density"), t.settingsDesktopDensity(), namesOf(kDensities),
      {t.desktopDensityComfortable(), t.desktopDensityCompact()},
      [](const P& p) { return int(kDensities.indexOf(p.density())); },
      [](const P& p, int i) { return p.copyWith({.density = kDensities[i]}); });
  addSegments(
      QStringLiteral("toolbarStyle"), t.settingsDesktopToolbarStyle(), namesOf(kToolbarStyles),
      {t.desktopToolbarIconsText(), t.desktopToolbarIcons(), t.desktopToolbarText()},
      [](const P& p) { return int(kToolbarStyles.indexOf(p.toolbarStyle())); },
      [](const P& p, int i) { return p.copyWith({.toolbarStyle = kToolbarStyles[i]}); });

  SettingsLinkRow* toolbar =
      addLink(QStringLiteral("toolbarItems"), QStringLiteral("configure-toolbars"),
              t.settingsDesktopCustomizeToolbar(), QString(), QString());
  _desktopRows << rowOf(toolbar);
  connect(toolbar, &QAbstractButton::clicked, this, [this] {
    // The result goes to detach() because nothing here waits for the dialog to end.
    detach(showToolbarCustomizeDialog(this, scope()), QStringLiteral("settings toolbar dialog"));
  });

  addPrefSwitch(
      QStringLiteral("menuBarVisible"), t.desktopMenuBarTitle(), std::nullopt,
      [](const P& p) { return p.menuBarVisible(); },
      [](const P& p, bool on) { return p.copyWith({.menuBarVisible = on}); });
  addPrefSwitch(
      QStringLiteral("statusBarVisible"), t.settingsDesktopStatusBar(), std::nullopt,
      [](const P& p) { return p.statusBarVisible(); },
      [](const P& p, bool on) { return p.copyWith({.statusBarVisible = on}); });
  addPrefSwitch(
      QStringLiteral("restoreSelection"), t.settingsDesktopRestoreSelection(), std::nullopt,
      [](const P& p) { return p.restoreSelection(); },
      [](const P& p, bool on) { return p.copyWith({.restoreSelection = on}); });

  SettingsLinkRow* forget =
      addLink(QStringLiteral("desktop_window"), QStringLiteral("window-restore"),
              t.settingsDesktopForgetWindow(), QString(), QString());
  _desktopRows << rowOf(forget);
  // The window state is no field of DesktopShellPrefs, so this bypasses update() and show() has
  // nothing to redraw. The notice is what tells the user that the click had an effect.
  connect(forget, &QAbstractButton::clicked, this, [this] {
    write(prefs().setDesktopWindow(std::nullopt));
    notice(texts().settingsDesktopForgetWindowDone());
  });

  // Comes last because show() uses _phone, _resetColumns and the three lists filled above.
  watch().follow<DesktopShellPrefs>(desktopShellPrefsProvider,
                                    [this](const DesktopShellPrefs& p) { show(p); });
}

// Takes a function of the current value instead of a finished value, so a change to one field is
// applied to what the notifier holds at that moment.
void DesktopSection::update(
    const std::function<DesktopShellPrefs(const DesktopShellPrefs&)>& change) {
  watch().notifier<DesktopShellPrefsNotifier>(desktopShellPrefsProvider).update(change);
}

// Adds one choice row: addLine() makes the row and its caption, the buttons go into a widget
// below, and the row is registered for show(). valueNames needs at least as many entries as
// labels, since the loop runs over labels and indexes both. selected must return the id of the
// button that stands for the given value.
void DesktopSection::addSegments(const QString& key, const QString& title,
                                 const QStringList& valueNames, const QStringList& labels,
                                 std::function<int(const DesktopShellPrefs&)> selected,
                                 Change change) {
  addLine(key, title);
  // Depends on addLine() naming the row by the key plus "Row" and making it a direct child of the
  // section.
  QWidget* row = findChild<QWidget*>(key + QStringLiteral("Row"), Qt::FindDirectChildrenOnly);
  auto* segments = new QWidget(row);
  segments->setObjectName(key);
  auto* line = new QHBoxLayout(segments);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  auto* group = new QButtonGroup(segments);
  // Checking one button unchecks the former one, so show() has to touch just the newly selected
  // button.
  group->setExclusive(true);
  for (int i = 0; i < labels.size(); ++i) {
    auto* button = new QToolButton(segments);
    button->setObjectName(key + QStringLiteral("-") + valueNames[i]);
    button->setText(labels[i]);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group->addButton(button, i);
    line->addWidget(button);
  }
  row->layout()->addWidget(segments);
  _desktopRows << row;
  _segments.push_back({group, std::move(selected)});
  // idClicked comes from clicks and not from setChecked(), so a redraw in show() does not end up
  // here and store again.
  connect(group, &QButtonGroup::idClicked, this, [this, change = std::move(change)](int id) {
    const DesktopShellPrefs current = watch().read(desktopShellPrefsProvider);
    const DesktopShellPrefs next = change(current, id);
    // The segment already chosen changes nothing.
    if (next == current) return;
    // The value compared above is stored as it is. The argument can be ignored because nothing
    // else runs between the read and this call.
    update([next](const DesktopShellPrefs&) { return next; });
  });
}

// The box counterpart of addSegments(): get feeds show(), and set builds the new value from the
// clicked state. No comparison with the old value is made here, since a click on a box flips it.
QCheckBox* DesktopSection::addPrefSwitch(
    const QString& key, const QString& title, const std::optional<QString>& subtitle,
    std::function<bool(const DesktopShellPrefs&)> get,
    std::function<DesktopShellPrefs(const DesktopShellPrefs&, bool)> set) {
  QCheckBox* box = addSwitch(key, title, subtitle);
  _desktopRows << rowOf(box);
  _switches.push_back({box, std::move(get)});
  connect(box, &QCheckBox::clicked, this, [this, set = std::move(set)](bool on) {
    update([set, on](const DesktopShellPrefs& p) { return set(p, on); });
  });
  return box;
}

// Brings the controls in line with prefs. Signals are blocked around setChecked() so that a redraw
// is not announced as a toggle.
void DesktopSection::show(const DesktopShellPrefs& prefs) {
  {
    const QSignalBlocker quiet(_phone);
    _phone->setChecked(prefs.usePhoneLayout());
  }
  // Hidden rows are still updated by the loops below, so their controls are current when the
  // desktop layout comes back.
  for (QWidget* row : _desktopRows) row->setVisible(!prefs.usePhoneLayout());
  for (const Segments& s : _segments) {
    const int selected = s.selected(prefs);
    // Ids start at 0, so an index of -1 matches no button and the row keeps its earlier selection.
    if (QAbstractButton* button = s.group->button(selected)) {
      const QSignalBlocker quiet(button);
      button->setChecked(true);
    }
  }
  for (const auto& [box, get] : _switches) {
    const QSignalBlocker quiet(box);
    box->setChecked(get(prefs));
  }
  // The specs are compared in their serialized form; when they are equal there is nothing to reset
  // and the button is disabled.
  _resetColumns->setEnabled(!(prefs.columns().toJson() == MessageColumnsSpec().toJson()));
}

QStringList DesktopSection::shownRows() const {
  QStringList out;
  for (QWidget* row : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // isHidden() tells whether the row itself was hidden, while isVisible() would also be false as
    // long as the window is not on screen. The settingsRow property tells rows from other direct
    // children.
    if (row->property("settingsRow").toBool() && !row->isHidden()) out << row->objectName();
  }
  return out;
}

void DesktopSection::switchLayout(bool phone) {
  // A second click during a running settlement ends here; the click handler has already put the
  // switch back, so the display still matches the stored value.
  if (_switching) return;
  _switching = true;
  QPointer<DesktopSection> self(this);
  // The lambda takes self and phone as parameters because a coroutine copies those into its frame.
  // Captures would live in the lambda object, which is gone after this statement while the
  // coroutine may still be waiting.
  detach(
      [](QPointer<DesktopSection> self, bool phone) -> QCoro::Task<> {
        auto settle = settleUnsavedWorkForClose();
        const bool settled = co_await settle;
        // The section can be destroyed during the wait, so the pointer is tested before its first
        // use.
        if (!self) co_return;
        // Cleared before the result is looked at, so a cancelled settlement does not block the
        // next click.
        self->_switching = false;
        if (!settled) co_return;
        self->update(
            [phone](const DesktopShellPrefs& p) { return p.copyWith({.usePhoneLayout = phone}); });
        // The window that held the section may have gone with the layout; the shell then
        // leads to the root itself.
        if (!self) co_return;
        self->go(QStringLiteral("/"));
      }(self, phone),
      QStringLiteral("settings phone layout"));
}

}  // namespace lw
