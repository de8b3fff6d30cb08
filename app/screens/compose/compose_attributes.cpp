/*
 * Paints the composer's attributes row and runs the dialog that edits the attributes. The row
 * reduces its bits and flags to one description and lays itself out again when that changes. In
 * the dialog a toggled switch produces a new set of values, from which showValues sets all the
 * boxes again, so the values and not the boxes are the truth. editComposeAttributes opens the
 * dialog on its own copy and hands the values back if it was accepted.
 */
#include "app/screens/compose/compose_attributes.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/theme/app_look.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/editor_page_header.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

namespace {
namespace compose_attributes_detail {

// The side margin shared by the painted row, the switches and the note, which keeps their left
// edges in line.
constexpr int kPad = 12;

// One switch row: the check box with the title and, under it, the subtitle in small text.
QWidget* switchRow(QWidget* parent, const QString& key, const QString& title,
                   const QString& subtitle, QCheckBox** box) {
  // The key "private" gives the names "attr-private" for the row and "attr-private-switch" for its
  // box. The row owns the box; the caller gets a plain pointer through `box`.
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("attr-") + key);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(kPad, 4, kPad, 4);
  column->setSpacing(0);
  *box = new QCheckBox(title, row);
  (*box)->setObjectName(QStringLiteral("attr-") + key + QStringLiteral("-switch"));
  (*box)->setAccessibleDescription(subtitle);
  auto* hint = new QLabel(subtitle, row);
  hint->setWordWrap(true);
  hint->setFont(atLeastReadable(hint->font()));
  hint->setForegroundRole(QPalette::PlaceholderText);
  // Indents the subtitle past the check mark, towards the start of the title.
  hint->setContentsMargins(24, 0, 0, 0);
  column->addWidget(*box);
  column->addWidget(hint);
  return row;
}

}  // namespace compose_attributes_detail
}  // namespace

