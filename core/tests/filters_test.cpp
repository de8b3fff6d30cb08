/*
 * Checks how filter trees judge messages, how trees, score rules and scopes are read from and
 * written to JSON, and how stored messages are scored again. Small builders turn a plain record
 * into a message summary, which a filter context wraps for evaluation. The rescoring tests run
 * against in-memory repositories that evaluate the real trees and log queries, body reads, group
 * lookups and score writes. Those logs let a test check the work done as well as the resulting
 * scores. Each case builds fresh repositories, because their counters are never reset.
 */
#include <QCoro/QCoroTask>
#include <QDate>
#include <QTime>
#include <gtest/gtest.h>

#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/search/filters.h"
#include "core/search/score_rules.h"
#include "testing/await_task.h"
#include "testing/stub_message_repository.h"

using namespace lw;

namespace {
namespace filters_test {

QString s(const char* text) {
  return QString::fromUtf8(text);
}

// Nodes are shared and const, so one condition can sit in several trees and rules at once without
// being copied.
FilterNodePtr cond(FilterField field, FilterRelation relation, FilterValue value) {
  return std::make_shared<const FilterCondition>(field, relation, std::move(value));
}
FilterValue str(const char* text) {
  return StringFilterValue{s(text)};
}
FilterValue num(qint64 n) {
  return IntFilterValue{n};
}
FilterValue date(const QDateTime& d) {
  return DateFilterValue{d};
}

// Takes the year as QDate counts it, with no year 0: -1 is the year just before 1.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int sec = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, sec, ms), Qt::UTC);
}

// The defaults are the sample that the condition table is written against, so changing one changes
// expected results there. The written time has no zone, while the arrival is a UTC instant.
struct Msg {
  qint64 id = 1;
  qint64 groupId = 1;
  QString subject = s("Re: Hello World");
  std::optional<NaiveDateTime> writtenAt = NaiveDateTime(2024, 3, 5, 7, 8, 9);
  QDateTime arrivedAt = utc(2024, 1, 1);
  std::optional<QString> msgId = s("2:5020/1 abcd1234");
  std::optional<QString> nntpId;
  qint64 score = 15;
};

// The sender gets both a name and an address, the recipient a name alone, so tests can tell the
// joined "name, address" text from its parts.
MessageSummary make(const Msg& m) {
  MessageSummary::Fields f;
  f.id = m.id;
  f.groupId = m.groupId;
  f.envelope.from = MessageAddressee(s("Ivan Petrov"), FtnAddress::tryParse(s("2:5020/1")));
  f.envelope.to = MessageAddressee(s("All"));
  f.envelope.subject = m.subject;
  f.envelope.writtenAt = m.writtenAt;
  f.envelope.arrivedAt = m.arrivedAt;
  // Left unset when the record has none, which lets a test reach the fallback to the other
  // identifier.
  if (m.msgId) f.envelope.msgId = FtnMsgId::tryParse(*m.msgId);
  f.envelope.nntpMessageId = m.nntpId;
  f.state = MessageState(false, false, m.score);
  return MessageSummary(f);
}

Json json(const char* text) {
  return parseJson(s(text));
}

// The message of a FormatError thrown by `f`, or "no error".
template <typename F>
QString formatErrorOf(F f) {
  // Other exception types pass through and fail the test, so a wrong kind of error is not mistaken
  // for "no error".
  try {
    f();
  } catch (const FormatError& e) {
    return e.message();
  }
  return s("no error");
}

// Stored messages with bodies; records what rescoring asks of it.
class FakeMessages : public lw::testing::StubMessageRepository {
 public:
  // An absent body stands for a message whose text is not stored, which is different from an empty
  // text.
  struct Row {
    Msg msg;
    std::optional<QString> body;
  };
  QList<Row> rows;
  int queries = 0;
  int bodyReads = 0;
  // Pairs of message id and new score, in the order the calls came.
  QList<std::pair<qint64, qint64>> writes;
  // Keeps the very pointers that were passed in, so a test can check which node was queried by
  // identity.
  QList<FilterNodePtr> trees;

  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override {
    // Counted before the search, so a read that finds no body counts as well.
    ++bodyReads;
    for (const Row& r : rows) {
      if (r.msg.id == id && r.body) co_return MessageBody(id, EncodedText(*r.body, {}, s("UTF-8")));
    }
    co_return std::nullopt;
  }
  QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode> tree,
                                           std::optional<qint64> groupId) override {
    ++queries;
    trees.append(tree);
    QList<MessageSummary> out;
    // The body is handed over just for trees that test it. A body condition would otherwise see no
    // text and select nothing.
    const bool withBody = treeUsesField(*tree, FilterField::body);
    for (const Row& r : rows) {
      const MessageSummary m = make(r.msg);
      // Runs the real evaluation on the score stored at this moment, so the selection follows
      // earlier writes.
      if (tree->evaluate(FilterContext(m, withBody ? r.body : std::nullopt))) out.append(m);
    }
    co_return out;
  }
  QCoro::Task<> setScore(qint64 id, qint64 score) override {
    // Logged even if no row has this id, so a stray write would show up in the log.
    writes.append({id, score});
    for (Row& r : rows) {
      // The row changes too, so a later query sees the new score as it would in a real store.
      if (r.msg.id == id) r.msg.score = score;
    }
    co_return;
  }
};

