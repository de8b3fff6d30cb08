/*
 * Builds the find bar and ties it to two collaborators: stepping, the replace toggle and both
 * texts go straight to the controller, while closing and replacing go through ComposeFind. The
 * handlers change no widget themselves; the controller's changed signal runs refresh(), which
 * redraws the bar from the controller. The constructor ends in setTexts(), which fills the labels
 * and runs the first refresh(), so the widgets must all exist by then.
 */
#include "app/screens/compose/compose_find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/widgets/app_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/line_edit_clear_button.h"
#include "backend/compose/compose_find.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

namespace compose_find_bar_detail {

// Shows either an arrow or an icon: when `arrow` is given, `icon` is ignored, so such callers pass
// an empty one. The parent owns the button.
QToolButton* iconButton(QWidget* parent, const QString& name, const QIcon& icon,
                        Qt::ArrowType arrow = Qt::NoArrow) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  if (arrow != Qt::NoArrow) {
    button->setArrowType(arrow);
  } else {
    button->setIcon(icon);
  }
  return button;
}

}  // namespace compose_find_bar_detail

using namespace compose_find_bar_detail;

// The controller and the find operations are kept by reference, so they must outlive the bar; the
// texts are kept by pointer and must live until setTexts() replaces them.
ComposeFindBar::ComposeFindBar(ComposeFindController& controller, ComposeFind& find,
                               const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _controller(controller), _find(find), _texts(&texts) {
  setObjectName(QStringLiteral("compose-find-bar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  _query = new QLineEdit(this);
  _query->setObjectName(QStringLiteral("compose-find-query"));
  // Lets eventFilter() see Enter before the line edit handles it.
  _query->installEventFilter(this);
  _count = new QLabel(this);
  _count->setObjectName(QStringLiteral("compose-find-count"));
  _previous = iconButton(this, QStringLiteral("compose-find-previous"), {}, Qt::UpArrow);
  _next = iconButton(this, QStringLiteral("compose-find-next"), {}, Qt::DownArrow);
  _toggle =
      iconButton(this, QStringLiteral("compose-find-toggle-replace"), appIcon(AppIcon::search));
  _toggle->setCheckable(true);
  _close = iconButton(this, QStringLiteral("compose-find-close"), appIcon(AppIcon::close));
  row->addWidget(_query, 1);
  row->addWidget(_count);
  row->addWidget(_previous);
  row->addWidget(_next);
  row->addWidget(_toggle);
  row->addWidget(_close);
  column->addLayout(row);

  // The replacement field and its two buttons share one widget, so refresh() shows or hides them
  // together.
  _replaceRow = new QWidget(this);
  auto* replaceLayout = new QHBoxLayout(_replaceRow);
  replaceLayout->setContentsMargins(0, 0, 0, 0);
  _replacement = new QLineEdit(_replaceRow);
  _replacement->setObjectName(QStringLiteral("compose-find-replacement"));
  _replace = new QPushButton(_replaceRow);
  _replace->setObjectName(QStringLiteral("compose-find-replace"));
  _replaceAll = new QPushButton(_replaceRow);
  _replaceAll->setObjectName(QStringLiteral("compose-find-replace-all"));
  replaceLayout->addWidget(_replacement, 1);
  replaceLayout->addWidget(_replace);
  replaceLayout->addWidget(_replaceAll);
  column->addWidget(_replaceRow);
  setTabOrder(_query, _previous);
  setTabOrder(_previous, _next);
  setTabOrder(_next, _toggle);
  setTabOrder(_toggle, _close);
  setTabOrder(_close, _replacement);
  setTabOrder(_replacement, _replace);
  setTabOrder(_replace, _replaceAll);

  // textEdited reports the user's edits, not setText(), so refresh() can write into the field
  // without starting another search. The controller has the new query before queryChanged() runs.
  connect(_query, &QLineEdit::textEdited, this, [this](const QString& text) {
    _controller.setQuery(text);
    _find.queryChanged();
  });
  connect(_replacement, &QLineEdit::textEdited, this,
          [this](const QString& text) { _controller.setReplacement(text); });
  connect(_previous, &QToolButton::clicked, this, [this] { _controller.previous(); });
  connect(_next, &QToolButton::clicked, this, [this] { _controller.next(); });
  connect(_toggle, &QToolButton::clicked, this, [this] { _controller.toggleReplace(); });
  connect(_close, &QToolButton::clicked, this, [this] { _find.closeFind(); });
  connect(_replace, &QPushButton::clicked, this, [this] { _find.replaceCurrent(); });
  connect(_replaceAll, &QPushButton::clicked, this, [this] { _find.replaceAll(); });
  connect(&_controller, &ComposeFindController::changed, this, &ComposeFindBar::refresh);
  setTexts(texts);
}

void ComposeFindBar::setTexts(const AppLocalizations& texts) {
  // Kept because refresh() words the count again later; the refresh() at the end rewrites a count
  // still shown in the former language.
  _texts = &texts;
  _query->setPlaceholderText(_texts->composeFindHint());
  _query->setAccessibleName(_texts->composeFindHint());
  enableClearButton(_query, *_texts);
  const auto tip = [](QToolButton* button, const QString& text) {
    button->setToolTip(text);
    button->setAccessibleName(text);
  };
  tip(_previous, _texts->composeFindPrevious());
  tip(_next, _texts->composeFindNext());
  tip(_toggle, _texts->composeFindToggleReplace());
  tip(_close, _texts->composeFindClose());
  _replacement->setPlaceholderText(_texts->composeFindReplaceHint());
  _replacement->setAccessibleName(_texts->composeFindReplaceHint());
  _replace->setText(withMnemonic(_texts->composeFindReplace()));
  _replaceAll->setText(withMnemonic(_texts->composeFindReplaceAll()));
  refresh();
}

void ComposeFindBar::focusQuery() {
  _query->setFocus(Qt::ShortcutFocusReason);
  _query->selectAll();
}

void ComposeFindBar::refresh() {
  // Writes only a differing text: setText() moves the cursor to the end, which would displace the
  // caret at each letter typed in the middle of the query.
  if (_query->text() != _controller.query()) _query->setText(_controller.query());
  if (_replacement->text() != _controller.replacement()) {
    _replacement->setText(_controller.replacement());
  }
  const qsizetype hits = _controller.hits().size();
  // An empty query leaves the count blank; the "none" text is for a query without hits.
  if (_controller.query().isEmpty()) {
    _count->clear();
  } else if (hits == 0) {
    _count->setText(_texts->composeFindNone());
  } else {
    // current() counts from 0 and the label from 1: current() 1 with 5 hits gives 2 and 5.
    _count->setText(_texts->composeFindPosition(_controller.current() + 1, int(hits)));
  }
  _previous->setEnabled(hits > 0);
  _next->setEnabled(hits > 0);
  _replace->setEnabled(hits > 0);
  _replaceAll->setEnabled(hits > 0);
  // A click has already flipped the checkable button; this sets it to the controller's mode.
  // setChecked() does not emit clicked, so the mode is not toggled again.
  _toggle->setChecked(_controller.replaceMode());
  _replaceRow->setVisible(_controller.replaceMode());
}

bool ComposeFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _query && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ShiftModifier) {
        _controller.previous();
      } else {
        _controller.next();
      }
      // Keeps the key from the line edit and from the widgets above it. Enter in the replacement
      // field is not caught here.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lw
