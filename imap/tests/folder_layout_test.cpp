// ImapFolderLayout: the stored JSON form and what it rejects, the text forms, equality, and how a
// folder path is shown (displayName, displaySegments).
#include <gtest/gtest.h>

#include "core/runtime/json.h"
#include "imap/namespace.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace folder_layout_test {

// Shortens the many layouts below that differ only in their shared namespaces; this dialect is
// given no delimiter of its own, as each namespace carries one.
ImapFolderLayout larkwing(QList<ImapNamespace> shared) {
  return ImapFolderLayout({ImapDialect::larkwing, std::move(shared), std::nullopt});
}

// Parsing is all or nothing: one unusable entry refuses the whole layout instead of being skipped.
TEST(ImapFolderLayout, FromJson) {
  // An unset layout means that the JSON must be refused.
  struct Case {
    const char16_t* json;
    std::optional<ImapFolderLayout> layout;
  };
  const ImapFolderLayout fsx =
      larkwing({ImapNamespace("Echoes/", "/"), ImapNamespace("#ftn.", ".")});
  // The second case lacks the closing delimiter and still equals the default, so "Echoes" with "/"
  // is completed to "Echoes/". An empty prefix, a delimiter that is null, missing or not a string,
  // and an empty list are refused. The dialect key is accepted for synchronet only: naming
  // larkwing, or giving null, is refused even beside a valid shared list, as that dialect is
  // marked by the absence of the key.
  const Case cases[] = {
      {u"{\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":\"/\"}]}",
       ImapFolderLayout::defaultLayout()},
      {u"{\"shared\":[{\"prefix\":\"Echoes\",\"delim\":\"/\"}]}",
       ImapFolderLayout::defaultLayout()},
      {u"{\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":\"/\"},{\"prefix\":\"#ftn.\",\"delim\":\".\"}]}",
       fsx},
      {u"{\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":\"/\"},{\"prefix\":\"\",\"delim\":\"/\"}]}",
       std::nullopt},
      {u"{\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":null}]}", std::nullopt},
      {u"{\"shared\":[{\"prefix\":\"Echoes/\"}]}", std::nullopt},
      {u"{\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":1}]}", std::nullopt},
      {u"{\"shared\":[\"Echoes/\"]}", std::nullopt},
      {u"{\"shared\":[]}", std::nullopt},
      {u"{\"shared\":{}}", std::nullopt},
      {u"{}", std::nullopt},
      {u"[]", std::nullopt},
      {u"\"Echoes/\"", std::nullopt},
      {u"{\"dialect\":\"synchronet\",\"delim\":\"|\"}", ImapFolderLayout::detectedSynchronet()},
      {u"{\"dialect\":\"synchronet\",\"delim\":\"\"}", std::nullopt},
      {u"{\"dialect\":\"synchronet\"}", std::nullopt},
      {u"{\"dialect\":\"larkwing\",\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":\"/\"}]}",
       std::nullopt},
      {u"{\"dialect\":null,\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":\"/\"}]}", std::nullopt},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf16(c.json);
    EXPECT_EQ(ImapFolderLayout::fromJson(parseJson(text)), c.layout) << text.toStdString();
  }
}

