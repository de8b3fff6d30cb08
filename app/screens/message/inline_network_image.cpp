/*
 * Fetches a picture over HTTP, decodes it on a worker thread and paints it scaled to the widget. A
 * view moves from loading to either shown or failed and announces the change with stateChanged. A
 * gate shared by the whole program limits the downloads: start() takes a slot, and release() gives
 * it back and starts the next waiting view. Data goes from the reply into _bytes, through
 * finishDownload() to decode() and back to decoded(). An error on the way ends in fail(), which
 * drops the data and folds the view to no height.
 */
#include "app/screens/message/inline_network_image.h"

#include <QApplication>
#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <functional>

#include "app/screens/message/message_seams.h"

namespace lw {

namespace {
namespace inline_network_image_detail {

// Sizes in pixels. A loading view is 32 high with 6 above and below, 44 in all.
constexpr int kBox = 32;
constexpr int kPad = 6;
constexpr int kMaxHeight = 320;
constexpr int kDecodeBound = 1280;

// The program's downloads: running ones and the views waiting for a turn, first come first.
struct Gate {
  // Counts the slots held, one for each view whose _holdsSlot is set. There is no lock, so the
  // gate belongs to the GUI thread.
  int running = 0;
  QList<std::function<void()>> waiting;
};
Gate& gate() {
  static Gate g;
  return g;
}

QNetworkAccessManager& network() {
  // Made on first use and owned by the application object, which must exist by then.
  static QNetworkAccessManager* manager = new QNetworkAccessManager(qApp);
  return *manager;
}

// The picture of the bytes, its decoded size bounded to fit 1,280 by 1,280; null when the bytes
// are no picture.
QImage decode(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // The size normally comes from the picture's header, before any pixels are decoded, so a large
  // picture is scaled while it is read: 4000 by 3000 becomes 1280 by 960. If the size is not known
  // in advance, the picture is read as it is.
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kDecodeBound || size.height() > kDecodeBound))
    reader.setScaledSize(size.scaled(kDecodeBound, kDecodeBound, Qt::KeepAspectRatio));
  return reader.read();
}

}  // namespace inline_network_image_detail
}  // namespace

InlineImageLimits& inlineImageLimits() {
  static InlineImageLimits limits;
  return limits;
}

InlineNetworkImage::InlineNetworkImage(const QString& url, QWidget* parent)
    : QWidget(parent), _url(url) {
  setObjectName(QStringLiteral("inline-image"));
  setAccessibleName(fileName());
  setFocusPolicy(Qt::TabFocus);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setCursor(Qt::PointingHandCursor);
  inline_network_image_detail::Gate& g = inline_network_image_detail::gate();
  if (g.running < inlineImageLimits().maxRunning) {
    // An address that start() refuses fails right here, so its stateChanged comes before the
    // creator can connect to it.
    start();
  } else {
    _queued = true;
    // A destroyed view leaves its entry in the queue; the guarded pointer turns that entry into a
    // call that does nothing.
    QPointer<InlineNetworkImage> self(this);
    g.waiting.append([self] {
      if (self) self->start();
    });
  }
}

InlineNetworkImage::~InlineNetworkImage() {
  if (_reply) {
    // Disconnected first, because abort() emits finished at once and would call into an object
    // being destroyed.
    _reply->disconnect(this);
    _reply->abort();
    _reply->deleteLater();
  }
  // Passes the slot on if the download still held one; a queued or finished view holds none.
  release();
}

int InlineNetworkImage::running() {
  return inline_network_image_detail::gate().running;
}

int InlineNetworkImage::waiting() {
  return int(inline_network_image_detail::gate().waiting.size());
}

QString InlineNetworkImage::fileName() const {
  const QUrl parsed(_url);
  const QString path = parsed.path();
  // The path "/pics/cat.png" gives "cat.png". A path that ends in a slash has no last part, and
  // the whole address is used.
  const QString last = path.section(u'/', -1);
  return last.isEmpty() ? _url : last;
}

void InlineNetworkImage::start() {
  _queued = false;
  if (_state != State::loading) return;
  inline_network_image_detail::Gate& g = inline_network_image_detail::gate();
  // The slot is taken before the address is checked, so that fail() gives it back in the same way
  // as for a failed download.
  ++g.running;
  _holdsSlot = true;
  const QUrl url(_url);
  if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https")) {
    fail(QStringLiteral("not an http address"));
    return;
  }
  _reply = inline_network_image_detail::network().get(QNetworkRequest(url));
  _limit = new QTimer(this);
  _limit->setSingleShot(true);
  connect(_limit, &QTimer::timeout, this, [this] { fail(QStringLiteral("time limit")); });
  // One limit for the whole download, not for each pause in it; decoding is outside it.
  _limit->start(inlineImageLimits().timeLimitMs);
  connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
      fail(QStringLiteral("HTTP %1").arg(status.toInt()));
      // Needed because fail() has set _reply to null, and the lines below would use it.
      return;
    }
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > inlineImageLimits().maxBytes)
      fail(QStringLiteral("response too large"));
  });
  connect(_reply, &QNetworkReply::readyRead, this, [this] {
    _bytes += _reply->readAll();
    // The announced length can be absent or differ from what arrives, so the received bytes are
    // counted too. Exactly maxBytes is still accepted.
    if (_bytes.size() > inlineImageLimits().maxBytes) fail(QStringLiteral("response too large"));
  });
  connect(_reply, &QNetworkReply::finished, this, &InlineNetworkImage::finishDownload);
}

