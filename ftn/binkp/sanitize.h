// Local names for files that the uplink offers, and the unescaping of binkp wire names.
#pragma once

#include <QString>
#include <optional>

namespace lw {

// The last path component without drive letter, control characters, surrounding blanks and
// leading dots; ".part" at the end becomes "_part"; at most 120 characters (keeping a short
// extension). None when nothing safe remains.
std::optional<QString> sanitizeSpoolFilename(const QString& name);

// "\x41" (either case of x, two hex digits) becomes the character with that code; everything
// else stays.
QString unescapeBinkpName(const QString& wireName);

}  // namespace lw
