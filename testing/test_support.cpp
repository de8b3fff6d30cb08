/*
 * Finds the paths and programs the tests need and makes their test data; the environment is read
 * anew on each call.
 */
#include "testing/test_support.h"

#include <QFile>
#include <QStandardPaths>

namespace lw::testing {

QString sourceDir() {
  const QString fromEnv = qEnvironmentVariable("LARKWING_SOURCE_DIR");
  if (!fromEnv.isEmpty()) return fromEnv;
  return QStringLiteral(LARKWING_SOURCE_DIR_FALLBACK);
}

bool requirePeers() {
  // Only the exact text "true" counts; "1" or "TRUE" leaves tests skipping.
  return qEnvironmentVariable("CI") == QLatin1String("true");
}

QString findProgram(const QString& name) {
  QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty())
    found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/local/sbin"});
  return found;
}

QByteArray fileBytesOrMissing(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray patternBytes(int n, int seed) {
  QByteArray b(n, 0);
  // Unsigned arithmetic wraps by definition, so the bytes are the same on every platform.
  quint32 x = quint32(seed) * 2654435761u + 1;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the low bits of such a generator repeat quickly; seed 0 starts with
    // byte 0xC6.
    b[i] = char(x >> 16);
  }
  return b;
}

}  // namespace lw::testing
