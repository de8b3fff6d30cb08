#include "app/widgets/snack_bar_host.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <utility>

namespace lw {

namespace {
namespace snack_bar_host_detail {

// Less time than this left of an interrupted notice is not worth bringing it back.
constexpr std::chrono::milliseconds kLeastShown(500);

std::function<bool()>& screenReaderProbe() {
  static std::function<bool()> probe;
  return probe;
}

// The accessibility bus's own word on a screen reader (org.a11y.Status.ScreenReaderEnabled),
// kept from its last answer. The window thread never waits for the bus: the question goes out
// without waiting, at most every few seconds, and its answer (false after 250 ms without one, or
// without the bus) replaces the kept one when it comes.
struct ScreenReaderAnswer {
  bool enabled = false;
  QElapsedTimer asked;
  // The question out, until its answer came.
  QPointer<QDBusPendingCallWatcher> asking;
};

ScreenReaderAnswer& screenReaderAnswer() {
  static ScreenReaderAnswer answer;
  return answer;
}

// Sends the question unless one is out or the kept answer is fresh.
void askScreenReader() {
#if defined(Q_OS_LINUX)
  ScreenReaderAnswer& answer = screenReaderAnswer();
  if (answer.asking || (answer.asked.isValid() && answer.asked.elapsed() < 5000)) return;
  answer.asked.start();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    answer.enabled = false;
    return;
  }
  QDBusMessage get = QDBusMessage::createMethodCall(
      QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.a11y.Status") << QStringLiteral("ScreenReaderEnabled");
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(get, 250), QCoreApplication::instance());
  answer.asking = watcher;
  // Connected first, so that whoever waits for the answer finds it kept.
  QObject::connect(
      watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher* call) {
        screenReaderAnswer().asking = nullptr;
        const QDBusMessage reply = call->reply();
        screenReaderAnswer().enabled =
            reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
        call->deleteLater();
      });
#endif
}

// Asks the platform ahead of the time the answer is needed; not while tests answer.
void askScreenReaderAhead() {
  if (!screenReaderProbe()) askScreenReader();
}

// The question of the platform's answer still out, or none; none while tests answer, and where
// no assistive client is active (the answer then does not matter).
QDBusPendingCallWatcher* screenReaderQuestionOut() {
  if (screenReaderProbe() || !QAccessible::isActive()) return nullptr;
  return screenReaderAnswer().asking;
}

// The kept answer, asking again when it is old. Elsewhere an active assistive client is taken
// for a screen reader.
bool platformScreenReader() {
#if defined(Q_OS_LINUX)
  askScreenReader();
  return screenReaderAnswer().enabled;
#else
  return true;
#endif
}

}  // namespace snack_bar_host_detail
}  // namespace

using snack_bar_host_detail::kLeastShown;

SnackBarHost::SnackBarHost(QWidget* parent)
    : QWidget(parent),
      _label(new QLabel(this)),
      _action(new QPushButton(this)),
      _timer(new QTimer(this)) {
  setObjectName(QStringLiteral("snackBarHost"));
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
  Message message{text, actionLabel, std::move(action), timeout};
  if (_showing) {
    // The same notice again says nothing new.
    if (text == _label->text() && actionLabel.isEmpty()) return;
    // The one it interrupts comes back after it, for the rest of its own time.
    const std::chrono::milliseconds left(_timer->remainingTime());
    if (left >= kLeastShown) {
      _waiting.prepend(Message{_label->text(), _action->text(), _onAction, left});
    }
  }
  present(std::move(message));
}

