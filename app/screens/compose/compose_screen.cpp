/*
 * Connects the header fields, the body editor and the menus to a ComposeSession, which holds the
 * draft's state, and draws that state back. Edits go from field to session; changes return through
 * scheduleRefresh(), which folds many signals into one refresh() in a later event-loop turn.
 * Findings over the whole body come from a survey made once typing pauses, on a worker for long
 * bodies, and are dropped if an edit or a newer survey overtook them. Dialog flows are coroutines
 * that hold the screen by QPointer wherever they go on using it after a wait.
 */
#include "app/screens/compose/compose_screen.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include "app/compose/misspelling_text_controller.h"
#include "app/compose/plain_text_find_body.h"
#include "app/compose/quote_tint_controller.h"
#include "app/desktop/keyboard_filters.h"
#include "app/desktop/shell_edit.h"
#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/compose/address_lookup_dialog.h"
#include "app/screens/compose/compose_attributes.h"
#include "app/screens/compose/compose_body_edit.h"
#include "app/screens/compose/compose_find_bar.h"
#include "app/screens/compose/compose_footer_views.h"
#include "app/screens/compose/compose_header.h"
#include "app/screens/compose/compose_spell_wiring.h"
#include "app/screens/compose/compose_status_strip.h"
#include "app/screens/files/attach_flows.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/ugc_terms_dialog.h"
#include "app/widgets/window_placement.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/address_lookup.h"
#include "backend/compose/compose_editing.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "imap/smtp_outbound.h"

namespace lw {

namespace compose_screen_detail {

// Adds a Meta twin for each shortcut that has Ctrl: Ctrl+Shift+K also gives Meta+Shift+K, while F3
// and Alt+B stay single. The other modifiers are kept, and only the first chord of a sequence is
// looked at. The originals come first in the list, so they remain the primary shortcuts.
QList<QKeySequence> withMeta(const QList<QKeySequence>& control) {
  QList<QKeySequence> both = control;
  for (const QKeySequence& sequence : control) {
    const QKeyCombination combination = sequence[0];
    if (combination.keyboardModifiers() & Qt::ControlModifier) {
      both.append(QKeySequence(QKeyCombination(
          (combination.keyboardModifiers() & ~Qt::ControlModifier) | Qt::MetaModifier,
          combination.key())));
    }
  }
  return both;
}

// The button shows an icon only, so the tip serves as its accessible name too. relabel() has to
// renew both when the language changes.
QToolButton* barButton(QWidget* parent, const QString& name, const QString& tip, AppIcon icon) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setIcon(appIcon(icon));
  button->setAutoRaise(true);
  return button;
}

// One chip: an attach icon, the text and a remove button.
QWidget* chip(QWidget* parent, const QString& key, const QString& text, const QString& removeTip,
              std::function<void()> remove, bool enabled) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(key);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(6, 2, 2, 2);
  auto* icon = new QLabel(frame);
  icon->setPixmap(appIcon(AppIcon::paperclip).pixmap(18, 18));
  auto* label = new QLabel(text, frame);
  label->setObjectName(QStringLiteral("chip-label"));
  auto* removeButton = new QToolButton(frame);
  removeButton->setObjectName(QStringLiteral("chip-remove"));
  removeButton->setIcon(appIcon(AppIcon::close));
  removeButton->setToolTip(removeTip);
  removeButton->setAccessibleName(removeTip);
  removeButton->setAutoRaise(true);
  removeButton->setEnabled(enabled);
  // The frame is the connection's context, so the callback is dropped together with its chip.
  QObject::connect(removeButton, &QToolButton::clicked, frame, std::move(remove));
  row->addWidget(icon);
  row->addWidget(label);
  row->addWidget(removeButton);
  return frame;
}

// Widgets go with deleteLater(), so a chip can be cleared while one of its own signals is still
// being handled. The layout items are no QObjects and are deleted at once. An item that holds no
// widget, such as the trailing stretch, is simply deleted.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

// Offers the server's echo and netmail groups in a modal list. The result is empty when the user
// cancels, when no row is selected or when the parent went away during the read. A failed read is
// reported and leaves the list empty, and the dialog still opens.
QCoro::Task<std::optional<Group>> pickGroup(QWidget* parent, ProviderContainer& scope,
                                            qint64 serverId, QString title) {
  // The parent may be destroyed while the storage is being read, so it is checked again before a
  // dialog is opened on it.
  QPointer<QWidget> guard(parent);
  QList<Group> groups;
  try {
    const auto storage = scope.read(storageProvider);
    auto reading = storage->groups->getByServer(serverId);
    groups = co_await reading;
  } catch (...) {
    reportUncaught(QStringLiteral("compose group picker"), std::current_exception());
  }
  if (!guard) co_return std::nullopt;
  QList<Group> offered;
  for (const Group& g : groups) {
    if (g.kind() == GroupKind::echo || g.kind() == GroupKind::netmail) offered.append(g);
  }
  const AppLocalizations& texts = uiTexts(scope);
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("compose-group-picker"));
  dialog.setWindowTitle(title);
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("compose-group-list"));
  list->setAccessibleName(title);
  // Rows are added in the order of `offered`, because the chosen row is used below as an index
  // into it. Sorting or filtering the widget alone would return the wrong group.
  for (const Group& g : offered) list->addItem(displayName(g, texts));
  if (list->count() > 0) list->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(list);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
  fitWindowTitle(&dialog);
  if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) co_return std::nullopt;
  co_return offered.at(list->currentRow());
}

// The result has two levels. An empty outer value means the dialog was cancelled; an empty inner
// one means the group's own template was chosen; otherwise the inner value is the template's id.
// Callers must test the outer level first, or a cancel would reset the pick.
QCoro::Task<std::optional<std::optional<int>>> pickTemplateDialog(QWidget* parent,
                                                                  const AppLocalizations& texts,
                                                                  QList<ComposeTemplate> templates,
                                                                  QString inheritedName,
                                                                  std::optional<int> pick) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("compose-template-picker"));
  dialog.setWindowTitle(texts.composeTemplatePickTitle());
  auto* layout = new QVBoxLayout(&dialog);
  auto* list = new QListWidget(&dialog);
  list->setAccessibleName(texts.composeTemplatePickTitle());
  auto* inherit = new QListWidgetItem(texts.composeTemplateUseGroups(inheritedName), list);
  inherit->setData(Qt::UserRole, QStringLiteral("compose-template-inherit"));
  inherit->setCheckState(pick ? Qt::Unchecked : Qt::Checked);
  for (const ComposeTemplate& t : templates) {
    auto* item = new QListWidgetItem(t.name(), list);
    item->setData(Qt::UserRole, QStringLiteral("compose-template-%1").arg(t.id()));
    // An empty pick compares unequal to any id, so with no pick only the first row is checked.
    item->setCheckState(pick == t.id() ? Qt::Checked : Qt::Unchecked);
    if (pick == t.id()) list->setCurrentItem(item);
  }
  if (!pick) list->setCurrentItem(inherit);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
  // A single click accepts, which is why the dialog has Cancel as its only button.
  QObject::connect(list, &QListWidget::itemClicked, &dialog, &QDialog::accept);
  fitWindowTitle(&dialog);
  if (dialog.exec() != QDialog::Accepted || !list->currentItem()) co_return std::nullopt;
  // Row 0 is the entry for the group's template, so the templates are shifted by one: row 2 stands
  // for templates[1].
  const int row = list->currentRow();
  if (row == 0) co_return std::optional<std::optional<int>>(std::optional<int>());
  co_return std::optional<std::optional<int>>(std::optional<int>(templates.value(row - 1).id()));
}

}  // namespace compose_screen_detail

using namespace compose_screen_detail;

