/*
 * Edits one server's settings, or those of a new one, in a single form whose rows are all built
 * once and then shown or hidden by kind. What the user enters goes from a widget into the model
 * and then through changed(), which updates the warning, the unsaved-changes guard and the
 * buttons; fromModel() copies the other way. Model, port and actions live in a shared Session, so
 * a save or delete can finish after the page is destroyed. The constructor builds the rows, then
 * the guard, then the texts, and starts load() last.
 */
#include "app/screens/servers/server_edit_page.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/groups/file_request_dialog.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/editor_page_header.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/servers/server_edit_flows.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace server_edit_page_detail {

// What the actions see of the page; it outlives the page while an action runs.
class EditPagePort final : public ServerEditScreen {
 public:
  // Cleared together with onChange by the page's destructor; the methods below test it because an
  // action may call them later than that.
  QPointer<ServerEditPage> page;
  std::function<void()> onChange;

  QCoro::Task<bool> confirm(QString confirmLabel, QString title, QString body) override {
    if (!page) co_return false;
    // The port gets no flag for a dangerous action, so it compares the button's label with the
    // Delete text of the current language. A delete question has to pass exactly that text to get
    // the destructive look.
    const bool destructive = confirmLabel == commonDelete(uiTexts(scope()));
    ConfirmOptions options;
    options.body = std::move(body);
    options.destructive = destructive;
    // The task first, then the wait: no temporaries live across the suspension.
    QCoro::Task<bool> asked =
        lw::confirm(page, std::move(confirmLabel), std::move(title), std::move(options));
    const bool yes = co_await std::move(asked);
    // The action goes on after this answer (saving may start): the page follows once it ran.
    if (page) QTimer::singleShot(0, page, [p = page] { p->update(); });
    // A set onChange implies a live page, since the destructor clears both. The page is also the
    // timer's context, so the call is dropped if the page goes before the timer fires.
    if (onChange) QTimer::singleShot(0, page, onChange);
    co_return yes;
  }
  bool isShown() const override { return page != nullptr; }
  // Each listed field shows its error by running the validator that applyKind() gave it. With
  // three errors all three fields are marked, but the focus and the scrolling go to the first in
  // the list.
  void showFieldErrors(const QList<std::pair<EditField, QString>>& errors) override {
    if (!page) return;
    bool focused = false;
    for (const auto& [f, error] : errors) {
      FormTextField* w = page->field(f);
      w->validate();
      if (!focused) {
        w->edit()->setFocus();
        page->reveal(w);
        focused = true;
      }
    }
  }
  // Without a router above the page there is nothing to close it, and the call does nothing.
  void close() override {
    if (!page) return;
    if (Router* router = Router::of(page)) router->closePageOf(page);
  }
  void goToServerList() override {
    if (!page) return;
    if (Router* router = Router::of(page)) router->go(QStringLiteral("/"));
  }
  void showSnack(QString text) override {
    // Refreshes the buttons before the message shows, so that they match the state of the action
    // that reports.
    if (onChange) onChange();
    if (page) page->messages()->showMessage(text);
  }

  // Set in the body of Session's constructor and dereferenced unchecked by scope(), so scope() may
  // not be called before that.
  ProviderContainer* scopePtr = nullptr;
  ProviderContainer& scope() const { return *scopePtr; }
};

// Turns an enum value into the index of a combo item. The items must therefore stand in the order
// of the enum's values, counted from 0; the handlers in buildForm() cast the index back in the
// same way.
template <typename E>
int choiceIndex(E value) {
  return static_cast<int>(value);
}

}  // namespace server_edit_page_detail

using namespace server_edit_page_detail;

// The actions are built with references to the model and the port, so both are declared above them
// and are destroyed after them.
struct ServerEditPage::Session {
  Session(ProviderContainer& scope, std::optional<qint64> sid, const AppLocalizations& texts)
      : model(sid), actions(scope, model, port, texts) {
    port.scopePtr = &scope;
  }
  ServerEditModel model;
  EditPagePort port;
  ServerEditActions actions;
};

