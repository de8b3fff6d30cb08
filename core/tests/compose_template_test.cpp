// Compose templates: resolution, tokens, sanitising and the footer helpers.
#include <gtest/gtest.h>

#include "core/compose/compose_template.h"
#include "core/compose/compose_template_store.h"
#include "core/model/ftn_address.h"
#include "core/model/records.h"
#include "core/runtime/naive_date_time.h"

using namespace lw;

namespace {
// The arguments of copyWith are positional, and nullopt keeps the present value. The five between
// name and default flag must stay in number, or the flag would land in another field.
ComposeTemplate templateNamed(int id, const QString& name, bool isDefault = false) {
  return ComposeTemplate::blank().copyWith(id, name, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, isDefault);
}
}  // namespace

TEST(ComposeTemplate, Resolution) {
  const QList<ComposeTemplate> all = {templateNamed(1, "A"), templateNamed(2, "B", true),
                                      templateNamed(3, "C"), templateNamed(4, "D")};
  // The ids are tried from the last argument to the first, so 1 wins over 3 and 4.
  EXPECT_EQ(resolveComposeTemplateIn(all, 4, 3, 1).id(), 1);
  EXPECT_EQ(resolveComposeTemplateIn(all, 4, 3, 99).id(), 3);  // a deleted pick falls through
  EXPECT_EQ(resolveComposeTemplateIn(all, 4, 98, 99).id(), 4);
  EXPECT_EQ(resolveComposeTemplateIn(all, 97, 98, 99).id(), 2);  // then the default
  EXPECT_EQ(resolveComposeTemplateIn(all, std::nullopt, std::nullopt, std::nullopt).id(), 2);
  // Only "A" is left and it is not marked as default. It is not taken merely for being the sole
  // template; the blank one is used instead.
  EXPECT_EQ(resolveComposeTemplateIn(all.mid(0, 1), 97, 98, 99), ComposeTemplate::blank());
  EXPECT_EQ(resolveComposeTemplateIn({}, 1, 2, 3), ComposeTemplate::blank());

  const ComposeTemplate seeded = ComposeTemplate::seededDefault();
  EXPECT_EQ(seeded.name(), "Default");
  EXPECT_EQ(seeded.greeting(), "Hello, {to_first|All}!");
  EXPECT_EQ(seeded.replyGreeting(), seeded.greeting());
  EXPECT_TRUE(seeded.quoteHeader().isEmpty() && seeded.signature().isEmpty() &&
              seeded.origin().isEmpty());
  EXPECT_EQ(templateNamed(2, "B", true).toString(), "ComposeTemplate(2 \"B\" default)");
  EXPECT_EQ(templateNamed(3, "C").toString(), "ComposeTemplate(3 \"C\")");
  EXPECT_TRUE(ComposeTemplateUsers{}.isEmpty());
  // A non-zero third member is enough to make the value non-empty, even with the first two empty.
  EXPECT_FALSE((ComposeTemplateUsers{{}, {}, 1}).isEmpty());
}

