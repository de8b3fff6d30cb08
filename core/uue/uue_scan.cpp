/*
 * Finds runs of uuencoded lines in a message body and gives each reported one a file name, a
 * grouping key and a section number where they can be had. The scanner cuts the body into lines,
 * starts a run at a strict data line or a labelled short block, grows it with the lenient decoder
 * and then looks above it for headers. Identity comes from a section marker, else the SPLIT value,
 * else the subject counter. Part offsets index the scanned body, so splitting into segments needs
 * that same string.
 */
#include "core/uue/uue_scan.h"

#include "core/text/text.h"

namespace lw {

namespace {
namespace uue_scan_detail {

struct Line {
  QString text;  // without its LF
  qsizetype start = 0;
  qsizetype end = 0;  // the position of its LF, or the body length
};

struct Marker {
  int section = 0;
  int total = 0;  // 0 when open
  QString fileName;
};

// First and last are inclusive line indexes; last moves on over "end", footers and bridged blank
// lines, while dataLines counts data alone.
struct Run {
  int first = 0;
  int last = 0;
  int dataLines = 0;
  bool endSeen = false;
  std::optional<UueSectionFooter> sectionFooter;
  std::optional<UueSectionFooter> wholeFileFooter;

  void record(const UueSectionFooter& footer) {
    auto& slot = footer.wholeFile ? wholeFileFooter : sectionFooter;
    if (!slot) slot = footer;
  }
};

// Trailing spaces, tabs and CRs go.
QStringView trimTail(QStringView s) {
  qsizetype b = s.size();
  while (b > 0 && (s[b - 1] == u' ' || s[b - 1] == u'\t' || s[b - 1] == u'\r')) --b;
  return s.left(b);
}

bool isBlankLine(QStringView s) {
  return trimTail(s).isEmpty();
}

bool isEndWord(QStringView trimmed) {
  return trimmed.size() == 3 && lowerCase(trimmed) == QStringLiteral("end");
}

// An optional sign and 1 to 9 ASCII digits.
std::optional<int> parseSmallInt(QStringView s) {
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  // Nine digits at most keep the value within int without an overflow test; a lone sign or an
  // empty string is refused.
  if (i == s.size() || s.size() - i > 9) return std::nullopt;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
    v = v * 10 + (s[i].unicode() - '0');
  }
  return negative ? -v : v;
}

bool isDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

bool equalsWord(QStringView word, const char* lower) {
  return lowerCase(word) == QLatin1StringView(lower);
}

QList<QStringView> wordsOf(QStringView s) {
  QList<QStringView> words;
  qsizetype i = 0;
  while (i < s.size()) {
    while (i < s.size() && isEcmaWhiteSpace(s[i].unicode())) ++i;
    const qsizetype from = i;
    while (i < s.size() && !isEcmaWhiteSpace(s[i].unicode())) ++i;
    if (i > from) words.append(s.mid(from, i - from));
  }
  return words;
}

// "section N of file NAME", "section N of uuencode V of file NAME", "section N of M of file NAME".
std::optional<Marker> parseMarker(QStringView line) {
  // Quote signs are skipped as well as blanks, so a quoted marker still counts.
  qsizetype a = 0;
  while (a < line.size() && (line[a] == u' ' || line[a] == u'\t' || line[a] == u'>')) ++a;
  const QStringView rest = line.mid(a);
  if (rest.size() < 8 || !equalsWord(rest.left(7), "section")) return std::nullopt;
  const QList<QStringView> w = wordsOf(rest);
  if (w.size() < 3 || !equalsWord(w[2], "of")) return std::nullopt;
  const auto n = parseSmallInt(w[1]);
  if (!n || *n < 1 || *n > 256) return std::nullopt;
  if (w.size() > 4 && equalsWord(w[3], "file")) return Marker{*n, 0, w[4].toString()};
  if (w.size() > 7 && equalsWord(w[3], "uuencode") && equalsWord(w[5], "of") &&
      equalsWord(w[6], "file"))
    return Marker{*n, 0, w[7].toString()};
  // "section 2 of 5 of file a.zip" gives 2 and 5; the two forms above name no total and give 0.
  // The name is one word in all three.
  if (w.size() > 6) {
    const auto m = parseSmallInt(w[3]);
    if (m && *n <= *m && *m <= 256 && equalsWord(w[4], "of") && equalsWord(w[5], "file"))
      return Marker{*n, *m, w[6].toString()};
  }
  return std::nullopt;
}

bool isHeaderLine(const QString& line) {
  return parseUueBegin(line) || parseMarker(line);
}

// Whether the line can stand in the data above a strict line.
bool extendsPayload(const QString& line) {
  const QStringView t = trimTail(line);
  if (t.isEmpty() || isEndWord(t)) return false;
  const QString s = t.toString();
  if (parseUueSectionFooter(s) || isHeaderLine(line)) return false;
  const UueLineResult r = uueDecodeLine(line);
  return r.isData && !r.error;
}

// Holds the body as lines and works on line indexes. Call runs() first and hand each run with its
// floor to headersAbove, which must not look into the lines of an earlier run.
class Scanner {
 public:
  explicit Scanner(const QString& body) {
    qsizetype from = 0;
    for (;;) {
      qsizetype to = body.indexOf(u'\n', from);
      if (to < 0) to = body.size();
      _lines.append(Line{body.mid(from, to - from), from, to});
      // A final LF opens no further line, so "a\nb\n" gives two lines; an empty body gives one
      // empty line.
      if (to >= body.size() || to + 1 == body.size()) break;
      from = to + 1;
    }
  }

