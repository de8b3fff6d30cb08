/*
 * Builds the form for one message template, fills it from the repository, and writes it back after
 * checks. Text edits, and changes of state, servers or language, run through refresh(), which
 * hands the dirty, saving and loading state to the frame and redraws the origin hint and the
 * preview. The snapshot taken at the end of load() is what edits are measured against; leave()
 * drops it so that the page can close. Loading and saving are coroutines, so after each wait they
 * check that the screen still exists before they use its members. The token chips work on the
 * token field that last had the focus, which the event filter remembers.
 */
#include "app/screens/templates/compose_template_edit_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop/guarded_edit_page.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/editor_page_header.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace compose_template_edit_screen_detail {

// A text field as high as the given lines, and never lower than the height at which its scroll
// bar still fits.
int linesHigh(QPlainTextEdit* field, int lines) {
  // The 12 pixels are added once, not per line. With a line spacing of 16, three lines ask for 16
  // * 3 + 12 = 60; if the field's minimum hint is 70, the result is 70.
  return std::max(QFontMetrics(field->font()).lineSpacing() * lines + 12,
                  field->minimumSizeHint().height());
}

QPlainTextEdit* tokenField(QWidget* parent, const QString& name) {
  auto* field = new QPlainTextEdit(parent);
  field->setObjectName(name);
  // Tab moves on to the next widget instead of typing a tab character, so the keyboard can get out
  // of the field and reach the chips.
  field->setTabChangesFocus(true);
  field->setFixedHeight(linesHigh(field, 3));
  return field;
}

QLabel* hintLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  label->setFont(atLeastReadable(label->font()));
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// A list without a value counts as empty, so the hint and the preview can be drawn before the
// servers are known. The watch on serversProvider refreshes them later.
QList<ServerConfig> serversOf(const AsyncValue<QList<ServerConfig>>& value) {
  return value.hasValue() ? value.value() : QList<ServerConfig>();
}

}  // namespace compose_template_edit_screen_detail
}  // namespace

