/*
 * Turns a table of JSON profiles into dialects, which describe how AreaFix robots word their
 * replies, and picks the dialect for a given reply. The generic profile is built first; the others
 * start from copies of its parser and classification settings and add their own, while identity
 * data is not inherited. A clash or a wrong kind throws, so a bad profile stops the whole
 * assembly. At lookup, texts in the reply are tried against the dialects in a fixed order, then
 * product codes, and the generic dialect is the last resort.
 */
#include "ftn/areafix_dialects/areafix_dialect.h"

#include <QHashFunctions>

#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace areafix_dialect_detail {

using areafix::ParserConfig;

// Passes the length along, so a zero character inside the string does not cut it short.
QString fromStd(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Builds the dotted path shown in error messages: "parser" and "glyphs" give "parser.glyphs", and
// an empty path gives the key alone.
QString joinPath(const QString& path, const char* key) {
  return path.isEmpty() ? QString::fromLatin1(key) : path + u'.' + QString::fromLatin1(key);
}

// Never returns, so code after a failed check needs no branch of its own and may read the value as
// the expected kind.
[[noreturn]] void kindError(const QString& path, const char* expected, const Json& got) {
  throw TypeError(QStringLiteral("%1: expected %2, got %3")
                      .arg(path, QString::fromLatin1(expected), jsonKindName(got)));
}

// A static object, so the references that parserSpecOf and classifyMapOf return stay valid after
// the call.
const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// The member, or null when the object does not have it.
const Json* member(const Json& object, const char* key) {
  // The result points into `object` and is good only while that object lives unchanged. A member
  // written as JSON null is still present: it gives a pointer, and the kind checks then refuse it.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void requireObject(const Json& value, const QString& path) {
  if (!value.is_object()) kindError(path, "an object", value);
}

// Null means only that the key is absent; a value of another kind throws.
const Json* objectAt(const Json& object, const char* key, const QString& path) {
  const Json* value = member(object, key);
  if (value && !value->is_object()) kindError(joinPath(path, key), "an object", *value);
  return value;
}

QString stringValue(const Json& value, const QString& path) {
  if (!value.is_string()) kindError(path, "a string", value);
  return fromStd(value.get_ref<const std::string&>());
}

std::optional<QString> optionalStringAt(const Json& object, const char* key, const QString& path) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  return stringValue(*value, joinPath(path, key));
}

// An absent key and an empty string look the same to the caller, and the settings below take both
// as "not set".
QString stringAt(const Json& object, const char* key, const QString& path) {
  return optionalStringAt(object, key, path).value_or(QString());
}

// An absent key gives an empty list. One item of another kind refuses the whole list, and the
// error names the list, not the item's position.
QStringList stringListAt(const Json& object, const char* key, const QString& path) {
  const Json* value = member(object, key);
  if (!value) return {};
  const QString where = joinPath(path, key);
  if (!value->is_array()) kindError(where, "a list of strings", *value);
  QStringList out;
  out.reserve(static_cast<qsizetype>(value->size()));
  for (const Json& item : *value) {
    if (!item.is_string()) kindError(where, "a list of strings", item);
    out << fromStd(item.get_ref<const std::string&>());
  }
  return out;
}

std::optional<bool> optionalBoolAt(const Json& object, const char* key, const QString& path) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) kindError(joinPath(path, key), "a boolean", *value);
  return value->get<bool>();
}

// Absent means false, so a caller cannot tell a written false from a missing key.
bool boolAt(const Json& object, const char* key, const QString& path) {
  return optionalBoolAt(object, key, path).value_or(false);
}

int intAt(const Json& object, const char* key, const QString& path) {
  const Json* value = member(object, key);
  if (!value) return 0;
  // Unsigned values are tested in their own type first: one above the signed 64-bit range would
  // turn negative if read as qint64 and could then pass. For instance 2147483648, one above
  // INT_MAX, is refused here, and a floating-point value fails both branches.
  const bool fits = value->is_number_unsigned()
                        ? value->get<quint64>() <= quint64(INT_MAX)
                        : value->is_number_integer() && value->get<qint64>() >= INT_MIN &&
                              value->get<qint64>() <= INT_MAX;
  if (!fits) kindError(joinPath(path, key), "an integer", *value);
  return static_cast<int>(value->get<qint64>());
}

// Two errors can come out of this: a TypeError for a value that is no string, and the FormatError
// of statusFromString for a word it does not know.
AreafixAreaStatus statusValue(const Json& value, const QString& path) {
  return areafix::statusFromString(stringValue(value, path));
}

// A verdict or section has no default status: leaving it out is an error, whereas the written word
// "unknown" is accepted.
AreafixAreaStatus requiredStatusAt(const Json& object, const QString& path) {
  const Json* value = member(object, "status");
  if (!value) throw TypeError(QStringLiteral("%1: missing status").arg(path));
  return statusValue(*value, path + QStringLiteral(".status"));
}

