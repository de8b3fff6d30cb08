// The NNTP marks: reading the transport data (numbers truncated, missing keys empty, wrong kinds
// refused), writing it back in key order, and checkpoints that copy.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "nntp/sync_marks.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace sync_marks_test {

// Goes through the production parser, so inputs reach the marks as the same kind of Json value
// that stored transport data would give.
Json json(const char* text) {
  return parseJson(QString::fromUtf8(text));
}

// An empty set of marks still writes all five keys, each with an empty object, in the fixed key
// order checked below.
const char* const kEmpty =
    R"({"nntpLastArticleByGroup":{},"nntpOwnPostNumbers":{},"nntpFetchRetries":{},)"
    R"("nntpPendingOwnPosts":{},"nntpCyrillicCharsets":{}})";

TEST(NntpSyncMarks, ParseAndWrite) {
  const NntpSyncMarks empty = NntpSyncMarks::parse(json("{}"));
  EXPECT_EQ(empty, NntpSyncMarks{});
  EXPECT_EQ(writeJson(empty.toJson()), kEmpty);
  // A null value counts as a missing key, and an unknown key is ignored even when it holds an
  // array.
  EXPECT_EQ(NntpSyncMarks::parse(json(R"({"nntpOwnPostNumbers":null,"other":[1]})")),
            NntpSyncMarks{});

  // The keys stand in another order than toJson writes them, and fractions, missing members and a
  // number in place of text are mixed in, so each expectation below pins one reading rule.
  const NntpSyncMarks marks = NntpSyncMarks::parse(json(R"({
      "nntpCyrillicCharsets": {"-|CP866|CP866": "KOI8-R", "odd": 5},
      "nntpLastArticleByGroup": {"fido.ru": 123.0, "fido.su": -7.9},
      "nntpOwnPostNumbers": {"fido.ru": [5, 7.9]},
      "nntpFetchRetries": {"fido.ru": {"124": 2, "125": 1.5}},
      "nntpPendingOwnPosts": {"fido.ru": [{"from": "Ivan"},
                                          {"from": "Anna", "subject": "Re: x", "after": 120,
                                           "ttl": 4.2}]}})"));
  // Fractions are cut toward zero: -7.9 becomes -7, where rounding down would give -8.
  EXPECT_EQ(marks.nntpLastArticleByGroup,
            (QMap<QString, qint64>{{"fido.ru", 123}, {"fido.su", -7}}));
  EXPECT_EQ(marks.nntpOwnPostNumbers.value("fido.ru"), (QList<qint64>{5, 7}));
  EXPECT_EQ(marks.nntpFetchRetries.value("fido.ru"),
            (QMap<QString, qint64>{{"124", 2}, {"125", 1}}));
  // The first post has only "from", so the rest take their defaults: empty subject, after -1, ttl
  // 0. In the second, ttl 4.2 is cut to 4.
  EXPECT_EQ(marks.nntpPendingOwnPosts.value("fido.ru"),
            (QList<NntpPendingPost>{{"Ivan", "", -1, 0}, {"Anna", "Re: x", 120, 4}}));
  // A number inside this map is taken as its text, 5 as "5", unlike the numeric maps, which refuse
  // text.
  EXPECT_EQ(marks.nntpCyrillicCharsets,
            (QMap<QString, QString>{{"-|CP866|CP866", "KOI8-R"}, {"odd", "5"}}));

  // Written in the key order, and read back to the same marks.
  const Json written = marks.toJson();
  // Holds only while Json keeps insertion order; a sorting object type would put
  // nntpCyrillicCharsets first.
  QStringList keys;
  for (auto it = written.begin(); it != written.end(); ++it)
    keys << QString::fromStdString(it.key());
  EXPECT_EQ(keys, (QStringList{"nntpLastArticleByGroup", "nntpOwnPostNumbers", "nntpFetchRetries",
                               "nntpPendingOwnPosts", "nntpCyrillicCharsets"}));
  EXPECT_EQ(writeJson(written["nntpPendingOwnPosts"]),
            R"({"fido.ru":[{"from":"Ivan","subject":"","after":-1,"ttl":0},)"
            R"({"from":"Anna","subject":"Re: x","after":120,"ttl":4}]})");
  // The fractions are already gone from `marks`, so a pass through text loses nothing more and the
  // two sides compare equal.
  EXPECT_EQ(NntpSyncMarks::parse(parseJson(writeJson(written))), marks);
}

