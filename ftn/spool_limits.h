// The sizes the inbound spool keeps to, shared by the sink that takes files, the classifier that
// looks into them and the tosser that reads them: the sink refuses what the others would not read.
#pragma once

#include <QtGlobal>

namespace lw {

// The largest spool file (a packet, a bundle, or a member of a bundle) read into memory: 128 MiB.
inline constexpr qint64 kSpoolFileMaxBytes = 134217728;
// The uncompressed bytes the members of one bundle may add up to: 1 GiB.
inline constexpr qint64 kSpoolBundleBudget = 1073741824;

}  // namespace lw
