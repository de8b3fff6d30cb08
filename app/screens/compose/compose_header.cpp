/*
 * Lays out the composer's header fields and the docked composer's command bar, and keeps both in
 * step with what the screen hands in. update() stores its inputs and derives texts, visibility and
 * enabled states from them, while typed text stays in the fields. setTexts() changes the language
 * by relabelling and then replaying the stored inputs. The address hint depends on the typed
 * address as well as on the stored server, so refreshHint() is run from both sides. The command
 * bar picks its label mode again from its width when its size or its texts change.
 */
#include "app/screens/compose/compose_header.h"

#include <QAction>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QResizeEvent>
#include <cmath>

#include "app/compose/misspelling_text_controller.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "core/compose/compose_template.h"

namespace lw {

namespace compose_header_detail {

// The labels and the sender line: the secondary size of the user's text size.
QFont labelFont(const QWidget* widget) {
  // Scales the point size, so the widget's font has to be one set in points: a 10 pt font becomes
  // 9 pt before atLeastReadable() has the last word.
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * 0.9);
  return atLeastReadable(font);
}

// Dims the label by giving its own text colour an alpha of 75 %, so it stays related to the
// palette's colour instead of being a fixed grey. The colour is read once, when the label is made.
QLabel* secondary(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QPalette palette = label->palette();
  QColor text = palette.color(QPalette::WindowText);
  text.setAlphaF(0.75);
  palette.setColor(QPalette::WindowText, text);
  label->setPalette(palette);
  return label;
}

}  // namespace compose_header_detail

using namespace compose_header_detail;

