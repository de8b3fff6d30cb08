/*
 * Implements the small building blocks of the settings screen: a header, a theme preview and a
 * family of single-line text fields. SettingField owns the shared part, calling commit() on Return
 * and on loss of focus, while each subclass supplies the action as a pair of functions set in its
 * constructor. `_commit` serves normal use and `_disposeCommit` serves destruction with the focus
 * still inside. Committing may happen twice for one edit, as Return is followed later by a focus
 * loss, so callbacks must accept a repeated value.
 */
#include "app/screens/settings/setting_fields.h"

#include <QAction>
#include <QEvent>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/form_text_field.h"
#include "backend/settings/setting_field_rules.h"

namespace lw {

namespace {
namespace setting_fields_detail {

// An eye drawn in `color` at `side` pixels, crossed out when asked.
QPixmap drawnEye(int side, qreal ratio, const QColor& color, bool crossed) {
  QPixmap pixmap(QSize(side, side) * ratio);
  // With the ratio set before the painter opens, drawing uses logical units: side 16 at ratio 2
  // gives a 32 by 32 pixel image, still drawn on a grid of 16.
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap has undefined contents, so it must be cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, side / 12.0);
  p.setPen(pen);
  const qreal w = side;
  QPainterPath lids;
  // Two mirrored curves meet at the corners. At side 16 they run from x 1.28 to 14.72, and since a
  // quadratic curve reaches only halfway to its control point, the lids span y 4.64 to 11.36.
  lids.moveTo(w * 0.08, w * 0.5);
  lids.quadTo(w * 0.5, w * 0.08, w * 0.92, w * 0.5);
  lids.quadTo(w * 0.5, w * 0.92, w * 0.08, w * 0.5);
  p.drawPath(lids);
  p.setBrush(color);
  p.drawEllipse(QPointF(w * 0.5, w * 0.5), w * 0.13, w * 0.13);
  if (crossed) p.drawLine(QPointF(w * 0.15, w * 0.85), QPointF(w * 0.85, w * 0.15));
  return pixmap;
}

}  // namespace setting_fields_detail
}  // namespace

using namespace setting_fields_detail;

// ---- SectionHeader -----------------------------------------------------------------------------

SectionHeader::SectionHeader(const QString& title, const WendrickTheme& theme, QWidget* parent)
    : QWidget(parent), _label(new QLabel(title, this)) {
  setObjectName(QStringLiteral("sectionHeader"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, QFontMetrics(font()).height() / 2, 0, 2);
  QFont bold = _label->font();
  bold.setWeight(QFont::Bold);
  _label->setFont(bold);
  // Changes a copy of the label's palette, so roles other than the text colour stay as they were.
  QPalette palette = _label->palette();
  palette.setColor(QPalette::WindowText, toQColor(theme.fields().link));
  _label->setPalette(palette);
  _label->setAccessibleName(title);
  layout->addWidget(_label);
}

QString SectionHeader::title() const {
  return _label->text();
}

// ---- ThemeSwatchStrip --------------------------------------------------------------------------

ThemeSwatchStrip::ThemeSwatchStrip(const WendrickTheme& theme, QWidget* parent)
    : QWidget(parent), _theme(theme) {
  setObjectName(QStringLiteral("themeSwatchStrip"));
  setFixedSize(sizeHint());
}

void ThemeSwatchStrip::setTheme(const WendrickTheme& theme) {
  _theme = theme;
  update();
}

// Draws three boxes 12 pixels apart. The 0.25 inset leaves room for half of the 0.5 pen: the last
// box runs from 24.25 to 35.75 and its border ends at 36, so the strip needs 36 by 16 pixels.
void ThemeSwatchStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const WendrickTheme::Fields& f = _theme.fields();
  const Argb colours[] = {f.messageBackground, f.messageForeground, f.link};
  QPen border(palette().color(QPalette::Mid), 0.5);
  p.setPen(border);
  for (int i = 0; i < 3; ++i) {
    p.setBrush(toQColor(colours[i]));
    p.drawRect(QRectF(i * 12 + 0.25, 0.25, 11.5, 15.5));
  }
}

// Renders a strip that is never put on screen; grab() paints it into a pixmap that outlives the
// local widget.
QIcon themeSwatchIcon(const WendrickTheme& theme) {
  ThemeSwatchStrip strip(theme);
  strip.resize(strip.sizeHint());
  return QIcon(strip.grab());
}

// ---- SettingField ------------------------------------------------------------------------------

SettingField::SettingField(const QString& label, std::optional<QString> hint, QWidget* parent)
    : QWidget(parent) {
  FormTextField::Options options;
  options.label = label;
  options.hint = std::move(hint);
  _form = new FormTextField(std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_form);
  // Giving the focus to the field puts it in the line edit.
  setFocusProxy(_form->edit());
  _form->edit()->installEventFilter(this);
  connect(_form->edit(), &QLineEdit::returnPressed, this, [this] { commit(); });
}

// The filter goes first, so the edit's own teardown can't call back into a half-destroyed object.
// The subclass part is already gone here, which is why the commit functions capture child widgets
// and values but never `this`; the children are deleted only later, by the QWidget destructor.
SettingField::~SettingField() {
  edit()->removeEventFilter(this);
  if (edit()->hasFocus() && _disposeCommit) _disposeCommit();
}

QLineEdit* SettingField::edit() const {
  return _form->edit();
}

QString SettingField::text() const {
  return edit()->text();
}

// Emits textChanged() but not textEdited(), so a PlainField helper follows the new text while
// NumberField's digit filter does not run. Nothing is committed.
void SettingField::setText(const QString& text) {
  edit()->setText(text);
}

void SettingField::commit() {
  // Empty until the subclass constructor has set it.
  if (_commit) _commit();
}