// The order of the steps matters. The session is made first because the editor shows the session's
// document; the layout and actions follow, then the greeting, tint, find and spell helpers that
// work on the editor. The fields are filled before their signals are connected, so the first fill
// is not sent back to the session as typing.
ComposeScreen::ComposeScreen(ProviderContainer& scope, ComposeArgs args,
                             std::shared_ptr<DockUnsavedHost> dock, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _args(std::move(args)),
      _dock(std::move(dock)),
      _watch(new WidgetWatch(this, scope)),
      _languageWatch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("compose-screen"));
  setAcceptDrops(true);
  _desktop = scope.read(desktopShellActiveProvider);
  const std::shared_ptr<AppStorage> storage = scope.read(storageProvider);
  const std::shared_ptr<PrefsStore> prefs = scope.read(prefsProvider);
  const std::shared_ptr<ComposeService> service = scope.read(composeServiceProvider);
  const std::shared_ptr<SyncEngine> engine = scope.read(syncEngineProvider);
  ComposeSessionPorts ports{
      *this, *storage->drafts, *storage->groups, *prefs, service.get(), engine.get(), {}, {}};
  ProviderContainer* s = &scope;
  // Captures the container and not the screen, so the call does not depend on the screen being
  // there.
  ports.invalidateOutboxCount = [s](qint64 serverId) {
    s->invalidate(serverOutboxCountProvider(serverId));
  };
  ports.postingAddressUnknownArea = &postingAddressUnknownFolder;
  ComposeSessionOptions options;
  options.attachmentsRoot = scope.read(attachmentsRootProvider);
  options.server = scope.read(serverConfigProvider(_args.draft.serverId()));
  // Remembers whether the server was known at the start; refresh() compares against it to notice a
  // server that appears or goes away.
  _serverKnown = options.server.has_value();
  options.texts = _texts;
  _session = std::make_unique<ComposeSession>(_args.draft, std::move(ports), std::move(options));

  buildLayout();
  buildActions();

  // The greeting follows the addressee; the tracker edits the body like any command.
  GreetingBody greetingBody{[this] { return _body->text(); }, [this] { return _body->selection(); },
                            [this](const QString& text, std::optional<FieldSelection> selection) {
                              // Without a selection the caret goes to the start of the new text.
                              _body->applyEdit(text, selection ? selection->extent : 0);
                              if (selection) _body->select(*selection);
                            }};
  _greeting =
      std::make_unique<GreetingTracker>(std::move(greetingBody), _args.draft.replyTo().has_value(),
                                        _args.draft.subject(), _session->toText());

  _tint = new QuoteTintController(&_session->body());
  _tint->setParent(this);
  _tint->bindEditor(_body);
  // The query field is focused in a later turn, after the call that asked for it has returned. The
  // QPointer covers a screen closed in between.
  _findBody = std::make_unique<PlainTextFindBody>(_body, _tint, [this] {
    QPointer<ComposeScreen> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->_findBar->focusQuery();
    });
  });
  _find = std::make_unique<ComposeFind>(_findController, *_findBody);
  _spell = new ComposeSpellWiring(
      scope, _body, _tint, _header->subjectField(),
      [this] { return !_session->attachments().isEmpty(); }, this);
  // The spell wiring replaces body text on its own, so an open find is told of the new text and
  // caret and does not go on with positions from the old one.
  _spell->setBodyReplacedHook([this](const QString& text, qsizetype caret) {
    if (_findController.isOpen()) _find->bodyChangedByComposer(text, caret);
  });
  _findBar = new ComposeFindBar(_findController, *_find, *_texts, _bodyArea);
  // Index 1 lies between the header band at 0 and the editor, so the find bar opens directly above
  // the text.
  static_cast<QVBoxLayout*>(_bodyArea->layout())->insertWidget(1, _findBar);
  _findBar->setVisible(false);
  connect(&_findController, &ComposeFindController::changed, this, [this] { scheduleRefresh(); });
  // The destructor hands the token back to withdraw this registration. The callback holds a
  // QPointer, so a call that comes late does nothing.
  _findToken = activeComposeFind().set([self = QPointer<ComposeScreen>(this)](bool replace) {
    if (self) self->openFind(replace);
  });
  new ComposeFindScope(this, [self = QPointer<ComposeScreen>(this)](bool replace) {
    if (self) self->openFind(replace);
  });

  // Fields -> session.
  _header->toField()->setText(_session->toText());
  _header->addressField()->setText(_session->addressText());
  _header->subjectField()->setText(_session->subjectText());
  connect(_header->toField(), &QLineEdit::textChanged, this, [this](const QString& text) {
    // _filling is set while the screen itself writes into the fields. Without the test such a
    // write would return to the session as typing and would sync the greeting as well.
    if (_filling) return;
    _session->setToText(text);
    _greeting->syncGreeting(text, scene());
  });
  connect(_header->addressField(), &QLineEdit::textChanged, this, [this](const QString& text) {
    if (!_filling) _session->setAddressText(text);
  });
  connect(_header->subjectField(), &QPlainTextEdit::textChanged, this, [this] {
    if (!_filling) _session->setSubjectText(_header->subjectField()->text());
  });
  connect(_header, &ComposeHeader::changeGroupRequested, this,
          [this] { detach(changeGroup(), QStringLiteral("compose change group")); });
  connect(_header, &ComposeHeader::lookupRequested, this,
          [this] { detach(lookupTo(), QStringLiteral("compose lookup")); });
  // Starting a single-shot timer that is already running restarts it, so it fires kBodySettleMs
  // after the last edit and not after the first.
  _bodySettle = new QTimer(this);
  _bodySettle->setSingleShot(true);
  _bodySettle->setInterval(kBodySettleMs);
  connect(_bodySettle, &QTimer::timeout, this, [this] { settleBody(); });
  {
    // The first survey is made here in one go, whatever the body's length, so the refresh()
    // further down already finds a settled body.
    const ComposeBodySurveyInput input = surveyInput();
    takeSurvey(surveyComposeBody(input), surveyRun(input));
  }
  connect(&_session->body(), &QTextDocument::contentsChange, this,
          [this](int position, int, int added) {
            // A deletion cannot bring in a separator, and once the flag is set there is nothing
            // more to learn, so only freshly inserted text is scanned. The flag may stay set after
            // the separator was deleted; the next survey sets it afresh from the whole body.
            if (added <= 0 || _bodyMayHaveLineSeparators) return;
            QTextCursor inserted(&_session->body());
            inserted.setPosition(position);
            inserted.setPosition(position + added, QTextCursor::KeepAnchor);
            // selectedText() gives paragraph breaks as U+2029 and not as newlines, so ordinary
            // line ends reach the test in that form.
            _bodyMayHaveLineSeparators = hasLineSeparator(inserted.selectedText());
          });
  connect(&_session->body(), &QTextDocument::contentsChanged, this, [this] {
    // The new revision makes a survey still under way stale, since takeSurvey() compares it. Until
    // the next survey lands, the unsettled body counts as changed for the guard.
    ++_bodyRevision;
    _bodySettled = false;
    _bodySettle->start();
    scheduleRefresh();
  });
  connect(_body, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    // A caret move updates only the session and the strip. A whole refresh() for each arrow key
    // would be far more work and would show nothing else new.
    _session->setCaret(_body->textCursor().position());
    if (_strip && _strip->isVisible()) {
      _strip->update(*_body->document(), _body->textCursor().position(), _bodyMayHaveLineSeparators,
                     _scope.read(prefsProvider)->wrapLineSize());
    }
  });
  connect(_body, &QPlainTextEdit::undoAvailable, this, [this] { scheduleRefresh(); });
  connect(_body, &ComposeBodyEdit::rewritten, this, [this](const QString& text, qsizetype caret) {
    if (_findController.isOpen()) _find->bodyChangedByComposer(text, caret);
  });
  connect(_session.get(), &ComposeSession::changed, this, [this] { scheduleRefresh(); });

  // follow() records the group and template key it watches. refresh() compares them with the
  // session's, so following first spares it from doing so itself.
  follow();
  // The language has a watch of its own because follow() clears everything held by _watch.
  _languageWatch->watch<QString>(uiLocaleProvider, [this](const QString&) { languageChanged(); });
  refresh();
  _spell->start();

  // The answered message's charset, once read.
  if (_args.draft.replyTo() && storage->messages) {
    detach(_session->loadParentCharset(*storage->messages), QStringLiteral("compose parent"));
  }
  if (_args.attach) {
    QPointer<ComposeScreen> self(this);
    const ComposeAttachment attach = *_args.attach;
    // The attach flow starts in a later turn, once the constructor has returned and the screen is
    // complete. The attachment is copied into the callback.
    QTimer::singleShot(0, this, [self, attach] {
      if (!self) return;
      detach(composeAttachPickedFlow(self, self->_scope, self->attachHooks(),
                                     self->_args.draft.serverId(),
                                     PickedFile{attach.path, std::nullopt}),
             QStringLiteral("compose attach"));
    });
  }
}

// Takes the helpers down by hand, users before the things they use. Signals are cut first, then
// the spell wiring, the find with its body, and the tint go; deleting the guard removes the layout
// inside it, editor included. The session is disposed last, because the editor shows its document
// until then.
ComposeScreen::~ComposeScreen() {
  // Nothing of the going screen hears the document's last changes.
  disconnect(&_session->body(), nullptr, this, nullptr);
  disconnect(_body, nullptr, this, nullptr);
  disconnect(_session.get(), nullptr, this, nullptr);
  activeComposeFind().clear(_findToken);
  // The checkers and their timers go before the fields they mark.
  delete _spell;
  _spell = nullptr;
  _find.reset();
  _findBody.reset();
  // The painter and the editor use the session's document: they go before it.
  delete _tint;
  // Layout requests sent during the teardown must not reach applyHeights(), which would measure
  // widgets that are being deleted.
  if (_bandContent) _bandContent->removeEventFilter(this);
  _bandContent = nullptr;
  delete _guard;
  if (_session) _session->dispose();
}

QString ComposeScreen::title() const {
  return _args.draft.replyTo() ? _texts->composeReplyTitle() : _texts->composeNewMessage();
}

QAction* ComposeScreen::menuAction(ComposeMenu entry) const {
  return _menuActions.value(entry);
}

