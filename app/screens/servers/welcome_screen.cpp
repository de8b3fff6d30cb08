/*
 * Builds the whole setup wizard at once and then only shows, hides and relabels its widgets. What
 * the user entered stays in the widgets: answers() reads them into a snapshot, and the functions
 * of the welcome flow judge that snapshot for errors, preview and warnings. Edits, toggles, mode
 * changes and step changes all end in refresh(), which redraws what is derived from it. Finish and
 * Skip are coroutines that check after each wait whether the screen still exists before they touch
 * it. The constructor must create every field, toggle and review label before the first setMode()
 * and setStep(), because both lead to refresh().
 */
#include "app/screens/servers/welcome_screen.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/screens/backup/backup_flows.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/form_text_field.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/app_backend.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/providers/app_providers.h"
#include "backend/servers/server_edit_model.h"
#include "backend/settings/prefs_store.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace welcome_screen_detail {

// A label for running text that wraps and can be copied with the mouse. The zone warning starts as
// an empty one, which refresh() fills.
QLabel* wrapped(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The heading of an expandable tile: an arrow and the title; the body shows while it is open.
QToolButton* tile(const QString& title, QWidget* body, bool open, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(title);
  button->setCheckable(true);
  button->setChecked(open);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  button->setAutoRaise(true);
  // Only the visibility of the body is tied to the button; the caller has to put both into its
  // layout, the button first.
  body->setVisible(open);
  // The body is the context of the connection, so the link ends when the body is destroyed and the
  // lambda never reaches a dead widget.
  QObject::connect(button, &QToolButton::toggled, body, [button, body](bool on) {
    button->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    body->setVisible(on);
  });
  return button;
}

}  // namespace welcome_screen_detail

using namespace welcome_screen_detail;

