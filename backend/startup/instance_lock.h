// The single-instance lock: the file "instance.lock" in the support directory, held with an
// exclusive, non-blocking lock for as long as the process runs. A second process of the program
// is refused the lock and goes no further than its notice.
#pragma once

#include <QString>

namespace lw {

// Creates the directory when needed, opens "instance.lock" in it for appending and takes the
// lock, which the process keeps until it ends. True when the lock is held (also on later calls
// in the same process); false only when the system refuses it because another process holds it.
// A file that cannot be opened records "startup: instance lock not opened — <error>" in the
// diagnostics log and answers true; another refusal records "startup: instance lock failed —
// <error>" and answers true: a broken lock file must not keep the program from starting.
bool acquireInstanceLock(const QString& supportDir);

// Whether this process holds the lock of the directory: true only after acquireInstanceLock took
// it, not when it answered true for a lock file it could not use. Only a holder may treat the
// data directory as its alone (another process of the program may run beside one that is not).
bool instanceLockHeld(const QString& supportDir);

}  // namespace lw
