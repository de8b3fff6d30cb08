/*
 * Checks how AreaFix profiles, written as JSON, become dialects: a profile's parser section is
 * merged onto its parent's configuration, validated, and assembled into a registry that recognises
 * robot names and picks the dialect of a reply. Merging and validating are separate steps, so a
 * merge test may hold a configuration that validation would refuse. child() runs the merge alone
 * on a JSON snippet, while tableWith() feeds whole profiles to the registry's assembly. Many tests
 * are tables of input and expected outcome, where failure() turns a thrown error into a string
 * that names its kind. The tests share one built-in registry and only read it.
 */
#include <QSet>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "ftn/areafix_dialects/areafix_dialect.h"

namespace lw {
namespace {
namespace areafix_dialect_test {

using areafix::ParserConfig;

const AreafixDialectRegistry& reg() {
  return AreafixDialectRegistry::builtin();
}
// The reference points into the shared registry and is the default parent in child(). A merge that
// altered its parent would therefore change what later tests see.
const ParserConfig& genericParser() {
  return reg().generic().parserConfig();
}

// Empty parts are dropped, so "" gives an empty list, which is how a row says that a profile has
// no product codes. Blanks around the commas would be kept as part of the entries.
QStringList split(const char* commaList) {
  return QString::fromUtf8(commaList).split(u',', Qt::SkipEmptyParts);
}

Json json(const char* text) {
  return parseJson(QString::fromUtf8(text));
}

// With nullptr as parent the result holds just what the snippet sets, as for a base profile.
// validate() is not called, so an empty ladder or an unknown recognizer name gets through here;
// errors of the merge itself reach the caller.
ParserConfig child(const char* parserJson, const ParserConfig* parent = &genericParser()) {
  return areafix::buildParserConfig(json(parserJson), parent);
}

// The message of the error that `f` throws, prefixed by its kind; "ok" when nothing is thrown.
template <typename F>
QString failure(F&& f) {
  // Handlers are tried from the top, so the general one for Error has to stay last; above the
  // others it could take their errors and report the wrong kind.
  try {
    f();
  } catch (const FormatError& e) {
    return u"format: "_qs + e.message();
  } catch (const StateError& e) {
    return u"state: "_qs + e.message();
  } catch (const TypeError& e) {
    // A type error is cut at its first colon, which leaves the path of the offending value. A row
    // can then expect "type: parser.glyphs" without spelling out the rest of the message.
    return u"type: "_qs + e.message().section(u':', 0, 0);
  } catch (const Error& e) {
    return u"other: "_qs + e.message();
  }
  return u"ok"_qs;
}

// Searches by exact name and gives an empty string for an unknown one. The callers ask for names
// that they expect in the built-in table.
QString profileText(const QString& name) {
  for (const auto& [key, text] : builtinAreafixProfileTable()) {
    if (key == name) return text;
  }
  return {};
}

// A table with the built-in generic profile and the given extra profiles.
AreafixProfileTable tableWith(const QList<std::pair<const char*, const char*>>& extra) {
  // The generic profile is put in first because assemble() refuses a table without one, as
  // AssemblyFailures shows.
  AreafixProfileTable table{{u"generic"_qs, profileText(u"generic"_qs)}};
  for (const auto& [key, text] : extra)
    table.append({QString::fromUtf8(key), QString::fromUtf8(text)});
  return table;
}

// ---------------------------------------------------------------------------------------------

TEST(AreafixProfiles, AllBuiltInTextsDecodeBuildAndValidate) {
  const AreafixProfileTable& table = builtinAreafixProfileTable();
  // 28 is generic plus the 27 profiles that have a row in the next test. Adding a profile means
  // changing the counts in both tests and giving it a row there.
  ASSERT_EQ(table.size(), 28);
  int integrated = 0;
  // The generic configuration is built again from its text, without a parent, instead of being
  // taken from the registry. The other profiles are then merged onto this copy, so each text goes
  // through decoding, merging and validation here.
  const ParserConfig generic = areafix::buildParserConfig(
      areafix::parserSpecOf(parseJson(profileText(u"generic"_qs))), nullptr);
  EXPECT_EQ(failure([&] { generic.validate(); }), u"ok");
  for (const auto& [key, text] : table) {
    SCOPED_TRACE(key.toStdString());
    const Json profile = parseJson(text);
    ASSERT_TRUE(profile.is_object());
    EXPECT_EQ(jsonToString(profile.at("name")), key);
    if (key != u"generic") {
      EXPECT_EQ(jsonToString(profile.at("extends")), u"generic");
    }
    // A profile without the field counts as not integrated. contains() is asked first because at()
    // throws on a missing key.
    if (profile.contains("integrated") && profile.at("integrated").get<bool>()) ++integrated;
    // Before C++20 a lambda cannot capture a structured binding by name, hence the capture that
    // declares a new reference called key. The same form returns in later table loops.
    EXPECT_EQ(failure([&, &key = key] {
                areafix::buildParserConfig(areafix::parserSpecOf(profile),
                                           key == u"generic" ? nullptr : &generic)
                    .validate();
              }),
              u"ok");
    ASSERT_NE(reg()[key], nullptr);
    EXPECT_EQ(reg()[key]->name(), key);
  }
  EXPECT_EQ(integrated, 16);
  EXPECT_EQ(reg().dialects().size(), 28);
  // Looking up an unknown name gives null, unlike resolve(), which falls back to the generic
  // dialect.
  EXPECT_EQ(reg()[u"nosuch"_qs], nullptr);
}

TEST(AreafixProfiles, KindsProductCodesAndEffectiveLadders) {
  // The generic ladder in its order. A profile that neither drops nor adds recognizers ends up
  // with exactly this list.
  const char* g =
      "husky_flag_column,soaron_flag_column,fidogate_colon,flag_word,partoss,glyph,"
      "verdict_first,bare_tag";
  struct Row {
    const char* name;
    const char* kinds;
    const char* codes;
    QString ladder;
  };
  // Gives the generic ladder with names added at the end. The argument needs its leading comma, as
  // in ",section_row", because the whole string is split at commas when it is compared.
  const auto gl = [&](const char* extra = "") {
    return QString::fromUtf8(g) + QString::fromUtf8(extra);
  };
  // The ladders are those after the merge with generic. Where sentence_verdict stands before
  // bare_tag, as for sqafix, appending alone could not give the order, since generic already has
  // bare_tag: it has to be dropped and added again.
  const QList<Row> rows{
      {"aleximail", "areafix", "00A4", gl()},
      {"bbbs", "areafix", "01FF,0110", u"bbbs_row,sentence_verdict"_qs},
      {"beemail", "areafix", "04FF",
       u"husky_flag_column,soaron_flag_column,fidogate_colon,flag_word,partoss,group_glyph_row"_qs},
      {"binktermphp", "areafix", "", gl()},
      {"chaosfix", "filefix", "", gl()},
      {"crashmail", "areafix", "", u"crashmail_column"_qs},
      {"dbridge", "areafix,filefix", "001A", gl()},
      {"fastecho", "areafix", "00AF", u"fmail_column"_qs},
      {"fastfix", "filefix", "", gl()},
      {"fidogate", "areafix,filefix", "00FE", gl()},
      {"fmail", "areafix", "0081", u"fmail_column"_qs},
      {"gecho", "areafix", "0061", u"sentence_verdict,glyph,bare_tag"_qs},
      {"hpt-husky", "areafix,filefix", "10FF", u"husky_flag_column,glyph"_qs},
      {"jnode", "areafix,filefix", "19FF", gl()},
      {"mbse", "areafix", "11FF", u"mbse_flag_column,sentence_verdict"_qs},
      {"mystic", "areafix,filefix", "FEFE", u"section_row"_qs},
      {"partoss", "areafix", "",
       u"husky_flag_column,soaron_flag_column,fidogate_colon,flag_word,partoss,glyph,verdict_first,"
       "sentence_verdict"_qs},
      {"raecho", "areafix", "008C", gl()},
      {"raid", "filefix", "",
       u"husky_flag_column,soaron_flag_column,flag_word,partoss,glyph,verdict_first,bare_tag"_qs},
      {"sbbsecho", "areafix", "12FF", gl()},
      {"soaron", "areafix", "", gl(",sentence_verdict")},
      {"sqaem", "areafix", "", gl()},
      {"sqafix", "areafix", "",
       u"husky_flag_column,soaron_flag_column,fidogate_colon,flag_word,partoss,glyph,"
       "sentence_verdict,bare_tag"_qs},
      {"tosscan", "areafix", "003F",
       u"husky_flag_column,soaron_flag_column,fidogate_colon,flag_word,partoss,glyph,"
       "sentence_verdict,bare_tag"_qs},
      {"watergate", "areafix", "", gl(",section_row")},
      {"wildmail", "areafix", "0091", gl()},
      {"wmail", "areafix", "", gl()},
  };
  ASSERT_EQ(rows.size(), 27);
  for (const Row& row : rows) {
    const QString name = QString::fromUtf8(row.name);
    SCOPED_TRACE(row.name);
    const AreafixDialect* d = reg()[name];
    ASSERT_NE(d, nullptr);
    // The kinds are read from the JSON text and not from the dialect, so they are an independent
    // check on hasAreafixKind. That flag is false for the three rows that list filefix alone:
    // chaosfix, fastfix and raid.
    QStringList kinds;
    const Json profile = parseJson(profileText(name));
    for (const auto& [k, v] : profile.at("kinds").items()) kinds << QString::fromStdString(k);
    EXPECT_EQ(kinds, split(row.kinds));
    EXPECT_EQ(d->identity().hasAreafixKind, kinds.contains(u"areafix"));
    EXPECT_EQ(d->identity().productCodes, split(row.codes));
    EXPECT_EQ(d->parserConfig().ladder, row.ladder.split(u','));
  }
  EXPECT_EQ(reg().generic().parserConfig().ladder, split(g));
}

TEST(AreafixProfiles, TranscriptionIsExact) {
  const ParserConfig& g = genericParser();
  // These sizes are exact, so a lost entry shows up even where no text is compared. Any entry
  // added to the generic profile needs its number changed here.
  EXPECT_EQ(g.noisePrefixes.size(), 50);
  EXPECT_EQ(g.errorPrefixes.size(), 16);
  EXPECT_EQ(g.columnHeaders.size(), 6);
  EXPECT_EQ(g.reservedPctCommands.size(), 13);
  EXPECT_EQ(g.exactVerdicts.size(), 29);
  EXPECT_EQ(g.flagWords.size(), 18);
  // Text and status are joined as "text=status" so that one comparison covers content and order.
  // Splitting the expected string at commas works because no verdict text contains one.
  QStringList verdicts;
  for (const auto& v : g.prefixVerdicts) verdicts << v.text + u'=' + valueName(v.status);
  EXPECT_EQ(verdicts,
            split("access denied=rejected,no such area=rejected,no such echo=rejected,"
                  "not found=rejected,you don't have access=rejected,you have been banned=rejected,"
                  "unknown area=rejected,you are not allowed to detach=subscribed,"
                  "already linked=subscribed,already subscribed=subscribed,"
                  "you are already attached=subscribed,has been added=subscribed,"
                  "has been removed=available,is already active=subscribed,"
                  "is not active=available"));
  EXPECT_TRUE(g.noisePrefixes.contains(u"the \u2588"_qs));
  // Flag words keep their case: "l" and "L" are two separate keys among the 18.
  EXPECT_TRUE(g.flagWords.contains(u"l"_qs) && g.flagWords.contains(u"L"_qs));

  // soaron's own entries follow the 16 it inherits from generic, so they stand at 16 and 17.
  const QStringList soaron = reg()[u"soaron"_qs]->parserConfig().errorPrefixes;
  ASSERT_EQ(soaron.size(), 18);
  EXPECT_EQ(soaron[16],
            u"\u043d\u0435\u0438\u0437\u0432\u0435\u0441\u0442\u043d\u044b\u0439 "
            "\u043b\u0438\u043d\u043a \u0438\u043b\u0438 \u043d\u0435\u0432\u0435"
            "\u0440\u043d\u044b\u0439 \u043f\u0430\u0440\u043e\u043b\u044c"_qs);
  EXPECT_EQ(soaron[17], QChar(u'h') + soaron[16].mid(1));  // a Latin h, then the Cyrillic rest
  EXPECT_TRUE(reg()[u"partoss"_qs]->parserConfig().noisePrefixes.contains(
      u"\u043e\u0442\u0432\u0435\u0442 \u043d\u0430 \u0432\u0430\u0448 \u0437\u0430\u043f"
      "\u0440\u043e\u0441"_qs));

  // Leading blanks survive: the husky column texts, mystic's and watergate's result prefixes.
  const Json generic = parseJson(profileText(u"generic"_qs));
  EXPECT_EQ(jsonToStringList(generic.at("parser").at("husky_columns")),
            QStringList({u" *"_qs, u" S"_qs, u" RW"_qs, u" M"_qs}));
  // Each column text becomes a set of characters: " RW" turns into blank, R and W, and their order
  // in the text no longer counts. The position in the list still tells the columns apart.
  EXPECT_EQ(g.huskyColumns[0], QSet<char16_t>({u' ', u'*'}));
  EXPECT_EQ(g.huskyColumns[2], QSet<char16_t>({u' ', u'R', u'W'}));
  EXPECT_EQ(g.huskyActiveChar, u'*');
  EXPECT_EQ(reg()[u"mystic"_qs]->parserConfig().resultPrefix, u" result:");
  EXPECT_EQ(reg()[u"watergate"_qs]->parserConfig().resultPrefix, u"  ");
  EXPECT_EQ(reg()[u"watergate"_qs]->parserConfig().commandPrefix, u"--> ");

  // Leading blanks and line ends are part of these texts and have to survive loading. Trimmed, "
  // paused\n" would also match the word in the middle of a sentence and rule out more replies.
  const QStringList gechoNot = reg()[u"gecho"_qs]->classifyConfig().query.bodyNotContains;
  EXPECT_EQ(gechoNot,
            QStringList({u"additions/deletions"_qs, u" connected\n"_qs, u" disconnected\n"_qs,
                         u" is already connected to "_qs, u" is not connected to "_qs,
                         u" not found\n"_qs, u" paused\n"_qs, u" resumed\n"_qs, u"rescan"_qs}));
  EXPECT_TRUE(
      reg()[u"fastfix"_qs]->parserConfig().noisePrefixes.contains(u"\"+\"  you are connected"_qs));
  // The quotation marks and the closing full stop belong to the texts, and the three flags of this
  // entry are all false.
  EXPECT_TRUE(reg()[u"bbbs"_qs]->parserConfig().sentenceVerdicts.contains(
      areafix::SentenceVerdict{u"regexp \""_qs, u"\" didn't match anything."_qs, false, false,
                               false, AreafixAreaStatus::rejected}));
}

TEST(AreafixProfiles, ProfileDetailsThatOtherPartsRelyOn) {
  // The declared return type keeps this a reference; a deduced one would copy the whole
  // configuration at each call. The name has to be that of a built-in profile, because an unknown
  // one gives a null pointer, which is dereferenced here.
  const auto p = [](const char* n) -> const ParserConfig& {
    return reg()[QString::fromUtf8(n)]->parserConfig();
  };
  EXPECT_EQ(p("crashmail").descContinuationIndent, 31);
  EXPECT_EQ(p("fastecho").descContinuationIndent, 40);
  EXPECT_EQ(p("fmail").descContinuationIndent, 26);
  EXPECT_TRUE(p("hpt-husky").huskyOldColumns);
  EXPECT_FALSE(genericParser().huskyOldColumns);
  for (const char* n : {"mbse", "bbbs", "gecho", "tosscan"})
    EXPECT_TRUE(p(n).commandClassFromSentence) << n;
  EXPECT_EQ(p("beemail").commandEchoPrefix, u"=== command:");
  // The same glyph has opposite meanings in the two profiles. A child cannot get this through
  // "glyphs", which refuses a changed status; it takes "glyph_overrides", as
  // StatusMapsAreAddedAndRefuseRedefinition shows.
  EXPECT_EQ(p("chaosfix").glyphs.value(u'+'), AreafixAreaStatus::available);
  EXPECT_EQ(genericParser().glyphs.value(u'+'), AreafixAreaStatus::subscribed);
  // Adding a bool to an int adds 1 for true, so the three sums count the entries that have the
  // flag set.
  int skipped = 0, rescans = 0, leads = 0;
  for (const auto& s : p("bbbs").listingSections) skipped += s.skip;
  for (const auto& v : p("mbse").sentenceVerdicts) rescans += v.rescan;
  for (const auto& v : p("gecho").sentenceVerdicts) leads += v.leadAddress;
  EXPECT_EQ(skipped, 3);
  EXPECT_EQ(rescans, 2);
  EXPECT_EQ(leads, 4);
  // Sentence texts are trimmed: partoss's " added" suffix reads "added".
  EXPECT_EQ(p("partoss").sentenceVerdicts.first().prefix, u"area");
  EXPECT_EQ(p("partoss").sentenceVerdicts.first().suffix, u"added");
  // A phrase is stored as its words in upper case, so a single phrase of two words is a list of
  // two inside the outer list.
  EXPECT_EQ(reg()[u"fmail"_qs]->identity().identityPhrases,
            QList<QStringList>({QStringList({u"FMAIL"_qs, u"AREAMGR"_qs})}));
  EXPECT_EQ(reg().generic().identity().gatePhrases,
            QList<QStringList>({QStringList({u"PARMA"_qs, u"TOSSER"_qs})}));
  EXPECT_EQ(reg().generic().identity().gateTokens.size(), 12);
}

// ---------------------------------------------------------------------------------------------
// Merge rules

TEST(AreafixParserMerge, ListsAreAppendedLowerCased) {
  using Get = std::function<QStringList(const ParserConfig&)>;
  // Each row pairs a JSON key with a getter for the field it fills, so one loop can check seven
  // lists. The last two keys differ by their plural from uplink_avail_prefix and
  // original_echo_prefix, which hold a single value and follow the rules in SetOnceValues.
  const QList<std::pair<const char*, Get>> rows{
      {"noise_prefixes", [](const ParserConfig& c) { return c.noisePrefixes; }},
      {"error_prefixes", [](const ParserConfig& c) { return c.errorPrefixes; }},
      {"error_contains", [](const ParserConfig& c) { return c.errorContains; }},
      {"bare_listing_headers", [](const ParserConfig& c) { return c.bareListingHeaders; }},
      {"empty_listing_markers", [](const ParserConfig& c) { return c.emptyListingMarkers; }},
      {"uplink_avail_prefixes", [](const ParserConfig& c) { return c.uplinkAvailPrefixes; }},
      {"original_echo_prefixes", [](const ParserConfig& c) { return c.originalEchoPrefixes; }},
  };
  for (const auto& [key, get] : rows) {
    SCOPED_TRACE(key);
    const ParserConfig parent =
        child((std::string("{\"") + key + "\": [\" Parent One\"]}").c_str(), nullptr);
    const ParserConfig c =
        child((std::string("{\"") + key + "\": [\"CHILD \", \"x\"]}").c_str(), &parent);
    // The parent's entries come first and the child's follow. Case is folded but blanks stay: "
    // Parent One" becomes " parent one" and "CHILD " becomes "child ".
    EXPECT_EQ(get(c), QStringList({u" parent one"_qs, u"child "_qs, u"x"_qs}));
    EXPECT_EQ(get(parent), QStringList({u" parent one"_qs}));  // the parent is left alone
  }
  // Lists of objects are merged in the same order but normalised in two ways. Prefix verdicts keep
  // their leading blank, so " Has Been Added" becomes " has been added"; the texts of sentence
  // verdicts and of both kinds of section are trimmed as well, so " Connected. " becomes
  // "connected.".
  const ParserConfig parent = child(R"({
    "prefix_verdicts": [{"text": " Has Been Added", "status": "subscribed"}],
    "sentence_verdicts": [{"prefix": " Echo ", "suffix": " Connected. ", "status": "subscribed"}],
    "result_sections": [{"text": " List Of All Areas ", "status": "unknown"}],
    "listing_sections": [{"text": "Areas linked:"}]})",
                                    nullptr);
  // This sentence verdict sets all three flags where the parent's left them out, so the comparison
  // below covers both the false defaults and the values read from JSON.
  const ParserConfig c = child(R"({
    "prefix_verdicts": [{"text": "gone", "status": "available"}],
    "sentence_verdicts": [{"prefix": "area", "suffix": "x", "suffix_anywhere": true,
                           "lead_address": true, "rescan": true, "status": "rejected"}],
    "result_sections": [{"text": "linked", "status": "subscribed"}],
    "listing_sections": [{"text": "files", "skip": true}]})",
                               &parent);
  using areafix::ListingSection;
  using areafix::PrefixVerdict;
  using areafix::ResultSection;
  using areafix::SentenceVerdict;
  const auto S = AreafixAreaStatus::subscribed;
  EXPECT_EQ(c.prefixVerdicts, QList<PrefixVerdict>({{u" has been added"_qs, S},
                                                    {u"gone"_qs, AreafixAreaStatus::available}}));
  EXPECT_EQ(c.sentenceVerdicts,
            QList<SentenceVerdict>(
                {{u"echo"_qs, u"connected."_qs, false, false, false, S},
                 {u"area"_qs, u"x"_qs, true, true, true, AreafixAreaStatus::rejected}}));
  EXPECT_EQ(c.resultSections,
            QList<ResultSection>(
                {{u"list of all areas"_qs, AreafixAreaStatus::unknown}, {u"linked"_qs, S}}));
  EXPECT_EQ(c.listingSections,
            QList<ListingSection>({{u"areas linked:"_qs, false}, {u"files"_qs, true}}));
}

