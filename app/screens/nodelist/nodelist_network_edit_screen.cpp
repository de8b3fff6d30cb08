/*
 * Builds the form on which a nodelist network is added or edited, and runs the flows that store,
 * remove, import, reinstall and share it. The constructor only lays out widgets; load() then reads
 * the stored row, fill() puts it into the fields, and the form replaces the waiting page.
 * formValues() is the one way out of the widgets: _shown keeps its result as the baseline,
 * edited() compares against it, and save() stores it. The flows are coroutines on a screen that
 * may be destroyed while they wait, so they hold a QPointer to it and test that before they touch
 * a member again. _busy keeps saving and reinstalling from overlapping, and _network holds the
 * last row read.
 */
#include "app/screens/nodelist/nodelist_network_edit_screen.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/nodelist/nodelist_platform.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/editor_page_header.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_storage.h"
#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_card_logic.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/nodelist/nodelist_network_form.h"
#include "backend/providers/async_providers.h"
#include "core/charset/charset_registry.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"
#include "nodelist/service.h"

namespace lw {

namespace {
namespace nodelist_network_edit_screen_detail {

// Where the outcome of a flow is shown: the message area nearest above the view.
void notify(QWidget* context, const QString& text) {
  if (SnackBarHost* host = SnackBarHost::of(context)) host->showMessage(text);
}

// The result is empty while the provider has no list to give. A duplicate domain then passes the
// field's check, and it is the StateError caught in save() that reports it.
QStringList existingDomains(WidgetWatch& watch) {
  QStringList out;
  // Held: the pointer reads into the value read.
  const auto read = watch.read(nodelistNetworksProvider);
  if (const auto* networks = read.valueOrNull())
    for (const NodelistNetwork& n : *networks) out.append(n.domain());
  return out;
}

QString resetTooltip(const AppLocalizations& texts) {
  // The catalogue names the distribution host the program ships with; a build that sets another
  // one names that.
  QString text = texts.nodelistUrlReset();
  // A plain text replacement: a translation that does not contain this host literally keeps its
  // wording unchanged.
  text.replace(QStringLiteral("nodelists.larkwing.app"), nodelistDefaultHost());
  return text;
}

}  // namespace nodelist_network_edit_screen_detail
}  // namespace

using namespace nodelist_network_edit_screen_detail;

// Imports in up to two rounds: the first without force, and a second one with force only if the
// refusals are not hard and the user agrees. The domain, bytes and file name are taken by value,
// so they live in the coroutine's frame and are still there for the second round.
QCoro::Task<> importNodelistFile(QWidget* context, ProviderContainer& scope, QString domain,
                                 QByteArray bytes, QString fileName,
                                 std::optional<QDateTime> modified) {
  // The widget may be destroyed during any of the awaits below. The pointer then turns null and
  // the flow ends without a message.
  QPointer<QWidget> view(context);
  const std::shared_ptr<NodelistService> service = scope.read(nodelistServiceProvider);
  if (!service) co_return;
  const AppLocalizations& texts = uiTexts(scope);
  auto importing = service->importBytes(domain, bytes, fileName, modified);
  NodelistInstallResult result = co_await importing;
  if (!view) co_return;
  // A result that is neither installed nor has refusals skips this block and goes straight to the
  // outcome text below.
  if (!result.installed && !result.refusals.isEmpty()) {
    const QString reasons = nodelistReasonsText(texts, result.refusals);
    // A hard refusal is reported and ends the flow; the question whether to install anyway is
    // asked only for the softer ones.
    if (result.hardRefusal()) {
      notify(view, texts.nodelistImportRefused(reasons));
      co_return;
    }
    // Every argument is a local: a temporary in a co_await expression is not safe with GCC 12.
    const QString label = texts.nodelistInstallAnyway();
    const QString title = texts.nodelistImportWarningsTitle();
    const ConfirmOptions options{.body = texts.nodelistImportWarningsBody(reasons)};
    auto asking = confirm(view, label, title, options);
    const bool force = co_await asking;
    if (!force || !view) co_return;
    // The same bytes again, now with the force flag set. Its result replaces the first one, so the
    // message below speaks of the second attempt, and the question is not asked twice.
    auto forcedImport = service->importBytes(domain, bytes, fileName, modified, true);
    result = co_await forcedImport;
  }
  if (!view) co_return;
  // No text means there is nothing to tell, and the flow ends silently.
  if (const std::optional<QString> text = nodelistInstallOutcome(texts, result, domain, true))
    notify(view, *text);
}

// Builds the whole form once, for a new and for an existing network alike; what differs is decided
// by isNew() and later by load(). No stored data is read into the fields here, so the values set
// below are the starting values of a new network.
NodelistNetworkEditScreen::NodelistNetworkEditScreen(ProviderContainer& scope,
                                                     std::optional<QString> domain, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)),
      _domain(std::move(domain)) {
  setObjectName(QStringLiteral("nodelistNetworkEditScreen"));
  const AppLocalizations& t = *_texts;
  setWindowTitle(title());

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(0, 0, 0, 0);
  _header = new EditorPageHeader(title(), content);
  _save = new QToolButton(_header);
  _save->setObjectName(QStringLiteral("nodelistSave"));
  _save->setIcon(appIcon(AppIcon::save));
  _save->setText(withMnemonic(t.commonSave()));
  _save->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _save->setAccessibleName(t.commonSave());
  _save->setShortcut(QKeySequence::Save);
  // A slot cannot await, so the task is detached. The buttons of the network rows further down
  // start their flows in the same way.
  connect(_save, &QToolButton::clicked, this,
          [this] { detach(save(), QStringLiteral("nodelist network save")); });
  _header->addButton(_save);
  outer->addWidget(_header);

  // The order of the pages matters: index 0 is the waiting label, index 1 the form that load()
  // switches to by number.
  _pages = new QStackedWidget(content);
  auto* waiting = new QLabel(QStringLiteral("\u2026"), _pages);
  waiting->setAlignment(Qt::AlignCenter);
  _pages->addWidget(waiting);
  _scroll = new QScrollArea(_pages);
  _scroll->setAccessibleName(title());
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  auto* form = new QWidget(_scroll);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(10);

  _domainField = new FormTextField({.label = t.nodelistDomainLabel(),
                                    .hint = t.nodelistDomainHint(),
                                    .validator =
                                        [this](const QString& text) {
                                          // The list of domains is read anew at each validation,
                                          // so a network added while the form is open counts as
                                          // taken.
                                          return nodelistDomainError(*_texts, text, isNew(),
                                                                     existingDomains(*_watch));
                                        }},
                                   form);
  _domainField->setObjectName(QStringLiteral("nodelistDomain"));
  // The domain is the key by which the row is read, reinstalled and deleted, so it can be typed
  // only while the network is new.
  _domainField->edit()->setEnabled(isNew());
  // Offers an address that follows the domain while it is typed. The handler uses _urlField, which
  // is created further down; that works because nothing in the constructor changes the domain's
  // text. fill() does change it, but for an existing network the isNew() test stops the handler.
  connect(_domainField->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!isNew() || _sourceKind != NodelistSourceKind::url) return;
    if (const std::optional<QString> url = nodelistAutofilledUrl(text, _urlField->text()))
      _urlField->setText(*url);
  });
  column->addWidget(_domainField);

  _nameField = new FormTextField({.label = t.nodelistNetworkName()}, form);
  _nameField->setObjectName(QStringLiteral("nodelistName"));
  column->addWidget(_nameField);

  _zoneField = new FormTextField(
      {.label = t.nodelistDefaultZoneLabel(),
       .validator = [this](const QString& text) { return nodelistZoneError(*_texts, text); }},
      form);
  _zoneField->setObjectName(QStringLiteral("nodelistZone"));
  _zoneField->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  // Starting value for a new network. It is part of the baseline that load() records, so a form
  // left untouched with "2" in this field does not count as edited. For an existing network fill()
  // overwrites it.
  _zoneField->setText(QStringLiteral("2"));
  column->addWidget(_zoneField);

  _charsetLabel = new QLabel(t.nodelistCharsetLabel(), form);
  column->addWidget(_charsetLabel);
  _charset = new QComboBox(form);
  _charset->setObjectName(QStringLiteral("nodelistCharset"));
  _charset->setAccessibleName(t.nodelistCharsetLabel());
  _charset->addItems(CharsetCodecRegistry::standard().canonicalNames());
  // The same name that formValues() falls back to when the box has no current text.
  _charset->setCurrentText(QStringLiteral("CP437"));
  _charsetLabel->setBuddy(_charset);
  column->addWidget(_charset);

  _sourceLabel = new QLabel(t.nodelistSourceLabel(), form);
  column->addWidget(_sourceLabel);
  auto* sourceRow = new QHBoxLayout;
  sourceRow->setSpacing(0);
  _urlSource = new QPushButton(t.nodelistSourceUrl(), form);
  _urlSource->setObjectName(QStringLiteral("nodelistSourceUrl"));
  _fileSource = new QPushButton(t.nodelistSourceFile(), form);
  _fileSource->setObjectName(QStringLiteral("nodelistSourceFile"));
  // A button group is exclusive by default, so checking one of the two source buttons unchecks the
  // other.
  auto* sourceGroup = new QButtonGroup(this);
  for (QPushButton* b : {_urlSource, _fileSource}) {
    b->setCheckable(true);
    sourceGroup->addButton(b);
    sourceRow->addWidget(b);
  }
  sourceRow->addStretch(1);
  _urlSource->setChecked(true);
  connect(_urlSource, &QPushButton::clicked, this,
          [this] { setSourceKind(NodelistSourceKind::url); });
  connect(_fileSource, &QPushButton::clicked, this,
          [this] { setSourceKind(NodelistSourceKind::file); });
  column->addLayout(sourceRow);

  _urlRow = new QWidget(form);
  auto* urlColumn = new QVBoxLayout(_urlRow);
  urlColumn->setContentsMargins(0, 0, 0, 0);
  auto* urlLine = new QHBoxLayout;
  _urlField =
      new FormTextField({.label = t.nodelistUrlLabel(),
                         .validator = [this](const QString& text) -> std::optional<QString> {
                           // With a file as the source the address row is hidden. Checking it all
                           // the same would let save() fail over an error the user cannot see.
                           if (_sourceKind != NodelistSourceKind::url) return std::nullopt;
                           return nodelistUrlError(*_texts, text);
                         }},
                        _urlRow);
  _urlField->setObjectName(QStringLiteral("nodelistUrl"));
  _urlField->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
  urlLine->addWidget(_urlField, 1);
  _urlReset = new QToolButton(_urlRow);
  _urlReset->setObjectName(QStringLiteral("nodelistUrlReset"));
  _urlReset->setIcon(appIcon(AppIcon::refresh));
  _urlReset->setToolTip(resetTooltip(t));
  _urlReset->setAccessibleName(resetTooltip(t));
  // Works from the normalized domain, and leaves the address alone when the domain field does not
  // hold a usable one.
  connect(_urlReset, &QToolButton::clicked, this, [this] {
    if (const std::optional<QString> domain =
            NodelistNetwork::normalizeDomain(_domainField->text()))
      _urlField->setText(NodelistNetwork::defaultSourceUrl(*domain));
  });
  urlLine->addWidget(_urlReset, 0, Qt::AlignVCenter);
  urlColumn->addLayout(urlLine);
  _autoUpdate = new QCheckBox(t.nodelistAutoUpdate(), _urlRow);
  _autoUpdate->setObjectName(QStringLiteral("nodelistAutoUpdate"));
  _autoUpdate->setChecked(true);
  urlColumn->addWidget(_autoUpdate);
  _acceptCrc = new QCheckBox(t.nodelistAcceptCrcMismatch(), _urlRow);
  _acceptCrc->setObjectName(QStringLiteral("nodelistAcceptCrc"));
  urlColumn->addWidget(_acceptCrc);
  column->addWidget(_urlRow);

  _enabled = new QCheckBox(t.nodelistEnabled(), form);
  _enabled->setObjectName(QStringLiteral("nodelistEnabled"));
  _enabled->setChecked(true);
  column->addWidget(_enabled);

  _networkRows = new QWidget(form);
  auto* rows = new QVBoxLayout(_networkRows);
  rows->setContentsMargins(0, 0, 0, 0);
  auto* divider = new QFrame(_networkRows);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  rows->addWidget(divider);
  // Makes one flat, left-aligned button and appends it to the network rows, so the order of the
  // calls below is the order on the screen.
  const auto rowButton = [this, rows](const QString& text, const QString& name, QIcon icon) {
    auto* b = new QPushButton(icon, withMnemonic(text), _networkRows);
    b->setObjectName(name);
    b->setFlat(true);
    b->setStyleSheet(QStringLiteral("text-align: left; padding: 6px;"));
    rows->addWidget(b);
    return b;
  };
  _import =
      rowButton(t.nodelistImportFile(), QStringLiteral("nodelistImport"), appIcon(AppIcon::file));
  connect(_import, &QPushButton::clicked, this,
          [this] { detach(importFile(), QStringLiteral("nodelist import")); });
  _reinstall = rowButton(t.nodelistReinstallBundled(), QStringLiteral("nodelistReinstall"),
                         appIcon(AppIcon::download));
  connect(_reinstall, &QPushButton::clicked, this,
          [this] { detach(reinstallBundled(), QStringLiteral("nodelist reinstall")); });
  _share =
      rowButton(t.nodelistShareFile(), QStringLiteral("nodelistShare"), appIcon(AppIcon::document));
  connect(_share, &QPushButton::clicked, this,
          [this] { detach(shareFile(), QStringLiteral("nodelist share")); });
  _remove = rowButton(t.nodelistRemoveNetwork(), QStringLiteral("nodelistRemove"),
                      appIcon(AppIcon::remove));
  connect(_remove, &QPushButton::clicked, this,
          [this] { detach(removeNetwork(), QStringLiteral("nodelist remove")); });
  // These actions need a stored network. For a new one the rows stay hidden, since only fill() and
  // reloadRow() lead to showNetworkRows().
  _networkRows->hide();
  column->addWidget(_networkRows);
  column->addStretch(1);
  _scroll->setWidget(form);
  _pages->addWidget(_scroll);
  outer->addWidget(_pages, 1);
  // Escape, Close and the window's close leave the form alone; with edits they ask first.
  _guard = new UnsavedChangesGuard(
      content, {t.serverEditUnsavedTitle(), t.unsavedChangesBody(), t.commonSave()},
      [this]() { return save(); }, nullptr, this);
  page->addWidget(_guard);
  _messages = new SnackBarHost(this);
  // Connected only now because followEdits() uses _guard, which has just been created. The
  // starting values set further up therefore change the fields without calling it.
  for (FormTextField* f : {_domainField, _nameField, _zoneField, _urlField})
    connect(f->edit(), &QLineEdit::textChanged, this, [this] { followEdits(); });
  connect(_charset, &QComboBox::currentTextChanged, this, [this] { followEdits(); });
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           _urlSource, _fileSource, _autoUpdate, _acceptCrc, _enabled})
    connect(b, &QAbstractButton::toggled, this, [this] { followEdits(); });

  // The tab order is a chain of pairs. A field put between two others needs the link of its
  // neighbours split in two, or the Tab key passes it by.
  setTabOrder(_domainField->edit(), _nameField->edit());
  setTabOrder(_nameField->edit(), _zoneField->edit());
  setTabOrder(_zoneField->edit(), _charset);
  setTabOrder(_charset, _urlSource);
  setTabOrder(_urlSource, _fileSource);
  setTabOrder(_fileSource, _urlField->edit());
  setTabOrder(_urlField->edit(), _urlReset);
  setTabOrder(_urlReset, _autoUpdate);
  setTabOrder(_autoUpdate, _acceptCrc);
  setTabOrder(_acceptCrc, _enabled);

  // Another language relabels the form; what was typed stays in its fields.
  _watch->watch<QString>(uiLocaleProvider, [this](const QString&) { relabel(); });
  // Keeps the networks' list current for the domain check.
  _watch->watch<AsyncValue<QList<NodelistNetwork>>>(
      nodelistNetworksProvider, [](const AsyncValue<QList<NodelistNetwork>>&) {});
  // After the constructor, so that whoever made the screen hears a missing network close it.
  QTimer::singleShot(0, this, [this] { detach(load(), QStringLiteral("nodelist network load")); });
}