// Builds the widgets under one content widget, which the unsaved-changes guard wraps at the end.
// docked() decides between the command bar and the app bar, and _desktop between the status strip
// and the summary row. The pointers of the form not built stay null, so later code tests them. The
// session must exist already, since the editor is given its document.
void ComposeScreen::buildLayout() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _menu = new QMenu(this);
  _menu->setObjectName(QStringLiteral("compose-menu"));
  _dockMenu = new QMenu(this);
  _dockMenu->setObjectName(QStringLiteral("compose-dock-menu"));

  if (!docked()) {
    _appBar = new QWidget(content);
    _appBar->setObjectName(QStringLiteral("compose-app-bar"));
    auto* row = new QHBoxLayout(_appBar);
    row->setContentsMargins(12, 4, 4, 4);
    _title = new QLabel(title(), _appBar);
    _title->setObjectName(QStringLiteral("compose-title"));
    QFont heading = _title->font();
    heading.setBold(true);
    _title->setFont(heading);
    _barSave = barButton(_appBar, QStringLiteral("compose-save"), _texts->composeSaveDraft(),
                         AppIcon::save);
    _barSend =
        barButton(_appBar, QStringLiteral("compose-send"), _texts->composeSend(), AppIcon::send);
    _barMenu = barButton(_appBar, QStringLiteral("compose-menu-button"),
                         _texts->composeMenuTooltip(), AppIcon::menu);
    _barMenu->setMenu(_menu);
    _barMenu->setPopupMode(QToolButton::InstantPopup);
    row->addWidget(_title, 1);
    row->addWidget(_barSave);
    row->addWidget(_barSend);
    row->addWidget(_barMenu);
    if (_desktop) {
      // A routed composer on the desktop has no back of its own: Close asks the guard to leave.
      _barClose =
          barButton(_appBar, QStringLiteral("compose-close"), commonClose(*_texts), AppIcon::close);
      row->addWidget(_barClose);
      connect(_barClose, &QToolButton::clicked, this,
              [this] { UnsavedChangesGuard::requestLeave(_body); });
    }
    column->addWidget(_appBar);
    // The button triggers the action, so clicks and shortcuts pass the same busy check. _save and
    // _send are made later, in buildActions(), and are therefore looked up only at the click.
    connect(_barSave, &QToolButton::clicked, this, [this] { _save->trigger(); });
    connect(_barSend, &QToolButton::clicked, this, [this] { _send->trigger(); });
  } else {
    _commandBar = new ComposeCommandBar(*_texts, _dockMenu, content);
    column->addWidget(_commandBar);
    connect(_commandBar, &ComposeCommandBar::sendRequested, this, [this] { _send->trigger(); });
    connect(_commandBar, &ComposeCommandBar::saveRequested, this, [this] { _save->trigger(); });
    connect(_commandBar, &ComposeCommandBar::attachRequested, this,
            [this] { onMenu(ComposeMenu::attachFile); });
    // Closing goes through the guard, which can ask about unsaved changes, and not straight to
    // close().
    connect(_commandBar, &ComposeCommandBar::closeRequested, this,
            [this] { UnsavedChangesGuard::requestLeave(_body); });
  }

  _bodyArea = new QWidget(content);
  _bodyArea->setObjectName(QStringLiteral("compose-body-area"));
  // Watched for its resizes: the limits of the header band and the footer preview are worked out
  // from this area's height.
  _bodyArea->installEventFilter(this);
  auto* area = new QVBoxLayout(_bodyArea);
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(0);
  _band = new QScrollArea(_bodyArea);
  _band->setObjectName(QStringLiteral("compose-header-band"));
  // No tab stop of its own: it scrolls to whichever header field takes the focus.
  _band->setFocusPolicy(Qt::NoFocus);
  _band->setWidgetResizable(true);
  _band->setFrameShape(QFrame::NoFrame);
  _band->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* bandContent = new QWidget(_band);
  auto* bandColumn = new QVBoxLayout(bandContent);
  bandColumn->setContentsMargins(0, 0, 0, 0);
  bandColumn->setSpacing(4);
  _header = new ComposeHeader(docked(), *_texts, bandContent);
  bandColumn->addWidget(_header);
  _attributes = new ComposeAttributesRow(*_texts, bandContent);
  _attributes->setVisible(false);
  bandColumn->addWidget(_attributes);
  connect(_attributes, &QToolButton::clicked, this,
          [this] { detach(editAttributes(), QStringLiteral("compose attributes")); });
  _attachRow = new QWidget(bandContent);
  _attachRow->setObjectName(QStringLiteral("compose-attachments"));
  auto* attachLayout = new QHBoxLayout(_attachRow);
  attachLayout->setContentsMargins(12, 0, 12, 0);
  bandColumn->addWidget(_attachRow);
  _checkRow = new QWidget(bandContent);
  auto* checks = new QHBoxLayout(_checkRow);
  checks->setContentsMargins(12, 0, 12, 4);
  _sendUtf8 = new QCheckBox(withMnemonic(_texts->composeSendUtf8()), _checkRow);
  _sendUtf8->setObjectName(QStringLiteral("compose-send-utf8"));
  // Made without a caption, because the wording depends on what the template holds; refresh()
  // fills it in.
  _signature = new QCheckBox(_checkRow);
  _signature->setObjectName(QStringLiteral("compose-add-signature"));
  checks->addWidget(_sendUtf8);
  checks->addWidget(_signature);
  checks->addStretch(1);
  bandColumn->addWidget(_checkRow);
  _band->setWidget(bandContent);
  // The band follows its rows: a row that comes or goes (the sender, the address, the group, a
  // subject error) changes what it needs.
  _bandContent = bandContent;
  _bandContent->installEventFilter(this);
  area->addWidget(_band);
  // clicked is sent only for the user's action, not for setChecked(), so refresh() can set both
  // boxes without the value coming back here.
  connect(_sendUtf8, &QCheckBox::clicked, this, [this](bool on) { _session->setSendUtf8(on); });
  connect(_signature, &QCheckBox::clicked, this, [this](bool on) {
    const GreetingScene now = scene();
    // The box says "add" while the session stores "omit", hence the negation. The greeting tracker
    // is told too, as the box stands for the greeting as well as the signature.
    _session->setOmitSignature(!on);
    _greeting->setFurniture(on, now, _session->toText());
  });

  _body = new ComposeBodyEdit(&_session->body(), _bodyArea);
  area->addWidget(_body, 1);
  // Tab from the subject goes on into the text; the group button follows the body, so a space
  // typed after a Tab never opens the group picker.
  QWidget::setTabOrder(_header->subjectField(), _body);
  _uueRow = new QWidget(_bodyArea);
  _uueRow->setObjectName(QStringLiteral("compose-uue-chips"));
  auto* uueLayout = new QHBoxLayout(_uueRow);
  uueLayout->setContentsMargins(12, 2, 12, 2);
  area->addWidget(_uueRow);
  // The summary sits in the desktop's status strip or in the phone's own row. _footerSummary
  // points to whichever was made, so refresh() needs no distinction.
  if (_desktop) {
    _strip = new ComposeStatusStrip(*_texts, _bodyArea);
    _footerSummary = new ComposeFooterSummary(_scope, _strip);
    _strip->setFooterWidget(_footerSummary);
    area->addWidget(_strip);
  } else {
    _summary = new ComposeFooterSummaryRow(_scope, _bodyArea);
    _footerSummary = _summary->summary();
    area->addWidget(_summary);
  }
  _footerBox = new QScrollArea(_bodyArea);
  _footerBox->setObjectName(QStringLiteral("compose-footer-preview-box"));
  _footerBox->setAccessibleName(_texts->composeFooterCaption());
  _footerBox->setWidgetResizable(true);
  _footerBox->setFrameShape(QFrame::NoFrame);
  _footerBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _footerPreview = new ComposeFooterPreview(_scope, false, _footerBox);
  _footerBox->setWidget(_footerPreview);
  _footerBox->setVisible(false);
  area->addWidget(_footerBox);
  // The summary's source also reports the preview being toggled, so this refresh is what shows or
  // hides the preview box.
  connect(_footerSummary->source(), &ComposeFooterSource::changed, this,
          [this] { scheduleRefresh(); });
  _body->setGuideShown(_desktop);
  column->addWidget(_bodyArea, 1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The guard receives the save as a callback that returns the session's task, and the dock host,
  // which is empty for a routed composer.
  _guard = new UnsavedChangesGuard(
      content,
      {_texts->composeSaveDraftDialogTitle(), _texts->composeUnsavedChangesBody(),
       _texts->composeSaveDraft()},
      [this]() { return _session->saveDraft(); }, _dock, this);
  outer->addWidget(_guard);
}

