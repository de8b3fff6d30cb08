// The single-instance lock across processes: the test binary runs itself as the second instance
// (InstanceLockProbe.DISABLED_Child, run only by name, for the directory the environment names).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

#include "backend/diagnostics/diagnostics_log.h"
#include "backend/startup/instance_lock.h"

namespace instance_lock_test {

using lw::DiagnosticsLog;

constexpr const char* probeDirVariable = "LARKWING_LOCK_PROBE_DIR";

// Whether a descriptor of this process is open on the file.
bool holdsDescriptorOn(const QString& file) {
  const QString target = QFileInfo(file).canonicalFilePath();
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target) return true;
  }
  return false;
}

// The second instance: prints "<answer> <descriptor kept>" and ends.
TEST(InstanceLockProbe, DISABLED_Child) {
  const QString dir = qEnvironmentVariable(probeDirVariable);
  ASSERT_FALSE(dir.isEmpty());
  const bool answer = lw::acquireInstanceLock(dir);
  const bool kept = holdsDescriptorOn(QDir(dir).filePath(QStringLiteral("instance.lock")));
  std::printf("\nprobe: %d %d\n", int(answer), int(kept));
}

// What a second process of the program answers for the directory: "1 1" when it won the lock,
// "0 0" when it was refused and let go of the file.
QString secondInstance(const QString& dir) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QLatin1StringView(probeDirVariable), dir);
  process.setProcessEnvironment(environment);
  process.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=InstanceLockProbe.DISABLED_Child")});
  if (!process.waitForFinished(30000)) return QStringLiteral("timed out");
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  const qsizetype at = out.indexOf(QStringLiteral("probe: "));
  return at < 0 ? out : out.mid(at + 7, 3);
}

QStringList linesStartingWith(const QString& prefix) {
  QStringList found;
  for (const QString& line : DiagnosticsLog::lines()) {
    if (line.mid(9).startsWith(prefix)) found << line;  // after "HH:mm:ss "
  }
  return found;
}

TEST(InstanceLock, ASecondProcessIsRefusedAndLetsGoOfTheFile) {
  QTemporaryDir dir;
  const QString support = QDir(dir.path()).filePath(QStringLiteral("support"));
  EXPECT_EQ(secondInstance(support), QStringLiteral("1 1")) << "nobody held it yet";
  ASSERT_TRUE(lw::acquireInstanceLock(support));
  EXPECT_EQ(secondInstance(support), QStringLiteral("0 0"));
  EXPECT_TRUE(holdsDescriptorOn(QDir(support).filePath(QStringLiteral("instance.lock"))));
}

TEST(InstanceLock, ASecondCallInTheProcessLeavesTheFileAlone) {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath(QStringLiteral("instance.lock"));
  ASSERT_TRUE(lw::acquireInstanceLock(dir.path()));
  // Were the file opened again, it would be created anew.
  ASSERT_TRUE(QFile::remove(file));
  EXPECT_TRUE(lw::acquireInstanceLock(dir.path()));
  EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(InstanceLock, TheFileOfACrashedInstanceIsLockedWithItsContentKept) {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath(QStringLiteral("instance.lock"));
  {
    QFile stale(file);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("4711\n");
  }
  DiagnosticsLog::clearForTesting();
  EXPECT_TRUE(lw::acquireInstanceLock(dir.path()));
  EXPECT_EQ(secondInstance(dir.path()), QStringLiteral("0 0"));
  QFile stale(file);
  ASSERT_TRUE(stale.open(QIODevice::ReadOnly));
  EXPECT_EQ(stale.readAll(), QByteArray("4711\n"));
  EXPECT_TRUE(DiagnosticsLog::lines().isEmpty());
}

TEST(InstanceLock, AnUncreatableDirectoryStartsWithoutTheLockAndSaysSoOnce) {
  QTemporaryDir dir;
  // A file where a parent directory should be: no one can create the directory, root included.
  const QString blocker = QDir(dir.path()).filePath(QStringLiteral("blocker"));
  {
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  DiagnosticsLog::clearForTesting();
  EXPECT_TRUE(lw::acquireInstanceLock(QDir(blocker).filePath(QStringLiteral("support"))));
  EXPECT_EQ(linesStartingWith(QStringLiteral("startup: instance lock not opened — ")).size(), 1)
      << DiagnosticsLog::lines().join(u'\n').toStdString();
  EXPECT_EQ(DiagnosticsLog::lines().size(), 1);
}

}  // namespace instance_lock_test