// Depends on _domain, the domain the screen was opened with, and not on what the field holds, so
// the title does not change while a domain is typed.
QString NodelistNetworkEditScreen::title() const {
  return _domain ? _texts->nodelistEditTitle() : _texts->nodelistNewTitle();
}

// Runs when the interface language changes. A widget with a translated text that is added to the
// constructor needs its line here too, or it keeps the old language until the screen is opened
// again.
void NodelistNetworkEditScreen::relabel() {
  // Has to come first: title() and the validators of the fields read their texts through this
  // pointer.
  _texts = &uiTexts(_scope);
  const AppLocalizations& t = *_texts;
  setWindowTitle(title());
  _header->setTitle(title());
  _scroll->setAccessibleName(title());
  _save->setText(withMnemonic(t.commonSave()));
  _save->setShortcut(QKeySequence::Save);  // a button's text replaces its shortcut
  _save->setAccessibleName(t.commonSave());
  _domainField->setLabel(withMnemonic(t.nodelistDomainLabel()));
  _domainField->edit()->setPlaceholderText(t.nodelistDomainHint());
  _nameField->setLabel(withMnemonic(t.nodelistNetworkName()));
  _zoneField->setLabel(withMnemonic(t.nodelistDefaultZoneLabel()));
  _charsetLabel->setText(t.nodelistCharsetLabel());
  _charset->setAccessibleName(t.nodelistCharsetLabel());
  _sourceLabel->setText(t.nodelistSourceLabel());
  _urlSource->setText(t.nodelistSourceUrl());
  _fileSource->setText(t.nodelistSourceFile());
  _urlField->setLabel(withMnemonic(t.nodelistUrlLabel()));
  _urlReset->setToolTip(resetTooltip(t));
  _urlReset->setAccessibleName(resetTooltip(t));
  _autoUpdate->setText(t.nodelistAutoUpdate());
  _acceptCrc->setText(t.nodelistAcceptCrcMismatch());
  _enabled->setText(t.nodelistEnabled());
  _import->setText(withMnemonic(t.nodelistImportFile()));
  _reinstall->setText(withMnemonic(t.nodelistReinstallBundled()));
  _share->setText(withMnemonic(t.nodelistShareFile()));
  _remove->setText(withMnemonic(t.nodelistRemoveNetwork()));
  _guard->setTexts({t.serverEditUnsavedTitle(), t.unsavedChangesBody(), t.commonSave()});
  // An error already shown is said again in the new language; the text itself is not touched.
  for (FormTextField* f : {_domainField, _zoneField, _urlField})
    if (f->error()) f->validate();
}

