/*
 * Collects the sections of posted files into groups, decides when a group is whole and decodes it.
 * UueAssembler::add finds or creates the group for a part, and place then updates everything the
 * group knows: sections, dates, total, name and coder. The group's other methods only read that
 * state. decodeBytes relies on complete, and section numbers start at 1 because add refuses lower
 * ones.
 */
#include "core/uue/uue_assembler.h"

#include <algorithm>

#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace uue_assembler_detail {

// The NUL between the fields keeps them from running together, so "ab" + "c" and "a" + "bc" give
// different keys. Server and group ignore case; the part's own key does not.
QString groupKeyOf(const UuePart& part, const UueOrigin& origin) {
  const QChar nul(u'\0');
  return lowerCase(origin.server) + nul + lowerCase(origin.group) + nul + enumName(part.kind) +
         nul + part.key;
}

}  // namespace uue_assembler_detail
}  // namespace

// The first failed check supplies the reason, so the order of the checks decides which message the
// caller sees.
std::pair<bool, QString> UueGroup::complete() const {
  if (_sections.isEmpty()) return {false, QStringLiteral("no sections")};
  if (!_coder.isEmpty())
    return {false, QStringLiteral("frame declares \"%1\", which is not uuencode").arg(_coder)};
  if (_total < 1) {
    if (!_endSeen)
      return {false, QStringLiteral("%1 sections so far, no `end` seen and no total declared")
                         .arg(_sections.size())};
    // Without a total, n distinct sections numbered from 1 are gapless exactly when 1..n are all
    // held. With 1, 2 and 4 held, n is 3 and the loop reports section 3.
    for (int i = 1; i <= _sections.size(); ++i) {
      if (!_sections.contains(i))
        return {false, QStringLiteral("open-ended posting has a gap at section %1").arg(i)};
    }
  } else {
    const QList<int> gaps = missing();
    if (!gaps.isEmpty()) {
      QStringList numbers;
      for (int g : gaps) numbers << QString::number(g);
      return {false, QStringLiteral("%1 of %2 sections present, missing [%3]")
                         .arg(QString::number(_sections.size()), QString::number(_total),
                              numbers.join(QStringLiteral(", ")))};
    }
    // A posting of one section passes without its end line; a longer one needs it in the last
    // section.
    if (_total > 1 && !_sections.value(_total).part.endSeen)
      return {false,
              QStringLiteral("all %1 sections present but section %1 never ended \u2014 it is "
                             "truncated")
                  .arg(_total)};
  }
  if (!_fileName.isEmpty()) return {true, QString()};
  return {false, QStringLiteral("every section is present but none carried a filename")};
}

QList<int> UueGroup::missing() const {
  QList<int> out;
  for (int i = 1; i <= _total; ++i) {
    if (!_sections.contains(i)) out.append(i);
  }
  return out;
}

QList<int> UueGroup::sections() const {
  return _sections.keys();
}

std::optional<UueSectionFooter> UueGroup::wholeFileFooter() const {
  for (auto it = _sections.cend(); it != _sections.cbegin();) {
    // cend() is past the last entry, so the step back comes before the first read.
    --it;
    if (it->part.wholeFileFooter) return it->part.wholeFileFooter;
  }
  return std::nullopt;
}

UueDecodeResult UueGroup::decodeBytes() const {
  const auto [done, reason] = complete();
  if (!done)
    throw StateError(QStringLiteral("uue: group \"%1\" is not complete: %2").arg(_key, reason));
  UueDecodeResult out;
  UueDecodeStats& st = out.stats;
  // The map iterates by ascending section number, which puts the bytes in file order whatever
  // order the parts arrived in.
  for (const UueHeldSection& held : _sections) {
    const UueDecodeResult piece = uueDecode(held.part.payload);
    out.bytes.append(piece.bytes);
    st.dataLines += piece.stats.dataLines;
    st.bytes += piece.stats.bytes;
    st.paddedLines += piece.stats.paddedLines;
    st.damagedLines += piece.stats.damagedLines;
    st.endSeen = st.endSeen || piece.stats.endSeen;
    if (!st.sectionFooter) st.sectionFooter = piece.stats.sectionFooter;
  }
  if (const auto footer = wholeFileFooter()) {
    st.wholeFileFooter = footer;
    // The footer covers the whole file, so it can be checked only after the last piece is joined.
    if (!uueWholeFileMatches(*footer, out.bytes))
      throw UueChecksumError(_key, footer->sum, footer->size, uueSumR(out.bytes, 0),
                             out.bytes.size());
  }
  return out;
}

