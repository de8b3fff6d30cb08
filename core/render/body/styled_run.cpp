/*
 * Implements the run model's small helpers: text dumps of styles and runs, joined text, the
 * position of the first hit, and the table that ties link ids to addresses.
 */
#include "core/render/body/styled_run.h"

namespace lw {

namespace {
namespace styled_run_detail {

QString hex(std::optional<Argb> c) {
  // Eight digits padded with zeros, so 0xff00 prints as "0000ff00"; "-" marks an inherited colour.
  return c ? QStringLiteral("%1").arg(*c, 8, 16, QLatin1Char('0')) : QStringLiteral("-");
}

}  // namespace styled_run_detail
}  // namespace

RunStyle RunStyle::withColour(Argb c) const {
  RunStyle s = *this;
  s.colour = c;
  return s;
}

QString RunStyle::toString() const {
  QString out = styled_run_detail::hex(colour) + u'/' + styled_run_detail::hex(background) + u'/' +
                styled_run_detail::hex(decorationColour);
  if (weight != 0) out += u'/' + QString::number(weight);
  if (italic) out += QStringLiteral("/i");
  if (underline) out += QStringLiteral("/u");
  return out;
}

QString StyledRun::toString() const {
  QString out = text + u'|' + style.toString();
  if (isLink()) out += u'|' + url + u'#' + QString::number(linkId);
  if (hit) out += QStringLiteral("|hit");
  if (isImage()) out += QStringLiteral("|img:") + imageUrl;
  return out;
}

QString runsText(const StyledRuns& runs) {
  QString out;
  for (const StyledRun& r : runs) out += r.text;
  return out;
}

std::optional<std::pair<qsizetype, qsizetype>> firstRunHit(const StyledRuns& runs) {
  qsizetype offset = 0;
  for (const StyledRun& r : runs) {
    if (r.hit && !r.text.isEmpty()) return std::pair{offset, offset + r.text.size()};
    // An image has no text but takes one position: after "ab" and an image, a hit on "cd" is at 3
    // to 5.
    offset += r.text.isEmpty() ? (r.isImage() ? 1 : 0) : r.text.size();
  }
  return std::nullopt;
}

int LinkTable::add(const QString& url) {
  _urls.append(url);
  // The size after appending is the id, which leaves 0 free to mean no link.
  return static_cast<int>(_urls.size());
}

QString LinkTable::urlOf(int id) const {
  return id >= 1 && id <= _urls.size() ? _urls[id - 1] : QString();
}

LinkMaker LinkTable::maker() {
  // The maker holds a pointer to this table, so the table must outlive it and stay in place.
  return [this](const QString& url) { return add(url); };
}

}  // namespace lw