// Creates the actions without texts, fills the two menus from them and leaves the wording to
// relabel(). Both menus hold the same QAction objects, so a text, a check mark or an enabled state
// is set once for both.
void ComposeScreen::buildActions() {
  const auto make = [this](const QString& name, const QString& text,
                           const QList<QKeySequence>& keys, std::function<void()> run) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcuts(withMeta(keys));
    // The shortcuts work only while the focus is in this screen or one of its children, so a
    // second composer or another page can use the same keys. For that the action must also be
    // added to the widget, as done below.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, std::move(run));
    addAction(action);
    return action;
  };
  // The entries are made in the menu's order; relabel() gives them their texts.
  const auto entry = [&](ComposeMenu value, const QString& name,
                         const QList<QKeySequence>& keys = {}) {
    // The menu entry and its shortcut both arrive in onMenu(), so a command has one place where it
    // is carried out.
    QAction* action = make(name, QString(), keys, [this, value] { onMenu(value); });
    _menuActions.insert(value, action);
    return action;
  };
  entry(ComposeMenu::templatePick, QStringLiteral("compose-menu-template"));
  entry(ComposeMenu::undo, QStringLiteral("compose-menu-undo"));
  entry(ComposeMenu::find, QStringLiteral("compose-menu-find"),
        {QKeySequence(Qt::CTRL | Qt::Key_F)});
  entry(ComposeMenu::spellCheck, QStringLiteral("compose-menu-spell"))->setCheckable(true);
  entry(ComposeMenu::removeLines, QStringLiteral("compose-menu-remove-lines"),
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)});
  entry(ComposeMenu::deleteLine, QStringLiteral("compose-menu-delete-line"),
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)});
  entry(ComposeMenu::reflowParagraph, QStringLiteral("compose-menu-reflow"),
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J), QKeySequence(Qt::ALT | Qt::Key_B)});
  entry(ComposeMenu::deleteOverquoting, QStringLiteral("compose-menu-delete-overquoting"));
  entry(ComposeMenu::attachFile, QStringLiteral("compose-menu-attach"));
  // The desktop has no camera: the image dialog stands for the gallery.
  entry(ComposeMenu::attachImage, QStringLiteral("compose-menu-attach-image"));
  entry(ComposeMenu::discard, QStringLiteral("compose-menu-discard"));
  for (ComposeMenu value :
       {ComposeMenu::templatePick, ComposeMenu::undo, ComposeMenu::find, ComposeMenu::spellCheck,
        ComposeMenu::removeLines, ComposeMenu::deleteLine, ComposeMenu::reflowParagraph,
        ComposeMenu::deleteOverquoting, ComposeMenu::attachFile, ComposeMenu::attachImage,
        ComposeMenu::discard}) {
    _menu->addAction(_menuActions.value(value));
  }
  // The dock's menu leaves out attachFile, which has a button of its own in the command bar, and
  // puts the template pick near the end.
  for (ComposeMenu value :
       {ComposeMenu::undo, ComposeMenu::find, ComposeMenu::spellCheck, ComposeMenu::removeLines,
        ComposeMenu::deleteLine, ComposeMenu::reflowParagraph, ComposeMenu::deleteOverquoting,
        ComposeMenu::attachImage, ComposeMenu::templatePick, ComposeMenu::discard}) {
    _dockMenu->addAction(_menuActions.value(value));
  }
  _send = make(QStringLiteral("compose-send-action"), QString(),
               {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
               [this] {
                 // refresh() disables the buttons while the session is busy, but not this action.
                 // The test keeps Ctrl+Return from starting a second send during the first.
                 if (!_session->busy()) detach(_session->send(), QStringLiteral("compose send"));
               });
  _save = make(QStringLiteral("compose-save-action"), QString(),
               {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] {
                 if (!_session->busy()) {
                   detach(_session->saveDraft(), QStringLiteral("compose save"));
                 }
               });
  // relabel() addresses _keys by position: 0 is replace, 1 find next and 2 find previous. The
  // order of these three appends has to match it.
  _keys.append(make(QStringLiteral("compose-replace-action"), QString(),
                    {QKeySequence(Qt::CTRL | Qt::Key_H)}, [this] { openFind(true); }));
  _keys.append(make(QStringLiteral("compose-find-next-action"), QString(),
                    {QKeySequence(Qt::Key_F3)}, [this] {
                      // F3 with the find closed opens it, as there is no search yet to continue.
                      if (_findController.isOpen()) {
                        _findController.next();
                      } else {
                        openFind(false);
                      }
                    }));
  _keys.append(make(QStringLiteral("compose-find-previous-action"), QString(),
                    {QKeySequence(Qt::SHIFT | Qt::Key_F3)}, [this] {
                      if (_findController.isOpen()) {
                        _findController.previous();
                      } else {
                        openFind(false);
                      }
                    }));
  // refresh() enables this action only where Escape has something to do.
  _escape = make(QStringLiteral("compose-escape-action"), QString(), {QKeySequence(Qt::Key_Escape)},
                 [this] { escape(); });
  relabel();
}

// Sets the texts that depend on the language alone, both at the end of buildActions() and after a
// language change. It needs the layout, the guard and the actions to exist. Texts that also depend
// on the draft, such as the signature box and the chips, are left to refresh().
void ComposeScreen::relabel() {
  const AppLocalizations& t = *_texts;
  setAccessibleName(title());
  setWindowTitle(title());
  _body->setAccessibleName(title());
  if (_title) _title->setText(title());
  const auto tip = [](QToolButton* button, const QString& text) {
    // The app bar's buttons are null in a docked composer, and the close button also on the phone.
    if (!button) return;
    button->setToolTip(text);
    button->setAccessibleName(text);
  };
  tip(_barSave, t.composeSaveDraft());
  tip(_barSend, t.composeSend());
  tip(_barMenu, t.composeMenuTooltip());
  tip(_barClose, commonClose(t));
  if (_commandBar) _commandBar->setTexts(t);
  _header->setTexts(t);
  _attributes->setTexts(t);
  _sendUtf8->setText(withMnemonic(t.composeSendUtf8()));
  if (_strip) _strip->setTexts(t);
  _footerBox->setAccessibleName(t.composeFooterCaption());
  _guard->setTexts(
      {t.composeSaveDraftDialogTitle(), t.composeUnsavedChangesBody(), t.composeSaveDraft()});
  // The entries in the menu's order, each with an Alt letter no earlier entry took.
  QString taken;
  const std::pair<ComposeMenu, QString> entries[] = {
      {ComposeMenu::templatePick, t.composeTemplateMenu()},
      {ComposeMenu::undo, t.commonUndo()},
      {ComposeMenu::find, t.composeFindMenu()},
      {ComposeMenu::spellCheck, t.composeSpellCheck()},
      {ComposeMenu::removeLines, t.composeRemoveSelectedLines()},
      {ComposeMenu::deleteLine, t.composeDeleteLine()},
      {ComposeMenu::reflowParagraph, t.composeReflowParagraph()},
      {ComposeMenu::deleteOverquoting, t.composeDeleteOverquoting()},
      {ComposeMenu::attachFile, t.composeAttachFile()},
      {ComposeMenu::attachImage, t.composeAttachImage()},
      {ComposeMenu::discard, t.commonDiscard()},
  };
  for (const auto& [value, text] : entries)
    _menuActions.value(value)->setText(withMnemonicEscaped(text, &taken));
  _send->setText(t.composeSend());
  _save->setText(t.composeSaveDraft());
  // The positions follow the order in which buildActions() appended the actions.
  _keys.at(0)->setText(t.composeFindToggleReplace());
  _keys.at(1)->setText(t.composeFindNext());
  _keys.at(2)->setText(t.composeFindPrevious());
}

void ComposeScreen::languageChanged() {
  // The pointer is replaced before anything else, since the calls below read their words through
  // it; the session keeps a pointer too and is handed the new one.
  _texts = &uiTexts(_scope);
  _session->setTexts(_texts);
  relabel();
  _findBar->setTexts(*_texts);
  // The chips, the sender line, the subject's label and the signature box are drawn again.
  _shownUue.reset();
  _shownFiles.reset();
  refresh();
}

// One press undoes one thing, the innermost first: an open find is closed, then a transient may be
// dismissed, and only then is leaving asked for. On a routed phone composer the last step does
// nothing.
void ComposeScreen::escape() {
  if (_findController.isOpen()) {
    _find->closeFind();
    _body->setFocus();
    return;
  }
  if (escapeDismissedTransient()) return;
  if (docked() || _desktop) UnsavedChangesGuard::requestLeave(_body);
}

// Subscribes anew to the providers that belong to the session's present group and template.
// Providers are chosen by key, so a changed group or pick needs new subscriptions, and refresh()
// calls this when it sees one. The keys have to be recorded here, or refresh() would follow again
// on each pass.
void ComposeScreen::follow() {
  _watch->unwatchAll();
  _watchedGroup = _session->groupId();
  // The callback only schedules, so several providers changing together lead to one refresh().
  const auto again = [this](const auto&) { scheduleRefresh(); };
  _watch->watch<AsyncValue<std::optional<Group>>>(groupProvider(_watchedGroup), again);
  _watch->watch<std::optional<ServerConfig>>(serverConfigProvider(_args.draft.serverId()), again);
  _watchedKey = ResolvedTemplateKey{
      _session->templateId() ? std::optional<int>(int(*_session->templateId())) : std::nullopt,
      _session->groupId(), _args.draft.serverId()};
  _watch->watch<std::optional<ComposeTemplate>>(resolvedTemplateProvider(*_watchedKey), again);
  _watch->watch<WendrickTheme>(wendrickThemeProvider,
                               [this](const WendrickTheme&) { applyColours(); });
  applyColours();
}

