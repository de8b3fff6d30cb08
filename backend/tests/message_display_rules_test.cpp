// The widget-free rules of the message display's extras: the score rule dialog's state, the Geek
// Code sheet's words, the UUE tile's choice of card and the search screen's rules.
#include <QBuffer>
#include <gtest/gtest.h>

#include "backend/compose/compose_staging.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/message/geek_code_describe.h"
#include "backend/message/uue_tile_rules.h"
#include "backend/search/score_rule_rules.h"
#include "backend/search/search_rules.h"
#include "core/search/filters.h"
#include "testing/async_testing.h"
#include "testing/stub_message_repository.h"

namespace lw {
namespace message_display_rules_test {

using lw::testing::runTask;

// Expected texts below are either written out in English or built from these entries, so the tests
// do not depend on the language of the machine.
const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// The default group 7 is what the score rule tests later expect as the starting scope, so changing
// it here breaks them.
MessageSummary summary(const QString& name, const QString& address, const QString& subject,
                       qint64 id = 1, qint64 groupId = 7) {
  MessageSummary::Fields f;
  f.id = id;
  f.groupId = groupId;
  // An empty address means a sender without one and never reaches the parser. A text that is given
  // goes through tryParse().
  f.envelope.from =
      MessageAddressee(name, address.isEmpty() ? std::nullopt : FtnAddress::tryParse(address));
  f.envelope.subject = subject;
  return MessageSummary(f);
}

// Score rule dialog

TEST(ScoreRuleRules, ScoreTextsParseAsWholeNumbers) {
  // Spaces around the number and a leading sign are accepted, but a space after the sign, a
  // fraction or an exponent is not. "0" must give the value 0 and "" no value at all, which is why
  // the result is an optional: canSave() treats the two differently.
  const struct {
    const char* text;
    std::optional<qint64> value;
  } cases[] = {{"+5", 5},
               {"-100", -100},
               {" 7 ", 7},
               {"0", 0},
               {"5.5", std::nullopt},
               {"abc", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"- 5", std::nullopt},
               {"5e2", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseScoreAdjustment(QString::fromUtf8(c.text)), c.value);
  }
}

// start() trims the name and strips stacked reply prefixes, so "Re: Re^2: Hello" becomes "Hello"
// and the rule also fits the first message of the thread. Only the name is ticked at first,
// although an address is present.
TEST(ScoreRuleRules, TheStartTicksTheNameAndScopesToTheGroup) {
  ScoreRuleState s =
      ScoreRuleState::start(summary(u" Ann "_qs, u"2:5020/1"_qs, u"Re: Re^2: Hello"_qs));
  EXPECT_EQ(s.senderName, u"Ann"_qs);
  EXPECT_EQ(s.senderAddress, u"2:5020/1"_qs);
  EXPECT_EQ(s.subject, u"Hello"_qs);
  EXPECT_TRUE(s.useName);
  EXPECT_FALSE(s.useAddress);
  EXPECT_EQ(s.scope, ScoreScope(GroupScoreScope{{7}}));
  EXPECT_EQ(s.prefillValue(), u"Ann"_qs);

  // An address-only message prefills from the address but starts with nothing ticked.
  ScoreRuleState a = ScoreRuleState::start(summary(QString(), u"2:5020/1"_qs, QString()));
  EXPECT_FALSE(a.useName);
  EXPECT_TRUE(a.checked().isEmpty());
  EXPECT_EQ(a.prefillValue(), u"2:5020/1"_qs);
  // Name and score are now valid, so the missing tick is the only thing that holds the rule back.
  // Ticking the address below is enough to let it be saved.
  a.nameText = u"x"_qs;
  a.scoreText = u"5"_qs;
  EXPECT_FALSE(a.canSave());
  EXPECT_FALSE(a.canAdvance());
  a.useAddress = true;
  EXPECT_TRUE(a.canSave());

  EXPECT_TRUE(ScoreRuleState::start(summary(QString(), QString(), QString())).noProperties());
}

// The steps build on one another: each breaks or mends a part of the same state, so their order
// matters. Absolute stays on from its first use to the end, and a score of 0 is accepted only with
// it.
TEST(ScoreRuleRules, SavingNeedsAValueAScoreAScopeAndAName) {
  ScoreRuleState s = ScoreRuleState::start(summary(u"Ann"_qs, QString(), u"Hi"_qs));
  s.nameText = u"Rule"_qs;
  s.scoreText = u"0"_qs;
  EXPECT_FALSE(s.canSave()) << "0 only with Absolute";
  s.absolute = true;
  EXPECT_TRUE(s.canSave());
  s.scoreText = u"5.5"_qs;
  EXPECT_FALSE(s.canSave());
  s.scoreText = u" 7 "_qs;
  s.scope = GroupScoreScope{};
  EXPECT_FALSE(s.canSave()) << "no groups selected";
  s.scope = ServerScoreScope{3};
  s.nameText = u"  "_qs;
  EXPECT_FALSE(s.canSave());
  s.nameText = u" Rule "_qs;
  EXPECT_TRUE(s.canSave());
}

TEST(ScoreRuleRules, TheRootAndTheSeedTakeTheTickedValuesInOrder) {
  ScoreRuleState s = ScoreRuleState::start(summary(u"Ann"_qs, u"2:5020/1"_qs, u"Hi"_qs));
  // Ticked in another order than the expected conditions, which shows that the result follows the
  // fixed order name, address, subject and not the order of the ticks. The name is ticked already
  // by start().
  s.useSubject = true;
  s.useAddress = true;
  s.scoreText = u"-100"_qs;
  s.nameText = u" Spam "_qs;
  const QList<FilterSeedCondition> expected = {
      {FilterField::fromName, FilterRelation::contains, u"Ann"_qs},
      {FilterField::fromAddress, FilterRelation::contains, u"2:5020/1"_qs},
      {FilterField::subject, FilterRelation::contains, u"Hi"_qs}};
  const FilterSeed seed = s.seed();
  EXPECT_EQ(seed.seedName, u"Spam"_qs);
  EXPECT_EQ(seed.seedConditions, expected);
  EXPECT_EQ(seed.seedScore, -100);
  EXPECT_EQ(seed.seedScope, ScoreScope(GroupScoreScope{{7}}));
  // Keeps the tree alive while the plain pointer below looks into it. The cast gives null if the
  // root is not an And, and the ASSERT then stops the test before the pointer is used.
  const auto held = s.root();
  const auto* root = dynamic_cast<const FilterAnd*>(held.get());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->children().size(), 3);
  EXPECT_FALSE(matchesEverything(*root));
  // With no tick left the And has no children. No condition can then fail, so the rule would score
  // every message, which is the case that scoreRuleRefusal() turns down in the next test.
  s.useName = s.useAddress = s.useSubject = false;
  EXPECT_TRUE(matchesEverything(*s.root())) << "an empty And matches every message";
  s.scoreText = u"abc"_qs;
  // A score that does not parse stays absent from the seed instead of turning into 0.
  EXPECT_EQ(s.seed().seedScore, std::nullopt);
}

TEST(ScoreRuleRules, ARuleMatchingEverythingIsRefused) {
  const AppLocalizations& t = en();
  EXPECT_EQ(scoreRuleRefusal(t, FilterAnd({})),
            u"This rule would score every message in the store. Add a condition, clear the score "
            u"adjustment, or delete the rule."_qs);
  EXPECT_EQ(scoreRuleRefusal(t, FilterCondition(FilterField::subject, FilterRelation::contains,
                                                StringFilterValue{u"x"_qs})),
            std::nullopt);
}

// Geek Code sheet

std::optional<QString> meaning(GeekCategory c, const char* level) {
  return geekRatingText(c, QString::fromUtf8(level), false);
}

TEST(GeekCodeDescribe, ItemsReadAsWords) {
  const AppLocalizations& t = en();
  // The expected texts are put together from the same rating words that the description uses. The
  // cases therefore fix the order, the punctuation and the joining words, not the wording of the
  // ratings.
  const QString cpp = *meaning(GeekCategory::computers, "++");
  const QString pPlus = *meaning(GeekCategory::perl, "+");
  const QString pMinus = *meaning(GeekCategory::perl, "-");
  const QString sexPlus = *meaning(GeekCategory::sex, "+");
  const QString cPlus = *meaning(GeekCategory::computers, "+");
  // In "C++>@" nothing but the @ follows the arrow, so the rating before it is repeated inside the
  // second half. Empty brackets, as in "C+()", add nothing, and a token that fits no category,
  // such as "C#+", comes back as written.
  const struct {
    const char* token;
    bool first;
    QString text;
  } cases[] = {
      {"!GX", true, t.geekModRefuses() + u", "_qs + t.geekLevelVerbatim(u"X"_qs)},
      {"GCS/M$", true, u"computer science, math, "_qs + t.geekModPaid()},
      {"C++>@", false, cpp + u"; "_qs + t.geekModWannabe(cpp + u", "_qs + t.geekModVariable())},
      {"C++@", false, cpp + u", "_qs + t.geekModVariable()},
      {"P+/-", false, pPlus + u" "_qs + t.geekModOr() + u" "_qs + pMinus},
      {"y+", false, u"male; "_qs + sexPlus},
      {"C+(++)", false, cPlus + u" ("_qs + t.geekModRange(cpp) + u")"_qs},
      {"C+()", false, cPlus},
      {"C#+", false, u"C#+"_qs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const GeekCodeItem item = GeekCodeParser::parseToken(QString::fromUtf8(c.token), c.first);
    EXPECT_EQ(describeGeekItem(t, item), c.text);
  }
}

TEST(GeekCodeDescribe, TitlesAndNames) {
  const AppLocalizations& t = en();
  // One object is changed step by step, so each title depends on the lines before it. The version
  // has to be reset before the last title, which is expected without a number.
  GeekCode code;
  EXPECT_EQ(geekCodeTitle(t, code), u"Geek Code"_qs);
  code.version = u"3.12"_qs;
  EXPECT_EQ(geekCodeTitle(t, code), u"Geek Code v3.12"_qs);
  code.flavour = GeekCodeFlavour::geekR;
  EXPECT_EQ(geekCodeTitle(t, code), u"Geek-R 3.12"_qs);
  code.flavour = GeekCodeFlavour::phaino;
  code.version.reset();
  EXPECT_EQ(geekCodeTitle(t, code), u"Phainocode"_qs);
  EXPECT_EQ(geekCategoryName(t, GeekCategory::type), u"Geek of"_qs);
  EXPECT_EQ(geekCategoryName(t, GeekCategory::oracle), u"Usenet Oracle"_qs);
  EXPECT_EQ(geekSectionName(t, GeekSection::lifestyle), u"Lifestyle"_qs);
  EXPECT_EQ(geekTypeMeaning(u"MC"_qs), u"mass communications"_qs);
  EXPECT_EQ(geekTypeMeaning(u"XX"_qs), std::nullopt);
}

// UUE tiles

UuePart part(const QByteArray& bytes, const QString& name,
             UueGroupKind kind = UueGroupKind::filename, int section = 1, int total = 1,
             bool endSeen = true) {
  UuePart p;
  p.kind = kind;
  p.key = name.toLower();
  p.fileName = name;
  p.section = section;
  p.total = total;
  p.endSeen = endSeen;
  // The end flag and the text agree: only a part with its end seen gets the zero-length line "`"
  // and the "end" line. Without them it looks like a section cut off before the end of the file.
  p.payload = uueEncode(bytes).join(u'\n') + (endSeen ? u"\n`\nend\n"_qs : QString());
  return p;
}

// Several parts satisfy more than one rule, so the cases fix the order in which the rules are
// tried. The part with a coder is also section 2 of 5 without an end, yet the coder decides.
TEST(UueTileRules, TheFirstRuleThatAppliesDecides) {
  const AppLocalizations& t = en();
  const QByteArray bytes("hello world");
  auto kindOf = [&](const UuePart& p, bool inline_) {
    // Decodes only when the rules ask for it and passes null otherwise. The result is held in a
    // local variable, so the pointer stays valid for the whole call.
    const std::optional<UueDecodeResult> decoded =
        uueTileNeedsDecode(p) ? std::optional(uueDecode(p.payload)) : std::nullopt;
    return uueTileKind(t, p, decoded ? &*decoded : nullptr, inline_);
  };
  UuePart coder = part(bytes, u"a.txt"_qs, UueGroupKind::subject, 2, 5, false);
  coder.coder = u"base64"_qs;
  UuePart orphan = part(bytes, QString(), UueGroupKind::orphan, 1, 0, false);
  UuePart oneOfOneNoEnd = part(bytes, u"a.txt"_qs, UueGroupKind::filename, 1, 1, false);
  UuePart damaged;
  damaged.kind = UueGroupKind::filename;
  damaged.fileName = u"a.bin"_qs;
  // "M" announces 45 bytes, which take 60 characters, but each line has only two. All three lines
  // therefore count as damaged, the number expected in the message at the end of this test.
  damaged.payload = u"Mab\nMcd\nMef\nend\n"_qs;
  damaged.endSeen = true;
  UuePart footer = part(bytes, u"a.txt"_qs);
  // Only the checksum is off, by one, while the size is right, so a matching size alone is not
  // enough. The next part differs from it in nothing but the correct sum.
  footer.wholeFileFooter = UueSectionFooter{uueSumR(bytes) + 1, bytes.size(), true};
  UuePart footerOk = part(bytes, u"a.txt"_qs);
  footerOk.wholeFileFooter = UueSectionFooter{uueSumR(bytes), bytes.size(), true};
  // The bytes are plain text, so the picture is recognised by its name, with the extension in
  // capitals. The backslashes check that a path from another system is cut down to "Photo.JPG".
  const UuePart photo = part(bytes, u"C:\\incoming\\Photo.JPG"_qs);
  const struct {
    const char* what;
    UuePart part;
    bool inline_;
    UueTileKind kind;
  } cases[] = {
      {"a coder beats every rule", coder, true, UueTileKind::unsupportedCoder},
      {"an orphan is never multi-part", orphan, false, UueTileKind::fileCard},
      {"1 of 1 without end", oneOfOneNoEnd, false, UueTileKind::multipart},
      {"open-ended section", part(bytes, u"a"_qs, UueGroupKind::split, 3, 0), false,
       UueTileKind::multipart},
      {"nothing decodes", damaged, false, UueTileKind::decodeFailed},
      {"footer mismatch", footer, false, UueTileKind::checksumMismatch},
      {"footer match", footerOk, false, UueTileKind::fileCard},
      {"picture inline", photo, true, UueTileKind::inlinePicture},
      {"picture, previews off", photo, false, UueTileKind::pictureCard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kindOf(c.part, c.inline_), c.kind);
  }
  EXPECT_FALSE(uueTileNeedsDecode(coder));
  EXPECT_EQ(uueTileDisplayName(t, photo), u"Photo.JPG"_qs);
  EXPECT_EQ(uueTileDisplayName(t, orphan), u"unnamed file"_qs);
  EXPECT_EQ(t.uueDecodeFailed(QString::number(uueDecode(damaged.payload).stats.damagedLines)),
            u"Could not decode (3 damaged lines)"_qs);
}

TEST(UueTileRules, CardTexts) {
  const AppLocalizations& t = en();
  const QByteArray bytes("hello world");
  UuePart footer = part(bytes, u"a.txt"_qs);
  // The text shows checksum and size as a pair, and "hello world" has 11 bytes, hence "999/11".
  // The actual sum is computed, not written out.
  footer.wholeFileFooter = UueSectionFooter{999, bytes.size(), true};
  EXPECT_EQ(uueChecksumText(t, footer, bytes),
            u"File is damaged — it does not match the sender's checksum (declared 999/11, got "_qs +
                QString::number(uueSumR(bytes)) + u"/11)"_qs);
  EXPECT_EQ(uueMultipartTitle(t, part(bytes, u"x/a.zip"_qs, UueGroupKind::subject, 2, 5, false)),
            u"UUE: section 2 of 5 of a.zip"_qs);
  EXPECT_EQ(uueMultipartTitle(t, part(bytes, u"a.zip"_qs, UueGroupKind::split, 3, 0, false)),
            u"UUE: section 3 of a.zip"_qs);
  UueDecodeResult decoded;
  decoded.bytes = QByteArray(2048, 'x');
  EXPECT_EQ(uueFileCardSubtitle(t, decoded), u"2.0 KB"_qs);
  decoded.stats.paddedLines = 1;
  EXPECT_EQ(uueFileCardSubtitle(t, decoded), u"2.0 KB  — 1 line repaired in transit"_qs);
  // One repaired line takes the singular and two take the plural, so both forms of the entry are
  // covered.
  decoded.stats.paddedLines = 2;
  EXPECT_EQ(uuePictureCaption(t, u"a.png"_qs, decoded),
            u"a.png  (2.0 KB)  — 2 lines repaired in transit"_qs);
  // The unit is chosen before rounding: 1048575 bytes are one short of a megabyte, so they stay in
  // KB and round up to "1024.0 KB".
  const struct {
    qint64 bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
  for (const auto& s : sizes) EXPECT_EQ(formatUueByteSize(s.bytes), QString::fromUtf8(s.text));
}

// Search screen

class RowsRepository : public lw::testing::StubMessageRepository {
 public:
  QList<MessageSummary> all;
  QList<MessageSummary> starred;
  // Records each personal query, so a test can tell an empty answer from a query that was never
  // made.
  QList<QString> personalNames;
  int queries = 0;
  QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode> tree,
                                           std::optional<qint64>) override {
    ++queries;
    QList<MessageSummary> out;
    for (const MessageSummary& m : all) {
      // Runs the real filter tree against each row, so the result depends on the conditions passed
      // in and not on a prepared answer.
      FilterContext context(m, std::nullopt);
      if (tree->evaluate(context)) out << m;
    }
    co_return out;
  }
  QCoro::Task<QList<MessageSummary>> queryStarred(qint64) override { co_return starred; }
  QCoro::Task<QList<MessageSummary>> queryPersonal(qint64, QString name) override {
    personalNames << name;
    co_return all;
  }
};

Group group(qint64 id, GroupKind kind, std::optional<qint64> filterId = std::nullopt) {
  Group::Fields f;
  f.id = id;
  f.serverId = 1;
  f.name = u"G"_qs + QString::number(id);
  f.kind = kind;
  f.filterId = filterId;
  return Group(f);
}

TEST(SearchRules, VirtualGroupsGiveTheirRows) {
  auto repo = std::make_shared<RowsRepository>();
  // The second row lies in group 99, which the group list below does not contain. The personal
  // search still returns it, so an unknown group does not drop a row.
  repo->all = {summary(u"Ann"_qs, QString(), u"a"_qs, 1, 7),
               summary(u"Bob"_qs, QString(), u"b"_qs, 2, 99)};
  repo->starred = {summary(u"Cy"_qs, QString(), u"c"_qs, 3, 7)};
  auto groups = []() -> QCoro::Task<QList<Group>> {
    co_return QList<Group>{group(7, GroupKind::echo)};
  };
  auto ids = [](const QList<MessageSummary>& rows) {
    QList<qint64> out;
    for (const MessageSummary& m : rows) out << m.id();
    return out;
  };
  // A missing saved filter matches nothing.
  EXPECT_TRUE(
      runTask(searchVirtualRows(repo, nullptr, group(5, GroupKind::filter, 42), u"me"_qs, groups))
          .isEmpty());
  EXPECT_EQ(ids(runTask(
                searchVirtualRows(repo, nullptr, group(5, GroupKind::starred), u"me"_qs, groups))),
            QList<qint64>{3});
  EXPECT_TRUE(
      runTask(searchVirtualRows(repo, nullptr, group(5, GroupKind::personal), QString(), groups))
          .isEmpty());
  // Has to stand before the next search, which passes "me" and is recorded.
  EXPECT_TRUE(repo->personalNames.isEmpty()) << "no user name: no query";
  EXPECT_EQ(ids(runTask(
                searchVirtualRows(repo, nullptr, group(5, GroupKind::personal), u"me"_qs, groups))),
            (QList<qint64>{1, 2}));
  EXPECT_TRUE(isVirtualSearchGroup(group(5, GroupKind::personal)));
  EXPECT_FALSE(isVirtualSearchGroup(group(5, GroupKind::netmail)));
}

TEST(SearchRules, OpenGroupAndBlockedSenders) {
  const MessageSummary hit = summary(u"Ann"_qs, u"2:5020/1"_qs, u"a"_qs, 1, 7);
  // The hit belongs to group 7 and the screen shows group 3, so the two answers can be told apart.
  // Without a screen group the hit's own group is used.
  EXPECT_EQ(searchOpenGroupId(hit, true, 3), 7) << "found server-wide: its own group";
  EXPECT_EQ(searchOpenGroupId(hit, false, 3), 3) << "found in the screen's group";
  EXPECT_EQ(searchOpenGroupId(hit, false, std::nullopt), 7);
  const QList<MessageSummary> results = {hit, summary(u"Bob"_qs, QString(), u"b"_qs, 2, 7)};
  EXPECT_EQ(visibleSearchResults(results, {}).size(), 2);
  // The block gives only the name, in lower case, yet it hides "Ann", who also has an address.
  // Matching thus ignores case and does not need the address.
  const QList<MessageSummary> left =
      visibleSearchResults(results, {BlockedSender{u"ann"_qs, QString()}});
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left.first().id(), 2);
}

}  // namespace message_display_rules_test
}  // namespace lw
