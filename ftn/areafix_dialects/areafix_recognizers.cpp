// The line recognizers: each reads one product's line shape and gives the area it names.
#include "core/text/text.h"
#include "ftn/areafix_dialects/areafix_dialect.h"

namespace lw::areafix {

namespace {
namespace areafix_recognizers_detail {

// The explicit ranges keep this to ASCII. QChar::isLetter would also accept Cyrillic and other
// national letters, and those would then pass as the start of a tag.
bool isAsciiLetter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}
bool isAsciiAlnum(QChar c) {
  return isAsciiLetter(c) || isAsciiDigit(c);
}
// The range 33 to 126 leaves out the blank, control characters and everything beyond ASCII, so
// text that passes allPrintable cannot contain a gap.
bool isPrintable(QChar c) {
  return c.unicode() >= 33 && c.unicode() <= 126;
}
bool isBlankOrTab(QChar c) {
  return c == u' ' || c == u'\t';
}

// Empty text passes, because all_of is true for an empty range; callers check the length
// themselves.
bool allPrintable(QStringView t) {
  return std::all_of(t.begin(), t.end(), [](QChar c) { return isPrintable(c); });
}

QString joinFrom(const QStringList& f, qsizetype from) {
  return trimText(f.mid(from).join(u' '));
}

QString upperTag(QStringView tag) {
  return tag.toString().toUpper();
}

// The head of an address: the text up to its first at sign.
QStringView addressHead(QStringView t) {
  const qsizetype at = t.indexOf(u'@');
  return at < 0 ? t : t.left(at);
}

// Moves i past a run of digits and reports whether there was at least one. The caller's index is
// changed in place, so successive calls walk along the text.
bool digitsAt(QStringView t, qsizetype& i) {
  const qsizetype start = i;
  while (i < t.size() && isAsciiDigit(t[i])) ++i;
  return i > start;
}

// The order must match recognizerNames(): recognizeAs and recognize cast a name's index in that
// list straight to one of these values. Inserting or moving an entry on one side only would run
// the wrong parser.
enum Kind {
  kHuskyFlagColumn,
  kSoaronFlagColumn,
  kSentenceVerdict,
  kFidogateColon,
  kFlagWord,
  kPartoss,
  kGlyph,
  kVerdictFirst,
  kBareTag,
  kFmailColumn,
  kMbseFlagColumn,
  kSectionRow,
  kGroupGlyphRow,
  kCrashmailColumn,
  kBbbsRow,
};

std::optional<AreafixAreaStatus> glyphStatus(const ParserConfig& c, QChar ch) {
  const auto it = c.glyphs.constFind(ch.unicode());
  if (it == c.glyphs.constEnd()) return std::nullopt;
  return *it;
}

// A blank marker means available. Otherwise the glyph table is asked first, and the flag words
// only if it has no answer, so a glyph wins over a one-letter flag word.
std::optional<AreafixAreaStatus> fmailMarkerStatus(const ParserConfig& c, QChar ch) {
  if (ch == u' ') return AreafixAreaStatus::available;
  if (auto g = glyphStatus(c, ch)) return g;
  const auto it = c.flagWords.constFind(QString(ch));
  if (it != c.flagWords.constEnd()) return *it;
  return std::nullopt;
}

// For shapes whose detail may carry dot fill or a bracketed status. Shapes with a fixed layout
// build their AreafixEntry directly and keep the detail as read.
AreafixEntry refined(const ParserConfig& c, QStringView tag, AreafixAreaStatus status,
                     const QString& detail) {
  const auto [s, d] = c.refineStatus(status, detail);
  return AreafixEntry(upperTag(tag), d, s);
}

// Fixed columns: a blank, the R, W, M and P flags, two blanks, then the tag from column 7, as in "
// RW--  FOO.BAR". The row holds nothing but the tag; a second field rejects it.
std::optional<AreafixEntry> parseSoaronFlagLine(const QString& r, bool ownListing) {
  if (r.size() < 8 || r[0] != u' ') return std::nullopt;
  if (!QStringView(u"R-x").contains(r[1]) || !QStringView(u"W-x").contains(r[2]) ||
      !QStringView(u"M-").contains(r[3]) || !QStringView(u"P-").contains(r[4]))
    return std::nullopt;
  // The character at column 7 must be visible, so a tag that is indented further does not match.
  if (r[5] != u' ' || r[6] != u' ' || !isPrintable(r[7])) return std::nullopt;
  const QStringList f = fields(QStringView(r).mid(7));
  if (f.size() != 1 || !isHuskyTag(f[0])) return std::nullopt;
  // In the reader's own listing each row counts as subscribed. Elsewhere only the R column
  // decides: R is subscribed, a dash available, x rejected. The other three flags are checked for
  // shape but do not affect the status.
  AreafixAreaStatus status = AreafixAreaStatus::subscribed;
  if (!ownListing) {
    if (r[1] == u'-')
      status = AreafixAreaStatus::available;
    else if (r[1] == u'x')
      status = AreafixAreaStatus::rejected;
  }
  return AreafixEntry(upperTag(f[0]), {}, status);
}

// Reads "marks tag : description". For "* FOO.BAR : Chat: general" the split is at the first
// colon, the last field before it is the tag, and the description keeps its own colon.
std::optional<AreafixEntry> parseFidogateLine(const ParserConfig& c, const QString& t) {
  const qsizetype colon = t.indexOf(u':');
  if (colon < 0) return std::nullopt;
  const qsizetype blank = t.indexOf(u' ');
  // An address such as 2:5020/100 at the start of a line has a colon too; without this test its
  // zone number could be taken as a mark or a tag.
  if (looksLikeFtnAddress(blank < 0 ? QStringView(t) : QStringView(t).left(blank)))
    return std::nullopt;
  const QStringList f = fields(trimText(QStringView(t).left(colon)));
  if (f.isEmpty()) return std::nullopt;
  const QString tag = stripTrailingDots(f.last());
  if (!isHuskyTag(tag)) return std::nullopt;
  bool subscribed = false;
  // Stops before the last field, which is the tag. Each earlier field must be a single known mark,
  // so ordinary words before a colon reject the line. Only * and P make the area subscribed; other
  // marks are merely allowed.
  for (qsizetype i = 0; i + 1 < f.size(); ++i) {
    if (f[i].size() != 1 || !c.fidogateMarks.contains(f[i][0].unicode())) return std::nullopt;
    if (f[i] == u"*" || f[i] == u"P") subscribed = true;
  }
  return AreafixEntry(upperTag(tag), trimText(QStringView(t).mid(colon + 1)),
                      subscribed ? AreafixAreaStatus::subscribed : AreafixAreaStatus::available);
}

std::optional<AreafixEntry> parseFlagWordLine(const ParserConfig& c, const QStringList& f) {
  if (f.size() < 2) return std::nullopt;
  // The word is looked up exactly as written, whereas parsePartossLine lowers its status word
  // first.
  const auto it = c.flagWords.constFind(f[0]);
  if (it == c.flagWords.constEnd()) return std::nullopt;
  const QString tag = stripTrailingDots(f[1]);
  if (!isHuskyTag(tag)) return std::nullopt;
  return refined(c, tag, *it, joinFrom(f, 2));
}

// Accepts "TAG [group] description", which gives an unknown status, and "TAG word [group]
// description", where the word gives the status. The group itself is dropped from the detail in
// both.
std::optional<AreafixEntry> parsePartossLine(const ParserConfig& c, const QStringList& f) {
  if (f.size() < 2 || !isHuskyTag(f[0])) return std::nullopt;
  // A bracket that spells a status is not a group name, so it must not be swallowed here and lost
  // from the entry.
  if (isBracketGroup(f[1]) && !c.isBracketStatusToken(f[1]))
    return AreafixEntry(upperTag(f[0]), joinFrom(f, 2), AreafixAreaStatus::unknown);
  const auto it = c.statusWords.constFind(f[1].toLower());
  if (it != c.statusWords.constEnd() && f.size() >= 3 && isBracketGroup(f[2]))
    return AreafixEntry(upperTag(f[0]), joinFrom(f, 3), *it);
  return std::nullopt;
}

// The glyph may stand alone or be joined to the tag: "+ FOO.BAR Chat" takes the tag from the
// second field and the detail from index 2, "+FOO.BAR Chat" cuts the tag out of the first field
// and starts the detail at index 1.
std::optional<AreafixEntry> parseGlyphLine(const ParserConfig& c, const QStringList& f) {
  if (f.isEmpty() || f[0].isEmpty()) return std::nullopt;
  const auto status = glyphStatus(c, f[0][0]);
  if (!status) return std::nullopt;
  QString tag;
  qsizetype rest = 0;
  if (f[0].size() == 1) {
    if (f.size() < 2) return std::nullopt;
    tag = f[1];
    rest = 2;
  } else {
    tag = f[0].mid(1);
    rest = 1;
  }
  tag = stripTrailingDots(tag);
  if (!isHuskyTag(tag)) return std::nullopt;
  return refined(c, tag, *status, joinFrom(f, rest));
}

// The tag comes last and everything before it is the verdict. In "Not found.... FOO.BAR" the
// lookup key becomes "not found", while the entry keeps "Not found...." as its detail.
std::optional<AreafixEntry> parseVerdictFirstLine(const ParserConfig& c, const QStringList& f) {
  if (f.size() < 2 || !isBareTagShape(f.last())) return std::nullopt;
  const QString verdict = f.mid(0, f.size() - 1).join(u' ');
  QString key = verdict;
  while (!key.isEmpty() && (key.back() == u'.' || key.back() == u' ')) key.chop(1);
  if (!c.exactVerdicts.contains(key.toLower())) return std::nullopt;
  return AreafixEntry(upperTag(f.last()), verdict, AreafixAreaStatus::unknown);
}

// The loosest shape: a first field that looks like a tag is enough, so prose such as "Area list
// follows" passes as well. Recognizers placed after it in a ladder see only the lines it turned
// down.
std::optional<AreafixEntry> parseBareTag(const ParserConfig& c, const QStringList& f) {
  if (f.isEmpty()) return std::nullopt;
  const QString tag = stripTrailingDots(f[0]);
  if (!isBareTagShape(tag)) return std::nullopt;
  return refined(c, tag, AreafixAreaStatus::unknown, joinFrom(f, 1));
}

std::optional<AreafixEntry> parseFMailColumnLine(const ParserConfig& c, const QString& raw,
                                                 bool ownListing) {
  QStringView r(raw);
  while (!r.isEmpty() && isBlankOrTab(r.back())) r.chop(1);
  if (r.isEmpty()) return std::nullopt;
  // A marker is one character, one blank and then text at column 2. Two leading blanks also
  // qualify, with the blank itself as marker; a row that starts with a blank in any other way is
  // rejected below.
  const bool marker = r.size() >= 3 && r[1] == u' ' && r[2] != u' ';
  AreafixAreaStatus status = AreafixAreaStatus::unknown;
  qsizetype start = 0;
  if (marker) {
    const auto s = fmailMarkerStatus(c, r[0]);
    if (!s) return std::nullopt;
    status = *s;
    start = 2;
  } else if (r[0] == u' ') {
    return std::nullopt;
  }
  const qsizetype end = r.indexOf(u' ', start);
  const QString tag = stripTrailingDots(end < 0 ? r.mid(start) : r.mid(start, end - start));
  if (!isBareTagShape(tag)) return std::nullopt;
  if (end >= 0) {
    qsizetype j = end;
    while (j < r.size() && r[j] == u' ') ++j;
    const QStringView rest = r.mid(j);
    // A single blank after the tag is how prose looks, so it counts only when a dot leader
    // follows. "FOO.BAR ..... Chat" passes and yields "Chat"; "FOO.BAR Chat" does not, while two
    // or more blanks need no dots.
    if (j - end == 1 && !rest.startsWith(u"..")) return std::nullopt;
    if (rest.startsWith(u':')) return std::nullopt;
    return refined(c, tag, status, trimText(rest));
  }
  // A tag alone on a line is weak evidence. It is accepted only with a marker before it or inside
  // the reader's own listing.
  if (!ownListing && !marker) return std::nullopt;
  return AreafixEntry(upperTag(tag), {}, status);
}

std::optional<AreafixEntry> parseMbseFlagLine(const QString& r, bool ownListing) {
  if (r.size() < 6) return std::nullopt;
  // Each of the first four columns holds its own letter or a blank, so a row with no flags at all
  // still matches if the tag begins at column 5. S or R means subscribed; P and C have no say.
  if ((r[0] != u'S' && r[0] != u' ') || (r[1] != u'R' && r[1] != u' ') ||
      (r[2] != u'P' && r[2] != u' ') || (r[3] != u'C' && r[3] != u' '))
    return std::nullopt;
  if (r[4] != u' ' || !isPrintable(r[5])) return std::nullopt;
  const QStringList f = fields(QStringView(r).mid(5));
  if (f.isEmpty() || !isHuskyTag(f[0])) return std::nullopt;
  const bool subscribed = ownListing || r[0] == u'S' || r[1] == u'R';
  return AreafixEntry(upperTag(f[0]), f.mid(1).join(u' '),
                      subscribed ? AreafixAreaStatus::subscribed : AreafixAreaStatus::available);
}

// The row carries no status of its own, so the caller must supply one, and without it nothing
// matches. The indent has to be exactly two blanks.
std::optional<AreafixEntry> parseSectionRow(const QString& r,
                                            std::optional<AreafixAreaStatus> resultStatus) {
  if (!resultStatus || r.size() < 3 || r[0] != u' ' || r[1] != u' ' || isBlankOrTab(r[2]))
    return std::nullopt;
  const QStringList f = fields(r);
  if (f.isEmpty() || !isHuskyTag(f[0])) return std::nullopt;
  return AreafixEntry(upperTag(f[0]), f.mid(1).join(u' '), *resultStatus);
}

// A description column that may end in a KB/week column: "<33 characters>  <number>".
QString withoutKBWeekColumn(QStringView part) {
  // The description takes 33 characters and two blanks follow, so the number starts at index 35.
  // It is cut off only if it reads as a KB/week value; otherwise the text is kept whole.
  if (part.size() > 35 && part[33] == u' ' && part[34] == u' ' &&
      isKBWeekToken(trimText(part.mid(35))))
    return part.left(33).toString();
  return part.toString();
}

// Column 0 holds a glyph or a blank, the next 28 the tag, then two blanks and the description. A
// tag that fills or overruns its column is accepted only when it is alone on the line.
std::optional<AreafixEntry> parseCrashMailColumnLine(const ParserConfig& c, const QString& r) {
  if (r.size() < 29) return std::nullopt;
  AreafixAreaStatus status = AreafixAreaStatus::unknown;
  if (r[0] != u' ') {
    const auto g = glyphStatus(c, r[0]);
    if (!g) return std::nullopt;
    status = *g;
  }
  const QString s = r.mid(1);
  QString tag = s.left(28);
  while (!tag.isEmpty() && tag.back() == u' ') tag.chop(1);
  // Must come before the blank check: a column reading "FOO.BAR, R=50" holds a blank only because
  // of the option, and is reduced to FOO.BAR first.
  tag = stripFSC0057Option(tag);
  if (tag.isEmpty() || tag.contains(u' ') || tag.contains(u'\t')) return std::nullopt;
  QString description;
  if (s.size() > 28 && isBlankOrTab(s[28])) {
    if (s.size() < 30 || s[28] != u' ' || s[29] != u' ') return std::nullopt;
    description = trimText(withoutKBWeekColumn(QStringView(s).mid(30)));
  } else {
    // No gap follows the tag column, so the 28-character cut may have split a longer tag. The tag
    // is read again from the whole text.
    const QStringList f = fields(s);
    if (f.size() != 1) return std::nullopt;
    tag = stripFSC0057Option(f[0]);
  }
  if (!isHuskyTag(tag)) return std::nullopt;
  return AreafixEntry(upperTag(tag), description, status);
}

// Reads rows like +FOO.BAR (info) "Chat". The section is only tested for presence, the
// parenthesised part is required but discarded, and the quotes around the description are removed.
std::optional<AreafixEntry> parseBbbsRow(const QString& r, const ListingSection* section) {
  if (!section || r.size() < 3 || (r[0] != u'+' && r[0] != u' ') || isBlankOrTab(r[1]))
    return std::nullopt;
  const qsizetype blank = r.indexOf(u' ', 1);
  if (blank < 0) return std::nullopt;
  const QString tag = r.mid(1, blank - 1);
  if (!isHuskyTag(tag)) return std::nullopt;
  const QString rest = trimText(QStringView(r).mid(blank + 1));
  const qsizetype close = rest.indexOf(u')');
  if (!rest.startsWith(u'(') || close < 0) return std::nullopt;
  QString detail = trimText(QStringView(rest).mid(close + 1));
  // The length test stops a lone quote from counting as both the opening and the closing one.
  if (detail.size() > 1 && detail.startsWith(u'"') && detail.endsWith(u'"'))
    detail = trimText(QStringView(detail).mid(1, detail.size() - 2));
  return AreafixEntry(upperTag(tag), detail,
                      r[0] == u'+' ? AreafixAreaStatus::subscribed : AreafixAreaStatus::available);
}

// Reads an optional glyph, a one-character group and the tag, as in "+ A FOO.BAR Chat". The field
// list is taken by value because the glyph is removed from it; the caller's cached fields must
// stay intact for later recognizers.
std::optional<AreafixEntry> parseGroupGlyphRow(const ParserConfig& c, const QString& t,
                                               QStringList f) {
  AreafixAreaStatus status = AreafixAreaStatus::unknown;
  if (f.size() >= 3 && f[0].size() == 1 && !isAsciiAlnum(f[0][0])) {
    const auto g = glyphStatus(c, f[0][0]);
    if (!g) return std::nullopt;
    status = *g;
    f.removeFirst();
  }
  if (f.size() < 2 || f[0].size() != 1 || !isAsciiAlnum(f[0][0]) || !isHuskyTag(f[1]))
    return std::nullopt;
  // The first match is the tag itself, since the fields before it are one character long and a tag
  // has at least two. Slicing the line instead of joining fields keeps the spacing inside the
  // description.
  const qsizetype at = t.indexOf(f[1]);
  return AreafixEntry(upperTag(f[1]), trimText(QStringView(t).mid(at + f[1].size())), status);
}

}  // namespace areafix_recognizers_detail
}  // namespace

