/*
 * Works out image names, sizes and JPEG re-encoding for attaching a picture. Sizes come from the
 * header alone, with the JPEG orientation tag read by a hand-written segment walk, so the dialog's
 * rows can be built without decoding pixels. The downscale then decodes the bytes, turns them
 * upright, scales and encodes them. Both paths fit sizes through the same function, so a row and
 * its resulting picture agree on the dimensions. Failures come back as an empty optional, and the
 * only state shared between calls is Qt's process-wide allocation limit.
 */
#include "backend/files/image_attach.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cmath>

#include "backend/files/attach_choice.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

namespace {
namespace image_attach_detail {

QString extensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {};
  return name.mid(dot + 1).toLower();
}

// Does no bounds check: the caller must know that `at` and `at + 1` lie inside the array.
quint16 read16(const QByteArray& b, qsizetype at, bool little) {
  // The step through uchar matters because char may be signed: byte 0xE1 would otherwise widen to
  // a negative number and spoil the other half.
  const auto u = [&](qsizetype i) { return static_cast<quint16>(static_cast<uchar>(b[i])); };
  return little ? static_cast<quint16>(u(at) | (u(at + 1) << 8))
                : static_cast<quint16>((u(at) << 8) | u(at + 1));
}

// Joins two 16-bit halves, and the byte order decides which comes first. Big-endian 00 00 00 08
// takes 8 from at + 2 as the low half and 0 from at as the high one. Four bytes must be readable
// from `at`.
quint32 read32(const QByteArray& b, qsizetype at, bool little) {
  const quint32 lo = read16(b, little ? at : at + 2, little);
  const quint32 hi = read16(b, little ? at + 2 : at, little);
  return (hi << 16) | lo;
}

// Qt refuses images well below our pixel limit by default; room for 60 MP at 4 bytes a pixel.
void allowLargeImages() {
  // The initialiser of a local static runs once, even when several worker threads arrive together.
  static const bool done = [] {
    QImageReader::setAllocationLimit(256);
    return true;
  }();
  (void)done;
}

std::optional<QByteArray> encodeJpeg(const QImage& image, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(image)) return std::nullopt;
  return out;
}

}  // namespace image_attach_detail
}  // namespace

bool looksLikeImageName(const QString& name) {
  static const QStringList images{QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                  QStringLiteral("png"),  QStringLiteral("gif"),
                                  QStringLiteral("webp"), QStringLiteral("bmp"),
                                  QStringLiteral("tif"),  QStringLiteral("tiff")};
  if (!name.contains(QLatin1Char('.'))) return false;
  return images.contains(image_attach_detail::extensionOf(name));
}

QString jpegBaseName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // With dot > 0, "a.b.png" becomes "a.b.jpg", while ".png" keeps its whole name and becomes
  // ".png.jpg".
  const QString base = dot > 0 ? name.left(dot) : name;
  return base + QStringLiteral(".jpg");
}

// For example, prefix "image_", 5 March 2024 14:07:09 and "IMG.PNG" give
// "image_20240305_140709.png".
QString pickedImageName(const QString& prefix, const QDateTime& localNow, const QString& picked) {
  QString extension = image_attach_detail::extensionOf(picked);
  if (!picked.contains(QLatin1Char('.'))) extension = QStringLiteral("jpg");
  return prefix + localNow.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QLatin1Char('.') +
         extension;
}

