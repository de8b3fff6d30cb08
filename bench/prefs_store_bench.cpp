// Cost of reading settings while screens are built: a typed getter of a store holding 100 keys,
// a list getter, and a provider read through the registry, each against a bare QHash lookup of
// the same key in the same run. Prints one line per figure; each time is the best of 5 runs.
#include <QCoreApplication>
#include <QHash>
#include <cstdio>

#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "bench/bench_support.h"

using namespace lw;

namespace {

constexpr int kRuns = 5;
constexpr int kReads = 1000000;
volatile qint64 gSink = 0;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto prefs = std::make_shared<PrefsStore>();
  QHash<QString, qint64> bare;
  for (int i = 0; i < 100; ++i) {
    (void)prefs->backend().setInt(QStringLiteral("lastread_%1").arg(i), i);
    bare.insert(QStringLiteral("lastread_%1").arg(i), i);
  }
  (void)prefs->setTextSize(20);
  bare.insert(QStringLiteral("textsize"), 20);
  QStringList words;
  for (int i = 0; i < 50; ++i) words << QStringLiteral("word%1").arg(i);
  (void)prefs->backend().setStringList(QStringLiteral("spell_learned_words"), words);

  const double hash = bench::bestSeconds(kRuns, [&] {
    for (int i = 0; i < kReads; ++i) gSink = gSink + bare.value(QStringLiteral("textsize"));
  });
  const double getter = bench::bestSeconds(kRuns, [&] {
    for (int i = 0; i < kReads; ++i) gSink = gSink + prefs->textSize();
  });
  const double list = bench::bestSeconds(kRuns, [&] {
    for (int i = 0; i < kReads / 10; ++i) gSink = gSink + prefs->spellLearnedWords().size();
  });
  ProviderContainer scope({prefsProvider.overrideWithValue(prefs)});
  const double provider = bench::bestSeconds(kRuns, [&] {
    for (int i = 0; i < kReads; ++i) gSink = gSink + qint64(scope.read(textSizeProvider));
  });

  std::printf("prefs getter textSize: %.0f ns per read, %.1fx a bare QHash lookup (%.0f ns)\n",
              getter / kReads * 1e9, getter / hash, hash / kReads * 1e9);
  std::printf("prefs list getter (50 words, copied): %.0f ns per read\n",
              list / (kReads / 10) * 1e9);
  std::printf("registry read of a built provider: %.0f ns per read, %.1fx a bare QHash lookup\n",
              provider / kReads * 1e9, provider / hash);
  return 0;
}
