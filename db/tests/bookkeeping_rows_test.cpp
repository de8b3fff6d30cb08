// Drafts, message files, spool entries, dupe keys, receipt marks, flag operations, templates,
// saved filters, nodelist networks and sync states: their rows, change sets and converters.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "db/rows/drafts_row.h"
#include "db/rows/nodelist_network_row.h"
#include "db/rows/spool_rows.h"
#include "db/rows/sync_state_row.h"
#include "db/rows/template_rows.h"
#include "db/tables.h"
#include "db/tests/row_test_support.h"
#include "testing/qt_printers.h"

using lw::row_testing::OneTable;

namespace bookkeeping_rows_test_detail {

// Returns the failed fields in the order reported. An accepted write gives an empty list, so
// comparing with a non-empty one also catches a missing refusal. Other exceptions, such as an
// SqliteError, pass through and fail the test.
QStringList refusedFields(const std::function<void()>& write) {
  try {
    write();
  } catch (const lw::InvalidDataError& e) {
    QStringList out;
    for (const auto& f : e.failures()) out << f.field;
    return out;
  }
  return {};
}

}  // namespace bookkeeping_rows_test_detail

using namespace bookkeeping_rows_test_detail;

// Follows one draft from insert to the finished object, first with columns left unset, then with
// stored values that look empty but are not.
TEST(DraftRows, FallbacksForFlagsAttrsAndReplyIds) {
  OneTable t(lw::draftsTable());
  lw::DraftsCompanion d;
  d.serverId = qint64(1);
  d.groupId = qint64(2);
  d.toName = QString("Bob");
  d.toFtn = QString("1:23/45.0");
  d.subject = QString("Re: x");
  d.body = QString("text");
  // Stray blanks, mixed case and repeats are deliberate: the text must come out as the set of DIR
  // and IMM.
  d.flags = QString(" dir  IMM DIR imm ");
  // A reply id needs two parts, an origin and a serial. This text has one, so the draft ends up
  // without a reply id instead of failing.
  d.replyMsgId = QString("single");
  EXPECT_EQ(t.insert(d), 1);
  const auto row = t.only<lw::DraftRow>();
  EXPECT_FALSE(row.sendUtf8);
  // The row keeps NULL as it is; the fallback to 1 comes from draftFromRow, as the later check on
  // the draft shows.
  EXPECT_EQ(row.attrs, std::nullopt);
  lw::Draft draft = lw::draftFromRow(row);
  EXPECT_EQ(draft.flags(), (QSet<QString>{"DIR", "IMM"}));
  EXPECT_EQ(draft.attrs(), 1);
  EXPECT_EQ(draft.replyMsgId(), std::nullopt);
  EXPECT_EQ(draft.savedAt(), std::nullopt);
  EXPECT_EQ(draft.replyTo(), std::nullopt);
  EXPECT_EQ(draft.text(), "text");
  EXPECT_TRUE(draft.attachments().isEmpty());
  EXPECT_EQ(draft.to().ftn()->sourceText(), QString("1:23/45.0"));

  // A stored 0 must survive as 0, which proves that the fallback applies to NULL and not to zero.
  t.force("attrs", 0);
  t.force("flags", "");
  t.force("reply_msg_id", "2:5020/1 abcd");
  // One millisecond before the epoch is still a time, so negative values must not be taken for
  // "not saved".
  t.force("saved_at", -1);
  draft = lw::draftFromRow(t.only<lw::DraftRow>());
  EXPECT_EQ(draft.attrs(), 0);
  EXPECT_TRUE(draft.flags().isEmpty());
  EXPECT_EQ(draft.replyMsgId(), lw::FtnReplyId("2:5020/1", "abcd"));
  EXPECT_EQ(draft.savedAt()->toMSecsSinceEpoch(), -1);

  // An empty change set is refused with all its missing fields at once, in column order. attrs and
  // replyTo are absent from the list because they are nullable, flags and sendUtf8 because they
  // have defaults.
  EXPECT_EQ(refusedFields([&] { t.insert(lw::DraftsCompanion{}); }),
            QStringList({"serverId", "groupId", "toName", "subject", "body"}));
  OneTable files(lw::draftFilesTable());
  lw::DraftFilesCompanion f;
  f.draftId = qint64(1);
  f.wireName = QString("a.zip");
  f.storedRel = QString("1/a.zip");
  EXPECT_EQ(refusedFields([&] { files.insert(f); }), QStringList({"sizeBytes"}));

  // A joined result names the columns under the table's prefix.
  const lw::SqlRow joined(std::make_shared<QStringList>(QStringList{
                              "f.id", "f.draft_id", "f.wire_name", "f.stored_rel", "f.size_bytes"}),
                          {1, 2, "a.zip", "1/a.zip", 3});
  // With the prefix "f" the reader finds "f.id" where the table declares id.
  EXPECT_EQ(lw::DraftFileRow::fromRow(joined, "f"),
            (lw::DraftFileRow{1, 2, "a.zip", "1/a.zip", 3}));
  // Without the prefix it looks for plain column names, which this result lacks, so reading fails
  // instead of giving a half-filled row.
  EXPECT_THROW(lw::DraftFileRow::fromRow(joined), lw::RowReadError);
}

