// Upgrading old database files: for files left at versions 1, 19 and 31 holding many messages, the
// wall time of the opening that upgrades them and the peak memory of that upgrade, at two sizes so
// that a peak growing with the row count shows. Each upgrade runs in a fresh child process (this
// program started again with --upgrade <file>), so neither the fill nor an earlier run counts.
// Usage: schema_upgrade_bench [messages=100000] [directory]. With LW_STEP_TIMES set in the
// environment each child also prints, after every step, its time and the peaks so far to stderr.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>
#include <sqlite3.h>
#include <tuple>

#include "db/larkwing_database.h"
#include "db/migrations/migration_driver.h"
#include "db/migrations/migration_steps.h"
#include "db/sql_connection.h"
#include "db/table.h"
#include "db/tests/db_at_version.h"
#include "testing/await_task.h"

using namespace lw;

namespace {
namespace schema_upgrade_bench_detail {

// ---- memory of this process ------------------------------------------------------------------

// A "Vm...:  1234 kB" figure of /proc/self/status, in KiB.
qint64 statusKib(const char* field) {
  // Gives -1 when the file can't be opened or has no such field. The colon in the key keeps a
  // field from matching a longer name that starts the same way. A line "VmHWM:   1234 kB" becomes
  // "1234 kB" after the cut and trim, and its first word gives 1234.
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
  return -1;
}

// Lowers the kernel's peak resident size to the present one, so that VmHWM covers what follows.
bool resetPeakRss() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// ---- the child: one upgrade ------------------------------------------------------------------

int runUpgrade(const QString& path, qint64 expectedMessages) {
  // Read before the peak is reset and before the database is opened, so this is the process's own
  // starting size, which the parent subtracts from the peak.
  const qint64 before = statusKib("VmRSS");
  const bool reset = resetPeakRss();
  // Passing 1 sets SQLite's high-water mark down to the memory in use now. The later calls pass 0
  // and only read it. The counting itself is switched on at the start of main.
  sqlite3_memory_highwater(1);
  QElapsedTimer timer;
  timer.start();
  qint64 version = 0, messages = 0;
  {
    SchemaUpgrade upgrade = upgradeLarkwingSchema;
    // The stepping version replaces the normal upgrade only on request, because it reads memory
    // figures and prints between steps, which the plain timing should not include.
    if (qEnvironmentVariableIsSet("LW_STEP_TIMES"))
      upgrade = [](SqlConnection& c, int from, int to) {
        UpgradeRun run;
        MigrationDatabase mdb(c, run);
        // Step v takes the schema from v to v + 1, so a file at 31 opened for 42 runs eleven
        // steps, the last printed as "step to 42". The new version is stored only after its step
        // has run.
        for (int v = from; v < to; ++v) {
          QElapsedTimer t;
          t.start();
          larkwingMigrationSteps().runFrom(v, mdb);
          writeStoredSchemaVersion(c, v + 1);
          // Neither peak is reset between steps, so a step that needs less than an earlier one
          // repeats the earlier figure; only a rise points to the step that caused it. The lines
          // go to stderr because the parent parses stdout.
          std::fprintf(stderr,
                       "  step to %d: %.2f s, SQLite heap peak so far %.1f MiB, peak RSS so far "
                       "%.1f MiB\n",
                       v + 1, t.nsecsElapsed() / 1e9, sqlite3_memory_highwater(0) / 1048576.0,
                       statusKib("VmHWM") / 1024.0);
        }
      };
    LarkwingDatabase db(path, upgrade);
    // The answer is awaited before the clock is read, so the time covers the whole upgrade and
    // also this count over the messages table. An aggregate without GROUP BY gives one row even
    // for an empty table, which is why the row is used without a check.
    auto check = db.worker().run([](SqlConnection& c) {
      const qint64 v = storedSchemaVersion(c);
      const qint64 n =
          c.selectOne(QStringLiteral("SELECT count(*) FROM messages"))->at(0).toInteger();
      return std::pair<qint64, qint64>(v, n);
    });
    std::tie(version, messages) = testing::awaitTask(std::move(check));
    // Time and peaks are taken before the database is closed, so the work of closing counts in
    // none of them.
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 peak = statusKib("VmHWM");
    const qint64 sqlitePeak = sqlite3_memory_highwater(0) / 1024;
    auto closing = db.worker().close();
    testing::awaitTask(std::move(closing));
    // An upgrade that stops early or loses rows must not pass as a fast one: exit code 1 makes the
    // parent drop the figures and report a failure.
    if (version != LarkwingDatabase::schemaVersion || messages != expectedMessages) {
      std::fprintf(stderr, "upgrade left version %lld with %lld messages\n",
                   static_cast<long long>(version), static_cast<long long>(messages));
      return 1;
    }
    // The parent splits this line at spaces and wants exactly five fields: seconds, peak, starting
    // size and SQLite peak in KiB, then whether the peak was reset. Nothing else may go to stdout
    // in the child, and a change here needs the same change in upgradeInChild.
    std::printf("%.3f %lld %lld %lld %d\n", seconds, static_cast<long long>(peak),
                static_cast<long long>(before), static_cast<long long>(sqlitePeak), reset ? 1 : 0);
  }
  return 0;
}

// ---- the parent: files at old versions -------------------------------------------------------

const QStringList& fillWords() {
  // Built once, on the first call, with a fixed seed, so each run and each file draws on the same
  // vocabulary. The 4000 words match the bound fillText uses for its index.
  static const QStringList words = [] {
    QStringList w;
    QRandomGenerator rng(11);
    for (int i = 0; i < 4000; ++i) {
      QString word;
      const int length = 2 + int(rng.bounded(9));
      // About a third of the words Cyrillic, as in Russian-language echo areas.
      const bool cyrillic = rng.bounded(3) == 0;
      // The 32 letters from U+0430 on are contiguous, so an offset of 0 to 31 reaches them all.
      // The letter U+0451 lies outside that range and is added below to about one Cyrillic word in
      // ten.
      for (int j = 0; j < length; ++j)
        word +=
            cyrillic ? QChar(0x0430 + int(rng.bounded(32))) : QChar(u'a' + int(rng.bounded(26)));
      if (cyrillic && rng.bounded(10) == 0) word += QChar(0x0451);
      w << word;
    }
    return w;
  }();
  return words;
}

// Adds whole words until the length is reached, so the text can run up to 11 characters over and
// ends in a space or a line break. A line breaks after the word that takes it past 70: at 66, a
// word of five letters and its separator make 72, and the next word starts a new line.
QString fillText(QRandomGenerator& rng, int characters) {
  QString text;
  int line = 0;
  while (text.size() < characters) {
    const QString& word = fillWords()[int(rng.bounded(4000))];
    text += word;
    line += int(word.size()) + 1;
    if (line > 70) {
      text += u'\n';
      line = 0;
    } else {
      text += u' ';
    }
  }
  return text;
}

// Inserts rows into one table through one prepared statement. The rows give `columns` in order;
// those the file's table lacks at its version are left out.
class RowFiller {
 public:
  // Asks the file itself which columns the table has, so one column list serves files of different
  // versions. For a table that does not exist nothing is kept and the statement is unusable;
  // building the filler is still harmless as long as add is not called.
  RowFiller(SqlConnection& c, const QString& table, const QStringList& columns) : _c(c) {
    QStringList present;
    for (const SqlRow& row :
         c.select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
      present << row.at(0).toText();
    QStringList names, marks;
    for (qsizetype i = 0; i < columns.size(); ++i) {
      if (!present.contains(columns[i])) continue;
      // Remembers positions, not names: if the second of three columns is missing, 0 and 2 are
      // kept, and add binds the first and third values of each row.
      _kept << i;
      names << quoteIdentifier(columns[i]);
      marks << QStringLiteral("?");
    }
    _sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
               .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")),
                    marks.join(QStringLiteral(", ")));
  }
  // The row must hold a value for every column given to the constructor, in that order, including
  // those this file lacks.
  void add(const SqlParams& values) {
    SqlParams bound;
    bound.reserve(_kept.size());
    for (qsizetype i : _kept) bound << values.at(i);
    _c.execute(_sql, bound);
  }