class FakeGroups : public GroupRepository {
 public:
  // Group id to server id. A group missing here does not exist as far as lookups are concerned.
  QHash<qint64, qint64> serverOf;
  QList<qint64> lookups;

  QCoro::Task<std::optional<Group>> getByName(qint64, QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<Group>> getById(qint64 id) override {
    // Logged before the check, so looking up a vanished group shows in the list too.
    lookups.append(id);
    if (!serverOf.contains(id)) co_return std::nullopt;
    Group::Fields f;
    f.id = id;
    f.serverId = serverOf.value(id);
    co_return Group(f);
  }
  // This and the remaining overrides exist to make the class concrete; they store nothing and
  // return empty results.
  QCoro::Task<qint64> upsert(Group) override { co_return 0; }
  QCoro::Task<> remove(qint64) override { co_return; }
  QCoro::Task<QList<Group>> getByServer(qint64) override { co_return QList<Group>{}; }
  EventStream<QList<Group>> watchByServer(qint64) override { return {}; }
  QCoro::Task<> setDescription(qint64, QString) override { co_return; }
  QCoro::Task<> markEntered(qint64) override { co_return; }
  QCoro::Task<> markPurged(qint64, QDateTime) override { co_return; }
  EventStream<GroupCounts> watchCounts(qint64) override { return {}; }
};

SavedFilterSource filtersOf(QList<SavedFilter> filters) {
  // The lambda is itself a coroutine and reads the captured list through its closure object, not
  // from the coroutine frame. The source therefore has to stay alive until the task it started has
  // read the list.
  return [filters]() -> QCoro::Task<QList<SavedFilter>> { co_return filters; };
}

// The filter's own condition matches everything, so in these tests the rules and the scope alone
// decide the score.
SavedFilter filterWith(QList<ScoreRule> rules, ScoreScope scope = GlobalScoreScope{}) {
  return SavedFilter(1, s("f"), FilterAll::instance(), std::move(rules), std::move(scope));
}

// Counts how often it is asked.
class CountingNode : public FilterNode {
 public:
  explicit CountingNode(bool verdict) : _verdict(verdict) {}
  bool evaluate(const FilterContext&) const override {
    ++calls;
    return _verdict;
  }
  // Mutable because evaluation is const, and the nodes are shared as pointers to const.
  mutable int calls = 0;

 private:
  bool _verdict;
};

}  // namespace filters_test
}  // namespace

using FF = FilterField;
using FR = FilterRelation;

