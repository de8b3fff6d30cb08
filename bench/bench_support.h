// Shared timing for the benchmark programs.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <unistd.h>

namespace lw::bench {

// The resident memory of this process, in megabytes (Linux; 0 when not known).
inline double residentMegabytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toDouble() * 4096.0 / (1024 * 1024) : 0;
}

// The machine's load average over the last minute (Linux; 0 when not known).
inline double loadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return f.readAll().split(' ').value(0).toDouble();
}

// The best wall time of `runs` runs of f, in seconds.
template <typename F>
double bestSeconds(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    f();
    best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e9);
  }
  return best;
}

// 5,000 random lower-case words of 3 to 10 letters, the same in every run.
inline const QStringList& benchWords() {
  static const QStringList words = [] {
    QStringList w;
    QRandomGenerator rng(7);
    for (int i = 0; i < 5000; ++i) {
      QString word;
      const int length = 3 + int(rng.bounded(8));
      for (int j = 0; j < length; ++j) word += QChar(u'a' + int(rng.bounded(26)));
      w << word;
    }
    return w;
  }();
  return words;
}

// At least `bytes` characters of those words, separated by blanks.
inline QString benchText(QRandomGenerator& rng, int bytes) {
  QString text;
  while (text.size() < bytes) text += benchWords()[int(rng.bounded(5000))] + u' ';
  return text;
}

// CPU seconds (user and system) of this process's thread `tid` (Linux; 0 when not known).
inline double taskCpuSeconds(const QString& tid) {
  QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Bytes the threads named `name` have passed to write calls so far ("wchar" in their io file).
inline double threadWrittenBytes(const QByteArray& name) {
  double total = 0;
  for (const QString& tid :
       QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) continue;
    QFile f(QStringLiteral("/proc/self/task/%1/io").arg(tid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("wchar:")) total += line.mid(6).trimmed().toDouble();
  }
  return total;
}

// System (kernel) CPU seconds of this process's threads named `name`, together (Linux).
inline double threadSystemSeconds(const QByteArray& name) {
  double total = 0;
  for (const QString& tid :
       QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name) continue;
    QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() >= 13) total += fields[12].toDouble() / double(sysconf(_SC_CLK_TCK));
  }
  return total;
}

// CPU seconds of this process's main thread.
inline double mainThreadCpuSeconds() {
  return taskCpuSeconds(QString::number(getpid()));
}

// CPU seconds of this process's threads named `name`, together.
inline double threadCpuSeconds(const QByteArray& name) {
  double total = 0;
  for (const QString& tid :
       QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
      total += taskCpuSeconds(tid);
  }
  return total;
}

}  // namespace lw::bench