std::optional<int> jpegExifOrientation(const QByteArray& b) {
  using namespace image_attach_detail;
  const qsizetype n = b.size();
  if (n < 4 || static_cast<uchar>(b[0]) != 0xFF || static_cast<uchar>(b[1]) != 0xD8) {
    return std::nullopt;
  }
  qsizetype p = 2;
  for (;;) {
    if (n - p < 4 || static_cast<uchar>(b[p]) != 0xFF) return std::nullopt;
    const uchar m = static_cast<uchar>(b[p + 1]);
    // These markers stand alone without a length field, so only their two bytes are skipped.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      p += 2;
      continue;
    }
    // At the end of the image or the start of scan data, no further header segment can be read by
    // its length.
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    // Segment lengths are big-endian whatever order the EXIF block uses, and they count their own
    // two bytes but not the marker. That is why a value below 2 is invalid and the end is p + 2 +
    // len.
    const qsizetype len = read16(b, p + 2, false);
    if (len < 2) return std::nullopt;
    const qsizetype end = p + 2 + len;
    if (end > n) return std::nullopt;
    // The minimum of 16 also covers the fixed reads below: the segment then ends at p + 18 or
    // later, which is exactly where the 8-byte TIFF header starting at p + 10 stops.
    if (m != 0xE1 || len < 16) {
      p = end;
      continue;
    }
    // The first APP1 of 16 bytes or more decides.
    if (b.mid(p + 4, 6) != QByteArray("Exif\0\0", 6)) return std::nullopt;
    const qsizetype t = p + 10;
    bool little;
    if (b.mid(t, 2) == "II") {
      little = true;
    } else if (b.mid(t, 2) == "MM") {
      little = false;
    } else {
      return std::nullopt;
    }
    // The directory offset counts from the TIFF header at t, not from the start of the file.
    const qsizetype ifd = t + static_cast<qsizetype>(read32(b, t + 4, little));
    if (ifd < t || ifd + 2 > end) return std::nullopt;
    const int count = read16(b, ifd, little);
    for (int i = 0; i < count; ++i) {
      // A directory is a 2-byte count followed by 12-byte entries, so entry 1 starts at ifd + 14.
      const qsizetype entry = ifd + 2 + static_cast<qsizetype>(i) * 12;
      if (entry + 12 > end) return std::nullopt;
      if (read16(b, entry, little) == 0x0112) {
        // A 16-bit value sits in the first two bytes of the entry's 4-byte value field in either
        // byte order, so it is read at offset 8 both times.
        const int value = read16(b, entry + 8, little);
        if (value >= 1 && value <= 8) return value;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
}

std::optional<QSize> probeImageSize(const QByteArray& bytes) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);
  if (!reader.canRead()) return std::nullopt;
  const QSize size = reader.size();
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return std::nullopt;
  const int orientation = jpegExifOrientation(bytes).value_or(1);
  // Orientations 5 to 8 include a quarter turn: a stored 4000×3000 with orientation 6 is reported
  // as 3000×4000.
  if (orientation >= 5) return size.transposed();
  return size;
}

QSize scaledDims(int w, int h, int longSide) {
  if (longSide >= std::max(w, h)) return QSize(w, h);
  const auto fit = [longSide](int side, int whole) {
    // The product is formed in double, so large sides cannot overflow int. 4000×3000 at 1024 gives
    // 3000 * 1024 / 4000 = 768.
    const double v = std::round(static_cast<double>(side) * longSide / whole);
    // A very thin picture would round to nothing: 5000×1 at 800 gives 0.16, which is raised to 1.
    return std::max(1, static_cast<int>(v));
  };
  if (w < h) return QSize(fit(w, h), longSide);
  return QSize(longSide, fit(h, w));
}

std::optional<QByteArray> downscaleToJpeg(const DownscaleRequest& request) {
  using namespace image_attach_detail;
  allowLargeImages();
  QByteArray copy = request.bytes;
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  // The reader turns the picture upright from its EXIF orientation while decoding.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  const QSize target = scaledDims(image.width(), image.height(), request.longSide);
  if (target != image.size()) {
    // The target already carries the proportions; letting Qt keep them again could round to a
    // different size.
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // JPEG stores no alpha channel.
  if (image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_RGB32);
  std::optional<QByteArray> jpeg = encodeJpeg(image, request.quality);
  if (!jpeg) return std::nullopt;
  if (!request.maxBytes) return jpeg;
  // Each round encodes the scaled image again, not the previous JPEG, so losses do not add up. The
  // size is tested before each encode, which leaves the result at 65 untested.
  for (const int quality : {75, 65}) {
    if (jpeg->size() <= *request.maxBytes) break;
    jpeg = encodeJpeg(image, quality);
    if (!jpeg) return std::nullopt;
  }
  return jpeg;
}

QList<ImageScaleOption> imageScaleOptions(const AppLocalizations& texts, int w, int h,
                                          qint64 bytes) {
  QList<ImageScaleOption> options{{std::nullopt, texts.imageScaleOriginal(w, h, sizeInKb(bytes))}};
  const int longer = std::max(w, h);
  for (const int preset : kScalePresets) {
    // A 1600×1200 picture skips 2048 and gets rows for 1024×768 and 800×600; at a long side of 800
    // or less only the original remains.
    if (preset >= longer) continue;
    const QSize fitted = scaledDims(w, h, preset);
    options.append({preset, texts.imageScaleTo(preset, fitted.width(), fitted.height())});
  }
  return options;
}

}  // namespace lw