void SnackBarHost::present(Message message) {
  const QString& text = message.text;
  const std::chrono::milliseconds timeout = message.timeout;
  _label->setText(text);
  _action->setText(message.actionLabel);
  _action->setVisible(!message.actionLabel.isEmpty());
  _onAction = std::move(message.action);
  _showing = true;
  setAccessibleName(text);
  place();
  show();
  if (_under && _under->isVisible()) {
    stackUnder(_under);
  } else {
    raise();
  }
  _timer->start(timeout);
  if (QAccessible::isActive()) {
    QAccessibleEvent announce(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announce);
    // Whether it stays after its time-out is the bus's answer then: asked now, it is there by
    // then.
    snack_bar_host_detail::askScreenReaderAhead();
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
  if (!_showing && !_waiting.isEmpty()) present(_waiting.takeFirst());
}

QString SnackBarHost::currentText() const {
  return _showing ? _label->text() : QString();
}

void SnackBarHost::timedOut() {
  // A screen reader user may not have heard it yet; it stays unless another one waits.
  if (!_waiting.isEmpty()) {
    dismiss();
    return;
  }
  const bool reader = screenReaderActive();
  if (QDBusPendingCallWatcher* asking = snack_bar_host_detail::screenReaderQuestionOut()) {
    // The bus has not answered yet (within 250 ms it does, or counts as no): the notice shown
    // now is decided on then, unless another one took its place meanwhile.
    connect(
        asking, &QDBusPendingCallWatcher::finished, this,
        [this] {
          if (_showing && !_timer->isActive()) timedOut();
        },
        Qt::SingleShotConnection);
    return;
  }
  if (reader) return;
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

void SnackBarHost::paintEvent(QPaintEvent*) {
  // A surface of its own within a frame: over a dialog or a page of the same colour it would
  // otherwise read as loose text across the rows below it.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(palette().color(QPalette::Mid));
  painter.setBrush(palette().color(QPalette::ToolTipBase));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && _showing) place();
  return QWidget::eventFilter(watched, event);
}

bool SnackBarHost::screenReaderActive() {
  if (const std::function<bool()>& probe = snack_bar_host_detail::screenReaderProbe()) {
    return probe();
  }
  return QAccessible::isActive() && snack_bar_host_detail::platformScreenReader();
}

void SnackBarHost::setScreenReaderProbe(std::function<bool()> probe) {
  snack_bar_host_detail::screenReaderProbe() = std::move(probe);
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

namespace {
namespace snack_bar_host_detail {

// The notices waiting for a status bar, shown one after another as each one's time runs out.
class StatusNoticeQueue : public QObject {
 public:
  explicit StatusNoticeQueue(QStatusBar* bar) : QObject(bar), _bar(bar) {
    setObjectName(QStringLiteral("statusNoticeQueue"));
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& now) {
      if (now.isEmpty() && !_waiting.isEmpty()) showNext();
    });
  }
  void add(const QString& text, int ms) {
    const QString now = _bar->currentMessage();
    if (!now.isEmpty()) {
      if (now == text) return;
      // The one it interrupts comes back after it, for the rest of its own time.
      const qint64 left = _shownFor - _shown.elapsed();
      if (now == _current && left >= kLeastShown.count()) _waiting.prepend({now, int(left)});
    }
    show(text, ms);
  }

 private:
  void showNext() {
    const auto [text, ms] = _waiting.takeFirst();
    show(text, ms);
  }
  void show(const QString& text, int ms) {
    _current = text;
    _shownFor = ms;
    _shown.start();
    _bar->showMessage(text, ms);
  }

  QStatusBar* _bar;
  QString _current;
  qint64 _shownFor = 0;
  QElapsedTimer _shown;
  QList<std::pair<QString, int>> _waiting;
};

}  // namespace snack_bar_host_detail
}  // namespace

void queueStatusNotice(QStatusBar* bar, const QString& text, int ms) {
  if (!bar) return;
  // The queue is a plain QObject to the meta-object system: found by its name.
  auto* queue = static_cast<snack_bar_host_detail::StatusNoticeQueue*>(
      bar->findChild<QObject*>(QStringLiteral("statusNoticeQueue"), Qt::FindDirectChildrenOnly));
  if (!queue) queue = new snack_bar_host_detail::StatusNoticeQueue(bar);
  queue->add(text, ms);
}

}  // namespace lw