// ---------------------------------------------------------------------------------------------
// Shapes

bool isHuskyTag(QStringView t) {
  using namespace areafix_recognizers_detail;
  // This also accepts all digits and addresses, which isBareTagShape refuses. It suits shapes
  // where flags, marks or columns already vouch for the line.
  return t.size() >= 2 && t.size() <= 60 && allPrintable(t) && (isAsciiAlnum(t[0]) || t[0] == u'$');
}

bool isTagShape(QStringView t) {
  using namespace areafix_recognizers_detail;
  if (t.size() < 2 || t.size() > 60 || !isAsciiAlnum(t[0])) return false;
  return std::all_of(t.begin() + 1, t.end(), [](QChar c) {
    return isAsciiAlnum(c) || c == u'-' || c == u'.' || c == u'_';
  });
}

bool isBareTagShape(QStringView t) {
  using namespace areafix_recognizers_detail;
  // With no other evidence around the tag, numbers and addresses have to be ruled out here. A
  // leading $ is refused too.
  if (t.isEmpty() || isAllDigits(t) || looksLikeFtnAddress(t)) return false;
  if (isTagShape(t)) return true;
  return t.size() >= 2 && t.size() <= 60 && allPrintable(t) && isAsciiAlnum(t[0]);
}

bool looksLikeFtnAddress(QStringView t) {
  using namespace areafix_recognizers_detail;
  const qsizetype colon = t.indexOf(u':');
  const qsizetype slash = t.indexOf(u'/');
  // Needs something before the colon and at least one character between colon and slash. A missing
  // slash gives -1 and fails the same test.
  if (colon < 1 || slash < colon + 2) return false;
  const QStringView head = addressHead(t);
  return std::all_of(head.begin(), head.end(), [](QChar c) {
    return isAsciiDigit(c) || c == u'.' || c == u'/' || c == u':';
  });
}