  const QList<Line>& lines() const { return _lines; }
  int size() const { return static_cast<int>(_lines.size()); }

  // Every run with the floor that was in force when it was found.
  QList<std::pair<Run, int>> runs() {
    // Floor is the first line not owned by an earlier run, and growth upwards stops there, so runs
    // never overlap. With a begin line at 0, strict lines at 1 to 3, a zero-length line at 4 and
    // "end" at 5, the run starts at 1, counts 3 data lines and ends at 5, and the floor becomes 6.
    QList<std::pair<Run, int>> out;
    int floor = 0;
    int cursor = 0;
    const int n = size();
    while (cursor < n) {
      Run run;
      int last = -1;
      for (; cursor < n; ++cursor) {
        if (isUueDataLine(_lines[cursor].text)) {
          last = cursor;
          run.first = cursor;
          while (run.first - 1 >= floor && extendsPayload(_lines[run.first - 1].text)) --run.first;
          run.dataLines = last - run.first + 1;
          break;
        }
        if (shortRunBelow(cursor, run)) {
          last = run.last;
          break;
        }
      }
      if (last < 0) break;
      run.last = last;
      cursor = extendForward(last + 1, run);
      out.append({run, floor});
      floor = run.last + 1;
    }
    return out;
  }

  // Looks for the begin line and the section marker above a run.
  std::pair<std::optional<UueBegin>, std::optional<Marker>> headersAbove(const Run& run, int floor,
                                                                         int* top) const {
    std::optional<UueBegin> begin;
    std::optional<Marker> marker;
    *top = -1;
    // At most 12 lines are examined, blank ones included. The nearest begin line wins, a marker
    // ends the search, and an "end" stops it because what stands above that belongs to another
    // block.
    for (int i = run.first - 1, seen = 0; i >= floor && seen < 12; --i, ++seen) {
      const QString& text = _lines[i].text;
      const QStringView t = trimTail(text);
      if (t.isEmpty()) continue;
      if (isEndWord(t)) break;
      if (!begin) {
        if (auto b = parseUueBegin(text)) {
          begin = b;
          *top = i;
          continue;
        }
      }
      if (auto m = parseMarker(text)) {
        marker = m;
        *top = i;
        break;
      }
    }
    return {begin, marker};
  }