TEST(Filters, ConditionsByFieldRelationAndValueKind) {
  // A default record gives the sender "Ivan Petrov, 2:5020/1", the subject "Re: Hello World" and
  // the score 15.
  const MessageSummary m = filters_test::make({});
  const FilterContext withBody(m, filters_test::s("The Body text"));
  // The written time is taken as local time, so expected dates are built the same way and the
  // table holds in whatever zone the test runs.
  const QDateTime written = NaiveDateTime(2024, 3, 5, 7, 8, 9).asLocal();
  // Text is compared without regard to case, for ordering and patterns too: "Re: Hello World"
  // sorts after "re: hello", while by raw codes the capital R would put it first. A score is
  // compared as an integer for equals, less and greater, so "+15" matches and "15.0" does not. For
  // the other relations it is the decimal text "15", which starts with 1. A broken pattern, an
  // unreadable value or a value kind that does not suit the field gives false, not an error.
  const struct {
    FF field;
    FR relation;
    FilterValue value;
    bool expected;
  } cases[] = {
      {FF::from, FR::contains, filters_test::str("PETROV, 2:"), true},
      {FF::from, FR::equals, filters_test::str("ivan petrov, 2:5020/1"), true},
      {FF::fromName, FR::equals, filters_test::str("IVAN PETROV"), true},
      {FF::fromName, FR::startsWith, filters_test::str("iv"), true},
      {FF::fromName, FR::startsWith, filters_test::str("petrov"), false},
      {FF::fromAddress, FR::equals, filters_test::str("2:5020/1"), true},
      {FF::fromAddress, FR::contains, filters_test::num(5020), true},
      {FF::to, FR::equals, filters_test::str("ALL"), true},
      {FF::subject, FR::contains, filters_test::str("RE:"), true},
      {FF::subject, FR::matchesRegex, filters_test::str("^re"), true},
      {FF::subject, FR::matchesRegex, filters_test::str("world$"), true},
      {FF::subject, FR::matchesRegex, filters_test::str("[unclosed"), false},
      {FF::subject, FR::lessThan, filters_test::str("S"), true},
      {FF::subject, FR::greaterThan, filters_test::str("S"), false},
      {FF::subject, FR::greaterThan, filters_test::str("re: hello"), true},  // a prefix sorts first
      {FF::subject, FR::contains, filters_test::date(filters_test::utc(2024, 3, 5)), false},
      {FF::body, FR::contains, filters_test::str("BODY"), true},
      {FF::body, FR::matchesRegex, filters_test::str("^the b"), true},
      {FF::msgId, FR::equals, filters_test::str("2:5020/1 ABCD1234"), true},
      {FF::score, FR::equals, filters_test::num(15), true},
      {FF::score, FR::equals, filters_test::str("+15"), true},
      {FF::score, FR::equals, filters_test::str("15.0"), false},
      {FF::score, FR::greaterThan, filters_test::str("abc"), false},
      {FF::score, FR::lessThan, filters_test::num(20), true},
      {FF::score, FR::greaterThan, filters_test::str("-3"), true},
      {FF::score, FR::startsWith, filters_test::num(1), true},
      {FF::score, FR::contains, filters_test::str("5"), true},
      {FF::score, FR::matchesRegex, filters_test::str("^1\\d$"), true},
      {FF::score, FR::matchesRegex, filters_test::str("("), false},
      {FF::score, FR::equals, filters_test::date(filters_test::utc(1970, 1, 1)), false},
      {FF::date, FR::equals, filters_test::date(written), true},
      {FF::date, FR::equals, filters_test::date(written.toUTC()), true},  // the same instant
      {FF::date, FR::lessThan, filters_test::str("2024-03-06"), true},
      {FF::date, FR::greaterThan, filters_test::str("2024-03-05T07:08:08"), true},
      {FF::date, FR::greaterThan, filters_test::str("2024-03-05 07:08:09"), false},
      {FF::date, FR::lessThan, filters_test::str("not a date"), false},
      {FF::date, FR::contains, filters_test::str("2024"), false},
      {FF::date, FR::startsWith, filters_test::str(""), false},
      {FF::date, FR::equals, filters_test::num(0), false},
  };
  for (const auto& c : cases) {
    // The node is also written as JSON in the failure text, since many rows share a field and a
    // relation.
    const FilterCondition node(c.field, c.relation, c.value);
    EXPECT_EQ(node.evaluate(withBody), c.expected)
        << enumName(c.field).toStdString() << " " << enumName(c.relation).toStdString() << " "
        << writeJson(filterNodeToJson(node)).toStdString();
  }
  // Without a loaded body every body condition is false.
  const FilterContext noBody(m);
  // An empty text is contained in any text, so a false here shows that a missing body is not
  // treated as an empty one.
  for (FR relation : enumValues<FR>()) {
    EXPECT_FALSE(FilterCondition(FF::body, relation, filters_test::str("")).evaluate(noBody));
  }
  // The date falls back to the arrival; the MSGID to the Message-ID, then to "".
  filters_test::Msg bare;
  // With neither a written time nor a MSGID, both fallbacks come into play.
  bare.writtenAt.reset();
  bare.msgId.reset();
  const MessageSummary arrived = filters_test::make(bare);
  // 03:00 at offset +03:00 is midnight UTC, exactly the default arrival.
  EXPECT_TRUE(FilterCondition(FF::date, FR::equals, filters_test::str("2024-01-01T03:00:00+03:00"))
                  .evaluate(FilterContext(arrived)));
  EXPECT_TRUE(FilterCondition(FF::msgId, FR::equals, filters_test::str(""))
                  .evaluate(FilterContext(arrived)));
  bare.nntpId = filters_test::s("<Id@Host>");
  EXPECT_TRUE(FilterCondition(FF::msgId, FR::equals, filters_test::str("<id@host>"))
                  .evaluate(FilterContext(filters_test::make(bare))));
}

