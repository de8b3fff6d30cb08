#include "app/widgets/app_icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <algorithm>
#include <utility>

namespace lw {

namespace app_icons_detail {

struct IconInfo {
  const char* name;
  bool symbolic;
};

IconInfo infoOf(AppIcon icon) {
  switch (icon) {
    case AppIcon::refresh:
      return {"view-refresh", true};
    case AppIcon::remove:
      return {"edit-delete", false};
    case AppIcon::link:
      return {"insert-link", true};
    case AppIcon::save:
      return {"document-save", true};
    case AppIcon::file:
      return {"text-x-generic", true};
    case AppIcon::document:
      return {"x-office-document", true};
    case AppIcon::mail:
      return {"mail-unread", true};
    case AppIcon::warning:
      return {"dialog-warning", false};
    case AppIcon::quarantine:
      return {"security-low", false};
    case AppIcon::paperclip:
      return {"mail-attachment", true};
    case AppIcon::download:
      return {"folder-download", true};
    case AppIcon::send:
      return {"mail-send", true};
    case AppIcon::close:
      return {"window-close", true};
    case AppIcon::menu:
      return {"open-menu", true};
    case AppIcon::search:
      return {"edit-find", true};
    case AppIcon::dropDown:
      return {"pan-down", true};
    case AppIcon::contactNew:
      return {"contact-new", true};
  }
  return {"text-x-generic", true};
}

// The themed icon of a name, looked up once.
const QIcon& themed(AppIcon icon) {
  static QHash<int, QIcon> cache;
  auto it = cache.find(int(icon));
  if (it == cache.end()) {
    installIconTheme();
    it = cache.insert(int(icon), QIcon::fromTheme(QString::fromLatin1(infoOf(icon).name)));
  }
  return *it;
}

// The names that resolved to nothing since takeUnresolvedIconNames; and the cache key of the
// null icon themeIcon last handed out for each name (QIcon::fromTheme hands out copies of one
// icon per name while it keeps that icon).
QStringList& unresolvedNames() {
  static QStringList names;
  return names;
}
QHash<QString, qint64>& unresolvedKeys() {
  static QHash<QString, qint64> keys;
  return keys;
}

void noteUnresolved(const QString& name) {
  if (!unresolvedNames().contains(name)) unresolvedNames().append(name);
}

void noteLookUp(AppIcon icon) {
  if (themed(icon).isNull()) noteUnresolved(appIconName(icon));
}

// The shape of `source` in one colour: its alpha kept, every pixel in `tint`.
QPixmap inColour(const QPixmap& source, const QColor& tint) {
  if (source.isNull()) return source;
  QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), tint);
  painter.end();
  QPixmap out = QPixmap::fromImage(image);
  out.setDevicePixelRatio(source.devicePixelRatio());
  return out;
}

QPixmap cachedPixmap(AppIcon icon, QSize device, qreal ratio, const QColor& tint) {
  static QHash<QString, QPixmap> cache;
  const bool symbolic = isSymbolicIcon(icon);
  const QString key = QString::number(int(icon)) + u' ' + QString::number(device.width()) + u'x' +
                      QString::number(device.height()) + u' ' + QString::number(ratio) + u' ' +
                      (symbolic ? QString::number(tint.rgba(), 16) : QString());
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  QPixmap pixmap = themed(icon).pixmap(device, 1.0);
  pixmap.setDevicePixelRatio(ratio);
  if (symbolic) pixmap = inColour(pixmap, tint);
  // A handful of icons, sizes and colours: the cache stays small.
  cache.insert(key, pixmap);
  return pixmap;
}

// An icon engine that draws every pixmap through scaledPixmap, which takes the size in device
// pixels (as QIcon asks for it) and the device pixel ratio.
class ScaledIconEngine : public QIconEngine {
 public:
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap out = scaledPixmap(rect.size() * ratio, mode, state, ratio);
    out.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect.topLeft(), out);
  }
};

