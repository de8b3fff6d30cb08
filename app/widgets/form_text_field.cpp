#include "app/widgets/form_text_field.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/widgets/confirm_dialog.h"

namespace lw {

namespace {
namespace form_text_field_detail {

// The text of a label that marks its mnemonic with "&" ("&&" for an ampersand), as read.
QString withoutMnemonicMark(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace form_text_field_detail
}  // namespace

FormTextField::FormTextField(Options options, QWidget* parent)
    : QWidget(parent), _options(std::move(options)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(4);
  // The label's mnemonic (Alt and its first letter) moves the focus to the field.
  _label = new QLabel(withMnemonic(_options.label), this);
  _edit = new QLineEdit(this);
  _edit->setAccessibleName(_options.label);
  _label->setBuddy(_edit);
  if (_options.hint) _edit->setPlaceholderText(*_options.hint);
  if (_options.obscureText) _edit->setEchoMode(QLineEdit::Password);
  _helper = new QLabel(this);
  _helper->setObjectName(QStringLiteral("formFieldHelper"));
  _helper->setWordWrap(true);
  layout->addWidget(_label);
  layout->addWidget(_edit);
  layout->addWidget(_helper);
  connect(_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
    _interacted = true;
    validate();
    emit textEdited(text);
  });
  if (_options.autofocus) QTimer::singleShot(0, _edit, [e = _edit] { e->setFocus(); });
  showHelper();
}

QString FormTextField::text() const {
  return _edit->text();
}

void FormTextField::setText(const QString& text) {
  _edit->setText(text);
  if (_interacted) validate();
}

bool FormTextField::validate() {
  _error = _options.validator ? _options.validator(_edit->text()) : std::nullopt;
  showHelper();
  return !_error;
}

void FormTextField::setHelper(const std::optional<QString>& helper, bool isError) {
  if (_options.helper == helper && _options.helperIsError == isError) return;
  _options.helper = helper;
  _options.helperIsError = isError;
  showHelper();
}

void FormTextField::setLabel(const QString& label) {
  _options.label = form_text_field_detail::withoutMnemonicMark(label);
  _label->setText(label);
  _edit->setAccessibleName(_options.label);
}

void FormTextField::setValidator(FieldValidator validator) {
  _options.validator = std::move(validator);
  if (_interacted) {
    validate();
  } else {
    _error.reset();
    showHelper();
  }
}

void FormTextField::showHelper() {
  const std::optional<QString> text = _error ? _error : _options.helper;
  const bool isError = _error.has_value() || (_options.helperIsError && _options.helper);
  _helper->setVisible(text.has_value());
  _helper->setText(text.value_or(QString()));
  // The error colour of the theme: the palette's bright text.
  _helper->setForegroundRole(isError ? QPalette::BrightText : QPalette::PlaceholderText);
  // At most five lines of helper text.
  _helper->setMaximumHeight(_helper->fontMetrics().lineSpacing() * 5);
}

void focusFirstField(QWidget* page) {
  if (!page) return;
  // After the events queued now: a page filled while it is built is in its window by then.
  QTimer::singleShot(0, page, [page] {
    // In a window not active yet the field becomes the one the keys go to when it is.
    const QWidget* now = page->window()->focusWidget();
    if (now && page->isAncestorOf(now)) return;
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
      if (!page->isAncestorOf(w) || !w->isEnabled() || !w->isVisibleTo(page)) continue;
      if (!(w->focusPolicy() & Qt::TabFocus)) continue;
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  });
}

}  // namespace lw