// Members are initialised in the order the class declares them, and _session reads *_texts, so
// _texts has to be declared before it.
ServerEditPage::ServerEditPage(ProviderContainer& scope, std::optional<qint64> sid, QWidget* parent,
                               std::optional<ServerKind> kind)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)),
      _session(std::make_shared<Session>(scope, sid, *_texts)) {
  setObjectName(QStringLiteral("serverEditScreen"));
  // Before the load takes its snapshot: the chosen kind is where the form starts, not an edit.
  if (kind) _session->model.setKind(*kind);
  _session->port.page = this;
  _session->port.onChange = [this] { refreshBusy(); };

  // Made without a parent: it is handed to the guard further down, and the guard is what the
  // page's own layout holds.
  auto* content = new QWidget;
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* header = _header = new EditorPageHeader(QString(), content);
  _title = header->titleLabel();
  _delete = new QToolButton(header);
  _delete->setObjectName(QStringLiteral("serverEditDelete"));
  _delete->setIcon(appIcon(AppIcon::remove));
  // Hidden until refreshBusy() finds that a stored server has been loaded.
  _delete->hide();
  connect(_delete, &QToolButton::clicked, this, &ServerEditPage::remove);
  _save = new QToolButton(header);
  _save->setObjectName(QStringLiteral("serverEditSave"));
  _save->setIcon(appIcon(AppIcon::save));
  _save->setShortcut(QKeySequence::Save);
  connect(_save, &QToolButton::clicked, this, &ServerEditPage::save);
  header->addButton(_delete);
  header->addButton(_save);
  outer->addWidget(header);

  _pages = new QStackedWidget(content);
  _loadingLabel = new QLabel(QStringLiteral("\u2026"), _pages);
  _loadingLabel->setAlignment(Qt::AlignCenter);
  _failure = new QLabel(_pages);
  _failure->setObjectName(QStringLiteral("serverEditFailure"));
  _failure->setAlignment(Qt::AlignCenter);
  _failure->setWordWrap(true);
  auto* scroll = _scroll = new QScrollArea(_pages);
  scroll->setObjectName(QStringLiteral("serverEditScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _form = new QWidget(scroll);
  _form->setObjectName(QStringLiteral("serverEditForm"));
  // One column of rows, each as high as it asks for its width; a hidden row takes no room.
  _rows = new QVBoxLayout(_form);
  _rows->setContentsMargins(16, 16, 16, 16);
  _rows->setSpacing(4);
  scroll->setWidget(_form);
  // The order of these three calls sets the page numbers: 0 loading, 1 failure, 2 form. The first
  // one added shows at the start, and load() picks the form by its number 2.
  _pages->addWidget(_loadingLabel);
  _pages->addWidget(_failure);
  _pages->addWidget(scroll);
  outer->addWidget(_pages, 1);
  buildForm();

  // The guard's save callback holds the session weakly, so the callback alone does not keep it
  // alive; once locked, the session stays for the whole save.
  std::weak_ptr<Session> weak = _session;
  // Its texts come with the form's.
  _guard = new UnsavedChangesGuard(
      content, {},
      [weak]() -> QCoro::Task<> {
        if (std::shared_ptr<Session> s = weak.lock()) co_await s->actions.save();
      },
      nullptr, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_guard);
  _messages = new SnackBarHost(this);
  // Has to follow both buildForm() and the guard, because it writes into the rows and gives the
  // guard its texts.
  labelForm();

  _watch->follow<AsyncValue<QList<ComposeTemplate>>>(
      composeTemplatesProvider, [this](const AsyncValue<QList<ComposeTemplate>>& v) {
        // While the templates are loading or have failed there is no value, and the list counts as
        // empty. Refilling the form loses no input, since each edit is already in the model.
        _templatesLoaded = v.valueOrNull() != nullptr;
        _templates = _templatesLoaded ? *v.valueOrNull() : QList<ComposeTemplate>{};
        fromModel();
      });
  // Another language relabels the page; what was typed and chosen stays.
  _watch->watch<QString>(uiLocaleProvider, [this](const QString&) { relabel(); });
  refreshBusy();
  // Started last: for a new server load() has nothing to wait for and fills the form before it
  // returns, so rows, guard and texts must exist by now.
  detach(load(), QStringLiteral("server editor load"));
}

// An action still running keeps the session, and through it the port. Both links to the page are
// cut here, so that isShown() turns false, questions are answered with no and the plain pointer in
// onChange is never called again.
ServerEditPage::~ServerEditPage() {
  _session->port.page = nullptr;
  _session->port.onChange = nullptr;
}

const ServerEditModel& ServerEditPage::model() const {
  return _session->model;
}
bool ServerEditPage::loading() const {
  return _session->model.loading();
}
bool ServerEditPage::saving() const {
  return _session->actions.saving();
}
bool ServerEditPage::edited() const {
  return _session->model.edited();
}

// Reads the stored server, if there is one, and fills the model and then the form. The page may be
// destroyed during the wait, so members are touched after it only once self has been checked; the
// local session keeps the model alive meanwhile.
QCoro::Task<> ServerEditPage::load() {
  QPointer<ServerEditPage> self(this);
  std::shared_ptr<Session> session = _session;
  std::optional<ServerConfig> server;
  if (session->model.sid()) {
    try {
      // The local pointer holds the storage for as long as the query is awaited.
      const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
      server = co_await storage->servers->getById(*session->model.sid());
    } catch (...) {
      const QString error = exceptionText(std::current_exception());
      if (!self) co_return;
      // The form is not shown over a server that could not be read.
      _loadError = error;
      // The bare error is kept beside the finished sentence: labelForm() needs it to word the
      // failure in another language, and refreshBusy() keeps Save off while it is set.
      _failure->setText(_texts->commonError(error));
      _pages->setCurrentWidget(_failure);
      refreshBusy();
      co_return;
    }
    if (!self) co_return;
  }
  // A new server arrives here with no value. The model is loaded first because fromModel() copies
  // from it.
  session->model.load(server);
  fromModel();
  _pages->setCurrentIndex(2);
  // The form starts at its first field, the name, after the frame that shows the page (a new
  // server and one edited alike: the keys go to the form, not nowhere).
  QTimer::singleShot(0, field(EditField::name)->edit(),
                     [e = field(EditField::name)->edit()] { e->setFocus(Qt::OtherFocusReason); });
  refreshBusy();
}

// Adds the row for one field. The order of calls decides the place in the form, while the slot in
// _fields follows the enum. Each field needs its call, since fromModel(), applyKind() and
// assignMnemonics() go through all kEditFieldCount slots.
FormTextField* ServerEditPage::addText(EditField f, bool obscure, bool numeric) {
  FormTextField::Options options;
  options.obscureText = obscure;
  auto* w = new FormTextField(options, _form);
  w->edit()->setObjectName(QStringLiteral("serverEditField%1").arg(int(f)));
  // The hint merely asks an on-screen keyboard for digits; it does not stop other characters, so
  // checking them is left to the validator.
  if (numeric) w->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  _fields[size_t(f)] = w;
  _rows->addWidget(w);
  connect(w, &FormTextField::textEdited, this, [this, f](const QString& text) {
    _session->model.setText(f, text);
    changed();
  });
  return w;
}

// Makes a labelled dropdown whose label stays empty until labelCombo() names it. The returned
// combo stands for the whole row: _rowOf leads from it to the row widget that is shown or hidden.
QComboBox* ServerEditPage::addCombo(const QStringList& items, int current) {
  // The label above the dropdown, spaced as the text fields are.
  auto* row = new QWidget(_form);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 6, 0, 6);
  column->setSpacing(4);
  auto* combo = new QComboBox(row);
  // Long item texts do not widen the form: the list shows them whole when it opens.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(12);
  combo->addItems(items);
  combo->setCurrentIndex(current);
  auto* l = new QLabel(row);
  l->setWordWrap(true);
  // The buddy link does two jobs: the label's Alt letter moves the focus to the combo, and
  // labelRow() finds the label through it.
  l->setBuddy(combo);
  column->addWidget(l);
  column->addWidget(combo);
  _rows->addWidget(row);
  _rowOf.insert(combo, row);
  // The label is entered, not the combo, because a combo has no caption of its own to carry a
  // letter.
  _mnemonicTexts.append({l, QString()});
  return combo;
}

// Makes a checkbox row, with a greyed line below it if hinted. The start state is set before the
// caller connects to toggled, so it does not reach the model as an edit.
QCheckBox* ServerEditPage::addSwitch(bool hinted, bool on) {
  auto* row = new QWidget(_form);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(2);
  auto* box = new QCheckBox(row);
  box->setChecked(on);
  column->addWidget(box);
  if (hinted) {
    auto* h = new QLabel(row);
    h->setWordWrap(true);
    h->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(h);
    _hints.insert(box, h);
  }
  _rows->addWidget(row);
  _rowOf.insert(box, row);
  _mnemonicTexts.append({box, QString()});
  return box;
}

// A tile lies directly in the form and is its own row, so it gets no entry in _rowOf.
QPushButton* ServerEditPage::addTile(const QString& key) {
  auto* tile = new QPushButton(_form);
  tile->setObjectName(key);
  _rows->addWidget(tile);
  _mnemonicTexts.append({tile, QString()});
  return tile;
}

// Names a row through whichever widget carries its text: the button itself, or the label whose
// buddy is the given combo. The plain text is also stored, so assignMnemonics() can start afresh
// from it each time.
void ServerEditPage::labelRow(QWidget* w, const QString& label) {
  // A combo's letter sits on the label that names it. The text goes on at once, for a hidden
  // row too; assignMnemonics() gives the shown ones their letters.
  for (auto& [carrier, text] : _mnemonicTexts) {
    auto* l = qobject_cast<QLabel*>(carrier);
    if (carrier != w && !(l && l->buddy() == w)) continue;
    text = label;
    if (l) {
      l->setText(label);
    } else if (auto* b = qobject_cast<QAbstractButton*>(carrier)) {
      b->setText(label);
    }
  }
}

// Names a combo and rewrites its item texts in place. The shorter of the two lists sets the limit,
// so a combo must be created with as many blank items as it has texts, four for the TLS modes. An
// empty list leaves the items alone, as for charsets and templates.
void ServerEditPage::labelCombo(QComboBox* combo, const QString& label, const QStringList& items) {
  labelRow(combo, label);
  combo->setAccessibleName(label);
  // The items stay where they are, so the choice stays too.
  for (int i = 0; i < int(items.size()) && i < combo->count(); ++i) {
    combo->setItemText(i, items[i]);
  }
}

void ServerEditPage::labelSwitch(QCheckBox* box, const QString& label,
                                 const std::optional<QString>& hint) {
  labelRow(box, label);
  box->setToolTip(hint.value_or(QString()));
  // A switch made without a hint line has no entry, and the lookup gives null. A missing hint
  // clears both the tooltip and the line.
  if (QLabel* h = _hints.value(box)) h->setText(hint.value_or(QString()));
}

void ServerEditPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window it is shown in may have letters of its own.
  assignMnemonics();
}