// Creates the header, the five steps, the shared row of controls and the message area, in that
// order, and wires the fields last, when addField() has filled all of _fields.
WelcomeScreen::WelcomeScreen(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _texts(uiTexts(scope)) {
  setObjectName(QStringLiteral("welcomeScreen"));
  const AppLocalizations& t = _texts;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  // The header: the title and the wizard's own commands.
  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  auto* title = new QLabel(t.welcomeTitle(), header);
  title->setObjectName(QStringLiteral("screenTitle"));
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  title->setFont(titleFont);
  _skip = new QPushButton(withMnemonic(t.welcomeSkip()), header);
  _skip->setObjectName(QStringLiteral("welcomeSkip"));
  _skip->setFlat(true);
  connect(_skip, &QPushButton::clicked, this, [this] { detach(skip(), QStringLiteral("skip")); });
  headerRow->addWidget(title, 1);
  // Only where a backup service exists; the import stages the backup for the next start.
  if (_scope.read(backupServiceProvider)) {
    _restore = new QPushButton(withMnemonic(t.welcomeRestoreAction()), header);
    _restore->setObjectName(QStringLiteral("welcomeRestore"));
    _restore->setFlat(true);
    connect(_restore, &QPushButton::clicked, this, [this] {
      if (!_busy) detach(importBackupFlow(this, _scope), QStringLiteral("welcome restore"));
    });
    headerRow->addWidget(_restore);
  }
  headerRow->addWidget(_skip);
  outer->addWidget(header);

  auto* scroll = new QScrollArea(this);
  scroll->setAccessibleName(t.welcomeTitle());
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  body->setMaximumWidth(760);
  _steps = new QVBoxLayout(body);
  _steps->setContentsMargins(16, 8, 16, 16);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  const std::array<QString, kWelcomeStepCount> titles{t.welcomeStepIntro(), t.welcomeStepUplink(),
                                                      t.welcomeStepIdentity(), t.commonPassword(),
                                                      t.welcomeStepReview()};
  // The position here is the step number used throughout: 0 intro, 1 uplink, 2 identity, 3
  // password, 4 review. The titles above, the table in validateThrough() and the loop in finish()
  // depend on the same order. The elements of a braced list are evaluated from left to right, so
  // the builders run in step order.
  const std::array<QWidget*, kWelcomeStepCount> contents{
      buildIntro(), buildUplink(), buildIdentity(), buildPassword(), buildReview()};
  for (int i = 0; i < kWelcomeStepCount; ++i) {
    auto* head = new QPushButton(body);
    head->setObjectName(QStringLiteral("welcomeStep%1").arg(i));
    head->setFlat(true);
    head->setAccessibleName(titles[size_t(i)]);
    // The text of the header changes with the current step, so the bare title is kept as a
    // property from which setStep() composes the text anew.
    head->setProperty("stepTitle", titles[size_t(i)]);
    head->setStyleSheet(QStringLiteral("text-align: left; font-weight: bold;"));
    connect(head, &QPushButton::clicked, this, [this, i] { tapHeader(i); });
    _headers[size_t(i)] = head;
    QWidget* content = contents[size_t(i)];
    content->setParent(body);
    content->setObjectName(QStringLiteral("welcomeStepContent%1").arg(i));
    // Each builder has to give its widget a layout: it is used here without a check, and setStep()
    // adds the controls to it.
    content->layout()->setContentsMargins(28, 0, 0, 8);
    _contents[size_t(i)] = content;
    _steps->addWidget(head);
    _steps->addWidget(content);
  }
  _steps->addStretch(1);

  // The controls under the current step.
  _controls = new QWidget(body);
  auto* controls = new QHBoxLayout(_controls);
  controls->setContentsMargins(0, 8, 0, 0);
  _continue = new QPushButton(withMnemonic(t.commonContinue()), _controls);
  _continue->setObjectName(QStringLiteral("welcomeContinue"));
  _continue->setDefault(true);
  _finish = new QPushButton(withMnemonic(t.welcomeFinish()), _controls);
  _finish->setObjectName(QStringLiteral("welcomeFinish"));
  // Enter on the focused Finish finishes, as on Continue.
  _finish->setDefault(true);
  _finish->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  _back = new QPushButton(withMnemonic(commonBack(t)), _controls);
  _back->setObjectName(QStringLiteral("welcomeBack"));
  _back->setFlat(true);
  connect(_continue, &QPushButton::clicked, this, &WelcomeScreen::continueStep);
  connect(_back, &QPushButton::clicked, this, &WelcomeScreen::back);
  connect(_finish, &QPushButton::clicked, this,
          [this] { detach(finish(), QStringLiteral("welcome finish")); });
  controls->addWidget(_continue);
  controls->addWidget(_finish);
  controls->addWidget(_back);
  controls->addStretch(1);

  _messages = new SnackBarHost(this);
  // Runs after the builders, since each entry of _fields must be a real field by now.
  for (FormTextField* f : _fields) {
    connect(f, &FormTextField::textEdited, this, &WelcomeScreen::refresh);
    // Enter in a field is the step's default button, as in any wizard.
    connect(f->edit(), &QLineEdit::returnPressed, this, [this] {
      if (_step < kWelcomeStepCount - 1) {
        continueStep();
      } else {
        detach(finish(), QStringLiteral("welcome finish"));
      }
    });
  }
  // The mode comes before the step, so that the identity fields already have their visibility,
  // labels and validators. It also needs _controls, which exists by now, to give out the first set
  // of mnemonics.
  setMode(WelcomeIdentityMode::point);
  setStep(0);
}

void WelcomeScreen::assignMnemonics() {
  // Alt and a letter reaches one control of what is shown: the wizard's own buttons first, then
  // each step's controls from the letters left, in the step's order (steps show one at a time).
  const auto plain = [](QString text) { return text.remove(u'&'); };
  // Collects the letters of the wizard's own buttons. _restore is null without a backup service,
  // hence the check in the loop.
  QString own;
  for (QPushButton* b : {_restore, _skip, _continue, _back, _finish}) {
    // On a later pass the text still carries the ampersand of the previous one; it is stripped
    // first so that marks do not pile up when setMode() runs this again.
    if (b) b->setText(withMnemonicEscaped(plain(b->text()), &own));
  }
  for (QWidget* content : _contents) {
    // Each step starts from a copy, so a letter used in the uplink step is free again for the
    // password step, while the letters of the shared buttons stay reserved in both.
    QString taken = own;
    for (QWidget* w : content->findChildren<QWidget*>()) {
      // The controls live inside the content of whichever step is current. They got their letters
      // above and would otherwise be given second ones here.
      if (w == _controls || _controls->isAncestorOf(w)) continue;
      if (auto* f = qobject_cast<FormTextField*>(w)) {
        f->setLabel(withMnemonicEscaped(f->label(), &taken));
      } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
        b->setText(withMnemonicEscaped(plain(b->text()), &taken));
      } else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy()) {
        // A label inside a form field belongs to that field, whose label was set through
        // setLabel() above. Labels without a buddy are left out, since their mnemonic would have
        // no widget to focus.
        if (!qobject_cast<FormTextField*>(l->parentWidget()))
          l->setText(withMnemonicEscaped(plain(l->text()), &taken));
      }
    }
  }
}

