/*
 * Builds the form for one contact inside a GuardedEditPage, fills it once and carries the result
 * back to the address book repository. load() fills the fields and then takes a snapshot of them;
 * from then on refresh(), which runs on field changes, compares the form with that snapshot and
 * hands the outcome to the page together with the Save button. Loading, saving and deleting are
 * coroutines that the widget may not outlive, so they hold a QPointer and test it after a wait
 * before they touch a member. A successful save or delete ends in close(), which drops the
 * snapshot before the page is asked to leave.
 */
#include "app/screens/addressbook/address_edit_screen.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/desktop/guarded_edit_page.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/editor_page_header.h"
#include "app/widgets/form_text_field.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace address_edit_screen_detail {

// There is no default case, so a compiler can warn when RouteFlavor gains a value. A number
// outside the four cases, which a cast from int can produce, gets an empty label.
QString flavorLabel(const AppLocalizations& texts, RouteFlavor flavor) {
  switch (flavor) {
    case RouteFlavor::normal:
      return texts.routeFlavorNormal();
    case RouteFlavor::crash:
      return texts.routeFlavorCrash();
    case RouteFlavor::hold:
      return texts.routeFlavorHold();
    case RouteFlavor::direct:
      return texts.routeFlavorDirect();
  }
  return {};
}

}  // namespace address_edit_screen_detail
}  // namespace

// A prefill is dropped when an id is given, since the stored entry then supplies the fields.
AddressEditScreen::AddressEditScreen(ProviderContainer& scope, std::optional<qint64> id,
                                     std::optional<AddressBookEntry> prefill, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _id(id),
      _prefill(id ? std::nullopt : std::move(prefill)),
      _watch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("addressEditScreen"));
  // Comes before the widgets because their parents (header and form) and the row layout belong to
  // the page. title() reads _id and _texts, both set by the initializers. The callback lets the
  // page run the same save() as the button.
  _frame = std::make_unique<GuardedEditPage>(this, scope, title(),
                                             [this]() -> QCoro::Task<> { return save(); });
  EditorPageHeader* header = _frame->header();
  _delete = new QToolButton(header);
  _delete->setObjectName(QStringLiteral("addressedit-delete"));
  _delete->setIcon(themeIcon(QStringLiteral("edit-delete")));
  _delete->setToolTip(_texts->commonDelete());
  _delete->setAccessibleName(_texts->commonDelete());
  // Stays hidden until load() has found a stored entry; a new contact has nothing to delete.
  _delete->hide();
  _save = new QToolButton(header);
  _save->setObjectName(QStringLiteral("addressedit-save"));
  _save->setIcon(
      themeIcon(QStringLiteral("dialog-ok-apply"), themeIcon(QStringLiteral("document-save"))));
  _save->setToolTip(_texts->commonSave());
  _save->setAccessibleName(_texts->commonSave());
  _save->setShortcut(QKeySequence::Save);
  header->addButton(_delete);
  header->addButton(_save);
  connect(_save, &QToolButton::clicked, this, [this] {
    // save() makes the same test again, as the page's callback reaches it without passing here.
    if (!_saving && !_loading) detach(save(), QStringLiteral("contact save"));
  });
  connect(_delete, &QToolButton::clicked, this, [this] {
    if (!_saving && _entry) detach(remove(), QStringLiteral("contact delete"));
  });

  QWidget* form = _frame->form();
  QVBoxLayout* rows = _frame->rows();
  // The validators read _texts when they run, not when they are made, so their messages follow a
  // language change without being set again.
  _name = new FormTextField(
      {.label = _texts->addressEditName(),
       .validator = [this](const QString& s) { return addressNameError(*_texts, s); }},
      form);
  _name->setObjectName(QStringLiteral("addressedit-name"));
  _category = new FormTextField({.label = _texts->addressEditCategory()}, form);
  _category->setObjectName(QStringLiteral("addressedit-category"));
  _ftn = new FormTextField(
      {.label = _texts->addressEditFtnAddress(),
       .validator = [this](const QString& s) { return addressFtnError(*_texts, s); }},
      form);
  _ftn->setObjectName(QStringLiteral("addressedit-ftn"));
  _email = new FormTextField({.label = _texts->addressEditEmail()}, form);
  _email->setObjectName(QStringLiteral("addressedit-email"));
  _host = new FormTextField({.label = _texts->binkpHostLabel()}, form);
  _host->setObjectName(QStringLiteral("addressedit-host"));
  _password =
      new FormTextField({.label = _texts->sessionPasswordLabel(), .obscureText = true}, form);
  _password->setObjectName(QStringLiteral("addressedit-password"));
  for (FormTextField* field : {_name, _category, _ftn, _email, _host, _password}) {
    rows->addWidget(field);
    // While no snapshot exists, edited() returns false without reading the form, so a signal may
    // arrive before the last widgets are made.
    connect(field->edit(), &QLineEdit::textChanged, this, [this] { refresh(); });
  }
  _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  _password->edit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
  _flavorLabel = new QLabel(withMnemonic(_texts->addressEditRouteFlavor()), form);
  QLabel* flavorLabel = _flavorLabel;
  _flavor = new QComboBox(form);
  _flavor->setObjectName(QStringLiteral("addressedit-flavor"));
  _flavor->setAccessibleName(_texts->addressEditRouteFlavor());
  flavorLabel->setBuddy(_flavor);
  // Each item carries its enum value as data; fill(), form() and relabel() go by that number, not
  // by the item's position.
  for (RouteFlavor f :
       {RouteFlavor::normal, RouteFlavor::crash, RouteFlavor::hold, RouteFlavor::direct})
    _flavor->addItem(address_edit_screen_detail::flavorLabel(*_texts, f), int(f));
  rows->addWidget(flavorLabel);
  rows->addWidget(_flavor);
  rows->addStretch(1);
  // Connected after the items are in, as the first addItem moves the current index from -1 to 0
  // and would already call refresh().
  connect(_flavor, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  setWindowTitle(title());
  // Another language relabels the form; what was typed stays in its fields.
  _watch->watch<QString>(uiLocaleProvider, [this](const QString&) { relabel(); });
  refresh();
  // Must stay last: a QCoro task starts at once, and for a new entry load() meets no co_await, so
  // it has run to its end before the constructor returns and needs every widget.
  detach(load(), QStringLiteral("contact load"));
}

