// The search screen over 200 results whose bodies are 64 KB each: the time from submitting the
// query to the first painted list (the repository answers at once; the screen loads every body
// and cuts its snippet before it shows the list), beside the time of cutting the same 200
// snippets alone. The screen should add little to the snippet work.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QTest>
#include <cstdio>

#include "app/providers/ui_providers.h"
#include "app/screens/search/search_screen.h"
#include "backend/app_storage.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "bench/bench_support.h"
#include "core/search/search_text.h"
#include "testing/stub_message_repository.h"

namespace {

constexpr int kResults = 200;
constexpr int kBodyBytes = 64 * 1024;

// A body of random words with the query word once, three quarters in.
QString bodyText(int seed) {
  const QStringList& words = lw::bench::benchWords();
  QString text;
  int i = seed;
  bool placed = false;
  while (text.size() < kBodyBytes) {
    if (!placed && text.size() > kBodyBytes * 3 / 4) {
      text += QStringLiteral("kestrel ");
      placed = true;
    }
    text += words[i++ % words.size()] + u' ';
    if (i % 12 == 0) text += u'\n';
  }
  return text;
}

class Repository : public lw::testing::StubMessageRepository {
 public:
  QList<lw::MessageSummary> rows;
  QHash<qint64, QString> bodies;
  QCoro::Task<QList<lw::MessageSummary>> searchText(QString, std::optional<qint64>,
                                                    std::optional<qint64>,
                                                    std::optional<QList<qint64>>, int) override {
    // A copy: GCC 12 moves from a member named in co_return.
    QList<lw::MessageSummary> out = rows;
    co_return out;
  }
  QCoro::Task<std::optional<lw::MessageBody>> getBody(qint64 id) override {
    const QString& text = bodies[id];
    co_return lw::MessageBody(id, lw::EncodedText(text, QByteArray(), QStringLiteral("utf-8")));
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  auto repo = std::make_shared<Repository>();
  for (int i = 1; i <= kResults; ++i) {
    lw::MessageSummary::Fields f;
    f.id = i;
    f.groupId = 1;
    f.envelope.from = lw::MessageAddressee(QStringLiteral("Sender %1").arg(i));
    f.envelope.subject = QStringLiteral("Subject %1 kestrel").arg(i);
    repo->rows << lw::MessageSummary(f);
    repo->bodies.insert(i, bodyText(i * 31));
  }
  auto storage = std::make_shared<lw::AppStorage>();
  storage->messages = repo;
  lw::ProviderContainer scope(
      {lw::prefsProvider.overrideWithValue(std::make_shared<lw::PrefsStore>()),
       lw::storageProvider.overrideWithValue(storage),
       lw::uiLocaleProvider.overrideWithValue(QStringLiteral("en"))});

  const double snippetsAlone = lw::bench::bestSeconds(5, [&] {
    const lw::SearchMatcher matcher(QStringLiteral("kestrel"));
    int cut = 0;
    for (int i = 1; i <= kResults; ++i)
      cut += lw::searchSnippet(repo->bodies[i], matcher, QStringLiteral("kestrel")) ? 1 : 0;
    if (cut != kResults) std::fprintf(stderr, "missing snippets: %d\n", kResults - cut);
  });

  QMainWindow host;
  auto* screen = new lw::SearchScreen(scope, 1, std::nullopt);
  host.setCentralWidget(screen);
  host.resize(900, 700);
  host.show();
  (void)QTest::qWaitForWindowExposed(&host);
  const double toList = lw::bench::bestSeconds(5, [&] {
    const int before = screen->generation();
    screen->queryField()->setText(QStringLiteral("kestrel"));
    QTest::keyClick(screen->queryField(), Qt::Key_Return);
    while (screen->generation() == before || screen->busy()) QApplication::processEvents();
    screen->resultList()->repaint();
  });
  if (!screen->results() || screen->results()->size() != kResults) {
    std::fprintf(
        stderr, "the screen did not list %d results (%s)\n", kResults,
        screen->results() ? qPrintable(QString::number(screen->results()->size())) : "none");
    return 1;
  }
  std::printf(
      "search screen: %d results of 64 KB bodies, first list %.1f ms; the snippets alone "
      "%.1f ms (%.2fx)\n",
      kResults, toList * 1000, snippetsAlone * 1000, toList / snippetsAlone);
  return 0;
}
