/*
 * Lets the user edit one group's overrides and writes them back through the group repository. The
 * constructor shows a busy page and starts load(), which reads the group and its server, has
 * buildForm() create the rows that apply, and fills them. After that, user edits end in follow(),
 * which rechecks the numbers and refreshes the policy line, the guard and the buttons. editState()
 * gathers the form into one value, and its difference from _atLoad is what counts as edited.
 * _loading and _filling mute follow() while the code itself changes widgets.
 */
#include "app/screens/groups/group_settings_screen.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/editor_page_header.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/sync/lease_guarded_action.h"
#include "core/charset/charset_registry.h"
#include "core/ports/mail_transport.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "sync/sync_engine.h"

namespace lw {

namespace {
namespace group_settings_screen_detail {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLabel* smallText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(atLeastReadable(QFont(label->font().family(), label->font().pointSize() - 1)));
  return label;
}

}  // namespace group_settings_screen_detail
}  // namespace

using namespace group_settings_screen_detail;

GroupSettingsScreen::GroupSettingsScreen(ProviderContainer& scope, qint64 groupId, Router* router,
                                         QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)),
      _groupId(groupId),
      _router(router) {
  setObjectName(QStringLiteral("groupSettingsScreen"));
  setAccessibleName(_texts->groupSettingsTitle());
  setWindowTitle(_texts->groupSettingsTitle());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new EditorPageHeader(_texts->groupSettingsTitle(), content);
  _title = header->titleLabel();
  _title->setObjectName(QStringLiteral("groupSettingsTitle"));
  _save = new QToolButton(header);
  _save->setObjectName(QStringLiteral("groupSettingsSave"));
  _save->setIcon(appIcon(AppIcon::save));
  _save->setToolTip(_texts->commonSave());
  _save->setAccessibleName(_texts->commonSave());
  _save->setShortcut(QKeySequence::Save);
  _save->setEnabled(false);
  header->addButton(_save);
  layout->addWidget(header);

  _pages = new QStackedWidget(content);
  // Page 0 of the stack. load() later switches to index 1, which is right only while buildForm()
  // adds the next page.
  auto* loading = new QWidget(_pages);
  auto* loadingLayout = new QVBoxLayout(loading);
  auto* busy = new QProgressBar(loading);
  busy->setRange(0, 0);
  busy->setMaximumWidth(160);
  loadingLayout->addWidget(busy, 0, Qt::AlignCenter);
  _pages->addWidget(loading);
  layout->addWidget(_pages, 1);

  _guard = new UnsavedChangesGuard(
      content,
      {_texts->serverEditUnsavedTitle(), _texts->unsavedChangesBody(), _texts->commonSave()},
      [this]() { return save(); }, nullptr, this);
  outer->addWidget(_guard);
  connect(_save, &QToolButton::clicked, this,
          [this] { detach(save(), QStringLiteral("group settings save")); });
  // This comes last because a QCoro task runs at once up to its first real wait: load() may reach
  // _guard, _pages, _title and _save while the constructor is still running.
  detach(load(), QStringLiteral("group settings load"));
}

// Reads into locals and touches the members only after the QPointer test, since the screen may be
// destroyed during either wait. A failed read is reported and the form is built all the same:
// without a group the notification, charset and template rows are missing, and with a group but no
// server the last two are.
QCoro::Task<> GroupSettingsScreen::load() {
  QPointer<GroupSettingsScreen> self(this);
  std::optional<Group> group;
  std::optional<ServerConfig> server;
  try {
    const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
    const std::shared_ptr<GroupRepository> groups = storage->groups;
    const std::shared_ptr<ServerRepository> servers = storage->servers;
    group = co_await groups->getById(_groupId);
    if (group) server = co_await servers->getById(group->serverId());
  } catch (...) {
    reportUncaught(QStringLiteral("group settings load"), std::current_exception());
  }
  if (!self) co_return;
  _group = group;
  _server = server;
  buildForm();
  if (_group) {
    const GroupSettingsEdit edit = groupSettingsEditOf(*_group);
    // setChecked() emits toggled. The flag marks those signals as the code's own, so the handlers
    // return without recording an override.
    _filling = true;
    _description->setText(edit.description);
    setOverride(_days, edit.keepDays);
    setOverride(_count, edit.keepCount);
    _purgeRead->setChecked(edit.purgeRead);
    _notifyOverride = edit.notifyOverride;
    if (_notify) _notify->setChecked(groupNotifyShown(_group->kind(), edit.notifyOverride));
    _charsetOverride = edit.charsetOverride;
    if (_charset) {
      int index = 0;
      if (edit.charsetOverride) {
        // Row 0 is the server default with empty data, so the search starts at 1. Case is ignored:
        // a stored "utf-8" selects a row named "UTF-8". If no row matches, row 0 is shown, but
        // _charsetOverride keeps the stored name until the user picks a row.
        for (int i = 1; i < _charset->count(); ++i) {
          if (_charset->itemData(i).toString().compare(*edit.charsetOverride,
                                                       Qt::CaseInsensitive) == 0) {
            index = i;
          }
        }
      }
      _charset->setCurrentIndex(index);
    }
    _templateOverride = edit.templateIdOverride;
    _filling = false;
    _title->setText(_texts->groupSettingsTitle() + QStringLiteral(": ") + _group->name());
    setWindowTitle(_title->text());
  }
  // The baseline is read back from the filled form, not from the stored group, so a value that a
  // widget shows differently from what was stored doesn't count as an edit.
  _atLoad = editState();
  // Must be cleared before follow(), which returns early while it is set and would leave Save
  // disabled.
  _loading = false;
  _pages->setCurrentIndex(1);
  focusFirstField(_pages->currentWidget());
  follow();
  emit loadFinished();
}

