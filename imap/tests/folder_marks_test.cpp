// The IMAP folder marks in the transport data: the exact JSON written, what parsing keeps, drops
// and refuses, merging the recent identities, and forgetting one group.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "imap/folder_marks.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace folder_marks_test {

// The folder state and the layout are written even when nothing was stored, while the empty
// charset memory and sub codes leave no key behind.
TEST(FolderMarks, EmptyTransportData) {
  const FolderMarks marks = FolderMarks::parse(Json::object());
  EXPECT_TRUE(marks.folders.isEmpty());
  EXPECT_TRUE(marks.charsetMemory.isEmpty());
  EXPECT_TRUE(marks.subCodes.isEmpty());
  EXPECT_EQ(marks.layout, ImapFolderLayout::defaultLayout());
  EXPECT_EQ(writeJson(marks.toJson()),
            "{\"imapFolderState\":{},\"imapNamespace\":{\"shared\":[{\"prefix\":\"Echoes/\","
            "\"delim\":\"/\"}]}}");
}

TEST(FolderMarks, ParseAndWrite) {
  // Each entry tests one rule. Without a usable lastUid a folder is dropped, as NoUid, NullUid and
  // NotObject are. With one, optional parts of the wrong shape are dropped singly, so Odd keeps
  // its UID alone. The unknown key "other" belongs to no mark and is not written back.
  const Json data = parseJson(
      u"{\"other\":1,"
      u"\"imapFolderState\":{"
      u"\"Main|B\":{\"lastUid\":0},"
      u"\"Main|A\":{\"validity\":7.9,\"lastUid\":12,\"seen\":[\"00aa\",5],\"anchor\":\"00bb\","
      u"\"recent\":{\"12\":\"00bb\",\"x\":\"00cc\",\"11\":3},\"reconcileTo\":20},"
      u"\"NoUid\":{\"validity\":3},\"NullUid\":{\"lastUid\":null},\"NotObject\":5,"
      u"\"Odd\":{\"lastUid\":4,\"seen\":\"00aa\",\"anchor\":1,\"recent\":[],\"validity\":null}},"
      u"\"imapNamespace\":{\"dialect\":\"synchronet\",\"delim\":\"|\"},"
      u"\"imapCharsetMemory\":{\"k1\":\"cp866\",\"k2\":2},"
      u"\"imapSubCodes\":{\"Main|A\":\"MAIN-A\",\"Main|B\":\"bad code\"}}");
  FolderMarks marks = FolderMarks::parse(data);
  FolderMarks::Mark a;
  // The stored 7.9 is cut to 7, not rounded to 8.
  a.validity = 7;
  a.lastUid = 12;
  // A number in the list is kept as its text, so 5 becomes "5".
  a.seen = {"00aa", "5"};
  a.anchor = "00bb";
  // Of three entries only one survives: "x" is no UID, and the value under 11 is not a string.
  a.recent = {{12, "00bb"}};
  a.reconcileTo = 20;
  // Left at its defaults on purpose: a stored lastUid of 0 is a valid mark and must not be taken
  // for a missing one.
  FolderMarks::Mark b;
  FolderMarks::Mark odd;
  odd.lastUid = 4;
  // The stored order is kept, with Main|B still ahead of Main|A; sorting by path would fail here.
  EXPECT_EQ(marks.folders,
            (QList<QPair<QString, FolderMarks::Mark>>{{"Main|B", b}, {"Main|A", a}, {"Odd", odd}}));
  EXPECT_EQ(marks["Main|A"], a);
  EXPECT_EQ(marks["main|a"], std::nullopt);
  EXPECT_EQ(marks.layout, ImapFolderLayout::detectedSynchronet());
  // The value under k2 is a number and is dropped rather than turned into text, unlike the numbers
  // in a seen list.
  EXPECT_EQ(marks.charsetMemory, (QMap<QString, QString>{{"k1", "cp866"}}));
  // The code with a space in it is refused, and the other entry is unaffected.
  EXPECT_EQ(marks.subCodes, (QMap<QString, QString>{{"Main|A", "MAIN-A"}}));

  // A path that is not there yet goes to the end, while setting Main|A again below replaces its
  // mark where it stands. The written order B, A, Odd, C shows both.
  FolderMarks::Mark added;
  added.lastUid = 9;
  marks.setMark("Main|C", added);
  a.lastUid = 13;
  marks.setMark("Main|A", a);
  EXPECT_EQ(writeJson(marks.toJson()),
            "{\"imapFolderState\":{\"Main|B\":{\"lastUid\":0},\"Main|A\":{\"validity\":7,"
            "\"lastUid\":13,\"seen\":[\"00aa\",\"5\"],\"anchor\":\"00bb\",\"recent\":{\"12\":"
            "\"00bb\"},\"reconcileTo\":20},\"Odd\":{\"lastUid\":4},\"Main|C\":{\"lastUid\":9}},"
            "\"imapNamespace\":{\"dialect\":\"synchronet\",\"delim\":\"|\"},"
            "\"imapCharsetMemory\":{\"k1\":\"cp866\"},\"imapSubCodes\":{\"Main|A\":\"MAIN-A\"}}");
  // A second parse must change nothing: what was dropped or converted the first time is already in
  // its final form.
  EXPECT_EQ(FolderMarks::parse(marks.toJson()), marks);
}