// Defined here because unique_ptr needs the complete GuardedEditPage to delete it, and the header
// only declares that class.
AddressEditScreen::~AddressEditScreen() = default;

// _texts is replaced first, since title() and all the labels below read it.
void AddressEditScreen::relabel() {
  _texts = &uiTexts(_scope);
  setWindowTitle(title());
  _frame->relabel(title());
  _delete->setToolTip(_texts->commonDelete());
  _delete->setAccessibleName(_texts->commonDelete());
  _save->setToolTip(_texts->commonSave());
  _save->setAccessibleName(_texts->commonSave());
  _name->setLabel(withMnemonic(_texts->addressEditName()));
  _category->setLabel(withMnemonic(_texts->addressEditCategory()));
  _ftn->setLabel(withMnemonic(_texts->addressEditFtnAddress()));
  _email->setLabel(withMnemonic(_texts->addressEditEmail()));
  _host->setLabel(withMnemonic(_texts->binkpHostLabel()));
  _password->setLabel(withMnemonic(_texts->sessionPasswordLabel()));
  _flavorLabel->setText(withMnemonic(_texts->addressEditRouteFlavor()));
  _flavor->setAccessibleName(_texts->addressEditRouteFlavor());
  // Only the item texts change; the data and the current index stay, so the chosen flavor is kept
  // and the form does not become edited.
  for (int i = 0; i < _flavor->count(); ++i)
    _flavor->setItemText(i, address_edit_screen_detail::flavorLabel(
                                *_texts, RouteFlavor(_flavor->itemData(i).toInt())));
  refresh();
}

UnsavedChangesGuard* AddressEditScreen::guard() const {
  return _frame->guard();
}

const QString& AddressEditScreen::lastNotice() const {
  return _frame->lastNotice();
}

// Goes by the requested id and not by _entry, so the title is settled while the entry is still
// loading.
QString AddressEditScreen::title() const {
  return _id ? _texts->addressEditTitleEdit() : _texts->addressEditTitleNew();
}

QCoro::Task<> AddressEditScreen::load() {
  QPointer<AddressEditScreen> self(this);
  if (_id) {
    QList<AddressBookEntry> all;
    try {
      auto t = readFuture(_scope, addressBookProvider);
      all = co_await t;
    } catch (...) {
      all.clear();
    }
    if (!self) co_return;
    for (const AddressBookEntry& e : all) {
      if (e.id() == *_id) {
        _entry = e;
        fill(addressFormOf(e, true));
        break;
      }
    }
  } else if (_prefill) {
    fill(addressFormOf(*_prefill, false));
  }
  // Taken from the widgets after the fill, so a prefilled new contact starts as unedited, and
  // whatever a field did to the text it was given is already part of the snapshot.
  _snapshot = addressFormSnapshot(form());
  _loading = false;
  _frame->showForm();
  _delete->setVisible(_entry.has_value());
  if (!_id) {
    // For a new entry this runs inside the constructor, before the screen can be shown; the zero
    // timer puts the focus request off until the event loop runs.
    QTimer::singleShot(0, this, [self] {
      if (self) self->_name->edit()->setFocus();
    });
  }
  refresh();
}

