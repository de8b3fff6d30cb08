// ImapNamespace: the usable form, the wire-like text forms and the JSON form.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "imap/namespace.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace namespace_test {

// usable() must complete a prefix that lacks its delimiter, so "Echoes" with "/" becomes
// "Echoes/", and must leave "#news." alone because it already ends in ".". An empty prefix, a null
// delimiter or an empty one gives nullopt.
TEST(ImapNamespace, UsableForms) {
  struct Case {
    ImapNamespace ns;
    std::optional<ImapNamespace> usable;
  };
  const Case cases[] = {
      {{"Echoes/", "/"}, ImapNamespace("Echoes/", "/")},
      {{"Echoes", "/"}, ImapNamespace("Echoes/", "/")},
      {{"", "/"}, std::nullopt},
      {{"Echoes", std::nullopt}, std::nullopt},
      {{"Echoes", ""}, std::nullopt},
      {{"#news.", "."}, ImapNamespace("#news.", ".")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ns.usable(), c.usable) << c.ns.toText().toStdString();
}

TEST(ImapNamespace, TextAndJsonForms) {
  const ImapNamespaces all{{ImapNamespace("", "/")},
                           {},
                           {ImapNamespace("Echoes/", "/"), ImapNamespace("#ftn", std::nullopt)}};
  // An empty group is written as a bare NIL, not as "()", and so is a null delimiter. Two
  // namespaces of one group stand together without a blank.
  EXPECT_EQ(all.toText(), "NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\")(\"#ftn\" NIL))");
  for (const ImapNamespace& ns : all.shared) {
    EXPECT_EQ(ImapNamespace::fromJson(ns.toJson()), ns);
  }
  EXPECT_EQ(writeJson(ImapNamespace("#ftn", std::nullopt).toJson()),
            "{\"prefix\":\"#ftn\",\"delim\":null}");
  EXPECT_THROW(ImapNamespace::fromJson(parseJson(u"{\"prefix\":1,\"delim\":null}")), TypeError);
  // Null and empty delimiters are different values, though neither is usable, so their hashes must
  // differ here.
  EXPECT_NE(qHash(ImapNamespace("a", std::nullopt)), qHash(ImapNamespace("a", "")));
}

}  // namespace namespace_test
}  // namespace
}  // namespace lw
