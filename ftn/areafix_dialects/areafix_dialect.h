// Areafix dialects: the compiled form of a dialect profile (parser settings, classification
// rules, identity clues), the registry of the built-in dialects, sender recognition and the
// resolution of the dialect that wrote a reply.
//
// The building blocks that only this subsystem uses live in namespace lw::areafix.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <memory>
#include <optional>

#include "core/runtime/json.h"
#include "ftn/areafix_dialects/areafix_profile_table.h"
#include "ftn/areafix_dialects/areafix_reply.h"
#include "ftn/areafix_dialects/areafix_status.h"

namespace lw {

// What the reply reader knows about a reply: the sender, subject, first PID/TID/Via kludge
// values, the tearline and the uplink's packet product code(s).
class AreafixReplyIdentity {
 public:
  AreafixReplyIdentity(QString fromName = {}, QString subject = {}, QString pid = {},
                       QString tid = {}, QString via = {}, QString tearline = {},
                       QStringList productCodes = {})
      : _fromName(std::move(fromName)),
        _subject(std::move(subject)),
        _pid(std::move(pid)),
        _tid(std::move(tid)),
        _via(std::move(via)),
        _tearline(std::move(tearline)),
        _productCodes(std::move(productCodes)) {}

  const QString& fromName() const { return _fromName; }
  const QString& subject() const { return _subject; }
  const QString& pid() const { return _pid; }
  const QString& tid() const { return _tid; }
  const QString& via() const { return _via; }
  const QString& tearline() const { return _tearline; }
  const QStringList& productCodes() const { return _productCodes; }

  AreafixReplyIdentity copyWith(std::optional<QString> fromName = std::nullopt,
                                std::optional<QString> subject = std::nullopt,
                                std::optional<QString> pid = std::nullopt,
                                std::optional<QString> tid = std::nullopt,
                                std::optional<QString> via = std::nullopt,
                                std::optional<QString> tearline = std::nullopt,
                                std::optional<QStringList> productCodes = std::nullopt) const;

  // A packet product code as the reply's code list: none, 0 and 0xFE give no code; any other
  // value its upper-case hexadecimal form padded to four digits.
  static QStringList codesFrom(std::optional<quint32> productCode);

  bool operator==(const AreafixReplyIdentity& other) const = default;

 private:
  QString _fromName;
  QString _subject;
  QString _pid;
  QString _tid;
  QString _via;
  QString _tearline;
  QStringList _productCodes;
};

size_t qHash(const AreafixReplyIdentity& identity, size_t seed = 0);

namespace areafix {

// The recognizer names, in their built-in order.
const QStringList& recognizerNames();

struct PrefixVerdict {
  QString text;  // lower case, not trimmed
  AreafixAreaStatus status = AreafixAreaStatus::unknown;
  bool operator==(const PrefixVerdict&) const = default;
};

struct SentenceVerdict {
  QString prefix;  // trimmed, lower case, never empty
  QString suffix;  // trimmed, lower case, may be empty
  bool suffixAnywhere = false;
  bool leadAddress = false;
  bool rescan = false;
  AreafixAreaStatus status = AreafixAreaStatus::unknown;
  bool operator==(const SentenceVerdict&) const = default;
};

struct ResultSection {
  QString text;  // trimmed, lower case
  AreafixAreaStatus status = AreafixAreaStatus::unknown;
  bool operator==(const ResultSection&) const = default;
};

struct ListingSection {
  QString text;  // trimmed, lower case
  bool skip = false;
  bool operator==(const ListingSection&) const = default;
};

// How the lines of a reply are read. Built by buildParserConfig and read-only afterwards.
struct ParserConfig {
  QStringList noisePrefixes;
  QStringList errorPrefixes;
  QStringList errorContains;
  QSet<QString> columnHeaders;        // lower case, white space collapsed
  QSet<QString> reservedPctCommands;  // trimmed, upper case
  QHash<char16_t, AreafixAreaStatus> glyphs;
  QHash<QString, AreafixAreaStatus> flagWords;      // keys trimmed, case kept
  QHash<QString, AreafixAreaStatus> statusWords;    // keys trimmed, lower case
  QHash<QString, AreafixAreaStatus> bracketStatus;  // keys trimmed, lower case
  QHash<QString, AreafixAreaStatus> exactVerdicts;  // keys trimmed, lower case
  QSet<char16_t> fidogateMarks;
  QList<PrefixVerdict> prefixVerdicts;
  QList<SentenceVerdict> sentenceVerdicts;
  QList<ResultSection> resultSections;
  QList<ListingSection> listingSections;
  std::array<QSet<char16_t>, 4> huskyColumns;
  char16_t huskyActiveChar = 0;  // 0: none
  bool huskyOldColumns = false;
  QString originalEchoPrefix;
  QStringList originalEchoPrefixes;
  QString uplinkAvailPrefix;
  QStringList uplinkAvailPrefixes;
  QString greetingPrefix;
  QString signatureExact;
  QStringList bareListingHeaders;
  QStringList emptyListingMarkers;
  QString commandEchoPrefix;
  QString commandPrefix;
  QString resultPrefix;
  bool commandClassFromSentence = false;
  int descContinuationIndent = 0;  // 0: off
  QStringList ladder;              // recognizer names, in the order they are tried