ComposeTemplateEditScreen::ComposeTemplateEditScreen(ProviderContainer& scope,
                                                     std::optional<int> id, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _id(id),
      _watch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("templateEditScreen"));
  // title() reads _texts and _id, so both must be set in the initialiser list before the frame is
  // made. The frame gets save() as a callback, which makes the button one of two ways into it.
  _frame = std::make_unique<GuardedEditPage>(this, scope, title(),
                                             [this]() -> QCoro::Task<> { return save(); });
  _save = new QPushButton(_frame->header());
  _save->setObjectName(QStringLiteral("template-save"));
  _save->setShortcut(QKeySequence::Save);
  _frame->header()->addButton(_save);
  connect(_save, &QPushButton::clicked, this, [this] {
    if (!_saving && !_loading) detach(save(), QStringLiteral("template save"));
  });

  // The texts come from relabel(), in this language and every later one.
  QWidget* form = _frame->form();
  QVBoxLayout* rows = _frame->rows();
  rows->setSpacing(6);
  const auto labelled = [&](QWidget* field) {
    auto* label = new QLabel(form);
    // The buddy makes the label's Alt letter move the focus into the field; a QLabel has no
    // working mnemonic without one.
    label->setBuddy(field);
    rows->addWidget(label);
    rows->addWidget(field);
    return label;
  };
  _name = new QLineEdit(form);
  _name->setObjectName(QStringLiteral("template-name"));
  _nameLabel = labelled(_name);
  _greeting =
      compose_template_edit_screen_detail::tokenField(form, QStringLiteral("template-greeting"));
  _greetingLabel = labelled(_greeting);
  _replyGreeting = compose_template_edit_screen_detail::tokenField(
      form, QStringLiteral("template-reply-greeting"));
  _replyGreetingLabel = labelled(_replyGreeting);
  _quoteHeader = compose_template_edit_screen_detail::tokenField(
      form, QStringLiteral("template-quote-header"));
  _quoteHeaderLabel = labelled(_quoteHeader);
  _quoteHeaderHint = compose_template_edit_screen_detail::hintLabel(form);
  rows->addWidget(_quoteHeaderHint);

  // The chips wrap: the caption, then rows of five.
  _chipCaption = new QLabel(form);
  rows->addWidget(_chipCaption);
  // The chips take the focus only by Tab. A click hands the focus to the nearest ancestor that
  // takes clicks before the chip sees the press: that is this row, which hands it straight back
  // (see keepFocus), so the keyboard stays in the field the user types in.
  _chipRow = new QWidget(form);
  _chipRow->setObjectName(QStringLiteral("template-tokens"));
  _chipRow->setFocusPolicy(Qt::ClickFocus);
  auto* chipGrid = new QGridLayout(_chipRow);
  chipGrid->setContentsMargins(0, 0, 0, 0);
  chipGrid->setHorizontalSpacing(6);
  chipGrid->setVerticalSpacing(4);
  const QFont chipFont = monospaceFont(12);
  for (const QString& token : templateTokenChips()) {
    auto* chip = new QToolButton(_chipRow);
    chip->setObjectName(QStringLiteral("template-token-") + token);
    chip->setText(token);
    chip->setAccessibleName(token);
    chip->setFont(chipFont);
    chip->setFocusPolicy(Qt::TabFocus);
    connect(chip, &QToolButton::clicked, this, [this, token] { insertToken(token); });
    const int at = int(_chips.size());
    // Row by division, column by remainder: the chip at index 7 lands in row 1, column 2. The
    // index is read before the chip is appended, so the first one gets 0.
    chipGrid->addWidget(chip, at / 5, at % 5);
    _chips.append(chip);
  }
  // Column 5 holds no chip and takes the spare width, which keeps the chips packed at the left.
  chipGrid->setColumnStretch(5, 1);
  rows->addWidget(_chipRow);
  // The signal reports focus changes in the whole application, so keepFocus() has to pick out
  // those that concern the chip row.
  connect(qApp, &QApplication::focusChanged, this, &ComposeTemplateEditScreen::keepFocus);

  _signature = new QPlainTextEdit(form);
  _signature->setObjectName(QStringLiteral("template-signature"));
  _signature->setTabChangesFocus(true);
  _signature->setFixedHeight(compose_template_edit_screen_detail::linesHigh(_signature, 4));
  _signatureLabel = labelled(_signature);
  _origin = new QLineEdit(form);
  _origin->setObjectName(QStringLiteral("template-origin"));
  _originLabel = labelled(_origin);
  _originHint = compose_template_edit_screen_detail::hintLabel(form);
  _originHint->setObjectName(QStringLiteral("template-origin-hint"));
  rows->addWidget(_originHint);

  auto* card = new QFrame(form);
  card->setObjectName(QStringLiteral("template-preview"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* cardColumn = new QVBoxLayout(card);
  auto* cardHeader = new QHBoxLayout;
  _previewTitle = new QLabel(card);
  QFont bold = _previewTitle->font();
  bold.setBold(true);
  _previewTitle->setFont(bold);
  _toAll = new QCheckBox(card);
  _toAll->setObjectName(QStringLiteral("template-preview-to-all"));
  cardHeader->addWidget(_previewTitle, 1);
  cardHeader->addWidget(_toAll);
  cardColumn->addLayout(cardHeader);
  _preview = new QLabel(card);
  _preview->setObjectName(QStringLiteral("template-preview-text"));
  // Plain text, so that angle brackets typed into a template are shown as they are and not read as
  // rich text.
  _preview->setTextFormat(Qt::PlainText);
  _preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _preview->setFont(monospaceFont(13));
  _preview->setWordWrap(false);
  cardColumn->addWidget(_preview);
  rows->addSpacing(8);
  rows->addWidget(card);
  rows->addStretch(1);
  connect(_toAll, &QCheckBox::toggled, this, [this](bool on) {
    _toAllOn = on;
    refresh();
  });

  // These three are the fields a chip can write to. The signature is left out, so giving it the
  // focus does not change the token target.
  for (QPlainTextEdit* field : {_greeting, _replyGreeting, _quoteHeader}) {
    field->installEventFilter(this);
  }
  for (QLineEdit* field : {_name, _origin}) {
    connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
  }
  // These also fire while load() fills the fields. No snapshot exists at that time, so dirty()
  // stays false and the filling does not count as an edit.
  for (QPlainTextEdit* field : {_greeting, _replyGreeting, _quoteHeader, _signature}) {
    connect(field, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
  }
  _watch->watch<AsyncValue<QList<ServerConfig>>>(
      serversProvider, [this](const AsyncValue<QList<ServerConfig>>&) { refresh(); });
  _watch->watch<WendrickTheme>(wendrickThemeProvider,
                               [this](const WendrickTheme&) { applyColours(); });

  applyColours();
  // Another language relabels the form; what was typed stays in its fields.
  _watch->follow<QString>(uiLocaleProvider, [this](const QString&) { relabel(); });
  // Must come last: for a new template load() has nothing to wait for and runs to its end inside
  // this call, using the fields, the preview and the frame.
  detach(load(), QStringLiteral("template load"));
}

ComposeTemplateEditScreen::~ComposeTemplateEditScreen() = default;

// The order of the calls decides who gets which Alt letter, since `taken` grows from one to the
// next: a text moved up may take a letter that a later one had. The accessible names get the text
// without the mnemonic mark.
void ComposeTemplateEditScreen::relabel() {
  _texts = &uiTexts(_scope);
  const AppLocalizations& texts = *_texts;
  setWindowTitle(title());
  _frame->relabel(title());
  // Every Alt letter of the form is its own: the labels take the first letter still free, from
  // Save down the form.
  QString taken;
  _save->setText(withMnemonicEscaped(texts.commonSave(), &taken));
  _save->setShortcut(QKeySequence::Save);  // a button's text replaces its shortcut
  const auto labelled = [&](QLabel* label, QWidget* field, const QString& text) {
    label->setText(withMnemonicEscaped(text, &taken));
    field->setAccessibleName(text);
  };
  labelled(_nameLabel, _name, texts.serverEditName());
  labelled(_greetingLabel, _greeting, texts.templateGreeting());
  labelled(_replyGreetingLabel, _replyGreeting, texts.templateReplyGreeting());
  labelled(_quoteHeaderLabel, _quoteHeader, texts.serverEditTemplateQuoteHeader());
  _quoteHeaderHint->setText(texts.serverEditTemplateQuoteHeaderHint());
  _chipCaption->setText(texts.serverEditTemplateHint() + u':');
  _chipRow->setAccessibleName(texts.serverEditTemplateHint());
  labelled(_signatureLabel, _signature, texts.serverEditSignature());
  labelled(_originLabel, _origin, texts.serverEditOrigin());
  _previewTitle->setText(texts.templatePreview());
  _toAll->setText(withMnemonicEscaped(texts.templatePreviewToAll(), &taken));
  // The origin hint and the preview are said in the new language too.
  refresh();
}

UnsavedChangesGuard* ComposeTemplateEditScreen::guard() const {
  return _frame->guard();
}

const QString& ComposeTemplateEditScreen::lastNotice() const {
  return _frame->lastNotice();
}

QString ComposeTemplateEditScreen::title() const {
  return _id ? _texts->templateEditTitle() : _texts->templateEditTitleNew();
}

// Fills the form from the stored template, or leaves it blank for a new one. A read that throws is
// reported and then treated like a missing template, since `t` stays empty in both cases: the
// screen leaves.
QCoro::Task<> ComposeTemplateEditScreen::load() {
  QPointer<ComposeTemplateEditScreen> self(this);
  if (_id) {
    std::optional<ComposeTemplate> t;
    // The local shared pointer keeps the repository alive across the suspension, whatever happens
    // to the screen meanwhile.
    const std::shared_ptr<ComposeTemplateRepository> repository =
        _scope.read(storageProvider)->composeTemplates;
    const int id = *_id;
    try {
      t = co_await repository->getById(id);
    } catch (...) {
      reportUncaught(QStringLiteral("template load"), std::current_exception());
    }
    if (!self) co_return;
    if (!t) {
      leave();
      co_return;
    }
    _loaded = t;
    _name->setText(t->name());
    _greeting->setPlainText(t->greeting());
    _replyGreeting->setPlainText(t->replyGreeting());
    _quoteHeader->setPlainText(t->quoteHeader());
    _signature->setPlainText(t->signature());
    _origin->setText(t->origin());
  }
  // Taken from the fields, not from the record: a text edit may give the text back in another
  // form, for instance "\r\n" as "\n", and comparing with the record would then show an edit
  // nobody made. For a new template this is the blank form.
  _snapshot = fields().snapshot();
  _loading = false;
  _frame->showForm();
  if (!_id) {
    // Once the page stands in its window.
    QTimer::singleShot(0, this, [self] {
      if (self) self->_name->setFocus();
    });
  }
  refresh();
}

// The six values are passed by position and are all strings, so a swapped pair would compile and
// put the texts into each other's place.
TemplateFields ComposeTemplateEditScreen::fields() const {
  return {_name->text(),
          _greeting->toPlainText(),
          _replyGreeting->toPlainText(),
          _quoteHeader->toPlainText(),
          _signature->toPlainText(),
          _origin->text()};
}

// Without a snapshot the answer is false. That covers the time before load() has finished and the
// time after leave().
bool ComposeTemplateEditScreen::dirty() const {
  return _snapshot && fields().snapshot() != *_snapshot;  // invariant 1
}

// Builds the template from the fields as they stand, not from the stored one, so unsaved edits
// show at once. Id 0 stands in while there is no stored template. The date is read anew on each
// call.
QStringList ComposeTemplateEditScreen::previewLines() const {
  return templatePreviewLines(
      *_texts, collectTemplate(_loaded ? _loaded->id() : 0, fields()),
      compose_template_edit_screen_detail::serversOf(_scope.read(serversProvider)),
      _scope.read(prefsProvider)->replyRe(), _toAllOn, QDateTime::currentDateTime());
}

QString ComposeTemplateEditScreen::originHint() const {
  return _originHint->text();
}

// Has to run after each change of _saving, _loading or _snapshot: the frame learns of them through
// follow(), and without the call the Save button and the guard would keep the earlier state.
void ComposeTemplateEditScreen::refresh() {
  _frame->follow(dirty(), _saving, _loading, _save);  // invariant 2
  _originHint->setText(_texts->templateOriginHint(templateOriginExample(
      compose_template_edit_screen_detail::serversOf(_scope.read(serversProvider)),
      _origin->text())));
  _preview->setText(previewLines().join(u'\n'));
}

// The preview takes the theme's message foreground at three quarters opacity. Only the label's own
// palette changes; the rest of the card keeps its colours.
void ComposeTemplateEditScreen::applyColours() {
  QColor colour = toQColor(_scope.read(wendrickThemeProvider).fields().messageForeground);
  colour.setAlphaF(0.75);
  QPalette p = _preview->palette();
  p.setColor(QPalette::WindowText, colour);
  _preview->setPalette(p);
}

// Remembers the target on focus in and does not clear it on focus out, so a chip reached by Tab
// still writes to the field the user came from. The event is passed on, as the field needs it to
// show its caret.
bool ComposeTemplateEditScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    for (QPlainTextEdit* field : {_greeting, _replyGreeting, _quoteHeader}) {
      if (watched == field) {
        _target = field;
        _focusedOnce.insert(field);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ComposeTemplateEditScreen::keepFocus(QWidget* old, QWidget* now) {
  // The setFocus() below raises focusChanged again, this time with the old widget as `now`; this
  // test ends that second call.
  if (now != _chipRow) return;
  // A click on a chip (or between them) moves no focus: it goes back to where it was.
  if (old) {
    old->setFocus(Qt::OtherFocusReason);
  } else {
    // No widget had the focus before, so there is none to give it back to; the row just lets go of
    // it.
    _chipRow->clearFocus();
  }
}

QToolButton* ComposeTemplateEditScreen::tokenChip(const QString& token) const {
  for (QToolButton* chip : _chips) {
    if (chip->text() == token) return chip;
  }
  return nullptr;
}

// Replaces the target's selection with the token, or inserts at the caret when nothing is
// selected. With "Hi you" and "you" selected, start is 3 and end is 6, and the chip "{token}"
// leaves "Hi {token}". The positions -1 and -1 tell insertTemplateToken() that there is no
// position to use.
void ComposeTemplateEditScreen::insertToken(const QString& token) {
  QPlainTextEdit* field = _target ? _target : _greeting;
  QTextCursor cursor = field->textCursor();
  // A field that never had the focus has no selection of the user's: the token goes to the end.
  const bool valid = _focusedOnce.contains(field);
  const int start = cursor.selectionStart();
  const int end = cursor.selectionEnd();
  const TokenInsertion insertion =
      insertTemplateToken(field->toPlainText(), valid ? start : -1, valid ? end : -1, token);
  if (valid) {
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
  } else {
    cursor.movePosition(QTextCursor::End);
  }
  // Inserting through the cursor keeps the field's undo history, which setPlainText() would clear.
  // From `insertion` just the caret is used; the text itself is changed here.
  cursor.insertText(token);
  cursor.setPosition(int(insertion.caret));
  field->setTextCursor(cursor);
}

// Ends in one of three ways: an early return with nothing stored, a notice with the form open
// again, or leave(). The first test makes a second call during a running save return at once,
// whether it comes from the button or from the frame.
QCoro::Task<> ComposeTemplateEditScreen::save() {
  if (_saving || _loading) co_return;
  QPointer<ComposeTemplateEditScreen> self(this);
  // Collected before the first suspension, so what is stored is the form as it stood when the save
  // began.
  const ComposeTemplate collected = collectTemplate(_loaded ? _loaded->id() : 0, fields());
  if (collected.name().isEmpty()) {
    notice(_texts->commonRequired());
    co_return;
  }
  // Set before the first co_await, because other events, another Save among them, can run while
  // this coroutine is suspended.
  _saving = true;
  refresh();
  const std::shared_ptr<ComposeTemplateRepository> repository =
      _scope.read(storageProvider)->composeTemplates;
  std::optional<QString> failure;
  bool nameTaken = false;
  try {
    if (_loaded) {
      const int id = _loaded->id();
      // Asks again whether the template still exists, as it can have been deleted while the editor
      // was open. In that case nothing is written and the screen leaves with a notice.
      const std::optional<ComposeTemplate> now = co_await repository->getById(id);
      if (!self) co_return;
      if (!now) {
        _saving = false;
        notice(_texts->templateGoneMeanwhile());
        leave();
        co_return;
      }
    }
    co_await repository->upsert(collected);
  } catch (const StateError&) {
    // A StateError is taken to mean that the name is in use; other exceptions are told with their
    // own text. The handlers write to locals alone, so the check of `self` can wait until after
    // them.
    nameTaken = true;
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  if (!self) co_return;
  // Reset before refresh() on the failure paths, as refresh() passes the flag on and Save would
  // otherwise stay disabled.
  _saving = false;
  if (nameTaken) {
    notice(_texts->templateNameExists());
    refresh();
    co_return;
  }
  if (failure) {
    notice(_texts->commonCouldNotSave(*failure));
    refresh();
    co_return;
  }
  leave();
}

void ComposeTemplateEditScreen::leave() {
  _left = true;
  // What is stored (or gone) is no longer an unsaved edit: the guard lets the page go.
  _snapshot.reset();
  // Carries the dropped snapshot to the guard before the frame is asked to leave. In the other
  // order the guard would still hold the dirty state.
  refresh();
  _frame->leave();
}

void ComposeTemplateEditScreen::notice(const QString& text) {
  _frame->notice(text);
}

}  // namespace lw
