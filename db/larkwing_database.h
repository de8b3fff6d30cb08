// The database file larkwing.db: its schema (every entity in creation order), the connection
// set-up with the SQL function fido_search_text, and what opening a file runs: creation of a new
// file, upgrade of an older one, the write-ahead log.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "db/database_worker.h"
#include "db/full_text_index.h"
#include "db/sql_value.h"
#include "db/table.h"

namespace lw {

class SqlConnection;

enum class SchemaEntityKind { fullTextTable, table, trigger, index };

struct SchemaEntity {
  QString name;  // the SQL name
  SchemaEntityKind kind;
  QString member;     // the database's member name ("messagesFts")
  QString createSql;  // the statement that creates it
};

// Raises a file from schema version `from` to `to` (from < to), on the worker, inside the
// transaction of the opening; whatever it throws rolls the whole upgrade back and fails the
// opening. The schema migrations plug in here.
using SchemaUpgrade = std::function<void(SqlConnection& connection, int from, int to)>;

// The upgrade that runs when none is given (db/schema_upgrade.cpp).
void upgradeLarkwingSchema(SqlConnection& connection, int from, int to);

// "https://<distribution host>/nodelist/<domain>/latest.json"; the host is a build setting.
QString defaultNodelistSourceUrl(const QString& domain);
// The statement that adds the default "fidonet" network unless a row of that domain exists.
QString defaultNodelistNetworkSql();

// The statement that sets the full-text index's merging in the main file (versions 39 and 40):
// segments of a level are merged eight at a time (the index's default is four). The upgrade to
// version 39 runs it; the index file sets the same (db/full_text_index.cpp).
QString fullTextSettingsSql();

// The text fido_search_text gives for a value: "" for anything but text, else its index text;
// should building that fail, the text with ё/Ё replaced by е/Е. Never fails.
QString searchTextSqlValue(const SqlValue& value);

// Applied to every connection before the program's first statement on it: the busy time-out of
// 30,000 ms, a page cache of up to 16 MiB, fido_search_text (deterministic, callable from
// triggers), fido_late_body (whether a body stored now belongs to a message that this transaction
// did not store; the full-text queue's body trigger of versions 41 and 42 asks it; queueLateBody
// below asks the same), fido_fts_deferred (always 0: the body
// trigger of files older than version 41 asks it) and fido_legacy_match (the substring search over
// subject, sender and recipient; for queries only). The sort-key functions of the list indexes
// (db/message_sort_keys.h), the rare-character mask of the substring index
// (db/message_rare_chars.h) and the thread identities of the thread-key index
// (db/message_thread_ids.h) come with every SqlConnection.
void setupLarkwingConnection(SqlConnection& connection);

// Call after storing the body of message `messageId` on `connection` (set up as above), in the
// same transaction. When the open transaction did not store that message (the body comes later
// than its message), queues the message for the full-text index (full_text_changes): the index
// passes over the ids it has indexed and finds such a body only through the queue. A body stored
// with its message is indexed with it, and nothing is queued.
void queueLateBody(SqlConnection& connection, qint64 messageId);

// The messages a write stores, by group, for each group's total and unread count
// (group_message_counts). Whatever inserts rows into messages tallies them here and writes the
// tally in the same transaction; the triggers on messages keep the counts through deletions and
// through changes of a message's group or read mark.
class GroupCountsTally {
 public:
  void add(qint64 groupId, bool isRead);
  // A row of messages about to be inserted: its group and read mark (unread when absent).
  void add(const ChangeSet& messageRow);
  // Adds the tallied messages to their groups' counts, one statement per group, and empties the
  // tally.
  void write(SqlConnection& connection);

 private:
  struct Group {
    qint64 id = 0;
    qint64 total = 0;
    qint64 unread = 0;
  };
  QList<Group> _groups;  // in the order they came; a batch names few groups
};

class LarkwingDatabase {
 public:
  static constexpr int schemaVersion = 52;

  // Opens `path` (or ":memory:") on a worker of its own; the first statement opens the file,
  // sets the connection up and migrates it, and every call waits for that. A missing parent
  // directory is created; the directory is kept private (0700) and the database files 0600. The
  // full-text index lives in the file fullTextIndexPath(path), filled as `indexing` says
  // (db/full_text_index.h; an in-memory database always indexes on the worker).
  explicit LarkwingDatabase(QString path, SchemaUpgrade upgrade = upgradeLarkwingSchema,
                            FullTextIndexing indexing = FullTextIndexing::ownThread);
  ~LarkwingDatabase();
  LarkwingDatabase(const LarkwingDatabase&) = delete;
  LarkwingDatabase& operator=(const LarkwingDatabase&) = delete;

  // The entities of the main file in creation order (the full-text index is in a file of its
  // own: db/full_text_index.h).
  static const QList<SchemaEntity>& allSchemaEntities();
  // The SQL names of the main file's 19 tables, in creation order.
  static const QStringList& allTables();
  // "CREATE VIRTUAL TABLE IF NOT EXISTS "messages_fts" USING fts5(...)", the index's definition
  // (in the main file up to version 40).
  static QString messagesFtsSql();
  // The full-text index, as watchers name it; it follows the writes of messages and bodies (see
  // the worker's update rules).
  static TableRef messagesFts();

  const QString& path() const { return _path; }
  DatabaseWorker& worker() { return *_worker; }

  // The ordinary tables' descriptors.
  const TableDescriptor& messageBodies() const;
  const TableDescriptor& messages() const;
  const TableDescriptor& servers() const;
  const TableDescriptor& flagOps() const;
  const TableDescriptor& groups() const;
  const TableDescriptor& drafts() const;
  const TableDescriptor& addressBookEntries() const;
  const TableDescriptor& savedFilters() const;
  const TableDescriptor& composeTemplates() const;
  const TableDescriptor& syncStates() const;
  const TableDescriptor& dupeKeys() const;
  const TableDescriptor& spoolEntries() const;
  const TableDescriptor& draftFiles() const;
  const TableDescriptor& messageFiles() const;
  const TableDescriptor& receiptMarks() const;
  const TableDescriptor& nodelistNetworks() const;
  const TableDescriptor& groupMessageCounts() const;

 private:
  QString _path;
  std::unique_ptr<DatabaseWorker> _worker;
};

// Creation, upgrade and the write-ahead log, as opening runs them on `connection` (exposed for
// connections the program opens over copies of the file).
void migrateLarkwingDatabase(SqlConnection& connection, const SchemaUpgrade& upgrade,
                             bool writeAheadLog);

}  // namespace lw