  // Fails with a StateError naming the first problem.
  void validate() const;

  // Line recognition: the first entry that a ladder recognizer finds in the line, with the
  // recognizer's name. `raw` keeps the line's leading blanks, `text` is the trimmed line.
  struct Recognized {
    AreafixEntry entry;
    QString kind;
  };
  std::optional<Recognized> recognize(const QString& raw, const QString& text, bool ownListing,
                                      bool listing, std::optional<AreafixAreaStatus> resultStatus,
                                      const ListingSection* section) const;
  // The first sentence verdict that the text is, with the entry it names.
  std::optional<std::pair<AreafixEntry, SentenceVerdict>> matchSentenceVerdict(
      const QString& text) const;
  // One recognizer by name (husky_flag_column at four columns, then two when the old form is
  // on); none for a name that is no recognizer.
  std::optional<AreafixEntry> recognizeAs(const QString& kind, const QString& raw,
                                          const QString& text, bool ownListing,
                                          std::optional<AreafixAreaStatus> resultStatus,
                                          const ListingSection* section) const;
  // The husky flag row reading at n = 4 or n = 2 flag columns.
  std::optional<AreafixEntry> parseHuskyFlagLineAt(const QString& raw, int n) const;
  // (status, detail) after dot fill and bracket status are taken out of the detail.
  std::pair<AreafixAreaStatus, QString> refineStatus(AreafixAreaStatus status,
                                                     const QString& detail) const;
  std::optional<std::pair<AreafixAreaStatus, QString>> extractBracketStatus(
      const QString& text) const;
  bool isBracketStatusToken(const QString& token) const;

  // Reading a whole reply. Never fails.
  AreafixParseResult parseReply(const QString& body, AreafixReplyClass replyClass) const;
  // The status that robot verdict words give ("Not found." rejected, "Added" subscribed).
  std::optional<AreafixAreaStatus> verdictStatus(const QString& text) const;
  // Whether a row recognizer of the ladder accepts the raw line (such a line is never noise).
  bool matchesStructuralRow(const QString& raw, const ListingSection* section) const;
  // The body up to the line where the robot starts to quote the request.
  QString stripEchoedOriginal(const QString& body) const;
};

// The profile's "parser" object, or an empty object when there is none.
const Json& parserSpecOf(const Json& profile);
// Builds a profile's parser settings over its parent's (none for the base profile).
ParserConfig buildParserConfig(const Json& parserSpec, const ParserConfig* parent);

// One class's subject and body rules, all lower case.
struct ClassRules {
  QStringList subjectContains;
  QStringList subjectNotContains;
  QStringList bodyContains;
  QStringList bodyNotContains;

  void mergeFrom(const ClassRules& other);
  // On lower-case texts.
  bool subjectMatches(const QString& subject) const;
  bool matches(const QString& subject, const QString& body) const;
  // Appends the lists of a JSON rule object (nothing for a null pointer).
  void mergeSpec(const Json* spec, const QString& path = {});
};

struct ClassifyConfig {
  ClassRules help;
  ClassRules query;
  ClassRules list;
  ClassRules unlinked;
};

// The profile's "classify" object, or an empty object when there is none.
const Json& classifyMapOf(const Json& profile);
ClassifyConfig buildClassifyConfig(const Json& classifySpec, const ClassifyConfig* parent);

// The identity clues of one profile (nothing is inherited).
struct IdentityMatch {
  bool hasAreafixKind = false;
  QStringList pidSubstrings;
  QStringList tidSubstrings;
  QStringList tearlineSubstrings;
  QStringList viaSubstrings;
  QStringList productCodes;  // trimmed, upper case
  QStringList subjectPatterns;
  QStringList identityTokens;          // upper case
  QList<QStringList> identityPhrases;  // upper-case words
  QStringList gateTokens;              // upper case
  QList<QStringList> gatePhrases;      // upper-case words