void AddressEditScreen::fill(const AddressForm& form) {
  _name->setText(form.name);
  _category->setText(form.category);
  _ftn->setText(form.ftnAddress);
  _email->setText(form.email);
  _host->setText(form.binkpHost);
  _password->setText(form.sessionPassword);
  // findData returns -1 for a flavor without an item, which clears the selection; form() then
  // reads an invalid QVariant and falls back to normal.
  _flavor->setCurrentIndex(_flavor->findData(int(form.routeFlavor)));
}

AddressForm AddressEditScreen::form() const {
  AddressForm f;
  f.name = _name->text();
  f.category = _category->text();
  f.ftnAddress = _ftn->text();
  f.email = _email->text();
  f.binkpHost = _host->text();
  f.sessionPassword = _password->text();
  const QVariant flavor = _flavor->currentData();
  f.routeFlavor = flavor.isValid() ? RouteFlavor(flavor.toInt()) : RouteFlavor::normal;
  return f;
}

bool AddressEditScreen::edited() const {
  // With "Ann" in the snapshot, typing "Anna" makes the two strings differ; deleting the last
  // letter makes them equal again, and the result returns to false.
  return _snapshot && addressFormSnapshot(form()) != *_snapshot;  // invariant 1
}

// Has to be called after a change to _snapshot, _saving or _loading, because nothing else passes
// these on to the page and the buttons.
void AddressEditScreen::refresh() {
  _frame->follow(edited(), _saving, _loading, _save);  // invariant 2
  _delete->setEnabled(!_saving);
}

QCoro::Task<> AddressEditScreen::save() {
  if (_saving || _loading) co_return;
  // Both validators run before either result is tested, so a bad name does not keep the FTN
  // address from being checked in the same attempt.
  const bool nameOk = _name->validate();
  const bool ftnOk = _ftn->validate();
  if (!nameOk || !ftnOk) co_return;
  QPointer<AddressEditScreen> self(this);
  std::optional<AddressBookEntry> entry;
  std::optional<QString> failure;
  try {
    // The conversion comes before _saving is set, so an exception here leaves no saving state to
    // undo.
    entry = addressEntryOf(form(), _entry);
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  if (failure) {
    notice(_texts->commonCouldNotSave(*failure));
    co_return;
  }
  _saving = true;
  refresh();
  try {
    auto t = _scope.read(storageProvider)->addressBook->upsert(*entry);
    co_await t;
  } catch (...) {
    // Just stores the text: the screen may be gone by now, and self is tested before any member is
    // used.
    failure = exceptionText(std::current_exception());
  }
  if (!self) co_return;
  // Cleared ahead of both outcomes, because close() also refreshes the page, and the guard must no
  // longer be busy when the page leaves.
  _saving = false;
  if (failure) {
    refresh();
    notice(_texts->commonCouldNotSave(*failure));
    co_return;
  }
  close();
}

QCoro::Task<> AddressEditScreen::remove() {
  if (!_entry) co_return;
  QPointer<AddressEditScreen> self(this);
  // Taken before the question, so the delete goes to the entry whose name the dialog shows.
  const qint64 id = _entry->id();
  auto ask = confirm(this, _texts->commonDelete(), _texts->addressEditDeleteContactTitle(),
                     {.body = _texts->addressEditDeleteContactBody(_entry->name()),
                      .cancelLabel = std::nullopt,
                      .filledConfirm = false,
                      .destructive = true});
  const bool yes = co_await ask;
  if (!yes || !self) co_return;
  std::optional<QString> failure;
  try {
    auto t = _scope.read(storageProvider)->addressBook->remove(id);
    co_await t;
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  if (!self) co_return;
  // After a failure the page stays open with its fields and snapshot as they were, so the user can
  // try again.
  if (failure) {
    notice(_texts->commonError(*failure));
    co_return;
  }
  close();
}

void AddressEditScreen::close() {
  _closed = true;
  // What is stored (or gone) is no unsaved edit: the guard lets the page go.
  _snapshot.reset();
  refresh();
  _frame->leave();
}

void AddressEditScreen::notice(const QString& text) {
  _frame->notice(text);
}

}  // namespace lw