// The strict form, zone:net/node with an optional .point and anything after an at sign. For
// 2:5020/100.1@fidonet the index stops at 1, 6, 10 and finally 12, the length of the head.
// looksLikeFtnAddress is looser and would also take "2:5020/".
bool isFtnAddressToken(QStringView t) {
  using namespace areafix_recognizers_detail;
  const QStringView head = addressHead(t);
  qsizetype i = 0;
  if (!digitsAt(head, i) || i >= head.size() || head[i] != u':') return false;
  ++i;
  if (!digitsAt(head, i) || i >= head.size() || head[i] != u'/') return false;
  ++i;
  if (!digitsAt(head, i)) return false;
  if (i == head.size()) return true;
  if (head[i] != u'.') return false;
  ++i;
  return digitsAt(head, i) && i == head.size();
}

bool isAllDigits(QStringView t) {
  using namespace areafix_recognizers_detail;
  return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return isAsciiDigit(c); });
}

bool isBracketGroup(QStringView t) {
  // A single bracket would otherwise be compared as both ends.
  if (t.size() < 2) return false;
  const QChar a = t.front();
  const QChar b = t.back();
  return (a == u'[' && b == u']') || (a == u'(' && b == u')') || (a == u'{' && b == u'}');
}

bool isKBWeekToken(QStringView t) {
  using namespace areafix_recognizers_detail;
  if (t == u"?") return true;
  if (t.isEmpty()) return false;
  int dots = 0;
  for (qsizetype i = 0; i < t.size(); ++i) {
    if (t[i] == u'.') {
      // One dot is allowed, and not at either end: 12.5 passes, .5 and 12. and 1.2.3 do not.
      if (++dots > 1 || i == 0 || i == t.size() - 1) return false;
    } else if (!isAsciiDigit(t[i])) {
      return false;
    }
  }
  return true;
}