WelcomeScreen::~WelcomeScreen() = default;

// The finisher was made from the earlier services, so it is dropped and the next Finish makes
// another from the new ones. A retry after this call therefore does not go on with the finisher of
// the earlier attempt.
void WelcomeScreen::setServices(WelcomeServices services) {
  _services = std::move(services);
  _finisher.reset();
}

// Creates one field and stores it under its enum value, which also forms the object name:
// bossAddress becomes "welcomeField0" and password "welcomeField8". Reordering the enum changes
// these names. The layout must already be installed on a widget, because that widget becomes the
// field's parent.
FormTextField* WelcomeScreen::addField(WelcomeField f, QVBoxLayout* into, const QString& label,
                                       std::optional<QString> helper, bool obscure) {
  FormTextField::Options options;
  options.label = label;
  options.helper = std::move(helper);
  options.obscureText = obscure;
  auto* field = new FormTextField(options, into->parentWidget());
  field->edit()->setObjectName(QStringLiteral("welcomeField%1").arg(int(f)));
  into->addWidget(field);
  _fields[size_t(f)] = field;
  return field;
}

QWidget* WelcomeScreen::buildIntro() {
  const AppLocalizations& t = _texts;
  auto* w = new QWidget(this);
  auto* v = new QVBoxLayout(w);
  v->addWidget(wrapped(t.welcomeIntroBody(), w));
  auto* infoBody = wrapped(t.welcomeNoPointBody(), w);
  v->addWidget(tile(t.welcomeNoPointTitle(), infoBody, false, w));
  v->addWidget(infoBody);
  _setupOther = new QPushButton(withMnemonic(t.welcomeSetupOtherInstead()), w);
  _setupOther->setObjectName(QStringLiteral("welcomeSetupOther"));
  _setupOther->setIcon(themeIcon(QStringLiteral("network-server")));
  // Leaves for the editor of a new server with the kind preselected. Unlike Skip, this way out
  // does not call setOnboardingDone.
  connect(_setupOther, &QPushButton::clicked, this,
          [this] { navigate(QStringLiteral("/server/new?kind=nntp")); });
  auto* row = new QHBoxLayout;
  row->addWidget(_setupOther);
  row->addStretch(1);
  v->addLayout(row);
  return w;
}

QWidget* WelcomeScreen::buildUplink() {
  const AppLocalizations& t = _texts;
  auto* w = new QWidget(this);
  auto* v = new QVBoxLayout(w);
  v->addWidget(wrapped(t.welcomeUplinkBody(), w));
  addField(WelcomeField::bossAddress, v, t.welcomeUplinkAddressLabel(), t.ftnAddressDomainHint())
      ->setValidator(validateBossAddress(t));
  addField(WelcomeField::host, v, t.welcomeBinkpHostLabel())->setValidator(validateHost(t));
  FormTextField* port = addField(WelcomeField::port, v, t.welcomePortLabel(kWelcomeDefaultPort));
  port->setValidator(validatePort(t));
  port->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  return w;
}

