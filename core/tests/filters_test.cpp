#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDate>
#include <QTime>

#include "core/runtime/errors.h"
#include "core/search/filters.h"
#include "testing/stub_message_repository.h"
#include "core/ports/repositories.h"
#include "core/search/score_rules.h"
#include "testing/await_task.h"

using namespace lw;

namespace {
namespace filters_test {

QString s(const char* text) {
  return QString::fromUtf8(text);
}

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

QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int sec = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, sec, ms), Qt::UTC);
}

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

MessageSummary make(const Msg& m) {
  MessageSummary::Fields f;
  f.id = m.id;
  f.groupId = m.groupId;
  f.envelope.from = MessageAddressee(s("Ivan Petrov"), FtnAddress::tryParse(s("2:5020/1")));
  f.envelope.to = MessageAddressee(s("All"));
  f.envelope.subject = m.subject;
  f.envelope.writtenAt = m.writtenAt;
  f.envelope.arrivedAt = m.arrivedAt;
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
  struct Row {
    Msg msg;
    std::optional<QString> body;
  };
  QList<Row> rows;
  int queries = 0;
  int bodyReads = 0;
  QList<std::pair<qint64, qint64>> writes;
  QList<FilterNodePtr> trees;

  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override {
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
    const bool withBody = treeUsesField(*tree, FilterField::body);
    for (const Row& r : rows) {
      const MessageSummary m = make(r.msg);
      if (tree->evaluate(FilterContext(m, withBody ? r.body : std::nullopt))) out.append(m);
    }
    co_return out;
  }
  QCoro::Task<> setScore(qint64 id, qint64 score) override {
    writes.append({id, score});
    for (Row& r : rows) {
      if (r.msg.id == id) r.msg.score = score;
    }
    co_return;
  }
};

class FakeGroups : public GroupRepository {
 public:
  QHash<qint64, qint64> serverOf;
  QList<qint64> lookups;

  QCoro::Task<std::optional<Group>> getByName(qint64, QString) override { co_return std::nullopt; }
  QCoro::Task<std::optional<Group>> getById(qint64 id) override {
    lookups.append(id);
    if (!serverOf.contains(id)) co_return std::nullopt;
    Group::Fields f;
    f.id = id;
    f.serverId = serverOf.value(id);
    co_return Group(f);
  }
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
  return [filters]() -> QCoro::Task<QList<SavedFilter>> { co_return filters; };
}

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
  mutable int calls = 0;

 private:
  bool _verdict;
};

}  // namespace filters_test
}  // namespace

namespace ft = filters_test;
using FF = FilterField;
using FR = FilterRelation;

