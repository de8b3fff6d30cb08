// Message templates and the address book over a real database file.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/larkwing_database.h"
#include "db/repositories/drift_address_book_repository.h"
#include "db/repositories/drift_compose_template_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/fake_secret_store.h"
#include "testing/qt_printers.h"

using lw::AddressBookEntry;
using lw::ComposeTemplate;
using lw::DriftAddressBookRepository;
using lw::DriftComposeTemplateRepository;
using lw::SqlConnection;
using lw::SqlRow;
using lw::SqlValue;
using lw::testing::FakeSecretStore;
using lw::testing::runTask;
using lw::testing::spinUntil;

namespace template_abook_test_detail {

// Gives each test a database file in a temporary directory of its own. The directory is declared
// before the database: it must exist when the database gets its path, and members are destroyed in
// reverse order, so the database goes before its directory.
class RepositoryFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("templates_and_book.db")};

  // Runs after the test body, when the repositories made there are gone, and waits for the worker
  // to close before the members are destroyed.
  void TearDown() override { runTask(db.worker().close()); }

  // Runs the statement on the database's worker and waits for the rows. The closure holds copies
  // of the text and the parameters, so it does not depend on the caller's variables.
  QList<SqlRow> query(QString sql, lw::SqlParams params = {}) {
    return runTask(
        db.worker().run([sql, params](SqlConnection& c) { return c.select(sql, params); }));
  }
  void exec(QString sql, lw::SqlParams params = {}) {
    runTask(db.worker().run([sql, params](SqlConnection& c) { c.execute(sql, params); }));
  }
  // Inserts a row giving only the columns that matter to a test. Columns that are NOT NULL, have
  // no default, are not in the key and were not given get 0, so the tests need not follow changes
  // to the tables. The values are pasted into the statement as SQL, so texts must come with their
  // quotes.
  void insertFilled(QString table, QString cols, QString vals) {
    // The names must be separated by exactly a comma and one blank. With another separator a given
    // column would not be recognised and could be named twice.
    const QStringList given = cols.split(", ");
    for (const SqlRow& r : query("PRAGMA table_info(" + table + ")")) {
      const QString n = r.at(u"name").toText();
      if (r.at(u"notnull").toInteger() == 0 || !r.at(u"dflt_value").isNull() ||
          r.at(u"pk").toInteger() != 0 || given.contains(n))
        continue;
      cols += ", " + n;
      vals += ", 0";
    }
    exec("INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")");
  }
  // Returns the message of a StateError thrown by the call. Another kind of exception passes
  // through and fails the test, and a call that succeeds gives "no error", which matches none of
  // the expected texts.
  template <typename F>
  static QString stateErrorOf(F f) {
    try {
      f();
    } catch (const lw::StateError& e) {
      return e.message();
    }
    return "no error";
  }
};

using TemplateTest = RepositoryFileTest;

// An id of 0 makes upsert() insert a new template; another id updates that row and is refused when
// there is none.
ComposeTemplate named(QString name, int id = 0, bool isDefault = false) {
  return ComposeTemplate(id, name, "Hi", "Hello again", "quote", "sig", "origin", isDefault);
}

// The default mark belongs to the repository: the first template gets it, and only setDefault()
// moves it in this test. The mark carried by the object handed to upsert() is disregarded.
TEST_F(TemplateTest, FirstIsDefaultAndNeitherEditsNorLaterInsertsMoveIt) {
  DriftComposeTemplateRepository repo(db);
  // The marks are given the wrong way round on purpose: the first insert says false and becomes
  // the default, the second says true and does not.
  const int first = runTask(repo.upsert(named("gamma", 0, false)));
  const int second = runTask(repo.upsert(named("Beta", 0, true)));
  const int third = runTask(repo.upsert(named("alpha")));
  auto all = runTask(repo.getAll());
  QStringList order;
  for (const auto& t : all) order << t.name();
  // The list is sorted by name without regard to case. By byte value "Beta" would come before
  // "alpha".
  EXPECT_EQ(order, QStringList({"alpha", "Beta", "gamma"}));
  EXPECT_TRUE(runTask(repo.getById(first))->isDefault());
  EXPECT_FALSE(runTask(repo.getById(second))->isDefault());

  // Editing with the mark on or off changes nothing about the default.
  runTask(repo.upsert(named("BETA", second, true)));
  runTask(repo.upsert(named("gamma", first, false)));
  EXPECT_TRUE(runTask(repo.getById(first))->isDefault());
  EXPECT_EQ(runTask(repo.getById(second))->name(), "BETA");

  // Setting the mark on one template takes it from the one that had it, so both are checked.
  runTask(repo.setDefault(third));
  EXPECT_TRUE(runTask(repo.getById(third))->isDefault());
  EXPECT_FALSE(runTask(repo.getById(first))->isDefault());
}

