#include "testing/test_support.h"

#include <QStandardPaths>

namespace lw::testing {

QString sourceDir() {
  const QString fromEnv = qEnvironmentVariable("LARKWING_SOURCE_DIR");
  if (!fromEnv.isEmpty()) return fromEnv;
  return QStringLiteral(LARKWING_SOURCE_DIR_FALLBACK);
}

bool requirePeers() {
  return qEnvironmentVariable("CI") == QLatin1String("true");
}

QString findProgram(const QString& name) {
  QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty())
    found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/local/sbin"});
  return found;
}

}  // namespace lw::testing
