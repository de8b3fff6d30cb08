// Robot replies of each dialect, with the dialect they resolve to and the view they give.
// Each fixture in fixtures/areafix/ holds the message (sender, subject, kludges, tearline, the
// uplink's product code, the body as lines) and the expected view. The crashmail-*.json replies
// come from CrashMail II's own AreaFix (crashmail/replies.pkt is the packet it wrote).
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "core/runtime/json.h"
#include "ftn/areafix_dialects/areafix_dialect.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"
#include "testing/test_support.h"

namespace lw {
namespace {
namespace areafix_fixtures_test {

QString str(const Json& o, const char* key) {
  return o.contains(key) ? jsonToString(o.at(key)) : QString();
}

Json viewJson(const AreafixReplyView& v) {
  Json entries = Json::array();
  for (const AreafixEntry& e : v.entries())
    entries.push_back(Json::array(
        {jsonString(e.area()), jsonString(valueName(e.status())), jsonString(e.detail())}));
  Json descriptions = Json::object();
  for (auto it = v.descriptions().begin(); it != v.descriptions().end(); ++it)
    descriptions[it.key().toStdString()] = jsonString(it.value());
  return Json{{"class", jsonString(valueName(v.replyClass()))},
              {"entries", entries},
              {"other_lines", jsonStringList(v.otherLines())},
              {"descriptions", descriptions},
              {"empty_listing", v.emptyListing()}};
}

TEST(AreafixFixtures, EachReplyResolvesAndReads) {
  const QDir dir(testing::sourceDir() + u"/ftn/tests/fixtures/areafix"_qs);
  const QStringList files = dir.entryList({u"*.json"_qs}, QDir::Files, QDir::Name);
  ASSERT_GE(files.size(), 24);
  QSet<QString> dialects;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    QFile f(dir.filePath(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json fx = parseJsonUtf8(f.readAll());
    const QString body = jsonToStringList(fx.at("body")).join(u'\n');
    std::optional<quint32> code;
    if (fx.contains("product_code") && !fx.at("product_code").is_null())
      code = fx.at("product_code").get<quint32>();
    const AreafixReplyKludges kludges{str(fx, "pid"), str(fx, "tid"), str(fx, "via"),
                                      str(fx, "tearline")};
    const AreafixReplyIdentity identity(str(fx, "sender"), str(fx, "subject"), kludges.pid,
                                        kludges.tid, kludges.via, kludges.tearline,
                                        AreafixReplyIdentity::codesFrom(code));
    if (fx.value("reply_message", false)) {
      EXPECT_TRUE(isAreafixReplyMessage(str(fx, "sender"), false, str(fx, "subject")));
    }
    const QString expectedDialect = str(fx, "dialect");
    EXPECT_EQ(AreafixDialectRegistry::builtin().resolve(identity).name(), expectedDialect);
    dialects.insert(expectedDialect);
    const AreafixReplyView view =
        parseAreafixReply(body, kludges, str(fx, "sender"), str(fx, "subject"), code);
    const Json actual = viewJson(view);
    EXPECT_EQ(actual, fx.at("expected")) << "actual: " << actual.dump(2);
  }
  // Every dialect that resolution can choose has its reply.
  for (const QString& name : AreafixDialectRegistry::builtin().order()) {
    if (AreafixDialectRegistry::builtin()[name]->identity().hasAreafixKind && name != u"generic") {
      EXPECT_TRUE(dialects.contains(name)) << name.toStdString();
    }
  }
}

}  // namespace areafix_fixtures_test
}  // namespace
}  // namespace lw
