// One reader step in the message view, offscreen: the view is handed the next message as the
// reader hands it on Down or N (new inputs for the same view), then left to rebuild, lay out and
// paint. Each step is timed from the new inputs until the window's events are all handled and the
// view is painted, by the wall clock and by this thread's processor time. Runs over 200 messages
// with bodies of about 1 KB as echomail carries them (a greeting, prose, quoted lines of two
// authors, a tagline, tearline and origin; the kludges, SEEN-BY and PATH in the extras) and over
// 200 of 20 bytes; one line per set with the median, the 90th percentile and the worst step, and
// the machine's load. The program's look (style, palette and font of the default theme) is applied
// first, as the program applies it.
//
// Usage: bench_message_step_bench [steps] [kb|short]   (200 steps and both sets when not given;
//        a set named runs alone, for a profile of it)
// With BENCH_DEBUG=1 it also prints, per set, how many paint events each widget class took and
// how many widgets were made, per step; with BENCH_DEBUG=2 the column's parts each time the message
// scroll bar is shown.
#include <QApplication>
#include <QMap>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/providers/ui_providers.h"
#include "app/screens/message/attachments_strip.h"
#include "app/screens/message/message_content.h"
#include "app/theme/app_look.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/theme/wendrick_theme.h"
#include "bench/bench_support.h"
#include "core/model/message_types.h"

using namespace lw;

namespace {

// Counts paint events by widget class and the widgets made.
class EventCount : public QObject {
 public:
  QMap<QString, int> paints;
  int made = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      ++paints[QString::fromLatin1(watched->metaObject()->className())];
    if (event->type() == QEvent::Show && qobject_cast<QScrollBar*>(watched) &&
        qEnvironmentVariableIntValue("BENCH_DEBUG") > 1) {
      auto* area = qobject_cast<QScrollArea*>(watched->parent()->parent());
      QWidget* w = area ? area->widget() : nullptr;
      std::printf("  scroll bar shown: column %dx%d", w ? w->width() : -1, w ? w->height() : -1);
      if (w)
        for (QWidget* c : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
          std::printf(" [%s %dx%d%s]", c->metaObject()->className(), c->width(), c->height(),
                      c->isVisible() ? "" : " hidden");
      std::printf("\n");
    } else if (event->type() == QEvent::Polish)
      ++made;
    return false;
  }
  void print(int steps) {
    std::printf("  widgets made per step %.1f; paints per step:", double(made) / steps);
    for (auto it = paints.cbegin(); it != paints.cend(); ++it)
      std::printf(" %s %.1f", qPrintable(it.key()), double(it.value()) / steps);
    std::printf("\n");
    paints.clear();
    made = 0;
  }
};

struct Bodies {
  QHash<qint64, QString> text;
  QHash<qint64, FtnMessageExtras> extras;
};

class ReadyBody : public FutureNotifier<std::optional<MessageBody>> {
 public:
  ReadyBody(const Bodies& b, qint64 id) : FutureNotifier({}), _b(b), _id(id) {}
  AsyncValue<std::optional<MessageBody>> build() override {
    const QString t = _b.text.value(_id);
    std::optional<FtnMessageExtras> extras;
    if (_b.extras.contains(_id)) extras = _b.extras.value(_id);
    return AsyncValue<std::optional<MessageBody>>::data(
        MessageBody(_id, EncodedText(t, t.toUtf8(), QStringLiteral("UTF-8")), std::move(extras)));
  }

 private:
  const Bodies& _b;
  qint64 _id;
};

class NoRepair : public FutureNotifier<std::optional<bool>> {
 public:
  NoRepair() : FutureNotifier({}) {}
  AsyncValue<std::optional<bool>> build() override {
    return AsyncValue<std::optional<bool>>::data(std::nullopt);
  }
};

class NoFiles : public StreamNotifier<QList<MessageFile>> {
 public:
  NoFiles() : StreamNotifier({}) {}
  AsyncValue<QList<MessageFile>> build() override {
    return AsyncValue<QList<MessageFile>>::data({});
  }
};

MessageSummary summaryOf(qint64 id) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = 7;
  f.state = MessageState(id % 3 != 0, id % 5 == 0, 0);
  f.envelope.subject = QStringLiteral("Re: the weekly echo report, part %1").arg(id);
  f.envelope.from = MessageAddressee(QStringLiteral("Sender Number %1").arg(id % 17),
                                     FtnAddress(2, 5020, int(1000 + id % 50), 0));
  f.envelope.to = MessageAddressee(QStringLiteral("All"));
  f.envelope.attrs = id % 4 == 0 ? 1 : 0;
  f.envelope.arrivedAt =
      QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC).addSecs(int(id) * 61);
  return MessageSummary(std::move(f));
}