void ServerEditPage::reveal(QWidget* w) {
  // Once the error lines just shown have their room, the field with its lines is scrolled to.
  QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(rowOf(w))] {
    if (!target) return;
    // Makes the layout settle now, so that the scrolling below works with the new row heights; 16
    // pixels are kept free above and below the row.
    _rows->activate();
    _scroll->ensureWidgetVisible(target, 0, 16);
  });
}

void ServerEditPage::showRow(QWidget* w, bool on) {
  rowOf(w)->setVisible(on);
}

// Creates the rows of every kind in their order on screen, which is also the order in which Alt
// letters are handed out. Combos listen to activated, which fires for a user's choice but not when
// code sets the index; checkboxes listen to toggled, which fires for both, so fromModel() relies
// on _filling to hold back changed().
void ServerEditPage::buildForm() {
  ServerEditModel& m = _session->model;
  // General rows.
  addText(EditField::name);
  addText(EditField::description);
  _active = addSwitch(false, true);
  connect(_active, &QCheckBox::toggled, this, [this](bool on) {
    _session->model.setActive(on);
    changed();
  });
  // Both tiles need a stored server's id, so a new server does not get them and later code tests
  // their pointers. Their handlers may dereference sid() for the same reason: server 7 opens
  // "/server/7/subscriptions".
  if (m.sid()) {
    _subscriptions = addTile(QStringLiteral("serverEditSubscriptions"));
    connect(_subscriptions, &QPushButton::clicked, this, [this] {
      if (Router* r = Router::of(this)) {
        detach(r->push(QStringLiteral("/server/%1/subscriptions").arg(*_session->model.sid())),
               QStringLiteral("subscriptions"));
      }
    });
    // The request goes to the uplink's outbound with the next exchange (FTN servers only).
    _fileRequest = addTile(QStringLiteral("server-file-request"));
    connect(_fileRequest, &QPushButton::clicked, this, [this] {
      detach(showFileRequestDialog(this, _scope, *_session->model.sid(), Router::of(this)),
             QStringLiteral("file request"));
    });
  }
  auto* kinds = new QWidget(_form);
  auto* kindRow = new QHBoxLayout(kinds);
  kindRow->setContentsMargins(0, 0, 0, 0);
  kindRow->setSpacing(0);
  _kindGroup = new QButtonGroup(this);
  // The button's id doubles as the ServerKind value: 0 is FTN, 1 NNTP and 2 IMAP, as labelForm()
  // names them. The group is exclusive by default, so checking one button unchecks the others.
  for (int i = 0; i < 3; ++i) {
    auto* b = new QPushButton(kinds);
    b->setObjectName(QStringLiteral("serverEditKind%1").arg(i));
    b->setCheckable(true);
    _kindGroup->addButton(b, i);
    kindRow->addWidget(b);
    _kinds[size_t(i)] = b;
  }
  kindRow->addStretch(1);
  _rows->addWidget(kinds);
  // idClicked comes from clicks alone, so applyKind() can check a button without ending up here
  // again.
  connect(_kindGroup, &QButtonGroup::idClicked, this, [this](int id) {
    _session->model.setKind(ServerKind(id));
    applyKind();
    changed();
  });

  // Connection rows.
  addText(EditField::host);
  addText(EditField::port, false, true);
  // Three blank items, named later by labelForm(). The index is the stored value: picking the
  // third item gives AddressFamilyPolicy(2), which is labelled as forcing IPv4.
  _addressFamily = addCombo(QStringList(3, QString()), 0);
  connect(_addressFamily, &QComboBox::activated, this, [this](int i) {
    _session->model.setAddressFamily(AddressFamilyPolicy(i));
    changed();
  });
  _tls = addCombo(QStringList(4, QString()), 0);
  connect(_tls, &QComboBox::activated, this, [this](int i) {
    _session->model.setTlsMode(TlsMode(i));
    changed();
  });
  _newsCharset = addCombo(ServerEditModel::charsetChoices(), 0);
  // Charsets are stored by name and not by index, so the item text itself goes to the model; these
  // texts are not translated.
  connect(_newsCharset, &QComboBox::activated, this, [this](int) {
    _session->model.setNewsCharset(_newsCharset->currentText());
    changed();
  });
  addText(EditField::username);
  addText(EditField::password, true);
  addText(EditField::certPin);

  // FTN rows.
  addText(EditField::pktPassword, true);
  addText(EditField::areafixPassword, true);
  addText(EditField::areafixRobot);
  addText(EditField::ownAddress);
  addText(EditField::akas);
  addText(EditField::uplink);
  // Your name: among the FTN rows, and the last connection row of the other kinds (the FTN
  // rows between are hidden there).
  addText(EditField::yourName);
  addText(EditField::location);
  // As with the other rows, the start value holds just until fromModel() puts the model's own in
  // its place.
  _ftnCharset = addCombo(ServerEditModel::charsetChoices(),
                         int(ServerEditModel::charsetChoices().indexOf(u"CP866"_qs)));
  connect(_ftnCharset, &QComboBox::activated, this, [this](int) {
    _session->model.setFtnCharset(_ftnCharset->currentText());
    changed();
  });
  _dialect = addCombo(QStringList(8, QString()), 0);
  connect(_dialect, &QComboBox::activated, this, [this](int i) {
    _session->model.setTosserDialect(TosserDialect(i));
    changed();
  });
  _packBundles = addSwitch(true, true);
  connect(_packBundles, &QCheckBox::toggled, this, [this](bool on) {
    _session->model.setPackBundles(on);
    changed();
  });
  _answerPing = addSwitch(true, false);
  connect(_answerPing, &QCheckBox::toggled, this, [this](bool on) {
    _session->model.setAnswerPing(on);
    changed();
  });
  _returnReceipts = addSwitch(true, true);
  _returnReceipts->setObjectName(QStringLiteral("server-return-receipts"));
  connect(_returnReceipts, &QCheckBox::toggled, this, [this](bool on) {
    _session->model.setReturnReceipts(on);
    changed();
  });
  _readConfirmations = addCombo(QStringList(3, QString()), 1);
  _readConfirmations->setObjectName(QStringLiteral("server-read-confirmations"));
  connect(_readConfirmations, &QComboBox::activated, this, [this](int i) {
    _session->model.setReadConfirmations(ReadConfirmationMode(i));
    changed();
  });

  // Composer rows.
  _template = addCombo({}, 0);
  _template->setObjectName(QStringLiteral("server-edit-template"));
  // The item's data is stored, not its index, because the list is rebuilt when templates or
  // language change and an index could then mean another template.
  connect(_template, &QComboBox::activated, this, [this](int i) {
    _session->model.chooseTemplate(_template->itemData(i).toInt());
    changed();
  });
  _manageTemplates = addTile(QStringLiteral("server-edit-manage-templates"));
  connect(_manageTemplates, &QPushButton::clicked, this, [this] {
    if (Router* r = Router::of(this)) {
      detach(r->push(QStringLiteral("/settings/templates")), QStringLiteral("templates"));
    }
  });

  // Schedule and retention rows.
  _schedule = addCombo(QStringList(3, QString()), 0);
  connect(_schedule, &QComboBox::activated, this, [this](int i) {
    _session->model.setScheduleMode(ServerScheduleMode(i));
    // Asks the model again which fields are shown, since the schedule mode has changed.
    applyKind();
    changed();
  });
  addText(EditField::scheduleMinutes, false, true);
  addText(EditField::keepDays, false, true);
  addText(EditField::keepCount, false, true);

  // The rows keep their heights; the room below the last one stays empty.
  _rows->addStretch(1);
}