// Expects _group and _server to be set already, as they decide which rows exist. A row that is
// left out keeps its pointer null, so _notify, _charset, _template and _refresh need a test before
// use.
void GroupSettingsScreen::buildForm() {
  auto* scroll = new QScrollArea(_pages);
  scroll->setAccessibleName(_texts->groupSettingsTitle());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  _form = new QFormLayout(body);
  _form->setContentsMargins(12, 12, 12, 12);
  _form->setRowWrapPolicy(QFormLayout::WrapLongRows);
  scroll->setWidget(body);
  _pages->addWidget(scroll);

  _description = new QLineEdit(body);
  _description->setObjectName(QStringLiteral("group-description"));
  _description->setAccessibleName(_texts->groupDescriptionLabel());
  const bool serverGave = _group && !_group->description().isEmpty();
  if (serverGave) _description->setPlaceholderText(_group->description());
  _descriptionHint =
      smallText(serverGave ? _texts->groupDescriptionHintServer(_group->description())
                           : _texts->groupDescriptionHintNone(),
                body);
  auto* descriptionBox = new QWidget(body);
  auto* descriptionLayout = new QVBoxLayout(descriptionBox);
  descriptionLayout->setContentsMargins(0, 0, 0, 0);
  descriptionLayout->addWidget(_description);
  descriptionLayout->addWidget(_descriptionHint);
  _form->addRow(withMnemonic(_texts->groupDescriptionLabel()), descriptionBox);
  // textEdited is emitted for typing but not for setText(), so filling the field in load() doesn't
  // run this.
  connect(_description, &QLineEdit::textEdited, this, [this] { follow(); });

  const GroupKind kind = _group ? _group->kind() : GroupKind::echo;
  if (_group && groupOffersNotify(kind)) {
    _notify = new QCheckBox(_texts->groupSettingsNotify(), body);
    _notify->setObjectName(QStringLiteral("groupSettingsNotify"));
    _form->addRow(_notify);
    _form->addRow(smallText(_texts->groupSettingsNotifyHint(), body));
    _form->addRow(divider(body));
    // Example: nothing is stored and the box shows on. Switching it off records false; switching
    // it on again restores the empty value instead of recording true, so the form is clean once
    // more.
    connect(_notify, &QCheckBox::toggled, this, [this](bool on) {
      if (_filling || !_group || !_atLoad) return;
      // Back to what the group showed at load: back to what it stored.
      const bool shownAtLoad = groupNotifyShown(_group->kind(), _atLoad->notifyOverride);
      _notifyOverride = on == shownAtLoad ? _atLoad->notifyOverride : std::optional<bool>(on);
      follow();
    });
  }
  if (_group && _server && groupOffersCharset(kind, _server->kind())) {
    _charset = new QComboBox(body);
    _charset->setObjectName(QStringLiteral("group-charset"));
    _charset->setAccessibleName(_texts->nodelistCharsetLabel());
    _charset->addItem(_texts->groupCharsetServerDefault(_server->defaultCharset()), QString());
    for (const QString& name : CharsetCodecRegistry::standard().canonicalNames()) {
      _charset->addItem(name, name);
    }
    _form->addRow(withMnemonic(_texts->nodelistCharsetLabel()), _charset);
    _form->addRow(divider(body));
    // activated is emitted for the user's choice, not for setCurrentIndex(), so load() can select
    // a row without changing _charsetOverride. The empty data of row 0 becomes "no override".
    connect(_charset, &QComboBox::activated, this, [this](int index) {
      const QString chosen = _charset->itemData(index).toString();
      _charsetOverride = chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
      follow();
    });
  }
  if (_group && _server && groupOffersTemplate(kind)) {
    _template = new QComboBox(body);
    _template->setObjectName(QStringLiteral("group-template"));
    _template->setAccessibleName(_texts->serverEditTemplate());
    _form->addRow(withMnemonic(_texts->serverEditTemplate()), _template);
    _form->addRow(divider(body));
    connect(_template, &QComboBox::activated, this, [this](int index) {
      const qint64 id = _template->itemData(index).toLongLong();
      _templateOverride = id == 0 ? std::nullopt : std::optional<qint64>(id);
      follow();
    });
    // The templates may arrive or change while the form is open. A value without a list leaves the
    // last known templates in place, and the box is refilled either way, so it has at least its
    // inherit row.
    _watch->follow<AsyncValue<QList<ComposeTemplate>>>(
        composeTemplatesProvider, [this](const AsyncValue<QList<ComposeTemplate>>& value) {
          if (const auto* list = value.valueOrNull()) _templates = *list;
          fillTemplates();
        });
  }

  auto* header = new QLabel(_texts->groupSettingsRetentionHeader(), body);
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  _form->addRow(header);
  _form->addRow(_texts->groupSettingsKeepDays(),
                overrideRow(_days, _texts->groupSettingsKeepDays()));
  _form->addRow(_texts->groupSettingsKeepCount(),
                overrideRow(_count, _texts->groupSettingsKeepCount()));
  _purgeRead = new QCheckBox(_texts->groupSettingsPurgeRead(), body);
  _purgeRead->setObjectName(QStringLiteral("groupSettingsPurgeRead"));
  _form->addRow(_purgeRead);
  _form->addRow(smallText(_texts->groupSettingsPurgeReadHint(), body));
  connect(_purgeRead, &QCheckBox::toggled, this, [this] { follow(); });
  _policy = smallText(QString(), body);
  _policy->setObjectName(QStringLiteral("groupSettingsPolicy"));
  _form->addRow(_policy);
  _form->addRow(divider(body));

  if (groupCanRefresh(_group, _server)) {
    _refresh = new QPushButton(appIcon(AppIcon::download),
                               withMnemonic(_texts->groupSettingsRefresh()), body);
    _refresh->setObjectName(QStringLiteral("groupSettingsRefresh"));
    // Decided once, when the form is built; follow() doesn't revisit it, so refreshFromServer()
    // tests the engine again at the click.
    _refresh->setEnabled(_scope.read(syncEngineProvider) != nullptr);
    _refreshHint =
        smallText(_texts->groupSettingsRefreshHint(groupRefreshWindow(_group, _server)), body);
    _form->addRow(_refresh);
    _form->addRow(_refreshHint);
    connect(_refresh, &QPushButton::clicked, this, &GroupSettingsScreen::refreshFromServer);
  }
  _purge = new QPushButton(appIcon(AppIcon::remove), withMnemonic(_texts->groupSettingsPurgeNow()),
                           body);
  _purge->setObjectName(QStringLiteral("groupSettingsPurgeNow"));
  _form->addRow(_purge);
  connect(_purge, &QPushButton::clicked, this, &GroupSettingsScreen::purgeNow);
}