TEST(ComposeTemplate, Tokens) {
  const ComposeTokenTime march{2024, 3, 7, 9, 5};
  const auto values =
      composeTokenMap("FIDO.TEST", "Max Mustermann", "2:9999/48.1", "John Smith", march, "Subj");
  // The exact count means that a new token has to be entered here as well.
  EXPECT_EQ(values.size(), 10);
  EXPECT_EQ(values["date"], "07 Mar 24");
  EXPECT_EQ(values["time"], "09:05");
  EXPECT_EQ(values["from_first"], "Max");
  EXPECT_EQ(values["newline"], "\n");
  // Day and year are padded to two digits, so the year 2000 gives "00" and not "0".
  EXPECT_EQ(composeTokenMap({}, {}, {}, {}, ComposeTokenTime{2000, 12, 31, 23, 59})["date"],
            "31 Dec 00");
  // Leading blanks are skipped and a tab ends the first word just as a space does.
  EXPECT_EQ(composeTokenMap({}, {}, {}, " \tJohn\tSmith", march)["to_first"], "John");

  // A name of three spaces has no first word, so {to_first} falls back to its default, but {to}
  // still holds the spaces themselves.
  const auto blankTo = composeTokenMap({}, {}, {}, "   ", march);
  struct Case {
    QString text;
    QMap<QString, QString> values;
    QString want;
  };
  // Token names are case-sensitive, and an unknown one stays in the text as written, so a typing
  // error remains visible. A default containing a brace is not recognised as a token and is left
  // alone, while an empty default is valid and yields nothing.
  const Case cases[] = {
      {"Hello, {to_first|All}!", values, "Hello, John!"},
      {"Hello, {to_first|All}!", blankTo, "Hello, All!"},
      {"{nosuchtoken} {To} {to}", values, "{nosuchtoken} {To} John Smith"},
      {"{to|a{b}", values, "{to|a{b}"},
      {"[{to|}]", composeTokenMap({}, {}, {}, "", march), "[]"},
      {"[{to|x}]", blankTo, "[   ]"},  // a blank value is a value
      {"{subject}{newline}{area}", values, "Subj\nFIDO.TEST"},
      {"{from} wrote:", values, "Max Mustermann wrote:"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expandComposeTokens(c.text, c.values), c.want) << c.text.toStdString();
  // Tab, carriage return and the other control characters below 0x20 are removed. The line feed
  // stays, which turns CR LF into a plain LF, and 0x7F is kept as well.
  EXPECT_EQ(sanitizeTemplateText("a\tb\r\nc\x01\x1F\x7F"), "ab\nc\x7F");
  EXPECT_EQ(composeTwoDigits(7), "07");
  // This pads but does not cut, so a full year has to be reduced to its last two digits before it
  // is passed.
  EXPECT_EQ(composeTwoDigits(123), "123");
}

TEST(ComposeTemplate, FooterHelpers) {
  // Signature and origin are the sixth and seventh arguments of copyWith; the rest stays as in the
  // blank template.
  const auto with = [](const QString& signature, const QString& origin) {
    return ComposeTemplate::blank().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, signature, origin);
  };
  // A signature of nothing but blanks and line breaks counts as none.
  EXPECT_FALSE(with("  \n \n", "").composeSignature());
  // A real signature is returned untrimmed, which keeps the space after the two dashes. The origin
  // below, in contrast, loses its outer blanks.
  EXPECT_EQ(with("-- \nJohn", "").composeSignature(), "-- \nJohn");
  EXPECT_EQ(with("", "  My BBS  ").composeOrigin(), "My BBS");
  EXPECT_FALSE(with("", "   ").composeOrigin());
  // An empty line separates body and signature. With true as the last argument, or with a blank
  // signature, the body comes back unchanged.
  EXPECT_EQ(withComposeSignature("Body", with("Sig", ""), false), "Body\n\nSig");
  EXPECT_EQ(withComposeSignature("Body", with("Sig", ""), true), "Body");
  EXPECT_EQ(withComposeSignature("Body", with(" ", ""), false), "Body");

  // An address given without a fourth number yields "Sysop" for an empty user name, and one with
  // it "Point". A null identity is treated like the latter.
  const NodeIdentity node(FtnAddress(1, 2, 3));
  const NodeIdentity point(FtnAddress(1, 2, 3, 4));
  EXPECT_EQ(composeFromName("", &node), "Sysop");
  EXPECT_EQ(composeFromName("", &point), "Point");
  EXPECT_EQ(composeFromName("", nullptr), "Point");
  EXPECT_EQ(composeFromName("Max", &point), "Max");
}

namespace {

// An in-memory template table with the repository's operations.
class FakeTemplateRepository {
 public:
  QList<ComposeTemplate> rows;
  // Counts the writes, so that a second seeding can be shown to add nothing.
  int upserts = 0;