// Puts all texts that do not depend on the kind into the widgets, and ends with applyKind() for
// the rest. It runs at construction and after each change of language, so it must not touch what
// was typed or chosen.
void ServerEditPage::labelForm() {
  const AppLocalizations& t = *_texts;
  _header->setTitle(_session->model.sid() ? t.serverEditTitleEdit() : t.serverEditTitleNew());
  // Reads the title back from the header, so the title has to be set first.
  _scroll->setAccessibleName(_title->text());
  _delete->setToolTip(commonDelete(t));
  _delete->setAccessibleName(commonDelete(t));
  _save->setText(t.commonSave());
  _save->setShortcut(QKeySequence::Save);  // a button's text replaces its shortcut
  _save->setToolTip(t.commonSave());
  _save->setAccessibleName(t.commonSave());
  _guard->setTexts({t.serverEditUnsavedTitle(), t.serverEditUnsavedBody(), t.commonSave()});
  if (_loadError) _failure->setText(t.commonError(*_loadError));

  labelSwitch(_active, t.serverEditActive(), std::nullopt);
  // The two tiles exist for a stored server only.
  if (_subscriptions) labelRow(_subscriptions, t.serverEditSubscriptions());
  if (_fileRequest) labelRow(_fileRequest, t.fileRequestTitle());
  // Listed in the order of the ServerKind values, because the index picks the button.
  const std::array<QString, 3> kindTexts{t.serverEditKindFtn(), t.serverEditKindNntp(),
                                         t.serverEditKindImap()};
  for (int i = 0; i < 3; ++i) _kinds[size_t(i)]->setText(kindTexts[size_t(i)]);
  labelCombo(_addressFamily, t.serverEditAddressFamily(),
             {t.serverEditAddressFamilyAuto(), t.serverEditAddressFamilyPreferIpv6(),
              t.serverEditAddressFamilyForceIpv4()});
  labelCombo(_tls, t.serverEditTlsMode(),
             {t.serverEditTlsModeAuto(), t.serverEditTlsModeImplicit(),
              t.serverEditTlsModeStarttls(), t.serverEditTlsModePlain()});
  labelCombo(_newsCharset, t.defaultCharsetLabel(), {});
  labelCombo(_ftnCharset, t.defaultCharsetLabel(), {});
  labelCombo(_dialect, t.serverEditTosserDialect(),
             {t.serverEditTosserDialectAuto(), t.serverEditTosserDialectHpt(),
              t.serverEditTosserDialectFsc0057(), t.serverEditTosserDialectFmail(),
              t.serverEditTosserDialectDbridge(), t.serverEditTosserDialectFastecho(),
              t.serverEditTosserDialectConfmgr(), t.serverEditTosserDialectSbbsecho()});
  _dialect->setToolTip(t.serverEditTosserDialectHint());
  labelSwitch(_packBundles, t.serverEditPackBundles(), t.serverEditPackBundlesHint());
  labelSwitch(_answerPing, t.serverEditAnswerPing(), t.serverEditAnswerPingHint());
  labelSwitch(_returnReceipts, t.serverEditReturnReceipts(), t.serverEditReturnReceiptsHint());
  labelCombo(_readConfirmations, t.serverEditReadConfirmations(),
             {t.readConfirmationNever(), t.readConfirmationAsk(), t.readConfirmationAlways()});
  _readConfirmations->setToolTip(t.serverEditReadConfirmationsHint());
  labelCombo(_template, t.serverEditTemplate(), {});
  labelRow(_manageTemplates, t.serverEditManageTemplates());
  labelCombo(
      _schedule, t.serverEditScheduleMode(),
      {t.serverEditScheduleGlobal(), t.serverEditScheduleCustom(), t.serverEditScheduleOff()});

  // The fields' labels and helpers that do not depend on the kind.
  const auto set = [this](EditField f, const QString& label, std::optional<QString> helper = {}) {
    field(f)->setLabel(label);
    // A field without a helper here keeps the one it has: the line under the packet password
    // belongs to changed().
    if (helper) field(f)->setHelper(helper);
  };
  set(EditField::name, t.serverEditName());
  set(EditField::description, t.serverEditDescription());
  set(EditField::port, t.serverEditPort());
  set(EditField::certPin, t.serverEditCertPin());
  set(EditField::areafixPassword, t.serverEditAreafixPassword());
  set(EditField::areafixRobot, t.serverEditAreafixRobot(), t.serverEditAreafixRobotHint());
  set(EditField::ownAddress, t.serverEditOurAddress(), t.ftnAddressDomainHint());
  set(EditField::akas, t.akasLabel());
  set(EditField::uplink, t.serverEditUplink());
  set(EditField::yourName, t.yourNameFromLineLabel());
  set(EditField::location, t.serverEditLocation(), t.serverEditLocationHint());
  set(EditField::scheduleMinutes, t.serverEditScheduleMinutes(), t.serverEditScheduleMinutesHint());
  set(EditField::keepDays, t.serverEditKeepDays(), t.serverEditRetentionHint());
  set(EditField::keepCount, t.serverEditKeepCount(), t.serverEditRetentionHint());
  set(EditField::pktPassword, t.serverEditPktPassword());
  // The labels, rules and tips that follow the kind, and the letters of the shown rows.
  applyKind();
}

