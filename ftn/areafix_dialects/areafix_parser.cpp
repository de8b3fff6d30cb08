// Reading a robot reply line by line, and deciding what kind of reply it is.
#include "core/text/split_lines.h"
#include "core/text/text.h"
#include "ftn/areafix_dialects/areafix_dialect.h"

namespace lw {

namespace {
namespace areafix_parser_detail {

using areafix::ListingSection;
using areafix::ParserConfig;

// The caller lower-cases the line. An empty prefix would match every line, so single settings that
// may be unset are tested for emptiness before their own startsWith.
bool startsWithAny(const QString& low, const QStringList& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const QString& p) { return low.startsWith(p); });
}

bool isIndentedLine(const QString& raw) {
  return !raw.isEmpty() && (raw[0] == u' ' || raw[0] == u'\t');
}

// `chars` is a set of characters to strip in any mix, not a string to match as a whole.
QString trimLeftChars(QStringView t, QStringView chars) {
  while (!t.isEmpty() && chars.contains(t.front())) t = t.mid(1);
  return t.toString();
}

QString trimRightChars(QStringView t, QStringView chars) {
  while (!t.isEmpty() && chars.contains(t.back())) t.chop(1);
  return t.toString();
}

// An empty prefix gives none, so an unset setting matches no line. The rest keeps its case and
// leading blanks, and callers trim it themselves.
std::optional<QString> cutPrefixFold(const QString& line, const QString& prefix) {
  if (prefix.isEmpty() || line.size() < prefix.size()) return std::nullopt;
  if (QStringView(line).left(prefix.size()).compare(prefix, Qt::CaseInsensitive) != 0)
    return std::nullopt;
  return line.mid(prefix.size());
}

bool containsBracketToken(const QString& text) {
  const QStringList f = areafix::fields(text);
  return std::any_of(f.begin(), f.end(),
                     [](const QString& w) { return areafix::isBracketGroup(w); });
}

// The first run of ASCII digits; digits stop counting once the value passes 2^30.
qint64 firstInt(QStringView t, qsizetype* length = nullptr) {
  qsizetype i = 0;
  while (i < t.size() && !(t[i] >= u'0' && t[i] <= u'9')) ++i;
  const qsizetype start = i;
  qint64 value = 0;
  while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
    // The limit is tested before the multiplication, so the value cannot overflow.
    // "12345678901234" yields 1234567890, while the reported length is still 14, so a caller can
    // skip the whole run. Text without digits gives 0 and length 0.
    if (value <= 1073741824) value = value * 10 + (t[i].unicode() - u'0');
    ++i;
  }
  if (length) *length = i - start;
  return value;
}

bool isErrorLine(const ParserConfig& c, const QString& text, const QString& low) {
  if (text.isEmpty()) return false;
  // A line that opens with one of these signs may be an area row or a command, so it needs an
  // error prefix with the same sign. The errorContains words are not tried on it.
  if (QStringView(u"+-!*~=").contains(text[0])) {
    return std::any_of(c.errorPrefixes.begin(), c.errorPrefixes.end(), [&](const QString& e) {
      return !e.isEmpty() && e[0] == text[0] && low.startsWith(e);
    });
  }
  for (const QString& e : c.errorPrefixes) {
    if (!e.isEmpty() && low.startsWith(e)) return true;
  }
  for (const QString& e : c.errorContains) {
    if (!e.isEmpty() && low.contains(e)) return true;
  }
  return false;
}

bool isReservedPercentCommandLine(const ParserConfig& c, const QString& text) {
  if (!text.startsWith(u'%')) return false;
  const QStringList f = areafix::fields(text);
  // The set holds names without the percent sign, so "%help me" is looked up as "HELP".
  return !f.isEmpty() && c.reservedPctCommands.contains(f[0].mid(1).toUpper());
}

