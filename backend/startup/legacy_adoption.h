// Adoption of an older install's data directory. Earlier Windows installs kept their data in
// "larkwing_zireze" beside today's "Larkwing Zireze". On the first start after such an upgrade
// the older directory takes the current one's place, but only while the current one holds no
// configured data: two directories are never merged, and a configured install is never replaced.
//
//   adoptLegacyWindowsSupportDir  once per process, before settings or database are opened
//   adoptLegacySupportDir         the decision for two given directories, under
//                                 "larkwing-adopt.lock" in their parent
//
// "Phantom" entries are what a freshly created support directory may hold without counting as
// configured: the database and status database with their log files, the settings file, the
// spool and nodelist directories (and their ".new"/".pre-restore" forms). A phantom directory's
// database counts as empty when no table holds a row, the default FidoNet nodelist row aside.
#pragma once

#include <QString>
#include <functional>

namespace lw {

enum class LegacyAdoption { none, kept, adopted };

// Lines for standard error ("larkwing: ..."); the default writes to std::cerr.
using StderrLine = std::function<void(const QString& line)>;
void writeStderrLine(const QString& line);

// The first call in a process works; every later one answers `none` at once. Only a support
// directory named exactly "Larkwing Zireze" has an older sibling. Never fails: a failure writes
// "larkwing: legacy data directory adoption failed: <error>" and answers `none`.
LegacyAdoption adoptLegacyWindowsSupportDir(const QString& supportDir,
                                            const StderrLine& err = writeStderrLine);

// May fail (a directory that cannot be listed, a lock that cannot be taken).
LegacyAdoption adoptLegacySupportDir(const QString& current, const QString& legacy,
                                     const StderrLine& err = writeStderrLine);

// For tests: lets the next adoptLegacyWindowsSupportDir work again.
void resetLegacyAdoptionForTesting();

}  // namespace lw
