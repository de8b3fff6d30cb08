// Any bytes as the status database file "sync_status.db": the look before use either finds it
// sound, sets it aside whole, or fails with an error of its own (never a crash); after a set-aside
// the leases and the log work on the new file.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "core/runtime/errors.h"
#include "fuzz/fuzz_input.h"
#include "sync/sync_status_db.h"

namespace {

// A fixed "now", so that leases do not depend on the wall clock.
class FixedClock final : public lw::Clock {
 public:
  qint64 nowMillis() const override { return 1797209252000LL; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  static QTemporaryDir dir(lw::fuzz::scratchPattern());
  static const FixedClock clock;
  for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) QDir(dir.path()).remove(name);
  const QString path = QDir(dir.path()).filePath(QStringLiteral("sync_status.db"));
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(input.bytes());
  }
  lw::SyncStatusDb db(path, clock);
  bool setAside = false;
  try {
    if (const auto aside = db.setAsideWhenDamaged()) {
      QFile kept(aside->keptAs);
      if (!kept.open(QIODevice::ReadOnly) || kept.readAll() != input.bytes()) std::abort();
      setAside = true;
    }
  } catch (const lw::Error&) {
    return 0;
  }
  try {
    (void)db.tryAcquireLease(QStringLiteral("server_1"), QStringLiteral("fuzz"));
    (void)db.readLog();
  } catch (const lw::Error&) {
    // A file found sound may still hold rows this program never wrote; a new one must work.
    if (setAside) std::abort();
  }
  return 0;
}