TEST(MessageFileRows, DirectionAndStateTexts) {
  OneTable t(lw::messageFilesTable());
  lw::MessageFilesCompanion f;
  f.messageId = qint64(5);
  f.direction = QString("out");
  f.wireName = QString("NODELIST.Z45");
  f.state = QString("present");
  t.insert(f);
  const auto row = t.only<lw::MessageFileRow>();
  EXPECT_EQ(row.sizeBytes, 0);
  EXPECT_EQ(row.storedRel, std::nullopt);
  EXPECT_EQ(row.sourceSpoolId, std::nullopt);
  struct Case {
    const char* direction;
    const char* state;
    lw::MessageFileDirection d;
    lw::MessageFileState s;
  };
  using D = lw::MessageFileDirection;
  using S = lw::MessageFileState;
  // The match is exact: "OUT" is not "out" and falls back to inbound, "Present" falls back to
  // pending, and empty texts do the same.
  for (const Case& c :
       {Case{"out", "present", D::outbound, S::present},
        Case{"in", "missing", D::inbound, S::missing},
        Case{"OUT", "Present", D::inbound, S::pending}, Case{"", "", D::inbound, S::pending}}) {
    t.force("direction", c.direction);
    t.force("state", c.state);
    const lw::MessageFile file = lw::messageFileFromRow(t.only<lw::MessageFileRow>());
    EXPECT_EQ(file.direction(), c.d) << c.direction;
    EXPECT_EQ(file.state(), c.s) << c.state;
  }
}

// An unknown kind costs the entry its kind, while an unknown direction or status costs the whole
// row.
TEST(SpoolRows, KindIsLenientDirectionAndStatusStrict) {
  OneTable t(lw::spoolEntriesTable());
  lw::SpoolEntriesCompanion e;
  e.serverId = qint64(1);
  e.direction = lw::SpoolDirection::inbound;
  e.filename = QString("0000abcd.pkt");
  e.sizeBytes = qint64(60);
  // Zero is a real time here, the epoch itself, and must not be read as missing.
  e.receivedAt = qint64(0);
  e.status = lw::SpoolStatus::received;
  t.insert(e);
  auto row = t.only<lw::SpoolEntryRow>();
  EXPECT_EQ(row.tossProgress, 0);
  EXPECT_EQ(row.kind, std::nullopt);
  lw::SpoolEntry entry = lw::spoolEntryFromRow(row);
  EXPECT_EQ(entry.kind(), std::nullopt);
  EXPECT_EQ(entry.receivedAt().toMSecsSinceEpoch(), 0);
  EXPECT_EQ(entry.receivedAt().timeSpec(), Qt::LocalTime);
  EXPECT_EQ(entry.ackedAt(), std::nullopt);
  // Pins the key order of the JSON form. The cut at 60 characters falls after the first five of
  // the file name, hence the unfinished "0000a.
  EXPECT_EQ(lw::writeJson(row.toJson()).left(60),
            R"({"id":1,"serverId":1,"direction":"inbound","filename":"0000a)");

  struct Kind {
    const char* stored;
    std::optional<lw::SpoolFileKind> kind;
  };
  // "TIC" shows that case counts, "archive" that a name outside the list gives no kind and no
  // error.
  for (const Kind& k :
       {Kind{"tic", lw::SpoolFileKind::tic}, Kind{"req", lw::SpoolFileKind::req},
        Kind{"TIC", std::nullopt}, Kind{"", std::nullopt}, Kind{"archive", std::nullopt}}) {
    t.force("kind", k.stored);
    EXPECT_EQ(lw::spoolEntryFromRow(t.only<lw::SpoolEntryRow>()).kind(), k.kind) << k.stored;
  }
  // The error already comes from reading the row, before any conversion to a spool entry.
  t.force("status", "Tossed");
  EXPECT_THROW(t.rows<lw::SpoolEntryRow>(), lw::RowReadError);
  // The status is put right first, so that the next failure can come from the direction alone.
  // "in" is a direction for message files but not here, where the name is "inbound".
  t.force("status", "tossed");
  t.force("direction", "in");
  EXPECT_THROW(t.rows<lw::SpoolEntryRow>(), lw::RowReadError);
}