// The calls run in order on one repository, and each must be refused with its exact text. Names
// clash without regard to case, and the message quotes the new spelling: "oTHER" is refused
// because of "Other".
TEST_F(TemplateTest, RefusalTexts) {
  DriftComposeTemplateRepository repo(db);
  const int def = runTask(repo.upsert(named("Default")));
  const int other = runTask(repo.upsert(named("Other")));
  const struct {
    std::function<void()> call;
    QString message;
  } cases[] = {
      {[&] { runTask(repo.upsert(named("oTHER"))); }, "A message template named \"oTHER\" exists"},
      {[&] { runTask(repo.upsert(named("default", other))); },
       "A message template named \"default\" exists"},
      {[&] { runTask(repo.upsert(named("Fresh", 77))); },
       "Cannot update missing compose template 77"},
      {[&] { runTask(repo.setDefault(78)); },
       "Cannot make missing compose template 78 the default"},
      {[&] { runTask(repo.remove(def)); }, "The default message template cannot be deleted"},
  };
  for (const auto& c : cases) EXPECT_EQ(stateErrorOf(c.call), c.message);
  // The two templates made at the start are still there and no refused call has left a row behind.
  EXPECT_EQ(query("SELECT id FROM compose_templates").size(), 2);
  runTask(repo.remove(12345));  // unknown: no error
}

// A template can be used by a server, by a group's override or by a draft, and usersOf() reports
// the three apart: servers and groups by name, drafts as a number.
TEST_F(TemplateTest, UsersGuardTheDelete) {
  DriftComposeTemplateRepository repo(db);
  runTask(repo.upsert(named("Default")));
  const int used = runTask(repo.upsert(named("Used")));
  const int free = runTask(repo.upsert(named("Free")));
  insertFilled("servers", "id, name, kind, host, template_id",
               "1, 'Uplink', 'ftn', 'h', " + QString::number(used));
  insertFilled("groups", "id, server_id, name, template_id_override",
               "5, 1, 'fido.local', " + QString::number(used));
  // Server 99 does not exist. The group must still be listed, with "?" in place of the server's
  // name, or a user of the template would go unreported.
  insertFilled("groups", "id, server_id, name, template_id_override",
               "6, 99, 'orphan', " + QString::number(used));
  // The draft uses the other template, so that one use of each kind can be told from the rest:
  // drafts is 0 for "Used" and 1 for "Free".
  insertFilled("drafts", "template_id", QString::number(free));

  const lw::ComposeTemplateUsers users = runTask(repo.usersOf(used));
  EXPECT_EQ(users.servers, QStringList({"Uplink"}));
  EXPECT_EQ(users.groups, QStringList({QString::fromUtf8("Uplink › fido.local"),
                                       QString::fromUtf8("? › orphan")}));
  EXPECT_EQ(users.drafts, 0);
  EXPECT_EQ(runTask(repo.usersOf(free)).drafts, 1);

  // One draft is enough to refuse the delete; once the draft is gone the same call succeeds.
  EXPECT_EQ(stateErrorOf([&] { runTask(repo.remove(free)); }),
            "Message template \"Free\" is in use");
  exec("DELETE FROM drafts");
  runTask(repo.remove(free));
  EXPECT_FALSE(runTask(repo.getById(free)));
}

// The watch gives the present list first and a new one after a change: sizes go from {0} to {0,
// 1}.
TEST_F(TemplateTest, WatchReEmitsAfterChanges) {
  DriftComposeTemplateRepository repo(db);
  QList<int> sizes;
  auto sub =
      repo.watchAll().listen([&](const QList<ComposeTemplate>& all) { sizes << all.size(); });
  // The first emission is awaited before the insert. Otherwise the watch might first read the
  // table with the row already in it, and the 0 would be missing.
  ASSERT_TRUE(spinUntil([&] { return sizes == QList<int>({0}); }));
  runTask(repo.upsert(named("One")));
  ASSERT_TRUE(spinUntil([&] { return sizes == QList<int>({0, 1}); }));
  sub.cancel();
}

using AddressBookTest = RepositoryFileTest;

// Builds an entry with just a name and, if given, a password; id 0 stands for a new entry, as with
// the templates.
AddressBookEntry entry(QString name, std::optional<QString> password, qint64 id = 0) {
  AddressBookEntry::Fields f;
  f.id = id;
  f.name = name;
  f.sessionPassword = password;
  return AddressBookEntry(f);
}