void InlineNetworkImage::finishDownload() {
  if (_state != State::loading || !_reply) return;
  QNetworkReply* reply = _reply;
  _bytes += reply->readAll();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A 404 also counts as a network error. It is let through here so that the next check reports
  // "HTTP 404"; an error without a status, or one that breaks off a 200, reports its own text.
  if (reply->error() != QNetworkReply::NoError && !(status.isValid() && status.toInt() != 200)) {
    fail(reply->errorString());
    return;
  }
  if (!status.isValid() || status.toInt() != 200) {
    fail(QStringLiteral("HTTP %1").arg(status.toInt()));
    return;
  }
  if (_bytes.size() > inlineImageLimits().maxBytes) {
    fail(QStringLiteral("response too large"));
    return;
  }
  // The reply is let go before the slot, so a later fail() or the destructor does not abort it. It
  // is deleted later because its own signal is still being handled.
  _reply = nullptr;
  reply->deleteLater();
  if (_limit) _limit->stop();
  // Decoding needs no download slot, so the next view can start now.
  release();
  // As a child of the view the watcher goes with it, and a result that comes too late reaches
  // nobody.
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
    watcher->deleteLater();
    decoded(watcher->result());
  });
  // The worker gets its own copy of the byte array; _bytes stays for the viewer.
  watcher->setFuture(QtConcurrent::run(inline_network_image_detail::decode, _bytes));
}

void InlineNetworkImage::decoded(QImage image) {
  if (_state != State::loading) return;
  if (image.isNull()) {
    fail(QStringLiteral("not a picture"));
    return;
  }
  _image = std::move(image);
  _state = State::shown;
  updateGeometry();
  update();
  emit stateChanged(_state);
}

void InlineNetworkImage::fail(const QString& why) {
  // The first failure wins, and its reason is kept. The state is set before anything is aborted,
  // so a call that comes back in here stops at once.
  if (_state == State::failed) return;
  _state = State::failed;
  _failure = why;
  _bytes.clear();
  _image = QImage();
  if (_limit) _limit->stop();
  if (_reply) {
    QNetworkReply* reply = _reply;
    _reply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  release();
  setFixedHeight(0);
  hide();
  updateGeometry();
  emit stateChanged(_state);
}

void InlineNetworkImage::release() {
  // Makes a second call harmless: the destructor also calls this after a finished download, and
  // the count must drop only once for each slot.
  if (!_holdsSlot) return;
  _holdsSlot = false;
  inline_network_image_detail::Gate& g = inline_network_image_detail::gate();
  --g.running;
  // The next waiting view takes the freed turn (views gone meanwhile pass it on).
  while (g.running < inlineImageLimits().maxRunning && !g.waiting.isEmpty()) {
    // Taken off the list before the call, since a view that fails at once re-enters release() and
    // changes the list.
    const std::function<void()> next = g.waiting.takeFirst();
    const int before = g.running;
    next();
    // The count rose, so the slot is in use again. It stays the same when the view is gone, and
    // the loop tries the next.
    if (g.running > before) break;
  }
}

QSize InlineNetworkImage::shownSize(int width) const {
  if (_image.isNull()) return {};
  // Picture pixels are device pixels. At a ratio of 2, 1000 by 800 counts as 500 by 400; the
  // height limit of 320 then makes it 400 by 320 if the width allows. Smaller pictures are not
  // enlarged.
  const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
  const QSizeF logical = QSizeF(_image.size()) / ratio;
  const QSizeF bound(std::max(1, width), inline_network_image_detail::kMaxHeight);
  if (logical.width() <= bound.width() && logical.height() <= bound.height())
    return logical.toSize();
  return logical.scaled(bound, Qt::KeepAspectRatio).toSize();
}

int InlineNetworkImage::heightForWidth(int width) const {
  using namespace inline_network_image_detail;
  switch (_state) {
    case State::failed:
      return 0;
    case State::loading:
      return kBox + 2 * kPad;
    case State::shown:
      return shownSize(width).height() + 2 * kPad;
  }
  return 0;
}

QSize InlineNetworkImage::sizeHint() const {
  using namespace inline_network_image_detail;
  if (_state == State::shown) {
    // With the largest possible width only the height limit applies.
    const QSize s = shownSize(QWIDGETSIZE_MAX);
    return QSize(s.width(), s.height() + 2 * kPad);
  }
  if (_state == State::failed) return QSize(0, 0);
  return QSize(kBox, kBox + 2 * kPad);
}

void InlineNetworkImage::paintEvent(QPaintEvent*) {
  using namespace inline_network_image_detail;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_state == State::loading) {
    // A quiet circle of 20 by 20 in the centre of the box.
    const QRect circle(kBox / 2 - 10, kPad + kBox / 2 - 10, 20, 20);
    p.setPen(QPen(palette().color(QPalette::Mid), 2));
    // Angles are in sixteenths of a degree: from the top, three quarters of a turn anticlockwise,
    // leaving the upper right open.
    p.drawArc(circle, 90 * 16, 270 * 16);
    return;
  }
  if (_state != State::shown) return;
  const QSize size = shownSize(width());
  const QRect target(QPoint(0, (height() - size.height()) / 2), size);
  QPainterPath clip;
  clip.addRoundedRect(target, 4, 4);
  p.setClipPath(clip);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, _image);
  if (hasFocus()) {
    // The rounded clip would cut the corners off the focus frame.
    p.setClipping(false);
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = target;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
  }
}

void InlineNetworkImage::openViewer() {
  if (_state != State::shown) return;
  // The viewer gets the bytes as downloaded, not the picture reduced for display. Without a hook
  // nothing happens.
  if (const auto& show = messageViewHooks().showImageViewer) show(this, _bytes, fileName());
}

void InlineNetworkImage::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the widget opens nothing, so a press can be called off by dragging away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    openViewer();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void InlineNetworkImage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
      event->key() == Qt::Key_Space) {
    openViewer();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace lw