QString stripTrailingDots(QStringView t) {
  while (!t.isEmpty() && t.back() == u'.') t.chop(1);
  return t.toString();
}

QString stripDotFill(QStringView t) {
  using namespace areafix_recognizers_detail;
  // Each round drops blanks and then one run of dots, so "... .. Chat" becomes "Chat". A run that
  // touches text is left alone, which keeps ".NET" whole. Text made only of dots and blanks ends
  // up empty.
  for (;;) {
    while (!t.isEmpty() && isBlankOrTab(t.front())) t = t.mid(1);
    qsizetype dots = 0;
    while (dots < t.size() && t[dots] == u'.') ++dots;
    if (dots == 0 || (dots < t.size() && !isBlankOrTab(t[dots]))) break;
    t = t.mid(dots);
  }
  return t.toString();
}

QString stripFSC0057Option(const QString& tag) {
  const qsizetype comma = tag.indexOf(u',');
  if (comma < 0) return tag;
  QStringView after = QStringView(tag).mid(comma + 1);
  while (!after.isEmpty() && after.front() == u' ') after = after.mid(1);
  // Only an R or S option, in either case, followed by an equals sign is cut: "FOO.BAR,R=50"
  // becomes "FOO.BAR". A comma followed by anything else stays part of the tag.
  if (after.size() >= 2 && QStringView(u"RrSs").contains(after[0]) && after[1] == u'=')
    return tag.left(comma);
  return tag;
}