TEST(FolderMarks, TextsBeyondAsciiAreWrittenAsJsonStrings) {
  // Identities are hexadecimal, but stored data may hold anything: "ё", a sign beyond the basic
  // plane and a lone surrogate (written as U+FFFD) must come out as the JSON string writer has it.
  const QString odd = QStringLiteral("a") + QChar(0x0451) + QChar(0xD83D) + QChar(0xDE00) +
                      QChar(0xD800) + QStringLiteral("z");
  FolderMarks marks;
  FolderMarks::Mark m;
  m.lastUid = 1;
  // The null string stands for an identity without text and must come out as an empty JSON string,
  // not as null or a gap in the list.
  m.seen = {QStringLiteral("00aa"), odd, QString()};
  m.anchor = odd;
  m.recent = {{1, odd}};
  marks.setMark("A", m);
  const Json state = marks.toJson()["imapFolderState"]["A"];
  EXPECT_EQ(state["seen"], (Json::array({"00aa", jsonString(odd), ""})));
  EXPECT_EQ(state["anchor"], jsonString(odd));
  EXPECT_EQ(state["recent"]["1"], jsonString(odd));
  // Read back, the surrogate pair is intact and only the lone surrogate has become U+FFFD, so this
  // text does not survive a round trip unchanged.
  EXPECT_EQ(jsonToString(state["anchor"]), QStringLiteral("a") + QChar(0x0451) + QChar(0xD83D) +
                                               QChar(0xDE00) + QChar(0xFFFD) + QStringLiteral("z"));
}

TEST(FolderMarks, TheTextIsTheJsonWritten) {
  // Written without the tree, the marks' text is byte for byte what the JSON writer makes of
  // toJson(): for escapes in paths and texts, negative and missing numbers, and every optional key.
  const QString odd = QStringLiteral("a\"\\\t\x01") + QChar(0x0451) + QChar(0xD800);
  // Without any folders, this covers the braces and commas of an object that has only its fixed
  // keys.
  FolderMarks empty;
  FolderMarks full = FolderMarks::parse(parseJson(
      u"{\"imapFolderState\":{\"Main|A\":{\"validity\":-7,\"lastUid\":12,\"seen\":[\"00aa\",5],"
      u"\"anchor\":\"00bb\",\"recent\":{\"12\":\"00bb\",\"3\":\"00cc\"},\"reconcileTo\":20},"
      u"\"Main|B\":{\"lastUid\":0}},"
      u"\"imapNamespace\":{\"dialect\":\"synchronet\",\"delim\":\"|\"},"
      u"\"imapCharsetMemory\":{\"k1\":\"cp866\"},\"imapSubCodes\":{\"Main|A\":\"MAIN-A\"}}"));
  FolderMarks::Mark m;
  m.lastUid = 3;
  // The slash is in the list because JSON allows it both plain and escaped; the two writers must
  // choose the same form.
  m.seen = {QStringLiteral("00aa"), odd, QString(), QStringLiteral("/")};
  m.anchor = odd;
  m.recent = {{1, odd}};
  full.setMark(odd, m);
  for (const FolderMarks& marks : {empty, full}) {
    const QByteArray written = writeJsonUtf8(marks.toJson());
    EXPECT_EQ(marks.toJsonText(), written);
    // Prepares each folder's seen list as text, so the overload that takes ready text can be held
    // to the same bytes as the one that builds it from the marks.
    QHash<QString, QByteArray> texts;
    for (const auto& [path, mark] : marks.folders)
      texts.insert(path, FolderMarks::seenText(mark.seen));
    EXPECT_EQ(marks.toJsonText([&texts](const QString& path) -> std::optional<QByteArrayView> {
      return QByteArrayView(texts.value(path));
    }),
              written);
  }

  // A text given for a folder stands for its list, and is written only when not empty.
  FolderMarks::Mark unlisted;
  unlisted.lastUid = 5;
  unlisted.seen = {QStringLiteral("00ff")};
  FolderMarks marks;
  marks.setMark("A", unlisted);
  marks.setMark("B", unlisted);
  // Built by two appends to one buffer, which checks that appending takes care of the separator
  // between entries. The callback hands out a view of this buffer, so it must live until the text
  // has been written.
  QByteArray text;
  FolderMarks::appendSeenText(text, QStringLiteral("0011"));
  FolderMarks::appendSeenText(text, odd);
  const QByteArray out = marks.toJsonText([&text](const QString& path) {
    // The condition makes both branches an optional, so B gets a view that is present but empty.
    // That suppresses its list, although its mark still holds "00ff".
    return path == "A" ? std::optional<QByteArrayView>(text) : QByteArrayView();
  });
  const Json state = parseJsonUtf8(out)["imapFolderState"];
  EXPECT_EQ(state["A"]["seen"], (Json::array({"0011", jsonString(odd)})));
  EXPECT_FALSE(state["B"].contains("seen"));
}

