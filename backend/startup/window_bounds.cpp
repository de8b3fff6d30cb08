/*
 * Converts window bounds to and from their stored JSON text and places a saved rectangle on the
 * displays present now. decode refuses text without four finite numbers or with too small a size,
 * and encode writes the same keys back. restoreRect limits the size first, then looks for a
 * display that shows enough of the window, and centres it when there is none. It clamps the size
 * itself, so it does not depend on bounds that went through decode.
 */
#include "backend/startup/window_bounds.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace window_bounds_detail {

std::optional<double> finite(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// Always with a fraction or an exponent, so that the text reads back as a floating-point number.
QString floating(double value) {
  // Seventeen significant digits bring a double back exactly: 0.1 is written as
  // 0.10000000000000001, and 720 as 720.0 after the suffix.
  QString text = QString::number(value, 'g', 17);
  if (!text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}

// Prints edges, not sizes: a window at 10, 20 of 800 by 600 reads (10.0, 20.0, 810.0, 620.0),
// unlike the stored text.
QString rectText(const QRectF& rect) {
  return QStringLiteral("(%1, %2, %3, %4)")
      .arg(floating(rect.left()), floating(rect.top()), floating(rect.right()),
           floating(rect.bottom()));
}

}  // namespace window_bounds_detail
}  // namespace

std::optional<WindowBounds> WindowBounds::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const std::optional<double> x = window_bounds_detail::finite(object.value(u"x"));
  const std::optional<double> y = window_bounds_detail::finite(object.value(u"y"));
  const std::optional<double> w = window_bounds_detail::finite(object.value(u"w"));
  const std::optional<double> h = window_bounds_detail::finite(object.value(u"h"));
  if (!x || !y || !w || !h) return std::nullopt;
  // Too small a size discards the position with it instead of being raised; exactly 720 by 480 is
  // accepted.
  if (*w < minimumWindowWidth || *h < minimumWindowHeight) return std::nullopt;
  const QJsonValue maximized = object.value(u"maximized");
  return WindowBounds{QRectF(*x, *y, *w, *h), maximized.isBool() && maximized.toBool()};
}

QString WindowBounds::encode() const {
  // Written by hand: a JSON object of the toolkit sorts its keys.
  return QStringLiteral(R"({"x":%1,"y":%2,"w":%3,"h":%4,"maximized":%5})")
      .arg(window_bounds_detail::floating(rect.left()), window_bounds_detail::floating(rect.top()),
           window_bounds_detail::floating(rect.width()),
           window_bounds_detail::floating(rect.height()),
           maximized ? QStringLiteral("true") : QStringLiteral("false"));
}

QString WindowBounds::toString() const {
  return QStringLiteral("WindowBounds(%1, maximized: %2)")
      .arg(window_bounds_detail::rectText(rect),
           maximized ? QStringLiteral("true") : QStringLiteral("false"));
}

QRectF restoreRect(const WindowBounds& saved, const QList<QRectF>& displays,
                   const QRectF& workArea) {
  // Has to precede the two clamps: std::clamp is undefined when its lower bound exceeds its upper
  // one.
  if (workArea.width() < minimumWindowWidth || workArea.height() < minimumWindowHeight) {
    throw StateError(QStringLiteral("the work area %1 × %2 is smaller than the minimum window "
                                    "size %3 × %4")
                         .arg(QString::number(workArea.width()), QString::number(workArea.height()),
                              QString::number(minimumWindowWidth),
                              QString::number(minimumWindowHeight)));
  }
  // A saved 2000 by 300 on a work area of 1920 by 1040 becomes 1920 by 480.
  const double width = std::clamp(saved.rect.width(), minimumWindowWidth, workArea.width());
  const double height = std::clamp(saved.rect.height(), minimumWindowHeight, workArea.height());
  QRectF candidate(saved.rect.left(), saved.rect.top(), width, height);
  // The display that shows the most of the window, among those that show enough of it.
  const QRectF* host = nullptr;
  double hostArea = 0;
  for (const QRectF& display : displays) {
    const QRectF shown = display.intersected(candidate);
    // Each direction is tested by itself, not the area: a visible strip of 1000 by 60 does not
    // count. A display that misses the window gives an empty intersection and drops out here too.
    if (shown.width() < windowDisplayOverlap || shown.height() < windowDisplayOverlap) continue;
    const double area = shown.width() * shown.height();
    // The comparison is strict, so of two displays that show equal areas the earlier in the list
    // stays host.
    if (!host || area > hostArea) {
      host = &display;
      hostArea = area;
    }
  }
  if (host) {
    // Bounds saved at another scale or on another layout may leave the title bar past an edge:
    // the window moves just enough that the whole title bar is on a display.
    const QRectF titleBar(candidate.left(), candidate.top(), width, windowTitleBarHeight);
    // Looks at all displays, not just the host: a title bar that lies wholly on a neighbour also
    // leaves the window where it was.
    const bool whole = std::any_of(displays.cbegin(), displays.cend(),
                                   [&](const QRectF& d) { return d.contains(titleBar); });
    if (!whole) {
      // On a host from 0 to 1920 a window 800 wide moves from left 1700 to 1120, and from -300 to
      // 0. The outer max favours the left edge when the window is wider than the host.
      const double left = std::max(host->left(), std::min(candidate.left(), host->right() - width));
      // A top of -50 on a host starting at 0 becomes 0. Only the title bar is held inside, so the
      // lower part of the window may still hang over the bottom edge.
      const double top = std::clamp(candidate.top(), host->top(),
                                    std::max(host->top(), host->bottom() - windowTitleBarHeight));
      candidate.moveTo(left, top);
    }
    return candidate;
  }
  // The saved position is given up but the size kept; it was cut to the work area above, so the
  // centred window fits inside it.
  QRectF centred(0, 0, width, height);
  centred.moveCenter(workArea.center());
  return centred;
}

}  // namespace lw