 private:
  // Only a reference, so the connection must outlive the filler.
  SqlConnection& _c;
  QList<qsizetype> _kept;
  QString _sql;
};

// Server 1 is the FTN one and server 2 the NNTP one, as fillDatabase creates them; the kind
// decides between netmail and echo handling there.
struct GroupSeed {
  qint64 id, server;
  const char* name;
  const char* kind;
};

// The first four groups belong to server 1, which the drafts rely on when they pick group ids 1 to
// 4.
const GroupSeed kGroups[] = {
    {1, 1, "RU.LINUX", "echo"},      {2, 1, "SU.GENERAL", "echo"}, {3, 1, "R50.SYSOP", "echo"},
    {4, 1, "FIDO7.RU.SOFT", "echo"}, {5, 1, "NETMAIL", "netmail"}, {6, 2, "comp.lang.c++", "echo"},
    {7, 2, "alt.test", "echo"},
};
constexpr int kGroupCount = int(sizeof(kGroups) / sizeof(kGroups[0]));

// A file at `version` holding `total` messages with 2 KB bodies, spread over an FTN and an NNTP
// server's groups, with the dupe keys, pending flag changes, sync states, drafts and spool entries
// an installation of that version keeps.
void fillDatabase(const QString& path, int version, qint64 total) {
  SqlConnection c(path);
  setupLarkwingConnection(c);  // the full-text triggers of version 20 on call fido_search_text
  // These settings only make the fill faster. Losing the file in a crash costs nothing, as it is
  // made anew for each measurement. A negative cache size is in KiB, so this is 128 MiB.
  c.executeScript(
      QStringLiteral("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; "
                     "PRAGMA cache_size=-131072;"));
  testing::makeDbAtVersion(c, version, testing::ColumnOrder::upgraded);
  // One transaction around the whole fill; otherwise each insert would be a commit of its own.
  c.executeScript(QStringLiteral("BEGIN"));
  // Milliseconds since 1970, the same moment in UTC as the written_at text given to every message
  // below. Arrivals then follow one minute apart.
  const qint64 arrived0 = 1600000000000;

  RowFiller servers(
      c, QStringLiteral("servers"),
      {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("kind"), QStringLiteral("host"),
       QStringLiteral("port"), QStringLiteral("password"), QStringLiteral("identity_json"),
       QStringLiteral("uplink"), QStringLiteral("default_charset"), QStringLiteral("user_name"),
       QStringLiteral("origin"), QStringLiteral("signature"), QStringLiteral("template_greeting"),
       QStringLiteral("template_reply_greeting"), QStringLiteral("template_quote_header")});
  // The point address 2:5020/9999.1 returns below as the recipient of addressed messages and as
  // the origin of our own dupe keys.
  servers.add({1, "Home point", "ftn", "f9999.n5020.z2.binkp.net", 24554, "secret",
               "{\"primary\":\"2:5020/9999.1\",\"akas\":[\"2:5020/9999.2\"]}", "2:5020/9999",
               version >= 16 ? "CP866" : "cp866", "Ivan Petrov", "Larkwing point station", "Ivan",
               "Hello, %to%!", "Hello, %to%!", "%from% wrote to %to%:"});
  servers.add({2, "News", "nntp", "news.example.org", 119, nullptr, nullptr, nullptr,
               version >= 16 ? "UTF-8" : "utf-8", "Ivan Petrov", nullptr, "-- \nIvan", "Hi,", "Hi,",
               "%from% wrote:"});

  RowFiller groups(c, QStringLiteral("groups"),
                   {QStringLiteral("id"), QStringLiteral("server_id"), QStringLiteral("name"),
                    QStringLiteral("kind"), QStringLiteral("description")});
  for (const GroupSeed& g : kGroups) groups.add({g.id, g.server, g.name, g.kind, ""});

  RowFiller messages(c, QStringLiteral("messages"),
                     {QStringLiteral("id"),
                      QStringLiteral("group_id"),
                      QStringLiteral("from_name"),
                      QStringLiteral("from_ftn"),
                      QStringLiteral("from_raw"),
                      QStringLiteral("to_name"),
                      QStringLiteral("to_ftn"),
                      QStringLiteral("to_raw"),
                      QStringLiteral("subject"),
                      QStringLiteral("written_at"),
                      QStringLiteral("arrived_at"),
                      QStringLiteral("msgid_origin"),
                      QStringLiteral("msgid_serial"),
                      QStringLiteral("reply_origin"),
                      QStringLiteral("reply_serial"),
                      QStringLiteral("nntp_message_id"),
                      QStringLiteral("nntp_references"),
                      QStringLiteral("article_number"),
                      QStringLiteral("attrs"),
                      QStringLiteral("security"),
                      QStringLiteral("is_read"),
                      QStringLiteral("score")});
  RowFiller bodies(
      c, QStringLiteral("message_bodies"),
      {QStringLiteral("message_id"), QStringLiteral("body_text"), QStringLiteral("body_codec"),
       QStringLiteral("body_raw"), QStringLiteral("ftn_json"), QStringLiteral("raw_header_lines")});
  RowFiller dupes(c, QStringLiteral("dupe_keys"),
                  {QStringLiteral("server_id"), QStringLiteral("area"), QStringLiteral("dupe_key"),
                   QStringLiteral("created_at"), QStringLiteral("legacy_wildcard")});
  // Seeded by version alone, so both files of one version draw the same texts, and the smaller
  // file's messages equal the first ones of the larger.
  QRandomGenerator rng{quint32(version)};
  for (qint64 i = 1; i <= total; ++i) {
    // 7919 leaves 2 when divided by 7, so the index steps by two and any seven messages in a row
    // visit all seven groups: message 1 gets index 2, message 2 gets 4, message 3 gets 6, message
    // 4 gets 1. The flag changes below repeat this formula to find a message's group.
    const GroupSeed& g = kGroups[(i * 7919) % kGroupCount];
    const bool ftn = g.server == 1, netmail = QByteArray(g.kind) == "netmail";
    // The inner call pads to two digits before the text is joined, so message 5 comes from
    // 2:5005/5 and message 95 from 2:5005/95.
    const QString fromFtn =
        QStringLiteral("2:50%1/%2")
            .arg(QStringLiteral("%1").arg(i % 90, 2, 10, QChar(u'0')), QString::number(i % 977));
    // Multiplying by an odd number and keeping the low 32 bits maps different ids to different
    // serials, so message ids don't repeat below 2^32 messages, while the values look scattered.
    // Message 1 gets 9e3779b1.
    const QString serial = QStringLiteral("%1").arg(quint32(i * 2654435761u), 8, 16, QChar(u'0'));
    // Before version 22 echomail kept the recipient's address too; every third message has one.
    const bool addressed = netmail || (version < 22 && i % 3 == 0);
    const SqlValue toFtn = ftn && addressed ? SqlValue("2:5020/9999.1") : SqlValue();
    // fillText puts in line breaks and a trailing separator; simplified turns them into single
    // spaces and trims the ends, leaving a one-line subject.
    const QString subject = fillText(rng, 20 + int(rng.bounded(40))).simplified();
    const qint64 arrived = arrived0 + i * 60000;
    // FTN rows carry the sender's address and the msgid pair, NNTP rows a raw sender and a
    // Message-ID instead. The article number equals the row id, and every fourth message is
    // unread.
    messages.add({i,
                  g.id,
                  QStringLiteral("Sender %1").arg(i % 500),
                  ftn ? SqlValue(fromFtn) : SqlValue(),
                  ftn ? SqlValue() : SqlValue(QStringLiteral("user%1@example.org").arg(i % 500)),
                  netmail ? "Ivan Petrov" : "All",
                  toFtn,
                  nullptr,
                  subject,
                  "2020-09-13 12:26:40",
                  arrived,
                  ftn ? SqlValue(fromFtn) : SqlValue(),
                  ftn ? SqlValue(serial) : SqlValue(),
                  nullptr,
                  nullptr,
                  ftn ? SqlValue() : SqlValue(QStringLiteral("<%1@example.org>").arg(serial)),
                  "[]",
                  i,
                  0,
                  "secure",
                  qint64(i % 4 != 0),
                  0});
    QString body = fillText(rng, 2000);
    if (ftn) body += QStringLiteral("\n--- Larkwing\n * Origin: Somewhere (%1)\n").arg(fromFtn);
    bodies.add(
        {i, body, ftn ? "CP866" : "UTF-8", body.toUtf8(),
         ftn ? SqlValue(QStringLiteral("{\"kludges\":[\"MSGID: %1 %2\"]}").arg(fromFtn, serial))
             : SqlValue(),
         "[]"});
    // The key is the sender's address, a space and the serial, the same pair the message stores as
    // its msgid. Netmail gets none here.
    if (ftn && !netmail)
      dupes.add({1, version >= 18 ? QString::fromLatin1(g.name).toLower() : QString(),
                 fromFtn + u' ' + serial, arrived, 0});
    // Keys outliving their messages (purged, or tossed as dupes), some of them our own.
    if (ftn && i % 10 == 0) {
      // Within the FTN messages whose id divides by ten, message 40 leaves a key of our own with
      // the wildcard flag 0, and message 30 one from a foreign address with flag 1. The word
      // "gone" keeps these keys apart from those of messages still present.
      const bool own = i % 20 == 0;
      dupes.add({1, QString(),
                 (own ? QStringLiteral("2:5020/9999.1") : fromFtn) +
                     QStringLiteral(" gone%1").arg(serial),
                 arrived, qint64(own ? 0 : 1)});
    }
  }

  // A queue of pending flag changes, the same length at every size (the table exists from
  // version 5).
  RowFiller flags(c, QStringLiteral("flag_ops"),
                  {QStringLiteral("server_id"), QStringLiteral("folder"), QStringLiteral("uid"),
                   QStringLiteral("is_read"), QStringLiteral("queued_at")});
  if (version >= 5) {
    for (qint64 i = 1; i <= std::min<qint64>(total, 100); ++i) {
      // Scatters the queue over existing messages: with 100000 messages the first entry is 1 +
      // 4729 = 4730. The remainder keeps the id between 1 and total, and the same id serves as the
      // uid.
      const qint64 id = 1 + (i * 104729) % total;
      const GroupSeed& g = kGroups[(id * 7919) % kGroupCount];
      flags.add(
          {g.server, QByteArray(g.kind) == "netmail" ? "INBOX" : g.name, id, 1, arrived0 + id});
    }
  }

  // At version 1 the last article numbers go into a column of their own, articles_json; for later
  // versions they are written inside transport_json. The spool entries are filled only for the
  // later versions.
  if (version == 1) {
    c.execute(QStringLiteral("INSERT INTO sync_states (server_id, last_sync_at, last_sync_ok, "
                             "transport_json, articles_json) VALUES (1, ?, 1, '{}', NULL), (2, ?, "
                             "1, '{}', '{\"comp.lang.c++\":12345,\"alt.test\":678}')"),
              {arrived0, arrived0});
  } else {
    RowFiller sync(c, QStringLiteral("sync_states"),
                   {QStringLiteral("server_id"), QStringLiteral("last_sync_at"),
                    QStringLiteral("last_sync_ok"), QStringLiteral("last_success_at"),
                    QStringLiteral("transport_json")});
    sync.add({1, arrived0, 1, arrived0, "{}"});
    sync.add({2, arrived0, 1, arrived0,
              "{\"nntpLastArticleByGroup\":{\"comp.lang.c++\":12345,\"alt.test\":678}}"});
    RowFiller spool(
        c, QStringLiteral("spool_entries"),
        {QStringLiteral("server_id"), QStringLiteral("direction"), QStringLiteral("filename"),
         QStringLiteral("size_bytes"), QStringLiteral("received_at"), QStringLiteral("status")});
    for (int i = 0; i < 20; ++i)
      spool.add({1, "inbound", QStringLiteral("%1.pkt").arg(0x5f000000 + i, 8, 16, QChar(u'0')),
                 40000, arrived0 + i, "tossed"});
  }
  RowFiller drafts(
      c, QStringLiteral("drafts"),
      {QStringLiteral("server_id"), QStringLiteral("group_id"), QStringLiteral("to_name"),
       QStringLiteral("subject"), QStringLiteral("body"), QStringLiteral("saved_at")});
  // Gives group ids 1, 2, 3, 4 and 1 again, all on server 1, matching the server id in the row.
  for (int i = 0; i < 5; ++i)
    drafts.add(
        {1, 1 + i % 4, "All", QStringLiteral("Draft %1").arg(i), fillText(rng, 500), arrived0 + i});
  // Must come before the switch below, since SQLite cannot enter write-ahead mode inside a
  // transaction.
  c.executeScript(QStringLiteral("COMMIT"));
  // Every opening switches the file to the write-ahead log, so the files it upgrades are in it.
  c.executeScript(QStringLiteral("PRAGMA journal_mode=WAL;"));
}

// Member order matters: upgradeInChild fills this by position from the child's output line.
struct Figures {
  double seconds = 0;
  qint64 peakKib = 0, beforeKib = 0, sqliteKib = 0;
};

// Returns nothing when the child cannot start, crashes, exits with an error or prints something
// other than five fields, so the caller has one failure case to handle.
std::optional<Figures> upgradeInChild(const QString& path, qint64 total) {
  QProcess child;
  // The child's stderr goes straight to ours, so step times and error texts are seen, while stdout
  // stays captured for the figures.
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--upgrade"), path, QString::number(total)});
  // The -1 waits without a time limit, as an upgrade of a large file may well outlast the default
  // of 30 seconds.
  if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
      child.exitCode() != 0)
    return std::nullopt;
  const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
  if (parts.size() != 5) return std::nullopt;
  if (parts[4] != "1")
    std::fprintf(stderr, "note: the peak could not be reset; it includes the child's start\n");
  return Figures{parts[0].toDouble(), parts[1].toLongLong(), parts[2].toLongLong(),
                 parts[3].toLongLong()};
}

// Removes the side files too, because a write-ahead log or journal left by an earlier run must not
// sit beside a new file of the same name. Missing files are simply passed over.
void removeDatabase(const QString& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    QFile::remove(path + QLatin1String(suffix));
}

}  // namespace schema_upgrade_bench_detail
}  // namespace