TEST(Filters, ConditionsByFieldRelationAndValueKind) {
  const MessageSummary m = ft::make({});
  const FilterContext withBody(m, ft::s("The Body text"));
  const QDateTime written = NaiveDateTime(2024, 3, 5, 7, 8, 9).asLocal();
  const struct {
    FF field;
    FR relation;
    FilterValue value;
    bool expected;
  } cases[] = {
      {FF::from, FR::contains, ft::str("PETROV, 2:"), true},
      {FF::from, FR::equals, ft::str("ivan petrov, 2:5020/1"), true},
      {FF::fromName, FR::equals, ft::str("IVAN PETROV"), true},
      {FF::fromName, FR::startsWith, ft::str("iv"), true},
      {FF::fromName, FR::startsWith, ft::str("petrov"), false},
      {FF::fromAddress, FR::equals, ft::str("2:5020/1"), true},
      {FF::fromAddress, FR::contains, ft::num(5020), true},
      {FF::to, FR::equals, ft::str("ALL"), true},
      {FF::subject, FR::contains, ft::str("RE:"), true},
      {FF::subject, FR::matchesRegex, ft::str("^re"), true},
      {FF::subject, FR::matchesRegex, ft::str("world$"), true},
      {FF::subject, FR::matchesRegex, ft::str("[unclosed"), false},
      {FF::subject, FR::lessThan, ft::str("S"), true},
      {FF::subject, FR::greaterThan, ft::str("S"), false},
      {FF::subject, FR::greaterThan, ft::str("re: hello"), true},  // a prefix sorts first
      {FF::subject, FR::contains, ft::date(ft::utc(2024, 3, 5)), false},
      {FF::body, FR::contains, ft::str("BODY"), true},
      {FF::body, FR::matchesRegex, ft::str("^the b"), true},
      {FF::msgId, FR::equals, ft::str("2:5020/1 ABCD1234"), true},
      {FF::score, FR::equals, ft::num(15), true},
      {FF::score, FR::equals, ft::str("+15"), true},
      {FF::score, FR::equals, ft::str("15.0"), false},
      {FF::score, FR::greaterThan, ft::str("abc"), false},
      {FF::score, FR::lessThan, ft::num(20), true},
      {FF::score, FR::greaterThan, ft::str("-3"), true},
      {FF::score, FR::startsWith, ft::num(1), true},
      {FF::score, FR::contains, ft::str("5"), true},
      {FF::score, FR::matchesRegex, ft::str("^1\\d$"), true},
      {FF::score, FR::matchesRegex, ft::str("("), false},
      {FF::score, FR::equals, ft::date(ft::utc(1970, 1, 1)), false},
      {FF::date, FR::equals, ft::date(written), true},
      {FF::date, FR::equals, ft::date(written.toUTC()), true},  // the same instant
      {FF::date, FR::lessThan, ft::str("2024-03-06"), true},
      {FF::date, FR::greaterThan, ft::str("2024-03-05T07:08:08"), true},
      {FF::date, FR::greaterThan, ft::str("2024-03-05 07:08:09"), false},
      {FF::date, FR::lessThan, ft::str("not a date"), false},
      {FF::date, FR::contains, ft::str("2024"), false},
      {FF::date, FR::startsWith, ft::str(""), false},
      {FF::date, FR::equals, ft::num(0), false},
  };
  for (const auto& c : cases) {
    const FilterCondition node(c.field, c.relation, c.value);
    EXPECT_EQ(node.evaluate(withBody), c.expected)
        << enumName(c.field).toStdString() << " " << enumName(c.relation).toStdString() << " "
        << writeJson(filterNodeToJson(node)).toStdString();
  }
  // Without a loaded body every body condition is false.
  const FilterContext noBody(m);
  for (FR relation : enumValues<FR>()) {
    EXPECT_FALSE(FilterCondition(FF::body, relation, ft::str("")).evaluate(noBody));
  }
  // The date falls back to the arrival; the MSGID to the Message-ID, then to "".
  ft::Msg bare;
  bare.writtenAt.reset();
  bare.msgId.reset();
  const MessageSummary arrived = ft::make(bare);
  EXPECT_TRUE(FilterCondition(FF::date, FR::equals, ft::str("2024-01-01T03:00:00+03:00"))
                  .evaluate(FilterContext(arrived)));
  EXPECT_TRUE(FilterCondition(FF::msgId, FR::equals, ft::str("")).evaluate(FilterContext(arrived)));
  bare.nntpId = ft::s("<Id@Host>");
  EXPECT_TRUE(FilterCondition(FF::msgId, FR::equals, ft::str("<id@host>"))
                  .evaluate(FilterContext(ft::make(bare))));
}