// Ordinary helper text is not reported, only one marked as an error.
std::optional<QString> SettingField::message() const {
  return _form->helperIsError() ? _form->helper() : std::nullopt;
}

bool SettingField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit() && event->type() == QEvent::FocusOut) {
    // A context menu over the field keeps it in use.
    if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) commit();
  }
  // The event is only observed: it goes on to the line edit, which needs it for its own focus
  // handling.
  return QWidget::eventFilter(watched, event);
}

// ---- The four fields ---------------------------------------------------------------------------

PlainField::PlainField(const QString& text, Options options, std::function<void(QString)> onCommit,
                       QWidget* parent)
    : SettingField(options.label, std::nullopt, parent) {
  setText(text);
  QLineEdit* line = edit();
  line->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  FormTextField* f = form();
  if (options.helperBuilder) {
    auto builder = options.helperBuilder;
    // Needed once by hand, because the text was set before textChanged() was connected.
    f->setHelper(builder(text));
    connect(line, &QLineEdit::textChanged, this,
            [f, builder](const QString& now) { f->setHelper(builder(now)); });
  } else {
    f->setHelper(options.helper);
  }
  _commit = [line, onCommit] { onCommit(committedText(line->text())); };
  _disposeCommit = _commit;
}

KeyField::KeyField(const QString& text, const QString& label, ToggleNames names,
                   std::function<void(QString)> onCommit, QWidget* parent)
    : SettingField(label, std::nullopt, parent), _names(std::move(names)) {
  setText(text);
  QLineEdit* line = edit();
  line->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                            Qt::ImhSensitiveData);
  _toggle = line->addAction(QIcon(), QLineEdit::TrailingPosition);
  _toggle->setObjectName(QStringLiteral("keyFieldToggle"));
  connect(_toggle, &QAction::triggered, this, [this] { showHidden(!textHidden()); });
  // Has to follow the creation of `_toggle`, whose icon and text it fills in. A key therefore
  // starts out masked.
  showHidden(true);
  _commit = [line, onCommit] { onCommit(committedText(line->text())); };
  _disposeCommit = _commit;
}

// The echo mode is the only record of this state, so there is no separate flag to keep in step.
bool KeyField::textHidden() const {
  return edit()->echoMode() == QLineEdit::Password;
}

void KeyField::showHidden(bool hidden) {
  edit()->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
  // The icon shows the present state, while the text below names the action: a masked key has the
  // `view-hidden` icon and the `showName` text.
  _toggle->setIcon(keyFieldToggleIcon(hidden, palette().color(QPalette::ButtonText)));
  // What pressing the button does.
  _toggle->setText(hidden ? _names.showName : _names.hideName);
  _toggle->setToolTip(_toggle->text());
}

UrlField::UrlField(const QString& text, const QString& label, const QString& invalidMessage,
                   std::function<void(QString)> onCommit, QWidget* parent)
    : SettingField(label, QStringLiteral("https://…"), parent) {
  setText(text);
  QLineEdit* line = edit();
  line->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
  FormTextField* f = form();
  // Rejected text stays in the field with an error and `onCommit` is not called. A later valid
  // commit clears the error.
  _commit = [line, f, onCommit, invalidMessage] {
    const std::optional<QString> url = committableUrl(line->text());
    if (!url) {
      f->setHelper(invalidMessage, true);
      return;
    }
    onCommit(*url);
    f->setHelper(std::nullopt);
  };
  // Same check without the message, as the field is about to disappear; text that does not pass is
  // dropped.
  _disposeCommit = [line, onCommit] {
    if (const std::optional<QString> url = committableUrl(line->text())) onCommit(*url);
  };
}

NumberField::NumberField(int value, const QString& label, int minimum, int maximum,
                         std::function<int()> fallback, std::function<void(int)> onCommit,
                         QWidget* parent)
    : SettingField(label, std::nullopt, parent) {
  setText(QString::number(value));
  QLineEdit* line = edit();
  line->setInputMethodHints(Qt::ImhDigitsOnly);
  // Whatever is typed or pasted keeps only its digits.
  connect(line, &QLineEdit::textEdited, this, [line](const QString& typed) {
    // Only ASCII digits are kept. Pasting "1a2" with the cursor at the end, position 3, gives "12"
    // with the cursor at 2, the number of digits before it.
    QString digits;
    for (QChar c : typed)
      if (c >= u'0' && c <= u'9') digits += c;
    // Leaves clean input untouched, because setText() would move the cursor and clear the undo
    // history.
    if (digits == typed) return;
    // The cursor stays after the same digit.
    int cursor = 0;
    for (int i = 0; i < line->cursorPosition() && i < typed.size(); ++i)
      if (typed[i] >= u'0' && typed[i] <= u'9') ++cursor;
    // setText() does not emit textEdited(), so this handler does not call itself.
    line->setText(digits);
    line->setCursorPosition(cursor);
  });
  _commit = [line, minimum, maximum, fallback, onCommit] {
    const int committed = committedNumber(line->text(), minimum, maximum, fallback);
    onCommit(committed);
    // Writes the accepted number back, so the field shows what was passed on even if it differs
    // from what was typed.
    line->setText(QString::number(committed));
  };
  _disposeCommit = _commit;
}

QIcon keyFieldToggleIcon(bool hidden, const QColor& color) {
  const QString name = hidden ? QStringLiteral("view-hidden") : QStringLiteral("view-visible");
  QIcon drawn;
  // Two sizes, 16 and 32 pixels, keep the drawn eye sharp on normal and high-density screens.
  for (qreal ratio : {1.0, 2.0}) drawn.addPixmap(drawnEye(16, ratio, color, hidden));
  return themeIcon(name, drawn);
}

}  // namespace lw
