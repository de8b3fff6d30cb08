/*
 * Collects time-stamped failure lines in process-wide memory and renders them as a text report.
 * One mutex-guarded state object holds the lines, the clock override and the handlers that were
 * active before install(). The Qt message handler and the uncaught-error hook both feed record()
 * and then pass the event on to those earlier handlers. The mutex is not recursive, so it is held
 * only for short copies and list edits, and other handlers and the clock are called without it.
 */
#include "backend/diagnostics/diagnostics_log.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QSysInfo>
#include <cstdio>

#include "core/runtime/async.h"
#include "core/runtime/clock.h"

namespace lw {

namespace {
namespace diagnostics_log_detail {

struct LogState {
  QMutex mutex;
  QStringList lines;
  bool installed = false;
  const Clock* clock = nullptr;
  QtMessageHandler previousMessageHandler = nullptr;
  UncaughtErrorHandler previousUncaught;
};

// The function-local static is built on first use, exactly once even when threads race, so a
// message that arrives early still finds a constructed state.
LogState& state() {
  static LogState s;
  return s;
}

QDateTime localNow() {
  const Clock* clock = nullptr;
  {
    QMutexLocker lock(&state().mutex);
    clock = state().clock;
  }
  return (clock ? *clock : static_cast<const Clock&>(SystemClock::instance())).now();
}

void toolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    DiagnosticsLog::record(QLatin1StringView(DiagnosticsLog::toolkitPrefix) + QStringLiteral(": ") +
                           message);
  // The earlier handler is copied under the lock but called outside it. If it came back into
  // record() while the lock was held, the thread would deadlock on itself.
  QtMessageHandler previous;
  {
    QMutexLocker lock(&state().mutex);
    previous = state().previousMessageHandler;
  }
  if (previous) previous(type, context, message);
}

QString operatingSystemName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#else
  return QSysInfo::kernelType();
#endif
}

}  // namespace diagnostics_log_detail
}  // namespace

void DiagnosticsLog::install() {
  diagnostics_log_detail::LogState& s = diagnostics_log_detail::state();
  {
    QMutexLocker lock(&s.mutex);
    // Testing and setting the flag under one lock lets only the first caller through. A second
    // installation would get toolkitMessage back as its own predecessor, and forwarding would then
    // recurse without end.
    if (s.installed) return;
    s.installed = true;
  }
  QtMessageHandler previous = qInstallMessageHandler(diagnostics_log_detail::toolkitMessage);
  UncaughtErrorHandler previousUncaught;
  {
    QMutexLocker lock(&s.mutex);
    s.previousMessageHandler = previous;
  }
  // The uncaught error is recorded, then reported as it was before (standard error by default).
  previousUncaught = setUncaughtErrorHandler([](const QString& where, const QString& what) {
    DiagnosticsLog::record(QStringLiteral("uncaught: ") + where + QStringLiteral(": ") + what);
    UncaughtErrorHandler next;
    {
      QMutexLocker lock(&diagnostics_log_detail::state().mutex);
      next = diagnostics_log_detail::state().previousUncaught;
    }
    if (next) {
      next(where, what);
    } else {
      std::fprintf(stderr, "larkwing: uncaught: %s: %s\n", where.toLocal8Bit().constData(),
                   what.toLocal8Bit().constData());
    }
  });
  QMutexLocker lock(&s.mutex);
  s.previousUncaught = std::move(previousUncaught);
}

bool DiagnosticsLog::isInstalled() {
  QMutexLocker lock(&diagnostics_log_detail::state().mutex);
  return diagnostics_log_detail::state().installed;
}

void DiagnosticsLog::record(const QString& text) {
  // The line is built before the lock is taken, because localNow() locks the same mutex.
  const QString line =
      diagnostics_log_detail::localNow().toString(QStringLiteral("HH:mm:ss")) + u' ' + text;
  QMutexLocker lock(&diagnostics_log_detail::state().mutex);
  QStringList& lines = diagnostics_log_detail::state().lines;
  lines << line;
  // The surplus is cut from the front, where the oldest lines are: at 101 lines one is removed.
  if (lines.size() > maxLines) lines.remove(0, lines.size() - maxLines);
}

QStringList DiagnosticsLog::lines() {
  QMutexLocker lock(&diagnostics_log_detail::state().mutex);
  return diagnostics_log_detail::state().lines;
}

void DiagnosticsLog::setClockForTesting(const Clock* clock) {
  QMutexLocker lock(&diagnostics_log_detail::state().mutex);
  diagnostics_log_detail::state().clock = clock;
}

void DiagnosticsLog::clearForTesting() {
  QMutexLocker lock(&diagnostics_log_detail::state().mutex);
  diagnostics_log_detail::state().lines.clear();
}

QString diagnosticsReport(const QStringList& syncLogLines) {
  // Working from one copy keeps the count in the heading equal to the lines printed below it, even
  // if another thread records meanwhile.
  const QStringList errors = DiagnosticsLog::lines();
  QString out;
  out += QStringLiteral("LarkwingZireze 0.1.20+102\n");
  out +=
      diagnostics_log_detail::operatingSystemName() + u' ' + QSysInfo::prettyProductName() + u'\n';
  out += QStringLiteral("generated ") +
         diagnostics_log_detail::localNow().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         u'\n';
  out += u'\n';
  out +=
      QStringLiteral("--- errors (") + QString::number(errors.size()) + QStringLiteral(") ---\n");
  for (const QString& line : errors) out += line + u'\n';
  out += u'\n';
  out += QStringLiteral("--- sync log (") + QString::number(syncLogLines.size()) +
         QStringLiteral(") ---\n");
  for (const QString& line : syncLogLines) out += line + u'\n';
  return out;
}

}  // namespace lw