TEST(AreafixParserMerge, SetsAreAdded) {
  // Entries are normalised before they join a set. The header's runs of blanks and tabs shrink to
  // "area name", taking 6 headers to 7. Of the two commands one is new, so 13 becomes 14, and they
  // are stored trimmed in upper case. Each character of fidogate_marks is a mark of its own.
  const ParserConfig c = child(R"({"column_headers": ["  Area \t  Name  "],
    "reserved_pct_commands": [" pwd ", " Avail "], "fidogate_marks": "+P"})");
  EXPECT_EQ(c.columnHeaders.size(), 7);
  EXPECT_TRUE(c.columnHeaders.contains(u"area name"_qs));
  EXPECT_TRUE(c.columnHeaders.contains(u"area: status:"_qs));
  EXPECT_EQ(c.reservedPctCommands.size(), 14);
  EXPECT_TRUE(c.reservedPctCommands.contains(u"AVAIL"_qs));
  EXPECT_EQ(c.fidogateMarks, QSet<char16_t>({u'*', u'P', u'R', u'M', u'-', u'+'}));
}

// A child may add a key or repeat one with the same status, but may not give a known key another
// status; glyph_overrides is the way round that. Keys are compared after normalisation, so " W "
// clashes with generic's "W" and " " with its empty bracket status, while the message quotes the
// key as the child wrote it.
TEST(AreafixParserMerge, StatusMapsAreAddedAndRefuseRedefinition) {
  // {key, json entry, expected outcome}
  const QList<std::tuple<const char*, const char*, const char*>> rows{
      {"glyphs", R"({"=": "subscribed"})", "ok"},
      {"glyphs", R"({"+": "subscribed"})", "ok"},
      {"glyphs", R"({"+": "available"})",
       "state: glyph \"+\" redefined from subscribed to available"},
      {"glyphs", R"({"++": "available"})", "state: glyph key \"++\" must be one char"},
      {"glyph_overrides", R"({"+": "available"})", "ok"},
      {"glyph_overrides", R"({"": "available"})",
       "state: glyph override key \"\" must be a single byte"},
      {"flag_words", R"({"RO": "subscribed"})", "ok"},
      {"flag_words", R"({" W ": "subscribed"})", "ok"},
      {"flag_words", R"({" W ": "available"})",
       "state: flag_words \" W \" redefined from subscribed to available"},
      {"flag_words", R"({"w": "rejected"})",
       "state: flag_words \"w\" redefined from subscribed to rejected"},
      {"status_words", R"({"PASSIVE": "subscribed", "paused": "available"})", "ok"},
      {"status_words", R"({"Unlinked": "rejected"})",
       "state: status_words \"Unlinked\" redefined from available to rejected"},
      {"bracket_status", R"({" ": "unknown"})", "ok"},
      {"bracket_status", R"({"": "subscribed"})",
       "state: bracket_status \"\" redefined from unknown to subscribed"},
      {"exact_verdicts", R"({" Linked ": "subscribed"})", "ok"},
      {"exact_verdicts", R"({"Linked": "available"})",
       "state: exact_verdicts \"Linked\" redefined from subscribed to available"},
      {"exact_verdicts", R"({"linked": "pending"})", "format: unknown parser status \"pending\""},
      {"exact_verdicts", R"({"linked": 1})", "type: parser.exact_verdicts.linked"},
  };
  for (const auto& [key, entry, expected] : rows) {
    SCOPED_TRACE(std::string(key) + " " + entry);
    // Builds a whole parser section from the row: glyphs with {"+": "available"} becomes
    // {"glyphs": {"+": "available"}}.
    const std::string spec = std::string("{\"") + key + "\": " + entry + "}";
    EXPECT_EQ(failure([&] { child(spec.c_str()); }), QString::fromUtf8(expected));
  }
  // The "ok" rows above prove no more than that nothing was thrown, so the effect of an override
  // is checked here by its value.
  EXPECT_EQ(child(R"({"glyph_overrides": {"+": "available"}})").glyphs.value(u'+'),
            AreafixAreaStatus::available);
  // Status words are trimmed and lower-cased, flag words are only trimmed. So " PAUSED " is found
  // as "paused", while " RO " is found as "RO" and not as "ro".
  const ParserConfig c = child(R"({"status_words": {" PAUSED ": "available"},
                                   "flag_words": {" RO ": "rejected"}})");
  EXPECT_EQ(c.statusWords.value(u"paused"_qs), AreafixAreaStatus::available);
  EXPECT_EQ(c.flagWords.value(u"RO"_qs), AreafixAreaStatus::rejected);
  EXPECT_FALSE(c.flagWords.contains(u"ro"_qs));
}

