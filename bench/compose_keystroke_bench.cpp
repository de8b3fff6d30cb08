// Keystroke latency of the compose screen in a 200 KB and a 1 MB reply: one typed character
// through the body field with everything that follows it (the quote tint of the edited block, the
// parts and the overquoting check, the subject wire probe of an echomail, the find refresh with
// the bar open, the status strip) until the screen's coalesced refresh has run, and the work left
// for the pause after typing measured on its own; against the same keystroke in a bare
// QPlainTextEdit holding the same text, in the same process, the two taking turns in rounds.
//
// Each keystroke is timed twice: by the wall clock, and by the CPU time of the window's thread,
// which leaves out the time the thread waited for a core on a loaded machine (the bare editor's
// figures show how much of a worst case is such noise). The first keystroke after a pause, a
// focus change or a scroll paints the whole field, so a whole repaint of each field is timed too. With LW_BENCH_SLOWEST=n in the
// environment the n slowest keystrokes of each phase are listed with their round and place.
//
// Beside the keystrokes, the longest single event the window's thread handled in each phase (a
// keystroke arriving meanwhile waits for it), also over the pause after typing, where the work
// over the whole body runs; and how many times the body field was repainted whole while typing.
//
// Also: how long opening the composer takes (until it is shown), the first keystroke after
// opening on its own, and typing a query into the find bar's query field ("quoted" and erasing
// it again): each keystroke there, the longest event meanwhile, and how long after the last one
// the hits of the query typed are shown.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "app/compose/plain_text_find_body.h"
#include "app/providers/ui_providers.h"
#include "app/screens/compose/compose_body_edit.h"
#include "app/screens/compose/compose_find_bar.h"
#include "app/screens/compose/compose_screen.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "core/search/search_text.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/repositories/drift_draft_repository.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"

namespace {

// The application, timing every event it hands out on the window's thread (outermost only).
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (_depth > 0 || QThread::currentThread() != thread())
      return QApplication::notify(receiver, event);
    ++_depth;
    QElapsedTimer t;
    t.start();
    const QEvent::Type type = event->type();
    // The receiver may be gone once the event is handled.
    const char* kind = receiver->metaObject()->className();
    const bool done = QApplication::notify(receiver, event);
    const double took = double(t.nsecsElapsed()) / 1e6;
    _longest = std::max(_longest, took);
    if (took > _stroke.took) _stroke = {took, type, kind};
    --_depth;
    return done;
  }
  // The longest event since the last call, in milliseconds.
  double takeLongest() { return std::exchange(_longest, 0.0); }
  // The longest event since the last call, described: "<milliseconds> <event type> <receiver class>".
  QString takeLongestEvent() {
    const Longest longest = std::exchange(_stroke, Longest{});
    return QStringLiteral("%1 ms %2 to %3")
        .arg(longest.took, 0, 'f', 2)
        .arg(QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(longest.type)))
        .arg(QString::fromLatin1(longest.kind ? longest.kind : "-"));
  }

 private:
  struct Longest {
    double took = 0;
    QEvent::Type type = QEvent::None;
    const char* kind = nullptr;
  };
  int _depth = 0;
  double _longest = 0;
  Longest _stroke;
};

// Counts the paints of a field's viewport that cover all of it, and the area painted in all, in
// viewports.
class WholePaints : public QObject {
 public:
  explicit WholePaints(QWidget* viewport) : _viewport(viewport) {
    viewport->installEventFilter(this);
  }
  int take() { return std::exchange(_count, 0); }
  double takeArea() { return std::exchange(_area, 0.0); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != _viewport || event->type() != QEvent::Paint) return false;
    const auto* paint = static_cast<QPaintEvent*>(event);
    if (paint->rect().height() >= _viewport->height()) ++_count;
    double area = 0;
    for (const QRect& r : paint->region()) area += double(r.width()) * r.height();
    _area += area / std::max(1, _viewport->width() * _viewport->height());
    return false;
  }

 private:
  QWidget* _viewport;
  int _count = 0;
  double _area = 0;
};

// Whether the screen shows the results over the whole body of the body as it stands; a screen
// that works them out at once always does.
template <typename Screen>
bool settledOf(const Screen& screen) {
  if constexpr (requires { screen.bodySettled(); })
    return screen.bodySettled();
  else
    return true;
}

QString replyBody(qsizetype size) {
  QString text = QStringLiteral("Hello, All!\n\n");
  int i = 0;
  while (text.size() < size) {
    text += QStringLiteral(" JD> quoted line %1 of the message being answered here\n").arg(i);
    if (++i % 8 == 0) text += QStringLiteral("\nMy own words on line %1 of the reply.\n\n").arg(i);
  }
  return text;
}

