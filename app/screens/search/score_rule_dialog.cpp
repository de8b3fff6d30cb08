/*
 * Shows a form for making a score rule out of a message, with `_state` as the model behind the
 * widgets. Edits run through follow(), which copies the widgets into the state and then sets what
 * is enabled, so saving reads the state alone. Saving and looking up a default name are coroutines
 * that the dialog may not outlive, so they check a guarded pointer after waiting. Messages and
 * navigation that come after closing go through callbacks tied to the calling widget.
 */
#include "app/screens/search/score_rule_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <qcoro/qcorosignal.h>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/theme/app_look.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/score_scope_field.h"
#include "backend/app_storage.h"
#include "backend/groups/filter_group_save.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/settings/setting_notifiers.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace score_rule_dialog_detail {

// The width the dialog opens with: 520, or as wide as its widest row needs (a long subject, a
// language with longer texts), with room for a vertical scroll bar so that none of it scrolls
// sideways; at most nine tenths of the screen.
int openingWidth(const QDialog* dialog, const QLayout* outer, const QScrollArea* scroll) {
  // Adds up everything beside the content that takes width: the frame on both sides, the scroll
  // bar and the outer margins.
  const QMargins margins = outer->contentsMargins();
  const int content = scroll->widget()->minimumSizeHint().width() + 2 * scroll->frameWidth() +
                      scroll->verticalScrollBar()->sizeHint().width() + margins.left() +
                      margins.right();
  const QScreen* screen = dialog->screen();
  // Without a screen the limit equals the content and so limits nothing.
  const int widest = screen ? screen->availableGeometry().width() * 9 / 10 : content;
  // On a screen 1920 wide the limit is 1728: content of 400 opens at 520, of 700 at 700 and of
  // 2000 at 1728.
  return std::max(520, std::min(content, widest));
}

}  // namespace score_rule_dialog_detail
}  // namespace