// Fills `row` with new widgets and returns their box, which has no parent until the form layout
// adopts it. The handlers below keep a pointer to `row`, so it must live as long as the screen, as
// _days and _count do.
QWidget* GroupSettingsScreen::overrideRow(OverrideRow& row, const QString& caption) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  row.modes = new QButtonGroup(box);
  row.modes->setExclusive(true);
  const std::pair<RetentionOverrideMode, QString> modes[] = {
      {RetentionOverrideMode::inherit, _texts->retentionInheritOption()},
      {RetentionOverrideMode::unlimited, _texts->retentionUnlimitedOption()},
      {RetentionOverrideMode::custom, _texts->retentionCustomOption()}};
  for (const auto& [mode, text] : modes) {
    auto* button = new QToolButton(box);
    button->setText(text);
    button->setCheckable(true);
    button->setAccessibleName(caption + QStringLiteral(": ") + text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFocusPolicy(Qt::StrongFocus);
    // The button's id is the mode's own number, so setOverride(), overrideOf(), daysMode() and
    // countMode() convert between them with a cast.
    row.modes->addButton(button, int(mode));
    segments->addWidget(button);
  }
  segments->addStretch(1);
  row.modes->button(int(RetentionOverrideMode::inherit))->setChecked(true);
  layout->addLayout(segments);
  row.field = new QWidget(box);
  auto* fieldLayout = new QVBoxLayout(row.field);
  fieldLayout->setContentsMargins(0, 0, 0, 0);
  row.edit = new QLineEdit(row.field);
  row.edit->setAccessibleName(caption);
  row.edit->setPlaceholderText(caption);
  row.edit->setInputMethodHints(Qt::ImhDigitsOnly);
  row.error = new QLabel(row.field);
  row.error->setForegroundRole(QPalette::BrightText);
  row.error->setWordWrap(true);
  row.error->hide();
  fieldLayout->addWidget(row.edit);
  fieldLayout->addWidget(row.error);
  row.field->hide();
  layout->addWidget(row.field);
  OverrideRow* r = &row;
  // The field is hidden, not cleared: a number typed under custom is still there after a change to
  // inherit and back.
  connect(row.modes, &QButtonGroup::idClicked, this, [this, r](int) {
    r->field->setVisible(overrideOf(*r).mode == RetentionOverrideMode::custom);
    follow();
  });
  connect(row.edit, &QLineEdit::textEdited, this, [this, r] {
    r->checkShown = true;
    follow();
  });
  return box;
}