TEST(AreafixParserMerge, SetOnceValues) {
  // Generic leaves these three values unset, so the rows about clashes and repeats need a parent
  // that has them. The prefixes are stored in lower case with their leading blank.
  const ParserConfig withPrefix =
      child(R"({"command_prefix": "Command:", "result_prefix": " Result:",
                                            "desc_continuation_indent": 31})");
  EXPECT_EQ(withPrefix.commandPrefix, u"command:");
  EXPECT_EQ(withPrefix.resultPrefix, u" result:");
  // A child may repeat a set value or leave it empty, with "", 0 or []; another value is refused.
  // Equality is judged after case folding but with blanks kept: "HELLO " repeats generic's "hello
  // ", while " parma tosser" differs from "parma tosser". Malformed values, such as -1, "**" or
  // three columns, get an error of their own. A value the parent lacks, such as
  // command_echo_prefix, can be set freely.
  const QList<std::tuple<const char*, const ParserConfig*, const char*>> rows{
      {R"({"greeting_prefix": "HELLO "})", &genericParser(), "ok"},
      {R"({"greeting_prefix": ""})", &genericParser(), "ok"},
      {R"({"greeting_prefix": "hi "})", &genericParser(),
       "state: a child profile may not redefine greeting_prefix"},
      {R"({"signature_exact": "Parma Tosser"})", &genericParser(), "ok"},
      {R"({"signature_exact": " parma tosser"})", &genericParser(),
       "state: a child profile may not redefine signature_exact"},
      {R"({"original_echo_prefix": "x"})", &genericParser(),
       "state: a child profile may not redefine original_echo_prefix"},
      {R"({"uplink_avail_prefix": "x"})", &genericParser(),
       "state: a child profile may not redefine uplink_avail_prefix"},
      {R"({"command_echo_prefix": "x"})", &genericParser(), "ok"},
      {R"({"command_prefix": "COMMAND:"})", &withPrefix, "ok"},
      {R"({"command_prefix": "--> "})", &withPrefix,
       "state: a child profile may not redefine command_prefix"},
      {R"({"result_prefix": "result:"})", &withPrefix,
       "state: a child profile may not redefine result_prefix"},
      {R"({"desc_continuation_indent": 0})", &withPrefix, "ok"},
      {R"({"desc_continuation_indent": 31})", &withPrefix, "ok"},
      {R"({"desc_continuation_indent": 40})", &withPrefix,
       "state: a child profile may not redefine desc_continuation_indent"},
      {R"({"desc_continuation_indent": -1})", &genericParser(),
       "state: desc_continuation_indent must be positive, got -1"},
      {R"({"desc_continuation_indent": 2.5})", &genericParser(),
       "type: parser.desc_continuation_indent"},
      {R"({"husky_active_char": "*"})", &genericParser(), "ok"},
      {R"({"husky_active_char": "+"})", &genericParser(),
       "state: a child profile may not redefine husky_active_char"},
      {R"({"husky_active_char": "**"})", &genericParser(),
       "state: husky_active_char must be a single char"},
      {R"({"husky_columns": [" *", " S", " RW", " M"]})", &genericParser(), "ok"},
      {R"({"husky_columns": []})", &genericParser(), "ok"},
      {R"({"husky_columns": [" *", " S", " RW"]})", &genericParser(),
       "state: husky_columns must list exactly 4 column charsets"},
      {R"({"husky_columns": [" *", " S", " RW", " X"]})", &genericParser(),
       "state: a child profile may not redefine husky_columns"},
  };
  for (const auto& [spec, parent, expected] : rows) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(failure([&spec = spec, &parent = parent] { child(spec, parent); }),
              QString::fromUtf8(expected));
  }
  // Zero and the empty string mean "not given" and do not clear anything: the parent's 31 and
  // "hello " remain.
  EXPECT_EQ(child(R"({"desc_continuation_indent": 0})", &withPrefix).descContinuationIndent, 31);
  EXPECT_EQ(child(R"({"greeting_prefix": ""})").greetingPrefix, u"hello ");
  // The base profile has no parent to clash with.
  EXPECT_EQ(failure([] { child(R"({"husky_columns": ["a", "b", "c", "d"]})", nullptr); }), u"ok");
  // The count of four columns is checked even when there is no parent.
  EXPECT_EQ(failure([] { child(R"({"husky_columns": ["a", "b", "c"]})", nullptr); }),
            u"state: husky_columns must list exactly 4 column charsets");
}