 private:
  // A run of data lines that the strict test cannot see (short lines, repeated characters): it
  // must stand right under a begin line or a section marker (blank lines between) and reach "end"
  // or a footer. A strict line inside leaves the run to the ordinary search.
  bool shortRunBelow(int header, Run& run) const {
    if (!isHeaderLine(_lines[header].text)) return false;
    const int n = size();
    int j = header + 1;
    while (j < n && j - header < 12 && isBlankLine(_lines[j].text)) ++j;
    const int first = j;
    int data = 0;
    for (; j < n; ++j) {
      const QString& text = _lines[j].text;
      const QStringView t = trimTail(text);
      if (t.isEmpty() || isEndWord(t) || parseUueSectionFooter(t.toString()) || isHeaderLine(text))
        break;
      if (isUueDataLine(text)) return false;
      const UueLineResult r = uueDecodeLine(text);
      if (r.error) return false;
      if (r.isData) ++data;
    }
    // Data that reaches the end of the body without "end" or a footer is refused, as is a block
    // without data; a blank line inside also fails, by the test below.
    if (data == 0 || j >= n) return false;
    const QStringView stop = trimTail(_lines[j].text);
    if (!isEndWord(stop) && !parseUueSectionFooter(stop.toString())) return false;
    // Run is written only once the block has passed, so a refusal leaves the caller's run as it
    // was.
    run.first = first;
    run.last = j - 1;
    run.dataLines = data;
    return true;
  }

  // Takes lines after the run's last line; returns where the search for the next run goes on.
  int extendForward(int k, Run& run) const {
    const int n = size();
    while (k < n) {
      const QString& text = _lines[k].text;
      const QStringView t = trimTail(text);
      if (t.isEmpty()) {
        // A single blank line is bridged only when a strict data line follows; it joins the run
        // but not the data count.
        if (k + 1 < n && isUueDataLine(_lines[k + 1].text)) {
          run.last = k++;
          continue;
        }
        return k;
      }
      if (isEndWord(t)) {
        run.endSeen = true;
        run.last = k;
        return absorbTrailer(k + 1, run);
      }
      if (const auto footer = parseUueSectionFooter(t.toString())) {
        run.record(*footer);
        run.last = k;
        return absorbTrailer(k + 1, run);
      }
      const UueLineResult r = uueDecodeLine(text);
      if (r.error) return k;
      run.last = k++;
      if (r.isData) ++run.dataLines;
    }
    return k;
  }

  // "end", footers and zero-length lines after the data, up to two blank lines apart.
  int absorbTrailer(int k, Run& run) const {
    const int n = size();
    for (;;) {
      // Blank lines are skipped without moving run.last, so they join the run only if another
      // trailer line follows.
      for (int b = 0; b < 2 && k < n && isBlankLine(_lines[k].text); ++b) ++k;
      if (k >= n) return k;
      const QString& text = _lines[k].text;
      const QStringView t = trimTail(text);
      if (isEndWord(t)) {
        run.endSeen = true;
      } else if (const auto footer = parseUueSectionFooter(t.toString())) {
        run.record(*footer);
      } else {
        const UueLineResult r = uueDecodeLine(text);
        if (r.error || r.isData) return k;
      }
      run.last = k++;
    }
  }

  QList<Line> _lines;
};

}  // namespace uue_scan_detail
}  // namespace

QList<UuePart> scanUue(const UueScanInput& input) {
  using namespace uue_scan_detail;
  Scanner scanner(input.body);
  const QList<std::pair<Run, int>> runs = scanner.runs();
  QList<UuePart> parts;
  if (runs.isEmpty()) return parts;
  const std::optional<UueSplit> split = parseUueSplit(input.splitKludge);
  const std::optional<UueSubjectCounter> counter = parseUueSubjectCounter(input.subject);
  const QList<Line>& lines = scanner.lines();
  for (const auto& [run, floor] : runs) {
    int top = -1;
    const auto [begin, marker] = scanner.headersAbove(run, floor, &top);
    // Without any header, a run of three data lines or fewer is ignored; from four lines on it
    // counts.
    if (!begin && !marker && run.dataLines <= 3) continue;
    UuePart part;
    part.fileName = begin ? begin->name : QString();
    if (part.fileName.isEmpty() && marker) part.fileName = marker->fileName;
    if (marker) {
      part.kind = UueGroupKind::filename;
      part.key = lowerCase(uueBaseName(part.fileName));
      part.section = marker->section;
      part.total = marker->total;
    } else if (split) {
      part.kind = UueGroupKind::split;
      part.key = split->key;
      part.section = split->part;
      part.total = split->total;
    } else if (!counter) {
      // With nothing to number it, the run is a whole file, section 1 of 1; without a name it also
      // keeps UuePart's default kind and key.
      if (!part.fileName.isEmpty()) {
        part.kind = UueGroupKind::filename;
        part.key = lowerCase(uueBaseName(part.fileName));
      }
      part.section = 1;
      part.total = 1;
    } else {
      part.kind = UueGroupKind::subject;
      part.key = counter->key;
      part.section = counter->part;
      part.total = counter->total;
    }
    // A total of 0 is an open count and passes. A part out of range is still reported, but as an
    // orphan with its key cleared and its numbers reset to 1 of 1.
    if (part.total > 256 || (part.total > 0 && part.total < part.section) || part.section < 1) {
      part.kind = UueGroupKind::orphan;
      part.key.clear();
      part.section = 1;
      part.total = 1;
    }
    if (begin) {
      part.mode = begin->mode;
      part.coder = begin->coder;
    }
    // The slice runs from the run's first line to its last, so the begin line stays out of the
    // payload while "end", footers and bridged blanks are in it; the last LF is not.
    const qsizetype from = lines[run.first].start;
    part.payload = input.body.mid(from, lines[run.last].end - from);
    part.start = top >= 0 ? lines[top].start : from;
    part.end = lines[run.last].end;
    part.endSeen = run.endSeen;
    part.wholeFileFooter = run.wholeFileFooter;
    parts.append(std::move(part));
  }
  return parts;
}