// Asks for the row's own hidden flag and not isVisible(), which would also be false while the
// form's page or the window is not showing.
bool NodelistNetworkEditScreen::urlRowsShown() const {
  return !_urlRow->isHidden();
}

// Ends the waiting state. For an existing network the row is read from storage, and a row that
// cannot be had closes the screen; a new network goes straight to the form. Until this has
// finished, _loaded is false and save() does nothing.
QCoro::Task<> NodelistNetworkEditScreen::load() {
  QPointer<NodelistNetworkEditScreen> self(this);
  if (_domain) {
    const std::shared_ptr<AppStorage> storage = _watch->read(storageProvider);
    std::optional<NodelistNetwork> row;
    if (storage && storage->nodelistNetworks) {
      const QString domain = *_domain;
      auto rereading = storage->nodelistNetworks->get(domain);
      row = co_await rereading;
    }
    if (!self) co_return;
    if (!row) {
      close();
      co_return;
    }
    fill(*row);
  }
  _loaded = true;
  // The baseline is taken back from the widgets and not from the row. A value the form shows
  // differently from how it is stored, such as the character set, is thus not mistaken for an
  // edit.
  _shown = formValues();
  followEdits();
  _pages->setCurrentIndex(1);
  // Only a new network has an enabled domain field that could take the focus.
  if (isNew()) _domainField->edit()->setFocus();
}