TEST(AreafixParserMerge, TrueStaysTrue) {
  for (const char* key : {"husky_old_columns", "command_class_from_sentence"}) {
    SCOPED_TRACE(key);
    // key is a pointer to characters, so it is made a std::string first; comparing it directly
    // with the literal would compare addresses.
    const auto flag = [&](const ParserConfig& c) {
      return std::string(key) == "husky_old_columns" ? c.huskyOldColumns
                                                     : c.commandClassFromSentence;
    };
    const ParserConfig on = child((std::string("{\"") + key + "\": true}").c_str(), nullptr);
    const ParserConfig off = child("{}", nullptr);
    EXPECT_TRUE(flag(on));
    EXPECT_FALSE(flag(off));
    // A child can switch a flag on but not off: with an explicit false, or with no word about it,
    // the parent's true stays.
    EXPECT_TRUE(flag(child((std::string("{\"") + key + "\": false}").c_str(), &on)));
    EXPECT_TRUE(flag(child("{}", &on)));
    EXPECT_TRUE(flag(child((std::string("{\"") + key + "\": true}").c_str(), &off)));
  }
}

TEST(AreafixParserMerge, DropRecognizersThenLadder) {
  // The drops are applied to the inherited ladder before the child's own names are appended. In
  // the reverse order glyph and bare_tag, which are in both lists here, would be missing from the
  // result.
  EXPECT_EQ(
      child(R"({"drop_recognizers": ["husky_flag_column", "soaron_flag_column", "fidogate_colon",
                        "flag_word", "partoss", "glyph", "verdict_first", "bare_tag"],
                      "ladder": ["sentence_verdict", "glyph", "bare_tag"]})")
          .ladder,
      split("sentence_verdict,glyph,bare_tag"));
  // bare_tag is dropped and named again just to change its place: it moves from the end of the
  // inherited ladder to behind sentence_verdict.
  EXPECT_EQ(child(R"({"drop_recognizers": ["verdict_first", "bare_tag"],
                      "ladder": ["sentence_verdict", "bare_tag"]})")
                .ladder,
            split("husky_flag_column,soaron_flag_column,fidogate_colon,flag_word,partoss,glyph,"
                  "sentence_verdict,bare_tag"));
  // A dropped name that comes back moves to the end; an appended name is not checked until validate.
  EXPECT_EQ(
      child(
          R"({"drop_recognizers": ["husky_flag_column"], "ladder": ["husky_flag_column", "bogus"]})")
          .ladder,
      split("soaron_flag_column,fidogate_colon,flag_word,partoss,glyph,verdict_first,bare_tag,"
            "husky_flag_column,bogus"));
  // A name to drop is checked during the merge, unlike an appended one. "glyph" is valid, and the
  // error comes from "bogus".
  EXPECT_EQ(failure([] { child(R"({"drop_recognizers": ["glyph", "bogus"]})"); }),
            u"state: drop_recognizers names unknown kind \"bogus\"");
}

