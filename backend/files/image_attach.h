// The image rules of attaching a picture: which names are images, the size probe that reads only
// the header (with our own reader of the JPEG orientation tag), the sizes offered, and the
// downscaling to JPEG that runs on a worker thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

namespace lw {

class AppLocalizations;

// The long sides offered, largest first; the last is also the threshold below which an image is
// attached as it is, and the one size whose JPEG must fit kDownscaleBudget.
inline constexpr int kScalePresets[] = {2048, 1024, 800};
inline constexpr int kSmallestPreset = 800;
inline constexpr qint64 kDownscaleMaxFileBytes = 67108864;
inline constexpr qint64 kDownscaleMaxPixels = 60000000;
inline constexpr qint64 kDownscaleBudget = 102400;

// jpg, jpeg, png, gif, webp, bmp, tif, tiff after the last ".", any case.
bool looksLikeImageName(const QString& name);
// The name without its last extension (a leading "." is no extension) and ".jpg".
QString jpegBaseName(const QString& name);
// "photo_" / "image_" + local "yyyyMMdd_HHmmss" + "." + the picked name's extension (lower case;
// "jpg" without one).
QString pickedImageName(const QString& prefix, const QDateTime& localNow, const QString& picked);

// The EXIF orientation (1 to 8) of JPEG bytes, read from the first APP1 segment of 16 bytes or
// more without decoding; none when anything does not check out.
std::optional<int> jpegExifOrientation(const QByteArray& bytes);
// The size the image is shown at (turned for orientations 5 to 8), from its header only.
std::optional<QSize> probeImageSize(const QByteArray& bytes);
// (w, h) fitted to the long side `longSide`; unchanged when it fits already.
QSize scaledDims(int w, int h, int longSide);

struct DownscaleRequest {
  QByteArray bytes;
  int longSide = kSmallestPreset;
  int quality = 85;
  std::optional<qint64> maxBytes;
};
// Decodes, fits, turns upright and encodes as JPEG (85; then 75 and 65 while over maxBytes, the
// 65 result kept in any case). Thread-safe; none when the bytes do not decode.
std::optional<QByteArray> downscaleToJpeg(const DownscaleRequest& request);

// One row of the size dialog: none keeps the original.
struct ImageScaleOption {
  std::optional<int> longSide;
  QString text;
};
// "Original — w×h (n KB)", then "Fit to <preset> px — w×h" for each preset below the long side.
QList<ImageScaleOption> imageScaleOptions(const AppLocalizations& texts, int w, int h,
                                          qint64 bytes);

}  // namespace lw