// Draws a symbolic icon in the application palette's colour for the mode.
class PaletteIconEngine final : public ScaledIconEngine {
 public:
  explicit PaletteIconEngine(AppIcon icon) : _icon(icon) {}

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    const QPalette palette = QGuiApplication::palette();
    const QColor colour = palette.color(
        mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
    QPixmap out = cachedPixmap(_icon, size, 1.0, colour);
    out.setDevicePixelRatio(1.0);
    return out;
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return themed(_icon).availableSizes();
  }
  bool isNull() override { return themed(_icon).isNull(); }
  QString iconName() override { return appIconName(_icon); }
  QString key() const override { return QStringLiteral("LarkwingPaletteIcon"); }
  QIconEngine* clone() const override { return new PaletteIconEngine(_icon); }

 private:
  AppIcon _icon;
};

// The SVG text of a bundled icon, empty where the bundle has none; read once per name.
const QByteArray& bundledSvg(const QString& name) {
  static QHash<QString, QByteArray> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    QFile file(QStringLiteral(":/icons/larkwing/22/") + name + QStringLiteral(".svg"));
    it = cache.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
  }
  return *it;
}

// A bundled icon with its one-colour parts (Breeze's text colour, Adwaita's symbolic grey) in
// `colour`; its other colours kept. Cached per name, size and colour.
QPixmap bundledPixmap(const QString& name, QSize device, const QColor& colour) {
  static QHash<QString, QPixmap> cache;
  const QString key = name + u' ' + QString::number(device.width()) + u'x' +
                      QString::number(device.height()) + u' ' + QString::number(colour.rgba(), 16);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  QByteArray svg = bundledSvg(name);
  const QByteArray hex = colour.name(QColor::HexRgb).toLatin1();
  svg.replace("#232629", hex).replace("#2e3436", hex);
  QSvgRenderer renderer(svg);
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setOpacity(colour.alphaF());
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(device)));
  }
  QPixmap out = QPixmap::fromImage(image);
  // The program asks for a handful of icons in a handful of sizes and colours.
  cache.insert(key, out);
  return out;
}

// The colour an icon's one-colour parts take in `mode`: the application palette's, so that an
// icon follows the theme at its next paint.
QColor paletteIconColour(QIcon::Mode mode) {
  const QPalette palette = QGuiApplication::palette();
  switch (mode) {
    case QIcon::Disabled:
      return palette.color(QPalette::Disabled, QPalette::ButtonText);
    case QIcon::Selected:
      return palette.color(QPalette::Active, QPalette::HighlightedText);
    default:
      return palette.color(QPalette::Active, QPalette::ButtonText);
  }
}

// A bundled icon drawn in the palette's colours.
class BundledIconEngine final : public ScaledIconEngine {
 public:
  explicit BundledIconEngine(QString name) : _name(std::move(name)) {}

  // `size` in device pixels, as QIcon asks.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    QPixmap out = bundledPixmap(_name, size, paletteIconColour(mode));
    out.setDevicePixelRatio(scale);
    return out;
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(22, 22)}; }
  bool isNull() override { return false; }
  QString iconName() override { return _name; }
  QString key() const override { return QStringLiteral("LarkwingBundledIcon"); }
  QIconEngine* clone() const override { return new BundledIconEngine(_name); }

 private:
  QString _name;
};

// The bundled icon of a name in the palette's colours; null where the bundle has none.
QIcon bundledIcon(const QString& name) {
  static QHash<QString, QIcon> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    it = cache.insert(name,
                      bundledSvg(name).isEmpty() ? QIcon() : QIcon(new BundledIconEngine(name)));
  }
  return *it;
}