// Holds the widgets of all three identity modes at once; setMode() decides which of them show. The
// less common settings sit in a tile that starts closed.
QWidget* WelcomeScreen::buildIdentity() {
  const AppLocalizations& t = _texts;
  auto* w = new QWidget(this);
  auto* v = new QVBoxLayout(w);
  _segmentRow = new QWidget(w);
  auto* seg = new QHBoxLayout(_segmentRow);
  seg->setContentsMargins(0, 0, 0, 0);
  seg->setSpacing(0);
  _segments = new QButtonGroup(this);
  _pointSegment = new QPushButton(withMnemonic(t.welcomeIdentityPoint()), _segmentRow);
  _pointSegment->setObjectName(QStringLiteral("welcomeIdentityPoint"));
  _pointSegment->setIcon(themeIcon(QStringLiteral("user-identity")));
  _nodeSegment = new QPushButton(withMnemonic(t.welcomeIdentityNode()), _segmentRow);
  _nodeSegment->setObjectName(QStringLiteral("welcomeIdentityNode"));
  _nodeSegment->setIcon(themeIcon(QStringLiteral("network-workgroup")));
  for (QPushButton* b : {_pointSegment, _nodeSegment}) {
    b->setCheckable(true);
    _segments->addButton(b);
    seg->addWidget(b);
  }
  seg->addStretch(1);
  // Connected to clicked, not toggled: setMode() itself checks the segments, which emits toggled
  // but not clicked, so it is not entered again from its own changes.
  connect(_pointSegment, &QPushButton::clicked, this,
          [this] { setMode(WelcomeIdentityMode::point); });
  connect(_nodeSegment, &QPushButton::clicked, this,
          [this] { setMode(WelcomeIdentityMode::node); });
  v->addWidget(_segmentRow);

  FormTextField* point = addField(WelcomeField::pointNumber, v, t.welcomePointNumberLabel());
  point->setValidator(validatePointNumber(t));
  point->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  // No validator here, as the rule depends on the mode; setMode() sets it together with the label
  // and helper whenever this field is shown.
  addField(WelcomeField::ownAddress, v, t.welcomeNodeAddressLabel());
  addField(WelcomeField::userName, v, t.yourNameFromLineLabel());

  _preview = new QLabel(w);
  _preview->setObjectName(QStringLiteral("welcomeAddressPreview"));
  QFont mono = _preview->font();
  mono.setFamilies({QStringLiteral("JetBrainsMono"), QStringLiteral("monospace"),
                    QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                    QStringLiteral("Courier New"), QStringLiteral("Courier")});
  mono.setStyleHint(QFont::Monospace);
  _preview->setFont(mono);
  v->addWidget(_preview);
  _zoneWarning = wrapped(QString(), w);
  _zoneWarning->setObjectName(QStringLiteral("welcomeZoneWarning"));
  _zoneWarning->setForegroundRole(QPalette::BrightText);
  v->addWidget(_zoneWarning);

  _advancedBody = new QWidget(w);
  auto* adv = new QVBoxLayout(_advancedBody);
  adv->setContentsMargins(16, 0, 0, 0);
  _fullToggle = new QCheckBox(withMnemonic(t.welcomeFullAddressToggle()), _advancedBody);
  _fullToggle->setObjectName(QStringLiteral("welcomeFullAddressToggle"));
  // Switching off leads back to the point mode, never to the node mode; the box is hidden while
  // the node mode is active.
  connect(_fullToggle, &QCheckBox::toggled, this, [this](bool on) {
    setMode(on ? WelcomeIdentityMode::fullAddress : WelcomeIdentityMode::point);
  });
  adv->addWidget(_fullToggle);
  _fullExplainer = wrapped(t.welcomeAdvancedExplainer(), _advancedBody);
  QFont small = _fullExplainer->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  _fullExplainer->setFont(small);
  adv->addWidget(_fullExplainer);
  addField(WelcomeField::akas, adv, t.akasLabel())->setValidator(validateAkas(t));
  auto* charsetLabel = new QLabel(t.defaultCharsetLabel(), _advancedBody);
  _charset = new QComboBox(_advancedBody);
  _charset->setObjectName(QStringLiteral("welcomeCharset"));
  _charset->setAccessibleName(t.defaultCharsetLabel());
  _charset->addItems(ServerEditModel::charsetChoices());
  // In a combo box that is not editable this only selects an entry that exists; for a text missing
  // from the list the selection stays as it was.
  _charset->setCurrentText(QStringLiteral("CP866"));
  charsetLabel->setBuddy(_charset);
  adv->addWidget(charsetLabel);
  adv->addWidget(_charset);
  addField(WelcomeField::serverName, adv, t.welcomeServerNameLabel());
  _advanced = tile(t.welcomeAdvancedTitle(), _advancedBody, false, w);
  _advanced->setObjectName(QStringLiteral("welcomeAdvanced"));
  v->addWidget(_advanced);
  v->addWidget(_advancedBody);
  return w;
}

