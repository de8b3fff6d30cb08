/*
 * Splits a reply body into quote and own parts, edits them and joins them back into text. Each
 * part normalises its text on construction and finds out for itself whether it is a UUE frame, so
 * an edit builds a new part. Range edits first move their offsets out of quote prefixes, then cut.
 * The undoable edits store records under a shared group number, which undo() pops together, while
 * the wholesale deletions rebuild the list and drop that history. quoteEnter() applies the same
 * geometry to plain text.
 */
#include "core/compose/message_parts.h"

#include <QHash>

#include "core/compose/quote_chain.h"
#include "core/runtime/errors.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/uue/uue_codec.h"

namespace lw {

namespace {
namespace message_parts_detail {

QString toLf(const QString& text) {
  if (!text.contains(u'\r')) return text;
  QString out = text;
  // Pairs go first: replacing single CRs before them would turn each CR LF into two line feeds.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  return out;
}

QString normalisePartText(const QString& text) {
  const QString lf = toLf(text);
  qsizetype end = lf.size();
  while (end > 0 && lf[end - 1] == u'\n') --end;
  qsizetype start = 0;
  while (start < end && lf[start] == u'\n') ++start;
  return lf.mid(start, end - start);
}

const EcmaRegex& beginLineRe() {
  static const EcmaRegex re(QStringLiteral("^begin [0-7]{3,4} .+$"));
  return re;
}

bool decodesAsData(const QString& line) {
  const UueLineResult r = uueDecodeLine(line);
  return !r.error && r.isData;
}

bool isBlankText(QStringView s) {
  return isBlank(s);
}

QString joinOwn(const QString& a, const QString& b) {
  if (isBlankText(a)) return b;
  if (!isBlankText(b)) return a + QStringLiteral("\n\n") + b;
  return a;
}

// A UUE frame is kept out of merging, since text joined to it would break the begin-to-end shape
// that its detection needs.
bool isPlainOwn(const MessagePart& p) {
  return p.kind() != MessagePartKind::quote && !p.isUue();
}

int composerDepth(const QString& line) {
  const auto chain = parseQuoteChain(line, true);
  return chain ? chain->depth() : 0;
}

// Moves an offset strictly inside the text off the low half of a surrogate pair.
qsizetype offSurrogate(const QString& text, qsizetype a) {
  if (a > 0 && a < text.size() && text[a].isLowSurrogate() && text[a - 1].isHighSurrogate())
    return a - 1;
  return a;
}

}  // namespace message_parts_detail
}  // namespace

QString name(MessagePartKind kind) {
  return kind == MessagePartKind::quote ? QStringLiteral("quote") : QStringLiteral("own");
}

std::optional<MessagePartKind> messagePartKindFromName(const QString& name) {
  if (name == u"quote") return MessagePartKind::quote;
  if (name == u"own") return MessagePartKind::own;
  return std::nullopt;
}

// Frame detection runs on the normalised text, so outer line breaks do not hide a frame. The last
// line may read "end" in any letter case with white space around it. A failed test returns early
// and leaves a plain part.
MessagePart::MessagePart(MessagePartKind kind, const QString& text)
    : _kind(kind), _text(message_parts_detail::normalisePartText(text)) {
  const qsizetype firstEnd = _text.indexOf(u'\n');
  if (firstEnd < 0) return;
  const QString first = _text.left(firstEnd);
  if (!message_parts_detail::beginLineRe().test(first)) return;
  const qsizetype lastStart = _text.lastIndexOf(u'\n') + 1;
  if (lowerCase(trimView(QStringView(_text).mid(lastStart))) != u"end") return;
  qsizetype secondEnd = _text.indexOf(u'\n', firstEnd + 1);
  if (secondEnd < 0) secondEnd = _text.size();
  if (!message_parts_detail::decodesAsData(_text.mid(firstEnd + 1, secondEnd - firstEnd - 1)))
    return;
  // The flag does not depend on the name: when parseUueBegin() gives nothing, the part is still a
  // frame.
  _isUue = true;
  if (const auto begin = parseUueBegin(first)) _uueFileName = begin->name;
}

QString MessagePart::toString() const {
  QString shown = _text;
  shown.replace(u'\n', QStringLiteral("\\n"));
  return name(_kind) + u'(' + shown + u')';
}

size_t qHash(const MessagePart& part, size_t seed) noexcept {
  return qHashMulti(seed, static_cast<int>(part.kind()), part.text());
}

QuoteRun QuoteRun::verbatim(const QString& text) {
  QuoteRun run{text, {}};
  const int lines = static_cast<int>(text.count(u'\n'));
  // The bound is inclusive because n line feeds separate n + 1 lines: "a\nb" gives 0 and 1.
  for (int i = 0; i <= lines; ++i) run.verbatimLines.insert(i);
  return run;
}

// ---- geometry

namespace parts_geometry {

// Searches back from a - 1, so an offset on a line feed belongs to the line it ends: in "ab\ncd"
// offset 2 gives 0 and offset 3 gives 3.
qsizetype lineStartAt(const QString& text, qsizetype a) {
  if (a <= 0) return 0;
  const qsizetype from = std::min(a - 1, text.size() - 1);
  if (from < 0) return 0;
  return text.lastIndexOf(u'\n', from) + 1;
}

qsizetype lineEndAt(const QString& text, qsizetype a) {
  const qsizetype e = text.indexOf(u'\n', std::max<qsizetype>(a, 0));
  return e < 0 ? text.size() : e;
}

QString linePrefix(const QString& line) {
  const auto chain = parseQuoteChain(line, true);
  if (!chain) return QString();
  qsizetype end = chain->textOffset();
  if (end < line.size() && line[end] == u' ') ++end;
  return line.left(end);
}

namespace {
namespace message_parts_detail {

// Whether a lies inside the quote prefix of its line; b receives the line start.
bool insidePrefix(const QString& text, qsizetype a, qsizetype* b) {
  *b = lineStartAt(text, a);
  const qsizetype e = lineEndAt(text, a);
  // The start of a quoted line counts as inside, the first character after the prefix does not: in
  // "A> x" offsets 0 to 2 are inside and 3 is not.
  return a < *b + linePrefix(text.mid(*b, e - *b)).size();
}

}  // namespace message_parts_detail
}  // namespace

qsizetype snapStart(const QString& text, qsizetype a) {
  if (a > 0 && a < text.size()) {
    qsizetype b = 0;
    return message_parts_detail::insidePrefix(text, a, &b) ? b : a;
  }
  return std::clamp<qsizetype>(a, 0, text.size());
}

qsizetype snapEnd(const QString& text, qsizetype a) {
  if (a > 0 && a < text.size()) {
    qsizetype b = 0;
    // b - 1 is the line feed before the quoted line; the first line has none, so the result there
    // is 0.
    return message_parts_detail::insidePrefix(text, a, &b) ? std::max<qsizetype>(b - 1, 0) : a;
  }
  return std::clamp<qsizetype>(a, 0, text.size());
}

// Orders and clamps the offsets, moves them off surrogate pairs, then out of prefixes. The result
// can be reversed: in "A> x\nA> y" the range 6 to 7 becomes 5 and 4, so callers must treat start
// >= end as empty.
std::pair<qsizetype, qsizetype> normalizeRange(const QString& text, qsizetype a, qsizetype b) {
  qsizetype lo = std::clamp<qsizetype>(std::min(a, b), 0, text.size());
  qsizetype hi = std::clamp<qsizetype>(std::max(a, b), 0, text.size());
  lo = lw::message_parts_detail::offSurrogate(text, lo);
  hi = lw::message_parts_detail::offSurrogate(text, hi);
  return {snapStart(text, lo), snapEnd(text, hi)};
}

// Inside a line, the right half repeats the prefix and one space on each side of the cut is
// dropped. "A> one two" cut at 6 has d = 6 and s = 7, which gives "A> one" and "A> two".
std::pair<QString, QString> cutAt(const QString& text, qsizetype a) {
  a = std::clamp<qsizetype>(a, 0, text.size());
  const qsizetype b = lineStartAt(text, a);
  if (a == b) return {b > 0 ? text.left(b - 1) : QString(), text.mid(b)};
  const qsizetype e = lineEndAt(text, a);
  const QString prefix = linePrefix(text.mid(b, e - b));
  const qsizetype p = prefix.size();
  const qsizetype d = text[a - 1] == u' ' ? a - 1 : a;
  const qsizetype s = a < e && text[a] == u' ' ? a + 1 : a;
  const QString before = p < d - b ? text.mid(b + p, d - b - p) : QString();
  const QString after = text.mid(s, e - s);
  // With only blank text between prefix and cut, the left half ends at the previous line;
  // otherwise a bare prefix would remain.
  QString head = p == 0 || !isBlank(before) ? text.left(d) : (b > 0 ? text.left(b - 1) : QString());
  QString tail = p == 0 || !isBlank(after) ? prefix + text.mid(s)
                                           : (e < text.size() ? text.mid(e + 1) : QString());
  return {std::move(head), std::move(tail)};
}

}  // namespace parts_geometry

// ---- the sequence

MessageParts::MessageParts(QList<MessagePart> parts) : _parts(std::move(parts)) {
  ensureNotEmpty();
}

MessageParts MessageParts::of(const QList<MessagePart>& parts) {
  return MessageParts(parts);
}

// Takes at each position a quote run, else a frame, else own text up to the next start of either.
// The lines "Hi", "", "A> x", "y" give own "Hi", quote "A> x" and own "y"; two quotes separated by
// one empty line get an empty own part between them.
MessageParts MessageParts::fromText(const QString& text) {
  const QStringList lines = message_parts_detail::toLf(text).split(u'\n');
  const qsizetype n = lines.size();
  const EcmaRegex& quoted = composerQuotePrefixPattern();
  auto startsParagraph = [&](qsizetype i) { return i == 0 || lines[i - 1].isEmpty(); };
  // A quoted line directly below unquoted text opens no quote and stays in the own part.
  auto startsQuote = [&](qsizetype i) { return startsParagraph(i) && quoted.test(lines[i]); };
  // nextEnd[k]: the first "end" line at or after k, or -1.
  std::vector<qsizetype> nextEnd(static_cast<size_t>(n) + 1, -1);
  // Filling from the back finds the next "end" for each line in one pass, so begin lines need no
  // forward scans. The extra last entry stays -1.
  for (qsizetype k = n - 1; k >= 0; --k)
    nextEnd[k] = trimRightView(lines[k]) == u"end" ? k : nextEnd[k + 1];
  // The closing "end" line of a frame opening at i, or -1.
  auto frameEnd = [&](qsizetype i) -> qsizetype {
    if (!startsParagraph(i) || i + 1 >= n || !message_parts_detail::beginLineRe().test(lines[i]) ||
        !message_parts_detail::decodesAsData(lines[i + 1]))
      return -1;
    return nextEnd[i + 1];
  };
  QList<MessagePart> parts;
  qsizetype i = 0;
  while (i < n) {
    if (startsQuote(i)) {
      qsizetype j = i + 1;
      while (j < n && quoted.test(lines[j])) ++j;
      parts << MessagePart::quote(lines.mid(i, j - i).join(u'\n'));
      i = j;
      continue;
    }
    if (const qsizetype k = frameEnd(i); k >= 0) {
      parts << MessagePart::own(lines.mid(i, k - i + 1).join(u'\n'));
      i = k + 1;
      continue;
    }
    qsizetype j = i + 1;
    while (j < n && !startsQuote(j) && frameEnd(j) < 0) ++j;
    parts << MessagePart::own(lines.mid(i, j - i).join(u'\n'));
    i = j;
  }
  return MessageParts(std::move(parts));
}

QString MessageParts::render() const {
  QStringList texts;
  for (const MessagePart& p : _parts)
    if (!p.text().isEmpty()) texts << p.text();
  return texts.join(QStringLiteral("\n\n"));
}

void MessageParts::checkIndex(qsizetype index) const {
  if (index < 0 || index >= _parts.size())
    throw RangeError(QStringLiteral("Part index %1 out of range 0..%2")
                         .arg(QString::number(index), QString::number(_parts.size() - 1)));
}

// Stamps the record with the current group, so an edit must raise _group before its first record;
// otherwise undo() would revert the previous edit with it.
void MessageParts::record(UndoAction action, qsizetype index, const MessagePart& part) {
  _history.append({action, index, part, _group});
}

void MessageParts::ensureNotEmpty() {
  if (_parts.isEmpty()) _parts.append(MessagePart::own());
}

// Runs from the back so that a merged part at p - 1 is compared next with p - 2, which folds a run
// of own parts into one.
void MessageParts::coalesceOwn() {
  for (qsizetype p = _parts.size() - 1; p >= 1; --p) {
    if (message_parts_detail::isPlainOwn(_parts[p - 1]) &&
        message_parts_detail::isPlainOwn(_parts[p])) {
      const MessagePart merged =
          MessagePart::own(message_parts_detail::joinOwn(_parts[p - 1].text(), _parts[p].text()));
      _parts.remove(p - 1, 2);
      _parts.insert(p - 1, merged);
    }
  }
}

// The history goes because its indexes refer to the old list, and the merging here leaves no
// records.
void MessageParts::wholesaleDone() {
  ensureNotEmpty();
  _history.clear();
  coalesceOwn();
}

// Index -1 puts the part in front of the first one, which checkIndex() would reject.
void MessageParts::insertOwnAfter(qsizetype index, const QString& text) {
  if (index + 1 < 0 || index + 1 > _parts.size())
    throw RangeError(QStringLiteral("Part index %1 out of range -1..%2")
                         .arg(QString::number(index), QString::number(_parts.size() - 1)));
  const MessagePart part = MessagePart::own(text);
  ++_group;
  _parts.insert(index + 1, part);
  record(UndoAction::inserted, index + 1, part);
}

void MessageParts::editPart(qsizetype index, const QString& text) {
  checkIndex(index);
  const MessagePart old = _parts[index];
  if (old.isUue()) return;
  const MessagePart edited(old.kind(), text);
  // Both texts are normalised by now, so a change in the outer line breaks alone adds no undo
  // step.
  if (edited == old) return;
  ++_group;
  _parts[index] = edited;
  record(UndoAction::edited, index, old);
}

// Removal can make two plain own parts neighbours, which are then merged in the same group. The
// order of the records matters: undo() takes out the merged part, then puts back left, right and
// the removed part, each at the index it had at that step.
void MessageParts::removePart(qsizetype index) {
  checkIndex(index);
  ++_group;
  const MessagePart removed = _parts.takeAt(index);
  record(UndoAction::deleted, index, removed);
  if (index > 0 && index < _parts.size() && message_parts_detail::isPlainOwn(_parts[index - 1]) &&
      message_parts_detail::isPlainOwn(_parts[index])) {
    const MessagePart right = _parts.takeAt(index);
    record(UndoAction::deleted, index, right);
    const MessagePart left = _parts.takeAt(index - 1);
    record(UndoAction::deleted, index - 1, left);
    const MessagePart merged =
        MessagePart::own(message_parts_detail::joinOwn(left.text(), right.text()));
    _parts.insert(index - 1, merged);
    record(UndoAction::inserted, index - 1, merged);
  }
  ensureNotEmpty();
}

void MessageParts::splitPartAtOffset(qsizetype index, qsizetype offset) {
  checkIndex(index);
  const MessagePart old = _parts[index];
  if (old.isUue()) return;
  const QString& text = old.text();
  const qsizetype b =
      parts_geometry::snapStart(text, message_parts_detail::offSurrogate(text, offset));
  if (b <= 0 || b >= text.size()) return;
  const auto [headText, tailText] = parts_geometry::cutAt(text, b);
  const MessagePart head(old.kind(), headText), tail(old.kind(), tailText);
  // Tested on the built parts, since normalising can empty a half that held only line feeds.
  if (head.text().isEmpty() || tail.text().isEmpty()) return;
  ++_group;
  _parts.removeAt(index);
  record(UndoAction::deleted, index, old);
  _parts.insert(index, head);
  record(UndoAction::inserted, index, head);
  _parts.insert(index + 1, tail);
  record(UndoAction::inserted, index + 1, tail);
}

void MessageParts::keepOnlyRange(qsizetype index, qsizetype start, qsizetype end) {
  checkIndex(index);
  const MessagePart old = _parts[index];
  if (old.isUue()) return;
  const QString& text = old.text();
  const auto [s, e] = parts_geometry::normalizeRange(text, start, end);
  if (s >= e) return;
  QString t = text;
  // The end is cut first, so that s still counts from the same start at the second cut.
  if (e < text.size()) t = parts_geometry::cutAt(text, e).first;
  // cutAt() may drop a space or a prefix-only line, so t can be shorter than e and s is checked
  // again.
  const qsizetype s2 = std::clamp<qsizetype>(s, 0, t.size());
  if (s2 >= t.size()) return;
  if (s2 > 0) t = parts_geometry::cutAt(t, s2).second;
  const MessagePart kept(old.kind(), t);
  if (kept == old || kept.text().isEmpty()) return;
  ++_group;
  _parts[index] = kept;
  record(UndoAction::edited, index, old);
}

// Cuts at the end, then at the start, and keeps the outer pieces as parts of the same kind. In
// "one two three" the range 4 to 7 gives "one two" and "three", then "one" and "two".
void MessageParts::extractRange(qsizetype index, qsizetype start, qsizetype end) {
  checkIndex(index);
  const MessagePart old = _parts[index];
  if (old.isUue()) return;
  const QString& text = old.text();
  const auto [s, e] = parts_geometry::normalizeRange(text, start, end);
  if (s >= e) return;
  QString t = text, after, before;
  if (e < text.size()) std::tie(t, after) = parts_geometry::cutAt(text, e);
  const qsizetype s2 = std::clamp<qsizetype>(s, 0, t.size());
  if (s2 >= t.size()) return;
  if (s2 >= 1) std::tie(before, t) = parts_geometry::cutAt(t, s2);
  const MessagePart middle(old.kind(), t);
  if (middle.text().isEmpty()) return;
  QList<MessagePart> pieces;
  for (const MessagePart& p :
       {MessagePart(old.kind(), before), middle, MessagePart(old.kind(), after)})
    if (!p.text().isEmpty()) pieces << p;
  if (pieces.size() < 2) return;
  ++_group;
  _parts.removeAt(index);
  record(UndoAction::deleted, index, old);
  // Recording at rising indexes lets undo() remove the last piece first and restore the old part
  // at index.
  for (qsizetype k = 0; k < pieces.size(); ++k) {
    _parts.insert(index + k, pieces[k]);
    record(UndoAction::inserted, index + k, pieces[k]);
  }
}

// Pops from newest to oldest, because a record's index fits the list as it stood right after that
// step.
bool MessageParts::undo() {
  if (_history.isEmpty()) return false;
  const int g = _history.last().group;
  while (!_history.isEmpty() && _history.last().group == g) {
    const UndoRecord r = _history.takeLast();
    switch (r.action) {
      case UndoAction::edited:
        if (r.index < _parts.size()) _parts[r.index] = r.part;
        break;
      case UndoAction::inserted:
        if (r.index < _parts.size()) _parts.removeAt(r.index);
        break;
      case UndoAction::deleted:
        _parts.insert(std::clamp<qsizetype>(r.index, 0, _parts.size()), r.part);
        break;
    }
  }
  ensureNotEmpty();
  return true;
}

// Drops each quote before index, not just the adjacent ones, and keeps own parts. An index without
// parts above it, or past the list, does nothing and throws nothing.
void MessageParts::deleteAbove(qsizetype index) {
  if (index <= 0 || index >= _parts.size()) return;
  QList<MessagePart> kept;
  for (qsizetype i = 0; i < _parts.size(); ++i)
    if (i >= index || _parts[i].kind() != MessagePartKind::quote) kept << _parts[i];
  _parts = std::move(kept);
  wholesaleDone();
}

void MessageParts::deleteBelow(qsizetype index) {
  if (_parts.size() <= 1 || index < 0 || index >= _parts.size() - 1) return;
  QList<MessagePart> kept;
  for (qsizetype i = 0; i < _parts.size(); ++i)
    if (i <= index || _parts[i].kind() != MessagePartKind::quote) kept << _parts[i];
  _parts = std::move(kept);
  wholesaleDone();
}

// Removes only the unbroken run of quotes directly above index; even an empty own part stops it.
// In quote, own, quote, quote with index 3 only part 2 goes.
void MessageParts::clearToTop(qsizetype index) {
  if (index <= 0 || index > _parts.size() - 1) return;
  qsizetype first = index;
  while (first > 0 && _parts[first - 1].kind() == MessagePartKind::quote) --first;
  _parts.remove(first, index - first);
  wholesaleDone();
}

void MessageParts::clearToBottom(qsizetype index) {
  if (_parts.size() <= 1 || index < 0 || index >= _parts.size() - 1) return;
  qsizetype last = index + 1;
  while (last < _parts.size() && _parts[last].kind() == MessagePartKind::quote) ++last;
  _parts.remove(index + 1, last - index - 1);
  wholesaleDone();
}

// Filters own parts as well as quotes, line by line. With a limit of 2, "A> x" stays, while "A>>
// x" and "A> B> x" go.
void MessageParts::deleteOverquoting(int depth) {
  if (depth <= 0) return;
  QList<MessagePart> kept;
  for (const MessagePart& part : _parts) {
    MessagePart next = part;
    // Encoded data can contain ">" and be taken for a quote prefix, so frames stay whole.
    if (!part.isUue()) {
      const QStringList lines = part.text().split(u'\n');
      QStringList remaining;
      for (const QString& line : lines)
        if (message_parts_detail::composerDepth(line) < depth) remaining << line;
      if (remaining.size() != lines.size()) next = MessagePart(part.kind(), remaining.join(u'\n'));
    }
    if (!next.text().isEmpty()) kept << next;
  }
  _parts = std::move(kept);
  wholesaleDone();
}

// Shares the line test and the frame exception with deleteOverquoting(), so it is true just when
// that call would drop a line.
bool MessageParts::containsOverquoting(int depth) const {
  if (depth < 1) return false;
  for (const MessagePart& part : _parts) {
    if (part.isUue()) continue;
    for (const QString& line : part.text().split(u'\n'))
      if (message_parts_detail::composerDepth(line) >= depth) return true;
  }
  return false;
}

void MessageParts::insertOwnSilently(qsizetype index, const QString& text) {
  if (index + 1 < 0 || index + 1 > _parts.size())
    throw RangeError(QStringLiteral("Part index %1 out of range -1..%2")
                         .arg(QString::number(index), QString::number(_parts.size() - 1)));
  _parts.insert(index + 1, MessagePart::own(text));
  // Records at or past the new part move up with the parts they point to: after an insert behind
  // index 0, a recorded 1 becomes 2.
  for (UndoRecord& r : _history)
    if (r.index >= index + 1) ++r.index;
}

void MessageParts::editPartSilently(const QString& text) {
  const MessagePart& first = _parts.first();
  if (first.isUue()) return;
  const MessagePart edited(first.kind(), text);
  if (edited.text() == first.text()) return;
  _parts[0] = edited;
}

// ---- Enter inside a quote

std::optional<std::pair<QString, qsizetype>> quoteEnter(const QString& text,
                                                        qsizetype selectionStart,
                                                        qsizetype selectionEnd) {
  using namespace parts_geometry;
  const qsizetype lo =
      std::clamp<qsizetype>(std::min(selectionStart, selectionEnd), 0, text.size());
  const qsizetype hi =
      std::clamp<qsizetype>(std::max(selectionStart, selectionEnd), 0, text.size());
  const qsizetype lineStart = lineStartAt(text, lo);
  const qsizetype lineEnd = lineEndAt(text, lo);
  if (hi > lineEnd) return std::nullopt;
  const QStringList lines = lw::message_parts_detail::toLf(text).split(u'\n');
  const qsizetype i = QStringView(text).left(lineStart).count(u'\n');
  // Depth 0 also covers a prefixed line directly under unquoted text, which quoteLineDepths() does
  // not count.
  if (i >= lines.size() || quoteLineDepths(lines)[i] == 0) return std::nullopt;
  const QString line = text.mid(lineStart, lo - lineStart) + text.mid(hi, lineEnd - hi);
  const qsizetype c = lw::message_parts_detail::offSurrogate(line, lo - lineStart);
  const qsizetype h = snapStart(line, c);
  QString head, tail = line;
  // A caret within the prefix snaps to 0, so head stays empty and the whole line moves below the
  // caret.
  if (h > 0) std::tie(head, tail) = cutAt(line, h);
  QStringList out = lines.mid(0, i);
  if (!head.isEmpty()) {
    out << head << QString();
  } else if (i > 0 && !lines[i - 1].isEmpty()) {
    out << QString();
  }
  // Each line above the caret adds its length and one line feed. For "A> one two" with the caret
  // at 6 these are "A> one" and "", so the caret is 7 + 1 = 8.
  qsizetype caret = 0;
  for (const QString& l : out) caret += l.size() + 1;
  out << QString();  // the caret line
  if (!tail.isEmpty()) {
    // The empty line makes the tail start a paragraph, which fromText() needs to see it as a quote
    // again.
    out << QString() << tail;
  } else if (i + 1 < lines.size() && !lines[i + 1].isEmpty()) {
    out << QString();
  }
  out += lines.mid(i + 1);
  return std::make_pair(out.join(u'\n'), caret);
}

}  // namespace lw