// A number of the wrong type or beyond the signed 64-bit range fails the whole parse, where a
// missing or null lastUid merely drops its folder. The last value is the highest unsigned 64-bit
// number, one that must not wrap round to -1.
TEST(FolderMarks, NumbersOfTheWrongKindFail) {
  for (const char16_t* json :
       {u"{\"imapFolderState\":{\"A\":{\"lastUid\":\"12\"}}}",
        u"{\"imapFolderState\":{\"A\":{\"lastUid\":1,\"validity\":\"7\"}}}",
        u"{\"imapFolderState\":{\"A\":{\"lastUid\":1,\"reconcileTo\":true}}}",
        u"{\"imapFolderState\":{\"A\":{\"lastUid\":1e300}}}",
        u"{\"imapFolderState\":{\"A\":{\"lastUid\":18446744073709551615}}}"}) {
    EXPECT_THROW(FolderMarks::parse(parseJson(QString::fromUtf16(json))), TypeError)
        << QString::fromUtf16(json).toStdString();
  }
  // An array in place of the folder object counts as no folders and does not throw.
  EXPECT_TRUE(FolderMarks::parse(parseJson(u"{\"imapFolderState\":[]}")).folders.isEmpty());
}

// The UIDs 1..40 and 31..70 make 70 different ones, of which the 64 highest stay: 1..6 go and 7
// becomes the lowest. In the overlap 31..40 the added text replaces the old one.
TEST(FolderMarks, RecentKeepsTheHighestUids) {
  QMap<qint64, QString> old;
  for (qint64 uid = 1; uid <= 40; ++uid) old.insert(uid, QString("old%1").arg(uid));
  QMap<qint64, QString> added;
  for (qint64 uid = 31; uid <= 70; ++uid) added.insert(uid, QString("new%1").arg(uid));
  const QMap<qint64, QString> merged = FolderMarks::recentWith(old, added);
  ASSERT_EQ(merged.size(), 64);
  EXPECT_EQ(merged.firstKey(), 7);
  EXPECT_EQ(merged.lastKey(), 70);
  EXPECT_EQ(merged.value(30), "old30");
  EXPECT_EQ(merged.value(31), "new31");
  // Having no earlier identities is the same as starting from an empty map.
  EXPECT_EQ(FolderMarks::recentWith(std::nullopt, {{5, "a"}}), (QMap<qint64, QString>{{5, "a"}}));

  FolderMarks marks;
  FolderMarks::Mark mark;
  mark.recent = merged;
  marks.setMark("F", mark);
  const Json json = marks.toJson();
  // The keys are written in the order of their numbers. Sorted as text, "10" would come first.
  EXPECT_EQ(json["imapFolderState"]["F"]["recent"].begin().key(), "7");
  EXPECT_EQ(FolderMarks::parse(json)["F"]->recent, merged);
}

TEST(FolderMarks, ForgetGroup) {
  const Json data = parseJson(
      u"{\"imapFolderState\":{\"Echoes/fidonet/RU.GENERAL\":{\"lastUid\":3},\"Main|A\":"
      u"{\"lastUid\":4}},\"imapNamespace\":{\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":\"/\"}]},"
      u"\"imapCharsetMemory\":{\"Main|A\":\"cp866\"},\"imapSubCodes\":{\"Main|A\":\"MAIN-A\"}}");
  // The name is matched by case, so a different spelling leaves the data as it was.
  EXPECT_EQ(forgetImapGroup(data, "main|a"), data);
  // The folder's mark and its sub code go, while the charset memory stays even under the very same
  // key. The emptied sub codes remain as {}, because this works on the stored JSON and not through
  // FolderMarks, which would leave the key out.
  EXPECT_EQ(writeJson(forgetImapGroup(data, "Main|A")),
            "{\"imapFolderState\":{\"Echoes/fidonet/RU.GENERAL\":{\"lastUid\":3}},"
            "\"imapNamespace\":{\"shared\":[{\"prefix\":\"Echoes/\",\"delim\":\"/\"}]},"
            "\"imapCharsetMemory\":{\"Main|A\":\"cp866\"},\"imapSubCodes\":{}}");
}

}  // namespace folder_marks_test
}  // namespace
}  // namespace lw