// The session password is always shown. The two other passwords appear only while their box is
// ticked, which refresh() handles, so both toggles lead there.
QWidget* WelcomeScreen::buildPassword() {
  const AppLocalizations& t = _texts;
  auto* w = new QWidget(this);
  auto* v = new QVBoxLayout(w);
  v->addWidget(wrapped(t.welcomePasswordBody(), w));
  addField(WelcomeField::password, v, t.sessionPasswordLabel(), std::nullopt, true);
  _pktToggle = new QCheckBox(withMnemonic(t.welcomeDistinctPktToggle()), w);
  _pktToggle->setObjectName(QStringLiteral("welcomeDistinctPkt"));
  v->addWidget(_pktToggle);
  addField(WelcomeField::pktPassword, v, t.welcomePktPasswordLabel(), std::nullopt, true)
      ->setValidator(validatePktPassword(t));
  _areafixToggle = new QCheckBox(withMnemonic(t.welcomeDistinctAreafixToggle()), w);
  _areafixToggle->setObjectName(QStringLiteral("welcomeDistinctAreafix"));
  v->addWidget(_areafixToggle);
  addField(WelcomeField::areafixPassword, v, t.welcomeAreafixPasswordLabel(), std::nullopt, true);
  connect(_pktToggle, &QCheckBox::toggled, this, &WelcomeScreen::refresh);
  connect(_areafixToggle, &QCheckBox::toggled, this, &WelcomeScreen::refresh);
  return w;
}

// Lays out four label and value rows and the closing choices. The values stay empty here;
// refresh() writes them by row number, so the order of the labels must match its _review indices.
// The area list and the immediate sync start ticked, the notification does not.
QWidget* WelcomeScreen::buildReview() {
  const AppLocalizations& t = _texts;
  auto* w = new QWidget(this);
  auto* v = new QVBoxLayout(w);
  auto* grid = new QGridLayout;
  const std::array<QString, 4> labels{t.welcomeReviewYourAddress(), t.welcomeReviewUplink(),
                                      t.welcomeReviewHost(), t.commonPassword()};
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(labels[size_t(i)], w);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    auto* value = new QLabel(w);
    value->setObjectName(QStringLiteral("welcomeReview%1").arg(i));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setBuddy(value);
    grid->addWidget(label, i, 0);
    grid->addWidget(value, i, 1);
    _review[size_t(i)] = value;
  }
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);
  auto* line = new QFrame(w);
  line->setFrameShape(QFrame::HLine);
  v->addWidget(line);
  _areaList = new QCheckBox(withMnemonic(t.welcomeRequestAreaList()), w);
  _areaList->setObjectName(QStringLiteral("welcomeRequestAreaList"));
  _areaList->setChecked(true);
  _syncNow = new QCheckBox(withMnemonic(t.welcomeSyncNow()), w);
  _syncNow->setObjectName(QStringLiteral("welcomeSyncNow"));
  _syncNow->setChecked(true);
  _notify = new QCheckBox(withMnemonic(t.welcomeNotifyNewMail()), w);
  _notify->setObjectName(QStringLiteral("welcomeNotify"));
  v->addWidget(_areaList);
  v->addWidget(_syncNow);
  v->addWidget(_notify);
  return w;
}