using namespace schema_upgrade_bench_detail;

int main(int argc, char** argv) {
  // SQLite takes this setting only before it is initialised, so it must precede any other use of
  // the library.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);  // for the memory figures below
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // Four arguments with the program name, just as upgradeInChild passes them. Exceptions end in
  // exit code 1, which the parent reports as a failed upgrade.
  if (args.size() == 4 && args[1] == u"--upgrade") {
    try {
      return runUpgrade(args[2], args[3].toLongLong());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "upgrade failed: %s\n", e.what());
      return 1;
    }
  }

  const qint64 total = args.size() > 1 ? args[1].toLongLong() : 100000;
  // With at least four messages the quarter-size file still holds one. Text that is not a number
  // reads as 0 and ends here too.
  if (total < 4) {
    std::fprintf(stderr, "usage: schema_upgrade_bench [messages>=4] [directory]\n");
    return 2;
  }
  // Lives until main returns, since the files lie in it unless a directory was given; its
  // destructor then removes it.
  QTemporaryDir tmp;
  const QString dir = args.size() > 2 ? args[2] : tmp.path();
  const qint64 sizes[] = {total, total / 4};
  bool ok = true;
  for (int version : {1, 19, 31}) {
    std::optional<Figures> figures[2];
    for (int k = 0; k < 2; ++k) {
      const qint64 n = sizes[k];
      const QString path = QDir(dir).filePath(
          QStringLiteral("upgrade_v%1_%2.db").arg(QString::number(version), QString::number(n)));
      // A given directory may still hold files from an interrupted run, and the fill has to start
      // from nothing.
      removeDatabase(path);
      QElapsedTimer fill;
      fill.start();
      fillDatabase(path, version, n);
      std::fprintf(stderr, "(filled a version-%d file with %lld messages in %.1f s, %.0f MiB)\n",
                   version, static_cast<long long>(n), fill.elapsed() / 1000.0,
                   QFileInfo(path).size() / 1048576.0);
      figures[k] = upgradeInChild(path, n);
      removeDatabase(path);
      // A failure does not stop the bench: the other size and versions still run, and the exit
      // code tells of it at the end.
      if (!figures[k]) {
        std::printf("upgrade from version %d with %lld messages: FAILED\n", version,
                    static_cast<long long>(n));
        ok = false;
        continue;
      }
      const Figures& f = *figures[k];
      std::printf("upgrade %d->42 of %lld messages: wall time %.2f s\n", version,
                  static_cast<long long>(n), f.seconds);
      std::printf(
          "upgrade %d->42 of %lld messages: peak RSS %.1f MiB (%.1f MiB before opening, "
          "SQLite heap peak %.1f MiB)\n",
          version, static_cast<long long>(n), f.peakKib / 1024.0, f.beforeKib / 1024.0,
          f.sqliteKib / 1024.0);
      // Shows each result at once even when stdout goes to a file or pipe, as the next fill and
      // upgrade can take long.
      std::fflush(stdout);
    }
    // Compares growth over the starting size, so the program's own footprint drops out: a peak of
    // 61440 KiB from a start of 20480 gives 40 MiB. The first file has about four times the rows,
    // so similar figures mean the memory does not follow the row count.
    if (figures[0] && figures[1]) {
      const double grown0 = (figures[0]->peakKib - figures[0]->beforeKib) / 1024.0;
      const double grown1 = (figures[1]->peakKib - figures[1]->beforeKib) / 1024.0;
      std::printf(
          "upgrade %d->42 memory over the start at %lld vs %lld messages: %.1f vs %.1f "
          "MiB\n",
          version, static_cast<long long>(sizes[0]), static_cast<long long>(sizes[1]), grown0,
          grown1);
    }
  }
  return ok ? 0 : 1;
}