TEST(Filters, TreesCombineInOrder) {
  const MessageSummary m = filters_test::make({});
  const FilterContext context(m);
  // An empty "or" has no child to make it true, and an empty "and" has none to make it false.
  EXPECT_FALSE(FilterOr({}).evaluate(context));
  EXPECT_TRUE(FilterAnd({}).evaluate(context));
  EXPECT_FALSE(FilterNot(FilterAll::instance()).evaluate(context));
  // Both nodes go into both trees, each time with the deciding one first. The "and" stops at its
  // false child and the "or" at its true one, so each node is asked once; without the early stop
  // both counts would be 2.
  auto no = std::make_shared<const filters_test::CountingNode>(false);
  auto yes = std::make_shared<const filters_test::CountingNode>(true);
  EXPECT_FALSE(FilterAnd({no, yes}).evaluate(context));
  EXPECT_TRUE(FilterOr({yes, no}).evaluate(context));
  EXPECT_EQ(no->calls, 1);
  EXPECT_EQ(yes->calls, 1);

  const FilterNodePtr body = filters_test::cond(FF::body, FR::contains, filters_test::str("x"));
  // The search goes down through "not" and "and" to the leaf, so a field is found however deep it
  // sits.
  EXPECT_TRUE(treeUsesField(
      FilterNot(std::make_shared<const FilterAnd>(QList<FilterNodePtr>{body})), FF::body));
  EXPECT_FALSE(treeUsesField(FilterOr({FilterAll::instance(), body}), FF::subject));

  // The answer comes from the shape of the tree, with no message at hand, and false means "not
  // known to match everything". A double "not" over "all" is logically true but still reported
  // false. An "or" needs one child that matches everything, an "and" needs that of each child.
  const struct {
    FilterNodePtr node;
    bool everything;
  } cases[] = {
      {FilterAll::instance(), true},
      {std::make_shared<const FilterAnd>(QList<FilterNodePtr>{}), true},
      {std::make_shared<const FilterOr>(QList<FilterNodePtr>{}), false},
      {std::make_shared<const FilterNot>(std::make_shared<const FilterNot>(FilterAll::instance())),
       false},
      {filters_test::cond(FF::subject, FR::contains, filters_test::str("")), true},
      {filters_test::cond(FF::body, FR::startsWith, filters_test::str("")), true},
      {filters_test::cond(FF::msgId, FR::matchesRegex, filters_test::str("")), true},
      {filters_test::cond(FF::date, FR::contains, filters_test::str("")), false},
      {filters_test::cond(FF::subject, FR::equals, filters_test::str("")), false},
      {filters_test::cond(FF::subject, FR::contains, filters_test::num(0)), false},
      {std::make_shared<const FilterOr>(QList<FilterNodePtr>{body, FilterAll::instance()}), true},
      {std::make_shared<const FilterAnd>(QList<FilterNodePtr>{body, FilterAll::instance()}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesEverything(*c.node), c.everything)
        << writeJson(filterNodeToJson(*c.node)).toStdString();
  }
}

TEST(Filters, JsonFormsInKeyOrder) {
  // One tree holds each kind of node and each kind of value, so the text below fixes the whole
  // written form.
  const auto tree = std::make_shared<const FilterAnd>(QList<FilterNodePtr>{
      filters_test::cond(FF::subject, FR::contains, filters_test::str("re:")),
      std::make_shared<const FilterNot>(FilterAll::instance()),
      std::make_shared<const FilterOr>(QList<FilterNodePtr>{
          filters_test::cond(FF::score, FR::greaterThan, filters_test::num(-5)),
          filters_test::cond(FF::date, FR::lessThan,
                             filters_test::date(filters_test::utc(2024, 3, 5, 7, 8, 9)))}),
  });
  const QString written = writeJson(filterNodeToJson(*tree));
  // Compared as text, not as parsed values, because the order of the keys is part of what is
  // checked.
  EXPECT_EQ(
      written,
      filters_test::s(
          R"({"op":"and","children":[)"
          R"({"op":"cond","field":"subject","relation":"contains","value":{"type":"string","value":"re:"}},)"
          R"({"op":"not","child":{"op":"all"}},)"
          R"({"op":"or","children":[)"
          R"({"op":"cond","field":"score","relation":"greaterThan","value":{"type":"int","value":-5}},)"
          R"({"op":"cond","field":"date","relation":"lessThan","value":{"type":"date","value":"2024-03-05T07:08:09.000Z"}}]}]})"));
  // Reading and writing again must give the same text, so nothing is lost or reordered on the way.
  EXPECT_EQ(writeJson(filterNodeToJson(*filterNodeFromJson(parseJson(written)))), written);
  // A missing "children" member reads as an empty list, which for "and" is a filter that matches
  // everything.
  const auto empty = std::dynamic_pointer_cast<const FilterAnd>(
      filterNodeFromJson(filters_test::json(R"({"op":"and"})")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->children().isEmpty());

  // The "absolute" member may be left out when reading and then means false, but it is always
  // written out, as the text below shows.
  const ScoreRule rule =
      scoreRuleFromJson(filters_test::json(R"({"condition":{"op":"all"},"delta":-5})"));
  EXPECT_FALSE(rule.absolute());
  EXPECT_EQ(rule.delta(), -5);
  EXPECT_EQ(writeJson(scoreRuleToJson(rule)),
            filters_test::s(R"({"condition":{"op":"all"},"delta":-5,"absolute":false})"));
  EXPECT_TRUE(scoreRuleFromJson(
                  filters_test::json(R"({"condition":{"op":"all"},"delta":3,"absolute":true})"))
                  .absolute());

  // The ids are given out of order on purpose: they are written sorted, so equal scopes give equal
  // texts.
  const ScoreScope groups = GroupScoreScope{{5, 2, 9}};
  EXPECT_EQ(writeJson(scoreScopeToJson(groups)),
            filters_test::s(R"({"kind":"groups","groupIds":[2,5,9]})"));
  EXPECT_EQ(scoreScopeText(groups), filters_test::s("ScoreScope.groups(2,5,9)"));
  const ScoreScope read =
      scoreScopeFromJson(filters_test::json(R"({"kind":"groups","groupIds":[9,5,2]})"));
  EXPECT_TRUE(read == groups);
  // Scopes that compare equal have to hash equal, or a hash container would keep 2,5,9 and 9,5,2
  // as two keys.
  EXPECT_EQ(qHash(read), qHash(groups));
  EXPECT_TRUE(scoreScopeFromJson(filters_test::json(R"({"kind":"groups"})")) ==
              ScoreScope(GroupScoreScope{}));
  EXPECT_EQ(writeJson(scoreScopeToJson(ServerScoreScope{7})),
            filters_test::s(R"({"kind":"server","serverId":7})"));
  EXPECT_EQ(
      scoreScopeText(scoreScopeFromJson(filters_test::json(R"({"kind":"server","serverId":7})"))),
      filters_test::s("ScoreScope.server(7)"));
  EXPECT_EQ(scoreScopeText(scoreScopeFromJson(filters_test::json(R"({"kind":"global"})"))),
            filters_test::s("ScoreScope.global"));
  EXPECT_TRUE(ScoreScope(GlobalScoreScope{}) == ScoreScope(GlobalScoreScope{}));
  EXPECT_FALSE(ScoreScope(ServerScoreScope{1}) == ScoreScope(ServerScoreScope{2}));
  // The same number under another kind of scope is a different scope.
  EXPECT_FALSE(ScoreScope(ServerScoreScope{2}) == ScoreScope(GroupScoreScope{{2}}));
}

// Nested "not" nodes above an "all" leaf, as a text.
std::string nestedNots(int nots) {
  // Gives one level more than the argument, because the "all" leaf counts too: 255 nots make a
  // tree of 256 levels.
  std::string text;
  for (int i = 0; i < nots; ++i) text += R"({"op":"not","child":)";
  text += R"({"op":"all"})";
  text += std::string(nots, '}');
  return text;
}

TEST(Filters, NestingIsBounded) {
  const QString tooDeepFilter = QStringLiteral("Filter nested deeper than 256 levels");
  // 256 levels in all read; one more is a format error, not a stack overflow.
  EXPECT_NO_THROW(filterNodeFromJson(parseJsonUtf8(nestedNots(kMaxFilterDepth - 1))));
  EXPECT_EQ(filters_test::formatErrorOf(
                [] { filterNodeFromJson(parseJsonUtf8(nestedNots(kMaxFilterDepth))); }),
            tooDeepFilter);
  // An "and" spends two JSON levels, the object and its array, for one filter level. 255 of them
  // and the leaf make 2 * 255 + 1 = 511 JSON levels, which just fits under the JSON limit of 512,
  // so the deepest allowed filter can still be read from text.
  std::string ands;
  for (int i = 1; i < kMaxFilterDepth; ++i) ands += R"({"op":"and","children":[)";
  ands += R"({"op":"all"})";
  for (int i = 1; i < kMaxFilterDepth; ++i) ands += "]}";
  EXPECT_NO_THROW(filterNodeFromJson(parseJsonUtf8(ands)));

  // Deep nesting: 4,000 levels of text are refused by the JSON reader, a tree built in memory by
  // the filter reader.
  EXPECT_EQ(filters_test::formatErrorOf([] { parseJsonUtf8(nestedNots(4000)); }),
            QStringLiteral("JSON nested deeper than 512 levels"));
  // (Built 1,000 deep: a JSON value's copy recurses, and the initializer lists below copy the
  // tree, which an unoptimised checked build's frames cannot do 4,000 deep.)
  Json deep = Json::object({{"op", "all"}});
  // Building from the inside out, each step moves the previous value into the new object.
  for (int i = 0; i < 1000; ++i) deep = Json::object({{"op", "not"}, {"child", std::move(deep)}});
  EXPECT_EQ(filters_test::formatErrorOf([&] { filterNodeFromJson(deep); }), tooDeepFilter);
  // A rule's condition goes through the same limit, so rules are no way around it.
  EXPECT_EQ(filters_test::formatErrorOf([&] {
              scoreRuleFromJson(Json::object({{"condition", deep}, {"delta", 1}}));
            }),
            tooDeepFilter);
}

TEST(Json, NestingIsBounded) {
  // Arrays that hold nothing but one another, so the depth equals the number of opening brackets.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(parseJsonUtf8(nested(kMaxJsonDepth)));
  // Both readers are held to the same limit, the one for UTF-8 bytes and the one for QString.
  EXPECT_NO_THROW(parseJson(QString::fromStdString(nested(kMaxJsonDepth))));
  // One text is a level too deep in arrays alone. In the other, 512 arrays fit by themselves and
  // the object around them makes level 513, so both kinds of bracket have to be counted together.
  for (const std::string& text :
       {nested(kMaxJsonDepth + 1), "{\"a\":" + nested(kMaxJsonDepth) + "}"}) {
    EXPECT_EQ(filters_test::formatErrorOf([&] { parseJsonUtf8(text); }),
              QStringLiteral("JSON nested deeper than 512 levels"));
    EXPECT_EQ(filters_test::formatErrorOf([&] { parseJson(QString::fromStdString(text)); }),
              QStringLiteral("JSON nested deeper than 512 levels"));
  }
  // Brackets inside strings are text.
  const std::string quoted = "[\"" + std::string(1000, '[') + "\\\"{\"]";
  EXPECT_EQ(parseJsonUtf8(quoted).at(0).get<std::string>().size(), 1002u);
}

TEST(Filters, ReadingErrors) {
  // Each message names the offending value, and where an object was expected also the place. A
  // missing member is reported as null, a string without its quotes, other values as JSON. In the
  // last row the error comes from a child, so it passes up through the parents unchanged.
  const struct {
    const char* json;
    const char* error;
  } nodes[] = {
      {R"({"op":"xor"})", "Unknown filter op: xor"},
      {R"({})", "Unknown filter op: null"},
      {R"({"op":5})", "Unknown filter op: 5"},
      {R"({"op":"cond","field":"sender","relation":"equals","value":{"type":"string","value":""}})",
       "Unknown field: sender"},
      {R"({"op":"cond","field":"subject","relation":"near","value":{"type":"string","value":""}})",
       "Unknown relation: near"},
      {R"({"op":"cond","field":"subject","relation":"equals","value":"x"})",
       "Expected object at cond.value, got x"},
      {R"({"op":"cond","field":"subject","relation":"equals"})",
       "Expected object at cond.value, got null"},
      {R"({"op":"cond","field":"subject","relation":"equals","value":{"type":"float","value":1}})",
       "Unknown filter value type: float"},
      {R"({"op":"cond","field":"subject","relation":"equals","value":{"value":1}})",
       "Unknown filter value type: null"},
      {R"({"op":"cond","field":"date","relation":"equals","value":{"type":"date","value":"soon"}})",
       "Invalid date format"},
      {R"({"op":"not","child":[1]})", "Expected object at not.child, got [1]"},
      {R"({"op":"not"})", "Expected object at not.child, got null"},
      {R"({"op":"and","children":[{"op":"all"},3]})", "Expected object at children[], got 3"},
      {R"({"op":"or","children":[{"op":"nope"}]})", "Unknown filter op: nope"},
  };
  for (const auto& c : nodes) {
    EXPECT_EQ(filters_test::formatErrorOf([&] { filterNodeFromJson(filters_test::json(c.json)); }),
              filters_test::s(c.error))
        << c.json;
  }
  // Members of the wrong kind fail too.
  for (
      const char* bad :
      {R"({"op":"or","children":{"op":"all"}})",
       R"({"op":"cond","field":"score","relation":"equals","value":{"type":"int","value":"5"}})",
       R"({"op":"cond","field":"score","relation":"equals","value":{"type":"int","value":5.0}})",
       R"({"op":"cond","field":"subject","relation":"equals","value":{"type":"string","value":1}})",
       R"({"op":"cond","field":"date","relation":"equals","value":{"type":"date","value":7}})"}) {
    // Values are not converted between kinds: "5" and 5.0 are both refused where an integer is
    // expected. Only the exception type is checked here, not its wording.
    EXPECT_THROW(filterNodeFromJson(filters_test::json(bad)), FormatError) << bad;
  }
  EXPECT_EQ(
      filters_test::formatErrorOf([] { scoreRuleFromJson(filters_test::json(R"({"delta":1})")); }),
      filters_test::s("Expected object at rule.condition, got null"));
  EXPECT_THROW(scoreRuleFromJson(filters_test::json(R"({"condition":{"op":"all"},"delta":"1"})")),
               FormatError);
  // The number 1 does not stand in for true.
  EXPECT_THROW(
      scoreRuleFromJson(filters_test::json(R"({"condition":{"op":"all"},"delta":1,"absolute":1})")),
      FormatError);
  EXPECT_EQ(filters_test::formatErrorOf([] { scoreScopeFromJson(filters_test::json("{}")); }),
            filters_test::s("Unknown score scope kind: null"));
  EXPECT_EQ(filters_test::formatErrorOf(
                [] { scoreScopeFromJson(filters_test::json(R"({"kind":"local"})")); }),
            filters_test::s("Unknown score scope kind: local"));
  EXPECT_THROW(scoreScopeFromJson(filters_test::json(R"({"kind":"server","serverId":"1"})")),
               FormatError);
  // One wrong element fails the whole list; it is not skipped.
  EXPECT_THROW(scoreScopeFromJson(filters_test::json(R"({"kind":"groups","groupIds":[1,"2"]})")),
               FormatError);
}

TEST(Filters, DateTexts) {
  // These rows hold in both directions. Milliseconds take three digits even when zero, "Z" marks
  // UTC and a local time has no suffix. Years beyond four digits get a sign and six digits. The
  // texts count a year 0 and QDate does not, so years before 1 are shifted by one: QDate's -1 is
  // written 0000.
  const struct {
    QDateTime value;
    const char* text;
  } written[] = {
      {filters_test::utc(2024, 3, 5, 7, 8, 9), "2024-03-05T07:08:09.000Z"},
      {filters_test::utc(2024, 3, 5, 7, 8, 9, 45), "2024-03-05T07:08:09.045Z"},
      {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime), "2024-03-05T07:08:09.000"},
      {filters_test::utc(10000, 1, 1), "+010000-01-01T00:00:00.000Z"},
      {filters_test::utc(-2, 1, 1), "-0001-01-01T00:00:00.000Z"},  // QDate's year -2 is year -1
      {filters_test::utc(-1, 12, 31), "0000-12-31T00:00:00.000Z"},
  };
  for (const auto& c : written) {
    EXPECT_EQ(filterDateToText(c.value), filters_test::s(c.text));
    EXPECT_EQ(filterDateFromText(filters_test::s(c.text)), c.value) << c.text;
  }
  // Forms that are accepted but not written. Digits past the milliseconds are cut, so .123456
  // gives 123. An offset is subtracted to reach UTC: 07:08:09 at -0130 is 08:38:09. A day past the
  // end of the month rolls over: February 2023 has 28 days, so the 30th becomes March 2. A date
  // alone is local midnight.
  const struct {
    const char* text;
    QDateTime value;
  } read[] = {
      {"20240305T070809Z", filters_test::utc(2024, 3, 5, 7, 8, 9)},
      {"2024-03-05 07:08:09,5z", filters_test::utc(2024, 3, 5, 7, 8, 9, 500)},
      {"+002024-03-05T07:08:09.123456Z", filters_test::utc(2024, 3, 5, 7, 8, 9, 123)},
      {"2024-03-05T07:08:09-0130", filters_test::utc(2024, 3, 5, 8, 38, 9)},
      {"2024-03-05T07+02:00", filters_test::utc(2024, 3, 5, 5)},
      {"2023-02-30T00:00:00Z", filters_test::utc(2023, 3, 2)},
      {"2024-03-05", QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime)},
  };
  for (const auto& c : read)
    EXPECT_EQ(filterDateFromText(filters_test::s(c.text)), c.value) << c.text;
  for (const char* bad : {"", "2024-3-5", "2024-03-05T", "2024-03-05T07:08:09 +1", "yesterday"}) {
    try {
      filterDateFromText(filters_test::s(bad));
      ADD_FAILURE() << bad;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), filters_test::s("Invalid date format"));
      // The error carries the text as it was given, so a caller can show what was refused.
      EXPECT_EQ(e.source(), filters_test::s(bad));
    }
  }
}

