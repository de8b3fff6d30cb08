// The sizes to which the inbound classifier and the spool tosser read a received file into
// memory. The sink that takes files over binkp has limits of its own (FileSpoolSink): it takes
// larger files, which the tosser quarantines unread.
#pragma once

#include <QtGlobal>

namespace lw {

// The largest spool file (a packet, a bundle, or a member of a bundle) read into memory: 128 MiB.
inline constexpr qint64 kSpoolFileMaxBytes = 134217728;
// The uncompressed bytes the members of one bundle may add up to: 1 GiB.
inline constexpr qint64 kSpoolBundleBudget = 1073741824;

}  // namespace lw