ScoreRuleDialog::ScoreRuleDialog(ProviderContainer& scope, MessageSummary summary, qint64 serverId,
                                 QWidget* parent)
    : QDialog(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _summary(std::move(summary)),
      _serverId(serverId),
      _state(ScoreRuleState::start(_summary)) {
  const AppLocalizations& t = *_texts;
  setObjectName(QStringLiteral("scoreRuleDialog"));
  setWindowTitle(t.scoreRuleDialogTitle());
  setAccessibleName(t.scoreRuleDialogTitle());
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("scoreRuleScroll"));
  scroll->setAccessibleName(t.scoreRuleDialogTitle());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* column = new QVBoxLayout(body);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  if (_state.noProperties()) {
    _noProperties = new QLabel(t.scoreRuleNoProperties(), body);
    _noProperties->setWordWrap(true);
    column->addWidget(_noProperties);
  }
  // The ticks' mnemonics keep clear of the letters the fields and buttons below use.
  QString taken;
  for (const QString& label :
       {t.scoreRuleScoreLabel(), t.filterEditAbsoluteLabel(), t.filterEditName(),
        t.scoreRuleAdvanced(), commonCancel(t), t.commonSave()}) {
    // Each label is marked just to learn its letter; if "Save" comes back as "&Save", an "s" joins
    // the taken ones. The check on the position skips a label without a mark or with one at its
    // very end.
    const QString marked = withMnemonic(label);
    const qsizetype at = marked.indexOf(u'&');
    if (at >= 0 && at + 1 < marked.size()) taken.append(marked[at + 1].toLower());
  }
  auto tick = [&](const QString& value, const QString& text, bool on, const char* name) {
    // A property the message lacks gets no box, and its member stays null, so later uses test for
    // that. The cast gives both returns of the lambda the same type.
    if (value.isEmpty()) return static_cast<QCheckBox*>(nullptr);
    // The text quotes the message, and Qt would read a bare "&" in it as a mnemonic mark.
    auto* box = new QCheckBox(withMnemonicEscaped(text, &taken), body);
    box->setObjectName(QString::fromLatin1(name));
    box->setChecked(on);
    column->addWidget(box);
    return box;
  };
  _useName = tick(_state.senderName, t.scoreRuleSenderNameContains(_state.senderName),
                  _state.useName, "scoreRuleUseName");
  _useAddress = tick(_state.senderAddress, t.scoreRuleSenderAddressContains(_state.senderAddress),
                     _state.useAddress, "scoreRuleUseAddress");
  _useSubject = tick(_state.subject, t.scoreRuleSubjectContains(_state.subject), _state.useSubject,
                     "scoreRuleUseSubject");

  auto* form = new QFormLayout;
  _score = new QLineEdit(body);
  _score->setObjectName(QStringLiteral("scoreRuleScore"));
  _score->setPlaceholderText(t.scoreRuleScoreHint());
  _score->setAccessibleName(t.scoreRuleScoreLabel());
  _score->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  form->addRow(withMnemonic(t.scoreRuleScoreLabel()), _score);
  _absolute = new QCheckBox(body);
  _absolute->setObjectName(QStringLiteral("scoreRuleAbsolute"));
  _absolute->setAccessibleName(t.filterEditAbsoluteLabel());
  form->addRow(withMnemonic(t.filterEditAbsoluteLabel()), _absolute);
  _name = new QLineEdit(body);
  _name->setObjectName(QStringLiteral("scoreRuleName"));
  _name->setAccessibleName(t.filterEditName());
  form->addRow(withMnemonic(t.filterEditName()), _name);
  column->addLayout(form);

  _scopeField = new ScoreScopeField(scope, _serverId, _summary.groupId(), body);
  _scopeField->setValue(_state.scope);
  column->addWidget(_scopeField);

  // Read once on opening: the note does not appear or vanish if the setting changes while the
  // dialog is up.
  if (!scope.read(scoringPrefsProvider).enabled) {
    _scoringOff = new QLabel(t.scoreRuleScoringDisabledNote(), body);
    _scoringOff->setObjectName(QStringLiteral("scoreRuleScoringOff"));
    _scoringOff->setWordWrap(true);
    QFont small = _scoringOff->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    _scoringOff->setFont(atLeastReadable(small));
    column->addWidget(_scoringOff);
  }
  column->addStretch(1);

  auto* buttons = new QDialogButtonBox(this);
  // The box's accepted and rejected signals are not used; each button's click is connected on its
  // own below, so the roles serve the placing of the buttons.
  _advanced = buttons->addButton(withMnemonic(t.scoreRuleAdvanced()), QDialogButtonBox::ResetRole);
  _advanced->setObjectName(QStringLiteral("scoreRuleAdvanced"));
  _cancel = buttons->addButton(withMnemonic(commonCancel(t)), QDialogButtonBox::RejectRole);
  _save = buttons->addButton(withMnemonic(t.commonSave()), QDialogButtonBox::AcceptRole);
  _save->setObjectName(QStringLiteral("scoreRuleSave"));
  _save->setDefault(true);
  // A child of the button, so that it lies on top of it; the range from 0 to 0 makes Qt show an
  // endless busy animation.
  _busy = new QProgressBar(_save);
  _busy->setObjectName(QStringLiteral("scoreRuleSaving"));
  _busy->setRange(0, 0);
  _busy->setTextVisible(false);
  _busy->setFixedSize(16, 16);
  _busy->hide();
  outer->addWidget(buttons);

  // Connected only after the widgets have their first values and the buttons exist, because
  // follow() uses them without a check. Boxes that were not made are skipped.
  for (QCheckBox* box : {_useName, _useAddress, _useSubject, _absolute}) {
    if (box) connect(box, &QCheckBox::toggled, this, &ScoreRuleDialog::follow);
  }
  connect(_score, &QLineEdit::textChanged, this, &ScoreRuleDialog::follow);
  connect(_name, &QLineEdit::textChanged, this, &ScoreRuleDialog::follow);
  connect(_scopeField, &ScoreScopeField::scopeChanged, this, [this](const ScoreScope& s) {
    // follow() does not read the scope field, so the new scope is stored here before it runs.
    _state.scope = s;
    follow();
  });
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_save, &QPushButton::clicked, this,
          [this] { detach(save(), QStringLiteral("score rule save")); });
  connect(_advanced, &QPushButton::clicked, this, &ScoreRuleDialog::advanced);

  // The callbacks hold the caller and not the dialog, so the result of a save can still be shown
  // when the dialog is gone. If the caller has gone too, they do nothing.
  QPointer<QWidget> caller(parent);
  ProviderContainer* s = &scope;
  _notify = [caller, s](const QString& text) {
    if (caller) showScreenMessage(*s, caller, text);
  };
  _navigate = [caller](const QString& location, std::any attached) {
    if (Router* router = caller ? Router::of(caller) : nullptr)
      detach(router->push(location, std::move(attached)), QStringLiteral("score rule editor"));
  };
  // The width can be measured only now, when the rows are in their layouts.
  resize(score_rule_dialog_detail::openingWidth(this, outer, scroll), 560);
  // Nothing was signalled during construction, so this first run sets which buttons are enabled.
  follow();
  // Runs detached, as finding a free name may have to wait; the dialog can be used meanwhile.
  detach(prefill(), QStringLiteral("score rule name"));
}

// Copies the widgets into the state first and derives the buttons from it after, so canSave() and
// canAdvance() judge the current input. A box that does not exist leaves its flag in the state as
// it was.
void ScoreRuleDialog::follow() {
  if (_useName) _state.useName = _useName->isChecked();
  if (_useAddress) _state.useAddress = _useAddress->isChecked();
  if (_useSubject) _state.useSubject = _useSubject->isChecked();
  _state.absolute = _absolute->isChecked();
  _state.scoreText = _score->text();
  _state.nameText = _name->text();
  for (QWidget* w : std::initializer_list<QWidget*>{_useName, _useAddress, _useSubject, _score,
                                                    _absolute, _name, _scopeField}) {
    // Input is locked while saving, so the form that stays open after a failure still shows what
    // was sent.
    if (w) w->setEnabled(!_saving);
  }
  _cancel->setEnabled(!_saving);
  _advanced->setEnabled(!_saving && _state.canAdvance());
  _save->setEnabled(!_saving && _state.canSave());
  // While saving the button shows a small busy indicator in place of its text.
  _save->setText(_saving ? QString() : withMnemonic(_texts->commonSave()));
  _busy->setVisible(_saving);
  // Centres the indicator of 16 by 16 pixels: on a button of 80 by 30 it goes to (32, 7).
  if (_saving) _busy->move((_save->width() - 16) / 2, (_save->height() - 16) / 2);
}