// The entry fills fields that are searched and fields that are not, so a hit on the category or
// the host name would show. Case is folded beyond ASCII: "ёлка" finds "Ёлка" and "ПЕТРОВА" finds
// "Петрова".
TEST_F(AddressBookTest, SearchCoversNameAddressAndEmailOnly) {
  DriftAddressBookRepository book(db, nullptr);
  AddressBookEntry::Fields f;
  f.name = QString::fromUtf8("Ёлка Петрова");
  f.category = "friends";
  f.binkpHost = "host.example";
  f.ftnAddress = lw::FtnAddress::tryParse("2:5020/1042.7");
  f.email = "Elka@Example.org";
  runTask(book.upsert(AddressBookEntry(f)));
  runTask(book.upsert(entry("Other", std::nullopt)));

  const struct {
    const char* text;
    int hits;
  } cases[] = {{"", 2},         {"ёлка", 1},    {"ПЕТРОВА", 1},     {"5020/1042", 1},
               {"elka@exa", 1}, {"friends", 0}, {"host.example", 0}};
  // An empty text finds both entries. "5020/1042" is a part of the address 2:5020/1042.7, so a
  // match may start and end inside a field.
  for (const auto& c : cases)
    EXPECT_EQ(runTask(book.search(QString::fromUtf8(c.text))).size(), c.hits) << c.text;
  EXPECT_EQ(query("SELECT ftn_address FROM address_book_entries WHERE id = 1").at(0).at(0).toText(),
            "2:5020/1042.7");
}

// With a store the column stays NULL and the password goes under the key "abook.<id>.session".
// Entries read back, by search or by watch, carry the password again.
TEST_F(AddressBookTest, PasswordsLiveInTheSecretStoreWhenThereIsOne) {
  auto secrets = std::make_shared<FakeSecretStore>();
  DriftAddressBookRepository book(db, secrets);
  const qint64 id = runTask(book.upsert(entry("Ann", QString("s3cret"))));
  EXPECT_TRUE(query("SELECT session_password FROM address_book_entries").at(0).at(0).isNull());
  EXPECT_EQ(secrets->values.value("abook." + QString::number(id) + ".session"), "s3cret");

  QList<QList<AddressBookEntry>> seen;
  auto sub = book.watchAll().listen([&](const QList<AddressBookEntry>& all) { seen << all; });
  // Waiting for the first list fixes the starting point, so that the save below is known to cause
  // the second one.
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0].at(0).sessionPassword(), QString("s3cret"));

  // Saving without a password removes the key; the watch follows.
  runTask(book.upsert(entry("Ann", std::nullopt, id)));
  EXPECT_FALSE(secrets->values.contains(DriftAddressBookRepository::secretKey(id)));
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
  EXPECT_FALSE(seen[1].at(0).sessionPassword());
  sub.cancel();

  // A password left in the column wins over the store.
  exec("UPDATE address_book_entries SET session_password = 'column'");
  secrets->values.insert(DriftAddressBookRepository::secretKey(id), "store");
  EXPECT_EQ(runTask(book.search("ann")).at(0).sessionPassword(), QString("column"));

  runTask(book.remove(id));
  EXPECT_TRUE(query("SELECT id FROM address_book_entries").isEmpty());
  EXPECT_FALSE(secrets->values.contains(DriftAddressBookRepository::secretKey(id)));

  // An update of an unknown id must fail without leaving a password in the store under that id.
  EXPECT_EQ(stateErrorOf([&] { runTask(book.upsert(entry("Ghost", QString("x"), 404))); }),
            "Cannot update missing address book entry 404");
  EXPECT_FALSE(secrets->values.contains(DriftAddressBookRepository::secretKey(404)));
}

TEST_F(AddressBookTest, WithoutAStoreThePasswordStaysInTheColumn) {
  DriftAddressBookRepository book(db, nullptr);
  const qint64 id = runTask(book.upsert(entry("Bob", QString("pw"))));
  EXPECT_EQ(query("SELECT session_password FROM address_book_entries").at(0).at(0).toText(), "pw");
  EXPECT_EQ(runTask(book.search("bob")).at(0).sessionPassword(), QString("pw"));
  runTask(book.remove(id));
  // Ids are never handed out twice.
  EXPECT_GT(runTask(book.upsert(entry("Carl", std::nullopt))), id);
}