TEST(Filters, TreesCombineInOrder) {
  const MessageSummary m = ft::make({});
  const FilterContext context(m);
  EXPECT_FALSE(FilterOr({}).evaluate(context));
  EXPECT_TRUE(FilterAnd({}).evaluate(context));
  EXPECT_FALSE(FilterNot(FilterAll::instance()).evaluate(context));
  auto no = std::make_shared<const ft::CountingNode>(false);
  auto yes = std::make_shared<const ft::CountingNode>(true);
  EXPECT_FALSE(FilterAnd({no, yes}).evaluate(context));
  EXPECT_TRUE(FilterOr({yes, no}).evaluate(context));
  EXPECT_EQ(no->calls, 1);
  EXPECT_EQ(yes->calls, 1);

  const FilterNodePtr body = ft::cond(FF::body, FR::contains, ft::str("x"));
  EXPECT_TRUE(treeUsesField(
      FilterNot(std::make_shared<const FilterAnd>(QList<FilterNodePtr>{body})), FF::body));
  EXPECT_FALSE(treeUsesField(FilterOr({FilterAll::instance(), body}), FF::subject));

  const struct {
    FilterNodePtr node;
    bool everything;
  } cases[] = {
      {FilterAll::instance(), true},
      {std::make_shared<const FilterAnd>(QList<FilterNodePtr>{}), true},
      {std::make_shared<const FilterOr>(QList<FilterNodePtr>{}), false},
      {std::make_shared<const FilterNot>(std::make_shared<const FilterNot>(FilterAll::instance())),
       false},
      {ft::cond(FF::subject, FR::contains, ft::str("")), true},
      {ft::cond(FF::body, FR::startsWith, ft::str("")), true},
      {ft::cond(FF::msgId, FR::matchesRegex, ft::str("")), true},
      {ft::cond(FF::date, FR::contains, ft::str("")), false},
      {ft::cond(FF::subject, FR::equals, ft::str("")), false},
      {ft::cond(FF::subject, FR::contains, ft::num(0)), false},
      {std::make_shared<const FilterOr>(QList<FilterNodePtr>{body, FilterAll::instance()}), true},
      {std::make_shared<const FilterAnd>(QList<FilterNodePtr>{body, FilterAll::instance()}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesEverything(*c.node), c.everything)
        << writeJson(filterNodeToJson(*c.node)).toStdString();
  }
}

TEST(Filters, JsonFormsInKeyOrder) {
  const auto tree = std::make_shared<const FilterAnd>(QList<FilterNodePtr>{
      ft::cond(FF::subject, FR::contains, ft::str("re:")),
      std::make_shared<const FilterNot>(FilterAll::instance()),
      std::make_shared<const FilterOr>(QList<FilterNodePtr>{
          ft::cond(FF::score, FR::greaterThan, ft::num(-5)),
          ft::cond(FF::date, FR::lessThan, ft::date(ft::utc(2024, 3, 5, 7, 8, 9)))}),
  });
  const QString written = writeJson(filterNodeToJson(*tree));
  EXPECT_EQ(
      written,
      ft::s(
          R"({"op":"and","children":[)"
          R"({"op":"cond","field":"subject","relation":"contains","value":{"type":"string","value":"re:"}},)"
          R"({"op":"not","child":{"op":"all"}},)"
          R"({"op":"or","children":[)"
          R"({"op":"cond","field":"score","relation":"greaterThan","value":{"type":"int","value":-5}},)"
          R"({"op":"cond","field":"date","relation":"lessThan","value":{"type":"date","value":"2024-03-05T07:08:09.000Z"}}]}]})"));
  EXPECT_EQ(writeJson(filterNodeToJson(*filterNodeFromJson(parseJson(written)))), written);
  const auto empty =
      std::dynamic_pointer_cast<const FilterAnd>(filterNodeFromJson(ft::json(R"({"op":"and"})")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->children().isEmpty());

  const ScoreRule rule = scoreRuleFromJson(ft::json(R"({"condition":{"op":"all"},"delta":-5})"));
  EXPECT_FALSE(rule.absolute());
  EXPECT_EQ(rule.delta(), -5);
  EXPECT_EQ(writeJson(scoreRuleToJson(rule)),
            ft::s(R"({"condition":{"op":"all"},"delta":-5,"absolute":false})"));
  EXPECT_TRUE(scoreRuleFromJson(ft::json(R"({"condition":{"op":"all"},"delta":3,"absolute":true})"))
                  .absolute());

  const ScoreScope groups = GroupScoreScope{{5, 2, 9}};
  EXPECT_EQ(writeJson(scoreScopeToJson(groups)), ft::s(R"({"kind":"groups","groupIds":[2,5,9]})"));
  EXPECT_EQ(scoreScopeText(groups), ft::s("ScoreScope.groups(2,5,9)"));
  const ScoreScope read = scoreScopeFromJson(ft::json(R"({"kind":"groups","groupIds":[9,5,2]})"));
  EXPECT_TRUE(read == groups);
  EXPECT_EQ(qHash(read), qHash(groups));
  EXPECT_TRUE(scoreScopeFromJson(ft::json(R"({"kind":"groups"})")) ==
              ScoreScope(GroupScoreScope{}));
  EXPECT_EQ(writeJson(scoreScopeToJson(ServerScoreScope{7})),
            ft::s(R"({"kind":"server","serverId":7})"));
  EXPECT_EQ(scoreScopeText(scoreScopeFromJson(ft::json(R"({"kind":"server","serverId":7})"))),
            ft::s("ScoreScope.server(7)"));
  EXPECT_EQ(scoreScopeText(scoreScopeFromJson(ft::json(R"({"kind":"global"})"))),
            ft::s("ScoreScope.global"));
  EXPECT_TRUE(ScoreScope(GlobalScoreScope{}) == ScoreScope(GlobalScoreScope{}));
  EXPECT_FALSE(ScoreScope(ServerScoreScope{1}) == ScoreScope(ServerScoreScope{2}));
  EXPECT_FALSE(ScoreScope(ServerScoreScope{2}) == ScoreScope(GroupScoreScope{{2}}));
}

// Nested "not" nodes above an "all" leaf, as a text.
std::string nestedNots(int nots) {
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
  EXPECT_EQ(
      ft::formatErrorOf([] { filterNodeFromJson(parseJsonUtf8(nestedNots(kMaxFilterDepth))); }),
      tooDeepFilter);
  std::string ands;
  for (int i = 1; i < kMaxFilterDepth; ++i) ands += R"({"op":"and","children":[)";
  ands += R"({"op":"all"})";
  for (int i = 1; i < kMaxFilterDepth; ++i) ands += "]}";
  EXPECT_NO_THROW(filterNodeFromJson(parseJsonUtf8(ands)));

  // 4,000 nested nodes: the text is refused by the JSON reader, a tree built in memory by the
  // filter reader.
  EXPECT_EQ(ft::formatErrorOf([] { parseJsonUtf8(nestedNots(4000)); }),
            QStringLiteral("JSON nested deeper than 512 levels"));
  Json deep = Json::object({{"op", "all"}});
  for (int i = 0; i < 4000; ++i) deep = Json::object({{"op", "not"}, {"child", std::move(deep)}});
  EXPECT_EQ(ft::formatErrorOf([&] { filterNodeFromJson(deep); }), tooDeepFilter);
  EXPECT_EQ(ft::formatErrorOf([&] {
              scoreRuleFromJson(Json::object({{"condition", deep}, {"delta", 1}}));
            }),
            tooDeepFilter);
}

TEST(Json, NestingIsBounded) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(parseJsonUtf8(nested(kMaxJsonDepth)));
  EXPECT_NO_THROW(parseJson(QString::fromStdString(nested(kMaxJsonDepth))));
  for (const std::string& text :
       {nested(kMaxJsonDepth + 1), "{\"a\":" + nested(kMaxJsonDepth) + "}"}) {
    EXPECT_EQ(ft::formatErrorOf([&] { parseJsonUtf8(text); }),
              QStringLiteral("JSON nested deeper than 512 levels"));
    EXPECT_EQ(ft::formatErrorOf([&] { parseJson(QString::fromStdString(text)); }),
              QStringLiteral("JSON nested deeper than 512 levels"));
  }
  // Brackets inside strings are text.
  const std::string quoted = "[\"" + std::string(1000, '[') + "\\\"{\"]";
  EXPECT_EQ(parseJsonUtf8(quoted).at(0).get<std::string>().size(), 1002u);
}

TEST(Filters, ReadingErrors) {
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
    EXPECT_EQ(ft::formatErrorOf([&] { filterNodeFromJson(ft::json(c.json)); }), ft::s(c.error))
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
    EXPECT_THROW(filterNodeFromJson(ft::json(bad)), FormatError) << bad;
  }
  EXPECT_EQ(ft::formatErrorOf([] { scoreRuleFromJson(ft::json(R"({"delta":1})")); }),
            ft::s("Expected object at rule.condition, got null"));
  EXPECT_THROW(scoreRuleFromJson(ft::json(R"({"condition":{"op":"all"},"delta":"1"})")),
               FormatError);
  EXPECT_THROW(scoreRuleFromJson(ft::json(R"({"condition":{"op":"all"},"delta":1,"absolute":1})")),
               FormatError);
  EXPECT_EQ(ft::formatErrorOf([] { scoreScopeFromJson(ft::json("{}")); }),
            ft::s("Unknown score scope kind: null"));
  EXPECT_EQ(ft::formatErrorOf([] { scoreScopeFromJson(ft::json(R"({"kind":"local"})")); }),
            ft::s("Unknown score scope kind: local"));
  EXPECT_THROW(scoreScopeFromJson(ft::json(R"({"kind":"server","serverId":"1"})")), FormatError);
  EXPECT_THROW(scoreScopeFromJson(ft::json(R"({"kind":"groups","groupIds":[1,"2"]})")),
               FormatError);
}