TEST(ImapFolderLayout, JsonRoundTripAndStoredLayout) {
  // The synchronet layout with "/" is here because its delimiter is not the detected one; a reader
  // that ignored the stored delimiter would pass with the others and fail on it.
  const ImapFolderLayout layouts[] = {
      ImapFolderLayout::defaultLayout(), ImapFolderLayout::detectedSynchronet(),
      ImapFolderLayout({ImapDialect::synchronet, {}, "/"}),
      larkwing({ImapNamespace("Echoes/", "/"), ImapNamespace("#ftn.", ".")})};
  for (const ImapFolderLayout& layout : layouts)
    EXPECT_EQ(ImapFolderLayout::fromJson(layout.toJson()), layout) << layout.toText().toStdString();
  // The exact text matters because this form is stored: key order and the absence of a dialect key
  // for the default layout are both part of it.
  EXPECT_EQ(writeJson(ImapFolderLayout::defaultLayout().toJson()),
            "{\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":\"/\"}]}");
  EXPECT_EQ(writeJson(ImapFolderLayout::detectedSynchronet().toJson()),
            "{\"dialect\":\"synchronet\",\"delim\":\"|\"}");

  // Unlike fromJson, reading the layout out of the transport data cannot fail: a missing entry and
  // one with an unknown dialect both give the default.
  EXPECT_EQ(imapFolderLayout(Json::object()), ImapFolderLayout::defaultLayout());
  EXPECT_EQ(imapFolderLayout(parseJson(u"{\"imapNamespace\":{\"dialect\":\"other\"}}")),
            ImapFolderLayout::defaultLayout());
  EXPECT_EQ(imapFolderLayout(parseJson(u"{\"imapNamespace\":{\"dialect\":\"synchronet\","
                                       u"\"delim\":\"|\"}}")),
            ImapFolderLayout::detectedSynchronet());
}

TEST(ImapFolderLayout, TextFormsAndEquality) {
  EXPECT_EQ(ImapFolderLayout::defaultLayout().toText(), "ImapFolderLayout((\"Echoes/\" \"/\"))");
  EXPECT_EQ(ImapFolderLayout::detectedSynchronet().toText(), "ImapFolderLayout(synchronet \"|\")");
  const ImapNamespace a("Echoes/", "/"), b("#ftn.", ".");
  EXPECT_EQ(larkwing({a, b}).toText(), "ImapFolderLayout((\"Echoes/\" \"/\") (\"#ftn.\" \".\"))");
  EXPECT_EQ(larkwing({a, b}), larkwing({a, b}));
  // Equal layouts built separately must hash alike, or lookups in a hash container would miss
  // them.
  EXPECT_EQ(qHash(larkwing({a, b})), qHash(larkwing({a, b})));
  // The order of the namespaces is part of a layout's identity, so the same two in reverse make a
  // different layout.
  EXPECT_NE(larkwing({a, b}), larkwing({b, a}));
  EXPECT_NE(larkwing({a}), larkwing({a, b}));
  // Both are synchronet, so the delimiter alone has to tell them apart.
  EXPECT_NE(ImapFolderLayout::detectedSynchronet(),
            ImapFolderLayout({ImapDialect::synchronet, {}, "/"}));
  EXPECT_EQ(toText(ImapDialect::synchronet), "ImapDialect.synchronet");
  EXPECT_EQ(toText(ImapDialect::larkwing), "ImapDialect.larkwing");
}