// Takes a snapshot of all inputs as they stand, untrimmed and including hidden ones. After a
// switch from node to point, for example, ownAddress still holds the text typed before; mode,
// distinctPkt and distinctAreafix tell the reader of the snapshot which fields were on offer.
WelcomeAnswers WelcomeScreen::answers() const {
  WelcomeAnswers a;
  auto text = [this](WelcomeField f) { return field(f)->text(); };
  a.bossAddress = text(WelcomeField::bossAddress);
  a.host = text(WelcomeField::host);
  a.port = text(WelcomeField::port);
  a.pointNumber = text(WelcomeField::pointNumber);
  a.ownAddress = text(WelcomeField::ownAddress);
  a.userName = text(WelcomeField::userName);
  a.akas = text(WelcomeField::akas);
  a.serverName = text(WelcomeField::serverName);
  a.password = text(WelcomeField::password);
  a.pktPassword = text(WelcomeField::pktPassword);
  a.areafixPassword = text(WelcomeField::areafixPassword);
  a.charset = _charset->currentText().isEmpty() ? QStringLiteral("CP866") : _charset->currentText();
  a.mode = _mode;
  a.distinctPkt = _pktToggle->isChecked();
  a.distinctAreafix = _areafixToggle->isChecked();
  a.requestAreaList = _areaList->isChecked();
  a.syncNow = _syncNow->isChecked();
  a.notify = _notify->isChecked();
  return a;
}

// Brings the identity step into one of three states. Point shows the segments and the point
// number; node shows the segments and the own address, and hides the full address box; full
// address hides the segments and shows the own address with other texts and another validator.
// Text typed in a hidden field is kept.
void WelcomeScreen::setMode(WelcomeIdentityMode mode) {
  const AppLocalizations& t = _texts;
  _mode = mode;
  _segmentRow->setVisible(mode != WelcomeIdentityMode::fullAddress);
  // The group is exclusive, so its checked button cannot be unchecked directly; checking the other
  // one does that. In the full address mode neither is checked by these lines, and the last one
  // stays checked in the hidden row.
  _pointSegment->setChecked(mode == WelcomeIdentityMode::point);
  _nodeSegment->setChecked(mode == WelcomeIdentityMode::node);
  _fullToggle->setVisible(mode != WelcomeIdentityMode::node);
  _fullExplainer->setVisible(mode != WelcomeIdentityMode::node);
  {
    // This box calls setMode() from toggled, so its signal is held back while it is brought into
    // line with the mode.
    const QSignalBlocker quiet(_fullToggle);
    _fullToggle->setChecked(mode == WelcomeIdentityMode::fullAddress);
  }
  field(WelcomeField::pointNumber)->setVisible(mode == WelcomeIdentityMode::point);
  FormTextField* own = field(WelcomeField::ownAddress);
  own->setVisible(mode != WelcomeIdentityMode::point);
  if (mode == WelcomeIdentityMode::node) {
    own->setLabel(t.welcomeNodeAddressLabel());
    own->setHelper(t.welcomeNodeAddressHint() + u' ' + t.ftnAddressDomainHint());
    own->setValidator(validateNodeAddress(t));
  } else if (mode == WelcomeIdentityMode::fullAddress) {
    own->setLabel(t.welcomeFullAddressLabel());
    own->setHelper(t.ftnAddressDomainHint());
    own->setValidator(validateOwnAddress(t));
  }
  // The label of the own address may have changed, so the letters are given out again.
  // assignMnemonics() uses _controls without a check, hence the test.
  if (_controls) assignMnemonics();
  refresh();
}