TEST(Filters, DateTexts) {
  const struct {
    QDateTime value;
    const char* text;
  } written[] = {
      {ft::utc(2024, 3, 5, 7, 8, 9), "2024-03-05T07:08:09.000Z"},
      {ft::utc(2024, 3, 5, 7, 8, 9, 45), "2024-03-05T07:08:09.045Z"},
      {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime), "2024-03-05T07:08:09.000"},
      {ft::utc(10000, 1, 1), "+010000-01-01T00:00:00.000Z"},
      {ft::utc(-2, 1, 1), "-0001-01-01T00:00:00.000Z"},  // QDate's year -2 is year -1
      {ft::utc(-1, 12, 31), "0000-12-31T00:00:00.000Z"},
  };
  for (const auto& c : written) {
    EXPECT_EQ(filterDateToText(c.value), ft::s(c.text));
    EXPECT_EQ(filterDateFromText(ft::s(c.text)), c.value) << c.text;
  }
  const struct {
    const char* text;
    QDateTime value;
  } read[] = {
      {"20240305T070809Z", ft::utc(2024, 3, 5, 7, 8, 9)},
      {"2024-03-05 07:08:09,5z", ft::utc(2024, 3, 5, 7, 8, 9, 500)},
      {"+002024-03-05T07:08:09.123456Z", ft::utc(2024, 3, 5, 7, 8, 9, 123)},
      {"2024-03-05T07:08:09-0130", ft::utc(2024, 3, 5, 8, 38, 9)},
      {"2024-03-05T07+02:00", ft::utc(2024, 3, 5, 5)},
      {"2023-02-30T00:00:00Z", ft::utc(2023, 3, 2)},
      {"2024-03-05", QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime)},
  };
  for (const auto& c : read) EXPECT_EQ(filterDateFromText(ft::s(c.text)), c.value) << c.text;
  for (const char* bad : {"", "2024-3-5", "2024-03-05T", "2024-03-05T07:08:09 +1", "yesterday"}) {
    try {
      filterDateFromText(ft::s(bad));
      ADD_FAILURE() << bad;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), ft::s("Invalid date format"));
      EXPECT_EQ(e.source(), ft::s(bad));
    }
  }
}