ComposeAttributesRow::ComposeAttributesRow(const AppLocalizations& texts, QWidget* parent)
    : QToolButton(parent), _texts(&texts) {
  setObjectName(QStringLiteral("compose-attributes"));
  setText(texts.composeAttributes());
  setAutoRaise(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  // Gives the row its accessible name from the start, even with nothing set.
  setValues(0, {});
}

void ComposeAttributesRow::setValues(int attrs, const QSet<QString>& flags) {
  QString subtitle = attributesDescription(attrs, flags).value_or(QString());
  // The screen hands the values on at every refresh, that is at every keystroke: only a change
  // lays the composer out again.
  if (_valuesSet && subtitle == _subtitle) return;
  // _subtitle starts empty, so without this flag a first call with an empty description would look
  // unchanged and showValues would be skipped.
  _valuesSet = true;
  _subtitle = std::move(subtitle);
  showValues();
}

// The description is kept as it is, since it is built without the texts. showValues must follow
// setText because the accessible name contains the title.
void ComposeAttributesRow::setTexts(const AppLocalizations& texts) {
  _texts = &texts;
  setText(_texts->composeAttributes());
  showValues();
}

// The tooltip carries the whole description, which the painted line may cut short. updateGeometry
// is needed because the height depends on whether there is a description; without it the layout
// would keep the old height.
void ComposeAttributesRow::showValues() {
  setAccessibleName(_subtitle.isEmpty() ? text() : text() + QStringLiteral(", ") + _subtitle);
  setToolTip(_subtitle);
  updateGeometry();
  update();
}

// The 10 pixels are the insets of 5 above and below in paintEvent, and the fonts must match those
// used there. With line heights of 16 and 13 the row is 39 high with a description and 26 without.
QSize ComposeAttributesRow::sizeHint() const {
  const QFontMetrics metrics(font());
  const QFontMetrics small(atLeastReadable(font()));
  const int lines = metrics.height() + (_subtitle.isEmpty() ? 0 : small.height());
  return {200, lines + 10};
}

void ComposeAttributesRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.text.clear();
  option.icon = QIcon();
  // The style draws just the button's panel; title, description, arrow and focus frame are drawn
  // below, as a tool button has no second text line.
  style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
  const QRect area =
      rect().adjusted(compose_attributes_detail::kPad, 5, -compose_attributes_detail::kPad, -5);
  const int chevron = 16;
  // Leaves room for the arrow. In a row 300 wide the area spans x 12 to 287, the text ends at 263
  // and the arrow's box starts at 271.
  const QRect textArea = area.adjusted(0, 0, -(chevron + 8), 0);
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.setFont(font());
  const QFontMetrics metrics(font());
  painter.drawText(QRect(textArea.left(), textArea.top(), textArea.width(), metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
  if (!_subtitle.isEmpty()) {
    const QFont smallFont = atLeastReadable(font());
    painter.setFont(smallFont);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QFontMetrics small(smallFont);
    painter.drawText(
        QRect(textArea.left(), textArea.top() + metrics.height(), textArea.width(), small.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        small.elidedText(_subtitle, Qt::ElideRight, textArea.width()));
  }
  QStyleOption arrow;
  arrow.initFrom(this);
  // Centred on the whole row's height and then shrunk by 3 on each side, so the 16 pixel box holds
  // an arrow of 10.
  arrow.rect = QRect(area.right() - chevron, (height() - chevron) / 2, chevron, chevron)
                   .adjusted(3, 3, -3, -3);
  style()->drawPrimitive(QStyle::PE_IndicatorArrowRight, &arrow, &painter, this);
  // The panel primitive leaves out the focus frame, so keyboard users would not see where they are
  // without this.
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

ComposeAttributesDialog::ComposeAttributesDialog(const AppLocalizations& texts,
                                                 AttributeValues values, QWidget* parent)
    : QDialog(parent), _values(std::move(values)) {
  setObjectName(QStringLiteral("compose-attributes-dialog"));
  setWindowTitle(texts.composeAttributesSheetTitle());
  resize(480, 560);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header = new EditorPageHeader(texts.composeAttributesSheetTitle(), this);
  // The title starts where the switches' labels do.
  header->row()->setContentsMargins(compose_attributes_detail::kPad + 4, 8, 8, 8);
  auto* done = new QPushButton(withMnemonic(texts.commonDone()), header);
  done->setObjectName(QStringLiteral("attr-done"));
  done->setFlat(true);
  done->setAutoDefault(false);
  // Enter on any switch is Done, as in any dialog of the desktop.
  done->setDefault(true);
  header->addButton(done);
  outer->addWidget(header);
  // Nothing is gathered from the boxes here: _values has followed each toggle.
  connect(done, &QPushButton::clicked, this, &QDialog::accept);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("attr-list"));
  scroll->setAccessibleName(texts.composeAttributesSheetTitle());
  // The content takes the width of the view, so the long subtitles wrap to it.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(0);

  // The outer lambda may capture by reference because it is used within the constructor. The inner
  // one runs later, so it holds its own copy of the choice.
  const auto add = [&](const AttributeChoice& choice, QVBoxLayout* into, QWidget* parentWidget) {
    QCheckBox* box = nullptr;
    into->addWidget(compose_attributes_detail::switchRow(
        parentWidget, choice.name, choice.title(texts), choice.subtitle(texts), &box));
    // Names must be unique: a second choice of the same name would replace the first box here, and
    // showValues would no longer reach that one.
    _switches.insert(choice.name, box);
    connect(box, &QCheckBox::toggled, this,
            [this, choice](bool on) { showValues(_values.switched(choice, on)); });
  };
  for (const AttributeChoice& choice : attributeChoices()) {
    if (choice.section == AttributeSection::main) add(choice, column, content);
  }
  auto* note = new QLabel(texts.composeAttributesCrashHoldNote(), content);
  note->setObjectName(QStringLiteral("attr-note"));
  note->setWordWrap(true);
  note->setFont(atLeastReadable(note->font()));
  note->setContentsMargins(compose_attributes_detail::kPad, 8, compose_attributes_detail::kPad, 8);
  column->addWidget(note);

  _advanced = new QToolButton(content);
  _advanced->setObjectName(QStringLiteral("attr-advanced"));
  _advanced->setText(texts.composeAttributesAdvanced());
  _advanced->setCheckable(true);
  _advanced->setChecked(false);
  _advanced->setAutoRaise(true);
  _advanced->setArrowType(Qt::RightArrow);
  _advanced->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _advanced->setAccessibleName(texts.composeAttributesAdvanced());
  column->addWidget(_advanced);
  _advancedBox = new QWidget(content);
  _advancedBox->setObjectName(QStringLiteral("attr-advanced-section"));
  auto* advancedColumn = new QVBoxLayout(_advancedBox);
  advancedColumn->setContentsMargins(0, 0, 0, 0);
  advancedColumn->setSpacing(0);
  for (const AttributeChoice& choice : attributeChoices()) {
    if (choice.section == AttributeSection::advanced) add(choice, advancedColumn, _advancedBox);
  }
  // Must agree with the unchecked button above, because toggled is emitted on a change and not for
  // the starting state. The hidden boxes exist and take values all the same.
  _advancedBox->setVisible(false);
  column->addWidget(_advancedBox);
  // Takes up the spare height, so that the rows stay together at the top while "Advanced" is
  // closed.
  column->addStretch(1);
  connect(_advanced, &QToolButton::toggled, this, [this](bool open) {
    _advanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    _advancedBox->setVisible(open);
  });
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  // Runs last, when the boxes of both sections are in _switches.
  showValues(_values);
}

// Sets every box and not just the toggled one, so that any other attribute changed by switched()
// shows too. A box ends up as isOn says, even where that differs from the click.
void ComposeAttributesDialog::showValues(const AttributeValues& values) {
  _values = values;
  for (const AttributeChoice& choice : attributeChoices()) {
    QCheckBox* box = _switches.value(choice.name);
    // A choice that was given no row has no box to set.
    if (!box) continue;
    // Without the blocker setChecked would emit toggled, and the handler would call showValues
    // again while the boxes are half updated.
    const QSignalBlocker quiet(box);
    box->setChecked(_values.isOn(choice));
  }
}

QCoro::Task<std::optional<AttributeValues>> editComposeAttributes(QWidget* parent,
                                                                  const AppLocalizations& texts,
                                                                  AttributeValues values) {
  QPointer<ComposeAttributesDialog> dialog =
      new ComposeAttributesDialog(texts, std::move(values), parent);
  dialog->open();
  ComposeAttributesDialog* shown = dialog.data();
  std::function<std::optional<AttributeValues>(int)> read =
      [shown](int result) -> std::optional<AttributeValues> {
    // Any other end of the dialog drops the edited copy, and the caller can tell this from values
    // that were accepted unchanged.
    if (result != QDialog::Accepted) return std::nullopt;
    return shown->values();
  };
  const std::optional<AttributeValues> chosen =
      co_await dialogAnswer<std::optional<AttributeValues>>(shown, std::move(read));
  // The dialog may have gone with its parent during the wait. Otherwise it is deleted from the
  // event loop, after the values have been copied out.
  if (dialog) dialog->deleteLater();
  co_return chosen;
}

}  // namespace lw