TEST(DupeKeyRows, DefaultsPerAreaKeysAndTheRowidEntry) {
  OneTable t(lw::dupeKeysTable());
  lw::DupeKeysCompanion k;
  k.serverId = qint64(1);
  k.dupeKey = QString("2:5020/1 abcd");
  // No area is given, so the row gets the empty default, which counts as a key value of its own
  // beside the two areas that follow.
  t.insert(k);
  auto areaCopy = k;
  areaCopy.area = QString("r50.sysop");
  t.insert(areaCopy);
  areaCopy.area = QString("su.general");
  t.insert(areaCopy);
  // Repeats server, area and key together. Validation has nothing to object to, so the refusal
  // comes from SQLite, as an SqliteError.
  EXPECT_THROW(t.insert(areaCopy), lw::SqliteError);
  const auto rows = t.rows<lw::DupeKeyRow>();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0], (lw::DupeKeyRow{1, "", "2:5020/1 abcd", std::nullopt, false}));

  // The text form shows columns that were not set as <absent>, and the rowid after the last column
  // although the table declares no such column.
  EXPECT_EQ(k.toString(),
            "DupeKeysCompanion(serverId: 1, area: <absent>, dupeKey: 2:5020/1 abcd, "
            "createdAt: <absent>, legacyWildcard: <absent>, rowid: <absent>)");
  auto withRowid = k;
  withRowid.rowid = 7;
  EXPECT_TRUE(withRowid.toString().endsWith(", rowid: 7)"));
  // The two entries are server_id and dupe_key; the rowid takes part in comparison, text form and
  // copying, but not in what is written.
  EXPECT_EQ(withRowid.columnMap().size(), 2) << "the row id is never written";
  EXPECT_NE(withRowid, k);
  EXPECT_EQ(k.copyWith(withRowid).rowid, 7);
}

TEST(ReceiptAndFlagRows, UniqueKeysAndNullableFlags) {
  OneTable marks(lw::receiptMarksTable());
  const QString claim =
      "INSERT OR IGNORE INTO receipt_marks (server_id, kind, key) VALUES (?, ?, ?)";
  // The three counts are 1, 0 and 1: a new mark, the same mark ignored, and a mark that differs in
  // kind alone.
  EXPECT_EQ(marks.db().execute(claim, {1, "rrq", "2:5020/1 abcd"}), 1);
  EXPECT_EQ(marks.db().execute(claim, {1, "rrq", "2:5020/1 abcd"}), 0);
  EXPECT_EQ(marks.db().execute(claim, {1, "cfm", "2:5020/1 abcd"}), 1);
  const auto claimed = marks.rows<lw::ReceiptMarkRow>();
  ASSERT_EQ(claimed.size(), 2);
  // The start and end are checked separately so that the test does not depend on which id the
  // second stored mark got.
  EXPECT_TRUE(claimed[1].toString().startsWith("ReceiptMarkRow(id: "));
  EXPECT_TRUE(claimed[1].toString().endsWith(", serverId: 1, kind: cfm, key: 2:5020/1 abcd)"));

  OneTable ops(lw::flagOpsTable());
  lw::FlagOpsCompanion op;
  op.serverId = qint64(1);
  op.folder = QString("INBOX");
  op.uid = qint64(17);
  op.queuedAt = qint64(1000);
  ops.insert(op);
  // Server, folder and uid are the same as before, so the unique key refuses the second operation.
  EXPECT_THROW(ops.insert(op), lw::SqliteError);
  const auto row = ops.only<lw::FlagOpRow>();
  EXPECT_EQ(row.isRead, std::nullopt);
  EXPECT_EQ(row.isStarred, std::nullopt);
  EXPECT_EQ(refusedFields([&] { ops.insert(lw::FlagOpsCompanion{}); }),
            QStringList({"serverId", "folder", "uid", "queuedAt"}));
}

