/*
 * Builds a dialog from nested child widgets: the host covers its parent and stacks layers, a layer
 * paints the barrier and places a frame, and the frame wraps the content in a marker. Opening runs
 * from the host's open down through these constructors; closing hides the layer and deletes it
 * later. Sizes come from the parent's resize events, which the host passes on to its layers and
 * they to their frames. Icon and message lookups walk up the parent chain to the nearest marker,
 * so their answer depends on where a widget sits when they run.
 */
#include "app/desktop/desktop_dialog.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/navigation/router.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/snack_bar_host.h"

namespace lw {

namespace desktop_dialog_detail {

constexpr int cornerRadius = 12;
constexpr int elevation = 12;

// Looks the icon up afresh for the flagged buttons at any depth below root, so running it again
// does no harm.
void markBackButtons(QWidget* root) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->property("backButton").toBool()) button->setIcon(backButtonIcon(button));
  }
}

}  // namespace desktop_dialog_detail

using namespace desktop_dialog_detail;

// Adding child to the layout makes it a descendant of the marker, which is how the static lookups
// find the marker from inside the content.
InDesktopDialog::InDesktopDialog(SnackBarHost* messenger, QWidget* child, QWidget* parent)
    : QWidget(parent), _messenger(messenger) {
  setObjectName(QStringLiteral("inDesktopDialog"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void InDesktopDialog::setMessenger(SnackBarHost* messenger) {
  if (_messenger == messenger) return;
  _messenger = messenger;
  emit messengerChanged(messenger);
}

bool InDesktopDialog::of(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (qobject_cast<const InDesktopDialog*>(w)) return true;
  }
  return false;
}

// The nearest marker decides even when its messenger is gone: the QPointer then yields null and
// the walk does not go on.
SnackBarHost* InDesktopDialog::messengerForPop(const QWidget* context) {
  for (const QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* marker = qobject_cast<const InDesktopDialog*>(w)) return marker->messenger();
  }
  return SnackBarHost::of(context);
}

DesktopDialogFrame::DesktopDialogFrame(QWidget* child, DesktopDialogSize size,
                                       SnackBarHost* outerMessenger, QWidget* parent)
    : QFrame(parent), _size(size), _content(child) {
  setObjectName(QStringLiteral("desktopDialogFrame"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  // With an elevation of 12 the blur radius is 24 and the shadow is offset 6 downwards.
  shadow->setBlurRadius(2 * elevation);
  shadow->setOffset(0, elevation / 2);
  shadow->setColor(QColor(0, 0, 0, 90));
  setGraphicsEffect(shadow);
  auto* layout = new QVBoxLayout(this);
  // Keeps the content inside the rounded corners.
  const int inset = cornerRadius / 3;
  // 12 / 3 gives an inset of 4. The content's corner at (4, 4) is then about 11.3 from the arc's
  // centre at (12, 12), inside the radius.
  layout->setContentsMargins(inset, inset, inset, inset);
  _marker = new InDesktopDialog(outerMessenger, child, this);
  layout->addWidget(_marker);
  _messages = new SnackBarHost(this);
  _messages->setObjectName(QStringLiteral("dialogSnackBarHost"));
  // Runs after the marker has taken in the child, since the icon lookup needs the marker above the
  // buttons.
  markBackButtons(this);
}

void DesktopDialogFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  painter.fillPath(path, palette().window());
}

bool DesktopDialogFrame::event(QEvent* event) {
  // A back button added later shows the close mark too.
  if (event->type() == QEvent::ChildPolished || event->type() == QEvent::LayoutRequest) {
    markBackButtons(this);
  }
  return QFrame::event(event);
}

DesktopDialogLayer::DesktopDialogLayer(QWidget* child, DesktopDialogSize size,
                                       SnackBarHost* outerMessenger, QWidget* parent)
    : QWidget(parent), _frame(new DesktopDialogFrame(child, size, outerMessenger, this)) {
  setObjectName(QStringLiteral("desktopDialogPage"));
  setAccessibleName(QStringLiteral("Dialog"));
}

// The layer takes the host's size first, because the frame's rectangle is worked out from the
// layer's own size.
void DesktopDialogLayer::place() {
  if (auto* host = parentWidget()) setGeometry(host->rect());
  _frame->setGeometry(desktopDialogRect(size(), _frame->dialogSize()));
}

void DesktopDialogLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 0x8a));
}

// A press that the frame's children left alone arrives here too, so the geometry test keeps it
// from counting as a click on the barrier. Accepting it stops it from going on to the host.
void DesktopDialogLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!_frame->geometry().contains(event->position().toPoint())) emit barrierClicked();
}

// The parent must not be null: the event filter goes onto it at once.
DesktopDialogHost::DesktopDialogHost(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desktopDialogHost"));
  parent->installEventFilter(this);
  follow();
  hide();
}

DesktopDialogLayer* DesktopDialogHost::open(QWidget* child, DesktopDialogSize size) {
  auto* layer = new DesktopDialogLayer(child, size, SnackBarHost::of(parentWidget()), this);
  _layers.append(layer);
  // The layer is already in the list here, so it gets its geometry before it is shown.
  follow();
  show();
  raise();
  layer->show();
  layer->raise();
  if (child) {
    // The focus chain runs on past the content, so the successor is used only if it lies inside
    // child.
    QWidget* first = child->focusPolicy() != Qt::NoFocus ? child : child->nextInFocusChain();
    if (first && child->isAncestorOf(first)) {
      first->setFocus(Qt::PopupFocusReason);
    } else {
      child->setFocus(Qt::PopupFocusReason);
    }
  }
  return layer;
}

// A null layer is accepted and still sweeps out entries whose layer was deleted elsewhere. The
// deferred deletion lets a signal of the layer itself lead here.
void DesktopDialogHost::close(DesktopDialogLayer* layer) {
  _layers.removeAll(layer);
  _layers.removeAll(nullptr);
  if (layer) {
    layer->hide();
    layer->deleteLater();
  }
  if (_layers.isEmpty()) hide();
}

QList<DesktopDialogLayer*> DesktopDialogHost::layers() const {
  QList<DesktopDialogLayer*> out;
  for (const auto& layer : _layers) {
    if (layer) out.append(layer);
  }
  return out;
}

void DesktopDialogHost::follow() {
  if (auto* area = parentWidget()) setGeometry(area->rect());
  for (const auto& layer : _layers) {
    if (layer) layer->place();
  }
}

bool DesktopDialogHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) follow();
  return QWidget::eventFilter(watched, event);
}

DesktopDialogLayer* DesktopDialogPage::createRoute(DesktopDialogHost& host) const {
  DesktopDialogLayer* layer = host.open(child, size);
  // These properties are set after open returns, so the dialog is already shown and focused by
  // then.
  layer->setProperty("routeKey", key);
  layer->setProperty("routeName", name);
  layer->setProperty("routeArguments", arguments);
  layer->setProperty("restorationId", restorationId);
  return layer;
}

QCoro::Task<std::any> pushDesktopDialog(QWidget* context, QWidget* child, DesktopDialogSize size) {
  Router* router = Router::of(context);
  if (!router) {
    // The child belongs to this call, so it is deleted when there is no router to take it.
    delete child;
    co_return std::any{};
  }
  co_return co_await router->pushDialog(child, size);
}

QIcon backButtonIcon(const QWidget* context) {
  return InDesktopDialog::of(context) ? themeIcon(QStringLiteral("window-close"))
                                      : themeIcon(QStringLiteral("go-previous"));
}

}  // namespace lw