// An icon struck through in its Off state (a toggle that is off), in the palette's colour.
class StruckIconEngine final : public ScaledIconEngine {
 public:
  explicit StruckIconEngine(QIcon base) : _base(std::move(base)) {}

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    // `size` in device pixels, as QIcon asks; the base icon is asked in logical ones.
    const QSize logical(qMax(1, qRound(size.width() / scale)),
                        qMax(1, qRound(size.height() / scale)));
    QPixmap out = _base.pixmap(logical, scale, mode, state);
    if (state == QIcon::On || out.isNull()) return out;
    QImage image = out.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal side = std::min(image.width(), image.height());
    const QLineF stroke(side * 0.12, side * 0.12, side * 0.88, side * 0.88);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A gap on both sides of the stroke, so that it reads over the shape.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(QPen(Qt::black, side * 0.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(stroke);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(paletteIconColour(mode), side * 0.09, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(stroke);
    painter.end();
    QPixmap struck = QPixmap::fromImage(image);
    struck.setDevicePixelRatio(out.devicePixelRatio());
    return struck;
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return _base.actualSize(size, mode, state);
  }
  bool isNull() override { return _base.isNull(); }
  QString iconName() override { return _base.name(); }
  QString key() const override { return QStringLiteral("LarkwingStruckIcon"); }
  QIconEngine* clone() const override { return new StruckIconEngine(_base); }

 private:
  QIcon _base;
};

}  // namespace app_icons_detail

using namespace app_icons_detail;

void installIconTheme() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QStringList paths = QIcon::fallbackSearchPaths();
  if (!paths.contains(QStringLiteral(":/icons"))) paths.prepend(QStringLiteral(":/icons"));
  QIcon::setFallbackSearchPaths(paths);
  QStringList themePaths = QIcon::themeSearchPaths();
  if (!themePaths.contains(QStringLiteral(":/icons"))) {
    themePaths.append(QStringLiteral(":/icons"));
    QIcon::setThemeSearchPaths(themePaths);
  }
  QIcon::setFallbackThemeName(QStringLiteral("larkwing"));
  // Without a desktop theme (no desktop session, the offscreen platform) QIcon looks in no theme
  // at all, not even the fallback: the bundled one is the theme then.
  if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("larkwing"));
}

QString appIconName(AppIcon icon) {
  return QString::fromLatin1(infoOf(icon).name);
}

bool isSymbolicIcon(AppIcon icon) {
  return infoOf(icon).symbolic;
}

QIcon appIcon(AppIcon icon) {
  noteLookUp(icon);
  if (!isSymbolicIcon(icon)) return themed(icon);
  static QHash<int, QIcon> cache;
  auto it = cache.find(int(icon));
  if (it == cache.end()) it = cache.insert(int(icon), QIcon(new PaletteIconEngine(icon)));
  return *it;
}

QPixmap appIconPixmap(AppIcon icon, int side, qreal ratio, const QColor& tint) {
  noteLookUp(icon);
  const int device = qRound(side * ratio);
  return cachedPixmap(icon, QSize(device, device), ratio, tint);
}

QIcon themeIcon(const QString& name) {
  installIconTheme();
  if (QIcon bundled = bundledIcon(name); !bundled.isNull()) return bundled;
  QIcon icon = QIcon::fromTheme(name);
  if (icon.isNull()) {
    noteUnresolved(name);
    unresolvedKeys().insert(name, icon.cacheKey());
  }
  return icon;
}

QIcon themeIcon(const QString& name, const QIcon& fallback) {
  installIconTheme();
  if (QIcon bundled = bundledIcon(name); !bundled.isNull()) return bundled;
  const QIcon icon = QIcon::fromTheme(name);
  if (!icon.isNull()) return icon;
  if (fallback.isNull()) noteUnresolved(name);
  return fallback;
}

QIcon struckWhenOff(const QIcon& icon) {
  if (icon.isNull()) return icon;
  return QIcon(new StruckIconEngine(icon));
}

QStringList takeUnresolvedIconNames() {
  return std::exchange(unresolvedNames(), {});
}

QString unresolvedIconName(const QIcon& icon) {
  if (!icon.isNull()) return QString();
  return unresolvedKeys().key(icon.cacheKey());
}

}  // namespace lw