TEST(TemplateRows, DefaultsNocaseNamesAndTheDefaultMark) {
  OneTable t(lw::composeTemplatesTable());
  lw::ComposeTemplatesCompanion c;
  c.name = QString("Plain");
  const auto first = c.copyWith(std::optional<bool>(true));
  EXPECT_EQ(first.isDefault, std::optional<bool>(true));
  // Passing an empty optional clears the mark that was set; it does not mean "keep the old value".
  EXPECT_EQ(first.copyWith(std::optional<bool>()).isDefault, std::nullopt);
  t.insert(first);
  EXPECT_EQ(t.only<lw::ComposeTemplateRow>(),
            (lw::ComposeTemplateRow{1, "Plain", "", "", "", "", "", true}));
  // Differs from the stored "Plain" in ASCII case alone, which NOCASE ignores, so the unique key
  // refuses it.
  c.name = QString("PLAIN");
  EXPECT_THROW(t.insert(c), lw::SqliteError);
  c.name = QString("Шаблон");
  t.insert(c);
  // Differs from the name before it in the case of a Cyrillic letter, which NOCASE does not fold.
  // Both are stored, giving three rows with "Plain".
  c.name = QString("шаблон");
  t.insert(c);
  EXPECT_EQ(t.rows<lw::ComposeTemplateRow>().size(), 3);
  // The given companion sets the greeting and nothing else, so the copy takes that and keeps the
  // name.
  EXPECT_EQ(c.copyWith(lw::ComposeTemplatesCompanion{.greeting = QString("Hi")}).name, c.name);

  OneTable filters(lw::savedFiltersTable());
  lw::SavedFiltersCompanion f;
  EXPECT_EQ(refusedFields([&] { filters.insert(f); }), QStringList({"name", "filterJson"}));
  f.name = QString("Mine");
  f.filterJson = QString(R"({"root":{}})");
  filters.insert(f);
  // The same filter goes in twice, since its name is under no unique key.
  filters.insert(f);
  EXPECT_EQ(filters.rows<lw::SavedFilterRow>().size(), 2);
}

TEST(NodelistRows, DefaultsListsAndRowid) {
  OneTable t(lw::nodelistNetworksTable());
  lw::NodelistNetworksCompanion n;
  n.domain = QString("fidonet");
  n.displayName = QString("FidoNet");
  n.defaultZone = qint64(2);
  n.sourceKind = lw::NodelistSourceKind::url;
  t.insert(n);
  auto row = t.only<lw::NodelistNetworkRow>();
  // Starts from the row type's own initial values and fills in the four inserted columns and the
  // defaults that differ from them, so a changed table default shows up as a mismatch.
  lw::NodelistNetworkRow expected;
  expected.domain = "fidonet";
  expected.displayName = "FidoNet";
  expected.defaultZone = 2;
  expected.charset = "CP437";
  expected.aliases = "[]";
  expected.enabled = true;
  expected.sourceKind = lw::NodelistSourceKind::url;
  expected.autoUpdate = true;
  expected.zones = "[]";
  EXPECT_EQ(row, expected) << row.toString().toStdString();
  EXPECT_TRUE(row.toJson()["installedFrom"].is_null());

  struct Zones {
    const char* json;
    QList<qint64> zones;
  };
  // Zones keep their order and repeats. Elements that are not written as integers are skipped: the
  // second case loses "2", 2.5 and null and leaves 1 and 4, and 1e2 and 2.0 count as fractions,
  // leaving 5. Valid JSON that is no array gives no zones.
  for (const Zones& z :
       {Zones{"[3,1,2,1]", {3, 1, 2, 1}}, Zones{R"([1,"2",2.5,null,4])", {1, 4}},
        Zones{"[1e2,2.0,5]", {5}}, Zones{"{}", {}}, Zones{"7", {}}, Zones{"null", {}}}) {
    row.zones = z.json;
    EXPECT_EQ(lw::nodelistNetworkFromRow(row).zones(), z.zones) << z.json;
  }
  // Leniency ends at broken JSON, which fails with a FormatError.
  row.zones = "[";
  EXPECT_THROW(lw::nodelistNetworkFromRow(row), lw::FormatError);
  row.zones = "[]";
  row.aliases = R"(["fido","fido"])";
  EXPECT_EQ(lw::nodelistNetworkFromRow(row).aliases(), QStringList({"fido", "fido"}));
  // Aliases are stricter than zones: a wrong element or a value that is no array throws instead of
  // being skipped.
  for (const char* bad : {"[1]", "{}", "null"}) {
    row.aliases = bad;
    EXPECT_THROW(lw::nodelistNetworkFromRow(row), lw::TypeError) << bad;
  }
  row.aliases = "[]";
  row.lastCheckAt = 0;
  EXPECT_EQ(lw::nodelistNetworkFromRow(row).lastCheckAt()->toMSecsSinceEpoch(), 0);

  t.force("installed_from", "fileecho");
  EXPECT_EQ(t.only<lw::NodelistNetworkRow>().installedFrom, lw::NodelistInstalledFrom::fileecho);
  // Stored names are case-sensitive, so "URL" does not read as "url". It is set back below so that
  // the remaining checks meet a valid row.
  t.force("source_kind", "URL");
  EXPECT_THROW(t.rows<lw::NodelistNetworkRow>(), lw::RowReadError);
  t.force("source_kind", "url");
  // Booleans are guarded by the database itself: 2 is refused even though crc_ok may be NULL, and
  // enabled refuses NULL.
  EXPECT_THROW(t.force("crc_ok", 2), lw::SqliteError);
  EXPECT_THROW(t.force("enabled", nullptr), lw::SqliteError);

  EXPECT_TRUE(n.toString().startsWith("NodelistNetworksCompanion(domain: fidonet, "));
  EXPECT_TRUE(n.toString().endsWith("generation: <absent>, rowid: <absent>)"));
  // sourceKind does not appear, although its column has no default and is not nullable: the
  // refusal names the missing text and integer fields.
  EXPECT_EQ(refusedFields([&] { t.insert(lw::NodelistNetworksCompanion{}); }),
            QStringList({"domain", "displayName", "defaultZone"}));
}