// Both forms use the same fields and row numbers and differ in the cells. Docked, each field has a
// label in column 0; in the panel the sender line and the group button span both columns.
// _fromLabel and _groupLabel are made only when docked and stay null in the panel, so later code
// has to test them.
ComposeHeader::ComposeHeader(bool docked, const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _docked(docked), _texts(&texts) {
  setObjectName(QStringLiteral("compose-header"));
  setAutoFillBackground(true);
  _grid = new QGridLayout(this);
  _grid->setContentsMargins(12, docked ? 6 : 8, 12, docked ? 6 : 8);
  _grid->setHorizontalSpacing(docked ? 0 : 8);
  _grid->setVerticalSpacing(docked ? 4 : 8);

  _from = secondary(this, QStringLiteral("compose-from"));
  _from->setTextFormat(Qt::PlainText);
  _to = new QLineEdit(this);
  _to->setObjectName(QStringLiteral("compose-to"));
  _lookup = _to->addAction(appIcon(AppIcon::search), QLineEdit::TrailingPosition);
  _lookup->setObjectName(QStringLiteral("compose-lookup"));
  connect(_lookup, &QAction::triggered, this, &ComposeHeader::lookupRequested);
  _address = new QLineEdit(this);
  _address->setObjectName(QStringLiteral("compose-address"));
  _addressHint = secondary(this, QStringLiteral("compose-address-hint"));
  _subject = new MisspellingTextController(this);
  _subject->setObjectName(QStringLiteral("compose-subject"));
  _subjectError = new QLabel(this);
  _subjectError->setObjectName(QStringLiteral("compose-subject-error"));
  _subjectError->setWordWrap(true);
  // A long message wraps but is held to three lines: with a line spacing of 16 px the cap is 16 *
  // 3 + 2 = 50 px.
  _subjectError->setMaximumHeight(QFontMetrics(_subjectError->font()).lineSpacing() * 3 + 2);
  QPalette errorPalette = _subjectError->palette();
  errorPalette.setColor(QPalette::WindowText, QColor(0xB3, 0x26, 0x1E));
  _subjectError->setPalette(errorPalette);
  _subjectError->hide();
  _group = new QToolButton(this);
  _group->setObjectName(QStringLiteral("compose-group"));
  _group->setAutoRaise(true);
  _group->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _group->setLayoutDirection(Qt::RightToLeft);  // the arrow after the text
  connect(_group, &QToolButton::clicked, this, &ComposeHeader::changeGroupRequested);

  if (docked) {
    _fromLabel = secondary(this, QStringLiteral("compose-label-from"));
    _toLabel = secondary(this, QStringLiteral("compose-label-to"));
    _addressLabel = secondary(this, QStringLiteral("compose-label-address"));
    _subjectLabel = secondary(this, QStringLiteral("compose-label-subject"));
    _groupLabel = secondary(this, QStringLiteral("compose-label-group"));
    _grid->addWidget(_fromLabel, 0, 0);
    _grid->addWidget(_from, 0, 1);
    _grid->addWidget(_toLabel, 1, 0);
    _grid->addWidget(_to, 1, 1);
    _grid->addWidget(_addressLabel, 2, 0);
    _grid->addWidget(_address, 2, 1);
    _grid->addWidget(_addressHint, 3, 1);
    _grid->addWidget(_subjectLabel, 4, 0);
    _grid->addWidget(_subject, 4, 1);
    _grid->addWidget(_subjectError, 5, 1);
    _grid->addWidget(_groupLabel, 6, 0);
    // The button is itself laid out right to left, and a plain AlignLeft would be mirrored by that
    // direction. AlignAbsolute keeps it at the left edge.
    _grid->addWidget(_group, 6, 1, Qt::AlignAbsolute | Qt::AlignLeft);
  } else {
    _toLabel = secondary(this, QStringLiteral("compose-label-to"));
    _addressLabel = secondary(this, QStringLiteral("compose-label-address"));
    _subjectLabel = secondary(this, QStringLiteral("compose-label-subject"));
    _grid->addWidget(_from, 0, 0, 1, 2);
    _grid->addWidget(_toLabel, 1, 0);
    _grid->addWidget(_to, 1, 1);
    _grid->addWidget(_addressLabel, 2, 0);
    _grid->addWidget(_address, 2, 1);
    _grid->addWidget(_addressHint, 3, 1);
    _grid->addWidget(_subjectLabel, 4, 0);
    _grid->addWidget(_subject, 4, 1);
    _grid->addWidget(_subjectError, 5, 1);
    _grid->addWidget(_group, 6, 0, 1, 2, Qt::AlignAbsolute | Qt::AlignLeft);
  }
  _grid->setColumnStretch(1, 1);
  for (QLabel* l : {_toLabel, _addressLabel, _subjectLabel}) l->setFont(labelFont(this));
  // With a buddy set, a mnemonic in the label's text, where it has one, moves the focus to the
  // field.
  _toLabel->setBuddy(_to);
  _addressLabel->setBuddy(_address);
  _subjectLabel->setBuddy(_subject);
  // The order follows the rows. The compose screen later puts its body editor directly after the
  // subject, so the group button ends up behind the body.
  setTabOrder(_to, _address);
  setTabOrder(_address, _subject);
  setTabOrder(_subject, _group);
  connect(_address, &QLineEdit::textChanged, this, [this] { refreshHint(); });
  relabel();
  // The empty inputs hide the sender, address, error and group rows until the screen hands in real
  // ones. relabel() has to come first only for the labels; update() sets the subject's label
  // itself.
  update({});
}

// The sender, subject and group lines mix words with values, so new words alone are not enough and
// the stored inputs are replayed. update() then assigns _inputs to itself, which leaves the record
// as it was.
void ComposeHeader::setTexts(const AppLocalizations& texts) {
  _texts = &texts;
  relabel();
  update(_inputs);
}

// The subject's label is missing here on purpose of its two wordings: update() chooses between
// them from fileListLabel, so it must run after this method.
void ComposeHeader::relabel() {
  _to->setAccessibleName(_texts->fieldTo());
  _lookup->setToolTip(_texts->addressBookTitle());
  _lookup->setText(_texts->addressBookTitle());
  _address->setAccessibleName(_texts->composeAddressLabel());
  if (_docked) {
    _fromLabel->setText(_texts->composeLabelFrom());
    _toLabel->setText(_texts->composeLabelTo());
    _addressLabel->setText(_texts->composeLabelAddress());
    _groupLabel->setText(_texts->composeLabelGroup());
    // All six labels count, so the column does not move when rows come and go.
    const QFontMetricsF metrics(labelFont(this));
    double widest = 0;
    for (const QString& text : {_texts->composeLabelFrom(), _texts->composeLabelTo(),
                                _texts->composeLabelAddress(), _texts->composeLabelSubject(),
                                _texts->composeLabelFiles(), _texts->composeLabelGroup()}) {
      widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // The docked grid has no horizontal spacing, so the 12 px added here are the gap between label
    // and field. Rounding up keeps the widest label from being cut: 61.3 px gives 62 + 12 = 74.
    _labelWidth = int(std::ceil(widest)) + 12;
    _grid->setColumnMinimumWidth(0, _labelWidth);
  } else {
    _toLabel->setText(_texts->fieldTo());
    _addressLabel->setText(_texts->composeAddressLabel());
  }
}

// The name hides QWidget::update(), so a plain repaint of the header has to be asked for with the
// class name in front. Typed text in To, address and subject is never written here.
void ComposeHeader::update(const ComposeHeaderInputs& inputs) {
  _inputs = inputs;
  const std::optional<ServerConfig>& server = inputs.server;
  if (server) {
    const QString name = composeFromName(*server);
    if (server->identity()) {
      _from->setText(
          _texts->composeFromLineWithAddress(name, server->identity()->primary().format()));
    } else {
      _from->setText(_texts->composeFromLine(name));
    }
    // The grid's row shows the value alone.
    if (_docked) {
      _from->setText(server->identity()
                         ? name + QStringLiteral(", ") + server->identity()->primary().format()
                         : name);
    }
  }
  // Without a server the sender line keeps its last text and is merely hidden; the next known
  // server overwrites it before it shows again.
  _from->setVisible(bool(server));
  if (_fromLabel) _fromLabel->setVisible(bool(server));
  _addressLabel->setVisible(inputs.showAddress);
  _address->setVisible(inputs.showAddress);
  const QString subjectText =
      _docked ? (inputs.fileListLabel ? _texts->composeLabelFiles() : _texts->composeLabelSubject())
              : (inputs.fileListLabel ? _texts->composeHeaderFiles() : _texts->fieldSubject());
  _subjectLabel->setText(subjectText);
  // The header is refreshed at every keystroke: a name set again is announced again, an icon set
  // again repaints its button.
  const QString subjectName =
      inputs.fileListLabel ? _texts->composeHeaderFiles() : _texts->fieldSubject();
  if (_subject->accessibleName() != subjectName) _subject->setAccessibleName(subjectName);
  // Setting it, even to the same value, tells the field and the input method again.
  if (_subject->isReadOnly() != inputs.subjectReadOnly)
    _subject->setReadOnly(inputs.subjectReadOnly);
  _subjectError->setText(inputs.subjectError.value_or(QString()));
  _subjectError->setVisible(inputs.subjectError.has_value());
  _lookup->setEnabled(inputs.canLookup);
  if (inputs.group) {
    // Docked, a label in the grid already stands beside the button, so it shows the bare group
    // name. The accessible name below carries the whole sentence in both forms, since a screen
    // reader may reach the button without its label.
    const QString line = _docked ? displayName(*inputs.group, *_texts)
                                 : _texts->composeGroupLine(displayName(*inputs.group, *_texts));
    _group->setText(line);
    const QString groupName = _texts->composeGroupLine(displayName(*inputs.group, *_texts));
    if (_group->accessibleName() != groupName) _group->setAccessibleName(groupName);
    const QIcon icon = inputs.canChangeGroup ? appIcon(AppIcon::dropDown) : QIcon();
    // Icons are compared by cache key. A null icon has the key 0, so a button that already has no
    // icon is left alone while the group cannot be changed.
    if (icon.cacheKey() != _group->icon().cacheKey()) _group->setIcon(icon);
    _group->setIconSize(QSize(18, 18));
  }
  _group->setVisible(bool(inputs.group));
  if (_groupLabel) _groupLabel->setVisible(bool(inputs.group));
  _group->setEnabled(inputs.canChangeGroup);
  refreshHint();
}

// Resolves the typed address against the server's primary address, or against nothing when the
// server or its identity is missing. The hint shows only if the address row is shown and the text
// resolves; otherwise its text is emptied too. It reads _inputs, so update() must have stored the
// new record first.
void ComposeHeader::refreshHint() {
  const std::optional<FtnAddress> primary =
      _inputs.server && _inputs.server->identity()
          ? std::optional<FtnAddress>(_inputs.server->identity()->primary())
          : std::nullopt;
  const std::optional<FtnAddress> resolved = resolvedAddressHint(_address->text(), primary);
  _addressHint->setText(resolved ? _texts->composeAddressResolvedHint(resolved->format())
                                 : QString());
  _addressHint->setVisible(_inputs.showAddress && resolved.has_value());
}

// ---- ComposeCommandBar --------------------------------------------------------------------------

ComposeCommandBar::ComposeCommandBar(const AppLocalizations& texts, QMenu* menu, QWidget* parent)
    : QWidget(parent), _texts(&texts) {
  setObjectName(QStringLiteral("compose-command-bar"));
  setFixedHeight(kHeight);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(2);
  // The buttons come without words here. setTexts() at the end of the constructor supplies them,
  // so all five have to exist by then.
  const auto button = [this](const QString& name, AppIcon icon) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setIcon(appIcon(icon));
    b->setIconSize(QSize(18, 18));
    b->setAutoRaise(true);
    return b;
  };
  _send = button(QStringLiteral("compose-send"), AppIcon::send);
  _spinner = new QProgressBar(this);
  _spinner->setObjectName(QStringLiteral("compose-send-spinner"));
  // A range from 0 to 0 makes the bar a busy indicator without a percentage.
  _spinner->setRange(0, 0);
  _spinner->setTextVisible(false);
  _spinner->setFixedSize(18, 18);
  _spinner->hide();
  _save = button(QStringLiteral("compose-save"), AppIcon::save);
  _attach = button(QStringLiteral("compose-attach"), AppIcon::paperclip);
  _menu = button(QStringLiteral("compose-menu"), AppIcon::menu);
  _menu->setToolButtonStyle(Qt::ToolButtonIconOnly);
  _menu->setMenu(menu);
  _menu->setPopupMode(QToolButton::InstantPopup);
  _close = button(QStringLiteral("compose-close"), AppIcon::close);
  _close->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // The spinner stands directly before Send because setBusy() shows one in place of the other.
  row->addWidget(_spinner);
  row->addWidget(_send);
  row->addWidget(_save);
  row->addWidget(_attach);
  row->addStretch(1);
  row->addWidget(_menu);
  row->addWidget(_close);
  connect(_send, &QToolButton::clicked, this, &ComposeCommandBar::sendRequested);
  connect(_save, &QToolButton::clicked, this, &ComposeCommandBar::saveRequested);
  connect(_attach, &QToolButton::clicked, this, &ComposeCommandBar::attachRequested);
  connect(_close, &QToolButton::clicked, this, &ComposeCommandBar::closeRequested);
  setTexts(texts);
}

void ComposeCommandBar::setTexts(const AppLocalizations& texts) {
  _texts = &texts;
  // The word is set even where only the icon shows, so applyLabels() needs to change nothing but
  // the style. The tooltip and the accessible name keep icon-only buttons understandable.
  const auto label = [](QToolButton* b, const QString& text) {
    b->setText(text);
    b->setToolTip(text);
    b->setAccessibleName(text);
  };
  label(_send, _texts->composeSend());
  label(_save, _texts->composeSaveDraft());
  label(_attach, _texts->composeAttachFile());
  label(_menu, _texts->composeMenuTooltip());
  label(_close, _texts->commonClose());
  // Longer words may not fit beside the icons any more.
  applyLabels();
}

// Close is left out of the disabled buttons and so can still be pressed while busy. The two flags
// are separate: a save makes the bar busy without sending, and then Send stays visible but
// disabled.
void ComposeCommandBar::setBusy(bool busy, bool sending) {
  for (QToolButton* b : {_send, _save, _attach, _menu}) b->setEnabled(!busy);
  _spinner->setVisible(sending);
  _send->setVisible(!sending);
}

// Measures with Send's font and stands for the other buttons' labels as well, so the buttons must
// keep one common font.
double ComposeCommandBar::labelWidth(const QString& text) const {
  return QFontMetricsF(_send->font()).horizontalAdvance(text);
}

void ComposeCommandBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyLabels();
}

// Send keeps its word in every mode but iconsOnly, while Save and Attach have theirs only in the
// mode all. In a mode between the two, Send alone is labelled. The mode is judged from the bar's
// current width, so it is run again on each resize.
void ComposeCommandBar::applyLabels() {
  _labels = composeBarLabels(width(), labelWidth(_texts->composeSend()),
                             labelWidth(_texts->composeSaveDraft()),
                             labelWidth(_texts->composeAttachFile()));
  const auto style = [](bool text) {
    return text ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
  };
  _send->setToolButtonStyle(style(_labels != ComposeBarLabels::iconsOnly));
  _save->setToolButtonStyle(style(_labels == ComposeBarLabels::all));
  _attach->setToolButtonStyle(style(_labels == ComposeBarLabels::all));
}

}  // namespace lw