std::optional<AreafixEntry> parseCommandEchoRow(const ParserConfig& c, const QString& raw,
                                                const QString& echoTag) {
  if (!(echoTag.startsWith(u'+') || echoTag.startsWith(u'-')) || !isIndentedLine(raw))
    return std::nullopt;
  const auto area = areafix::blockCommandTag(echoTag);
  if (!area) return std::nullopt;
  const QString t = trimText(raw);
  const qsizetype blank = t.indexOf(u' ');
  const QString first = blank < 0 ? t : t.left(blank);
  if (first.compare(*area, Qt::CaseInsensitive) != 0) return std::nullopt;
  QString rest = blank < 0 ? QString() : trimText(QStringView(t).mid(blank + 1));
  if (rest.startsWith(u'(')) rest.remove(0, 1);
  if (rest.endsWith(u')')) rest.chop(1);
  rest = trimText(rest);
  // A row that names just the area takes its meaning from the sign of the command: "unlinked" for
  // "-", "linked" for "+". The word then goes through verdictStatus like a written one.
  if (rest.isEmpty()) rest = echoTag.startsWith(u'-') ? u"unlinked"_qs : u"linked"_qs;
  return AreafixEntry(*area, rest, c.verdictStatus(rest).value_or(AreafixAreaStatus::unknown));
}

QString continuationDescription(const ParserConfig& c, const QString& raw, const QString& text) {
  // With this recognizer in the ladder, the description is cut by position: it starts at index 31
  // of the raw line. If two blanks and a traffic figure accepted by isKBWeekToken follow its 33
  // characters, they are left out.
  if (c.ladder.contains(u"crashmail_column"_qs) && raw.size() >= 32) {
    QStringView part = QStringView(raw).mid(31);
    if (part.size() > 35 && part[33] == u' ' && part[34] == u' ' &&
        areafix::isKBWeekToken(trimText(part.mid(35))))
      part = part.left(33);
    return trimText(part);
  }
  return text;
}

int countQuotes(const QString& s) {
  return static_cast<int>(s.count(u'"'));
}

// Both sides must already be lower case, since nothing is folded here. Empty entries are skipped,
// as they would be found in any text.
bool containsAnyLower(const QString& text, const QStringList& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const QString& e) { return !e.isEmpty() && text.contains(e); });
}

bool containsRescannedMailsCount(const QString& b) {
  // The digits must follow the lead directly, so "rescanned and 12 messages" needs its own pair.
  // The tails are beginnings of words: "mail" also accepts "mails".
  static const std::pair<QString, QString> pairs[] = {
      {u"rescanned"_qs, u"mail"_qs},
      {u"rescanned"_qs, u"message"_qs},
      {u"rescanned and"_qs, u"message"_qs},
      {u"\u043e\u0442\u043e\u0441\u043b\u0430\u043d\u043e"_qs,
       u"\u0441\u043e\u043e\u0431\u0449\u0435\u043d"_qs},
  };
  return std::any_of(std::begin(pairs), std::end(pairs),
                     [&](const auto& p) { return areafix::rescanAckCount(b, p.first, p.second); });
}

bool hasRescanEchoLine(const QString& body) {
  for (const QString& line : splitLines(body)) {
    const QString t = trimText(line);
    // "%rescan" has seven characters, so shorter lines cannot match. The first field is compared
    // whole: "%rescan 100" counts, "%rescanall" does not.
    if (t.size() <= 6 || !t.startsWith(u'%')) continue;
    const QStringList f = areafix::fields(t);
    if (!f.isEmpty() && f[0].toUpper() == u"%RESCAN") return true;
  }
  return false;
}

}  // namespace areafix_parser_detail
}  // namespace