// ---------------------------------------------------------------------------------------------
// Status refinement

bool ParserConfig::isBracketStatusToken(const QString& token) const {
  // Drops the first and last character without looking at them; parsePartossLine has already
  // checked the brackets. The keys of bracketStatus have to be lower case to be found.
  return token.size() >= 3 && bracketStatus.contains(token.mid(1, token.size() - 2).toLower());
}

std::optional<std::pair<AreafixAreaStatus, QString>> ParserConfig::extractBracketStatus(
    const QString& text) const {
  // Only the first square-bracket group is considered. If its text is not a known status, a later
  // group is not tried.
  const qsizetype open = text.indexOf(u'[');
  if (open < 0) return std::nullopt;
  const qsizetype close = text.indexOf(u']', open + 1);
  if (close < 0) return std::nullopt;
  const auto it = bracketStatus.constFind(
      trimText(QStringView(text).mid(open + 1, close - open - 1)).toLower());
  if (it == bracketStatus.constEnd()) return std::nullopt;
  // The blank put in place of the group keeps the words on either side from running together.
  return std::pair{*it, trimText(text.left(open) + u' ' + text.mid(close + 1))};
}

// Dot fill goes first, then a known bracket group. The group is removed from the detail in any
// case, but its status is used only when the line gave none, so a flag or glyph outranks it.
std::pair<AreafixAreaStatus, QString> ParserConfig::refineStatus(AreafixAreaStatus status,
                                                                 const QString& detail) const {
  QString d = stripDotFill(detail);
  if (const auto group = extractBracketStatus(d)) {
    d = group->second;
    if (status == AreafixAreaStatus::unknown) status = group->first;
  }
  return {status, d};
}

