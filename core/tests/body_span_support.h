// Shared fixture of the body span tests: theme colours with names, the styles the views pass and
// a short written form of runs ("text[tags]") that failure messages can be read in.
#pragma once

#include <QStringList>
#include <ostream>

#include "core/render/body/quote_spans.h"
#include "core/render/body/styled_run.h"

namespace lw::body_span_support {

inline constexpr Argb kFg = 0xFF111111;      // messageForeground
inline constexpr Argb kBg = 0xFFEEEEEE;      // messageBackground
inline constexpr Argb kLink = 0xFF0000EE;    // link
inline constexpr Argb kHit = 0xFFFFFF00;     // searchHit
inline constexpr Argb kOnHit = 0xFF000000;   // onSearchHit
inline constexpr Argb kFooter = 0xFF777777;  // messageFooterForeground
inline const QList<Argb> kCycle = {0xFF0000CC, 0xFF006633, 0xFFFF0000};

inline RunStyle bodyStyle() {
  RunStyle s;
  s.colour = kFg;
  return s;
}

inline RunStyle linkStyle() {
  RunStyle s;
  s.colour = kLink;
  s.underline = true;
  s.decorationColour = kLink;
  return s;
}

// A pipe painter that writes the run's indexes into the text colour: 0xFFF0<fg><bg>.
inline const PipeStyleFn kPipePaint = [](const RunStyle& style, int fg, int bg, bool link) {
  RunStyle s = style;
  if (!link) s.colour = 0xFFF00000u | (static_cast<Argb>(fg) << 8) | static_cast<Argb>(bg);
  if (fg == 15) s.weight = 700;
  return s;
};

inline QString colourName(Argb c) {
  switch (c) {
    case kFg:
      return "fg";
    case kBg:
      return "bg";
    case kLink:
      return "link";
    case kHit:
      return "hit";
    case kOnHit:
      return "onhit";
    case kFooter:
      return "footer";
    case 0xFF0000CC:
      return "q0";
    case 0xFF006633:
      return "q1";
    case 0xFFFF0000:
      return "q2";
  }
  if ((c & 0xFFFF0000u) == 0xFFF00000u)
    return QStringLiteral("p%1/%2").arg((c >> 8) & 0xFF).arg(c & 0xFF);
  return QString::number(c, 16);
}

// "text[colour,b,i,u,on:background,@url,*,img:url]", listing only what is set; line feeds as "\n".
inline QString shape(const StyledRun& r) {
  QStringList tags;
  if (r.style.colour) tags << colourName(*r.style.colour);
  if (r.style.weight == 700) tags << "b";
  if (r.style.italic) tags << "i";
  if (r.style.underline) tags << "u";
  if (r.style.background) tags << "on:" + colourName(*r.style.background);
  if (r.isLink() || !r.url.isEmpty()) tags << "@" + r.url;
  if (r.hit) tags << "*";
  if (r.isImage()) tags << "img:" + r.imageUrl;
  QString text = r.text;
  text.replace(u'\n', QStringLiteral("\\n"));
  return text + u'[' + tags.join(u',') + u']';
}

inline QStringList shapes(const StyledRuns& runs) {
  QStringList out;
  for (const StyledRun& r : runs) out << shape(r);
  return out;
}

// Link ids counted from 1 in the order made.
struct Links {
  LinkTable table;
  LinkMaker maker() { return table.maker(); }
};

}  // namespace lw::body_span_support

namespace lw {
inline void PrintTo(const UrlMatch& m, std::ostream* os) {
  *os << "(" << m.start << ", " << m.end << ", " << m.url.toStdString() << ")";
}
}  // namespace lw
