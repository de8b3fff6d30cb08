/*
 * Shows picture bytes in a frameless dialog over the window they came from, and saves decoded
 * bytes under a checked name. The bytes are decoded into an image of limited size, which goes as
 * one pixmap into a scene, and the view on it handles fitting, zooming and dragging. Making the
 * dialog is separate from showing it: the coroutine opens it and waits until it is finished.
 * Saving does not need the dialog and reports its own errors, so callers can start it without
 * waiting for it.
 */
#include "app/screens/message/uue_image_viewer.h"

#include <QAction>
#include <QBuffer>
#include <QDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <qcoro/qcorosignal.h>

#include "app/providers/ui_providers.h"
#include "app/screens/groups/editor_page_support.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/save_bytes_flow.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "core/uue/uue_codec.h"

namespace lw {

namespace {
namespace uue_image_viewer_detail {

// Pans by dragging; the wheel zooms between the fitted size and 8 times that.
class ZoomView : public QGraphicsView {
 public:
  ZoomView(QGraphicsScene* scene, QWidget* parent) : QGraphicsView(scene, parent) {
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(Qt::black);
    setAlignment(Qt::AlignCenter);
    // Panning is by dragging; the window-filling view shows no scroll bars.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  double zoom() const { return _zoom; }
  // Zoom is counted from the fitted size, so 1.0 means fitted, whatever the scale. The view is
  // scaled by the clamped step and not by the factor: at 7.0 a factor of 1.25 would give 8.75,
  // which is held at 8.0, so the step is 8/7. At a limit nothing changes.
  void zoomBy(double factor) {
    const double next = std::clamp(_zoom * factor, 1.0, 8.0);
    if (next == _zoom) return;
    const double step = next / _zoom;
    _zoom = next;
    scale(step, step);
  }

 protected:
  void wheelEvent(QWheelEvent* event) override {
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    zoomBy(delta > 0 ? 1.25 : 0.8);
    event->accept();
  }
  void resizeEvent(QResizeEvent* event) override {
    QGraphicsView::resizeEvent(event);
    // Refits just while not zoomed in, so that a resize does not throw away the user's zoom. A
    // picture of 2000 x 1000 in a viewport of 1000 x 800 gets the scale 0.5, the smallest of 1,
    // 0.5 and 0.8. The test for empty bounds avoids dividing by 0 when the picture could not be
    // read.
    if (_zoom == 1.0 && scene() && !scene()->itemsBoundingRect().isEmpty()) {
      // The picture fits the window; never larger than it is.
      const QRectF r = scene()->itemsBoundingRect();
      const double fit =
          std::min({1.0, viewport()->width() / r.width(), viewport()->height() / r.height()});
      setTransform(QTransform::fromScale(fit, fit));
    }
  }

 private:
  double _zoom = 1.0;
};

// The rectangle of the widget in its window's coordinates; a null widget gives an empty one.
QRect anchorOf(QWidget* from) {
  if (!from) return QRect();
  return QRect(from->mapTo(from->window(), QPoint(0, 0)), from->size());
}

}  // namespace uue_image_viewer_detail
}  // namespace

// Limits both sides while decoding where the format allows it, so a huge picture need not be held
// in full. With a maxSide of 1000, one of 4000 x 2000 comes out as 1000 x 500. Unreadable bytes
// give a null image, which callers have to check.
QImage boundedMemoryImage(const QByteArray& bytes, int maxSide) {
  // QBuffer wants a pointer it could write through, so it gets its own QByteArray; the data stays
  // shared as long as nobody writes.
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // The scaled size has to be set before read(). The limit is the same for both sides, so a
  // rotation applied by the auto transform cannot push the result over it.
  if (size.isValid() && (size.width() > maxSide || size.height() > maxSide)) {
    reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  if (image.isNull()) return image;
  if (image.width() > maxSide || image.height() > maxSide) {
    // A format that ignores the scaled size.
    image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

// Builds the dialog but does not show it. It belongs to the window of the given widget; with a
// null widget it has no parent, and the caller must delete it. Bytes that are no picture still
// give a dialog, with an empty scene and a working Save.
QDialog* makeUueImageViewer(QWidget* from, ProviderContainer& scope, const QString& name,
                            const QByteArray& bytes) {
  const AppLocalizations& texts = uiTexts(scope);
  QWidget* window = from ? from->window() : nullptr;
  auto* dialog = new QDialog(window, Qt::Dialog | Qt::FramelessWindowHint);
  dialog->setObjectName(QStringLiteral("uueImageViewer"));
  dialog->setAccessibleName(name);
  dialog->setWindowTitle(name);
  dialog->setAutoFillBackground(true);
  QPalette black = dialog->palette();
  black.setColor(QPalette::Window, Qt::black);
  dialog->setPalette(black);
  if (window) dialog->setGeometry(window->geometry());

  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* scene = new QGraphicsScene(dialog);
  const QImage image = boundedMemoryImage(bytes, kUueViewerSide);
  if (!image.isNull()) scene->addPixmap(QPixmap::fromImage(image));
  auto* view = new uue_image_viewer_detail::ZoomView(scene, dialog);
  view->setObjectName(QStringLiteral("uueImageView"));
  view->setAccessibleName(name);

  auto* bar = new QWidget(dialog);
  bar->setObjectName(QStringLiteral("uueImageBar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral(
      "#uueImageBar { background: rgba(0, 0, 0, 138); } #uueImageBar QLabel { color: white; }"));
  auto* row = new QHBoxLayout(bar);
  auto* back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("uueImageBack"));
  back->setIcon(appIcon(AppIcon::close));
  back->setToolTip(texts.commonClose());
  back->setAccessibleName(texts.commonClose());
  auto* title = new QLabel(bar);
  title->setObjectName(QStringLiteral("uueImageTitle"));
  // The title is cut to 600 px so that a long name cannot widen the bar; the tooltip has it in
  // full.
  title->setText(title->fontMetrics().elidedText(name, Qt::ElideRight, 600));
  title->setToolTip(name);
  auto* save = new QToolButton(bar);
  save->setObjectName(QStringLiteral("uueImageSave"));
  save->setIcon(appIcon(AppIcon::save));
  save->setToolTip(texts.commonSave());
  save->setAccessibleName(texts.commonSave());
  row->addWidget(back);
  row->addWidget(title, 1);
  row->addWidget(save);
  layout->addWidget(bar);
  layout->addWidget(view, 1);

  // From the keyboard: the standard zoom keys (Ctrl+0 back to the fitted size), the arrow keys
  // pan, Save's own key, and Escape closes.
  save->setShortcut(QKeySequence::Save);
  // A factor of 0 stands for going back to the fitted size, done by multiplying with the inverse
  // of the current zoom: at 2.5 that is 0.4, which gives 1.0. The actions are added to the dialog,
  // so the keys also work while a button has the focus.
  const auto zoomKey = [dialog, view](const QKeySequence& keys, double factor) {
    auto* action = new QAction(dialog);
    action->setShortcuts({keys});
    QObject::connect(action, &QAction::triggered, view,
                     [view, factor] { view->zoomBy(factor > 0 ? factor : 1.0 / view->zoom()); });
    dialog->addAction(action);
  };
  zoomKey(QKeySequence(QKeySequence::ZoomIn), 1.25);
  zoomKey(QKeySequence(QKeySequence::ZoomOut), 0.8);
  zoomKey(QKeySequence(Qt::CTRL | Qt::Key_0), 0);
  view->setFocusPolicy(Qt::StrongFocus);
  QWidget::setTabOrder(back, save);
  QWidget::setTabOrder(save, view);
  view->setFocus();

  QObject::connect(back, &QToolButton::clicked, dialog, &QDialog::reject);
  ProviderContainer* s = &scope;
  // The name and bytes are held by the connection, so saving does not depend on the tile that
  // opened the viewer.
  QObject::connect(save, &QToolButton::clicked, dialog, [dialog, s, name, bytes] {
    detach(saveUueBytes(dialog, *s, name, bytes), QStringLiteral("uue save"));
  });
  return dialog;
}

// Opens without blocking and finishes when the dialog does. Closing also deletes the dialog, so
// nothing may use it after the wait. Without a widget to start from, nothing is shown.
QCoro::Task<> showUueImageViewer(QWidget* from, ProviderContainer& scope, QString name,
                                 QByteArray bytes) {
  if (!from) co_return;
  QPointer<QDialog> dialog = makeUueImageViewer(from, scope, name, bytes);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  co_await dialogFinished(dialog.data());
}

// Checks the name first and stops with a message if it is refused. Otherwise the save flow gets
// the accepted name, a loader for the bytes and the callbacks for its messages. The widget may go
// while the flow runs, so messages are shown through the guarded pointer and dropped once it is
// null.
QCoro::Task<> saveUueBytes(QWidget* from, ProviderContainer& scope, QString name,
                           QByteArray bytes) {
  QPointer<QWidget> self(from);
  ProviderContainer* s = &scope;
  try {
    const AppLocalizations& texts = uiTexts(scope);
    const UueSafeName safe = safeUueFileName(name);
    if (!safe.accepted()) {
      if (self)
        showScreenMessage(scope, self, texts.uueUnsafeName(safe.reason.value_or(QString())));
      co_return;
    }
    SaveBytesRequest request;
    request.suggestedName = *safe.name;
    request.load = [bytes]() -> QCoro::Task<QByteArray> {
      // A copy: GCC 12 moves from a captured value named in co_return.
      QByteArray out = bytes;
      co_return out;
    };
    const AppLocalizations* l10n = &texts;
    // The callbacks are used while the flow is running, so l10n and s have to stay valid until it
    // ends.
    request.doneText = [l10n](const QString& path) { return l10n->uueSavedSnack(path); };
    request.anchor = uue_image_viewer_detail::anchorOf(from);
    auto notify = [self, s](const QString& text) {
      if (self) showScreenMessage(*s, self, text);
    };
    QCoro::Task<std::optional<QString>> flow =
        saveBytesFlow(from, std::move(request), scope.read(savePathChooserProvider), notify, texts);
    // Waiting inside the try block is what brings errors of the flow to the handler below, which
    // reports them instead of passing them to the caller.
    co_await std::move(flow);
  } catch (...) {
    reportUncaught(QStringLiteral("uue save"), std::current_exception());
  }
}

}  // namespace lw