// Switches the page to the current language. The new texts are stored first, as all the calls
// after that read them, and the actions get them too for their later questions and messages.
void ServerEditPage::relabel() {
  _texts = &uiTexts(_scope);
  _session->actions.setTexts(*_texts);
  labelForm();
  // labelForm() leaves the template items alone, and their texts also depend on the language, so
  // the list is built anew.
  fillTemplateChoice();
  // The warning under the packet password follows the language too.
  changed();
}

bool ServerEditPage::rowShown(QWidget* w) const {
  // isHidden() asks whether the row itself was hidden. isVisible() would also say no for each row
  // while the page is not on screen.
  return !rowOf(w)->isHidden();
}

// Fits the form to the model's kind: labels, shown rows, validators and tips. It writes plain
// labels, so handing out the Alt letters has to come last.
void ServerEditPage::applyKind() {
  const AppLocalizations& t = *_texts;
  const ServerEditModel& m = _session->model;
  const ServerKind kind = m.kind();
  const bool ftn = kind == ServerKind::ftn, nntp = kind == ServerKind::nntp;
  field(EditField::host)
      ->setLabel(ftn    ? t.binkpHostLabel()
                 : nntp ? t.serverEditHostNntp()
                        : t.serverEditHostImap());
  field(EditField::username)
      ->setLabel(nntp ? t.serverEditUsernameAnonymous() : t.serverEditUsername());
  field(EditField::password)->setLabel(ftn ? t.sessionPasswordLabel() : t.commonPassword());
  // The validators are renewed along with the rows, because the rules for a field come from the
  // model in its present state and their messages from the present language.
  for (int i = 0; i < kEditFieldCount; ++i) {
    const auto f = EditField(i);
    showRow(field(f), m.isShown(f));
    field(f)->setValidator(m.validatorFor(f, t));
  }
  showRow(_tls, nntp);
  showRow(_newsCharset, nntp);
  for (QWidget* w :
       {static_cast<QWidget*>(_ftnCharset), static_cast<QWidget*>(_dialect),
        static_cast<QWidget*>(_packBundles), static_cast<QWidget*>(_answerPing),
        static_cast<QWidget*>(_returnReceipts), static_cast<QWidget*>(_readConfirmations)}) {
    showRow(w, ftn);
  }
  if (_fileRequest) showRow(_fileRequest, ftn);
  for (int i = 0; i < 3; ++i) {
    _kinds[size_t(i)]->setChecked(int(kind) == i);
    // The kind can be chosen for a new server but not changed on a stored one.
    _kinds[size_t(i)]->setEnabled(m.isNew());
  }
  if (_subscriptions) {
    _subscriptions->setToolTip(ftn    ? t.serverEditSubscriptionsHintFtn()
                               : nntp ? t.serverEditSubscriptionsHintNntp()
                                      : t.serverEditSubscriptionsHintImap());
  }
  assignMnemonics();
}

