// The two route functions of the desktop shell: the redirect of phone-style locations to the
// shell while it is active, and the selection a "/desktop" location starts the shell with.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "backend/desktop/shell_selection.h"

namespace lw {

// "/" → "/desktop"; "/server/new" → "/desktop/server/new"; "/server/<sid>[/group/<gid>]" →
// "/desktop?sid=…[&gid=…[&mid=…]]" (mid only with a group and when it parses as an integer);
// anything else is not redirected.
std::optional<QString> desktopRedirect(const QUrl& location);

// The selection from the query of a "/desktop" location: none unless "sid" parses as an
// integer; a target (seq 0) only when "gid" and "mid" both parse.
std::optional<ShellSelection> desktopSeedFromQuery(const QUrl& location);

// A decimal integer with an optional sign that fits in 64 bits; nothing else parses.
std::optional<qint64> parseIntegerText(const QString& text);

}  // namespace lw