// Selects the row from _templateOverride, not from the box's old index, so the user's choice
// survives a refilled list in which the templates have moved.
void GroupSettingsScreen::fillTemplates() {
  if (!_template || !_server) return;
  const QList<ComposeTemplate> templates = _templates.value_or(QList<ComposeTemplate>());
  _filling = true;
  _template->clear();
  _template->addItem(_texts->groupTemplateInherit(inheritedTemplateName(*_server, templates)),
                     qint64(0));
  for (const ComposeTemplate& t : templates) _template->addItem(t.name(), qint64(t.id()));
  // findData() returns -1 if no row holds the value, and std::max turns that into row 0, inherit.
  // With row data 0, 7 and 9, looking for 9 selects index 2.
  _template->setCurrentIndex(
      std::max(0, _template->findData(templateChoiceOf(_templateOverride, templates))));
  _filling = false;
}

// Checking a button from code doesn't emit idClicked, so the field's visibility has to be set here
// too.
void GroupSettingsScreen::setOverride(OverrideRow& row, const RetentionOverrideEdit& edit) {
  row.modes->button(int(edit.mode))->setChecked(true);
  row.edit->setText(edit.text);
  row.field->setVisible(edit.mode == RetentionOverrideMode::custom);
}

// Gives a default edit until overrideRow() has made the row. The text is returned in every mode,
// even while its field is hidden, so a reader must look at the mode before judging the number. No
// checked button (id -1) reads as inherit.
RetentionOverrideEdit GroupSettingsScreen::overrideOf(const OverrideRow& row) const {
  if (!row.modes) return {};
  const int id = row.modes->checkedId();
  return {id < 0 ? RetentionOverrideMode::inherit : RetentionOverrideMode(id), row.edit->text()};
}

// The result says whether the row can be saved, even when no error is visible: until checkShown is
// set by typing or by save(), a bad number returns false but shows nothing. Modes other than
// custom have no number to check and pass.
bool GroupSettingsScreen::checkOverride(OverrideRow& row) {
  const RetentionOverrideEdit edit = overrideOf(row);
  const std::optional<QString> error = edit.mode == RetentionOverrideMode::custom
                                           ? retentionNumberError(*_texts, edit.text)
                                           : std::nullopt;
  row.error->setText(error.value_or(QString()));
  row.error->setVisible(error && row.checkShown);
  return !error;
}

// Notification, charset and template come from the override members, not from their widgets,
// because a check box or a row can't tell "nothing stored" from a stored value that looks the
// same. The other values are read from the widgets.
GroupSettingsEdit GroupSettingsScreen::editState() const {
  GroupSettingsEdit edit;
  if (!_description) return edit;
  edit.description = _description->text();
  edit.keepDays = overrideOf(_days);
  edit.keepCount = overrideOf(_count);
  edit.purgeRead = _purgeRead->isChecked();
  edit.notifyOverride = _notifyOverride;
  edit.charsetOverride = _charsetOverride;
  edit.templateIdOverride = _templateOverride;
  return edit;
}