// Parts must be in body order, as scanUue returns them. Pos only moves forward, so overlapping or
// oversized offsets cannot repeat text or run past the body.
QList<UueBodySegment> splitUueSegments(const QString& body, const QList<UuePart>& parts) {
  QList<UueBodySegment> out;
  if (parts.isEmpty()) {
    out.append(UueTextSegment{body, 0});
    return out;
  }
  const qsizetype size = body.size();
  auto lineEnd = [&](qsizetype from) {
    const qsizetype e = body.indexOf(u'\n', from);
    return e < 0 ? size : e;
  };
  qsizetype pos = 0;
  for (const UuePart& part : parts) {
    const qsizetype start = std::max(part.start, pos);
    if (start > pos) out.append(UueTextSegment{body.mid(pos, start - pos), pos});
    out.append(UuePartSegment{part});
    pos = std::max(pos, std::min(part.end, size));
    // The LF that closes the part's last line goes with the part, so the next text starts on a
    // fresh line.
    if (pos < size && body[pos] == u'\n') ++pos;
    // Footer lines that follow the part belong to it.
    for (bool moved = true; moved;) {
      moved = false;
      // Q looks ahead over at most two blank lines, and pos follows only when a footer is found;
      // blank lines without one stay in the next text segment. Each footer found allows two more.
      qsizetype q = pos;
      for (int blanks = 0; q < size;) {
        const qsizetype e = lineEnd(q);
        const QString line = body.mid(q, e - q);
        if (parseUueSectionFooter(line)) {
          pos = e < size ? e + 1 : e;
          moved = true;
          break;
        }
        if (blanks < 2 && e < size && uue_scan_detail::isBlankLine(line)) {
          ++blanks;
          q = e + 1;
          continue;
        }
        break;
      }
    }
  }
  if (pos < size) out.append(UueTextSegment{body.mid(pos), pos});
  return out;
}

// Round brackets are tried through the whole subject before square ones. "FILE.ZIP [02/10] test"
// gives part 2, total 10 and the key "file.zip test".
std::optional<UueSubjectCounter> parseUueSubjectCounter(const QString& subject) {
  using uue_scan_detail::parseSmallInt;
  const std::pair<QChar, QChar> kinds[] = {{u'(', u')'}, {u'[', u']'}};
  for (const auto& [open, close] : kinds) {
    for (qsizetype o = subject.indexOf(open); o >= 0; o = subject.indexOf(open, o + 1)) {
      const qsizetype c = subject.indexOf(close, o + 1);
      if (c < 0) break;
      const QStringView inner = QStringView(subject).mid(o + 1, c - o - 1);
      const qsizetype slash = inner.indexOf(u'/');
      if (slash < 0) continue;
      const auto n = parseSmallInt(trimView(inner.left(slash)));
      const auto m = parseSmallInt(trimView(inner.mid(slash + 1)));
      if (!n || !m || *n < 1 || *m < *n || *m > 256) continue;
      // The space put in for the counter keeps the words apart: "a(1/2)b" becomes "a b".
      const QString key =
          normalizeUueSubject(subject.left(o) + QStringLiteral(" ") + subject.mid(c + 1));
      if (key.isEmpty()) break;
      return UueSubjectCounter{*n, *m, key};
    }
  }
  return std::nullopt;
}

