/*
 * Tests how spool entries are listed, described and removed, using an in-memory spool repository
 * and, where files matter, a temporary directory. Compact table rows become entries through
 * entryOf and reach the repository through store, which fixes their ids; the load functions then
 * turn them into rows whose order, file paths and texts are compared. The removal tests first
 * build a plan from the stored rows and then run it, with file and record deletions written to one
 * shared log, so that their relative order can be checked. Dates and sizes are fixed, which lets
 * whole lines of text be compared exactly.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/spool/inbound_outbox_logic.h"
#include "core/runtime/errors.h"
#include "testing/await_task.h"
#include "testing/fake_outbound_stores.h"

namespace lw {
namespace inbound_outbox_test {

using testing::awaitTask;

// Fixed and in UTC, because the expected texts spell it out as "2026-03-01T12:00:00Z". Moving it
// means changing those strings too.
const QDateTime kBase = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// The tables fill this struct by position, so the order of the fields is part of each table row. A
// new field belongs at the end with a default, or existing rows would change meaning or stop
// compiling.
struct E {
  QString filename;
  SpoolDirection direction = SpoolDirection::inbound;
  // Empty stands for an entry whose kind is not known, a case the sorting and icon tables cover on
  // purpose.
  std::optional<SpoolFileKind> kind;
  SpoolStatus status = SpoolStatus::received;
  int minutes = 0;  // received at kBase + minutes
  std::optional<QString> wireName = std::nullopt;
  std::optional<QString> groupId = std::nullopt;
  // Matches the 7 passed to the load functions and the "server_7" directory the tests create. A
  // row with another id stays out of those lists.
  qint64 serverId = 7;
};

// Session, tossed time, acknowledged time and diagnostics are not set here. Tests that need them
// take fields() from the result, change the copy and build a new SpoolEntry from it.
SpoolEntry entryOf(const E& e) {
  SpoolEntry::Fields f;
  f.serverId = e.serverId;
  f.direction = e.direction;
  f.kind = e.kind;
  f.status = e.status;
  f.filename = e.filename;
  f.wireName = e.wireName;
  f.groupId = e.groupId;
  // The same for each entry, and the source of the "1234 B" in the expected texts.
  f.sizeBytes = 1234;
  // addSecs counts seconds, so minutes = 50 gives 50 * 60 = 3000 seconds, or 12:50 UTC.
  f.receivedAt = kBase.addSecs(e.minutes * 60);
  return SpoolEntry(f);
}

// Every entry stored with ids from 1 in the order given.
void store(testing::FakeSpoolRepository& spool, const QList<E>& entries) {
  // Each upsert is finished before the next one starts, so ids follow the table order. The removal
  // tests rely on this when they name ids such as 1, 2 and 3.
  for (const E& e : entries) awaitTask(spool.upsert(entryOf(e)));
}

// Compares what the user sees, not the stored name: the entry stored as "a1b2.dat" with wire name
// "report.zip" appears here as "report.zip".
QStringList titles(const QList<InboundRow>& rows) {
  QStringList out;
  for (const InboundRow& r : rows) out.append(spoolRowTitle(r.entry));
  return out;
}

const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// Converting to UTC first keeps the text the same in any time zone of the machine and gives it the
// trailing Z.
QString isoDate(const QDateTime& t) {
  return t.toUTC().toString(Qt::ISODate);
}

// Short names for the tables. D is the tossed status and T the tic kind. R is used in both
// directions: on an inbound row it means received, on an outbound one still queued unless the
// entry has been acknowledged.
constexpr auto P = SpoolFileKind::packet;
constexpr auto B = SpoolFileKind::bundle;
constexpr auto F = SpoolFileKind::file;
constexpr auto T = SpoolFileKind::tic;
constexpr auto R = SpoolStatus::received;
constexpr auto Q = SpoolStatus::quarantined;
constexpr auto D = SpoolStatus::tossed;
constexpr auto OUT = SpoolDirection::outbound;
constexpr auto IN = SpoolDirection::inbound;

// Runs each case through loadInbound and, where a pick is given, also through pickerRowsOf on the
// browse rows, so the two ways to a picker list cannot drift apart.
TEST(InboundLoad, SortAndPickerTable) {
  // The minutes are chosen so that time alone would give a wrong order. "done.bin" at 80 is the
  // newest inbound row yet comes second to last because it is tossed, and "unknown.bin" at 60,
  // having no kind, sorts among the waiting packets, ahead of "new.pkt" at 40.
  const QList<E> entries = {
      {"tossed.pkt", IN, P, D, 50},
      {"quar.zip", IN, B, Q, 10},
      {"new.pkt", IN, P, R, 40},
      {"a1b2.dat", IN, F, R, 1, u"report.zip"_qs},
      {"fresh.bin", IN, F, R, 30},
      {"echo.tic", IN, T, R, 20},
      {"unknown.bin", IN, std::nullopt, R, 60},
      {"sent.pkt", OUT, P, R, 70},
      {"done.bin", IN, F, D, 80},
  };
  // An empty pick asks for the browse list. With a pick, the rows are narrowed to waiting files
  // and tic files, so quarantined, tossed and packet entries drop out.
  struct Case {
    const char* name;
    std::optional<InboundPick> pick;
    QStringList order;
  };
  const QList<Case> cases = {
      // Files waiting first, then quarantined, then packets waiting, then tossed; newest first.
      {"browse",
       std::nullopt,
       {"fresh.bin", "echo.tic", "report.zip", "quar.zip", "unknown.bin", "new.pkt", "done.bin",
        "tossed.pkt"}},
      {"picker without a wanted name",
       InboundPick{u"Report"_qs, std::nullopt},
       {"fresh.bin", "echo.tic", "report.zip"}},
      // The wanted name matches ignoring case, ahead of newer entries.
      {"picker wants REPORT.ZIP",
       InboundPick{u"Report"_qs, u"REPORT.ZIP"_qs},
       {"report.zip", "fresh.bin", "echo.tic"}},
      // Without a wire name the stored name counts.
      {"picker wants Echo.TIC",
       InboundPick{u"x"_qs, u"Echo.TIC"_qs},
       {"echo.tic", "fresh.bin", "report.zip"}},
      {"picker wants nothing there",
       InboundPick{u"x"_qs, u"none.zip"_qs},
       {"fresh.bin", "echo.tic", "report.zip"}},
  };
  testing::FakeSpoolRepository spool;
  store(spool, entries);
  // Belongs to server 8 and is newer than the waiting packets of server 7, so it would show up in
  // the browse list if the server were not filtered.
  awaitTask(spool.upsert(entryOf({"other.pkt", IN, P, R, 90, std::nullopt, std::nullopt, 8})));
  const auto browse =
      awaitTask(loadInbound(spool, 7, std::nullopt, std::nullopt, SpoolFiles::disk()));
  for (const Case& c : cases) {
    const auto rows = awaitTask(loadInbound(spool, 7, std::nullopt, c.pick, SpoolFiles::disk()));
    EXPECT_EQ(titles(rows), c.order) << c.name;
    // The picker's rows made from the browse rows are the same.
    if (c.pick) {
      EXPECT_EQ(titles(pickerRowsOf(browse, *c.pick)), c.order) << c.name;
    }
  }
}

// "in.pkt" is the newest entry at minute 99 but inbound, so it must not appear. The two queued
// entries come newest first, 30 before 20, and the tossed one follows.
TEST(OutboxLoad, OutboundOnlyNewestQueuedFirst) {
  testing::FakeSpoolRepository spool;
  store(spool, {{"old.pkt", OUT, P, D, 1},
                {"in.pkt", IN, P, R, 99},
                {"new.pkt", OUT, P, R, 30},
                {"mid.req", OUT, SpoolFileKind::req, R, 20}});
  QStringList names;
  for (const SpoolEntry& e : awaitTask(loadOutbox(spool, 7))) names.append(e.filename());
  EXPECT_EQ(names, (QStringList{"new.pkt", "mid.req", "old.pkt"}));
}

// A name taken from an entry becomes a path only if it is plain: no leading dot, no slash or
// backslash, not empty. Entries with other names are still listed, so the user can see and remove
// them, but they carry no path.
TEST(InboundLoad, FilesOnlyForPlainNamesUnderTheRoot) {
  QTemporaryDir root;
  // The directory is made from the server id, so it has to agree with the default serverId of the
  // table rows.
  ASSERT_TRUE(QDir(root.path()).mkpath(u"server_7"_qs));
  QFile here(root.filePath(u"server_7/here.pkt"_qs));
  ASSERT_TRUE(here.open(QIODevice::WriteOnly));
  here.close();
  testing::FakeSpoolRepository spool;
  store(spool, {{"here.pkt", IN, P, R, 1},
                {"gone.pkt", IN, P, R, 2},
                {"../escape.pkt", IN, P, R, 3},
                {".hidden", IN, P, R, 4},
                {"sub/dir.pkt", IN, P, R, 5},
                {"back\\slash", IN, P, R, 6},
                {"", IN, P, R, 7}});
  // hasFile says that a path could be formed from the name, onDisk that something exists there.
  // "gone.pkt" tells the two apart: it has a path but no file.
  struct Expect {
    QString name;
    bool hasFile;
    bool onDisk;
  };
  const QList<Expect> expected = {
      {"here.pkt", true, true},  {"gone.pkt", true, false},     {"../escape.pkt", false, false},
      {".hidden", false, false}, {"sub/dir.pkt", false, false}, {"back\\slash", false, false},
      {"", false, false}};
  const auto rows = awaitTask(loadInbound(spool, 7, root.path(), std::nullopt, SpoolFiles::disk()));
  // All seven rows must come back, including those with unusable names.
  ASSERT_EQ(rows.size(), expected.size());
  for (const Expect& x : expected) {
    // Looked up by name because the rows come back newest first, which is the reverse of this
    // table.
    const auto it = std::find_if(rows.begin(), rows.end(),
                                 [&](const InboundRow& r) { return r.entry.filename() == x.name; });
    // Has to be fatal, since the checks below dereference the iterator.
    ASSERT_NE(it, rows.end()) << x.name.toStdString();
    EXPECT_EQ(it->file.has_value(), x.hasFile) << x.name.toStdString();
    EXPECT_EQ(it->onDisk, x.onDisk) << x.name.toStdString();
    if (it->file) {
      EXPECT_EQ(*it->file, root.filePath(u"server_7/"_qs + x.name));
    }
  }
  // Without a spool root nothing is on disk.
  for (const InboundRow& r :
       awaitTask(loadInbound(spool, 7, std::nullopt, std::nullopt, SpoolFiles::disk()))) {
    EXPECT_FALSE(r.file.has_value());
    EXPECT_FALSE(r.onDisk);
  }
}

// The three texts for one row differ in detail. Browsing shows the stored name and the
// diagnostics, the picker leaves both out, and the details add the session and tossed time and set
// the diagnostics off with an empty line.
TEST(SpoolTexts, RowsDetailsAndQuestions) {
  SpoolEntry::Fields f = entryOf({"a1b2.dat", IN, F, R, 0, u"report.zip"_qs}).fields();
  f.sessionId = u"s-42"_qs;
  // The status stays received, so the first line still reads "received file", while the tossed
  // line in the details comes from this time alone.
  f.tossedAt = kBase.addSecs(3600);
  f.diagnostics = u"bad CRC"_qs;
  // No path and not on disk, which is what produces "file no longer on disk" in all three texts.
  const InboundRow missing{SpoolEntry(f), std::nullopt, false};
  const RowDateText date = isoDate;
  EXPECT_EQ(inboundBrowseSubtitle(en(), missing, date),
            (QStringList{"received file", "a1b2.dat", "1234 B", "received 2026-03-01T12:00:00Z",
                         "file no longer on disk", "bad CRC"}));
  EXPECT_EQ(inboundPickerSubtitle(en(), missing, date),
            (QStringList{"received file", "1234 B", "received 2026-03-01T12:00:00Z",
                         "file no longer on disk"}));
  EXPECT_EQ(inboundDetailLines(en(), missing, date),
            (QStringList{"received file", "a1b2.dat", "session s-42", "1234 B",
                         "received 2026-03-01T12:00:00Z", "tossed 2026-03-01T13:00:00Z",
                         "file no longer on disk", "", "bad CRC"}));
  // Without a wire name the title is already the stored name, so the lines do not repeat it. As
  // the file is on disk, there is no note about a missing one either.
  const InboundRow tossed{entryOf({"x.pkt", IN, P, D, 0}), u"/s/x.pkt"_qs, true};
  EXPECT_EQ(inboundDetailLines(en(), tossed, date),
            (QStringList{"tossed", "1234 B", "received 2026-03-01T12:00:00Z"}));
  // A waiting entry is named by its kind, a tossed tic by where it went, and a quarantined one by
  // its status whatever its kind.
  EXPECT_EQ(inboundKindOrStatus(en(), entryOf({"t", IN, T, R})), u"file-echo control file");
  EXPECT_EQ(inboundKindOrStatus(en(), entryOf({"t", IN, T, D})), u"stored with its netmail");
  EXPECT_EQ(inboundKindOrStatus(en(), entryOf({"q", IN, B, Q})), u"quarantined");

  SpoolEntry::Fields o = entryOf({"att.bin", OUT, F, R, 0, std::nullopt, u"g1"_qs}).fields();
  // The status is still received; the acknowledged time by itself turns the first line into
  // "sent".
  o.ackedAt = kBase.addSecs(60);
  EXPECT_EQ(outboxSubtitle(en(), SpoolEntry(o), date),
            (QStringList{"sent", "attached file", "part of a netmail with attachments", "1234 B",
                         "queued 2026-03-01T12:00:00Z", "acked 2026-03-01T12:01:00Z"}));

  // Acknowledged without being tossed counts as sent.
  struct Asked {
    SpoolEntry entry;
    const char* body;
  };
  // Quarantined entries get the same question as queued ones, because neither has gone out. The
  // warning changes only for entries that count as sent.
  const QList<Asked> outbox = {
      {SpoolEntry(o), "This was already sent — removing it only clears the record."},
      {entryOf({"t.pkt", OUT, P, D}),
       "This was already sent — removing it only clears the record."},
      {entryOf({"q.pkt", OUT, P, R}), "This message has not been sent yet; it will not go out."},
      {entryOf({"q.pkt", OUT, P, SpoolStatus::quarantined}),
       "This message has not been sent yet; it will not go out."},
  };
  for (const Asked& q : outbox) {
    const RemovalQuestion asked = outboxRemovalQuestion(en(), q.entry);
    EXPECT_EQ(asked.body, QString::fromUtf8(q.body)) << q.entry.filename().toStdString();
    EXPECT_EQ(asked.title, u"Remove from outbox?");
    EXPECT_EQ(asked.confirmLabel, u"Remove");
  }
  EXPECT_EQ(inboundRemovalQuestion(en(), entryOf({"p", IN, P, R})).body,
            u"This file has not been tossed yet — its messages will be lost.");
  EXPECT_EQ(inboundRemovalQuestion(en(), entryOf({"p", IN, P, Q})).body,
            u"Removes the kept file and its record.");
  EXPECT_EQ(inboundRemovalQuestion(en(), entryOf({"p", IN, P, Q})).title, u"Remove inbound file?");
}

// A row says where a file went and what a queued entry is: a received file bound to its netmail
// left the spool for the message's attachments (not "file no longer on disk"); an outbound bundle
// still queued is waiting to go out (not "received"), one acknowledged or tossed is sent.
TEST(SpoolTexts, RowsSayWhereAFileWentAndWhatAQueuedEntryIs) {
  const RowDateText date = isoDate;
  struct Row {
    E entry;
    bool onDisk;
    QStringList inbound;
  };
  // The missing file is mentioned only where its absence says something. A tossed file or tic has
  // moved to its netmail, so the note is left out, but a tossed packet or a file still marked
  // received keeps it. In the first row "a.zip" is listed beside the title because the wire name
  // "A.ZIP" differs from it in case.
  const QList<Row> inbound = {
      {{"a.zip", IN, F, D, 0, u"A.ZIP"_qs},
       false,
       {"stored with its netmail", "a.zip", "1234 B", "received 2026-03-01T12:00:00Z"}},
      {{"a.tic", IN, T, D},
       false,
       {"stored with its netmail", "1234 B", "received 2026-03-01T12:00:00Z"}},
      {{"a.zip", IN, F, R},
       false,
       {"received file", "1234 B", "received 2026-03-01T12:00:00Z", "file no longer on disk"}},
      {{"x.pkt", IN, P, D},
       false,
       {"tossed", "1234 B", "received 2026-03-01T12:00:00Z", "file no longer on disk"}},
  };
  for (const Row& r : inbound) {
    const InboundRow row{entryOf(r.entry), std::nullopt, r.onDisk};
    EXPECT_EQ(inboundBrowseSubtitle(en(), row, date), r.inbound) << r.entry.filename.toStdString();
  }
  // The details must follow the same rule as the browse line, so a bound file has no note about a
  // missing one there either.
  const InboundRow bound{entryOf({"a.zip", IN, F, D}), std::nullopt, false};
  EXPECT_FALSE(inboundDetailLines(en(), bound, date).contains(u"file no longer on disk"_qs));
  EXPECT_EQ(inboundKindOrStatus(lookupAppLocalizations(u"ru"_qs), bound.entry),
            u"сохранён вместе с нетмейлом");

  SpoolEntry::Fields acked = entryOf({"b.pkt", OUT, P, R}).fields();
  acked.ackedAt = kBase.addSecs(60);
  struct Outbound {
    SpoolEntry entry;
    const char* status;
  };
  // The queued bundle has to stay first, since the Dutch check below takes outbox[0].
  const QList<Outbound> outbox = {
      {entryOf({"0000ffff.su0", OUT, B, R}), "waiting to be sent"},
      {entryOf({"b.pkt", OUT, P, D}), "sent"},
      {SpoolEntry(acked), "sent"},
      {entryOf({"q.pkt", OUT, P, Q}), "quarantined"},
  };
  for (const Outbound& o : outbox) {
    // value(0) gives an empty string for an empty list, so a missing status line fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(outboxSubtitle(en(), o.entry, date).value(0), QString::fromUtf8(o.status))
        << o.entry.filename().toStdString();
  }
  EXPECT_EQ(outboxStatusLabel(lookupAppLocalizations(u"nl"_qs), outbox[0].entry),
            u"wacht op verzending");
}

// Kind and status decide the icon together. A quarantined bundle gets the quarantine icon, while a
// quarantined entry of unknown kind gets the warning icon; once merely received, that same unknown
// kind falls back to mail.
TEST(SpoolTexts, IconsAndNumericDate) {
  EXPECT_EQ(inboundIcon(entryOf({"f", IN, F})), SpoolRowIcon::file);
  EXPECT_EQ(inboundIcon(entryOf({"t", IN, T})), SpoolRowIcon::document);
  EXPECT_EQ(inboundIcon(entryOf({"b", IN, B, Q})), SpoolRowIcon::quarantine);
  EXPECT_EQ(inboundIcon(entryOf({"b", IN, B})), SpoolRowIcon::mail);
  EXPECT_EQ(inboundIcon(entryOf({"u", IN, std::nullopt, Q})), SpoolRowIcon::warning);
  EXPECT_EQ(inboundIcon(entryOf({"u", IN, std::nullopt, R})), SpoolRowIcon::mail);
  EXPECT_EQ(outboxIcon(entryOf({"a", OUT, F})), SpoolRowIcon::paperclip);
  EXPECT_EQ(outboxIcon(entryOf({"r", OUT, SpoolFileKind::req})), SpoolRowIcon::download);
  EXPECT_EQ(outboxIcon(entryOf({"p", OUT, P})), SpoolRowIcon::none);
  // Single-digit parts show that day, month, hour and minute are padded and that the day comes
  // first: 5 January 2007, 9:03 becomes "05.01.07 09:03". The value is in local time, so the hour
  // is expected unchanged.
  const QDateTime local(QDate(2007, 1, 5), QTime(9, 3), Qt::LocalTime);
  EXPECT_EQ(numericRowDate(local), u"05.01.07 09:03");
}

// A spool whose removals are logged beside the file deletions, and that can refuse one id.
class LoggingSpool : public testing::FakeSpoolRepository {
 public:
  // Not owned. It must be set before the first remove, which dereferences it without a check, and
  // it is the same list given to loggedDisk, so file and record lines end up in one sequence.
  QStringList* log = nullptr;
  std::optional<qint64> refuse;
  QCoro::Task<> remove(qint64 id) override {
    // An empty refuse equals no id, so nothing is refused by default. The throw comes before the
    // log line and the real removal, so a refused record leaves no trace in the log and stays
    // stored.
    if (refuse == id) throw StateError(QStringLiteral("database is locked"));
    log->append(u"record "_qs + QString::number(id));
    co_await FakeSpoolRepository::remove(id);
  }
};

// Disk operations that are logged and run for real.
SpoolFiles loggedDisk(QStringList& log, const QString& root,
                      std::optional<QString> failOn = std::nullopt) {
  SpoolFiles disk = SpoolFiles::disk();
  // Two copies are needed: files gets the replaced remove, while disk keeps the real one for the
  // replacement to call.
  SpoolFiles files = disk;
  // The log is captured by reference and must outlive the returned operations; the root, the disk
  // operations and failOn are held by value.
  files.remove = [&log, root, disk, failOn](const QString& path) {
    // Matches the end of the path, since the front is a temporary directory. Throwing before the
    // log line means a failed deletion is neither logged nor carried out.
    if (failOn && path.endsWith(*failOn)) {
      throw StateError(QStringLiteral("Cannot delete ") + path + QStringLiteral(": busy"));
    }
    // Relative to the root, so a line reads "file server_7/mail.pkt" whatever the temporary
    // directory is called.
    log.append(u"file "_qs + QDir(root).relativeFilePath(path));
    disk.remove(path);
  };
  return files;
}

// Makes the parent directories as well, so tests need not create "server_7" first. A failed
// assertion here leaves this helper only; the calling test goes on, marked as failed.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

QStringList names(const QList<SpoolEntry>& rows) {
  QStringList out;
  for (const SpoolEntry& e : rows) out.append(e.filename());
  return out;
}

// The ids are 1 to 5 in table order. Starting from the attachment with id 2, the plan takes all
// outbound entries of group g1, which are 1, 2 and 3. "in.bin" shares the group id but is inbound
// and stays, as does the ungrouped "other.pkt". All file deletions come before the first record
// deletion.
TEST(SpoolRemoval, AttachedFileTakesItsWholeNetmailFilesFirst) {
  QTemporaryDir root;
  QStringList log;
  LoggingSpool spool;
  spool.log = &log;
  store(spool, {{"mail.pkt", OUT, P, R, 1, std::nullopt, u"g1"_qs},
                {"a.bin", OUT, F, R, 1, std::nullopt, u"g1"_qs},
                {"b.bin", OUT, F, R, 1, std::nullopt, u"g1"_qs},
                {"other.pkt", OUT, P, R, 2},
                {"in.bin", IN, F, R, 3, std::nullopt, u"g1"_qs}});
  for (const QString& n : {u"mail.pkt"_qs, u"a.bin"_qs, u"other.pkt"_qs}) {
    touch(root.filePath(u"server_7/"_qs + n));
  }
  const SpoolEntry attached = spool.rows()[1];
  const SpoolRemovalPlan plan = awaitTask(planOutboxRemoval(spool, attached, root.path()));
  // The plan names the entry the user picked, not the packet that heads the group.
  EXPECT_EQ(plan.removedName, u"a.bin");
  EXPECT_EQ(plan.entryIds, (QList<qint64>{1, 2, 3}));
  EXPECT_EQ(awaitTask(runRemovalPlan(spool, plan, loggedDisk(log, root.path()))), std::nullopt);
  // b.bin was already gone: only its record goes.
  EXPECT_EQ(log, (QStringList{"file server_7/mail.pkt", "file server_7/a.bin", "record 1",
                              "record 2", "record 3"}));
  EXPECT_EQ(names(spool.rows()), (QStringList{"other.pkt", "in.bin"}));
  EXPECT_TRUE(QFile::exists(root.filePath(u"server_7/other.pkt"_qs)));

  // Without a group the entry goes alone.
  log.clear();
  // Ids do not move up after a removal: "other.pkt" is now the first row but still has id 4.
  const SpoolRemovalPlan single = awaitTask(planOutboxRemoval(spool, spool.rows()[0], root.path()));
  EXPECT_EQ(single.entryIds, (QList<qint64>{4}));
}

TEST(SpoolRemoval, UnsafeNamesKeepTheirFiles) {
  QTemporaryDir root;
  QStringList log;
  LoggingSpool spool;
  spool.log = &log;
  store(spool, {{".working", OUT, P, R, 1}, {"../outside.pkt", IN, P, R, 2}});
  touch(root.filePath(u"server_7/.working"_qs));
  // Lies exactly where "server_7/../outside.pkt" would lead, so joining the name to the directory
  // unchecked would delete a real file and fail the last check.
  touch(root.filePath(u"outside.pkt"_qs));

  const SpoolRemovalPlan hidden = outboxRemovalPlan(spool.rows()[0], {}, root.path());
  EXPECT_TRUE(hidden.files.isEmpty());
  EXPECT_EQ(awaitTask(runRemovalPlan(spool, hidden, loggedDisk(log, root.path()))), std::nullopt);

  const auto rows = awaitTask(loadInbound(spool, 7, root.path(), std::nullopt, SpoolFiles::disk()));
  ASSERT_EQ(rows.size(), 1);
  // The inbound plan is made from a loaded row, so a name that gave no path at loading leaves the
  // plan without files. The record is still removed.
  const SpoolRemovalPlan escaping = inboundRemovalPlan(rows[0]);
  EXPECT_TRUE(escaping.files.isEmpty());
  EXPECT_EQ(awaitTask(runRemovalPlan(spool, escaping, loggedDisk(log, root.path()))), std::nullopt);

  EXPECT_EQ(log, (QStringList{"record 1", "record 2"}));
  EXPECT_TRUE(spool.rows().isEmpty());
  EXPECT_TRUE(QFile::exists(root.filePath(u"server_7/.working"_qs)));
  EXPECT_TRUE(QFile::exists(root.filePath(u"outside.pkt"_qs)));
}

TEST(SpoolRemoval, GoneFileDeletesTheRecordOnly) {
  QTemporaryDir root;
  QStringList log;
  LoggingSpool spool;
  spool.log = &log;
  store(spool, {{"gone.pkt", IN, P, D, 1}});
  const auto rows = awaitTask(loadInbound(spool, 7, root.path(), std::nullopt, SpoolFiles::disk()));
  ASSERT_EQ(rows.size(), 1);
  // The name is plain, so a path can be formed; it is the missing file that leaves the log with a
  // record line alone.
  EXPECT_FALSE(rows[0].onDisk);
  EXPECT_EQ(
      awaitTask(runRemovalPlan(spool, inboundRemovalPlan(rows[0]), loggedDisk(log, root.path()))),
      std::nullopt);
  EXPECT_EQ(log, (QStringList{"record 1"}));
}

// Files go first so that a failure never leaves a file without a record pointing to it. The
// reverse can happen: after the first run "mail.pkt" is deleted while its record remains, and
// running the plan again copes with that.
TEST(SpoolRemoval, FailuresStopBeforeAnyFurtherRecord) {
  QTemporaryDir root;
  QStringList log;
  LoggingSpool spool;
  spool.log = &log;
  store(spool, {{"mail.pkt", OUT, P, R, 1, std::nullopt, u"g1"_qs},
                {"a.bin", OUT, F, R, 1, std::nullopt, u"g1"_qs}});
  touch(root.filePath(u"server_7/mail.pkt"_qs));
  touch(root.filePath(u"server_7/a.bin"_qs));
  const SpoolRemovalPlan plan = awaitTask(planOutboxRemoval(spool, spool.rows()[0], root.path()));

  // A file that cannot be deleted: no record goes.
  const auto fileFailure =
      awaitTask(runRemovalPlan(spool, plan, loggedDisk(log, root.path(), u"a.bin"_qs)));
  // Errors come back as text instead of being thrown. The middle of this message is the temporary
  // path, so only its start and end are compared.
  ASSERT_TRUE(fileFailure.has_value());
  EXPECT_TRUE(fileFailure->startsWith(u"Cannot delete ")) << fileFailure->toStdString();
  EXPECT_TRUE(fileFailure->endsWith(u"a.bin: busy")) << fileFailure->toStdString();
  EXPECT_EQ(log, (QStringList{"file server_7/mail.pkt"}));
  EXPECT_EQ(spool.rows().size(), 2);

  // A record that cannot be deleted stops the rest.
  log.clear();
  spool.refuse = 1;
  EXPECT_EQ(awaitTask(runRemovalPlan(spool, plan, loggedDisk(log, root.path()))),
            u"database is locked");
  // "mail.pkt" went in the first run, so only "a.bin" is deleted now. Record 1 is refused and
  // record 2 is not attempted, which is why no record line appears and both rows remain.
  EXPECT_EQ(log, (QStringList{"file server_7/a.bin"}));
  EXPECT_EQ(spool.rows().size(), 2);
}

// A quarantined post shows its subject, recipient and the server's reason; one whose verdict
// never came also what to do. Only the spool files of posts are read.
TEST(OutboxPosts, QuarantinedPostsNameSubjectRecipientAndReason) {
  QTemporaryDir dir;
  // Returns the path so a call can stand inside an expectation; the file is closed, and so
  // flushed, when the lambda ends, before it is read. The check is EXPECT because a fatal
  // assertion cannot be used in a function that returns a value.
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return dir.filePath(name);
  };
  // The encoded subject must come out decoded, and the "To:" after the empty line must be ignored,
  // because headers end there.
  EXPECT_EQ(readOutboxPost(write("smtp_1_2.eml",
                                 "From: \"Ivan\" <larkwing@h>\r\nTo: \"Anna\" <anna@echo.ftn>\r\n"
                                 "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\r\n\r\nTo: body@x\r\n")),
            (OutboxPost{u"Привет"_qs, u"\"Anna\" <anna@echo.ftn>"_qs}));
  // For an article the recipient is taken from Newsgroups.
  EXPECT_EQ(readOutboxPost(write("nntp_1_2.article",
                                 "From: \"Ivan\" <larkwing@h>\r\nNewsgroups: local.test\r\n"
                                 "Subject: Hello\r\n\r\nbody\r\n")),
            (OutboxPost{u"Hello"_qs, u"local.test"_qs}));
  // The content has a readable Subject header, so it is the file name that rules this one out.
  EXPECT_EQ(readOutboxPost(write("a.pkt", "Subject: not a post\r\n\r\n")), std::nullopt);
  EXPECT_EQ(readOutboxPost(dir.filePath("smtp_gone.eml")), std::nullopt);

  const RowDateText date = [](const QDateTime& t) { return t.toString(Qt::ISODate); };
  SpoolEntry::Fields f = entryOf({"smtp_1_2.eml", OUT, std::nullopt, Q}).fields();
  f.diagnostics = u"SMTP 550: mailbox unavailable"_qs;
  const OutboxPost post{u"Hello"_qs, u"anna@echo.ftn"_qs};
  EXPECT_EQ(outboxQuarantinedPostSubtitle(en(), SpoolEntry(f), post, date),
            (QStringList{"quarantined", "to anna@echo.ftn", "SMTP 550: mailbox unavailable",
                         "1234 B", "queued 2026-03-01T12:00:00Z"}));
  // An outright refusal by the server is a known outcome, so its reason is shown as it stands.
  EXPECT_FALSE(isOutcomeUnknown(SpoolEntry(f)));
  f.diagnostics = u"SMTP outcome unknown (x) — the server may have accepted this message"_qs;
  EXPECT_TRUE(isOutcomeUnknown(SpoolEntry(f)));
  // Index 2 is where the server's reason stood above; for an unknown outcome the advice takes its
  // place.
  EXPECT_EQ(outboxQuarantinedPostSubtitle(en(), SpoolEntry(f), post, date).at(2),
            u"The server may have received it — check (in the group or with the recipient) before "
            "writing it again");
  f.diagnostics = u"POST outcome unknown (x)"_qs;
  EXPECT_TRUE(isOutcomeUnknown(SpoolEntry(f)));
  // The diagnostics still say the outcome is unknown, but without the quarantined status they do
  // not count.
  f.status = SpoolStatus::received;
  EXPECT_FALSE(isOutcomeUnknown(SpoolEntry(f)));
}

}  // namespace inbound_outbox_test
}  // namespace lw