void ServerEditPage::assignMnemonics() {
  // Alt and a letter reaches one row only: the shown rows take their letters in form order,
  // each the first of its text that no row above took. The text fields are placed among the
  // others by their position in the form.
  QString taken;
  // Inside the main window its menu bar keeps its letters.
  if (QWidget* w = window(); w && w != this) {
    for (QMenuBar* bar : w->findChildren<QMenuBar*>()) {
      // The letters of a hidden menu bar are free for the form.
      if (!bar->isVisible()) continue;
      for (QAction* a : bar->actions()) {
        const QKeySequence key = QKeySequence::mnemonic(a->text());
        // An action text of "&File" gives Alt+F; the key without its modifier is F, so "f" is
        // added to the taken letters.
        if (!key.isEmpty()) taken += QKeySequence(key[0].key()).toString().toLower();
      }
    }
  }
  QList<std::pair<QWidget*, QString>> rows = _mnemonicTexts;
  for (int i = 0; i < kEditFieldCount; ++i) rows.append({field(EditField(i)), QString()});
  // Climbs from a widget to the row that holds it, the direct child of the form: a combo's label
  // leads to its row widget, a tile to itself. The widget must lie inside the form, because the
  // climb ends only there.
  const auto rowIn = [this](QWidget* w) {
    QWidget* row = w;
    while (row->parentWidget() != _form) row = row->parentWidget();
    return row;
  };
  // The list starts with switches, combos and tiles, and the text fields are appended. Sorting by
  // layout position mixes them: name is at 0, description at 1 and the active switch at 2, though
  // the switch came first in the list.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
    return _rows->indexOf(rowIn(a.first)) < _rows->indexOf(rowIn(b.first));
  });
  for (const auto& [w, text] : rows) {
    // Hidden rows use up no letters, so letters are handed out again each time the kind changes
    // the shown rows.
    if (rowIn(w)->isHidden()) continue;
    if (auto* f = qobject_cast<FormTextField*>(w)) {
      f->setLabel(withMnemonicEscaped(f->label(), &taken));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
      l->setText(withMnemonicEscaped(text, &taken));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      b->setText(withMnemonicEscaped(text, &taken));
    }
  }
}