// Empty both while the group is still loading and when there is none; callers cannot tell the two
// apart. The watch set up by follow() brings a refresh once the value arrives.
std::optional<Group> ComposeScreen::currentGroup() const {
  const AsyncValue<std::optional<Group>> value = _scope.read(groupProvider(_session->groupId()));
  if (!value.hasValue()) return std::nullopt;
  return value.value();
}

// Resolves by pick, group and server together. An empty pick leaves the choice to the group and
// server, and the key has to be built the same way as in follow().
std::optional<ComposeTemplate> ComposeScreen::currentTemplate() const {
  const std::optional<qint64> pick = _session->templateId();
  return _scope.read(resolvedTemplateProvider(
      ResolvedTemplateKey{pick ? std::optional<int>(int(*pick)) : std::nullopt, _session->groupId(),
                          _args.draft.serverId()}));
}

std::optional<ServerConfig> ComposeScreen::server() const {
  return _scope.read(serverConfigProvider(_args.draft.serverId()));
}

// Gathers what the greeting is made from at this moment. It is a copy, so a scene held across a
// change still describes the earlier state.
GreetingScene ComposeScreen::scene() const {
  return GreetingScene{server(), currentTemplate(), currentGroup()};
}

// The first call queues a refresh for the next turn, and further calls before it return at once. A
// direct refresh() clears the flag, so the queued callback then finds nothing to do.
void ComposeScreen::scheduleRefresh() {
  if (_refreshPending) return;
  _refreshPending = true;
  QPointer<ComposeScreen> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->_refreshPending) self->refresh();
  });
}

// Surveys the body once typing has paused. A body shorter than kSurveyOnWorkerLength is surveyed
// on the spot; a longer one goes to a worker thread so the editor stays responsive. The timer is
// stopped because surveyAgain() can get here without it.
void ComposeScreen::settleBody() {
  _bodySettle->stop();
  ComposeBodySurveyInput input = surveyInput();
  // The stamp is taken before the input is moved into the worker, as it copies the query,
  // threshold and probe out of it.
  const SurveyRun run = surveyRun(input);
  if (input.rawText.size() < kSurveyOnWorkerLength) {
    if (takeSurvey(surveyComposeBody(input), run)) refresh();
    return;
  }
  // Until the results land they are not those of the body as it stands. Only copies of
  // implicitly shared values cross to the worker; the document stays here.
  _bodySettled = false;
  QPointer<ComposeScreen> self(this);
  QtConcurrent::run([input = std::move(input)] {
    return surveyComposeBody(input);
  }).then(this, [self, run](ComposeBodySurvey survey) {
    // A survey done before it was waited for would be taken here at once, inside settleBody:
    // it is always taken in a turn of its own.
    if (!self) return;
    QMetaObject::invokeMethod(
        self,
        [self, run, survey = std::move(survey)]() mutable {
          if (self && self->takeSurvey(std::move(survey), run)) self->refresh();
        },
        Qt::QueuedConnection);
  });
}

// Collects by value all that a survey reads, so it can run on another thread without touching the
// document, the session or the settings. toRawText() keeps paragraph breaks as U+2029. The find
// query is included only while the find is open.
ComposeBodySurveyInput ComposeScreen::surveyInput() const {
  ComposeBodySurveyInput input;
  input.rawText = _session->body().toRawText();
  input.heldParts = _session->uueParts();
  input.initialBody = _session->initialBody();
  input.overquotingThreshold = _scope.read(prefsProvider)->overquotingThreshold();
  if (_findController.isOpen()) input.findQuery = _findController.query();
  input.probe = _session->wireProbeInput(currentGroup(), currentTemplate(),
                                         _scope.read(prefsProvider)->replyInParentCharset());
  return input;
}

// Taking a stamp makes earlier surveys stale: if number 4 is still running when 5 is stamped, the
// result of 4 is refused. It must therefore be called once for each survey started. The other
// values record what the survey was made from.
ComposeScreen::SurveyRun ComposeScreen::surveyRun(const ComposeBodySurveyInput& input) {
  return SurveyRun{
      ++_surveys,      _bodyRevision, _session->uuePartsRevision(), input.overquotingThreshold,
      input.findQuery, input.probe};
}

// Accepts a survey's results and returns true, or leaves everything as it was and returns false
// when an edit or a later survey has overtaken it. It does not redraw; a caller outside refresh()
// does that when it gets true.
bool ComposeScreen::takeSurvey(ComposeBodySurvey survey, const SurveyRun& run) {
  // An edit since has started the pause again; the survey after it counts.
  if (run.run != _surveys || run.bodyRevision != _bodyRevision) return false;
  _bodySettled = true;
  _bodyEdited = survey.bodyEdited;
  _overquoting = survey.overquoting;
  _bodyMayHaveLineSeparators = survey.lineSeparators;
  // These come from the stamp and not from the present state. If the threshold or the parts
  // changed while the worker ran, refresh() sees the difference and surveys again.
  _surveyedUueParts = run.uuePartsRevision;
  _surveyedThreshold = run.threshold;
  _surveyedProbe = run.probe;
  _wireVerdict = survey.verdict;
  if (run.probe && survey.verdict) {
    // The body is added to a copy. _surveyedProbe has to stay as wireProbeInput() produced it,
    // because refresh() compares the two.
    ComposeProbeInput probed = *run.probe;
    probed.body = survey.text;
    _session->rememberWireVerdict(std::move(probed), *survey.verdict);
  }
  // The hits belong to the query the survey started with. If the query has changed or the find was
  // closed since, they are dropped.
  if (survey.hits && _findController.isOpen() && _findController.query() == run.findQuery)
    _find->refindOnEdit(survey.text, std::move(*survey.hits));
  return true;
}

// Renews the survey when something other than the text changed. It is called from within refresh()
// and so never calls refresh() for a short body: the results are simply in place when it returns.
void ComposeScreen::surveyAgain() {
  // characterCount() includes the final paragraph separator, so an empty document counts 1. Taking
  // one off gives the length settleBody() measures.
  if (_session->body().characterCount() - 1 < kSurveyOnWorkerLength) {
    const ComposeBodySurveyInput input = surveyInput();
    takeSurvey(surveyComposeBody(input), surveyRun(input));
    return;
  }
  // Also keeps a further refresh() from asking again, since it does so only for a settled body.
  _bodySettled = false;
  QPointer<ComposeScreen> self(this);
  QTimer::singleShot(0, this, [self] {
    // In the meantime another survey may have landed, or an edit may have restarted the pause;
    // both make this one needless.
    if (self && !self->_bodySettled && !self->_bodySettle->isActive()) self->settleBody();
  });
}