bool UueGroup::admits(const std::optional<QDateTime>& date, qint64 window) const {
  if (!date || !_firstDate) return true;
  const QDateTime& upper = _lastDate ? *_lastDate : *_firstDate;
  const QDateTime from = std::min(*date, *_firstDate);
  const QDateTime to = std::max(*date, upper);
  // The span is measured as it would be with the new date included. With the default window of 14
  // days, a group that starts on the 1st takes a part dated the 15th at the same hour, but not one
  // a second later.
  return from.msecsTo(to) <= window * 1000;
}

bool UueAssembler::add(const UuePart& part, const UueOrigin& origin) {
  if (part.kind == UueGroupKind::orphan || part.total > _limits.maxSections || part.section < 1 ||
      part.section > _limits.maxSections)
    return false;
  const QString key = uue_assembler_detail::groupKeyOf(part, origin);
  // Groups of one key are tried in order of creation. An occupied section means a repeat if the
  // message id is the same and not 0; otherwise the part may belong to another posting, and the
  // search goes on.
  for (int index : _byKey.value(key)) {
    UueGroup& group = _all[index];
    const auto held = group._sections.constFind(part.section);
    if (held == group._sections.cend()) {
      if (group.admits(origin.date, _limits.window)) return place(group, part, origin);
      continue;
    }
    if (held->origin.messageId != 0 && held->origin.messageId == origin.messageId) return false;
  }
  if (_all.size() >= _limits.maxGroups) return false;
  // The index is taken before the append, when the size equals the position the new group will
  // get.
  _byKey[key].append(static_cast<int>(_all.size()));
  _all.append(UueGroup(part.key, part.kind, origin.group, origin.date));
  return place(_all.last(), part, origin);
}

bool UueAssembler::place(UueGroup& group, const UuePart& part, const UueOrigin& origin) {
  // This test comes before any change, so a refused part leaves the group as it was. The limit
  // counts encoded characters, not decoded bytes.
  if (group._payloadChars + part.payload.size() > _limits.maxBytes) return false;
  group._payloadChars += part.payload.size();
  group._sections.insert(part.section, UueHeldSection{part, origin});
  if (origin.date) {
    if (!group._firstDate || *origin.date < *group._firstDate) group._firstDate = origin.date;
    if (!group._lastDate || *origin.date > *group._lastDate) group._lastDate = origin.date;
  }
  group._total = std::max(group._total, part.total);
  group._endSeen = group._endSeen || part.endSeen;
  // The first name that is not empty stays; later parts cannot replace it.
  if (group._fileName.isEmpty()) group._fileName = uueBaseName(part.fileName);
  if (group._coder.isEmpty()) group._coder = part.coder;
  return true;
}

QList<UueGroup> UueAssembler::groups() const {
  // A copy is sorted because _byKey refers to groups by their position in _all.
  QList<UueGroup> out = _all;
  std::stable_sort(out.begin(), out.end(), [](const UueGroup& a, const UueGroup& b) {
    if (a.group() != b.group()) return a.group() < b.group();
    if (a.key() != b.key()) return a.key() < b.key();
    if (a.firstDate().has_value() != b.firstDate().has_value()) return !a.firstDate().has_value();
    return a.firstDate() && *a.firstDate() < *b.firstDate();
  });
  return out;
}

}  // namespace lw