// Copies a row into the fields and keeps it in _network, the base on which save() builds the
// changed one. The change signals it sets off do not mark the form as edited, because load() calls
// it before _loaded is set.
void NodelistNetworkEditScreen::fill(const NodelistNetwork& network) {
  _network = network;
  _domainField->setText(network.domain());
  _nameField->setText(network.displayName());
  _zoneField->setText(QString::number(network.defaultZone()));
  // A network without an address shows an empty field.
  _urlField->setText(network.sourceUrl().value_or(QString()));
  const QStringList names = CharsetCodecRegistry::standard().canonicalNames();
  // The box is not editable, so setCurrentText() has an effect only for a name that is in its
  // list. That is why the stored name is first matched against the names on offer.
  _charset->setCurrentText(nodelistShownCharset(network.charset(), names));
  _autoUpdate->setChecked(network.autoUpdate());
  _acceptCrc->setChecked(network.acceptCrcMismatch());
  _enabled->setChecked(network.enabled());
  // Two buttons stand for the source, so any kind other than url is shown, and from then on saved,
  // as file.
  setSourceKind(network.sourceKind() == NodelistSourceKind::url ? NodelistSourceKind::url
                                                                : NodelistSourceKind::file);
  showNetworkRows();
}

// Called after each read of the row, because an import or a reinstall can give a network its first
// file, and sharing is offered only when there is one.
void NodelistNetworkEditScreen::showNetworkRows() {
  _networkRows->setVisible(_network.has_value());
  _share->setVisible(_network && _network->currentFile());
}