// Draws the whole screen from the session, the providers and the last survey, and keeps no partial
// state between runs, so it may be called at any time. The pending flag is cleared first: a change
// reported during this pass then queues another one instead of being lost.
void ComposeScreen::refresh() {
  _refreshPending = false;
  if (_session->disposed()) return;
  const ResolvedTemplateKey key{
      _session->templateId() ? std::optional<int>(int(*_session->templateId())) : std::nullopt,
      _session->groupId(), _args.draft.serverId()};
  // The session may have moved to another group or template since the last pass, so the
  // subscriptions are moved along before the values are used.
  if (_watchedGroup != _session->groupId() || _watchedKey != key) follow();
  const std::shared_ptr<PrefsStore> prefs = _scope.read(prefsProvider);
  const std::optional<ServerConfig> config = server();
  const std::optional<Group> group = currentGroup();
  const std::optional<ComposeTemplate> tmpl = currentTemplate();
  const bool busy = _session->busy();
  const bool netmail = group && group->kind() == GroupKind::netmail;
  const bool ftn = config && config->kind() == ServerKind::ftn;

  // The server became known after opening (or went away).
  if (config.has_value() != _serverKnown) {
    // Only the server's presence is compared, so the session is told once for each appearance or
    // disappearance.
    _serverKnown = config.has_value();
    _session->setServer(config);
  }

  // Template tracking: a change is applied after this frame.
  if (const auto change = _greeting->trackTemplate(tmpl, group, _session->groupId())) {
    QPointer<ComposeScreen> self(this);
    // The change is copied, since it is applied in a later turn when the tracker's result is gone.
    // The server and the addressee are read only then and are up to date.
    const GreetingTracker::Change moved = *change;
    QTimer::singleShot(0, this, [self, moved] {
      if (self) self->_greeting->templateChanged(moved, self->server(), self->_session->toText());
    });
  }

  // The held-apart parts, the threshold or an input of the wire probe other than the body
  // changed: the body's results are surveyed again.
  if (_bodySettled &&
      (_surveyedUueParts != _session->uuePartsRevision() ||
       _surveyedThreshold != prefs->overquotingThreshold() ||
       _session->wireProbeInput(group, tmpl, prefs->replyInParentCharset()) != _surveyedProbe)) {
    // For a short body the new results are there on return and the lines below already use them.
    // For a long one the body is now unsettled, so the guard counts it as changed until the worker
    // is done.
    surveyAgain();
  }
  // Until typing pauses the body counts as edited: a close meanwhile asks rather than loses.
  _guard->setDirty(!_bodySettled || _bodyEdited || _session->fieldsEdited());
  _guard->setBusy(busy);
  // _barSave stands for the whole app bar: its buttons are made together, except the close button,
  // which only the desktop has.
  if (_barSave) {
    _barSave->setEnabled(!busy);
    _barSend->setEnabled(!busy);
    _barMenu->setEnabled(!busy);
    if (_barClose) _barClose->setEnabled(!busy);
    // A new icon lays the bar out again: set only when the spinner comes or goes.
    if (_sendIconSpinner != _session->sendSpinner()) {
      _sendIconSpinner = _session->sendSpinner();
      _barSend->setIcon(*_sendIconSpinner ? QIcon() : appIcon(AppIcon::send));
    }
  }
  if (_commandBar) _commandBar->setBusy(busy, _session->sendSpinner());

  // Fields that the session may change itself (the file list, "All").
  _filling = true;
  if (_header->toField()->text() != _session->toText()) {
    _header->toField()->setText(_session->toText());
  }
  if (_header->subjectField()->text() != _session->subjectText()) {
    _header->subjectField()->setText(_session->subjectText());
  }
  _filling = false;

  // The probe renders the whole message to the wire: it is one of the results over the whole
  // body, so while typing in the body goes on the last verdict stays (the body only moves the
  // charset it picks).
  std::optional<QString> subjectError;
  // Without a verdict yet there is no error, and the header hides the line.
  if (_wireVerdict) subjectError = composeSubjectOverflowText(*_wireVerdict, *_texts);
  ComposeHeaderInputs inputs;
  inputs.server = config;
  inputs.group = group;
  inputs.subjectError = subjectError;
  inputs.showAddress = netmail;
  // Only a netmail can carry the file label, and either the file-request attribute or one staged
  // attachment is enough for it.
  inputs.fileListLabel =
      netmail && ((_session->attrs() & kAttrFileRequest) || !_session->attachments().isEmpty());
  inputs.subjectReadOnly = _session->subjectIsFileList();
  inputs.canLookup = !busy;
  inputs.canChangeGroup = !busy;
  _header->update(inputs);

  // The check row.
  const bool utf8Shown = netmail && ftn;
  _sendUtf8->setVisible(utf8Shown);
  _sendUtf8->setChecked(_session->sendUtf8());
  _sendUtf8->setEnabled(!busy);
  const bool isReply = _args.draft.replyTo().has_value();
  const bool hasSignature = tmpl && tmpl->composeSignature().has_value();
  const bool hasGreeting = tmpl && hasGreetingTemplate(*tmpl, isReply);
  // The box needs a known server and a template that has at least one of the two parts. A template
  // with neither leaves nothing to switch, so the box is hidden.
  const bool signatureShown = config && tmpl && (hasSignature || hasGreeting);
  if (signatureShown) {
    // With both parts the caption names both, with a signature alone only that. The last wording
    // is right for the remaining case because signatureShown already rules out a template with
    // neither.
    _signature->setText(withMnemonic(hasSignature && hasGreeting
                                         ? _texts->composeAddGreetingAndSignature()
                                     : hasSignature ? _texts->composeAddSignature()
                                                    : _texts->composeAddGreeting()));
  }
  _signature->setVisible(bool(signatureShown));
  _signature->setChecked(!_session->omitSignature());
  _signature->setEnabled(!busy);
  _checkRow->setVisible(utf8Shown || signatureShown);

  // The menu.
  _menuActions.value(ComposeMenu::undo)->setEnabled(_session->body().isUndoAvailable());
  _menuActions.value(ComposeMenu::spellCheck)->setChecked(_spell->spelling().spellOn());
  // Taken from the last accepted survey, so during typing the entry keeps its state until the
  // pause.
  _menuActions.value(ComposeMenu::deleteOverquoting)->setEnabled(_overquoting);
  // On a phone with the find closed the action is disabled, which leaves the Escape key to others.
  _escape->setEnabled(docked() || _desktop || _findController.isOpen());

  // Find bar.
  if (_findBar->isVisible() != _findController.isOpen()) {
    _findBar->setVisible(_findController.isOpen());
  }

  refreshChips();

  // Strip and guide.
  const int wrap = prefs->wrapLineSize();
  _body->guide().setWrapColumn(wrap);
  if (_strip)
    _strip->update(*_body->document(), _body->textCursor().position(), _bodyMayHaveLineSeparators,
                   wrap);
  // The attributes row and the footer.
  _attributes->setVisible(netmail && ftn);
  _attributes->setValues(_session->attrs(), _session->flags());
  _attributes->setEnabled(!busy);
  // Both footer views receive the same inputs, as each has a source of its own. The summary's
  // source is the one asked below whether the preview is expanded and has lines.
  const ComposeFooterInputs footer{
      _args.draft.serverId(), _session->groupId(),
      _session->templateId() ? std::optional<int>(int(*_session->templateId())) : std::nullopt,
      _session->omitSignature()};
  _footerSummary->setInputs(footer);
  _footerPreview->setInputs(footer);
  const std::optional<ComposeFooter>& resolved = _footerSummary->source()->footer();
  _footerBox->setVisible(_footerSummary->source()->expanded() && resolved && !resolved->isEmpty());
  // Comes last, because rows shown or hidden above change the height the band and the preview
  // want.
  applyHeights();
}

// Rebuilds a chip row only when its content differs from what is shown; otherwise just the
// buttons' enabled state is set. Rebuilding on each refresh would replace a button under the
// pointer or the focus while the user types.
void ComposeScreen::refreshChips() {
  const bool busy = _session->busy();
  const QList<ComposeUueChip> uue = _session->uueChips();
  const auto sameUue = [&] {
    // No record yet, as at the start or after a language change, counts as different.
    if (!_shownUue || _shownUue->size() != uue.size()) return false;
    for (qsizetype i = 0; i < uue.size(); ++i) {
      if ((*_shownUue)[i].key != uue[i].key || (*_shownUue)[i].label != uue[i].label) {
        return false;
      }
    }
    return true;
  };
  if (!sameUue()) {
    _shownUue = uue;
    clearLayout(_uueRow->layout());
    for (qsizetype i = 0; i < uue.size(); ++i) {
      _uueRow->layout()->addWidget(chip(
          _uueRow, uue[i].key, uue[i].label, uue[i].removeTooltip,
          [this, i] {
            // The index is the part's place when the row was built. After b is removed from a, b,
            // c the row is rebuilt, and c's chip then carries index 1. Busy is tested at the
            // click, since it may have changed since the chip was made.
            if (!_session->busy()) _session->removeUuePart(i);
          },
          !busy));
    }
    static_cast<QHBoxLayout*>(_uueRow->layout())->addStretch(1);
  }
  _uueRow->setVisible(!uue.isEmpty());
  // Kept chips were built under an earlier busy state, so it is applied to them here.
  for (QToolButton* b : _uueRow->findChildren<QToolButton*>()) b->setEnabled(!busy);

  const QList<DraftFile>& files = _session->attachments();
  if (!_shownFiles || !ComposeSession::sameAttachments(*_shownFiles, files)) {
    _shownFiles = files;
    clearLayout(_attachRow->layout());
    if (!files.isEmpty()) {
      _attachRow->layout()->addWidget(new QLabel(_texts->composeAttachmentsLabel(), _attachRow));
    }
    for (const DraftFile& file : files) {
      _attachRow->layout()->addWidget(chip(
          _attachRow, QStringLiteral("compose-attachment-") + file.wireName(),
          file.wireName() + QStringLiteral(" \u00B7 ") + _texts->outboxSizeBytes(file.sizeBytes()),
          _texts->composeAttachmentRemove(file.wireName()),
          [this, file] {
            // The file is captured by value and removed as such, so this chip does not depend on
            // positions in the list.
            if (!_session->busy()) _session->removeAttachment(file);
          },
          !busy));
    }
    static_cast<QHBoxLayout*>(_attachRow->layout())->addStretch(1);
  }
  _attachRow->setVisible(!files.isEmpty());
  for (QToolButton* b : _attachRow->findChildren<QToolButton*>()) b->setEnabled(!busy);
}