TEST(ImapFolderLayout, DisplayNamesAndSegments) {
  const ImapFolderLayout echoes = ImapFolderLayout::defaultLayout();
  const ImapFolderLayout sbbs = ImapFolderLayout::detectedSynchronet();
  // The layout is held by reference, so the two layouts above must outlive the table.
  struct Case {
    const ImapFolderLayout& layout;
    QString path;
    QString name;
    QStringList segments;
  };
  // Under the default layout the prefix is removed, the network stays whole even with a dot in it,
  // and the area is split at its dots: "fido.net/RU.GENERAL" gives three segments, not four. The
  // prefix is matched by case, so "echoes/fidonet/X" stays as it is. Under synchronet the path
  // splits at "|", but an empty part, as in "Main||General" or "|Main", keeps the whole path as
  // one segment.
  const Case cases[] = {
      {echoes, "Echoes/fidonet/RU.GENERAL", "fidonet/RU.GENERAL", {"fidonet", "RU", "GENERAL"}},
      {echoes, "Echoes/fido.net/RU.GENERAL", "fido.net/RU.GENERAL", {"fido.net", "RU", "GENERAL"}},
      {echoes, "INBOX", "INBOX", {"INBOX"}},
      {echoes, "Lists.local.misc", "Lists.local.misc", {"Lists", "local", "misc"}},
      {echoes, "echoes/fidonet/X", "echoes/fidonet/X", {"echoes/fidonet/X"}},
      {sbbs, "Main|General", "Main|General", {"Main", "General"}},
      {sbbs, "Main||General", "Main||General", {"Main||General"}},
      {sbbs, "|Main", "|Main", {"|Main"}},
      {sbbs, "Echoes/fidonet/X", "Echoes/fidonet/X", {"Echoes/fidonet/X"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.layout.displayName(c.path), c.name) << c.path.toStdString();
    EXPECT_EQ(c.layout.displaySegments(c.path), c.segments) << c.path.toStdString();
  }
  // The path has no "|" in it, so it belongs to no namespace of this layout.
  EXPECT_FALSE(sbbs.namespaceOf("Echoes/fidonet/X"));
}

TEST(ImapFolderLayout, LearnAndDetect) {
  // The three groups are personal, other users' and shared, in the order of the NAMESPACE reply.
  // Learning uses the last one only: the empty prefix and the namespace without a delimiter are
  // dropped, and "Echoes" is completed to "Echoes/", which leaves exactly the default layout.
  const ImapNamespaces reply{
      {ImapNamespace("", "/")},
      {ImapNamespace("Users/", "/")},
      {ImapNamespace("", "/"), ImapNamespace("Echoes", "/"), ImapNamespace("#ftn", std::nullopt)}};
  EXPECT_EQ(ImapFolderLayout::learn(reply), ImapFolderLayout::defaultLayout());
  EXPECT_EQ(ImapFolderLayout::learn(std::nullopt), std::nullopt);
  // A reply that names no shared namespace teaches nothing by itself, even with "|" as its
  // personal delimiter.
  const ImapNamespaces personalOnly{{ImapNamespace("", "|")}, {}, {}};
  EXPECT_EQ(ImapFolderLayout::learn(personalOnly), std::nullopt);
  const std::optional<QString> sbbsText("[READ-ONLY] Mailbox INBOX has been examined");
  // With nothing learned from the namespaces, the wording of the select reply decides.
  EXPECT_EQ(ImapFolderLayout::detected(personalOnly, sbbsText),
            ImapFolderLayout::detectedSynchronet());
  // A usable shared namespace wins over the select text, although the same text was enough just
  // above.
  EXPECT_EQ(ImapFolderLayout::detected(reply, sbbsText), ImapFolderLayout::defaultLayout());
  // Spaces around the text are tolerated, and either access mode will do.
  EXPECT_EQ(ImapFolderLayout::detected(std::nullopt, QString("  [READ-WRITE] Mailbox MAIN-GEN "
                                                             "has been selected ")),
            ImapFolderLayout::detectedSynchronet());
  // Each text breaks one part of the pattern: the sentence, the end of the text, the case of the
  // access mode, and the characters allowed in the mailbox name.
  for (const QString& text : {QString("[READ-ONLY] EXAMINE completed"),
                              QString("[READ-ONLY] Mailbox INBOX has been examined\nX"),
                              QString("[read-only] Mailbox INBOX has been examined"),
                              QString("[READ-ONLY] Mailbox A|B has been examined")})
    EXPECT_EQ(ImapFolderLayout::detected(std::nullopt, text), std::nullopt) << text.toStdString();
  EXPECT_EQ(ImapFolderLayout::detected(std::nullopt, std::nullopt), std::nullopt);
  // The first capture is the mailbox name, here with an underscore, a hyphen, a dot and a digit,
  // all of which must be accepted.
  const auto m = ImapFolderLayout::synchronetSelectText().match(
      "[READ-WRITE] Mailbox FIDO_RU-GEN.1 has been selected");
  EXPECT_EQ(m.captured(1), "FIDO_RU-GEN.1");
}

}  // namespace folder_layout_test
}  // namespace
}  // namespace lw
