// Downscaling a 24-megapixel JPEG (6000 × 4000, a photo-like picture of gradients and detail) to
// each offered long side, as the composer's worker does it: decode, fit, encode (with the quality
// steps at 800 px). Prints the best of three runs per size and the process's peak resident memory.
//
//   bench_image_downscale_bench [runs]
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <cstdio>
#include <sys/resource.h>

#include "backend/files/image_attach.h"
#include "bench/bench_support.h"

namespace {

QByteArray photoLikeJpeg() {
  QImage image(6000, 4000, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 4000);
  sky.setColorAt(0, QColor(40, 90, 200));
  sky.setColorAt(1, QColor(230, 200, 120));
  painter.fillRect(image.rect(), sky);
  QRandomGenerator random(11);
  for (int i = 0; i < 4000; ++i) {
    painter.setBrush(QColor::fromRgb(random.generate()));
    painter.setPen(Qt::NoPen);
    const int x = int(random.bounded(6000)), y = int(random.bounded(4000));
    painter.drawEllipse(QPoint(x, y), 5 + int(random.bounded(60)), 5 + int(random.bounded(60)));
  }
  painter.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(90);
  writer.write(image);
  return out;
}

long peakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  // Images only: no window system needed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const QByteArray jpeg = photoLikeJpeg();
  std::printf("source: 6000x4000 JPEG, %lld bytes; peak before scaling %ld MB\n",
              static_cast<long long>(jpeg.size()), peakKb() / 1024);
  for (const int side : lw::kScalePresets) {
    lw::DownscaleRequest request{jpeg, side, 85, std::nullopt};
    if (side == lw::kSmallestPreset) request.maxBytes = lw::kDownscaleBudget;
    qint64 bytes = 0;
    const double seconds = lw::bench::bestSeconds(runs, [&] {
      const std::optional<QByteArray> out = lw::downscaleToJpeg(request);
      bytes = out ? out->size() : -1;
    });
    std::printf("fit to %4d px: %7.1f ms, %7lld bytes, peak %ld MB\n", side, seconds * 1000,
                static_cast<long long>(bytes), peakKb() / 1024);
  }
  return 0;
}