// About a kilobyte of echomail: a greeting, prose, the quoted lines of two authors (one quoted
// twice over), a blank line between paragraphs, a tagline, the tearline and the origin.
QString kilobyteBody(qint64 id) {
  QString out = QStringLiteral("Hello All!\n\n");
  int i = 0;
  while (out.size() < 900) {
    switch (i % 6) {
      case 1:
        out += QStringLiteral(" SN> a quoted line of the earlier message, number %1\n").arg(i);
        break;
      case 2:
        out += QStringLiteral(" SN>> AB> and what that one quoted of another, line %1\n").arg(i);
        break;
      case 5:
        out += QStringLiteral("\n");
        break;
      default:
        out += QStringLiteral("Prose of message %1, line %2, with a few words to fill the row.\n")
                   .arg(QString::number(id), QString::number(i));
    }
    ++i;
  }
  return out + QStringLiteral(
                   "\nBest regards, the bench point.\n\n... A tagline for message %1\n--- "
                   "Larkwing 0.1\n * Origin: a bench point (2:5020/1042.1)\n")
                   .arg(id);
}

// The kludges of such a message, and its SEEN-BY and PATH.
FtnMessageExtras kilobyteExtras(qint64 id) {
  FtnMessageExtras::Fields f;
  const QString msgId =
      QStringLiteral("2:5020/1042.1 %1").arg(QString::number(0x6a000000 + id, 16));
  const QString reply =
      QStringLiteral("2:5020/%1 %2")
          .arg(QString::number(1000 + id % 50), QString::number(0x5f000000 + id, 16));
  f.kludges = {{QStringLiteral("MSGID"), {msgId}},
               {QStringLiteral("REPLY"), {reply}},
               {QStringLiteral("PID"), {QStringLiteral("Larkwing 0.1")}},
               {QStringLiteral("TZUTC"), {QStringLiteral("0300")}},
               {QStringLiteral("CHRS"), {QStringLiteral("CP866 2")}}};
  for (const auto& [name, values] : f.kludges)
    f.rawKludgeLines.append(name + QStringLiteral(": ") + values[0]);
  f.tearline = QStringLiteral(" Larkwing 0.1");
  f.origin = QStringLiteral("a bench point (2:5020/1042.1)");
  for (int n : {1000, 1042, 1100, 2000, 4000}) f.seenBy.append(FtnAddress(2, 5020, n, 0));
  f.path = {FtnAddress(2, 5020, 1042, 0), FtnAddress(2, 5020, 1000, 0)};
  return FtnMessageExtras(std::move(f));
}

// Steps through `count` messages from `first`; returns the per-step times in milliseconds.
// This thread's processor time in milliseconds: on a loaded machine it varies less than the wall
// clock.
double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Times {
  std::vector<double> wall;
  std::vector<double> cpu;
};

Times steps(ProviderContainer& scope, MessageContent& view, qint64 first, int count) {
  Times out;
  for (qint64 id = first; id < first + count; ++id) {
    QElapsedTimer t;
    t.start();
    const double cpu = threadMs();
    MessageContentInputs in{summaryOf(id)};
    in.onGoToParent = [] {};
    view.setInputs(std::move(in));
    // The rebuild, the layout requests and the paint all come as posted events. Without an
    // event loop running, the views' deleteLater() calls are carried out here.
    for (int turn = 0; turn < 3; ++turn) {
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    out.wall.push_back(double(t.nsecsElapsed()) / 1e6);
    out.cpu.push_back(threadMs() - cpu);
  }
  (void)scope;
  return out;
}

void report(const char* what, Times times) {
  const auto line = [](std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    return QStringLiteral("median %1 ms, p90 %2 ms, worst %3 ms")
        .arg(at(0.5), 0, 'f', 2)
        .arg(at(0.9), 0, 'f', 2)
        .arg(ms.back(), 0, 'f', 2);
  };
  std::printf("message_step %s over %zu steps (load %.1f): wall %s; processor %s\n", what,
              times.wall.size(), bench::loadAverage(), qPrintable(line(times.wall)),
              qPrintable(line(times.cpu)));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  applyLook(app, WendrickTheme(), kDefaultTextSize);
  const int count = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 200;
  const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
  Bodies bodies;
  for (qint64 id = 1; id <= 2 * count + 1; ++id) {
    if (id <= count) {
      bodies.text[id] = kilobyteBody(id);
      bodies.extras[id] = kilobyteExtras(id);
    } else {
      bodies.text[id] = QStringLiteral("A short body, 20 b.\n");
    }
  }
  ProviderContainer scope{{
      messageBodyProvider.overrideWith(
          [&bodies](const qint64& id) { return std::make_unique<ReadyBody>(bodies, id); }),
      messageMojibakeProvider.overrideWith(
          [](const qint64&) { return std::make_unique<NoRepair>(); }),
      messageFilesProvider.overrideWith([](const qint64&) { return std::make_unique<NoFiles>(); }),
  }};
  MessageContentInputs first{summaryOf(2 * count + 1)};
  MessageContent view(scope, std::move(first));
  view.resize(900, 700);
  view.show();
  for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  // A few steps first so that fonts and styles are warm.
  (void)steps(scope, view, count + 1, 10);
  EventCount counts;
  const bool debug = qEnvironmentVariableIntValue("BENCH_DEBUG") != 0;
  if (debug) app.installEventFilter(&counts);
  if (only.isEmpty() || only == u"kb") {
    report("1 KB bodies", steps(scope, view, 1, count));
    if (debug) counts.print(count);
  }
  if (only.isEmpty() || only == u"short") {
    report("20 byte bodies", steps(scope, view, count + 1, count));
    if (debug) counts.print(count);
  }
  return 0;
}
