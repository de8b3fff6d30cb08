// The theme colours the body's runs are made from, as plain values, and the styles and paint the
// views derive from them. The colour theme fills one in; nothing here knows where they come from.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/render/body/hit_paint.h"
#include "core/render/body/styled_run.h"

namespace lw {

struct BodyColours {
  Argb messageForeground = 0xFF000000;        // body text and unquoted lines
  Argb messageBackground = 0xFFFFFFFF;        // body background; text of inverse stylecodes
  Argb messageFooterForeground = 0xFF666666;  // the footer band and the pipe-code note
  Argb link = 0xFF0000EE;
  Argb searchHit = 0xFFFFFF00;
  Argb onSearchHit = 0xFF000000;
  // The colours taken in turn by quoted authors; an empty list reads as the default cycle.
  QList<Argb> quoteCycle;

  // 0xFF0000CC, 0xFF006633, 0xFFFF0000, 0xFFCC00CC.
  static QList<Argb> defaultQuoteCycle();
  // The quote cycle, never empty.
  QList<Argb> effectiveQuoteCycle() const;
  // The body text in `messageForeground`.
  RunStyle bodyStyle() const;
  // The body style in the link colour, underlined in the link colour.
  RunStyle linkStyle() const;
  // The footer band's text in `messageFooterForeground`.
  RunStyle footerStyle() const;
  // The paint of a query's hits; none for a query without terms or substring filter (blank
  // included).
  std::optional<HitPaint> hitPaintFor(const QString& query) const;
  friend bool operator==(const BodyColours&, const BodyColours&) = default;
};

}  // namespace lw