namespace areafix {

std::optional<qint64> parseAreaCountClaim(const QString& low) {
  using namespace areafix_parser_detail;
  // The number may stand anywhere after the word, so "totally linked 12 areas" gives 12.
  if (low.startsWith(u"totally ")) return firstInt(QStringView(low).mid(8));
  if (low.isEmpty() || !(low[0] >= u'0' && low[0] <= u'9')) return std::nullopt;
  qsizetype digits = 0;
  const qint64 n = firstInt(low, &digits);
  const QString rest = trimLeftChars(QStringView(low).mid(digits), u" ");
  if (rest.startsWith(u"area")) return n;
  // One word may stand between number and "area". "15 echo areas" leaves "echo areas", and the
  // text after its first blank starts with "area", giving 15. "3 new echo areas" gives none.
  const qsizetype blank = rest.indexOf(u' ');
  if (blank >= 0 && QStringView(rest).mid(blank + 1).startsWith(u"area")) return n;
  return std::nullopt;
}

// The sign is optional and the tag ends at a blank, tab, comma or "[", so "-area,R=5" gives
// "AREA". The result is upper case, so callers compare it without regard to case. A remainder that
// is no tag gives none.
std::optional<QString> blockCommandTag(const QString& command) {
  QString t = trimText(command);
  if (t.isEmpty() || t.startsWith(u'%')) return std::nullopt;
  if (t[0] == u'+' || t[0] == u'-' || t[0] == u'=') t.remove(0, 1);
  qsizetype cut = 0;
  while (cut < t.size() && t[cut] != u' ' && t[cut] != u',' && t[cut] != u'[' && t[cut] != u'\t')
    ++cut;
  t.truncate(cut);
  if (!isHuskyTag(t)) return std::nullopt;
  return t.toUpper();
}

bool rescanAckCount(const QString& text, const QString& lead, const QString& tail) {
  const auto skipBlanks = [&](qsizetype i) {
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    return i;
  };
  // A failed occurrence does not end the search. In "rescanned 3 areas, rescanned 12 mails" with
  // the tail "mail", the first lead fails at "areas" and the second succeeds. Blanks around the
  // digits are optional, and case must match.
  for (qsizetype at = text.indexOf(lead); at >= 0; at = text.indexOf(lead, at + 1)) {
    qsizetype i = skipBlanks(at + lead.size());
    const qsizetype digits = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') ++i;
    if (i == digits) continue;
    i = skipBlanks(i);
    if (QStringView(text).mid(i).startsWith(tail)) return true;
  }
  return false;
}

std::optional<AreafixAreaStatus> ParserConfig::verdictStatus(const QString& text) const {
  using namespace areafix_parser_detail;
  // Dots and blanks at both ends and leading dashes are decoration: "- Not found." is looked up as
  // "not found". Text made of nothing else has no verdict.
  QString t = trimRightChars(trimText(text).toLower(), u". ");
  t = trimLeftChars(t, u"-. ");
  if (t.isEmpty()) return std::nullopt;
  const auto exact = exactVerdicts.constFind(t);
  if (exact != exactVerdicts.constEnd()) return *exact;
  // Exact verdicts have been tried already, so they win over prefixes. Among the prefixes the
  // first in list order counts, provided no Latin letter follows it: "added" accepts "added, ok"
  // but not "addedx", and the search then goes on.
  for (const PrefixVerdict& v : prefixVerdicts) {
    if (!t.startsWith(v.text)) continue;
    if (t.size() == v.text.size()) return v.status;
    const QChar next = t[v.text.size()];
    if (!((next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z'))) return v.status;
  }
  return std::nullopt;
}

// Protects real rows from the noise prefixes and from being swallowed by an open quoted detail.
// The recognizers get an empty text here, so a kind added to this list must work from `raw` alone.
bool ParserConfig::matchesStructuralRow(const QString& raw, const ListingSection* section) const {
  for (const QString& kind : ladder) {
    if (kind == u"bbbs_row") {
      if (section && recognizeAs(kind, raw, {}, false, std::nullopt, section)) return true;
    } else if (kind == u"soaron_flag_column" || kind == u"mbse_flag_column") {
      if (recognizeAs(kind, raw, {}, false, std::nullopt, nullptr)) return true;
    } else if (kind == u"husky_flag_column") {
      if (parseHuskyFlagLineAt(raw, 4)) return true;
      // The two-column form is tried only if the first two characters are not both blanks, which
      // keeps lines indented by two blanks out. The size test must come first, because both
      // characters are read.
      if (huskyOldColumns && raw.size() >= 2 && !(raw[0] == u' ' && raw[1] == u' ') &&
          parseHuskyFlagLineAt(raw, 2))
        return true;
    }
  }
  return false;
}

// Makes one pass over the lines; the first test that claims a line ends its handling, so the order
// of the tests is part of the grammar. Markers, counts, headers, errors and noise are taken out
// before the ladder sees a line, as the recognizers could otherwise read them as areas. Lines that
// nothing claims are dropped silently.
AreafixParseResult ParserConfig::parseReply(const QString& body,
                                            AreafixReplyClass replyClass) const {
  using namespace areafix_parser_detail;
  if (body.isEmpty()) return {};
  const bool ownListing =
      replyClass == AreafixReplyClass::query || replyClass == AreafixReplyClass::unlinked;
  const bool listing = ownListing || replyClass == AreafixReplyClass::list;
  const bool blockGrammar = !commandPrefix.isEmpty();

  QList<AreafixEntry> entries;
  QStringList errorLines;
  qint64 claimed = 0;
  bool emptyListing = false;
  bool stopped = false;
  bool bareTagsAllowed = ownListing;
  // Set only while the line just before the current one produced an entry through the ladder or
  // the bare tag fallback.
  std::optional<qsizetype> lastEntry;
  qsizetype openQuote = -1;  // the entry whose quoted detail is still open
  int openQuoteLines = 0;
  QString echoTag;
  bool inBlock = false;
  QString blockCommand;
  std::optional<AreafixAreaStatus> resultStatus;
  int resultRows = 0;
  const ListingSection* section = nullptr;
  int sectionRows = 0;

  // A result section that closes without a row stands for an empty listing. It must run before a
  // new status is set, or the old section's rows would be counted for the new one.
  const auto closeResult = [&] {
    if (resultStatus && resultRows == 0) emptyListing = true;
    resultRows = 0;
    resultStatus.reset();
  };

  for (const QString& line : splitLines(body)) {
    QString raw = line;
    while (raw.endsWith(u'\r')) raw.chop(1);
    const QString text = trimText(raw);
    const QString low = text.toLower();
    // The index is saved and cleared for each line, so a description can be attached only from the
    // line directly below its entry.
    const std::optional<qsizetype> previous = lastEntry;
    lastEntry.reset();

    if (openQuote >= 0) {
      // A quoted detail may take up to four more indented lines, until its number of quotes is
      // even: `"Long text` has one, and adding `goes on"` makes two. A line that does not qualify
      // closes the quote and is then read normally.
      if (!text.isEmpty() && openQuoteLines < 4 && isIndentedLine(raw) &&
          !matchesStructuralRow(raw, section)) {
        AreafixEntry& e = entries[openQuote];
        e = e.copyWith(std::nullopt, trimText(e.detail() + u' ' + text));
        ++openQuoteLines;
        if (countQuotes(e.detail()) % 2 == 0) openQuote = -1;
        continue;
      }
      openQuote = -1;
    }

    if (text.isEmpty()) {
      if (blockGrammar) closeResult();
      continue;
    }
    // From here the robot quotes the request, whose area names would otherwise be read as results.
    if ((!originalEchoPrefix.isEmpty() && low.startsWith(originalEchoPrefix)) ||
        startsWithAny(low, originalEchoPrefixes))
      break;

    if (!commandEchoPrefix.isEmpty()) {
      if (const auto rest = cutPrefixFold(text, commandEchoPrefix)) {
        QString tag = trimText(*rest);
        if (tag.endsWith(u"===")) tag = trimText(QStringView(tag).chopped(3));
        echoTag = tag;
        continue;
      }
      // Tried before the ladder, because the row's meaning depends on the remembered command. The
      // entry does not set lastEntry, so the next line cannot become its description.
      if (auto e = parseCommandEchoRow(*this, raw, echoTag)) {
        entries << *e;
        continue;
      }
    }

    if (blockGrammar) {
      // The prefix is matched against the raw line, so it must stand at the very start, including
      // any blanks of its own.
      if (const auto rest = cutPrefixFold(raw, commandPrefix)) {
        closeResult();
        blockCommand = trimText(*rest);
        inBlock = true;
        continue;
      }
      if (const auto rest = cutPrefixFold(raw, resultPrefix)) {
        closeResult();
        const QString resultText = trimText(*rest);
        // The result belongs to the command just before it. A command that names an area yields
        // its entry at once; for other commands the result text may open a section whose status is
        // passed to the recognizers for the rows below.
        if (inBlock) {
          if (const auto area = areafix::blockCommandTag(blockCommand)) {
            entries << AreafixEntry(*area, resultText,
                                    verdictStatus(resultText).value_or(AreafixAreaStatus::unknown));
          } else {
            const QString resultLow = resultText.toLower();
            for (const ResultSection& s : resultSections) {
              if (resultLow.startsWith(s.text)) {
                resultStatus = s.status;
                break;
              }
            }
          }
        }
        resultRows = 0;
        // A further result line without a new command just closes the open section and adds
        // nothing.
        inBlock = false;
        continue;
      }
    }

    if ((!uplinkAvailPrefix.isEmpty() && low.startsWith(uplinkAvailPrefix)) ||
        startsWithAny(low, uplinkAvailPrefixes)) {
      // The reading ends here in any case, but the reply is reported as stopped only if no entry
      // came before this line.
      stopped = entries.isEmpty();
      break;
    }

    // A bracket group marks the line as a possible area row, so such a line is not dropped as a
    // greeting.
    if (!greetingPrefix.isEmpty() && text.endsWith(u'!') && low.startsWith(greetingPrefix) &&
        !containsBracketToken(text))
      continue;
    if (!signatureExact.isEmpty() && low == signatureExact) continue;

    if (const auto count = areafix::parseAreaCountClaim(low)) {
      // Several counts in one reply do not add up: the largest is kept. A claim of 0 also marks
      // the listing as empty.
      claimed = std::max(claimed, *count);
      if (*count == 0) emptyListing = true;
      continue;
    }
    if (emptyListingMarkers.contains(low)) {
      emptyListing = true;
      continue;
    }
    if (startsWithAny(low, bareListingHeaders)) {
      // Stays on for the rest of the reply, so lone area names below the header are accepted even
      // when the class did not allow them from the start.
      bareTagsAllowed = true;
      continue;
    }
    const auto sectionIt =
        std::find_if(listingSections.begin(), listingSections.end(),
                     [&](const ListingSection& s) { return low.startsWith(s.text); });
    if (sectionIt != listingSections.end()) {
      // The section being left had no rows, which counts as an empty listing unless it is one to
      // skip. The pointer set below stays valid because listingSections does not change during the
      // pass.
      if (section && !section->skip && sectionRows == 0) emptyListing = true;
      sectionRows = 0;
      section = &*sectionIt;
      continue;
    }
    if (isErrorLine(*this, text, low)) {
      errorLines << text;
      continue;
    }
    // Only the noise prefixes spare structural rows; column headers and reserved percent commands
    // are dropped regardless.
    if ((startsWithAny(low, noisePrefixes) && !matchesStructuralRow(raw, section)) ||
        columnHeaders.contains(areafix::collapseSpaces(low)) ||
        isReservedPercentCommandLine(*this, text))
      continue;

    // Comes before the ladder, since a description could itself look like an area name. Only
    // blanks count as indent, not tabs, and an entry that already has a detail is left alone.
    if (descContinuationIndent >= 1 && previous && entries[*previous].detail().isEmpty()) {
      qsizetype blanks = 0;
      while (blanks < raw.size() && raw[blanks] == u' ') ++blanks;
      if (blanks >= descContinuationIndent) {
        entries[*previous] =
            entries[*previous].copyWith(std::nullopt, continuationDescription(*this, raw, text));
        continue;
      }
    }

    std::optional<Recognized> found =
        recognize(raw, text, ownListing, listing, resultStatus, section);
    // Bare tags come last, as nearly any lone word could pass for one; block grammars do not use
    // this fallback.
    if (!found && bareTagsAllowed && !blockGrammar) {
      if (auto e = recognizeAs(u"bare_tag"_qs, raw, text, ownListing, resultStatus, section))
        found = Recognized{*e, u"bare_tag"_qs};
    }
    if (!found) continue;
    if (found->kind == u"bbbs_row") {
      // The row is recognized first and then discarded, so it cannot fall through to the bare tag
      // reading.
      if (section && section->skip) continue;
      ++sectionRows;
    } else if (found->kind == u"group_glyph_row" && section) {
      ++sectionRows;
    }
    entries << found->entry;
    lastEntry = entries.size() - 1;
    const QString detail = trimText(found->entry.detail());
    // An odd number of quotes means that the description goes on in the next line.
    if (detail.startsWith(u'"') && countQuotes(detail) % 2 == 1) {
      openQuote = entries.size() - 1;
      openQuoteLines = 0;
    }
    if (resultStatus) ++resultRows;
  }

  // The last section has no following header or blank line to close it, so the checks for empty
  // sections are repeated after the loop.
  if (blockGrammar && resultStatus && resultRows == 0) emptyListing = true;
  if (section && !section->skip && sectionRows == 0) emptyListing = true;
  return AreafixParseResult(entries, errorLines, claimed, stopped, emptyListing);
}

QString ParserConfig::stripEchoedOriginal(const QString& body) const {
  const QStringList lines = splitLines(body);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString t = trimText(lines[i]).toLower();
    // Uses the same test as parseReply, so classification and reading stop at the same marker. The
    // marker line is dropped too, and if it comes first the result is empty. The remaining text
    // keeps its case.
    if ((!originalEchoPrefix.isEmpty() && t.startsWith(originalEchoPrefix)) ||
        areafix_parser_detail::startsWithAny(t, originalEchoPrefixes))
      return lines.mid(0, i).join(u'\n');
  }
  return body;
}

// ---------------------------------------------------------------------------------------------
// Classification

bool ClassRules::subjectMatches(const QString& s) const {
  using namespace areafix_parser_detail;
  return containsAnyLower(s, subjectContains) && !containsAnyLower(s, subjectNotContains);
}

bool ClassRules::matches(const QString& s, const QString& b) const {
  using namespace areafix_parser_detail;
  // A matching subject is enough, and bodyNotContains cannot veto it. With both "contains" lists
  // empty, the rules match nothing.
  return subjectMatches(s) ||
         (containsAnyLower(b, bodyContains) && !containsAnyLower(b, bodyNotContains));
}

}  // namespace areafix

AreafixParseResult AreafixDialect::parseCommandReply(const QString& body) const {
  const AreafixParseResult r = _parserConfig.parseReply(body, AreafixReplyClass::unknown);
  QList<AreafixEntry> entries;
  entries.reserve(r.entries().size());
  for (const AreafixEntry& e : r.entries()) {
    // An entry with an empty detail has no verdict and passes unchanged, with the status the
    // reader gave it.
    if (const auto s = _parserConfig.verdictStatus(e.detail()))
      entries << AreafixEntry(e.area(), {}, *s);
    else
      entries << e;
  }
  return r.copyWith(entries);
}

// The verdict is taken from each entry's detail, not from its status. A rescan can come only from
// sentence verdicts and wins over the rest; a body with both additions and removals stays unknown.
AreafixReplyClass AreafixDialect::classifyCommandResult(const QString& body) const {
  bool add = false, remove = false, rescan = false;
  const AreafixParseResult r = _parserConfig.parseReply(body, AreafixReplyClass::unknown);
  for (const AreafixEntry& e : r.entries()) {
    const auto s = _parserConfig.verdictStatus(e.detail());
    if (s == AreafixAreaStatus::subscribed)
      add = true;
    else if (s == AreafixAreaStatus::available)
      remove = true;
  }
  if (_parserConfig.commandClassFromSentence && !_parserConfig.sentenceVerdicts.isEmpty()) {
    for (const QString& line : splitLines(body)) {
      const auto m = _parserConfig.matchSentenceVerdict(trimText(line));
      if (!m) continue;
      if (m->second.rescan)
        rescan = true;
      else if (m->first.status() == AreafixAreaStatus::subscribed)
        add = true;
      else if (m->first.status() == AreafixAreaStatus::available)
        remove = true;
    }
  }
  if (rescan) return AreafixReplyClass::rescan;
  if (add && !remove) return AreafixReplyClass::add;
  if (remove && !add) return AreafixReplyClass::remove;
  return AreafixReplyClass::unknown;
}

// The tests run from the most specific to the loosest, and the first hit decides. Everything works
// on the body without the quoted request, whose commands would otherwise count as results.
AreafixReplyClass AreafixDialect::classify(const QString& subject, const QString& body) const {
  using namespace areafix_parser_detail;
  const QString s = subject.toLower();
  const QString cut = _parserConfig.stripEchoedOriginal(body);
  const QString b = cut.toLower();
  const areafix::ClassifyConfig& c = _classifyConfig;
  if (c.help.matches(s, b)) return AreafixReplyClass::help;
  if (containsRescannedMailsCount(b)) return AreafixReplyClass::rescan;
  // This wording is settled by its fixed phrases alone and never reaches the rules below. Removal
  // is tested before addition, so a body with both gives remove.
  if (b.contains(u"changes in topology")) {
    if (hasRescanEchoLine(cut)) return AreafixReplyClass::rescan;
    if (b.contains(u"has been removed")) return AreafixReplyClass::remove;
    if (b.contains(u"has been added")) return AreafixReplyClass::add;
    if (b.contains(u"is not active")) return AreafixReplyClass::remove;
    if (b.contains(u"is already active")) return AreafixReplyClass::add;
    return AreafixReplyClass::unknown;
  }
  const AreafixReplyClass command = classifyCommandResult(cut);
  if (command != AreafixReplyClass::unknown) {
    // Listing rows can look like command verdicts, so a subject that names a listing overrides
    // them. The body rules are not asked here; they count only when no command class was found.
    if (c.query.subjectMatches(s)) return AreafixReplyClass::query;
    if (c.unlinked.subjectMatches(s)) return AreafixReplyClass::unlinked;
    if (c.list.subjectMatches(s)) return AreafixReplyClass::list;
    return command;
  }
  if (c.query.matches(s, b)) return AreafixReplyClass::query;
  if (c.unlinked.matches(s, b)) return AreafixReplyClass::unlinked;
  if (c.list.matches(s, b)) return AreafixReplyClass::list;
  return AreafixReplyClass::unknown;
}

AreafixReplyClass AreafixDialectRegistry::classifyReply(const AreafixDialect& dialect,
                                                        const QString& subject,
                                                        const QString& body) const {
  const AreafixReplyClass g = _generic->classify(subject, body);
  // Compared by address, so the generic dialect is not run a second time on the same reply.
  if (&dialect == _generic.get()) return g;
  const AreafixReplyClass d = dialect.classify(subject, body);
  // The dialect's own rules only fill the gap: where both give a class and they differ, the
  // generic one stands.
  if (g == AreafixReplyClass::unknown && d != g) return d;
  return g;
}

}  // namespace lw