// Makes one step current without asking whether the move is allowed; callers do that. The step
// must lie between 0 and kWelcomeStepCount - 1, as it indexes the arrays directly. With step 2,
// headers 0 and 1 show a check mark, header 2 shows "3", and only content 2 is visible.
void WelcomeScreen::setStep(int step) {
  _step = step;
  for (int i = 0; i < kWelcomeStepCount; ++i) {
    const QString title = _headers[size_t(i)]->property("stepTitle").toString();
    // A step lying behind the current one shows as done.
    _headers[size_t(i)]->setText((i < step ? QStringLiteral("\u2713") : QString::number(i + 1)) +
                                 QStringLiteral("   ") + title);
    _contents[size_t(i)]->setVisible(i == step);
  }
  // Adding the row to this layout takes it out of the previous step's layout, so one set of
  // buttons serves all steps.
  _contents[size_t(step)]->layout()->addWidget(_controls);
  // A widget taken into another parent is hidden until shown again.
  _controls->show();
  _continue->setVisible(step < kWelcomeStepCount - 1);
  _finish->setVisible(step == kWelcomeStepCount - 1);
  _back->setVisible(step > 0);
  refresh();
  // The keyboard goes on in the step: its first field, else its first control.
  QTimer::singleShot(0, this, [this, step] {
    if (_step != step || !isVisible()) return;
    for (FormTextField* f : _contents[size_t(step)]->findChildren<FormTextField*>()) {
      // Passes over fields hidden by the mode or lying in the closed advanced tile. On the
      // identity step this gives the point number in point mode and the own address in the others;
      // intro and review have no fields and fall through to the button.
      if (f->isVisibleTo(this)) {
        f->edit()->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
    (step < kWelcomeStepCount - 1 ? _continue : _finish)->setFocus(Qt::OtherFocusReason);
  });
}

// Continue is not disabled here, but continueStep() tests _busy itself, as do back(), tapHeader(),
// finish() and skip(). The check mark on Finish gives way to a reload icon meanwhile.
void WelcomeScreen::setBusy(bool busy) {
  _busy = busy;
  _finish->setEnabled(!busy);
  _back->setEnabled(!busy);
  _skip->setEnabled(!busy);
  if (_restore) _restore->setEnabled(!busy);
  _finish->setIcon(busy ? style()->standardIcon(QStyle::SP_BrowserReload)
                        : style()->standardIcon(QStyle::SP_DialogApplyButton));
}

// Recomputes everything derived from the answers: address preview, zone warning, password hint,
// the two optional password fields and the review. It works from one snapshot, so these always
// agree with each other, and it changes no entered text.
void WelcomeScreen::refresh() {
  const AppLocalizations& t = _texts;
  const WelcomeAnswers a = answers();
  const std::optional<FtnAddress> preview = welcomePreviewAddress(a);
  _preview->setText(preview ? t.welcomeAddressPreview(preview->format())
                            : t.welcomeAddressPreviewPending());
  _preview->setForegroundRole(preview ? QPalette::Highlight : QPalette::PlaceholderText);
  const std::optional<QString> warning = welcomeZoneWarning(a, t);
  _zoneWarning->setVisible(warning.has_value());
  _zoneWarning->setText(warning.value_or(QString()));
  field(WelcomeField::password)
      ->setHelper(
          welcomeShowsReuseWarning(a) ? std::optional(t.pktPasswordReuseWarning()) : std::nullopt,
          true);
  field(WelcomeField::pktPassword)->setVisible(a.distinctPkt);
  field(WelcomeField::areafixPassword)->setVisible(a.distinctAreafix);
  // Shows a dash as long as the answers do not yet yield an address.
  _review[0]->setText(preview ? preview->format() : QStringLiteral("\u2014"));
  _review[1]->setText(a.bossAddress.trimmed());
  _review[2]->setText(welcomeReviewHost(a));
  // Always six bullets, whatever the length of the password, so the review does not give the
  // length away.
  _review[3]->setText(a.password.isEmpty()
                          ? t.welcomeReviewNoPassword()
                          : QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022"));
}

// Makes the fields up to the given step show their errors; it decides nothing, since the gate is
// welcomeStepError(). With step 2 the uplink and identity fields are validated and the passwords
// are not yet.
void WelcomeScreen::validateThrough(int step) {
  // The fields of the steps reached, so that each shows its error text.
  static const std::array<std::pair<WelcomeField, int>, kWelcomeFieldCount> stepOf{{
      {WelcomeField::bossAddress, 1},
      {WelcomeField::host, 1},
      {WelcomeField::port, 1},
      {WelcomeField::pointNumber, 2},
      {WelcomeField::ownAddress, 2},
      {WelcomeField::userName, 2},
      {WelcomeField::akas, 2},
      {WelcomeField::serverName, 2},
      {WelcomeField::password, 3},
      {WelcomeField::pktPassword, 3},
      {WelcomeField::areafixPassword, 3},
  }};
  // The table needs a row for each field: a missing one would be filled with zeros, which reads as
  // bossAddress at step 0.
  for (const auto& [f, s] : stepOf) {
    FormTextField* w = field(f);
    // isHidden() is true only for a field that was hidden itself, not for one inside a hidden
    // step. Fields of earlier steps are thus still validated, while those the mode or a toggle
    // removed are left out. isVisible() would skip every step but the current one.
    if (s <= step && !w->isHidden()) w->validate();
  }
}

// Shows the errors first and then asks the gate, so a refused move leaves its reasons on the
// fields. The last step is excluded because Finish takes over there.
void WelcomeScreen::continueStep() {
  if (_busy || _step >= kWelcomeStepCount - 1) return;
  validateThrough(_step);
  if (welcomeStepError(answers(), _step, _texts)) return;
  setStep(_step + 1);
}

// Goes back without validating, so an incomplete step can be left; its answers stay in the
// widgets.
void WelcomeScreen::back() {
  if (_busy || _step == 0) return;
  setStep(_step - 1);
}

// From step 3 a tap on header 1 returns to step 1, while taps on headers 3 and 4 do nothing.
void WelcomeScreen::tapHeader(int step) {
  // Forward moves go through Continue only.
  if (_busy || step >= _step) return;
  setStep(step);
}

// Checks all answers again, asks about an empty password, stores the server and leaves for it. The
// check is repeated because going back allows changes that Continue has not passed. Errors in
// several steps lead to the first of them.
QCoro::Task<> WelcomeScreen::finish() {
  if (_busy) co_return;
  QPointer<WelcomeScreen> self(this);
  const AppLocalizations& t = _texts;
  validateThrough(kWelcomeStepCount - 1);
  // One snapshot serves the checks, the question and the run, so what is stored is what was
  // checked, even if a field changes while a wait is on.
  const WelcomeAnswers a = answers();
  for (int step = 1; step <= 3; ++step) {
    if (welcomeStepError(a, step, t)) {
      setStep(step);
      co_return;
    }
  }
  if (a.password.isEmpty()) {
    ConfirmOptions options;
    options.body = t.welcomeNoPasswordBody();
    options.cancelLabel = t.welcomeGoBack();
    QCoro::Task<bool> asked =
        confirm(this, t.welcomeContinueAnyway(), t.welcomeNoPasswordTitle(), std::move(options));
    const bool yes = co_await std::move(asked);
    // The screen may have been destroyed while the question was open, so self comes first.
    // Declining leaves the wizard as it was, as busy is not set until after this point.
    if (!self || !yes) co_return;
  }
  setBusy(true);
  // Kept in a member rather than made for each run, so that a retry after a failure uses the same
  // finisher. The services are looked up only when first needed, by this or by skip().
  if (!_finisher) {
    if (!_services) _services = welcomeServicesOf(_scope);
    _finisher = std::make_unique<WelcomeFinish>(*_services);
  }
  std::optional<qint64> id;
  std::optional<QString> failure;
  try {
    QCoro::Task<qint64> run = _finisher->run(a, t);
    id = co_await std::move(run);
  } catch (...) {
    // Only the text is noted here. Widgets are touched after the check on self below, because the
    // screen may be gone when the run ends in an error too.
    failure = exceptionText(std::current_exception());
  }
  if (!self) co_return;
  if (failure) {
    // Only a failure ends the busy state. After success it stays set while the wizard is being
    // left, so a second Finish cannot start.
    setBusy(false);
    _messages->showMessage(t.commonCouldNotSave(*failure));
    co_return;
  }
  // Without a failure the run has returned, so id holds a value here.
  navigate(QStringLiteral("/server/%1").arg(*id));
}

// Leaves without validating or storing a server. If setOnboardingDone throws, the exception ends
// this coroutine before the navigation, and the wizard stays.
QCoro::Task<> WelcomeScreen::skip() {
  if (_busy) co_return;
  QPointer<WelcomeScreen> self(this);
  if (!_services) _services = welcomeServicesOf(_scope);
  // A copy: the function lives on while its coroutine runs.
  const std::function<QCoro::Task<>()> done = _services->setOnboardingDone;
  co_await done();
  if (!self) co_return;
  navigate(QStringLiteral("/"));
}

// A function given through setNavigate() takes precedence. Otherwise the router is looked up at
// the time of the call, and without one nothing happens.
void WelcomeScreen::navigate(const QString& location) {
  if (_navigate) {
    _navigate(location);
  } else if (Router* router = Router::of(this)) {
    router->go(location);
  }
}

}  // namespace lw