void ScoreRuleDialog::notifyHere(const QString& text) {
  showScreenMessage(_scope, this, text);
}

// Fills in a default name made from one of the message's properties. Setting the text fires
// textChanged, so follow() takes the name into the state like a typed one.
QCoro::Task<> ScoreRuleDialog::prefill() {
  QPointer<ScoreRuleDialog> self(this);
  const std::optional<QString> value = _state.prefillValue();
  if (!value) co_return;
  const QString candidate = _texts->scoreRuleDefaultName(*value);
  // The plain candidate is the fallback: it stays if there is no repository or the lookup throws,
  // which is reported but does not disturb the user.
  QString name = candidate;
  try {
    const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
    const std::shared_ptr<GroupRepository> groups = storage ? storage->groups : nullptr;
    if (groups) {
      QCoro::Task<QString> unique = uniquifyGroupName(*groups, _serverId, candidate);
      name = co_await std::move(unique);
    }
  } catch (...) {
    reportUncaught(QStringLiteral("score rule name"), std::current_exception());
  }
  // The wait may have been long enough for the user to close the dialog or type a name, and a
  // typed name is kept.
  if (!self || !self->_name->text().isEmpty()) co_return;
  self->_name->setText(name);
}

// Checks the rule, locks the form, saves, and then either closes the dialog or opens the form for
// another try. After the co_await members may be reached only through `self`.
QCoro::Task<> ScoreRuleDialog::save() {
  // Stops a second save while one is running, and one of a form that is not complete.
  if (_saving || !_state.canSave()) co_return;
  QPointer<ScoreRuleDialog> self(this);
  const FilterNodePtr root = _state.root();
  // Refused before `_saving` is set, so the form stays usable and needs no unlocking.
  if (const std::optional<QString> refusal = scoreRuleRefusal(*_texts, *root)) {
    notifyHere(*refusal);
    co_return;
  }
  // A copy in the coroutine's own frame, since the member is gone if the dialog is destroyed
  // during the wait.
  const Notify notify = _notify;
  _saving = true;
  follow();
  std::shared_ptr<AppStorage> storage;
  try {
    // If this throws, the error is reported and `storage` stays null; the save is still called,
    // and its outcome decides what the user sees.
    storage = _scope.read(storageProvider);
  } catch (...) {
    reportUncaught(QStringLiteral("score rule save"), std::current_exception());
  }
  QCoro::Task<ScoreRuleSaveOutcome> task =
      saveScoreRule(storage, *_texts, _state.nameText, root, _state.absolute, _state.score(),
                    _state.scope, _serverId);
  const ScoreRuleSaveOutcome outcome = co_await std::move(task);
  if (!outcome.saved) {
    // A dialog closed meanwhile shows nothing; an open one stays for another try.
    if (!self) co_return;
    self->_saving = false;
    self->follow();
    self->notifyHere(outcome.text);
    co_return;
  }
  // Not bound to `self`: a rule that was saved is announced even if the dialog was closed in the
  // meantime.
  if (notify) notify(outcome.text);
  if (self) self->accept();
}

// Leaves the dialog for the full filter editor and takes the entries along as a seed; nothing is
// saved here.
void ScoreRuleDialog::advanced() {
  if (_saving || !_state.canAdvance()) return;
  // The seed, the callback and the location are taken before accept(), so nothing after it depends
  // on the closing dialog. Server 7 gives "/server/7/filter/new".
  const FilterSeed seed = _state.seed();
  const Navigate navigate = _navigate;
  const QString location = QStringLiteral("/server/%1/filter/new").arg(_serverId);
  // Closing comes first, so the modal dialog does not block the page that is pushed next.
  accept();
  if (navigate) navigate(location, std::any(seed));
}

QCoro::Task<> showScoreRuleDialog(QWidget* context, ProviderContainer& scope,
                                  MessageSummary summary, qint64 serverId) {
  if (!context) co_return;
  // The dialog deletes itself on closing, so it is held by a guarded pointer and not owned here.
  QPointer<ScoreRuleDialog> dialog =
      new ScoreRuleDialog(scope, std::move(summary), serverId, context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(true);
  // open() returns at once, unlike exec(), so it is the await below that makes the caller's task
  // last until the dialog is finished.
  dialog->open();
  co_await dialogFinished(dialog.data());
}

}  // namespace lw