// ---------------------------------------------------------------------------------------------
// Recognition

std::optional<AreafixEntry> ParserConfig::parseHuskyFlagLineAt(const QString& r, int n) const {
  // n is the width of the flag area, 4 or 2. The size test covers the separating blank at n and
  // the first tag character at n + 1, which are read further down.
  if (r.size() < n + 2 || !huskyColumns[0].contains(r[0].unicode())) return std::nullopt;
  if (n == 4) {
    for (int i = 1; i < 4; ++i) {
      if (!huskyColumns[i].contains(r[i].unicode())) return std::nullopt;
    }
  } else {
    // In the two-column form the second flag may be any character allowed in columns 1 to 3.
    const char16_t c = r[1].unicode();
    if (!huskyColumns[1].contains(c) && !huskyColumns[2].contains(c) &&
        !huskyColumns[3].contains(c))
      return std::nullopt;
  }
  if (r[n] != u' ' || r[n + 1] == u' ') return std::nullopt;
  const QStringList f = fields(QStringView(r).mid(n));
  if (f.isEmpty() || !isHuskyTag(f[0])) return std::nullopt;
  // With both flags blank the row is just indented text, so it is trusted only if the tag stands
  // alone.
  if (n == 2 && r[0] == u' ' && r[1] == u' ' && f.size() != 1) return std::nullopt;
  const QString d = f.mid(1).join(u' ');
  qsizetype lead = 0;
  while (lead < d.size() && (d[lead] == u'.' || d[lead] == u' ')) ++lead;
  return AreafixEntry(f[0].toUpper(), d.mid(lead),
                      huskyActiveChar != 0 && r[0].unicode() == huskyActiveChar
                          ? AreafixAreaStatus::subscribed
                          : AreafixAreaStatus::available);
}