void drain() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

double threadCpuMillis() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// One keystroke: wall and thread CPU milliseconds, and where it fell.
struct Stroke {
  double wall = 0, cpu = 0;
  int round = 0, index = 0;
  // Whole repaints of the field during the keystroke, and the area painted in fields.
  int wholePaints = 0;
  double paintedArea = 0;
  // The longest event within it, described.
  QString longestEvent;
};

// One key (its text, or Backspace when empty) into `target`, timed.
Stroke key(QWidget* target, const QString& text, int round, int index) {
  const Qt::Key code = text.isEmpty() ? Qt::Key_Backspace : Qt::Key(text.at(0).toUpper().unicode());
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
  auto* app = static_cast<TimedApplication*>(QApplication::instance());
  app->takeLongestEvent();
  QElapsedTimer t;
  const double cpu = threadCpuMillis();
  t.start();
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
  drain();
  return Stroke{double(t.nsecsElapsed()) / 1e6, threadCpuMillis() - cpu, round, index, 0, 0,
                app->takeLongestEvent()};
}

// Each of `n` keystrokes into `target`, appended to `strokes`.
void typeInto(QWidget* target, int n, int round, QList<Stroke>& strokes, WholePaints& paints) {
  paints.take();
  paints.takeArea();
  for (int i = 0; i < n; ++i) {
    Stroke stroke = key(target, QStringLiteral("x"), round, i);
    stroke.wholePaints = paints.take();
    stroke.paintedArea = paints.takeArea();
    strokes.append(stroke);
  }
}

struct Figures {
  double median = 0, p99 = 0, worst = 0;
};

Figures figures(QList<double> times) {
  std::sort(times.begin(), times.end());
  const qsizetype p99 = std::min(times.size() - 1, qsizetype(times.size() * 0.99));
  return Figures{times[times.size() / 2], times[p99], times.back()};
}

Figures wallOf(const QList<Stroke>& strokes) {
  QList<double> t;
  for (const auto& s : strokes) t.append(s.wall);
  return figures(t);
}

Figures cpuOf(const QList<Stroke>& strokes) {
  QList<double> t;
  for (const auto& s : strokes) t.append(s.cpu);
  return figures(t);
}

void printRow(const char* phase, const QList<Stroke>& strokes) {
  const Figures w = wallOf(strokes), c = cpuOf(strokes);
  std::printf(
      "  %-22s wall median %6.2f  p99 %6.2f  worst %6.2f ms | cpu median %6.2f  p99 %6.2f"
      "  worst %6.2f ms\n",
      phase, w.median, w.p99, w.worst, c.median, c.p99, c.worst);
  const int slowest = qEnvironmentVariableIntValue("LW_BENCH_SLOWEST");
  if (slowest <= 0) return;
  QList<Stroke> sorted = strokes;
  std::sort(sorted.begin(), sorted.end(),
            [](const Stroke& a, const Stroke& b) { return a.wall > b.wall; });
  for (qsizetype i = 0; i < std::min<qsizetype>(slowest, sorted.size()); ++i)
    std::printf(
        "      round %d keystroke %2d: wall %6.2f ms, cpu %6.2f ms, %d whole repaints, %.2f fields;"
        " longest event %s\n",
        sorted[i].round, sorted[i].index, sorted[i].wall, sorted[i].cpu, sorted[i].wholePaints,
        sorted[i].paintedArea, qPrintable(sorted[i].longestEvent));
}

// Milliseconds from starting the work left for a pause in typing until its results are shown.
double settle(lw::ComposeScreen& screen) {
  QElapsedTimer t;
  t.start();
  screen.settleBody();
  drain();
  while (!settledOf(screen) && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 1);
  return double(t.nsecsElapsed()) / 1e6;
}

