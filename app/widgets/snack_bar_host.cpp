#include "app/widgets/snack_bar_host.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace lw {

SnackBarHost::SnackBarHost(QWidget* parent)
    : QWidget(parent),
      _label(new QLabel(this)),
      _action(new QPushButton(this)),
      _timer(new QTimer(this)) {
  setObjectName(QStringLiteral("snackBarHost"));
  setAttribute(Qt::WA_StyledBackground);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::ToolTipBase);
  _label->setObjectName(QStringLiteral("snackBarText"));
  _label->setWordWrap(true);
  _label->setForegroundRole(QPalette::ToolTipText);
  _action->setObjectName(QStringLiteral("snackBarAction"));
  _action->setFlat(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 8, 8, 8);
  layout->addWidget(_label, 1);
  layout->addWidget(_action);
  _timer->setSingleShot(true);
  connect(_timer, &QTimer::timeout, this, &SnackBarHost::timedOut);
  connect(_action, &QPushButton::clicked, this, [this] {
    auto action = _onAction;
    dismiss();
    if (action) action();
  });
  parent->installEventFilter(this);
  hide();
}

void SnackBarHost::showMessage(const QString& text, const QString& actionLabel,
                               std::function<void()> action, std::chrono::milliseconds timeout) {
  _label->setText(text);
  _action->setText(actionLabel);
  _action->setVisible(!actionLabel.isEmpty());
  _onAction = std::move(action);
  _showing = true;
  setAccessibleName(text);
  place();
  show();
  raise();
  _timer->start(timeout);
  if (QAccessible::isActive()) {
    QAccessibleEvent announce(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
  }
}

void SnackBarHost::dismiss() {
  if (!_showing) return;
  _timer->stop();
  _showing = false;
  _onAction = {};
  _label->clear();
  hide();
  emit dismissed();
}

QString SnackBarHost::currentText() const {
  return _showing ? _label->text() : QString();
}

void SnackBarHost::timedOut() {
  // A screen reader user may not have heard it yet.
  if (QAccessible::isActive()) return;
  dismiss();
}

void SnackBarHost::place() {
  const QWidget* area = parentWidget();
  if (!area) return;
  const int width = qMax(0, qMin(560, area->width() - 48));
  const int height =
      qMin(heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height(), area->height());
  setGeometry((area->width() - width) / 2, area->height() - height - 24, width, height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && _showing) place();
  return QWidget::eventFilter(watched, event);
}

SnackBarHost* SnackBarHost::of(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* host = qobject_cast<SnackBarHost*>(const_cast<QWidget*>(w))) return host;
    if (auto* host = w->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly)) {
      return host;
    }
  }
  return nullptr;
}

}  // namespace lw