// Copies the theme's colours into the painter, the palettes, the guide and the strip. follow()
// runs it on each call and on each theme change, so it must not rely on earlier values beyond the
// palettes it starts from.
void ComposeScreen::applyColours() {
  const WendrickTheme theme = _scope.read(wendrickThemeProvider);
  const WendrickTheme::Fields& f = theme.fields();
  const QColor primary = palette().color(QPalette::Highlight);
  const QColor onPrimary = palette().color(QPalette::HighlightedText);
  // One hit paint comes from the theme's search colours, the other from the palette's highlight,
  // so the two kinds of hit can be told apart.
  _tint->setColours(f.messageForeground, f.editorQuoteShades,
                    HitPaint::themed(QString(), f.searchHit, theme.onSearchHit()),
                    HitPaint::themed(QString(), primary.rgba(), onPrimary.rgba()));
  QPalette bodyPalette = _body->palette();
  bodyPalette.setColor(QPalette::Text, toQColor(f.messageForeground));
  bodyPalette.setColor(QPalette::Base, toQColor(f.messageBackground));
  _body->setPalette(bodyPalette);
  QColor guide = palette().color(QPalette::Mid);
  guide.setAlphaF(0.6);
  _body->guide().setColour(guide);
  QPalette headerPalette = _header->palette();
  headerPalette.setColor(QPalette::Window, toQColor(f.rowEven));
  _header->setPalette(headerPalette);
  if (_strip) {
    const bool dark = theme.brightness() == ThemeBrightness::dark;
    // The red is pale on a dark theme and deep on a light one, so it stands out from either
    // background.
    _strip->setErrorColour(dark ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E));
  }
  // The text is painted on the editor's viewport, so that is the widget to repaint.
  _body->viewport()->update();
}

// Gives the header band and the footer preview the height they want, up to a limit derived from
// the body area. A band that wants 220 px under a limit of 180 gets 180 and scrolls. The remaining
// height goes to the editor.
void ComposeScreen::applyHeights() {
  const int height = _bodyArea->height();
  _bandLimit = int(composeHeaderBandMaxHeight(height));
  // Asks the content and not the scroll area, whose own hint does not follow the rows.
  const int wanted = _band->widget()->sizeHint().height();
  _band->setFixedHeight(std::min(wanted, _bandLimit));
  if (_footerBox) {
    const int previewLimit = int(composeFooterPreviewMaxHeight(height));
    _footerBox->setFixedHeight(std::min(_footerPreview->sizeHint().height(), previewLimit));
  }
}

// Only observes: a resize of the body area moves the limits, and a layout request of the band's
// content means its rows changed. The events go on to their widgets.
bool ComposeScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _bodyArea && event->type() == QEvent::Resize) applyHeights();
  // Compared by address alone: the band's content also reports while the guard deletes it.
  if (watched == _bandContent && event->type() == QEvent::LayoutRequest) applyHeights();
  return QWidget::eventFilter(watched, event);
}

// Sets the first focus once in the screen's life. Later shows, such as coming back to the page,
// leave the focus where the user had it.
void ComposeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_focused) return;
  _focused = true;
  switch (ComposeSession::autofocusFor(_args.draft, _desktop)) {
    case ComposeAutofocus::none:
      break;
    case ComposeAutofocus::to:
      _header->toField()->setFocus();
      break;
    case ComposeAutofocus::subject:
      _header->subjectField()->setFocus();
      break;
    case ComposeAutofocus::body:
      _body->setFocus();
      placeCaretAfterGreeting();
      break;
  }
}

void ComposeScreen::placeCaretAfterGreeting() {
  // A reply just prepared starts on the line under its greeting; a saved draft where it was.
  if (!_args.draft.replyTo() || _args.draft.id() != 0) return;
  const GreetingScene now = scene();
  if (!now.config || !now.tmpl) return;
  const QString greeting =
      _greeting->greetingFor(*now.tmpl, *now.config, now.group, _greeting->lastToName());
  const QString text = _body->text();
  // If the body no longer begins with the greeting the template would give, there is no known
  // place to go and the caret stays.
  if (greeting.isEmpty() || !text.startsWith(greeting)) return;
  // With the greeting "Hello Ann," of 10 characters and a line break at index 10, the caret lands
  // at 11, the start of the next line. If the text ends with the greeting it stays at 10.
  qsizetype caret = greeting.size();
  if (caret < text.size() && text.at(caret) == u'\n') ++caret;
  _body->select(FieldSelection{caret, caret});
}

// Says whether this screen is the one in front, which a file drag needs. A docked composer has no
// page of its own, so the shell's foreground state and its visibility decide; a routed one asks
// the router, and without a router it counts as in front.
bool ComposeScreen::isTop() const {
  if (docked()) return _scope.read(shellForegroundProvider) && isVisible();
  Router* router = Router::of(this);
  return !router || router->isTopPage(this);
}

// Carries out a command from either menu, its shortcut or the command bar's attach button. The
// actions are not disabled while the session is busy, so attaching and discarding test for it
// here.
void ComposeScreen::onMenu(ComposeMenu entry) {
  switch (entry) {
    case ComposeMenu::undo:
      _session->body().undo();
      scheduleRefresh();
      break;
    case ComposeMenu::templatePick:
      detach(pickTemplate(), QStringLiteral("compose template"));
      break;
    case ComposeMenu::find:
      openFind(false);
      break;
    case ComposeMenu::spellCheck:
      // This composer only; the setting is the next composer's start.
      _spell->spelling().toggleSpell();
      scheduleRefresh();
      break;
    case ComposeMenu::removeLines:
      // The line commands are worked out from a text and a selection and return an edit, or
      // nothing when there is nothing to do; applyBodyEdit() accepts both.
      applyBodyEdit(removeSelectedLinesEdit(_body->text(), _body->selection()));
      break;
    case ComposeMenu::deleteLine:
      applyBodyEdit(deleteLineEdit(_body->text(), _body->selection()));
      break;
    case ComposeMenu::reflowParagraph:
      applyBodyEdit(reflowParagraphEdit(_body->text(), _body->selection(),
                                        _scope.read(prefsProvider)->wrapLineSize()));
      break;
    case ComposeMenu::deleteOverquoting:
      detach(deleteOverquoting(), QStringLiteral("compose overquoting"));
      break;
    case ComposeMenu::attachFile:
      if (!_session->busy()) detach(attachFile(), QStringLiteral("compose attach"));
      break;
    case ComposeMenu::attachImage:
      if (!_session->busy()) detach(attachImage(), QStringLiteral("compose attach image"));
      break;
    case ComposeMenu::discard:
      if (!_session->busy()) detach(_session->discard(), QStringLiteral("compose discard"));
      break;
  }
}

// An empty edit leaves text, caret and focus alone. Otherwise the body is changed first and an
// open find is then given the same text and caret, so both describe the new state.
void ComposeScreen::applyBodyEdit(const std::optional<BodyEdit>& edit) {
  if (!edit) return;
  _body->applyEdit(edit->text, edit->caret);
  if (_findController.isOpen()) _find->bodyChangedByComposer(edit->text, edit->caret);
  _body->setFocus();
}

QCoro::Task<> ComposeScreen::deleteOverquoting() {
  QPointer<ComposeScreen> self(this);
  // Read once, before the question, so the deletion uses the very number the dialog named even if
  // the setting changes while it is open.
  const int threshold = _scope.read(prefsProvider)->overquotingThreshold();
  // Every argument a named value: GCC 12 mishandles temporaries that live across a co_await.
  const QString label = _texts->commonDelete();
  const QString title = _texts->composeDeleteOverquoting();
  ConfirmOptions options;
  options.body = _texts->composeDeleteOverquotingBody(threshold);
  options.destructive = true;
  const bool yes = co_await confirm(this, label, title, options);
  if (!self || !yes) co_return;
  _session->deleteOverquoting(threshold);
}

// Builds the callbacks through which an attach flow reaches this screen. They hold a QPointer
// because a flow can outlast the screen. Whether files may be staged depends on the present group,
// so the hooks are made anew for each flow and not stored.
ComposeAttachHooks ComposeScreen::attachHooks() {
  QPointer<ComposeScreen> self(this);
  ComposeAttachHooks hooks;
  hooks.insertText = [self](const QString& text) {
    if (self) self->_session->insertAttachmentPart(text);
  };
  hooks.hideNotice = [self] {
    if (self) self->hideSnack();
  };
  // Only an FTN server's netmail takes files beside the message.
  if (_session->canStage(currentGroup())) {
    hooks.stage = [self](PickedFile file) -> QCoro::Task<> {
      if (!self) co_return;
      // A failed staging is shown as a notice and does not leave the hook as an exception. The
      // screen is checked again, since it may have gone during the wait.
      try {
        QCoro::Task<> staging = self->_session->stageAttachment(std::move(file));
        co_await std::move(staging);
      } catch (const std::exception&) {
        if (self)
          self->showSnack({self->_texts->commonError(exceptionText(std::current_exception()))});
      }
    };
  }
  return hooks;
}

QCoro::Task<> ComposeScreen::attachFile() {
  QCoro::Task<> flow = composeAttachFileFlow(this, _scope, attachHooks(), _args.draft.serverId());
  co_await std::move(flow);
}

QCoro::Task<> ComposeScreen::attachImage() {
  QCoro::Task<> flow =
      composeAttachGalleryFlow(this, _scope, attachHooks(), _args.draft.serverId());
  co_await std::move(flow);
}

void ComposeScreen::openFind(bool replace) {
  _find->openFind(replace);
  // Shown at once and not by the scheduled refresh, so the query field is visible when it gets the
  // focus on the next line.
  _findBar->setVisible(true);
  _findBar->focusQuery();
  scheduleRefresh();
}