TEST(ScoreRules, RescoringRecomputesFromZeroInFilterOrder) {
  const FilterNodePtr alpha = ft::cond(FF::subject, FR::contains, ft::str("alpha"));
  const ScoreRule plus10(alpha, 10);
  const ScoreRule set5(alpha, 5, true);
  const struct {
    QList<SavedFilter> filters;
    qint64 expected;
  } cases[] = {
      {{ft::filterWith({plus10, set5})}, 5},
      {{ft::filterWith({set5, plus10})}, 15},
      {{ft::filterWith({plus10}), ft::filterWith({set5})}, 5},
      {{ft::filterWith({set5}), ft::filterWith({plus10})}, 15},
  };
  for (const auto& c : cases) {
    ft::FakeMessages messages;
    ft::Msg one;
    one.subject = ft::s("alpha");
    one.score = 0;
    ft::Msg two = one;
    two.id = 2;
    two.score = c.expected;  // already right: not written
    ft::Msg three = one;
    three.id = 3;
    three.subject = ft::s("beta");
    three.score = 40;  // not selected by the changed condition: left alone
    messages.rows = {{one, {}}, {two, {}}, {three, {}}};
    ft::FakeGroups groups;
    const qint64 count = lw::testing::awaitTask(
        rescoreMatching(messages, ft::filtersOf(c.filters), {alpha}, groups));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(messages.writes, (QList<std::pair<qint64, qint64>>{{1, c.expected}}));
    EXPECT_EQ(messages.bodyReads, 0);
    EXPECT_TRUE(groups.lookups.isEmpty());
  }
}