std::optional<std::pair<AreafixEntry, SentenceVerdict>> ParserConfig::matchSentenceVerdict(
    const QString& text) const {
  if (sentenceVerdicts.isEmpty() || text.isEmpty()) return std::nullopt;
  // Prefixes and suffixes are compared with the lowered text, so they must be lower case in the
  // profile. The tag is raised again when the entry is built.
  const QString low = text.toLower();
  // The first fitting verdict wins, so their order matters where one prefix begins another. With
  // prefix "area " and suffix " added", "Area FOO.BAR added" leaves foo.bar.
  for (const SentenceVerdict& v : sentenceVerdicts) {
    QStringView s(low);
    if (v.leadAddress) {
      const qsizetype blank = s.indexOf(u' ');
      if (blank < 0 || !isFtnAddressToken(s.left(blank))) continue;
      s = s.mid(blank + 1);
      while (!s.isEmpty() && isEcmaWhiteSpace(s.front().unicode())) s = s.mid(1);
    }
    if (!s.startsWith(v.prefix)) continue;
    QStringView rest = s.mid(v.prefix.size());
    if (!v.suffix.isEmpty()) {
      if (v.suffixAnywhere) {
        // Everything from the first occurrence of the suffix onwards is dropped, so the sentence
        // may go on after it.
        const qsizetype at = rest.indexOf(v.suffix);
        if (at < 0) continue;
        rest = rest.left(at);
      } else {
        if (!rest.endsWith(v.suffix)) continue;
        rest.chop(v.suffix.size());
      }
    }
    const QStringList f = fields(rest);
    // Exactly one tag-shaped field must remain between prefix and suffix; otherwise the next
    // verdict is tried.
    if (f.size() != 1 || !isHuskyTag(f[0])) continue;
    return std::pair{AreafixEntry(f[0].toUpper(), {}, v.status), v};
  }
  return std::nullopt;
}