// Connected to clicked, which setChecked() does not emit, so the calls below do not lead back
// here.
void NodelistNetworkEditScreen::setSourceKind(NodelistSourceKind kind) {
  _sourceKind = kind;
  // An exclusive group does not let its checked button be unchecked directly. Going from url to
  // file, this call changes nothing, and checking _fileSource on the next line is what switches
  // both buttons.
  _urlSource->setChecked(kind == NodelistSourceKind::url);
  _fileSource->setChecked(kind != NodelistSourceKind::url);
  _urlRow->setVisible(kind == NodelistSourceKind::url);
}

// Takes the texts as typed, without checking or converting them; zone and domain are still strings
// here. A field added to the form has to be added here as well, or its changes are neither noticed
// by edited() nor stored.
NodelistNetworkFormValues NodelistNetworkEditScreen::formValues() const {
  NodelistNetworkFormValues values;
  values.domain = _domainField->text();
  values.displayName = _nameField->text();
  values.defaultZone = _zoneField->text();
  values.url = _urlField->text();
  values.charset =
      _charset->currentText().isEmpty() ? QStringLiteral("CP437") : _charset->currentText();
  values.sourceKind = _sourceKind;
  values.autoUpdate = _autoUpdate->isChecked();
  values.acceptCrcMismatch = _acceptCrc->isChecked();
  values.enabled = _enabled->isChecked();
  return values;
}

