// Throughput of the CP866 and UTF-8 codecs on a 10 MB message body, and the cost of building a
// single-byte codec's reverse map on its first encode. Prints one line per figure; each
// throughput is the best of several runs.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "core/charset/charset_registry.h"

using namespace lw;

namespace {

constexpr qsizetype kBodyBytes = 10 * 1024 * 1024;
constexpr int kRuns = 5;

// Russian prose with ASCII punctuation and line breaks, as a typical echomail body, repeated
// until its encoding in the codec reaches 10 MB.
QString sampleText(const CharsetCodec& codec) {
  const QString line = QString::fromUtf8(
      "Привет всем! Сегодня в эхе обсуждаем настройку поинта, 2:5020/1042.17 -- "
      "и немного о кодировках (CP866, KOI8-R).\n");
  const qsizetype lineBytes = codec.encode(line).size();
  return line.repeated(static_cast<int>((kBodyBytes + lineBytes - 1) / lineBytes));
}

template <typename F>
double bestSeconds(F&& f) {
  return lw::bench::bestSeconds(kRuns, f);
}

volatile qsizetype gSink = 0;

void throughput(const CharsetCodec& codec) {
  const QString text = sampleText(codec);
  const QByteArray bytes = codec.encode(text);
  const double mb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  const double dec = bestSeconds([&] { gSink = gSink + codec.decode(bytes).size(); });
  const double enc = bestSeconds([&] { gSink = gSink + codec.encode(text).size(); });
  std::printf("%s decode: %.1f MB/s (%.2f MB body)\n", qPrintable(codec.name()), mb / dec, mb);
  std::printf("%s encode: %.1f MB/s (%.2f MB body)\n", qPrintable(codec.name()), mb / enc, mb);
}

}  // namespace

int main() {
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  throughput(*registry.lookup(u"CP866"));
  throughput(*registry.lookup(u"UTF-8"));

  // First encode of one non-ASCII character on fresh codecs (reverse map built) against the
  // same encode once the map exists.
  const QString one = QString::fromUtf8("Ж");
  std::vector<double> first, later;
  for (int round = 0; round < 200; ++round) {
    const CharsetCodecRegistry fresh = CharsetCodecRegistry::standard();
    for (const QString& name : fresh.canonicalNames()) {
      const CharsetCodecPtr c = fresh.lookup(name);
      if (!dynamic_cast<const SingleByteCharsetCodec*>(c.get())) continue;
      QElapsedTimer t;
      t.start();
      gSink = gSink + c->encode(one).size();
      first.push_back(static_cast<double>(t.nsecsElapsed()) / 1e3);
      t.restart();
      gSink = gSink + c->encode(one).size();
      later.push_back(static_cast<double>(t.nsecsElapsed()) / 1e3);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("reverse map first use: %.2f us per codec (median of %zu; later encodes %.2f us)\n",
              median(first), first.size(), median(later));
  return 0;
}