  static IdentityMatch fromSpec(const Json& profile);
  bool matches(const AreafixReplyIdentity& identity) const;
};

// A status word: the four names, trimmed and in any case; "" is unknown. Any other word fails
// with the FormatError "unknown parser status \"<word>\"".
AreafixAreaStatus statusFromString(QStringView word);

// Splits at runs of white space (U+FEFF is not white space here); empty parts are dropped.
QStringList fields(QStringView text);
// The fields joined by single spaces.
QString collapseSpaces(QStringView text);

// Shapes of area tags and addresses.
bool isHuskyTag(QStringView t);
bool isTagShape(QStringView t);
bool isBareTagShape(QStringView t);
bool looksLikeFtnAddress(QStringView t);
bool isFtnAddressToken(QStringView t);
bool isAllDigits(QStringView t);
bool isBracketGroup(QStringView t);
bool isKBWeekToken(QStringView t);
QString stripTrailingDots(QStringView t);
QString stripDotFill(QStringView t);
QString stripFSC0057Option(const QString& tag);

// Reply-parsing helpers.
// The count a line (lower case) claims: "totally 12 areas", "15 echo areas"; none otherwise.
std::optional<qint64> parseAreaCountClaim(const QString& low);
// The area a command line names ("+AREA", "-AREA,R=5"); none for "%" commands.
std::optional<QString> blockCommandTag(const QString& command);
// "<lead> <digits> <tail>" somewhere in the text.
bool rescanAckCount(const QString& text, const QString& lead, const QString& tail);

// Sender-name test against robot names (tokens) and multi-word robot names (phrases).
bool matchesBotName(const QString& name, const QStringList& tokens,
                    const QList<QStringList>& phrases);
// The upper-case words of a name, stripped of surrounding brackets, quotes and punctuation.
QStringList botTokens(const QString& name);
bool containsTokenRun(const QStringList& words, const QStringList& phrase);
// Whether the lower-cased text contains one of the trimmed, non-empty, lower-cased entries.
bool containsAnyFold(const QString& text, const QStringList& entries);

}  // namespace areafix

// One built dialect. Immutable.
class AreafixDialect {
 public:
  AreafixDialect(QString name, areafix::ParserConfig parserConfig,
                 areafix::ClassifyConfig classifyConfig, areafix::IdentityMatch identity)
      : _name(std::move(name)),
        _parserConfig(std::move(parserConfig)),
        _classifyConfig(std::move(classifyConfig)),
        _identity(std::move(identity)) {}

  const QString& name() const { return _name; }
  const areafix::ParserConfig& parserConfig() const { return _parserConfig; }
  const areafix::ClassifyConfig& classifyConfig() const { return _classifyConfig; }
  const areafix::IdentityMatch& identity() const { return _identity; }

  AreafixParseResult parseListReply(
      const QString& body, AreafixReplyClass replyClass = AreafixReplyClass::unknown) const {
    return _parserConfig.parseReply(body, replyClass);
  }
  // A command answer: entries whose detail is a verdict take its status and lose the detail.
  AreafixParseResult parseCommandReply(const QString& body) const;
  std::optional<AreafixAreaStatus> verdictStatus(const QString& text) const {
    return _parserConfig.verdictStatus(text);
  }
  // The reply's class by this dialect's rules alone.
  AreafixReplyClass classify(const QString& subject, const QString& body) const;
  // add, remove, rescan or unknown, from the verdicts the body holds.
  AreafixReplyClass classifyCommandResult(const QString& body) const;

 private:
  QString _name;
  areafix::ParserConfig _parserConfig;
  areafix::ClassifyConfig _classifyConfig;
  areafix::IdentityMatch _identity;
};

// The dialects by name. Immutable once assembled; safe to share between threads.
class AreafixDialectRegistry {
 public:
  // The built-in registry, assembled on first use; a failed assembly fails that call.
  static const AreafixDialectRegistry& builtin();
  // Assembles a registry from a table of profile texts; fails on the first bad profile.
  static AreafixDialectRegistry assemble(const AreafixProfileTable& table);

  const AreafixDialect& generic() const { return *_generic; }
  // The dialect of that name, or null.
  const AreafixDialect* operator[](const QString& name) const;
  const QHash<QString, std::shared_ptr<const AreafixDialect>>& dialects() const {
    return _dialects;
  }
  // Every name: the others in code-unit order, then "generic".
  const QStringList& order() const { return _order; }

  // Whether a sender name is an areafix robot's.
  bool matchesBotName(const QString& name) const;
  // The dialect that wrote a reply; the generic one when nothing ties it to another.
  const AreafixDialect& resolve(const AreafixReplyIdentity& identity) const;
  // The generic class, unless it is unknown and the dialect names another.
  AreafixReplyClass classifyReply(const AreafixDialect& dialect, const QString& subject,
                                  const QString& body) const;

 private:
  AreafixDialectRegistry() = default;

  QHash<QString, std::shared_ptr<const AreafixDialect>> _dialects;
  std::shared_ptr<const AreafixDialect> _generic;
  QStringList _order;
};

}  // namespace lw