// False before load() has set the baseline and again after removeNetwork() has dropped it,
// whatever the fields hold. Typing a letter and deleting it again also gives false, since values
// are compared and not keystrokes.
bool NodelistNetworkEditScreen::edited() const {
  return _loaded && _shown && formValues() != *_shown;
}

// Hands the guard the current state of both flags. Code that changes _shown or _loaded has to call
// this afterwards, as the guard does not ask by itself.
void NodelistNetworkEditScreen::followEdits() {
  _guard->setDirty(edited());
  _guard->setBusy(_busy);
}

// Disabling the buttons is not enough on its own: the guard calls save() directly, so save() and
// reinstallBundled() also test _busy themselves.
void NodelistNetworkEditScreen::setBusy(bool busy) {
  _busy = busy;
  followEdits();
  for (QWidget* w : std::initializer_list<QWidget*>{_save, _import, _reinstall, _remove})
    w->setEnabled(!busy);
}

// Hides QWidget::close(), which is not virtual: a call through a QWidget pointer gets Qt's
// version, without the signal and the router. The signal goes out first, while the page is still
// in place; without a router above the screen it is all that happens.
void NodelistNetworkEditScreen::close() {
  emit closed();
  if (Router* router = Router::of(this)) router->closePageOf(this);
}

void NodelistNetworkEditScreen::showMessage(const QString& text) {
  _messages->showMessage(text);
}

// Brings _network up to date after an import or a reinstall, so that a later save() starts from
// the row as it is now. The fields are not filled again, which keeps edits not yet saved. If the
// row cannot be read, the old one stays.
QCoro::Task<> NodelistNetworkEditScreen::reloadRow() {
  QPointer<NodelistNetworkEditScreen> self(this);
  const std::shared_ptr<AppStorage> storage = _watch->read(storageProvider);
  if (!storage || !storage->nodelistNetworks || !_network) co_return;
  const QString domain = _network->domain();
  auto reading = storage->nodelistNetworks->get(domain);
  const std::optional<NodelistNetwork> row = co_await reading;
  if (!self || !row) co_return;
  _network = row;
  showNetworkRows();
}