TEST(AreafixParserMerge, ObjectEntriesAndKinds) {
  // Texts are trimmed before the test for emptiness, so a blank prefix counts as missing. A
  // missing status is a type error, but an empty one is accepted. JSON types are taken strictly:
  // null does not stand for an absent list, nor 1 for true. The error's path names the list for a
  // bad element and goes down to the field for skip.
  const QList<std::pair<const char*, const char*>> rows{
      {R"({"sentence_verdicts": [{"prefix": "  ", "status": "rejected"}]})",
       "state: sentence verdict needs a non-empty prefix"},
      {R"({"sentence_verdicts": [{"prefix": "a", "suffix_anywhere": true, "status": "rejected"}]})",
       "state: sentence verdict suffix_anywhere needs a suffix"},
      {R"({"sentence_verdicts": [{"prefix": "a"}]})", "type: parser.sentence_verdicts"},
      {R"({"result_sections": [{"text": " ", "status": "subscribed"}]})",
       "state: result section needs a non-empty text"},
      {R"({"result_sections": [{"text": "x"}]})", "type: parser.result_sections"},
      {R"({"listing_sections": [{"skip": true}]})",
       "state: listing section needs a non-empty text"},
      {R"({"prefix_verdicts": [{"text": "x"}]})", "type: parser.prefix_verdicts"},
      {R"({"prefix_verdicts": [{"text": "x", "status": " Subscribed "}]})", "ok"},
      {R"({"prefix_verdicts": [{"text": "x", "status": ""}]})", "ok"},
      {R"({"prefix_verdicts": [{"text": "x", "status": "pending"}]})",
       "format: unknown parser status \"pending\""},
      {R"({"prefix_verdicts": ["x"]})", "type: parser.prefix_verdicts"},
      {R"({"noise_prefixes": 3})", "type: parser.noise_prefixes"},
      {R"({"noise_prefixes": ["a", 3]})", "type: parser.noise_prefixes"},
      {R"({"noise_prefixes": null})", "type: parser.noise_prefixes"},
      {R"({"glyphs": ["+"]})", "type: parser.glyphs"},
      {R"({"husky_old_columns": "yes"})", "type: parser.husky_old_columns"},
      {R"({"greeting_prefix": ["hi"]})", "type: parser.greeting_prefix"},
      {R"({"fidogate_marks": 5})", "type: parser.fidogate_marks"},
      {R"({"listing_sections": [{"text": "x", "skip": 1}]})", "type: parser.listing_sections.skip"},
      {R"(["noise_prefixes"])", "type: parser"},
  };
  for (const auto& [spec, expected] : rows) {
    SCOPED_TRACE(spec);
    EXPECT_EQ(failure([&spec = spec] { child(spec); }), QString::fromUtf8(expected));
  }
  // " Subscribed " only passed without an error above; this shows that it is trimmed and folded to
  // the right status.
  EXPECT_EQ(child(R"({"prefix_verdicts": [{"text": "x", "status": " Subscribed "}]})")
                .prefixVerdicts.last()
                .status,
            AreafixAreaStatus::subscribed);
  EXPECT_EQ(areafix::statusFromString(u"  REJECTED"), AreafixAreaStatus::rejected);
  // An empty status is read as unknown, which is why a verdict with "status": "" builds.
  EXPECT_EQ(areafix::statusFromString(u""), AreafixAreaStatus::unknown);
  // The message quotes the word after trimming and lower-casing, not as it was passed in.
  EXPECT_EQ(failure([] { areafix::statusFromString(u" Pending "); }),
            u"format: unknown parser status \"pending\"");
}