TEST(SyncStateRows, FailureOnlyWhenCompleteAndTransportObjectRequired) {
  OneTable t(lw::syncStatesTable());
  lw::SyncStatesCompanion s;
  s.serverId = qint64(4);
  // The returned rowid equals the server id, since SQLite uses a single INTEGER primary key as the
  // rowid.
  EXPECT_EQ(t.insert(s), 4);
  EXPECT_THROW(t.insert(s), lw::SqliteError);
  auto row = t.only<lw::SyncStateRow>();
  lw::SyncState state = lw::syncStateFromRow(row);
  EXPECT_EQ(state.lastSyncAt(), std::nullopt);
  EXPECT_EQ(state.lastSyncOk(), std::nullopt);
  EXPECT_EQ(state.lastAuth(), std::nullopt);
  EXPECT_EQ(state.lastFailure(), std::nullopt);
  EXPECT_EQ(state.transportData(), lw::Json::object());

  // Kind, phase and detail together make a failure; waiting-for may stay empty.
  row.lastFailureKind = lw::SyncFailureKind::authRejected;
  row.lastFailurePhase = lw::SyncPhase::authenticating;
  row.lastFailureDetail = QString("bad password");
  EXPECT_EQ(lw::syncStateFromRow(row).lastFailure(),
            lw::SyncFailure(lw::SyncFailureKind::authRejected, lw::SyncPhase::authenticating,
                            "bad password"));
  // With the detail gone the failure is dropped as a whole, and a filled waiting-for does not make
  // up for it.
  row.lastFailureDetail.reset();
  row.lastFailureWaitingFor = QString("M_OK");
  EXPECT_EQ(lw::syncStateFromRow(row).lastFailure(), std::nullopt);

  // False has to come through as a known failure, apart from the unset state seen above.
  row.lastSyncOk = false;
  row.transportJson = R"({"INBOX":{"uidValidity":5,"seen":[1,2]}})";
  state = lw::syncStateFromRow(row);
  EXPECT_EQ(state.lastSyncOk(), false);
  EXPECT_EQ(state.transportData()["INBOX"]["seen"][1], 2);
  // These parse as JSON but are not objects, hence a TypeError; the unfinished text after the loop
  // is a FormatError.
  for (const char* bad : {"[]", "3", "null"}) {
    row.transportJson = bad;
    EXPECT_THROW(lw::syncStateFromRow(row), lw::TypeError) << bad;
  }
  row.transportJson = "{";
  EXPECT_THROW(lw::syncStateFromRow(row), lw::FormatError);

  t.force("last_auth", "cramMd5");
  EXPECT_EQ(t.only<lw::SyncStateRow>().lastAuth, lw::AuthMechanism::cramMd5);
  // Unset columns appear as null and are not left out, and the keys keep the table's column order.
  EXPECT_TRUE(
      lw::writeJson(t.only<lw::SyncStateRow>().toJson())
          .startsWith(R"({"serverId":4,"lastSyncAt":null,"lastSyncOk":null,)"
                      R"("lastAttemptAt":null,"lastSuccessAt":null,"lastAuth":"cramMd5",)"));
  // "login" is no name in the list of sync phases, so the row cannot be read at all, even though
  // the column may be NULL.
  t.force("last_failure_phase", "login");
  EXPECT_THROW(t.rows<lw::SyncStateRow>(), lw::RowReadError);
}