// Validates, stores and closes; on any failure the form stays open with its contents. Called by
// the save button and by the guard when the user chooses to save there.
QCoro::Task<> NodelistNetworkEditScreen::save() {
  QPointer<NodelistNetworkEditScreen> self(this);
  if (!_loaded || _busy) co_return;
  bool valid = true;
  // validate() stands on the left of && so that it runs for each field. With an invalid domain,
  // valid is false after the first round, yet zone and address are still checked and show their
  // errors at the same time.
  for (FormTextField* f : {_domainField, _zoneField, _urlField}) valid = f->validate() && valid;
  if (!valid) co_return;
  const std::shared_ptr<NodelistService> service = _watch->read(nodelistServiceProvider);
  if (!service) co_return;
  const NodelistNetworkFormValues values = formValues();
  // _network is empty for a new network and otherwise the row last read, so the form's values are
  // combined with what is already stored.
  const NodelistNetwork network = nodelistCollectNetwork(_network, values);
  // Set before the first await: a second save started while this one waits returns at the _busy
  // test.
  setBusy(true);
  NodelistNetwork saved = network;
  // Each catch branch clears the busy state again, or the buttons would stay disabled on a form
  // that remains open.
  try {
    auto saving = service->saveNetwork(network, isNew());
    saved = co_await saving;
  } catch (const StateError&) {
    // The repository refuses a domain that was taken in the meantime.
    if (!self) co_return;
    setBusy(false);
    showMessage(_texts->nodelistDomainExists());
    co_return;
  } catch (...) {
    if (!self) co_return;
    setBusy(false);
    showMessage(_texts->commonError(exceptionText(std::current_exception())));
    co_return;
  }
  if (!self) co_return;
  if (isNew()) {
    const QString domain = saved.domain();
    // Both follow-up tasks are detached so that the screen can close without waiting for them. The
    // lambdas capture nothing and take the service and the domain as parameters: parameters are
    // copied into the coroutine's frame, while captures would be gone with the temporary lambda.
    // The shared pointer keeps the service alive until the task ends.
    detach(
        [](std::shared_ptr<NodelistService> s, QString d) -> QCoro::Task<> {
          auto reinstalling = s->reinstallBundled(d);
          co_await reinstalling;
        }(service, domain),
        QStringLiteral("nodelist reinstall after save"));
    // Fetching makes sense only for an enabled network with an address; one fed from files gets
    // just the bundled list.
    if (saved.sourceKind() == NodelistSourceKind::url && saved.enabled()) {
      detach(
          [](std::shared_ptr<NodelistService> s, QString d) -> QCoro::Task<> {
            auto refreshing = s->refresh(d, true);
            co_await refreshing;
          }(service, domain),
          QStringLiteral("nodelist refresh after save"));
    }
  }
  setBusy(false);
  // The baseline becomes the values that were stored, not what the fields hold now. It has to be
  // set before close(), so that the guard no longer sees the saved values as changes.
  _shown = values;  // stored: no longer an edit to ask about
  followEdits();
  close();
}

QCoro::Task<> NodelistNetworkEditScreen::removeNetwork() {
  QPointer<NodelistNetworkEditScreen> self(this);
  if (!_network) co_return;
  // Copied before the question is asked, so the domain that gets deleted is the one the question
  // was about.
  const QString domain = _network->domain();
  const QString label = _texts->commonRemove();
  const QString title = _texts->nodelistRemoveNetwork();
  const ConfirmOptions options{.body = _texts->nodelistRemoveNetworkBody(_network->displayName()),
                               .destructive = true};
  auto asking = confirm(this, label, title, options);
  const bool yes = co_await asking;
  if (!yes || !self) co_return;
  if (const std::shared_ptr<NodelistService> service = _watch->read(nodelistServiceProvider)) {
    auto deleting = service->deleteNetwork(domain);
    co_await deleting;
  }
  if (!self) co_return;
  // Without a baseline edited() is false, so closing does not ask whether to save a network that
  // was just deleted.
  _shown.reset();  // gone: nothing left to save
  followEdits();
  close();
}

// Hands the network's current file to the platform's sharing. Having no file ends it quietly; any
// exception is shown as a message on the form.
QCoro::Task<> NodelistNetworkEditScreen::shareFile() {
  QPointer<NodelistNetworkEditScreen> self(this);
  const std::shared_ptr<NodelistService> service = _watch->read(nodelistServiceProvider);
  if (!_network || !service) co_return;
  try {
    const std::optional<QString> file = service->fileOf(*_network);
    if (!file) co_return;
    const std::shared_ptr<ShareFacility> facility = _watch->read(shareFacilityProvider);
    // Thrown to land in the catch below, so a missing facility is reported in the same way as a
    // failed share.
    if (!facility) throw StateError(QStringLiteral("Sharing is not available"));
    auto sharing = facility->shareFile(this, *file);
    co_await sharing;
  } catch (...) {
    if (self) showMessage(_texts->commonError(exceptionText(std::current_exception())));
  }
}