TEST(AreafixParserConfig, ValidateFailures) {
  // A valid ladder has at least one entry, names known recognizers, and finds the settings that
  // each of them needs. command_prefix and result_prefix come as a pair, and the pair and
  // section_row need each other. Empty texts count towards the four husky columns, so three of
  // them and "x" are enough.
  const QList<std::pair<const char*, const char*>> rows{
      {R"({})", "parser ladder is empty"},
      {R"({"ladder": ["glyph", "nope"]})", "unknown recognizer kind \"nope\""},
      {R"({"ladder": ["sentence_verdict"]})",
       "sentence_verdict recognizer needs sentence_verdicts"},
      {R"({"ladder": ["bbbs_row"]})", "bbbs_row recognizer needs listing_sections"},
      {R"({"ladder": ["glyph"], "command_prefix": "command:"})",
       "command_prefix and result_prefix must be set together"},
      {R"({"ladder": ["glyph"], "result_prefix": " result:"})",
       "command_prefix and result_prefix must be set together"},
      {R"({"ladder": ["section_row"]})",
       "section_row recognizer needs command_prefix and result_prefix"},
      {R"({"ladder": ["glyph"], "command_prefix": "c", "result_prefix": "r"})",
       "a block grammar (command_prefix) needs the section_row recognizer in its ladder"},
      {R"({"ladder": ["husky_flag_column"]})", "husky_flag_column recognizer needs husky_columns"},
      {R"({"ladder": ["husky_flag_column"], "husky_columns": ["", "", "", "x"]})",
       "husky_flag_column recognizer needs husky_active_char"},
      {R"({"ladder": ["husky_flag_column"], "husky_columns": ["", "", "", "x"], "husky_active_char": "*"})",
       "ok"},
      {R"({"ladder": ["section_row"], "command_prefix": "c", "result_prefix": "r"})", "ok"},
  };
  for (const auto& [spec, expected] : rows) {
    SCOPED_TRACE(spec);
    // Without a parent, no inherited setting can hide what the row leaves out. The merge runs
    // outside failure(), so an error thrown there fails the test and is not mistaken for a result
    // of validate().
    const ParserConfig c = child(spec, nullptr);
    const QString got = failure([&] { c.validate(); });
    // The rows leave out the "state: " prefix, because each failure expected here is a StateError.
    EXPECT_EQ(got, std::string(expected) == "ok" ? u"ok"_qs
                                                 : u"state: "_qs + QString::fromUtf8(expected));
  }
}

// ---------------------------------------------------------------------------------------------
// Classification rules, identity, text helpers

TEST(AreafixClassify, ChildRulesFollowTheParents) {
  // Classification rules are merged like the parser's lists: the parent's texts stay in front and
  // the child's are added behind them in lower case. fmail shows this with built-in data, and the
  // small JSON below shows it with a single rule.
  const areafix::ClassifyConfig& g = reg().generic().classifyConfig();
  const areafix::ClassifyConfig& fmail = reg()[u"fmail"_qs]->classifyConfig();
  EXPECT_EQ(fmail.help.subjectContains,
            split("information message,help request,fmail areamgr information"));
  EXPECT_EQ(fmail.help.bodyNotContains, split("result of requested mutations"));
  // The first text and the size together show that fmail kept generic's texts and added exactly
  // one.
  EXPECT_EQ(fmail.unlinked.bodyContains.first(), g.unlinked.bodyContains.first());
  EXPECT_EQ(fmail.unlinked.bodyContains.size(), g.unlinked.bodyContains.size() + 1);
  const areafix::ClassifyConfig c = areafix::buildClassifyConfig(
      json(R"({"list": {"subject_contains": ["ABC"], "body_not_contains": ["DEF"]}})"), &g);
  EXPECT_EQ(c.list.subjectContains.last(), u"abc");
  // The first text is inherited from generic and "def" is the child's "DEF". The two are joined in
  // one list, so a child can narrow a rule further but does not lose the parent's exclusions.
  EXPECT_EQ(c.list.bodyNotContains, split("available areas from all uplinks,def"));
  // An empty array is not accepted in place of a rule object. The path in the error grows with the
  // depth: classify.list for the rule, classify.list.body_contains for a field within it.
  EXPECT_EQ(failure([&] { areafix::buildClassifyConfig(json(R"({"list": []})"), &g); }),
            u"type: classify.list");
  EXPECT_EQ(
      failure([&] { areafix::buildClassifyConfig(json(R"({"list": {"body_contains": 1}})"), &g); }),
      u"type: classify.list.body_contains");
}