TEST(ScoreRules, RescoringCandidatesScopesAndBodies) {
  const auto setUp = [](ft::FakeMessages& messages) {
    for (qint64 id = 1; id <= 4; ++id) {
      ft::Msg m;
      m.id = id;
      m.groupId = id <= 2 ? 1 : id - 1;  // groups 1, 1, 2, 3
      m.subject = ft::s("subject %1").arg(id);
      m.score = 0;
      messages.rows.append(
          {m, id == 2 ? std::optional<QString>(ft::s("a secret body")) : std::nullopt});
    }
  };
  const FilterNodePtr nothing = ft::cond(FF::subject, FR::contains, ft::str("zzz"));
  const FilterNodePtr anyScore = ft::cond(FF::score, FR::greaterThan, ft::num(1000));
  {
    // No conditions: nothing at all happens.
    ft::FakeMessages messages;
    ft::FakeGroups groups;
    setUp(messages);
    EXPECT_EQ(lw::testing::awaitTask(rescoreMatching(messages, ft::filtersOf({}), {}, groups)), 0);
    EXPECT_EQ(messages.queries, 0);
  }
  {
    // Conditions that select nothing and do not test the score: one query each, no writes.
    ft::FakeMessages messages;
    ft::FakeGroups groups;
    setUp(messages);
    const auto filters = ft::filtersOf({ft::filterWith({ScoreRule(FilterAll::instance(), 1)})});
    EXPECT_EQ(
        lw::testing::awaitTask(rescoreMatching(messages, filters, {nothing, nothing}, groups)), 0);
    EXPECT_EQ(messages.queries, 2);
    EXPECT_TRUE(messages.writes.isEmpty());
  }
  {
    // A condition on the score makes every message a candidate; rules testing the score see 0.
    ft::FakeMessages messages;
    ft::FakeGroups groups;
    setUp(messages);
    messages.rows[0].msg.score = 3;
    const auto filters = ft::filtersOf({ft::filterWith(
        {ScoreRule(ft::cond(FF::score, FR::equals, ft::num(0)), 3), ScoreRule(anyScore, 100)})});
    EXPECT_EQ(lw::testing::awaitTask(rescoreMatching(messages, filters, {anyScore}, groups)), 3);
    ASSERT_EQ(messages.trees.size(), 1);
    EXPECT_EQ(messages.trees.first(), FilterAll::instance());
    EXPECT_EQ(messages.writes, (QList<std::pair<qint64, qint64>>{{2, 3}, {3, 3}, {4, 3}}));
  }
  {
    // Server and group scopes; each group's server is looked up once; bodies are read because a
    // rule tests the body.
    ft::FakeMessages messages;
    ft::FakeGroups groups;
    groups.serverOf = {{1, 10}, {2, 20}};  // group 3 is gone
    setUp(messages);
    const auto filters = ft::filtersOf({
        ft::filterWith({ScoreRule(FilterAll::instance(), 1)}, ServerScoreScope{10}),
        ft::filterWith({ScoreRule(FilterAll::instance(), 2)}, GroupScoreScope{{2, 3}}),
        ft::filterWith({ScoreRule(ft::cond(FF::body, FR::contains, ft::str("SECRET")), 50)}),
    });
    const FilterNodePtr all = ft::cond(FF::subject, FR::startsWith, ft::str("subject"));
    EXPECT_EQ(lw::testing::awaitTask(rescoreMatching(messages, filters, {all, all}, groups)), 4);
    EXPECT_EQ(messages.writes, (QList<std::pair<qint64, qint64>>{{1, 1}, {2, 51}, {3, 2}, {4, 2}}));
    EXPECT_EQ(groups.lookups, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(messages.bodyReads, 4);
  }
}