// Moves the draft to another of the server's groups. A cancel, or picking the group it is already
// in, changes nothing. _groupPicker, when set, takes the place of the built-in dialog.
QCoro::Task<> ComposeScreen::changeGroup() {
  if (_session->busy()) co_return;
  QPointer<ComposeScreen> self(this);
  const qint64 serverId = _args.draft.serverId();
  // One co_await per statement: GCC 12 destroys temporaries of a co_await inside ?: twice.
  std::optional<Group> picked;
  if (_groupPicker) {
    auto picking = _groupPicker(this, serverId);
    picked = co_await picking;
  } else {
    const QString title = _texts->composeChangeGroupTitle();
    auto picking = pickGroup(this, _scope, serverId, title);
    picked = co_await picking;
  }
  if (!self || !picked || picked->id() == _session->groupId()) co_return;
  // The consequences are worked out from the kind of the new group and the present addressee and
  // charset, before the session is changed.
  const GroupChange change =
      groupChangeFor(picked->kind(), _session->toText(),
                     _scope.read(prefsProvider)->replyInParentCharset(), _session->parentCharset());
  _session->setGroupId(picked->id());
  if (change.to) {
    _session->setToText(*change.to);
    // The session already has the new addressee. Under _filling the field takes it without
    // reporting it back and without the greeting being synced to it.
    _filling = true;
    _header->toField()->setText(*change.to);
    _filling = false;
  }
  // The change can only switch UTF-8 on; a choice already made is never switched off here.
  if (change.sendUtf8On) _session->setSendUtf8(true);
  refresh();
}

void ComposeScreen::applyRouteFlavor(RouteFlavor flavor) {
  // The leading :: is needed: inside the class the member of the same name hides the free function
  // that does the work on the two values.
  const RouteBits bits =
      ::lw::applyRouteFlavor(RouteBits{_session->attrs(), _session->flags()}, flavor);
  _session->setAttrs(bits.attrs);
  _session->setFlags(bits.flags);
}

// Fills in the addressee from the address book. The address is written only if the entry yields
// one, and the attributes are touched only if it yields a route flavor; otherwise the user's
// values stay.
QCoro::Task<> ComposeScreen::lookupTo() {
  if (_session->busy()) co_return;
  QPointer<ComposeScreen> self(this);
  const std::optional<Group> group = currentGroup();
  std::optional<ServerConfig> config;
  // While the group is unknown the lookup opens without a server configuration.
  if (group) config = _scope.read(serverConfigProvider(group->serverId()));
  const std::optional<AddressBookEntry> entry = co_await lookupAddress(this, _scope, config);
  if (!self || !entry || _session->disposed()) co_return;
  const LookupApplication apply =
      lookupApplication(*entry, group ? std::optional<GroupKind>(group->kind()) : std::nullopt);
  // Through the fields, so the greeting follows the new addressee as if it had been typed.
  _header->toField()->setText(apply.to);
  if (apply.address) _header->addressField()->setText(*apply.address);
  if (apply.flavor) applyRouteFlavor(*apply.flavor);
  refresh();
}

QCoro::Task<> ComposeScreen::editAttributes() {
  if (_session->busy()) co_return;
  QPointer<ComposeScreen> self(this);
  // Attributes and flags travel as one pair into the dialog and back. A cancel returns nothing,
  // and then neither is written.
  const AttributeValues current{_session->attrs(), _session->flags()};
  const std::optional<AttributeValues> chosen =
      co_await editComposeAttributes(this, *_texts, current);
  if (!self || !chosen || _session->disposed()) co_return;
  _session->setAttrs(chosen->attrs);
  _session->setFlags(chosen->flags);
  refresh();
}

QCoro::Task<> ComposeScreen::pickTemplate() {
  QPointer<ComposeScreen> self(this);
  const AsyncValue<QList<ComposeTemplate>> all = _scope.read(composeTemplatesProvider);
  const QList<ComposeTemplate> templates = all.hasValue() ? all.value() : QList<ComposeTemplate>();
  // Resolving with an empty pick tells which template the group would give, whatever is picked
  // now. Its name goes into the dialog's first row; if none resolves, the default badge's text is
  // used.
  const std::optional<ComposeTemplate> inherited = _scope.read(resolvedTemplateProvider(
      ResolvedTemplateKey{std::nullopt, _session->groupId(), _args.draft.serverId()}));
  const QString inheritedName = inherited ? inherited->name() : _texts->templatesDefaultBadge();
  const std::optional<qint64> current = _session->templateId();
  const std::optional<int> pick = current ? std::optional<int>(int(*current)) : std::nullopt;
  std::optional<std::optional<int>> chosen;
  if (_templatePicker) {
    chosen = co_await _templatePicker(this, templates, inheritedName, pick);
  } else {
    chosen = co_await pickTemplateDialog(this, *_texts, templates, inheritedName, pick);
  }
  if (!self || !chosen) co_return;
  // The outer level was tested above. An empty inner value clears the pick, so the draft follows
  // its group's template again.
  _session->setTemplateId(*chosen ? std::optional<qint64>(**chosen) : std::nullopt);
  refresh();
}

// ---- ComposeSessionUi ---------------------------------------------------------------------------

void ComposeScreen::showSnack(const ComposeSnack& snack) {
  // Kept even when no sink is there to show the notice.
  _lastSnack = snack.text;
  if (const NoticeSink sink = _scope.read(noticeProvider)) sink(this, snack.text);
}

void ComposeScreen::hideSnack() {}

// A docked composer is closed by its dock, a routed one by its router. With neither, the call does
// nothing.
void ComposeScreen::close() {
  if (_dock) {
    _dock->close();
    return;
  }
  if (Router* router = Router::of(this)) router->closePageOf(this);
}

QCoro::Task<bool> ComposeScreen::confirmDiscard() {
  return confirm(this, _texts->commonDiscard(), _texts->composeDiscardDialogTitle(),
                 {.body = _texts->composeDiscardBody(), .destructive = true});
}

// Asks before sending a message that quotes too much. Only the two explicit buttons give a choice;
// Cancel, Escape or closing the box return nothing. Cancel is the default button, so a hasty Enter
// does not send.
QCoro::Task<std::optional<OverquoteChoice>> ComposeScreen::askOverquoting(int threshold) {
  QPointer<ComposeScreen> self(this);
  QMessageBox box(QMessageBox::Warning, _texts->composeDeleteOverquoting(),
                  _texts->composeOverquotingAtSendBody(threshold), QMessageBox::NoButton, this);
  QPushButton* cancel = box.addButton(commonCancel(*_texts), QMessageBox::RejectRole);
  QPushButton* asIs = box.addButton(_texts->composeSendAsIs(), QMessageBox::AcceptRole);
  QPushButton* remove = box.addButton(_texts->commonDelete(), QMessageBox::DestructiveRole);
  box.setDefaultButton(cancel);
  box.exec();
  if (!self) co_return std::nullopt;
  if (box.clickedButton() == asIs) co_return OverquoteChoice::sendAsIs;
  if (box.clickedButton() == remove) co_return OverquoteChoice::deleteLines;
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> ComposeScreen::showUgcTerms() {
  return showUgcTermsDialog(this, *_texts, false);
}

// ---- Drop target --------------------------------------------------------------------------------

void ComposeScreen::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  bool files = data && data->hasUrls() && !_session->busy() && isTop();
  if (files) {
    // The drag is taken whole or not at all: a single folder or web address among the files
    // refuses it. The row of tests before it also refuses a busy session and a screen that is not
    // in front.
    for (const QUrl& url : data->urls()) {
      if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) files = false;
    }
  }
  if (!files) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  _dragOver = true;
  update();
}

void ComposeScreen::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  _dragOver = false;
  update();
}

void ComposeScreen::dropEvent(QDropEvent* event) {
  // The frame is removed first, so it also goes when the drop brings no local file.
  _dragOver = false;
  update();
  QList<PickedFile> files;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) files.append(PickedFile{url.toLocalFile(), std::nullopt});
  }
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  QPointer<ComposeScreen> self(this);
  // The session is given this callback to attach a dropped file. It asks for the hooks at each
  // file, so staging is judged by the group of that moment, and it does nothing once the screen is
  // gone.
  auto flow = [self](PickedFile file) -> QCoro::Task<> {
    if (!self) co_return;
    QCoro::Task<> attaching = composeAttachPickedFlow(self, self->_scope, self->attachHooks(),
                                                      self->_args.draft.serverId(), file);
    co_await std::move(attaching);
  };
  detach(_session->attachDropped(files, flow, isTop()), QStringLiteral("compose drop"));
}

void ComposeScreen::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!_dragOver) return;
  QPainter painter(this);
  QPen pen(palette().color(QPalette::Highlight), 2, Qt::DashLine);
  painter.setPen(pen);
  // A 2 px pen reaches 1 px to either side of its line, so the frame is drawn inside the edge. On
  // a width of 100 the rectangle starts at 1 and is 97 wide; its right line lies at 98 and the
  // stroke ends at 99.
  painter.drawRect(rect().adjusted(1, 1, -2, -2));
}

}  // namespace lw