// Copies the whole model into the widgets. Meanwhile _filling makes changed() return at once, so a
// half-filled form does not reach the guard or the buttons; the flag is dropped before the final
// changed(), which would otherwise do nothing.
void ServerEditPage::fromModel() {
  const ServerEditModel& m = _session->model;
  _filling = true;
  for (int i = 0; i < kEditFieldCount; ++i) {
    const auto f = EditField(i);
    // Equal text is left alone: setting it again would move the cursor of a field in use, and this
    // also runs when the templates change.
    if (field(f)->text() != m.text(f)) field(f)->setText(m.text(f));
  }
  _active->setChecked(m.active());
  _addressFamily->setCurrentIndex(choiceIndex(m.addressFamily()));
  _tls->setCurrentIndex(choiceIndex(m.tlsMode()));
  // In a list that cannot be edited this selects the item of that name, and leaves the choice as
  // it is if there is none.
  _newsCharset->setCurrentText(m.newsCharset());
  _ftnCharset->setCurrentText(m.ftnCharset());
  _dialect->setCurrentIndex(choiceIndex(m.tosserDialect()));
  _packBundles->setChecked(m.packBundles());
  _answerPing->setChecked(m.answerPing());
  _returnReceipts->setChecked(m.returnReceipts());
  _readConfirmations->setCurrentIndex(choiceIndex(m.readConfirmations()));
  _schedule->setCurrentIndex(choiceIndex(m.scheduleMode()));
  fillTemplateChoice();
  _filling = false;
  applyKind();
  changed();
}