// Installs the list that ships with the program, asking as importNodelistFile() does when it is
// refused with mere warnings. Here the result itself is optional: empty means there is no bundled
// list for this domain.
QCoro::Task<> NodelistNetworkEditScreen::reinstallBundled() {
  QPointer<NodelistNetworkEditScreen> self(this);
  const std::shared_ptr<NodelistService> service = _watch->read(nodelistServiceProvider);
  if (!service || !_network || _busy) co_return;
  const QString domain = _network->domain();
  setBusy(true);
  // The exception is kept and not handled on the spot, so that the busy state is cleared first on
  // every path where the screen still exists. It is then thrown on to whoever runs the task.
  std::exception_ptr failure;
  try {
    auto reinstalling = service->reinstallBundled(domain);
    std::optional<NodelistInstallResult> result = co_await reinstalling;
    if (!self) co_return;
    if (!result) {
      showMessage(_texts->nodelistNoBundle());
    } else {
      // Stays true for an installed list and for a hard refusal, so both get their outcome
      // message. It turns false when the user declines or the forced attempt has no result, and
      // then nothing is shown.
      bool go = true;
      if (!result->installed && !result->refusals.isEmpty() && !result->hardRefusal()) {
        const QString reasons = nodelistReasonsText(*_texts, result->refusals);
        const QString label = _texts->nodelistInstallAnyway();
        const QString title = _texts->nodelistImportWarningsTitle();
        const ConfirmOptions options{.body = _texts->nodelistImportWarningsBody(reasons)};
        auto asking = confirm(this, label, title, options);
        go = co_await asking;
        if (!self) co_return;
        if (go) {
          auto forcedReinstall = service->reinstallBundled(domain, true);
          result = co_await forcedReinstall;
          if (!self) co_return;
          go = result.has_value();
        }
      }
      if (go && result) {
        if (const std::optional<QString> text =
                nodelistInstallOutcome(*_texts, *result, domain, false))
          showMessage(*text);
        // The install may have changed the stored row, so it is read again before the buttons are
        // released.
        auto reloading = reloadRow();
        co_await reloading;
        if (!self) co_return;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) setBusy(false);
  if (failure) std::rethrow_exception(failure);
}

// Lets the user pick a file, reads it within the size limit and passes its bytes to
// importNodelistFile(), which does the asking and reporting. Afterwards the row is read again so
// that the share button can appear.
QCoro::Task<> NodelistNetworkEditScreen::importFile() {
  QPointer<NodelistNetworkEditScreen> self(this);
  const std::shared_ptr<NodelistService> service = _watch->read(nodelistServiceProvider);
  if (!service || !_network) co_return;
  const NodelistFilePicker pick = _watch->read(nodelistFilePickerProvider);
  if (!pick) co_return;
  auto picking = pick(this);
  const std::optional<QString> path = co_await picking;
  if (!path || !self) co_return;
  const QFileInfo info(*path);
  // Tested before opening, so a huge file is turned away without reading any of it.
  if (info.size() > kNodelistImportMaxBytes) {
    showMessage(_texts->nodelistFileTooLarge());
    co_return;
  }
  QFile file(*path);
  if (!file.open(QIODevice::ReadOnly)) {
    showMessage(_texts->commonError(file.errorString()));
    co_return;
  }
  // One byte more than allowed is requested, which makes an oversized file recognizable. The size
  // seen above may be out of date if the file has grown since; a file of exactly the limit still
  // passes, one byte more does not.
  const QByteArray bytes = file.read(kNodelistImportMaxBytes + 1);
  if (bytes.size() > kNodelistImportMaxBytes) {
    showMessage(_texts->nodelistFileTooLarge());
    co_return;
  }
  const QDateTime stamp = info.lastModified();
  // Not every file has a usable modification time; an invalid one is passed on as none.
  const std::optional<QDateTime> modified =
      stamp.isValid() ? std::optional<QDateTime>(stamp) : std::nullopt;
  const QString domain = _network->domain();
  const QString fileName = info.fileName();
  auto importing = importNodelistFile(this, _scope, domain, bytes, fileName, modified);
  co_await importing;
  // The import may have waited for an answer from the user, long enough for the screen to be gone,
  // and reloadRow() needs it alive.
  if (!self) co_return;
  auto reloading = reloadRow();
  co_await reloading;
}

}  // namespace lw