  // A copy: QCoro's Task moves from an lvalue given to co_return.
  QCoro::Task<QList<ComposeTemplate>> getAll() { co_return QList<ComposeTemplate>(rows); }
  // The new id is the row count plus one, so the first row gets 1 whatever id the argument had.
  // That stays unique because rows are not removed here.
  QCoro::Task<int> upsert(ComposeTemplate t) {
    ++upserts;
    const int id = static_cast<int>(rows.size()) + 1;
    rows << t.copyWith(id);
    co_return id;
  }
  // Each row's flag is set anew, so at most one row is the default afterwards.
  QCoro::Task<void> setDefault(int id) {
    for (ComposeTemplate& t : rows)
      t = t.copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, t.id() == id);
    co_return;
  }
};

}  // namespace

TEST(ComposeTemplate, SeedingOnlyIntoAnEmptyTable) {
  FakeTemplateRepository repo;
  QCoro::waitFor(seedDefaultComposeTemplate(repo));
  ASSERT_EQ(repo.rows.size(), 1);
  // The stored row must carry both the id given by the table and the default flag.
  EXPECT_EQ(repo.rows[0], ComposeTemplate::seededDefault().copyWith(
                              1, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, true));
  QCoro::waitFor(seedDefaultComposeTemplate(repo));
  EXPECT_EQ(repo.upserts, 1);
  // No template has id 7, so the seeded row is found through its default flag.
  EXPECT_EQ(QCoro::waitFor(resolveComposeTemplate(repo, 7, std::nullopt)).id(), 1);
}

// The overloads over the stored server, group and message date.
TEST(ComposeTemplate, OverTheCoreValues) {
  const QList<ComposeTemplate> all = {templateNamed(1, "A"), templateNamed(2, "B", true),
                                      templateNamed(3, "C")};
  const ServerConfig server({.templateId = 3});
  const Group group({.templateIdOverride = 1});
  const Group dangling({.templateIdOverride = 99});
  // 2 to the power of 40 does not fit the int ids of the templates. Such an override is passed
  // over like an unknown id, and with no server the default template 2 is used.
  const Group huge({.templateIdOverride = qint64(1) << 40});
  EXPECT_EQ(resolveComposeTemplateIn(all, &server, &group).id(), 1);
  // The explicit pick 2 outranks both the group's override 1 and the server's 3.
  EXPECT_EQ(resolveComposeTemplateIn(all, &server, &group, 2).id(), 2);
  // An override that matches no template falls through to the server's choice.
  EXPECT_EQ(resolveComposeTemplateIn(all, &server, &dangling).id(), 3);
  EXPECT_EQ(resolveComposeTemplateIn(all, nullptr, &huge).id(), 2);
  EXPECT_EQ(resolveComposeTemplateIn(all, nullptr, nullptr).id(), 2);
  EXPECT_EQ(resolveComposeTemplateIn({}, &server, &group), ComposeTemplate::blank());

  // The 59 seconds are dropped, not rounded up, so the time stays 09:05.
  const auto map =
      composeTokenMap("A", "Max", "2:9999/48.1", "John", NaiveDateTime(2000, 3, 7, 9, 5, 59));
  EXPECT_EQ(map["date"], "07 Mar 00");
  EXPECT_EQ(map["time"], "09:05");

  struct Case {
    QString userName;
    std::optional<NodeIdentity> identity;
    QString name;
  };
  // The same rule as with the pointer form: the address decides only when the user name is empty,
  // so "Max" wins over the node address in the last row.
  const Case cases[] = {{"", NodeIdentity(FtnAddress(1, 2, 3)), "Sysop"},
                        {"", NodeIdentity(FtnAddress(1, 2, 3, 4)), "Point"},
                        {"", std::nullopt, "Point"},
                        {"Max", NodeIdentity(FtnAddress(1, 2, 3)), "Max"}};
  for (const Case& c : cases) {
    EXPECT_EQ(composeFromName(ServerConfig({.identity = c.identity, .userName = c.userName})),
              c.name);
  }
}