TEST(NntpSyncMarks, NumericRetryKeyIsDecimalText) {
  // A JSON object's keys are text; a map built in code with a number key reads the same.
  Json data = Json::object();
  // std::to_string makes the key "4711", the same text a parsed document would hold, so the lookup
  // by "4711" finds the count 3.
  data["nntpFetchRetries"]["fido.ru"][std::to_string(4711)] = 3;
  EXPECT_EQ(NntpSyncMarks::parse(data).nntpFetchRetries.value("fido.ru").value("4711"), 3);
}

TEST(NntpSyncMarks, WrongKindsFail) {
  // Covers text for a number, an array for an object, a number for a list, a boolean for a number,
  // bare numbers where objects belong, text for a whole map and a root that isn't an object. 1e30
  // is a number, but far above the qint64 limit of about 9.2e18, so it is refused too.
  const char* const cases[] = {
      R"({"nntpLastArticleByGroup": {"fido.ru": "5"}})",
      R"({"nntpLastArticleByGroup": [1]})",
      R"({"nntpOwnPostNumbers": {"fido.ru": 5}})",
      R"({"nntpOwnPostNumbers": {"fido.ru": [true]}})",
      R"({"nntpFetchRetries": {"fido.ru": [1]}})",
      R"({"nntpPendingOwnPosts": {"fido.ru": [1]}})",
      R"({"nntpPendingOwnPosts": {"fido.ru": [{"after": "x"}]}})",
      R"({"nntpCyrillicCharsets": "CP866"})",
      R"({"nntpLastArticleByGroup": {"fido.ru": 1e30}})",
      R"([1])",
  };
  for (const char* text : cases) EXPECT_THROW(NntpSyncMarks::parse(json(text)), TypeError) << text;
  try {
    NntpSyncMarks::parse(json(R"({"nntpLastArticleByGroup": {"fido.ru": "5"}})"));
  } catch (const TypeError& e) {
    // The message gives the path down to the group, then the expected and the found kind, so a bad
    // entry can be located among many groups.
    EXPECT_EQ(e.message(), "nntpLastArticleByGroup[\"fido.ru\"]: expected a number, got string");
  }
}

TEST(NntpSyncMarks, CheckpointIsACopyWithTheOneGroupOverride) {
  NntpSyncMarks marks;
  marks.nntpLastArticleByGroup["fido.ru"] = 5;
  marks.nntpOwnPostNumbers["fido.ru"] = {6};
  // The override goes into the checkpoint only: it says 10 for the group while the marks keep 5,
  // as the next lines check.
  const SyncCheckpoint at10 = marks.checkpoint(QStringLiteral("fido.ru"), 10);
  EXPECT_EQ(at10.transportData["nntpLastArticleByGroup"]["fido.ru"], 10);
  EXPECT_EQ(marks.nntpLastArticleByGroup.value("fido.ru"), 5);
  EXPECT_EQ(marks.checkpoint().transportData["nntpLastArticleByGroup"]["fido.ru"], 5);
  // A group the marks don't know yet is added beside the others: fido.su appears with 3 and
  // fido.ru stays at 5.
  EXPECT_EQ(marks.checkpoint(QStringLiteral("fido.su"), 3).transportData["nntpLastArticleByGroup"],
            json(R"({"fido.ru": 5, "fido.su": 3})"));

  // Later changes of the marks leave an emitted checkpoint alone.
  const SyncCheckpoint before = marks.checkpoint();
  // `before` was taken with the list {6} and no pending posts. Had it shared data with the marks,
  // it would now show 7 and Ivan's post.
  marks.nntpOwnPostNumbers["fido.ru"].append(7);
  marks.nntpPendingOwnPosts["fido.ru"].append(NntpPendingPost{"Ivan", "s", 4, 5});
  EXPECT_EQ(writeJson(before.transportData["nntpOwnPostNumbers"]), R"({"fido.ru":[6]})");
  EXPECT_EQ(writeJson(before.transportData["nntpPendingOwnPosts"]), "{}");
}

}  // namespace sync_marks_test
}  // namespace
}  // namespace lw
