// The one way to turn a relative path from outside (a wire file name, a stored relative path, an
// archive member) into a path under a root folder.
#pragma once

#include <QString>
#include <optional>

namespace lw {

// `rel` joined under `root`. Refuses (ArgumentError "unsafe path ...") an empty path, an absolute
// path or drive letter, ".." parts, empty parts, backslashes, NUL and other control characters,
// and anything whose result would leave `root`.
QString safeJoin(const QString& root, const QString& rel);

// The same, giving nothing instead of failing; `why` receives the reason.
std::optional<QString> trySafeJoin(const QString& root, const QString& rel, QString* why = nullptr);

}  // namespace lw