TEST(AreafixIdentity, FromSpecNormalisesOnlyTheOwnClues) {
  // Tokens, phrases and product codes are trimmed, upper-cased and dropped when blank, and phrases
  // are split into words: "  Big \t Robot " gives BIG and ROBOT. Subject patterns and pid
  // substrings stay exactly as written, blanks included.
  const areafix::IdentityMatch m = areafix::IdentityMatch::fromSpec(json(R"({
    "name": "x",
    "kinds": {"areafix": {"identity": {"tokens": [" robo ", "", "  "],
                                       "phrases": ["  Big \t Robot ", "   "],
                                       "subject_patterns": [" Keep As Is "]},
                          "gate": {"tokens": ["gate"], "phrases": ["Gate Keeper"]}}},
    "match": {"pid_substrings": [" Pid "], "product_codes": [" 00af ", ""]}})"));
  EXPECT_TRUE(m.hasAreafixKind);
  EXPECT_EQ(m.identityTokens, split("ROBO"));
  EXPECT_EQ(m.identityPhrases, QList<QStringList>({split("BIG,ROBOT")}));
  EXPECT_EQ(m.subjectPatterns, QStringList({u" Keep As Is "_qs}));
  EXPECT_EQ(m.pidSubstrings, QStringList({u" Pid "_qs}));
  EXPECT_EQ(m.productCodes, split("00AF"));
  EXPECT_EQ(m.gateTokens, split("GATE"));
  EXPECT_EQ(m.gatePhrases, QList<QStringList>({split("GATE,KEEPER")}));
  const areafix::IdentityMatch filefixOnly = areafix::IdentityMatch::fromSpec(
      json(R"({"kinds": {"filefix": {"identity": {"tokens": ["RAID"]}}}})"));
  // Clues under the filefix kind are not collected, so a profile with that kind alone has no
  // tokens by which a robot could be recognised.
  EXPECT_FALSE(filefixOnly.hasAreafixKind);
  EXPECT_TRUE(filefixOnly.identityTokens.isEmpty());
  EXPECT_EQ(failure([] {
              // A bare string is refused where a list is due; it is not read as a list of one.
              areafix::IdentityMatch::fromSpec(json(R"({"match": {"product_codes": "0081"}})"));
            }),
            u"type: match.product_codes");
}

TEST(AreafixText, FieldsAndCollapseSpaces) {
  // Fields are split at Unicode blanks too, here U+00A0 and U+3000. U+FEFF is not a blank: it
  // stays attached to its word and can even be a field by itself.
  EXPECT_EQ(areafix::fields(u"  a\tb \u00a0c\u3000d  "), split("a,b,c,d"));
  EXPECT_EQ(areafix::fields(u"\ufeffAREA \ufeff x"),
            QStringList({u"\ufeffAREA"_qs, u"\ufeff"_qs, u"x"_qs}));
  EXPECT_TRUE(areafix::fields(u" \t ").isEmpty());
  EXPECT_EQ(areafix::collapseSpaces(u"  Area \t\r\n Status  "), u"Area Status");
  // Punctuation is stripped from the ends of a token but not from within: "(AreaMgr)" gives
  // AREAMGR, while "x.y" keeps its dot as X.Y.
  EXPECT_EQ(areafix::botTokens(u"  (AreaMgr) \"Bot\"! x.y "_qs), split("AREAMGR,BOT,X.Y"));
  // The run has to appear in the given order, and an empty run matches nothing, so a phrase
  // without words cannot select a dialect.
  EXPECT_TRUE(areafix::containsTokenRun(split("A,B,C"), split("B,C")));
  EXPECT_FALSE(areafix::containsTokenRun(split("A,B,C"), split("C,B")));
  EXPECT_FALSE(areafix::containsTokenRun(split("A"), {}));
  // Needles are trimmed and compared without regard to case, so " hpt/ " is found in "xx HPT/lnx".
  // A blank needle is passed over; trimmed to nothing, it would otherwise be found in every text.
  EXPECT_TRUE(areafix::containsAnyFold(u"xx HPT/lnx"_qs, {u"  "_qs, u" hpt/ "_qs}));
  EXPECT_FALSE(areafix::containsAnyFold(u"abc"_qs, {u" "_qs}));
  EXPECT_FALSE(areafix::containsAnyFold(u""_qs, {u"a"_qs}));
}

// ---------------------------------------------------------------------------------------------
// Registry

TEST(AreafixRegistry, AssemblyFailures) {
  // A profile may name generic as its parent or leave the parent out, and "standalone" is accepted
  // when false. Assembly also validates: dropping all eight inherited recognizers brings up the
  // empty ladder error that the merge alone lets pass. The row with [1] shows that a profile which
  // is not an object is reported by its name in the table.
  const QList<std::pair<QList<std::pair<const char*, const char*>>, const char*>> rows{
      {{{"x", R"({"name": "x", "standalone": true})"}},
       "state: builtin x declares standalone: unsupported"},
      {{{"x", R"({"name": "x", "extends": "y"})"}},
       "state: builtin x extends unsupported parent y"},
      {{{"x", R"({"name": "x", "standalone": false, "extends": "generic"})"}}, "ok"},
      {{{"x", R"({"name": "x"})"}}, "ok"},
      {{{"x",
         R"({"name": "x", "parser": {"drop_recognizers": ["husky_flag_column", "soaron_flag_column",
           "fidogate_colon", "flag_word", "partoss", "glyph", "verdict_first", "bare_tag"]}})"}},
       "state: parser ladder is empty"},
      {{{"x", R"({"name": "x", "parser": {"glyphs": {"!": "fine"}}})"}},
       "format: unknown parser status \"fine\""},
      {{{"x", R"({"name": 7})"}}, "type: name"},
      {{{"x", R"({"name": "x", "display_name": 7})"}}, "type: display_name"},
      {{{"x", R"({"name": "x", "classify": []})"}}, "type: classify"},
      {{{"x", R"([1])"}}, "type: profile x"},
  };
  for (const auto& [extra, expected] : rows) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(failure([&extra = extra] { AreafixDialectRegistry::assemble(tableWith(extra)); }),
              QString::fromUtf8(expected));
  }
  // Only the start is compared, since the rest of the message depends on the JSON parser.
  EXPECT_TRUE(failure([] {
                AreafixDialectRegistry::assemble(tableWith({{"x", "{"}}));
              }).startsWith(u"format: Invalid JSON"));
  EXPECT_EQ(failure([] { AreafixDialectRegistry::assemble({}); }),
            u"state: builtin profile table has no generic profile");
}

TEST(AreafixRegistry, OrderAndBotNames) {
  EXPECT_EQ(reg().order(),
            split("aleximail,bbbs,beemail,binktermphp,chaosfix,crashmail,dbridge,fastecho,fastfix,"
                  "fidogate,fmail,gecho,hpt-husky,jnode,mbse,mystic,partoss,raecho,raid,sbbsecho,"
                  "soaron,sqaem,sqafix,tosscan,watergate,wildmail,wmail,generic"));
  // "generic" is last even where it would sort earlier by code units.
  const AreafixDialectRegistry small = AreafixDialectRegistry::assemble(tableWith(
      {{"zz", R"({"name": "zz"})"}, {"Abc", R"({"name": "Abc"})"}, {"g", R"({"name": "g"})"}}));
  // By code units capitals come before small letters, so "Abc" is first; "generic" would otherwise
  // stand between "g" and "zz".
  EXPECT_EQ(small.order(), split("Abc,g,zz,generic"));

  // Names are matched by tokens, so case, brackets, extra blanks and a leading U+FEFF make no
  // difference, and a phrase is also found inside a longer name, as in "The PARMA  tosser here".
  for (const char* yes : {"AreaFix", "areamgr", "(AreaMgr)", "Parma Tosser", "SBBSecho Robot",
                          "Areafix Daemon", " \ufeffsqafix\t", "The PARMA  tosser here"})
    EXPECT_TRUE(reg().matchesBotName(QString::fromUtf8(yes))) << yes;
  // Tokens must match whole and phrases in order: "Area Fix" is two tokens, "BRoboCop2" is not
  // "BRoboCop", and "Tosser Parma" is the phrase reversed. "Raid" is the name of a filefix robot
  // and does not count either.
  for (const char* no :
       {"Area Fix", "SysOp", "", "   ", "FileFix", "Raid", "Tosser Parma", "BRoboCop2"})
    EXPECT_FALSE(reg().matchesBotName(QString::fromUtf8(no))) << no;
}