bool GroupSettingsScreen::edited() const {
  return _atLoad && editState() != *_atLoad;
}

// Derives the state of the controls anew from the form and the flags, so calling it again is
// harmless. A handler that changes an edit or a flag must end here, or the guard, the policy line
// and the buttons go stale.
void GroupSettingsScreen::follow() {
  if (_filling || _loading) return;
  checkOverride(_days);
  checkOverride(_count);
  // Worked out from the unsaved edits, so it previews what saving would give.
  _policy->setText(effectivePolicyLine(*_texts, _group, _server, editState()));
  _guard->setDirty(edited());
  _guard->setBusy(_saving);
  _save->setEnabled(!_loading && !_saving);
  if (_purge) {
    _purge->setEnabled(!_purging && _scope.read(retentionProvider) != nullptr);
  }
}

void GroupSettingsScreen::message(const QString& text) {
  _lastMessage = text;
  showScreenMessage(_scope, this, text);
}

// Returns without writing while a load or another save runs, or when a number is wrong. A failed
// write leaves _atLoad alone, so the edits still count as unsaved. After a successful one the
// baseline moves before the page is closed, so that the guard finds the form clean.
QCoro::Task<> GroupSettingsScreen::save() {
  if (_loading || _saving) co_return;
  _days.checkShown = true;
  _count.checkShown = true;
  // Both rows are checked before either result is used, so that two bad numbers show two errors at
  // once.
  const bool daysOk = checkOverride(_days);
  const bool countOk = checkOverride(_count);
  if (!daysOk || !countOk) co_return;
  // No group was loaded, so there is nothing to write. Taking the current edits as the baseline
  // makes the form clean before the page closes.
  if (!_group) {
    _atLoad = editState();
    _guard->setDirty(false);
    if (_router) _router->closePageOf(this);
    co_return;
  }
  QPointer<GroupSettingsScreen> self(this);
  _saving = true;
  follow();
  // Used after the wait in place of the member: the screen may be gone by then, but groupProvider
  // must still be invalidated for the group just written.
  ProviderContainer* scope = &_scope;
  const Group written = groupWithSettings(*_group, editState(), _templates);
  std::optional<QString> failure;
  try {
    const std::shared_ptr<GroupRepository> groups = scope->read(storageProvider)->groups;
    co_await groups->upsert(written);
    scope->invalidate(groupProvider(written.id()));
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  if (!self) co_return;
  _saving = false;
  if (failure) {
    follow();
    message(_texts->commonCouldNotSave(*failure));
    co_return;
  }
  _group = written;
  _atLoad = editState();
  follow();
  if (_router) _router->closePageOf(this);
}

// The purge is detached and can outlast the screen, so each hook tests the QPointer before
// touching a member. started and released set and clear _purging, and follow() then switches the
// button.
void GroupSettingsScreen::purgeNow() {
  if (_purging) return;
  QPointer<GroupSettingsScreen> self(this);
  PurgeNowHooks hooks;
  hooks.started = [self] {
    if (!self) return;
    self->_purging = true;
    self->follow();
  };
  hooks.done = [self](const QString& text) {
    if (self) self->message(text);
  };
  hooks.released = [self] {
    if (!self) return;
    self->_purging = false;
    self->follow();
  };
  // The group as loaded (and as last saved here): the saved settings, not the edits.
  detach(purgeGroupNow(_scope, *_texts, _group, hooks), QStringLiteral("purge now"));
}

void GroupSettingsScreen::refreshFromServer() {
  const std::shared_ptr<SyncEngine> engine = _scope.read(syncEngineProvider);
  if (!engine || !_group) return;
  // The target knows two cases here: netmail stays netmail, and any other kind is passed as echo.
  const SyncTarget target{
      _group->id(), _group->name(),
      _group->kind() == GroupKind::netmail ? GroupKind::netmail : GroupKind::echo};
  detach(engine->enqueue(_group->serverId(), SyncScope::refreshOnly(target), SyncTrigger::manual),
         QStringLiteral("group refresh"));
  // Reports that the refresh is queued, without waiting for its result.
  message(_texts->groupSettingsRefreshQueued(displayName(*_group, *_texts)));
}

QAbstractButton* GroupSettingsScreen::daysMode(RetentionOverrideMode mode) const {
  return _days.modes ? _days.modes->button(int(mode)) : nullptr;
}

QAbstractButton* GroupSettingsScreen::countMode(RetentionOverrideMode mode) const {
  return _count.modes ? _count.modes->button(int(mode)) : nullptr;
}

}  // namespace lw