namespace {
namespace areafix_recognizers_detail {

// The fields of a line's text, split on first use.
class LineFields {
 public:
  explicit LineFields(const QString& text) : _text(text) {}
  const QStringList& get() {
    if (!_fields) _fields = fields(_text);
    return *_fields;
  }

 private:
  // Held by reference, so the text must outlive this object.
  const QString& _text;
  std::optional<QStringList> _fields;
};

// Shapes that depend on columns get raw, the others get text or its fields.
std::optional<AreafixEntry> recognizeKind(const ParserConfig& c, int kind, const QString& raw,
                                          const QString& text, LineFields& f, bool ownListing,
                                          std::optional<AreafixAreaStatus> resultStatus,
                                          const ListingSection* section) {
  switch (kind) {
    case kHuskyFlagColumn: {
      auto e = c.parseHuskyFlagLineAt(raw, 4);
      // The two-column form is tried only after the four-column form has failed, and only if the
      // profile allows it.
      if (!e && c.huskyOldColumns) e = c.parseHuskyFlagLineAt(raw, 2);
      return e;
    }
    case kSoaronFlagColumn:
      return parseSoaronFlagLine(raw, ownListing);
    case kSentenceVerdict: {
      if (auto m = c.matchSentenceVerdict(text)) return m->first;
      return std::nullopt;
    }
    case kFidogateColon:
      return parseFidogateLine(c, text);
    case kFlagWord:
      return parseFlagWordLine(c, f.get());
    case kPartoss:
      return parsePartossLine(c, f.get());
    case kGlyph:
      return parseGlyphLine(c, f.get());
    case kVerdictFirst:
      return parseVerdictFirstLine(c, f.get());
    case kBareTag:
      return parseBareTag(c, f.get());
    case kFmailColumn:
      return parseFMailColumnLine(c, raw, ownListing);
    case kMbseFlagColumn:
      return parseMbseFlagLine(raw, ownListing);
    case kSectionRow:
      return parseSectionRow(raw, resultStatus);
    case kGroupGlyphRow:
      return parseGroupGlyphRow(c, text, f.get());
    case kCrashmailColumn:
      return parseCrashMailColumnLine(c, raw);
    case kBbbsRow:
      return parseBbbsRow(raw, section);
    // An unknown recognizer name has index -1 and ends here, so it matches nothing.
    default:
      return std::nullopt;
  }
}

}  // namespace areafix_recognizers_detail
}  // namespace

// Runs the one named recognizer, whether or not it is in the ladder and without the listing
// exception that recognize makes.
std::optional<AreafixEntry> ParserConfig::recognizeAs(const QString& kind, const QString& raw,
                                                      const QString& text, bool ownListing,
                                                      std::optional<AreafixAreaStatus> resultStatus,
                                                      const ListingSection* section) const {
  using namespace areafix_recognizers_detail;
  LineFields f(text);
  return recognizeKind(*this, static_cast<int>(recognizerNames().indexOf(kind)), raw, text, f,
                       ownListing, resultStatus, section);
}

std::optional<ParserConfig::Recognized> ParserConfig::recognize(
    const QString& raw, const QString& text, bool ownListing, bool listing,
    std::optional<AreafixAreaStatus> resultStatus, const ListingSection* section) const {
  using namespace areafix_recognizers_detail;
  // Shared by all rungs, so the line is split at most once, and not at all if no recognizer asks
  // for fields.
  LineFields f(text);
  // The ladder's order is the priority: the first recognizer to give an entry ends the search, and
  // its name is returned along with the entry.
  for (const QString& kind : ladder) {
    const int k = static_cast<int>(recognizerNames().indexOf(kind));
    if (listing && k == kVerdictFirst) continue;
    if (auto e = recognizeKind(*this, k, raw, text, f, ownListing, resultStatus, section))
      return Recognized{*e, kind};
  }
  return std::nullopt;
}

}  // namespace lw::areafix
