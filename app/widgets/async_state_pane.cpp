/*
 * Switches a stacked layout between a blank page, a busy page, a message page and the screen's own
 * content. The empty and error states share the message page with its label and button, so the
 * current state decides what a click does. A load starts on the blank page with a single-shot
 * timer running; a result stops the timer, and only if it runs out first does the busy page
 * appear.
 */
#include "app/widgets/async_state_pane.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

AsyncStatePane::AsyncStatePane(QWidget* content, const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _texts(&texts), _content(content) {
  _pages = new QStackedLayout(this);
  // The first page added becomes the current one, which matches the initial State::waiting.
  _waiting = new QWidget(this);
  _pages->addWidget(_waiting);

  _loading = new QWidget(this);
  _loading->setObjectName(QStringLiteral("paneLoading"));
  auto* loadingLayout = new QVBoxLayout(_loading);
  auto* busy = new QProgressBar(_loading);
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setMaximumWidth(240);
  loadingLayout->addStretch();
  loadingLayout->addWidget(busy, 0, Qt::AlignHCenter);
  loadingLayout->addStretch();
  _pages->addWidget(_loading);

  _messagePage = new QWidget(this);
  auto* messageLayout = new QVBoxLayout(_messagePage);
  _message = new QLabel(_messagePage);
  _message->setObjectName(QStringLiteral("paneMessage"));
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _button = new QPushButton(_messagePage);
  _button->setObjectName(QStringLiteral("paneAction"));
  messageLayout->addStretch();
  messageLayout->addWidget(_message);
  messageLayout->addWidget(_button, 0, Qt::AlignHCenter);
  messageLayout->addStretch();
  _pages->addWidget(_messagePage);
  // _fill is a QPointer, so once the action is deleted it reads as null and a click in the empty
  // state does nothing.
  connect(_button, &QPushButton::clicked, this, [this] {
    if (_state == State::error) {
      retry();
    } else if (_fill) {
      _fill->trigger();
    }
  });

  _content->setParent(this);
  _pages->addWidget(_content);

  _delay.setSingleShot(true);
  _delay.setInterval(kLoadingDelayMs);
  connect(&_delay, &QTimer::timeout, this, [this] {
    if (_state == State::waiting) setState(State::loading);
  });
}

void AsyncStatePane::setEmpty(const QString& text, QAction* fill) {
  _emptyText = text;
  _fill = fill;
  // In the error state the shared label holds the error, so only _emptyText changes; showEmpty
  // copies it to the label later.
  if (_state == State::empty) {
    showEmpty();
  } else if (_state != State::error) {
    // The page not shown says it too, in case a change of language brought the text.
    _message->setText(_emptyText);
  }
}

void AsyncStatePane::setTexts(const AppLocalizations& texts) {
  _texts = &texts;
  // Builds the message again from the raw error kept in _error; this also emits stateChanged
  // again, with the state unchanged.
  if (_state == State::error) showError(_error);
}

void AsyncStatePane::setState(State state) {
  _state = state;
  switch (state) {
    case State::waiting:
      _pages->setCurrentWidget(_waiting);
      break;
    case State::loading:
      _pages->setCurrentWidget(_loading);
      break;
    case State::empty:
    case State::error:
      _pages->setCurrentWidget(_messagePage);
      break;
    case State::content:
      _pages->setCurrentWidget(_content);
      break;
  }
  emit stateChanged(state);
}

void AsyncStatePane::showLoading() {
  // The shown list stays until the new value replaces it.
  if (_state == State::content) return;
  // Starting a running timer restarts it, so a second load during the first goes back to the blank
  // page and waits the full delay again.
  _delay.start();
  setState(State::waiting);
}

void AsyncStatePane::showEmpty() {
  _delay.stop();
  _message->setText(_emptyText);
  _button->setVisible(_fill != nullptr);
  if (_fill) _button->setText(withMnemonic(_fill->text()));
  setState(State::empty);
}

void AsyncStatePane::showError(const QString& error) {
  _delay.stop();
  _error = error;
  _message->setText(_texts->commonError(error));
  _button->setText(withMnemonic(_texts->bootErrorRetry()));
  _button->setVisible(true);
  setState(State::error);
}

void AsyncStatePane::showContent() {
  _delay.stop();
  // Only the keyboard focus it holds now moves to the content: the child it last gave the focus
  // to may be long gone elsewhere (a composer in front of a hidden reader must keep the keys).
  QWidget* const focus = QApplication::focusWidget();
  // Read before setState, because switching pages hides the focused widget and the focus moves
  // away from it.
  const bool hadFocus = focus && (focus == this || isAncestorOf(focus));
  setState(State::content);
  if (hadFocus) _content->setFocus();
}

void AsyncStatePane::retry() {
  // Empty until follow() has set it; until then a retry does nothing.
  if (_retry) _retry();
}

}  // namespace lw