// A save touches both the database and the store, and a failure of the second must leave the first
// as it was. The fake numbers its writes from the first insert on, so the failing update is write
// 2, its undoing write 3 and the failing insert write 4.
TEST_F(AddressBookTest, FailingSecretWritesUndoTheDatabaseChange) {
  auto secrets = std::make_shared<FakeSecretStore>();
  DriftAddressBookRepository book(db, secrets);
  const qint64 id = runTask(book.upsert(entry("Ann", QString("old"))));

  // The second and fourth writes fail; the restoring third one goes through.
  secrets->beforeWrite = [](const QString&, int number) {
    if (number == 2 || number == 4) throw lw::StateError("keychain locked");
  };
  EXPECT_EQ(stateErrorOf([&] { runTask(book.upsert(entry("Renamed", QString("new"), id))); }),
            "keychain locked");
  EXPECT_EQ(query("SELECT name FROM address_book_entries").at(0).at(0).toText(), "Ann");
  EXPECT_EQ(secrets->values.value(DriftAddressBookRepository::secretKey(id)), "old");

  // The next entry will get the id after Ann's. A password planted under that key beforehand shows
  // that undoing the insert also clears the key, not just the row.
  secrets->values.insert(DriftAddressBookRepository::secretKey(id + 1), "stale");
  EXPECT_EQ(stateErrorOf([&] { runTask(book.upsert(entry("New", QString("pw")))); }),
            "keychain locked");
  EXPECT_EQ(query("SELECT id FROM address_book_entries").size(), 1);
  EXPECT_FALSE(secrets->values.contains(DriftAddressBookRepository::secretKey(id + 1)));
}

// Runs `sql` on a connection of its own that takes the write lock at once (no busy wait):
// fails while another connection holds a transaction open. Returns the row count changed.
int writeOutside(const QString& path, const QString& sql) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
  // Stays -1 unless the statement has run, so "no lock" (-1) can be told from "no such row" (0).
  int changed = -1;
  // BEGIN IMMEDIATE asks for the write lock right away. This connection sets no busy timeout, so
  // it gets an error at once if another one holds the lock.
  if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    if (sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
      changed = sqlite3_changes(raw);
    // Sent even when the statement failed, so that the lock taken above is given back before the
    // connection closes.
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_close(raw);
  return changed;
}

// The store may be slow, so the repository must not hold a database transaction during a store
// call. A second connection tries to write from within each store write: it succeeds only if the
// lock is free.
TEST_F(AddressBookTest, NoTransactionIsOpenWhileTheStoreIsCalled) {
  auto secrets = std::make_shared<FakeSecretStore>();
  DriftAddressBookRepository book(db, secrets);
  const QString path = db.path();
  QList<int> seen;  // per write: rows the outside connection sees (-1: lock taken elsewhere)
  secrets->beforeWrite = [&](const QString&, int) {
    // Assigning the column to itself changes no data, but SQLite still counts the rows it matches,
    // so the result is the number of committed rows.
    seen << writeOutside(path, "UPDATE address_book_entries SET category = category");
  };
  const qint64 id = runTask(book.upsert(entry("Ann", QString("old"))));
  runTask(book.upsert(entry("Ann", QString("mid"), id)));
  // The inserted row is committed before its key is written.
  EXPECT_EQ(seen, QList<int>({1, 1}));

  // The row vanishes between the check and the update: the old password comes back.
  seen.clear();
  // Two writes came before, so number 3 stores "new" and takes the row away through the outside
  // connection. The update then finds no row, and write 4 puts "mid" back; by then the outside
  // connection sees 0 rows, hence {1, 0}.
  secrets->beforeWrite = [&](const QString&, int number) {
    if (number == 3)
      seen << writeOutside(path, "DELETE FROM address_book_entries");
    else
      seen << writeOutside(path, "UPDATE address_book_entries SET category = category");
  };
  EXPECT_EQ(stateErrorOf([&] { runTask(book.upsert(entry("Ann", QString("new"), id))); }),
            QString("Cannot update missing address book entry %1").arg(id));
  EXPECT_EQ(seen, QList<int>({1, 0}));
  EXPECT_EQ(secrets->values.value(DriftAddressBookRepository::secretKey(id)), "mid");
  // The first two writes, "old" and "mid", are skipped; what remains is the new password and its
  // withdrawal, in that order.
  EXPECT_EQ(secrets->writes.mid(2), QStringList({"abook." + QString::number(id) + ".session=new",
                                                 "abook." + QString::number(id) + ".session=mid"}));
}

TEST_F(AddressBookTest, AStalledStoreTimesOutAndTheInsertIsUndone) {
  auto secrets = std::make_shared<FakeSecretStore>();
  // The repository waits 50 ms for the store here, which keeps the test short. The stalled call
  // must end in a TimeoutError and be undone like a failed one.
  DriftAddressBookRepository book(db, secrets, std::chrono::milliseconds(50));
  secrets->stallWrite = 1;
  EXPECT_THROW(runTask(book.upsert(entry("Slow", QString("pw")))), lw::TimeoutError);
  EXPECT_TRUE(query("SELECT id FROM address_book_entries").isEmpty());
}

}  // namespace template_abook_test_detail