// Each item of a list of objects.
template <typename F>
void forEachObject(const Json& spec, const char* key, const QString& path, F&& f) {
  const Json* value = member(spec, key);
  if (!value) return;
  const QString where = joinPath(path, key);
  if (!value->is_array()) kindError(where, "a list of objects", *value);
  for (const Json& item : *value) {
    if (!item.is_object()) kindError(where, "a list of objects", item);
    // The callback gets the path of the list without an index, so a bad field is reported as, say,
    // "parser.prefix_verdicts.text" whichever item it is in.
    f(item, where);
  }
}

// Adds the entries of a word -> status map; a key already mapped to another status is refused.
void mergeStatusMap(QHash<QString, AreafixAreaStatus>& map, const Json& spec, const char* key,
                    const QString& path, bool lowerKeys) {
  const Json* value = objectAt(spec, key, path);
  if (!value) return;
  const QString where = joinPath(path, key);
  for (auto it = value->begin(); it != value->end(); ++it) {
    const QString written = fromStd(it.key());
    QString word = trimText(written);
    // With folding, "Linked" and "linked" are one key and must agree on the status.
    if (lowerKeys) word = word.toLower();
    const AreafixAreaStatus status = statusValue(it.value(), where + u'.' + written);
    const auto old = map.constFind(word);
    // The map already holds the parent's words. Repeating one with the same status is harmless,
    // but if the parent maps "linked" to subscribed, a child that maps it to rejected is refused.
    if (old != map.constEnd() && *old != status) {
      throw StateError(
          QStringLiteral("%1 \"%2\" redefined from %3 to %4")
              .arg(QString::fromLatin1(key), written, valueName(*old), valueName(status)));
    }
    map.insert(word, status);
  }
}

// Adds behind what the list already holds, so inherited entries stay in front. Spaces at the ends
// and duplicates are kept.
void appendLower(QStringList& to, const Json& spec, const char* key, const QString& path) {
  for (const QString& s : stringListAt(spec, key, path)) to << s.toLower();
}

// U+FEFF counts as white space in ECMAScript but does not separate fields here; it stays part of
// the field it stands in.
bool isWhiteSpaceField(char16_t c) {
  return c != 0xFEFF && isEcmaWhiteSpace(c);
}

// Tells whether the columns were configured at all: the default is four empty sets, and one filled
// set is enough.
bool anyNonEmpty(const std::array<QSet<char16_t>, 4>& columns) {
  return std::any_of(columns.begin(), columns.end(), [](const auto& s) { return !s.isEmpty(); });
}

// Upper case because the names and codes they are compared with are raised as well. Blank items
// are dropped; a token with an inner space stays whole and can match only a whole name.
QStringList upperTokens(const QStringList& list) {
  QStringList out;
  for (const QString& s : list) {
    const QString t = trimText(s).toUpper();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// Splits each phrase into the words that containsTokenRun expects: "Area  Manager" becomes
// {"AREA", "MANAGER"}. A blank phrase is dropped.
QList<QStringList> upperPhrases(const QStringList& list) {
  QList<QStringList> out;
  for (const QString& s : list) {
    QStringList words = areafix::fields(s.toUpper());
    if (!words.isEmpty()) out << words;
  }
  return out;
}

}  // namespace areafix_dialect_detail
}  // namespace

// ---------------------------------------------------------------------------------------------
// AreafixReplyIdentity

AreafixReplyIdentity AreafixReplyIdentity::copyWith(
    std::optional<QString> fromName, std::optional<QString> subject, std::optional<QString> pid,
    std::optional<QString> tid, std::optional<QString> via, std::optional<QString> tearline,
    std::optional<QStringList> productCodes) const {
  // An absent argument keeps the old value, while an empty string or list that is passed replaces
  // it. That is how a field can be cleared.
  return AreafixReplyIdentity(fromName.value_or(_fromName), subject.value_or(_subject),
                              pid.value_or(_pid), tid.value_or(_tid), via.value_or(_via),
                              tearline.value_or(_tearline), productCodes.value_or(_productCodes));
}

// Writes the code as at least four upper-case hex digits, the form resolve compares: 31 gives
// "001F". No code, zero and 254 ("00FE") give an empty list, so they never choose a dialect.
QStringList AreafixReplyIdentity::codesFrom(std::optional<quint32> productCode) {
  if (!productCode || *productCode == 0) return {};
  const QString code = QString::number(*productCode, 16).toUpper().rightJustified(4, u'0');
  if (code == u"00FE") return {};
  return {code};
}

// Equal identities must hash alike, so a field that equality does not compare must not be added
// here.
size_t qHash(const AreafixReplyIdentity& identity, size_t seed) {
  return qHashMulti(seed, identity.fromName(), identity.subject(), identity.pid(), identity.tid(),
                    identity.via(), identity.tearline(), identity.productCodes());
}