// A relative rule adds to the running score and an absolute one replaces it, so the order counts.
// From zero, +10 then "set 5" ends at 5, while "set 5" then +10 ends at 15. The last two rows
// split the rules over two filters, to show that the order of the filters counts in the same way.
TEST(ScoreRules, RescoringRecomputesFromZeroInFilterOrder) {
  const FilterNodePtr alpha =
      filters_test::cond(FF::subject, FR::contains, filters_test::str("alpha"));
  const ScoreRule plus10(alpha, 10);
  const ScoreRule set5(alpha, 5, true);
  const struct {
    QList<SavedFilter> filters;
    qint64 expected;
  } cases[] = {
      {{filters_test::filterWith({plus10, set5})}, 5},
      {{filters_test::filterWith({set5, plus10})}, 15},
      {{filters_test::filterWith({plus10}), filters_test::filterWith({set5})}, 5},
      {{filters_test::filterWith({set5}), filters_test::filterWith({plus10})}, 15},
  };
  for (const auto& c : cases) {
    filters_test::FakeMessages messages;
    // Three messages cover the outcomes: the first matches with a wrong score and must be written,
    // the second already has the right one, and the third does not match.
    filters_test::Msg one;
    one.subject = filters_test::s("alpha");
    one.score = 0;
    filters_test::Msg two = one;
    two.id = 2;
    two.score = c.expected;  // already right: not written
    filters_test::Msg three = one;
    three.id = 3;
    three.subject = filters_test::s("beta");
    three.score = 40;  // not selected by the changed condition: left alone
    messages.rows = {{one, {}}, {two, {}}, {three, {}}};
    filters_test::FakeGroups groups;
    const qint64 count = lw::testing::awaitTask(
        rescoreMatching(messages, filters_test::filtersOf(c.filters), {alpha}, groups));
    // The result counts the messages whose score changed, not those that were examined.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(messages.writes, (QList<std::pair<qint64, qint64>>{{1, c.expected}}));
    // No rule tests the body and each scope is global, so neither a body nor a group has to be
    // fetched.
    EXPECT_EQ(messages.bodyReads, 0);
    EXPECT_TRUE(groups.lookups.isEmpty());
  }
}