// Lets the subjects of one posting's sections compare equal: "Re: RE(2): My   File" loses both
// prefixes, and its white space and case are folded to "my file".
QString normalizeUueSubject(const QString& subject) {
  QString s = trimText(subject);
  // Reply prefixes: "re", an optional "(n)" or "[n]", then ":".
  for (;;) {
    if (s.size() < 3 || !uue_scan_detail::equalsWord(QStringView(s).left(2), "re")) break;
    qsizetype i = 2;
    if (s[i] == u'(' || s[i] == u'[') {
      const QChar close = s[i] == u'(' ? u')' : u']';
      qsizetype j = i + 1;
      while (j < s.size() && uue_scan_detail::isDigit(s[j])) ++j;
      if (j == i + 1 || j >= s.size() || s[j] != close) break;
      i = j + 1;
    }
    if (i >= s.size() || s[i] != u':') break;
    s = trimText(QStringView(s).mid(i + 1));
  }
  auto isSpace = [](char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  QString collapsed;
  collapsed.reserve(s.size());
  bool pending = false;
  for (QChar ch : s) {
    if (isSpace(ch.unicode())) {
      // A space is owed only once text has been written, and it is paid before the next character,
      // so neither end of the result gets one.
      pending = !collapsed.isEmpty();
      continue;
    }
    if (pending) collapsed.append(u' ');
    pending = false;
    collapsed.append(ch);
  }
  return lowerCase(collapsed);
}

std::optional<UueSplit> parseUueSplit(const QString& value) {
  using uue_scan_detail::parseSmallInt;
  QStringView v = value;
  if (!v.isEmpty() && v[0] == QChar(1)) v = v.mid(1);
  if (v.size() >= 6 && uue_scan_detail::equalsWord(v.left(6), "split:")) v = v.mid(6);
  if (isBlank(v)) return std::nullopt;
  auto valid = [](std::optional<int> p, std::optional<int> t) {
    return p && t && *p >= 1 && *p <= *t && *t <= 256;
  };
  // The fixed layout comes first: key in columns 0 to 37, part in 39 and 40, slash in 41, total in
  // 42 and 43, counted from just after the prefix without trimming.
  if (v.size() >= 44 && v[41] == u'/') {
    const auto part = parseSmallInt(trimView(v.mid(39, 2)));
    const auto total = parseSmallInt(trimView(v.mid(42, 2)));
    const QString key = trimView(v.left(38)).toString();
    if (!key.isEmpty() && valid(part, total)) return UueSplit{key, *part, *total};
  }
  auto blankOrEdge = [&](qsizetype i) {
    return i < 0 || i >= v.size() || v[i] == u' ' || v[i] == u'\t';
  };
  // Other layouts are searched from the last slash back: "@10/4 123 02/03 +" gives part 2 of 3
  // with the key "@10/4 123". Slash 0 ends the loop by hand, because Qt would take a start of -1
  // as the last character.
  for (qsizetype slash = v.lastIndexOf(u'/'); slash >= 0;
       slash = slash == 0 ? -1 : v.lastIndexOf(u'/', slash - 1)) {
    qsizetype a = slash;
    while (a > 0 && uue_scan_detail::isDigit(v[a - 1])) --a;
    qsizetype b = slash + 1;
    while (b < v.size() && uue_scan_detail::isDigit(v[b])) ++b;
    if (a == slash || b == slash + 1 || !blankOrEdge(a - 1) || !blankOrEdge(b)) continue;
    const auto part = parseSmallInt(v.mid(a, slash - a));
    const auto total = parseSmallInt(v.mid(slash + 1, b - slash - 1));
    const QString key = trimView(v.left(a)).toString();
    if (!key.isEmpty() && valid(part, total)) return UueSplit{key, *part, *total};
  }
  return std::nullopt;
}

QString normalizeWireNewlines(const QString& text) {
  QString out = text;
  // CRLF goes first; the other order would turn it into two LFs and add blank lines between data
  // lines.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  return out;
}

}  // namespace lw