namespace areafix {

// The closed set of names that `ladder` and `drop_recognizers` may use; a new recognizer has to be
// entered here or its profile is refused. Only membership is tested in this code, and the order
// comes from the profile's ladder.
const QStringList& recognizerNames() {
  static const QStringList names{QStringLiteral("husky_flag_column"),
                                 QStringLiteral("soaron_flag_column"),
                                 QStringLiteral("sentence_verdict"),
                                 QStringLiteral("fidogate_colon"),
                                 QStringLiteral("flag_word"),
                                 QStringLiteral("partoss"),
                                 QStringLiteral("glyph"),
                                 QStringLiteral("verdict_first"),
                                 QStringLiteral("bare_tag"),
                                 QStringLiteral("fmail_column"),
                                 QStringLiteral("mbse_flag_column"),
                                 QStringLiteral("section_row"),
                                 QStringLiteral("group_glyph_row"),
                                 QStringLiteral("crashmail_column"),
                                 QStringLiteral("bbbs_row")};
  return names;
}

// ---------------------------------------------------------------------------------------------
// Text helpers

AreafixAreaStatus statusFromString(QStringView word) {
  // Case and outer spaces do not matter, so " Subscribed " is accepted. An empty word counts as
  // unknown, but any other word throws, so a misspelt status cannot pass as unknown.
  const QString w = trimText(word).toLower();
  if (w.isEmpty() || w == u"unknown") return AreafixAreaStatus::unknown;
  if (w == u"subscribed") return AreafixAreaStatus::subscribed;
  if (w == u"available") return AreafixAreaStatus::available;
  if (w == u"rejected") return AreafixAreaStatus::rejected;
  throw FormatError(QStringLiteral("unknown parser status \"%1\"").arg(w), word.toString());
}

QStringList fields(QStringView text) {
  using namespace areafix_dialect_detail;
  QStringList out;
  // -1 means that no field is open. In " a  bc" the field "a" opens at 1 and is closed by the
  // space at 2, the space at 3 closes nothing, and "bc" opens at 4.
  qsizetype start = -1;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (isWhiteSpaceField(text[i].unicode())) {
      if (start >= 0) out << text.mid(start, i - start).toString();
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  // The last field has no white space after it to close it, so it is added here.
  if (start >= 0) out << text.mid(start).toString();
  return out;
}

// Also drops white space at both ends: "  Area   Status " becomes "Area Status".
QString collapseSpaces(QStringView text) {
  return fields(text).join(u' ');
}

// Strips punctuation from the ends of each word only: "(Areafix), hub!" gives "AREAFIX" and "HUB",
// while "area-fix" keeps its hyphen. A word made up of these marks alone disappears.
QStringList botTokens(const QString& name) {
  static const QString strip = QStringLiteral("()[]{}<>.,:;!?\"'");
  QStringList out;
  for (const QString& part : fields(name.toUpper())) {
    qsizetype begin = 0;
    qsizetype end = part.size();
    while (begin < end && strip.contains(part[begin])) ++begin;
    while (end > begin && strip.contains(part[end - 1])) --end;
    if (end > begin) out << part.mid(begin, end - begin);
  }
  return out;
}

bool containsTokenRun(const QStringList& words, const QStringList& phrase) {
  // An empty phrase would otherwise match at the first position of any name.
  if (phrase.isEmpty() || phrase.size() > words.size()) return false;
  // The words must be adjacent and in order. For {"THE", "AREA", "MANAGER"} and {"AREA",
  // "MANAGER"}, start 0 fails on the first word and start 1 matches; it is also the last start
  // that leaves room for two words.
  for (qsizetype start = 0; start + phrase.size() <= words.size(); ++start) {
    bool all = true;
    for (qsizetype k = 0; k < phrase.size() && all; ++k) all = words[start + k] == phrase[k];
    if (all) return true;
  }
  return false;
}

// Tokens and phrases must already be in upper case, as IdentityMatch::fromSpec stores them,
// because only the name is raised here.
bool matchesBotName(const QString& name, const QStringList& tokens,
                    const QList<QStringList>& phrases) {
  const QString whole = trimText(name).toUpper();
  if (whole.isEmpty()) return false;
  // The whole name is tried before it is split: a token with an inner space or with outer
  // punctuation could not match any single stripped word.
  if (tokens.contains(whole)) return true;
  const QStringList words = botTokens(name);
  for (const QString& w : words) {
    if (tokens.contains(w)) return true;
  }
  for (const QStringList& phrase : phrases) {
    if (containsTokenRun(words, phrase)) return true;
  }
  return false;
}

// Looks for plain substrings, not words, and ignores case. Empty text matches nothing.
bool containsAnyFold(const QString& text, const QStringList& entries) {
  if (text.isEmpty() || entries.isEmpty()) return false;
  const QString low = text.toLower();
  for (const QString& entry : entries) {
    const QString e = trimText(entry);
    // Every string contains the empty string, so a blank entry would make any reply match.
    if (e.isEmpty()) continue;
    if (low.contains(e.toLower())) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Parser settings

const Json& parserSpecOf(const Json& profile) {
  using namespace areafix_dialect_detail;
  // The reference may point into `profile`, which must then outlive its use.
  const Json* spec = objectAt(profile, "parser", {});
  return spec ? *spec : emptyObject();
}

// Starts from a copy of the parent and lays the profile's own settings over it. Lists and maps
// grow, flags can only be turned on, and a single value the parent has set may be repeated but not
// changed. Rules that span several settings are not checked here: the caller runs validate() on
// the result.
ParserConfig buildParserConfig(const Json& spec, const ParserConfig* parent) {
  using namespace areafix_dialect_detail;
  const QString path = QStringLiteral("parser");
  requireObject(spec, path);
  const bool child = parent != nullptr;
  ParserConfig c = child ? *parent : ParserConfig{};

  appendLower(c.noisePrefixes, spec, "noise_prefixes", path);
  appendLower(c.errorPrefixes, spec, "error_prefixes", path);
  appendLower(c.errorContains, spec, "error_contains", path);
  appendLower(c.bareListingHeaders, spec, "bare_listing_headers", path);
  appendLower(c.emptyListingMarkers, spec, "empty_listing_markers", path);
  appendLower(c.uplinkAvailPrefixes, spec, "uplink_avail_prefixes", path);
  appendLower(c.originalEchoPrefixes, spec, "original_echo_prefixes", path);

  const bool oldColumns = boolAt(spec, "husky_old_columns", path);
  const bool fromSentence = boolAt(spec, "command_class_from_sentence", path);
  // Joined by "or", so a child that writes false does not switch off what its parent switched on.
  c.huskyOldColumns = c.huskyOldColumns || oldColumns;
  c.commandClassFromSentence = c.commandClassFromSentence || fromSentence;

  const QStringList drops = stringListAt(spec, "drop_recognizers", path);
  for (const QString& name : drops) {
    // A misspelt name would otherwise remove nothing and go unnoticed.
    if (!recognizerNames().contains(name))
      throw StateError(QStringLiteral("drop_recognizers names unknown kind \"%1\"").arg(name));
  }
  // Removing comes before appending, so a child can move an inherited recognizer to the end: from
  // {glyph, bare_tag}, dropping glyph and adding it again gives {bare_tag, glyph}. Appended names
  // are checked later, by validate().
  if (!drops.isEmpty()) c.ladder.removeIf([&](const QString& n) { return drops.contains(n); });
  c.ladder << stringListAt(spec, "ladder", path);

  // Spacing is evened out and case folded, so headers that differ only in these become one set
  // entry.
  for (const QString& s : stringListAt(spec, "column_headers", path))
    c.columnHeaders.insert(collapseSpaces(s.toLower()));
  for (const QString& s : stringListAt(spec, "reserved_pct_commands", path))
    c.reservedPctCommands.insert(trimText(s).toUpper());

  if (const Json* glyphs = objectAt(spec, "glyphs", path)) {
    for (auto it = glyphs->begin(); it != glyphs->end(); ++it) {
      const QString key = fromStd(it.key());
      // The length is in UTF-16 units, so a character that needs a surrogate pair has size 2 and
      // is refused.
      if (key.size() != 1)
        throw StateError(QStringLiteral("glyph key \"%1\" must be one char").arg(key));
      const AreafixAreaStatus status =
          statusValue(it.value(), path + QStringLiteral(".glyphs.") + key);
      const auto old = c.glyphs.constFind(key[0].unicode());
      // A glyph may be repeated with its inherited status but not changed here; a change has to go
      // through "glyph_overrides".
      if (old != c.glyphs.constEnd() && *old != status) {
        throw StateError(QStringLiteral("glyph \"%1\" redefined from %2 to %3")
                             .arg(key, valueName(*old), valueName(status)));
      }
      c.glyphs.insert(key[0].unicode(), status);
    }
  }
  // Runs after "glyphs" and inserts without comparing, so an override replaces both the inherited
  // status and one set just above.
  if (const Json* overrides = objectAt(spec, "glyph_overrides", path)) {
    for (auto it = overrides->begin(); it != overrides->end(); ++it) {
      const QString key = fromStd(it.key());
      if (key.size() != 1)
        throw StateError(
            QStringLiteral("glyph override key \"%1\" must be a single byte").arg(key));
      c.glyphs.insert(key[0].unicode(),
                      statusValue(it.value(), path + QStringLiteral(".glyph_overrides.") + key));
    }
  }

  // Flag words keep their case, so "S" and "s" can have different statuses; the keys of the three
  // maps below are lowered.
  mergeStatusMap(c.flagWords, spec, "flag_words", path, false);
  mergeStatusMap(c.statusWords, spec, "status_words", path, true);
  mergeStatusMap(c.bracketStatus, spec, "bracket_status", path, true);
  mergeStatusMap(c.exactVerdicts, spec, "exact_verdicts", path, true);

  // The string is a set of marks, one per UTF-16 unit, added to the inherited ones.
  for (QChar ch : stringAt(spec, "fidogate_marks", path)) c.fidogateMarks.insert(ch.unicode());

  forEachObject(spec, "prefix_verdicts", path, [&](const Json& o, const QString& where) {
    PrefixVerdict v;
    // Lowered but not trimmed, unlike the texts of the verdicts and sections below: a space at the
    // end of this prefix is part of it.
    v.text = stringAt(o, "text", where).toLower();
    v.status = requiredStatusAt(o, where);
    c.prefixVerdicts << v;
  });
  forEachObject(spec, "sentence_verdicts", path, [&](const Json& o, const QString& where) {
    SentenceVerdict v;
    v.prefix = trimText(stringAt(o, "prefix", where)).toLower();
    v.suffix = trimText(stringAt(o, "suffix", where)).toLower();
    v.suffixAnywhere = boolAt(o, "suffix_anywhere", where);
    v.leadAddress = boolAt(o, "lead_address", where);
    v.rescan = boolAt(o, "rescan", where);
    v.status = requiredStatusAt(o, where);
    // Also catches an absent or blank prefix, since both end up empty after the reading and
    // trimming above.
    if (v.prefix.isEmpty())
      throw StateError(QStringLiteral("sentence verdict needs a non-empty prefix"));
    // A suffix that may stand anywhere would, if empty, be found in any sentence.
    if (v.suffixAnywhere && v.suffix.isEmpty())
      throw StateError(QStringLiteral("sentence verdict suffix_anywhere needs a suffix"));
    c.sentenceVerdicts << v;
  });
  forEachObject(spec, "result_sections", path, [&](const Json& o, const QString& where) {
    ResultSection s;
    s.text = trimText(stringAt(o, "text", where)).toLower();
    s.status = requiredStatusAt(o, where);
    if (s.text.isEmpty()) throw StateError(QStringLiteral("result section needs a non-empty text"));
    c.resultSections << s;
  });
  forEachObject(spec, "listing_sections", path, [&](const Json& o, const QString& where) {
    ListingSection s;
    s.text = trimText(stringAt(o, "text", where)).toLower();
    s.skip = boolAt(o, "skip", where);
    if (s.text.isEmpty())
      throw StateError(QStringLiteral("listing section needs a non-empty text"));
    c.listingSections << s;
  });

  // An absent or empty list leaves the inherited columns alone. Otherwise there must be four
  // strings, and the position in the list tells which column a set belongs to.
  const QStringList columns = stringListAt(spec, "husky_columns", path);
  if (!columns.isEmpty()) {
    if (columns.size() != 4)
      throw StateError(QStringLiteral("husky_columns must list exactly 4 column charsets"));
    std::array<QSet<char16_t>, 4> sets;
    for (int i = 0; i < 4; ++i) {
      for (QChar ch : columns[i]) sets[i].insert(ch.unicode());
    }
    // Sets are compared, so a child may repeat the parent's columns with the characters in another
    // order.
    if (child && anyNonEmpty(parent->huskyColumns) && sets != parent->huskyColumns)
      throw StateError(QStringLiteral("a child profile may not redefine husky_columns"));
    c.huskyColumns = sets;
  }

  const QString active = stringAt(spec, "husky_active_char", path);
  // Zero in the configuration means "not set", so a child may supply the character when the parent
  // has none, or repeat the same one.
  if (!active.isEmpty()) {
    if (active.size() != 1)
      throw StateError(QStringLiteral("husky_active_char must be a single char"));
    if (child && parent->huskyActiveChar != 0 && parent->huskyActiveChar != active[0].unicode())
      throw StateError(QStringLiteral("a child profile may not redefine husky_active_char"));
    c.huskyActiveChar = active[0].unicode();
  }

  // Pairs each key with the member it fills, so that one loop applies the same rule to these seven
  // texts.
  const std::pair<const char*, QString ParserConfig::*> scalars[] = {
      {"original_echo_prefix", &ParserConfig::originalEchoPrefix},
      {"uplink_avail_prefix", &ParserConfig::uplinkAvailPrefix},
      {"greeting_prefix", &ParserConfig::greetingPrefix},
      {"signature_exact", &ParserConfig::signatureExact},
      {"command_echo_prefix", &ParserConfig::commandEchoPrefix},
      {"command_prefix", &ParserConfig::commandPrefix},
      {"result_prefix", &ParserConfig::resultPrefix},
  };
  for (const auto& [key, field] : scalars) {
    const QString value = stringAt(spec, key, path);
    if (value.isEmpty()) continue;
    const QString low = value.toLower();
    // Refers into the copy, which at this point still holds the parent's value. With "From:" in
    // the parent, stored as "from:", a child may write "FROM:", since both are compared in lower
    // case.
    const QString& inherited = c.*field;
    if (child && !inherited.isEmpty() && inherited != low)
      throw StateError(
          QStringLiteral("a child profile may not redefine %1").arg(QString::fromLatin1(key)));
    c.*field = low;
  }

  const int indent = intAt(spec, "desc_continuation_indent", path);
  if (indent < 0)
    throw StateError(
        QStringLiteral("desc_continuation_indent must be positive, got %1").arg(indent));
  // Zero stands for "not set" here too: a child cannot put an inherited indent back to 0, and
  // writing 0 changes nothing.
  if (indent != 0) {
    if (child && parent->descContinuationIndent != 0 && parent->descContinuationIndent != indent)
      throw StateError(QStringLiteral("a child profile may not redefine desc_continuation_indent"));
    c.descContinuationIndent = indent;
  }
  return c;
}

// Meant for the merged settings, not for a child's own part: the ladder may come from the parent
// and the data a recognizer needs from the child, or the other way round. The first rule broken
// throws.
void ParserConfig::validate() const {
  using namespace areafix_dialect_detail;
  if (ladder.isEmpty()) throw StateError(QStringLiteral("parser ladder is empty"));
  for (const QString& name : ladder) {
    if (!recognizerNames().contains(name))
      throw StateError(QStringLiteral("unknown recognizer kind \"%1\"").arg(name));
  }
  const auto has = [&](const char* name) { return ladder.contains(QLatin1String(name)); };
  if (has("sentence_verdict") && sentenceVerdicts.isEmpty())
    throw StateError(QStringLiteral("sentence_verdict recognizer needs sentence_verdicts"));
  if (has("bbbs_row") && listingSections.isEmpty())
    throw StateError(QStringLiteral("bbbs_row recognizer needs listing_sections"));
  // This check comes before the two on section_row, which may therefore test command_prefix alone
  // and know that result_prefix agrees.
  if (commandPrefix.isEmpty() != resultPrefix.isEmpty())
    throw StateError(QStringLiteral("command_prefix and result_prefix must be set together"));
  if (has("section_row") && commandPrefix.isEmpty())
    throw StateError(
        QStringLiteral("section_row recognizer needs command_prefix and result_prefix"));
  // The reverse of the check above: the recognizer needs the prefixes, and the prefixes need the
  // recognizer.
  if (!commandPrefix.isEmpty() && !has("section_row"))
    throw StateError(QStringLiteral(
        "a block grammar (command_prefix) needs the section_row recognizer in its ladder"));
  if (has("husky_flag_column")) {
    if (!anyNonEmpty(huskyColumns))
      throw StateError(QStringLiteral("husky_flag_column recognizer needs husky_columns"));
    if (huskyActiveChar == 0)
      throw StateError(QStringLiteral("husky_flag_column recognizer needs husky_active_char"));
  }
}

// ---------------------------------------------------------------------------------------------
// Classification rules

void ClassRules::mergeFrom(const ClassRules& other) {
  // Appends without removing duplicates. Rules only grow, so a child cannot take back one of its
  // parent's.
  subjectContains << other.subjectContains;
  subjectNotContains << other.subjectNotContains;
  bodyContains << other.bodyContains;
  bodyNotContains << other.bodyNotContains;
}

void ClassRules::mergeSpec(const Json* spec, const QString& path) {
  using namespace areafix_dialect_detail;
  // Null stands for a class the profile does not mention; the inherited rules then stay as they
  // are.
  if (!spec) return;
  requireObject(*spec, path);
  appendLower(subjectContains, *spec, "subject_contains", path);
  appendLower(subjectNotContains, *spec, "subject_not_contains", path);
  appendLower(bodyContains, *spec, "body_contains", path);
  appendLower(bodyNotContains, *spec, "body_not_contains", path);
}

const Json& classifyMapOf(const Json& profile) {
  using namespace areafix_dialect_detail;
  const Json* spec = objectAt(profile, "classify", {});
  return spec ? *spec : emptyObject();
}

// Takes the parent's rules first and then adds the profile's own, for each of the four classes. An
// absent class adds nothing, but one that is not an object throws.
ClassifyConfig buildClassifyConfig(const Json& spec, const ClassifyConfig* parent) {
  using namespace areafix_dialect_detail;
  const QString path = QStringLiteral("classify");
  requireObject(spec, path);
  ClassifyConfig c;
  if (parent) {
    c.help.mergeFrom(parent->help);
    c.query.mergeFrom(parent->query);
    c.list.mergeFrom(parent->list);
    c.unlinked.mergeFrom(parent->unlinked);
  }
  c.help.mergeSpec(member(spec, "help"), path + QStringLiteral(".help"));
  c.query.mergeSpec(member(spec, "query"), path + QStringLiteral(".query"));
  c.list.mergeSpec(member(spec, "list"), path + QStringLiteral(".list"));
  c.unlinked.mergeSpec(member(spec, "unlinked"), path + QStringLiteral(".unlinked"));
  return c;
}

// ---------------------------------------------------------------------------------------------
// Identity

IdentityMatch IdentityMatch::fromSpec(const Json& profile) {
  using namespace areafix_dialect_detail;
  requireObject(profile, QStringLiteral("profile"));
  IdentityMatch m;
  if (const Json* match = objectAt(profile, "match", {})) {
    const QString path = QStringLiteral("match");
    // Kept as written, because containsAnyFold ignores case and trims the entries at matching
    // time. Product codes are compared exactly, so they are brought to upper case here.
    m.pidSubstrings = stringListAt(*match, "pid_substrings", path);
    m.tidSubstrings = stringListAt(*match, "tid_substrings", path);
    m.tearlineSubstrings = stringListAt(*match, "tearline_substrings", path);
    m.viaSubstrings = stringListAt(*match, "via_substrings", path);
    m.productCodes = upperTokens(stringListAt(*match, "product_codes", path));
  }
  const Json* kinds = objectAt(profile, "kinds", {});
  const Json* areafix = kinds ? objectAt(*kinds, "areafix", QStringLiteral("kinds")) : nullptr;
  // The presence of the object is what counts, even when it is empty. Without it the registry
  // passes the dialect over, both when it tests bot names and when it resolves a reply.
  m.hasAreafixKind = areafix != nullptr;
  if (areafix) {
    const QString path = QStringLiteral("kinds.areafix");
    if (const Json* identity = objectAt(*areafix, "identity", path)) {
      const QString where = path + QStringLiteral(".identity");
      // The identity lists choose between dialects in matches(), while the gate lists below only
      // answer whether a sender's name is a robot's at all. A profile can fill either without the
      // other.
      m.identityTokens = upperTokens(stringListAt(*identity, "tokens", where));
      m.identityPhrases = upperPhrases(stringListAt(*identity, "phrases", where));
      m.subjectPatterns = stringListAt(*identity, "subject_patterns", where);
    }
    if (const Json* gate = objectAt(*areafix, "gate", path)) {
      const QString where = path + QStringLiteral(".gate");
      m.gateTokens = upperTokens(stringListAt(*gate, "tokens", where));
      m.gatePhrases = upperPhrases(stringListAt(*gate, "phrases", where));
    }
  }
  return m;
}

// One hit is enough; the tests run from the program's own marks to the subject and last the
// sender's name.
bool IdentityMatch::matches(const AreafixReplyIdentity& r) const {
  if (containsAnyFold(r.pid(), pidSubstrings)) return true;
  if (containsAnyFold(r.tid(), tidSubstrings)) return true;
  if (containsAnyFold(r.tearline(), tearlineSubstrings)) return true;
  // The via text counts only when pid, tid and tearline are all empty. A reply with an unfamiliar
  // tearline is therefore not matched by its via text, though the subject and the name are still
  // tried.
  if (r.pid().isEmpty() && r.tid().isEmpty() && r.tearline().isEmpty() &&
      containsAnyFold(r.via(), viaSubstrings))
    return true;
  if (containsAnyFold(r.subject(), subjectPatterns)) return true;
  if (r.fromName().isEmpty()) return false;
  if (!identityTokens.isEmpty() || !identityPhrases.isEmpty())
    return matchesBotName(r.fromName(), identityTokens, identityPhrases);
  return false;
}

}  // namespace areafix

// ---------------------------------------------------------------------------------------------
// Registry

namespace {
namespace areafix_dialect_detail {

// `parent` is null only for the generic profile. The configurations are copied from the parent, so
// the new dialect does not depend on its lifetime for them.
std::shared_ptr<const AreafixDialect> buildDialect(const QString& name, const Json& profile,
                                                   const AreafixDialect* parent) {
  areafix::ParserConfig parser = areafix::buildParserConfig(
      areafix::parserSpecOf(profile), parent ? &parent->parserConfig() : nullptr);
  // Checked after merging and before the settings are moved into the dialect, so no dialect is
  // made from a ladder that lacks its data.
  parser.validate();
  areafix::ClassifyConfig classify = areafix::buildClassifyConfig(
      areafix::classifyMapOf(profile), parent ? &parent->classifyConfig() : nullptr);
  optionalStringAt(profile, "display_name", {});  // checked for its kind, not kept
  areafix::IdentityMatch identity = areafix::IdentityMatch::fromSpec(profile);
  return std::make_shared<const AreafixDialect>(name, std::move(parser), std::move(classify),
                                                std::move(identity));
}

}  // namespace areafix_dialect_detail
}  // namespace

const AreafixDialectRegistry& AreafixDialectRegistry::builtin() {
  // Built on the first call, and only once even when several threads ask. If the assembly throws,
  // nothing is kept and the next call tries again.
  static const AreafixDialectRegistry registry = assemble(builtinAreafixProfileTable());
  return registry;
}

AreafixDialectRegistry AreafixDialectRegistry::assemble(const AreafixProfileTable& table) {
  using namespace areafix_dialect_detail;
  const QString genericName = QStringLiteral("generic");

  // The whole table is decoded first, because the generic profile may stand anywhere in it and
  // must be built before its children.
  QList<std::pair<QString, Json>> decoded;
  decoded.reserve(table.size());
  for (const auto& [key, text] : table) {
    Json profile = parseJson(text);
    requireObject(profile, QStringLiteral("profile %1").arg(key));
    decoded.append({key, std::move(profile)});
  }

  // The generic profile is found by its table key, while the loop below registers the others under
  // their "name" member.
  const auto genericEntry = std::find_if(decoded.cbegin(), decoded.cend(),
                                         [&](const auto& e) { return e.first == genericName; });
  if (genericEntry == decoded.cend())
    throw StateError(QStringLiteral("builtin profile table has no generic profile"));

  AreafixDialectRegistry registry;
  registry._generic = buildDialect(genericName, genericEntry->second, nullptr);
  registry._dialects.insert(genericName, registry._generic);

  for (const auto& [key, profile] : decoded) {
    const Json* nameValue = member(profile, "name");
    if (!nameValue) throw TypeError(QStringLiteral("profile %1: missing name").arg(key));
    const QString name = stringValue(*nameValue, QStringLiteral("name"));
    // Already built above, as the parent of the rest.
    if (name == genericName) continue;
    const std::optional<QString> extends = optionalStringAt(profile, "extends", {});
    const bool standalone = boolAt(profile, "standalone", {});
    if (standalone)
      throw StateError(QStringLiteral("builtin %1 declares standalone: unsupported").arg(name));
    // Leaving out "extends" means the same as naming generic: there is one level of inheritance
    // and no other parent.
    if (extends && *extends != genericName) {
      throw StateError(
          QStringLiteral("builtin %1 extends unsupported parent %2").arg(name, *extends));
    }
    registry._dialects.insert(name, buildDialect(name, profile, registry._generic.get()));
  }

  // The hash gives its keys in no fixed order. Sorting makes the first match in resolve the same
  // on each run.
  QStringList order = registry._dialects.keys();
  std::sort(order.begin(), order.end(), [&](const QString& a, const QString& b) {
    const bool ag = a == genericName;
    const bool bg = b == genericName;
    // Exactly one of the two is generic here, and the other goes first. So {"zeta", "generic",
    // "alpha"} becomes alpha, zeta, generic.
    if (ag != bg) return bg;
    return a < b;
  });
  registry._order = order;
  return registry;
}

// Null for an unknown name. The registry shares ownership of the dialect, so the plain pointer
// must not be deleted or outlive it.
const AreafixDialect* AreafixDialectRegistry::operator[](const QString& name) const {
  const auto it = _dialects.constFind(name);
  return it == _dialects.constEnd() ? nullptr : it->get();
}

// Asks the gate lists of the dialects that have an areafix kind, generic included; one hit is
// enough. This tells that the sender is a robot, not which dialect it speaks.
bool AreafixDialectRegistry::matchesBotName(const QString& name) const {
  for (const QString& n : _order) {
    const areafix::IdentityMatch& id = _dialects.value(n)->identity();
    if (!id.hasAreafixKind) continue;
    if (areafix::matchesBotName(name, id.gateTokens, id.gatePhrases)) return true;
  }
  return false;
}

// Works in two passes over the specific dialects: text evidence first, then product codes if no
// text matched. The result is a reference to a dialect held by the registry, so it must not
// outlive it.
const AreafixDialect& AreafixDialectRegistry::resolve(const AreafixReplyIdentity& identity) const {
  QList<const AreafixDialect*> candidates;
  for (const QString& n : _order) {
    // Generic is the fallback and takes no part in the matching.
    if (n == u"generic") continue;
    const AreafixDialect* d = _dialects.value(n).get();
    if (d->identity().hasAreafixKind) candidates << d;
  }
  // The first match in name order wins, even if a later dialect would match too.
  for (const AreafixDialect* d : candidates) {
    if (d->identity().matches(identity)) return *d;
  }
  if (identity.productCodes().isEmpty()) return *_generic;

  QSet<QString> replyCodes;
  // The codes may come from elsewhere than codesFrom, so they are trimmed and raised again, and
  // "00FE" is left out here too.
  for (const QString& code : identity.productCodes()) {
    const QString c = trimText(code).toUpper();
    if (c.isEmpty() || c == u"00FE") continue;
    replyCodes.insert(c);
  }
  // Counts how many dialects claim a code. The set makes a dialect that lists the same code twice
  // count once, so it does not spoil its own claim.
  QHash<QString, int> claims;
  for (const AreafixDialect* d : candidates) {
    const QStringList& codes = d->identity().productCodes;
    for (const QString& c : QSet<QString>(codes.begin(), codes.end())) ++claims[c];
  }
  for (const AreafixDialect* d : candidates) {
    for (const QString& c : d->identity().productCodes) {
      // Only a code with a single claimant decides. If two dialects list "00AB", its count is 2
      // and it points to neither; "00CD", listed by one alone, picks that one.
      if (replyCodes.contains(c) && claims.value(c) == 1) return *d;
    }
  }
  return *_generic;
}

}  // namespace lw
