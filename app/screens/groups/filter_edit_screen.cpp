/*
 * Builds the editor for one filter group and carries its edits to storage. The constructor lays
 * out a busy page and a form page, then starts load(), which fills the form through show(), takes
 * the baseline snapshot and reveals the form. From then on an edit ends in follow(), which
 * compares state() with that baseline and sets the guard, the buttons and the notice. save() and
 * deleteGroup() are coroutines that can outlast the widget, so both watch it through a QPointer
 * and copy what they need before they wait. A successful save or deletion ends in close().
 */
#include "app/screens/groups/filter_edit_screen.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/editor_page_header.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/score_scope_field.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace filter_edit_screen_detail {

// The size is nine tenths of the label's own font, so 10 pt becomes 9 pt, and atLeastReadable then
// has the last word on the font.
QLabel* helpText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  label->setFont(atLeastReadable(font));
  return label;
}

}  // namespace filter_edit_screen_detail
}  // namespace

using namespace filter_edit_screen_detail;

FilterEditScreen::FilterEditScreen(ProviderContainer& scope, qint64 serverId,
                                   std::optional<qint64> groupId, std::optional<FilterSeed> seed,
                                   Router* router, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _serverId(serverId),
      _groupId(groupId),
      _seed(std::move(seed)),
      _router(router) {
  setObjectName(QStringLiteral("filterEditScreen"));
  const QString title = _groupId ? _texts->filterEditTitleEdit() : _texts->filterEditTitleNew();
  setAccessibleName(title);
  setWindowTitle(title);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* header = new EditorPageHeader(title, content);
  _title = header->titleLabel();
  _title->setObjectName(QStringLiteral("filterEditTitle"));
  _delete = new QToolButton(header);
  _delete->setObjectName(QStringLiteral("filterEditDelete"));
  _delete->setIcon(appIcon(AppIcon::remove));
  _delete->setToolTip(_texts->filterEditDeleteTooltip());
  _delete->setAccessibleName(_texts->filterEditDeleteTooltip());
  // A group that is not stored yet has nothing to delete, so its button stays hidden. Both buttons
  // begin disabled and are enabled by the follow() at the end of load().
  _delete->setVisible(_groupId.has_value());
  _delete->setEnabled(false);
  _save = new QToolButton(header);
  _save->setObjectName(QStringLiteral("filterEditSave"));
  _save->setIcon(appIcon(AppIcon::save));
  _save->setToolTip(_texts->commonSave());
  _save->setAccessibleName(_texts->commonSave());
  _save->setShortcut(QKeySequence::Save);
  _save->setEnabled(false);
  header->addButton(_delete);
  header->addButton(_save);
  layout->addWidget(header);

  _pages = new QStackedWidget(content);
  auto* loading = new QWidget(_pages);
  auto* loadingLayout = new QVBoxLayout(loading);
  auto* busy = new QProgressBar(loading);
  // A range of 0 to 0 makes the bar show a busy animation instead of a percentage, as the length
  // of the load is unknown.
  busy->setRange(0, 0);
  busy->setMaximumWidth(160);
  loadingLayout->addWidget(busy, 0, Qt::AlignCenter);
  _pages->addWidget(loading);

  auto* scroll = new QScrollArea(_pages);
  scroll->setAccessibleName(title);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* form = new QVBoxLayout(body);
  form->setContentsMargins(12, 12, 12, 12);
  auto* nameLabel = new QLabel(withMnemonic(_texts->serverEditName()), body);
  _name = new QLineEdit(body);
  _name->setObjectName(QStringLiteral("filterEditName"));
  _name->setAccessibleName(_texts->serverEditName());
  nameLabel->setBuddy(_name);
  form->addWidget(nameLabel);
  form->addWidget(_name);

  auto* matchRow = new QHBoxLayout;
  // A button group is exclusive by default, so once one button is checked one of the two always
  // is, and state() needs to read only _all.
  _match = new QButtonGroup(body);
  _all = new QRadioButton(withMnemonic(_texts->filterEditAllConditions()), body);
  _any = new QRadioButton(_texts->filterEditAnyCondition(), body);
  _all->setObjectName(QStringLiteral("filterEditAll"));
  _any->setObjectName(QStringLiteral("filterEditAny"));
  _match->addButton(_all);
  _match->addButton(_any);
  _all->setChecked(true);
  matchRow->addWidget(_all);
  matchRow->addWidget(_any);
  matchRow->addStretch(1);
  form->addLayout(matchRow);

  _kept = helpText(_texts->filterEditKeptTreeNotice(), body);
  _kept->setObjectName(QStringLiteral("filterEditKeptNotice"));
  _kept->hide();
  form->addWidget(_kept);
  // The rows have a layout of their own, so addRow() can simply append and each new line still
  // lands above the "Add condition" button.
  _rowsLayout = new QVBoxLayout;
  form->addLayout(_rowsLayout);
  _add = new QPushButton(themeIcon(QStringLiteral("list-add")),
                         withMnemonic(_texts->filterEditAddCondition()), body);
  _add->setObjectName(QStringLiteral("filterEditAdd"));
  auto* addRowLayout = new QHBoxLayout;
  addRowLayout->addWidget(_add);
  addRowLayout->addStretch(1);
  form->addLayout(addRowLayout);

  auto* line = new QFrame(body);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  form->addWidget(line);
  auto* scoring = new QLabel(_texts->filterEditScoringHeading(), body);
  // In bold, as the page's title.
  scoring->setFont(_title->font());
  form->addWidget(scoring);
  auto* scoreRow = new QHBoxLayout;
  auto* scoreLabel = new QLabel(_texts->filterEditScoreAdjustmentLabel(), body);
  _score = new QLineEdit(body);
  _score->setObjectName(QStringLiteral("filterEditScore"));
  _score->setAccessibleName(_texts->filterEditScoreAdjustmentLabel());
  scoreLabel->setBuddy(_score);
  _absolute = new QCheckBox(_texts->filterEditAbsoluteLabel(), body);
  _absolute->setObjectName(QStringLiteral("filterEditAbsolute"));
  scoreRow->addWidget(scoreLabel);
  scoreRow->addWidget(_score, 1);
  scoreRow->addWidget(_absolute);
  form->addLayout(scoreRow);
  _scopeField = new ScoreScopeField(scope, _serverId, std::nullopt, body);
  form->addWidget(_scopeField);
  form->addWidget(helpText(_texts->filterEditScoringHelp(), body));
  form->addWidget(helpText(_texts->scoreScopeHelp(), body));
  form->addStretch(1);
  scroll->setWidget(body);
  _pages->addWidget(scroll);
  layout->addWidget(_pages, 1);

  // The guard wraps the whole page and gets save() as its way to save. After a successful save
  // close() has cleared the dirty flag; a rejected or failed one leaves the form open with its
  // edits.
  _guard = new UnsavedChangesGuard(
      content,
      {_texts->serverEditUnsavedTitle(), _texts->unsavedChangesBody(), _texts->commonSave()},
      [this]() { return save(); }, nullptr, this);
  outer->addWidget(_guard);

  // textEdited fires for typing but not for setText(), so filling a text field in code is not
  // taken for an edit. The toggled signals below do fire for changes made in code, which is why
  // show() raises _filling.
  connect(_name, &QLineEdit::textEdited, this, [this] { follow(); });
  connect(_score, &QLineEdit::textEdited, this, [this] { follow(); });
  connect(_absolute, &QCheckBox::toggled, this, [this] { follow(); });
  connect(_match, &QButtonGroup::buttonToggled, this, [this] { follow(); });
  connect(_scopeField, &ScoreScopeField::scopeChanged, this, [this] { follow(); });
  connect(_add, &QPushButton::clicked, this, [this] {
    addRow();
    _rows.last().field->setFocus();
  });
  // A slot cannot wait for a coroutine, so the task is handed to detach together with a name for
  // it.
  connect(_save, &QToolButton::clicked, this,
          [this] { detach(save(), QStringLiteral("filter group save")); });
  connect(_delete, &QToolButton::clicked, this,
          [this] { detach(deleteGroup(), QStringLiteral("filter group delete")); });
  // Has to come last. A QCoro task runs at once up to its first real wait, and for a new group
  // there is none, so show(), follow() and loadFinished() all happen inside this constructor. They
  // need every widget made above, and a caller that connects to loadFinished() afterwards must
  // look at isLoading() first.
  detach(load(), QStringLiteral("filter group load"));
}

// Builds one condition line, presets it from `row` and appends it to both the layout and _rows.
// The line widget is the parent of the other four, so deleting it frees the whole row; the Row
// struct itself owns nothing.
void FilterEditScreen::addRow(const FilterEditRow& row) {
  Row r;
  r.line = new QWidget(this);
  auto* layout = new QHBoxLayout(r.line);
  layout->setContentsMargins(0, 0, 0, 0);
  r.field = new QComboBox(r.line);
  // The enum value travels as item data, so state() reads the choice back without depending on
  // menu order or translated labels.
  for (FilterField f : filterEditFields()) r.field->addItem(filterFieldLabel(*_texts, f), int(f));
  r.relation = new QComboBox(r.line);
  for (FilterRelation rel : filterEditRelations()) {
    r.relation->addItem(filterRelationLabel(*_texts, rel), int(rel));
  }
  r.value = new QLineEdit(r.line);
  r.value->setAccessibleName(_texts->filterEditValueLabel());
  r.value->setPlaceholderText(_texts->filterEditValueLabel());
  r.remove = new QToolButton(r.line);
  r.remove->setIcon(themeIcon(QStringLiteral("window-close")));
  r.remove->setText(QStringLiteral("×"));
  r.remove->setToolTip(_texts->filterEditRemoveConditionTooltip());
  r.remove->setAccessibleName(_texts->filterEditRemoveConditionTooltip());
  layout->addWidget(r.field);
  layout->addWidget(r.relation);
  layout->addWidget(r.value, 1);
  layout->addWidget(r.remove);
  // A stored field the menu does not list (a body condition never reaches a row) shows the first.
  r.field->setCurrentIndex(std::max(0, r.field->findData(int(row.field))));
  // findData gives -1 for a relation the menu lacks, and max turns that into entry 0. With index
  // -1 the box would show nothing and currentData() would be invalid.
  r.relation->setCurrentIndex(std::max(0, r.relation->findData(int(row.relation))));
  r.value->setText(row.value);
  // Captures the row's pointers by value, since the connection below keeps this lambda long after
  // `r` is gone.
  const auto hint = [this, r] {
    const bool date = FilterField(r.field->currentData().toInt()) == FilterField::date;
    r.value->setPlaceholderText(date ? _texts->filterEditDateHint()
                                     : _texts->filterEditValueLabel());
  };
  // activated fires only when the user picks an entry, not for the setCurrentIndex above, so the
  // first placeholder is set by hand.
  hint();
  connect(r.field, &QComboBox::activated, this, [this, hint] {
    hint();
    follow();
  });
  connect(r.relation, &QComboBox::activated, this, [this] { follow(); });
  connect(r.value, &QLineEdit::textEdited, this, [this] { follow(); });
  // The slot remembers the widget and not its index: once row 0 of three is removed, the others
  // move to 0 and 1, so the index is looked up at the moment of the click.
  QWidget* line = r.line;
  connect(r.remove, &QToolButton::clicked, this, [this, line] {
    for (int i = 0; i < _rows.size(); ++i) {
      if (_rows[i].line == line) {
        removeRow(i);
        return;
      }
    }
  });
  _rowsLayout->addWidget(r.line);
  _rows.append(r);
  // Has no effect while show() is filling the form; for a line added by the user it compares the
  // form with the baseline again.
  follow();
}

// An index outside the list is ignored. The row leaves _rows first, so state() no longer sees it
// although its widget still exists for a while.
void FilterEditScreen::removeRow(int index) {
  if (index < 0 || index >= _rows.size()) return;
  const Row r = _rows.takeAt(index);
  r.line->hide();
  // The call can come from the clicked signal of a button inside this very line, which must
  // survive until the signal returns; hide() covers the time until then.
  r.line->deleteLater();
  if (!_rows.isEmpty()) {
    // Focus goes to the row that moved into the gap, or to the new last one. Removing index 2 of
    // three rows leaves two, and min(2, 1) picks index 1.
    _rows[std::min<int>(index, _rows.size() - 1)].value->setFocus();
  } else {
    _add->setFocus();
  }
  follow();
}

// Turns the seed or the stored group and filter into a form state. A read error is reported and
// does not stop the flow: the form still opens, with whatever had been read by then.
QCoro::Task<> FilterEditScreen::load() {
  QPointer<FilterEditScreen> self(this);
  FilterEditState state;
  if (!_groupId) {
    state = filterEditStateNew(_seed);
  } else {
    std::optional<Group> group;
    std::optional<SavedFilter> filter;
    try {
      const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
      const std::shared_ptr<GroupRepository> groups = storage->groups;
      const std::shared_ptr<SavedFilterRepository> filters = storage->savedFilters;
      group = co_await groups->getById(*_groupId);
      if (group && group->filterId()) filter = co_await filters->getById(*group->filterId());
    } catch (...) {
      reportUncaught(QStringLiteral("filter group load"), std::current_exception());
    }
    // The local shared pointers and optionals carry both reads even if the screen is closed during
    // the first one. Members may be touched only after this test.
    if (!self) co_return;
    _loadedGroup = group;
    _loadedFilter = filter;
    state = filterEditStateOf(group ? std::optional<QString>(group->name()) : std::nullopt, filter);
  }
  show(state);
  // Taken from the widgets and not from `state`, so a value the form itself alters, such as a
  // field its menu does not list, does not count as an edit. It must precede the last follow(), as
  // edited() is false without a baseline.
  _baseline = filterEditSnapshot(this->state());
  _loading = false;
  _pages->setCurrentIndex(1);
  focusFirstField(_pages->currentWidget());
  follow();
  emit loadFinished();
}

// Raises _filling because setChecked() and addRow() would otherwise run follow() on a half-filled
// form. Rows are appended without removing earlier ones, so _rows must be empty on entry.
void FilterEditScreen::show(const FilterEditState& state) {
  _filling = true;
  _name->setText(state.name);
  _score->setText(state.scoreText);
  _absolute->setChecked(state.absolute);
  _scopeField->setValue(state.scope);
  (state.matchAll ? _all : _any)->setChecked(true);
  _keptRoot = state.keptRoot;
  for (const FilterEditRow& row : state.rows) addRow(row);
  _filling = false;
}

// The widgets are the only copy of the edits, so there is nothing to keep in step. The kept tree
// has no widget and passes through unchanged.
FilterEditState FilterEditScreen::state() const {
  FilterEditState s;
  s.name = _name->text();
  s.scoreText = _score->text();
  s.absolute = _absolute->isChecked();
  s.scope = _scopeField->value();
  s.matchAll = _all->isChecked();
  for (const Row& r : _rows) {
    s.rows << FilterEditRow{FilterField(r.field->currentData().toInt()),
                            FilterRelation(r.relation->currentData().toInt()), r.value->text()};
  }
  s.keptRoot = _keptRoot;
  return s;
}

// Compares whole snapshots, so typing a change and then typing it back makes the form clean again.
bool FilterEditScreen::edited() const {
  return _baseline && filterEditSnapshot(state()) != *_baseline;
}

// Derives the flags from the members in one place: callers change _saving, _loading or the rows
// first and call this afterwards. During loading and filling it returns before touching anything.
void FilterEditScreen::follow() {
  if (_filling || _loading) return;
  _guard->setDirty(edited());
  _guard->setBusy(_saving);
  _save->setEnabled(!_saving);
  _delete->setEnabled(!_saving && _loadedGroup.has_value());
  _scopeField->setEnabled(!_saving);
  // The notice goes away with the first row added and comes back when the last one is removed,
  // since the kept tree itself is not dropped.
  _kept->setVisible(_keptRoot && _rows.isEmpty());
}

void FilterEditScreen::message(const QString& text) {
  _lastMessage = text;
  showScreenMessage(_scope, this, text);
}

// The new baseline comes first, so neither edited() nor the guard reports changes while closed()
// is handled and the router takes the page away.
void FilterEditScreen::close() {
  _baseline = filterEditSnapshot(state());
  _guard->setDirty(false);
  emit closed();
  if (_router) _router->closePageOf(this);
}

// Checks the form, writes it and closes the page. A call during loading or another save returns at
// once, so pressing the shortcut twice writes once. A failed check shows its message before
// anything has changed.
QCoro::Task<> FilterEditScreen::save() {
  if (_loading || _saving) co_return;
  const FilterEditState current = state();
  auto checked = checkFilterEdit(*_texts, current);
  if (const auto* error = std::get_if<QString>(&checked)) {
    message(*error);
    co_return;
  }
  QPointer<FilterEditScreen> self(this);
  _saving = true;
  follow();
  // Locals, because `this` may be gone after the wait while the provider must still be invalidated
  // and the outcome shown.
  ProviderContainer* scope = &_scope;
  const AppLocalizations* texts = _texts;
  Router* router = _router;
  std::optional<FilterSaveOutcome> outcome;
  std::optional<QString> failure;
  try {
    const std::shared_ptr<AppStorage> storage = scope->read(storageProvider);
    const FilterEditSave write = std::get<FilterEditSave>(checked);
    // The id comes from _loadedGroup and not from _groupId, so a group the load did not find is
    // passed on as none.
    const std::optional<qint64> groupId =
        _loadedGroup ? std::optional<qint64>(_loadedGroup->id()) : std::nullopt;
    const std::optional<SavedFilter> before = _loadedFilter;
    const qint64 serverId = _serverId;
    outcome = co_await saveFilterEdit(storage, *texts, write, current.absolute, current.scope,
                                      serverId, groupId, before);
    // Runs even when the screen has gone meanwhile, so readers of the group's provider do not stay
    // with the old data.
    scope->invalidate(groupProvider(outcome->groupId));
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  if (!self) {
    if (outcome && outcome->message && router && router->messages()) {
      router->messages()->showMessage(*outcome->message);
    }
    co_return;
  }
  // The edits stay in the form. _saving is cleared before follow(), which would otherwise keep the
  // buttons disabled.
  if (failure) {
    _saving = false;
    follow();
    message(texts->commonCouldNotSave(*failure));
    co_return;
  }
  if (outcome->message) {
    _lastMessage = *outcome->message;
    // Asked for while the page is still in place, as close() may take it away.
    if (SnackBarHost* after = messengerAfterClose(this, router)) {
      after->showMessage(*outcome->message);
    }
  }
  // _saving is left true on purpose here: a further save() on the closing page returns at its
  // first line.
  close();
}

// Asks, deletes and closes. It works on a copy of the group, since the screen can vanish during
// the question or during the deletion.
QCoro::Task<> FilterEditScreen::deleteGroup() {
  if (!_loadedGroup || _saving) co_return;
  QPointer<FilterEditScreen> self(this);
  const Group group = *_loadedGroup;
  // Named: GCC 12 destroys temporaries of a co_await expression twice.
  const QString confirmLabel = commonDelete(*_texts);
  const QString title = _texts->filterEditDeleteDialogTitle();
  const ConfirmOptions options{.body = _texts->filterEditDeleteDialogBody(group.name()),
                               .destructive = true};
  const bool yes = co_await confirm(this, confirmLabel, title, options);
  if (!self || !yes) co_return;
  const AppLocalizations* texts = _texts;
  Router* router = _router;
  // Looked up before the deletion, while the screen is still in place, and held weakly because the
  // message area can go away too.
  SnackBarHost* after = messengerAfterClose(this, router);
  QPointer<SnackBarHost> afterGuard(after);
  const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
  const FilterDeleteOutcome outcome =
      co_await deleteFilterGroup(storage, *texts, group, _loadedFilter);
  // Shown before the test of `self`, as the message area can outlive the screen.
  if (outcome.message && afterGuard) afterGuard->showMessage(*outcome.message);
  if (!self) co_return;
  if (outcome.message) _lastMessage = *outcome.message;
  // Only a real deletion closes the page; with any other outcome the form stays open with its
  // edits.
  if (outcome.deleted) close();
}

}  // namespace lw