TEST(AreafixRegistry, CodesFrom) {
  // A code is written as four upper-case hexadecimal digits, the form in which profiles keep
  // theirs, so 0x1A becomes "001A".
  EXPECT_EQ(AreafixReplyIdentity::codesFrom(0x10FF), split("10FF"));
  EXPECT_EQ(AreafixReplyIdentity::codesFrom(0x1A), split("001A"));
  EXPECT_EQ(AreafixReplyIdentity::codesFrom(0xfefe), split("FEFE"));
  // 0xFE and 0 yield no code, just like an absent one. fidogate lists 00FE, but that number cannot
  // select it.
  EXPECT_TRUE(AreafixReplyIdentity::codesFrom(0xFE).isEmpty());
  EXPECT_TRUE(AreafixReplyIdentity::codesFrom(0).isEmpty());
  EXPECT_TRUE(AreafixReplyIdentity::codesFrom(std::nullopt).isEmpty());
}

// The first rows fix the order of the clues. "hpt/lnx 1.9" as pid wins over code 0x0081, which
// belongs to fmail. An unknown pid keeps the CrashMail text from being used, so the result is
// generic; a product code still counts in that case, and adding 0x11FF gives mbse.
TEST(AreafixRegistry, Resolve) {
  using I = AreafixReplyIdentity;
  // Codes can also be given as text, which is trimmed and upper-cased: " 01ff" finds bbbs. " 00fe
  // " is ignored in this form too, and BEEF, which no profile claims, leads to generic.
  const auto codes = [](std::optional<quint32> c) { return I::codesFrom(c); };
  // {identity, expected dialect}
  const QList<std::pair<I, const char*>> rows{
      {I(u"Robot"_qs, u"Re: hi"_qs, u"hpt/lnx 1.9"_qs, {}, {}, {}, codes(0x0081)), "hpt-husky"},
      {I(u"Robot"_qs, u"Re: hi"_qs, {}, {}, {}, u"FMail-W32 2.0"_qs), "fmail"},
      {I({}, {}, {}, {}, u"2:5020/1 CrashMail II 1.6"_qs), "crashmail"},
      {I({}, {}, u"Unknown 1.0"_qs, {}, u"CrashMail II"_qs), "generic"},
      {I({}, {}, {}, {}, u"CrashMail II"_qs, u"--- Unknown"_qs), "generic"},
      {I({}, {}, u"Unknown 1.0"_qs, {}, u"CrashMail II"_qs, {}, codes(0x11FF)), "mbse"},
      {I({}, {}, {}, {}, {}, {}, codes(0x10FF)), "hpt-husky"},
      {I({}, {}, {}, {}, {}, {}, codes(0xFE)), "generic"},
      {I({}, {}, {}, {}, {}, {}, {u" 00fe "_qs}), "generic"},
      {I({}, {}, {}, {}, {}, {}, codes(0)), "generic"},
      {I({}, {}, {}, {}, {}, {}, codes(0x1A)), "dbridge"},
      {I({}, {}, {}, {}, {}, {}, {u" 01ff"_qs}), "bbbs"},
      {I({}, {}, {}, {}, {}, {}, {u"0110"_qs}), "bbbs"},
      {I({}, {}, {}, {}, {}, {}, {u"BEEF"_qs}), "generic"},
      {I(u"Areafix Daemon"_qs), "fidogate"},
      {I(u"BRoboCop"_qs), "bbbs"},
      {I(u"AreaFix"_qs), "generic"},
      {I(u"Sysop"_qs, u"AreaMgr receipt"_qs), "gecho"},
      {I({}, u"Answer on your request"_qs, {}, {}, {}, u"--- FastFIX 1.0"_qs), "generic"},
      {I(u"RAID"_qs, u"Response to remote request"_qs), "generic"},
      {I(u"ChaosFix"_qs, {}, {}, {}, {}, u"ChaosFix 2"_qs), "generic"},
      {I({}, {}, {}, u"Mystic BBS 1.12"_qs), "mystic"},
      {I(u"D'Bridge"_qs), "dbridge"},
  };
  for (const auto& [identity, expected] : rows) {
    SCOPED_TRACE(expected);
    // A reply without a usable clue still gets a dialect, the generic one. "AreaFix" alone ends
    // there because the name does not tell the programs apart, while "Areafix Daemon" points to
    // fidogate.
    EXPECT_EQ(reg().resolve(identity).name(), QString::fromUtf8(expected));
  }
  // order() includes generic, so generic must have the areafix kind as well. The three without it
  // are those whose names and texts in the rows above resolve to generic.
  for (const QString& name : reg().order()) {
    const auto* d = reg()[name];
    EXPECT_EQ(d->identity().hasAreafixKind,
              name != u"fastfix" && name != u"raid" && name != u"chaosfix")
        << name.toStdString();
  }

  // A code that two dialects claim selects neither; a code claimed once still does.
  const AreafixDialectRegistry shared = AreafixDialectRegistry::assemble(tableWith({
      {"a",
       R"({"name": "a", "kinds": {"areafix": {}}, "match": {"product_codes": ["0042", "0042", "0007"]}})"},
      {"b", R"({"name": "b", "kinds": {"areafix": {}}, "match": {"product_codes": ["0042"]}})"},
      {"c", R"({"name": "c", "kinds": {"filefix": {}}, "match": {"product_codes": ["0007"]}})"},
  }));
  // 0042 is claimed by a and b, and a listing it twice changes nothing. 0007 is also listed by c,
  // but c has no areafix kind and does not count as a claimant, so a is chosen. Given both codes,
  // the shared one is passed over and the next decides.
  EXPECT_EQ(shared.resolve(I({}, {}, {}, {}, {}, {}, {u"0042"_qs})).name(), u"generic");
  EXPECT_EQ(shared.resolve(I({}, {}, {}, {}, {}, {}, {u"0007"_qs})).name(), u"a");
  EXPECT_EQ(shared.resolve(I({}, {}, {}, {}, {}, {}, {u"0042"_qs, u"0007"_qs})).name(), u"a");
}

TEST(AreafixRegistry, ReplyIdentityValue) {
  const AreafixReplyIdentity a(u"AreaFix"_qs, u"subj"_qs);
  // std::nullopt keeps the current value of a field, and a string replaces it.
  const AreafixReplyIdentity b = a.copyWith(std::nullopt, std::nullopt, u"pid"_qs);
  EXPECT_EQ(b.fromName(), u"AreaFix");
  EXPECT_EQ(b.pid(), u"pid");
  EXPECT_NE(a, b);
  // Passing "" takes the pid away again: the copy equals a, which never had one, so an empty and
  // an absent pid count as the same.
  EXPECT_EQ(b.copyWith(std::nullopt, std::nullopt, u""_qs), a);
  // Equal values must have equal hashes, or a hashed container could hold both as different keys.
  EXPECT_EQ(qHash(b.copyWith(std::nullopt, std::nullopt, u""_qs)), qHash(a));
}

}  // namespace areafix_dialect_test
}  // namespace
}  // namespace lw