// Rebuilds the template list from the model and the loaded templates. Clearing and adding items do
// not fire activated, so the model's choice is not overwritten.
void ServerEditPage::fillTemplateChoice() {
  const ServerEditModel& m = _session->model;
  _template->clear();
  for (const TemplateItem& item : m.templateItems(_templates, *_texts)) {
    _template->addItem(item.text, item.value);
  }
  // findData() gives -1 when the value is not in the list; the maximum with 0 then selects the
  // first item.
  _template->setCurrentIndex(std::max(0, _template->findData(m.templateDropdownValue(_templates))));
}

// Runs after each edit and brings everything derived from the model up to date: the password
// warning, the guard's unsaved state and the buttons.
void ServerEditPage::changed() {
  if (_filling) return;
  const ServerEditModel& m = _session->model;
  field(EditField::pktPassword)
      ->setHelper(m.showsPktPasswordWarning() ? std::optional(_texts->pktPasswordReuseWarning())
                                              : std::nullopt,
                  true);
  if (_guard) _guard->setDirty(m.edited());
  refreshBusy();
}

// Derives the buttons and the guard's busy state from the session, so it can be called at any time
// and in any order with other updates.
void ServerEditPage::refreshBusy() {
  const bool saving = _session->actions.saving();
  // After a failed load the form holds nothing of the stored server, so saving stays off even when
  // no save is running.
  _save->setEnabled(!saving && !_loadError);
  _save->setIcon(
      saving ? QIcon::fromTheme(QStringLiteral("process-working"), appIcon(AppIcon::refresh))
             : appIcon(AppIcon::save));
  // Needs both an id and a loaded record: the button stays away for a new server, during the load
  // and after a failed one.
  _delete->setVisible(_session->model.sid() && _session->model.loaded().has_value());
  _delete->setEnabled(!saving);
  if (_guard) _guard->setBusy(saving);
}

void ServerEditPage::save() {
  std::shared_ptr<Session> session = _session;
  // The session is a parameter and not a capture, because parameters are copied into the coroutine
  // frame while captures end with the lambda object. This copy keeps model, port and actions alive
  // until the save is over.
  auto run = [](std::shared_ptr<Session> s) -> QCoro::Task<> { co_await s->actions.save(); };
  detach(run(session), QStringLiteral("server save"));
  // The save has already run up to its first wait, so saving() tells here whether it is still
  // under way.
  refreshBusy();
}

void ServerEditPage::remove() {
  std::shared_ptr<Session> session = _session;
  // Holds the session in the same way as save(), so a delete can run to its end even if the page
  // closes first.
  auto run = [](std::shared_ptr<Session> s) -> QCoro::Task<> { co_await s->actions.remove(); };
  detach(run(session), QStringLiteral("server delete"));
}

}  // namespace lw