// Lets typing pause until the work it waits for has run and its results are shown.
void pause(const lw::ComposeScreen& screen) {
  QElapsedTimer t;
  t.start();
  while ((t.elapsed() < lw::ComposeScreen::kBodySettleMs + 50 || !settledOf(screen)) &&
         t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 1);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  QTemporaryDir dir;
  lw::LarkwingDatabase db(dir.filePath(QStringLiteral("bench.db")));
  auto storage = std::make_shared<lw::AppStorage>();
  storage->servers = std::make_shared<lw::DriftServerRepository>(db, nullptr);
  storage->groups = std::make_shared<lw::DriftGroupRepository>(db);
  storage->messages = std::make_shared<lw::DriftMessageRepository>(db);
  storage->drafts = std::make_shared<lw::DriftDraftRepository>(db);
  storage->composeTemplates = std::make_shared<lw::DriftComposeTemplateRepository>(db);
  lw::ProviderContainer scope(
      {lw::prefsProvider.overrideWithValue(std::make_shared<lw::PrefsStore>()),
       lw::storageProvider.overrideWithValue(storage),
       lw::uiLocaleProvider.overrideWithValue(QStringLiteral("en")),
       lw::desktopShellActiveProvider.overrideWithValue(true),
       lw::composeServiceProvider.overrideWithValue(std::shared_ptr<lw::ComposeService>()),
       lw::syncEngineProvider.overrideWithValue(std::shared_ptr<lw::SyncEngine>())});
  // An FTN point and an echo area: the subject wire probe renders the message as it would travel.
  lw::ServerConfig::Fields server;
  server.name = QStringLiteral("Uplink");
  server.kind = lw::ServerKind::ftn;
  server.userName = QStringLiteral("Jane Doe");
  server.identity = lw::NodeIdentity(*lw::FtnAddress::tryParse(QStringLiteral("2:9999/999.1")));
  const qint64 serverId = QCoro::waitFor(storage->servers->upsert(lw::ServerConfig(server)));
  lw::Group::Fields area;
  area.serverId = serverId;
  area.name = QStringLiteral("FIDO.TEST");
  area.kind = lw::GroupKind::echo;
  area.subscribed = true;
  area.visible = true;
  const qint64 groupId = QCoro::waitFor(storage->groups->upsert(lw::Group(area)));
  const int rounds = 5, strokes = 40;
  for (const qsizetype size : {qsizetype(200'000), qsizetype(1'000'000)}) {
    const QString body = replyBody(size);
    lw::Draft::Fields f;
    f.serverId = serverId;
    f.groupId = groupId;
    f.subject = QStringLiteral("Re: a long thread");
    f.text = body;
    f.replyTo = 1;
    QElapsedTimer opening;
    opening.start();
    lw::ComposeScreen screen(scope, lw::ComposeArgs{lw::Draft(f), std::nullopt});
    screen.resize(900, 700);
    screen.show();
    drain();
    const double opened = double(opening.nsecsElapsed()) / 1e6;
    QPlainTextEdit bare;
    bare.setPlainText(body);
    bare.resize(900, 700);
    bare.show();
    drain();
    lw::ComposeBodyEdit* edit = screen.body();
    edit->moveCursor(QTextCursor::End);
    bare.moveCursor(QTextCursor::End);
    // A whole repaint of each field, in CPU milliseconds of the window's thread.
    double repaint[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      QWidget* viewport = which == 0 ? edit->viewport() : bare.viewport();
      const double cpu = threadCpuMillis();
      for (int i = 0; i < 100; ++i) viewport->repaint();
      repaint[which] = (threadCpuMillis() - cpu) / 100;
    }
    // Laying out a screen of lines never shown (what a jump to a far place costs either field
    // before it can paint), in CPU milliseconds: 40 lines from the middle of the text, twice.
    double screenLayout[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      QTextDocument* doc = which == 0 ? edit->document() : bare.document();
      const double cpu = threadCpuMillis();
      for (const int from : {doc->blockCount() / 3, doc->blockCount() / 2}) {
        QTextBlock block = doc->findBlockByNumber(from);
        for (int i = 0; i < 40 && block.isValid(); ++i, block = block.next())
          doc->documentLayout()->blockBoundingRect(block);
      }
      screenLayout[which] = (threadCpuMillis() - cpu) / 2;
    }
    QList<Stroke> closed, open, reference, query;
    QList<double> queryShown;
    double queryLongest = 0;
    QList<double> pauses;
    // The longest event of each phase, the whole repaints of the field while typing.
    double longest[5] = {0, 0, 0, 0, 0};
    WholePaints composerPaints(edit->viewport()), barePaints(bare.viewport());
    const auto phase = [&](int index) {
      longest[index] = std::max(longest[index], app.takeLongest());
    };
    // A phase of typing into the composer, the pause after it, and typing on after the pause;
    // then the pause's work on its own.
    const auto typeAndPause = [&](QList<Stroke>& into, int round, int typing, int paused) {
      app.takeLongest();
      typeInto(edit, strokes, round, into, composerPaints);
      phase(typing);
      pause(screen);
      phase(paused);
      typeInto(edit, 3, round, into, composerPaints);
      app.takeLongest();
      pauses.append(settle(screen));
    };
    for (int round = 0; round < rounds; ++round) {
      screen.activateWindow();
      edit->setFocus();
      drain();
      typeAndPause(closed, round, 0, 3);
      screen.openFind(false);
      screen.findController().setQuery(QStringLiteral("quoted"));
      screen.findController().update(edit->text());
      edit->setFocus();
      // The field scrolls to the first hit in a short animation; typing starts once it is over,
      // as a person's would (the first keystroke then scrolls back to the caret).
      QElapsedTimer reveal;
      reveal.start();
      while (reveal.elapsed() < 2 * lw::PlainTextFindBody::revealMillis)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
      typeAndPause(open, round, 1, 4);
      // Typing a query into the find bar, then erasing it.
      auto* queryField =
          screen.findBar()->findChild<QLineEdit*>(QStringLiteral("compose-find-query"));
      queryField->setFocus();
      queryField->clear();
      screen.findController().setQuery(QString());
      drain();
      app.takeLongest();
      int index = 0;
      for (const QString& typed : {QStringLiteral("own words"), QStringLiteral("quoted")}) {
        for (const QChar c : typed) query.append(key(queryField, QString(c), round, index++));
        // Until the hits of the query as typed are shown.
        const qsizetype expected = lw::substringHitRanges(edit->text(), typed).size();
        QElapsedTimer shown;
        shown.start();
        while (screen.findController().hits().size() != expected && shown.elapsed() < 5000)
          QApplication::processEvents(QEventLoop::AllEvents, 1);
        queryShown.append(double(shown.nsecsElapsed()) / 1e6);
        for (qsizetype i = 0; i < typed.size(); ++i)
          query.append(key(queryField, QString(), round, index++));
      }
      queryLongest = std::max(queryLongest, app.takeLongest());
      edit->setFocus();
      screen.findController().close();
      // Back where the typing goes on, once the scroll to a hit is over.
      QElapsedTimer back;
      back.start();
      while (back.elapsed() < 2 * lw::PlainTextFindBody::revealMillis)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
      edit->ensureCursorVisible();
      drain();
      bare.activateWindow();
      bare.setFocus();
      drain();
      app.takeLongest();
      typeInto(&bare, strokes, round, reference, barePaints);
      phase(2);
    }
    const Figures p = figures(pauses);
    int whole[3] = {0, 0, 0};
    double area[3] = {0, 0, 0};
    for (const auto& [index, list] : {std::pair{0, &closed}, {1, &open}, {2, &reference}}) {
      for (const Stroke& stroke : *list) {
        whole[index] += stroke.wholePaints;
        area[index] += stroke.paintedArea;
      }
    }
    std::printf("compose keystroke, %lld KB reply, %d rounds of %d keystrokes:\n",
                static_cast<long long>(size / 1000), rounds, strokes);
    std::printf(
        "  opening the composer %.2f ms; the first keystroke after it: wall %.2f ms, cpu %.2f ms\n",
        opened, closed.first().wall, closed.first().cpu);
    printRow("composer, find closed", closed);
    printRow("composer, find open", open);
    printRow("bare editor", reference);
    printRow("find bar query field", query);
    const Figures q = figures(queryShown);
    std::printf(
        "  find bar query field: longest event %.2f ms; after the last key the hits are shown in"
        " %.2f ms median, %.2f ms worst\n",
        queryLongest, q.median, q.worst);
    std::printf("  the pause after typing %.2f ms median, %.2f ms worst\n", p.median, p.worst);
    std::printf(
        "  longest event while typing: find closed %.2f, find open %.2f, bare editor %.2f ms;"
        " over the pause: find closed %.2f, find open %.2f ms\n",
        longest[0], longest[1], longest[2], longest[3], longest[4]);
    std::printf(
        "  repaints of the field per round of keystrokes: find closed %.1f whole, %.1f fields of"
        " area; find open %.1f, %.1f; bare editor %.1f, %.1f\n",
        double(whole[0]) / rounds, area[0] / rounds, double(whole[1]) / rounds, area[1] / rounds,
        double(whole[2]) / rounds, area[2] / rounds);
    std::printf("  a whole repaint of the field: composer %.2f ms, bare editor %.2f ms (cpu)\n",
                repaint[0], repaint[1]);
    std::printf(
        "  laying out a screen of lines never shown: composer %.2f ms, bare editor %.2f ms (cpu)\n",
        screenLayout[0], screenLayout[1]);
  }
  return 0;
}
