/*
 * Works out the screenshot folder from the environment on each call and tries to create it before
 * handing out a path into it.
 */
#include "testing/screenshots.h"

#include <QDir>

namespace lw::testing {

QString screenshotDir() {
  QString root = qEnvironmentVariable("LARKWING_BUILD_DIR");
  if (root.isEmpty()) root = QDir::currentPath();
  const QString dir = root + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  return dir;
}

QString screenshotPath(const QString& name) {
  return screenshotDir() + u'/' + name + QStringLiteral(".png");
}

}  // namespace lw::testing
