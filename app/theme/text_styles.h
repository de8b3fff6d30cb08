// The fonts of message bodies and headers: the monospace family with its fallbacks, the body
// typeface the user chose, and the label style of the header fields.
#pragma once

#include <QFont>
#include <optional>

#include "backend/settings/settings_enums.h"

namespace lw {

// "JetBrainsMono" (the carried JetBrains Mono, added to the application's fonts on first use),
// else "monospace", "Menlo", "Consolas", "Courier New",
// "Courier" (the system's fixed font as the last resort); size in pixels.
QFont monospaceFont(double size, std::optional<int> weight = std::nullopt);
// The message body font for the chosen typeface.
QFont bodyTextFont(const BodyTypeface& typeface, double size);
// Regular, bold (weight 700) or italic labels.
QFont headerLabelFont(const QFont& font, HeaderLabelStyle style);

}  // namespace lw