TEST(ScoreRules, RescoringCandidatesScopesAndBodies) {
  // Message 2 alone has a body, and it shares group 1 with message 1. That makes both a body match
  // and a repeated group visible in the logs.
  const auto setUp = [](filters_test::FakeMessages& messages) {
    for (qint64 id = 1; id <= 4; ++id) {
      filters_test::Msg m;
      m.id = id;
      m.groupId = id <= 2 ? 1 : id - 1;  // groups 1, 1, 2, 3
      m.subject = filters_test::s("subject %1").arg(id);
      m.score = 0;
      messages.rows.append(
          {m, id == 2 ? std::optional<QString>(filters_test::s("a secret body")) : std::nullopt});
    }
  };
  const FilterNodePtr nothing =
      filters_test::cond(FF::subject, FR::contains, filters_test::str("zzz"));
  // No message here scores above 1000, so the condition selects nothing by itself. What matters is
  // that it tests the score.
  const FilterNodePtr anyScore =
      filters_test::cond(FF::score, FR::greaterThan, filters_test::num(1000));
  {
    // No conditions: nothing at all happens.
    filters_test::FakeMessages messages;
    filters_test::FakeGroups groups;
    setUp(messages);
    EXPECT_EQ(
        lw::testing::awaitTask(rescoreMatching(messages, filters_test::filtersOf({}), {}, groups)),
        0);
    EXPECT_EQ(messages.queries, 0);
  }
  {
    // Conditions that select nothing and do not test the score: one query each, no writes.
    filters_test::FakeMessages messages;
    filters_test::FakeGroups groups;
    setUp(messages);
    // This rule would add 1 to any candidate, so an empty write log proves that there were none.
    const auto filters =
        filters_test::filtersOf({filters_test::filterWith({ScoreRule(FilterAll::instance(), 1)})});
    EXPECT_EQ(
        lw::testing::awaitTask(rescoreMatching(messages, filters, {nothing, nothing}, groups)), 0);
    // The same condition passed twice is queried twice; repeats are not merged before the queries.
    EXPECT_EQ(messages.queries, 2);
    EXPECT_TRUE(messages.writes.isEmpty());
  }
  {
    // A condition on the score makes every message a candidate; rules testing the score see 0.
    filters_test::FakeMessages messages;
    filters_test::FakeGroups groups;
    setUp(messages);
    // Message 1 already holds the score the rules lead to. The first rule still applies to it,
    // because it sees 0 and not the stored 3, so the result is 3 again and nothing is written.
    // Messages 2 to 4 go from 0 to 3, which gives the count of 3.
    messages.rows[0].msg.score = 3;
    const auto filters = filters_test::filtersOf({filters_test::filterWith(
        {ScoreRule(filters_test::cond(FF::score, FR::equals, filters_test::num(0)), 3),
         ScoreRule(anyScore, 100)})});
    EXPECT_EQ(lw::testing::awaitTask(rescoreMatching(messages, filters, {anyScore}, groups)), 3);
    ASSERT_EQ(messages.trees.size(), 1);
    // A pointer comparison: the query received the shared "all" node in place of the score
    // condition.
    EXPECT_EQ(messages.trees.first(), FilterAll::instance());
    EXPECT_EQ(messages.writes, (QList<std::pair<qint64, qint64>>{{2, 3}, {3, 3}, {4, 3}}));
  }
  {
    // Server and group scopes; each group's server is looked up once; bodies are read because a
    // rule tests the body.
    filters_test::FakeMessages messages;
    filters_test::FakeGroups groups;
    groups.serverOf = {{1, 10}, {2, 20}};  // group 3 is gone
    setUp(messages);
    // Message 1 gets 1 from its server. Message 2 gets 1 and another 50 for its body, 51 in all.
    // Messages 3 and 4 get 2 from the group scope, and message 4 does so although its group is
    // gone, since a group scope needs just the id.
    const auto filters = filters_test::filtersOf({
        filters_test::filterWith({ScoreRule(FilterAll::instance(), 1)}, ServerScoreScope{10}),
        filters_test::filterWith({ScoreRule(FilterAll::instance(), 2)}, GroupScoreScope{{2, 3}}),
        filters_test::filterWith({ScoreRule(
            filters_test::cond(FF::body, FR::contains, filters_test::str("SECRET")), 50)}),
    });
    const FilterNodePtr all =
        filters_test::cond(FF::subject, FR::startsWith, filters_test::str("subject"));
    // Both conditions select the same four messages, yet each is scored and written once, so the
    // count is 4 and not 8.
    EXPECT_EQ(lw::testing::awaitTask(rescoreMatching(messages, filters, {all, all}, groups)), 4);
    EXPECT_EQ(messages.writes, (QList<std::pair<qint64, qint64>>{{1, 1}, {2, 51}, {3, 2}, {4, 2}}));
    // Messages 1 and 2 share a single lookup of group 1. The group that no longer exists is asked
    // for once as well.
    EXPECT_EQ(groups.lookups, (QList<qint64>{1, 2, 3}));
    // One read for each candidate, including the three that turn out to have no body.
    EXPECT_EQ(messages.bodyReads, 4);
  }
}
