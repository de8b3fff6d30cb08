#include "db/migrations/migration_steps.h"

#include <QDateTime>

#include "core/charset/charset_registry.h"
#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "core/text/text.h"
#include "db/larkwing_database.h"
#include "db/sql_connection.h"

namespace lw {

namespace {
namespace migration_steps_detail {

using Step = MigrationStep;

void addColumns(MigrationDatabase& db, const SnapshotTable& table, const QStringList& names) {
  for (const QString& name : names) db.addColumn(table, name);
}

void createIndex(MigrationDatabase& db, const SchemaSnapshot& target, const QString& name) {
  db.createIndex(target.index(name));
}

// The triggers as a new file has them.
QString currentTriggerSql(const QString& name) {
  for (const SchemaEntity& e : LarkwingDatabase::allSchemaEntities())
    if (e.kind == SchemaEntityKind::trigger && e.name == name) return e.createSql;
  throw StateError(QStringLiteral("No trigger named ") + name);
}

// The full-text triggers of the main file as versions 39 and 40 have them (the index moved to a
// file of its own at 41). The steps up to 40 create these, so that each step does the same thing
// however later versions change the schema.
QString version40TriggerSql(const QString& name) {
  if (name == u"messages_fts_after_body_insert")
    return QStringLiteral(
        "CREATE TRIGGER messages_fts_after_body_insert AFTER INSERT ON message_bodies WHEN "
        "fido_fts_deferred() = 0 BEGIN INSERT INTO messages_fts (\"rowid\", subject, sender, "
        "recipient, body) SELECT m.id, fido_search_text(m.subject), fido_search_text(m.from_name "
        "|| ' ' || COALESCE(m.from_ftn, m.from_raw, '')), fido_search_text(m.to_name || ' ' || "
        "COALESCE(m.to_ftn, m.to_raw, '')), fido_search_text(new.body_text) FROM messages AS m "
        "WHERE m.id = new.message_id;END");
  if (name == u"messages_fts_after_delete")
    return QStringLiteral(
        "CREATE TRIGGER messages_fts_after_delete AFTER DELETE ON messages BEGIN DELETE FROM "
        "messages_fts WHERE \"rowid\" = old.id;END");
  throw StateError(QStringLiteral("No trigger named ") + name);
}

// The queue's trigger for a body stored later than its message, as versions 41 and 42 have it
// (step 43 drops it: the message store queues such a body itself).
QString version42LateBodyTriggerSql() {
  return QStringLiteral(
      "CREATE TRIGGER full_text_changes_after_late_body AFTER INSERT ON message_bodies WHEN "
      "fido_late_body(new.message_id) BEGIN INSERT INTO full_text_changes (message_id) VALUES "
      "(new.message_id);END");
}

// The counts' insert trigger on messages as versions 38 to 43 have it (step 44 drops it: the
// message store adds the rows it stores to their groups' counts itself).
QString version43CountsInsertTriggerSql() {
  return QStringLiteral(
      "CREATE TRIGGER group_message_counts_after_insert AFTER INSERT ON messages BEGIN INSERT "
      "INTO group_message_counts (group_id, total, unread) VALUES (new.group_id, 1, new.is_read "
      "= 0) ON CONFLICT (group_id) DO UPDATE SET total = total + 1, unread = unread + "
      "excluded.unread;END");
}

const QString& ftsFillSql() {
  static const QString sql = QStringLiteral(
      "INSERT INTO messages_fts(rowid, subject, sender, recipient, body)\n"
      "SELECT m.id,\n"
      "       fido_search_text(m.subject),\n"
      "       fido_search_text(\n"
      "           m.from_name || ' ' || COALESCE(m.from_ftn, m.from_raw, '')),\n"
      "       fido_search_text(\n"
      "           m.to_name || ' ' || COALESCE(m.to_ftn, m.to_raw, '')),\n"
      "       fido_search_text(COALESCE(b.body_text, ''))\n"
      "  FROM messages m\n"
      "  LEFT JOIN message_bodies b ON b.message_id = m.id\n");
  return sql;
}

void clearFts(MigrationDatabase& db) {
  db.statement(QStringLiteral("INSERT INTO messages_fts(messages_fts) VALUES ('delete-all')"));
}

const QString& ftnEchoFilter() {
  static const QString sql = QStringLiteral(
      "to_ftn IS NOT NULL AND group_id IN (SELECT g.id FROM groups g JOIN servers s ON s.id = "
      "g.server_id WHERE g.kind = 'echo' AND s.kind = 'ftn')");
  return sql;
}

void step2(MigrationDatabase& db, const SchemaSnapshot& t) {
  db.createTable(t.spoolEntries());
  createIndex(db, t, QStringLiteral("idx_spool_server_status"));
  db.statement(QStringLiteral(
      "UPDATE sync_states SET transport_json = json_set(transport_json, "
      "'$.nntpLastArticleByGroup', json(articles_json)) WHERE articles_json IS NOT NULL AND "
      "articles_json != '{}'"));
  db.rebuildTable(t.syncStates(), {QStringLiteral("last_success_at"), QStringLiteral("last_auth")});
}

void step11(MigrationDatabase& db, const SchemaSnapshot& t) {
  db.addColumn(t.dupeKeys(), u"created_at");
  createIndex(db, t, QStringLiteral("idx_dupe_keys_server_created"));
  db.statement(QStringLiteral("UPDATE dupe_keys SET created_at = ?"),
               {QDateTime::currentMSecsSinceEpoch()});
}

void step16(MigrationDatabase& db, const SchemaSnapshot& t) {
  db.addColumn(t.groups(), u"charset_override");
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  const auto rows = db.query(QStringLiteral("SELECT id, kind, default_charset FROM servers"));
  for (const SqlRow& row : rows) {
    if (!row.at(0).isInteger() || !row.at(1).isText() || !row.at(2).isText())
      throw StateError(QStringLiteral("A server row cannot be read for its charset"));
    const QString stored = row.at(2).toText();
    const CharsetCodecPtr codec = registry.lookup(stored);
    const QString canonical = codec                           ? codec->name()
                              : row.at(1).toText() == u"nntp" ? QStringLiteral("UTF-8")
                                                              : QStringLiteral("CP866");
    if (canonical == stored) continue;
    db.statement(QStringLiteral("UPDATE servers SET default_charset = ? WHERE id = ?"),
                 {canonical, row.at(0).toInteger()});
  }
}

// Keys carried over from the per-server index: tied to the echo areas holding their message,
// the rest kept as wildcards marked legacy unless they originate at one of the server's own
// addresses.
void step18(MigrationDatabase& db, const SchemaSnapshot& t) {
  db.rebuildTable(t.dupeKeys(), {QStringLiteral("area"), QStringLiteral("legacy_wildcard")});
  createIndex(db, t, QStringLiteral("idx_dupe_keys_server_key"));
  db.statement(
      QStringLiteral(
          "INSERT OR IGNORE INTO dupe_keys (server_id, area, dupe_key, created_at, "
          "legacy_wildcard) SELECT DISTINCT d.server_id, lower(g.name), d.dupe_key, "
          "d.created_at, 0 FROM dupe_keys d JOIN groups g ON g.server_id = d.server_id AND "
          "g.kind = ? JOIN messages msg ON msg.group_id = g.id WHERE d.area = '' AND "
          "msg.msgid_origin IS NOT NULL AND msg.msgid_origin || ' ' || msg.msgid_serial = "
          "d.dupe_key"),
      {QStringLiteral("echo")});
  // Without statistics SQLite answers the EXISTS from the key index on server_id alone, visiting
  // every key of the server for every wildcard, time growing with the square of the key count;
  // the index on (server_id, dupe_key) made just above finds the area keys of one key directly.
  db.statement(QStringLiteral(
      "DELETE FROM dupe_keys WHERE area = '' AND EXISTS (SELECT 1 FROM dupe_keys d2 INDEXED BY "
      "idx_dupe_keys_server_key WHERE "
      "d2.server_id = dupe_keys.server_id AND d2.dupe_key = dupe_keys.dupe_key AND d2.area != "
      "'')"));
  db.statement(QStringLiteral("UPDATE dupe_keys SET legacy_wildcard = 1 WHERE area = ''"));

  const auto servers = db.query(
      QStringLiteral("SELECT id, identity_json FROM servers WHERE identity_json IS NOT NULL"));
  for (const SqlRow& row : servers) {
    Json identity;
    try {
      identity = Json::parse(row.at(1).toText().toStdString());
    } catch (const Json::parse_error&) {
      continue;
    }
    if (!identity.is_object())
      throw FormatError(QStringLiteral("A server identity is not a JSON object"));
    QList<Json> candidates;
    if (identity.contains("primary")) candidates << identity["primary"];
    if (identity.contains("akas")) {
      const Json& akas = identity["akas"];
      if (!akas.is_array())
        throw FormatError(QStringLiteral("The AKAs of a server identity are not a list"));
      for (const Json& aka : akas) candidates << aka;
    }
    QStringList own;
    for (const Json& candidate : candidates) {
      if (!candidate.is_string()) continue;
      const auto address =
          FtnAddress::tryParse(QString::fromStdString(candidate.get<std::string>()));
      if (address) own << address->format();
    }
    if (own.isEmpty()) continue;
    QStringList marks;
    SqlParams params{row.at(0).toInteger()};
    for (const QString& address : own) {
      marks << QStringLiteral("?");
      params.push_back(address);
    }
    db.statement(
        QStringLiteral("UPDATE dupe_keys SET legacy_wildcard = 0 WHERE server_id = ? AND "
                       "area = '' AND substr(dupe_key, 1, instr(dupe_key, ' ') - 1) IN (") +
            marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
        params);
  }
}

void step20(MigrationDatabase& db, const SchemaSnapshot& t) {
  db.statement(QStringLiteral("DROP TRIGGER IF EXISTS messages_fts_after_body_insert"));
  db.statement(QStringLiteral("DROP TRIGGER IF EXISTS messages_fts_after_delete"));
  db.statement(QStringLiteral("DROP TABLE IF EXISTS messages_fts"));
  db.createTable(t.messagesFts());
  db.createTrigger(version40TriggerSql(QStringLiteral("messages_fts_after_body_insert")));
  db.createTrigger(version40TriggerSql(QStringLiteral("messages_fts_after_delete")));
  db.statement(ftsFillSql());
  db.run().ftsRebuilt = true;
}

void step22(MigrationDatabase& db, const SchemaSnapshot&) {
  const auto rows = db.query(QStringLiteral("SELECT EXISTS(SELECT 1 FROM messages WHERE ") +
                             ftnEchoFilter() + QStringLiteral(") AS dirty"));
  const bool dirty = !rows.isEmpty() && rows.first().at(u"dirty").toInteger() != 0;
  if (!dirty) return;
  db.statement(QStringLiteral("UPDATE messages SET to_ftn = NULL WHERE ") + ftnEchoFilter());
  clearFts(db);
  db.statement(ftsFillSql());
  db.run().ftsRebuilt = true;
}

void step32(MigrationDatabase& db, const SchemaSnapshot&) {
  db.statement(QStringLiteral("DROP TRIGGER IF EXISTS messages_fts_after_body_insert"));
  db.createTrigger(version40TriggerSql(QStringLiteral("messages_fts_after_body_insert")));
  if (db.run().ftsRebuilt) return;
  clearFts(db);
  db.statement(ftsFillSql());
}

void step34(MigrationDatabase& db, const SchemaSnapshot& t) {
  db.addColumn(t.flagOps(), u"identity");
  // Each pending change looks its message up by article number, which no index of this version
  // covers: without a helper index a long queue scans a server's messages once per change.
  const bool pending =
      !db.query(QStringLiteral("SELECT 1 FROM flag_ops WHERE identity IS NULL LIMIT 1")).isEmpty();
  if (!pending) return;
  db.statement(QStringLiteral(
      "CREATE INDEX upgrade_messages_by_article ON messages (group_id, article_number)"));
  db.statement(
      QStringLiteral("UPDATE flag_ops SET identity = (\n"
                     "  SELECT CASE\n"
                     "    WHEN m.nntp_message_id IS NOT NULL AND TRIM(m.nntp_message_id) <> ''\n"
                     "      THEN 'rfc:' || TRIM(m.nntp_message_id)\n"
                     "    WHEN m.msgid_origin IS NOT NULL AND m.msgid_serial IS NOT NULL\n"
                     "      THEN 'ftn:' || m.msgid_origin || ' ' || m.msgid_serial\n"
                     "  END\n"
                     "  FROM messages m JOIN groups g ON g.id = m.group_id\n"
                     "  WHERE g.server_id = flag_ops.server_id\n"
                     "    AND m.article_number = flag_ops.uid\n"
                     "    AND ((g.kind = 'echo' AND g.name = flag_ops.folder)\n"
                     "      OR (g.kind = 'netmail' AND flag_ops.folder = 'INBOX'))\n"
                     "  ORDER BY m.id\n"
                     "  LIMIT 1)\n"
                     "WHERE identity IS NULL\n"));
  db.statement(QStringLiteral("DROP INDEX upgrade_messages_by_article"));
}

QString foldedName(const QString& name) {
  QString out = name;
  for (QChar& ch : out)
    if (ch >= u'A' && ch <= u'Z') ch = QChar(ch.unicode() + (u'a' - u'A'));
  return out;
}

struct TextSet {
  QStringList texts;  // greeting, reply greeting, quote header, signature, origin
  QString firstName;
  QList<qint64> servers;
};

}  // namespace migration_steps_detail
}  // namespace

using namespace migration_steps_detail;

void migrateServerTextsToComposeTemplates(MigrationDatabase& db) {
  const auto rows = db.query(QStringLiteral(
      "SELECT id, name, COALESCE(template_greeting, '') AS g, COALESCE(template_reply_greeting, "
      "'') AS r, COALESCE(template_quote_header, '') AS q, COALESCE(signature, '') AS s, "
      "COALESCE(origin, '') AS o FROM servers ORDER BY id"));
  if (rows.isEmpty()) return;
  QList<TextSet> sets;
  for (const SqlRow& row : rows) {
    QStringList texts;
    for (int i = 2; i < 7; ++i) texts << row.at(i).toText();
    auto found =
        std::find_if(sets.begin(), sets.end(), [&](const TextSet& s) { return s.texts == texts; });
    if (found == sets.end()) {
      sets.append(TextSet{texts, row.at(1).toText(), {}});
      found = sets.end() - 1;
    }
    found->servers << row.at(0).toInteger();
  }
  qsizetype defaultSet = 0;
  for (qsizetype i = 1; i < sets.size(); ++i)
    if (sets[i].servers.size() > sets[defaultSet].servers.size()) defaultSet = i;

  QStringList takenFolded;
  for (qsizetype i = 0; i < sets.size(); ++i) {
    const TextSet& set = sets[i];
    QString base = QStringLiteral("Default");
    if (sets.size() > 1) {
      base = trimText(set.firstName);
      if (base.isEmpty()) base = QStringLiteral("Template");
    }
    QString name = base;
    for (int counter = 2; takenFolded.contains(foldedName(name)); ++counter)
      name = base + QStringLiteral(" (") + QString::number(counter) + QStringLiteral(")");
    takenFolded << foldedName(name);
    db.statement(QStringLiteral("INSERT INTO compose_templates (name, greeting, reply_greeting, "
                                "quote_header, signature, origin, is_default) VALUES (?, ?, ?, ?, "
                                "?, ?, ?)"),
                 {name, set.texts[0], set.texts[1], set.texts[2], set.texts[3], set.texts[4],
                  qint64(i == defaultSet ? 1 : 0)});
    const auto idRow = db.query(QStringLiteral("SELECT last_insert_rowid()"));
    const qint64 templateId = idRow.first().at(0).toInteger();
    for (qint64 server : set.servers)
      db.statement(QStringLiteral("UPDATE servers SET template_id = ? WHERE id = ?"),
                   {templateId, server});
  }
}

namespace {
namespace migration_steps_detail {

void step35(MigrationDatabase& db, const SchemaSnapshot& t) {
  db.createTable(t.composeTemplates());
  createIndex(db, t, QStringLiteral("idx_compose_templates_default"));
  db.addColumn(t.servers(), u"template_id");
  db.addColumn(t.groups(), u"template_id_override");
  db.addColumn(t.drafts(), u"template_id");
  migrateServerTextsToComposeTemplates(db);
  const auto seq =
      db.query(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'servers'"));
  db.rebuildTable(t.servers());
  if (!seq.isEmpty()) {
    const SqlValue counter = seq.first().at(0);
    if (db.statement(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = 'servers'"),
                     {counter}) == 0)
      db.statement(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('servers', ?)"),
                   {counter});
  }
}

QList<Step> allSteps() {
  auto add = [](const char* table, QStringList columns) -> Step {
    return [table = QString::fromLatin1(table), columns](MigrationDatabase& db,
                                                         const SchemaSnapshot& t) {
      addColumns(db, t.table(table), columns);
    };
  };
  auto s = [](const char* c) { return QString::fromLatin1(c); };
  QList<Step> steps;
  steps << step2;                                                // 2
  steps << add("servers", {s("pkt_password")});                  // 3
  steps << add("servers", {s("tls_cert_sha256")});               // 4
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 5
    db.addColumn(t.messages(), u"article_number");
    db.createTable(t.flagOps());
    createIndex(db, t, QStringLiteral("idx_flag_ops_server"));
  };
  steps << add("servers", {s("areafix_password")});  // 6
  steps << add("servers", {s("template_greeting"), s("template_reply_greeting"),
                           s("template_quote_header")});         // 7
  steps << add("drafts", {s("send_utf8")});                      // 8
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 9
    db.rebuildTable(t.messages());
    createIndex(db, t, QStringLiteral("idx_messages_to_name"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 10
    addColumns(db, t.servers(), {QStringLiteral("keep_days"), QStringLiteral("keep_count")});
    addColumns(db, t.groups(),
               {QStringLiteral("keep_days_override"), QStringLiteral("keep_count_override"),
                QStringLiteral("purge_read"), QStringLiteral("purged_at")});
  };
  steps << step11;                                             // 11
  steps << add("servers", {s("location")});                    // 12
  steps << add("servers", {s("tls_mode")});                    // 13
  steps << [](MigrationDatabase& db, const SchemaSnapshot&) {  // 14
    db.statement(
        QStringLiteral("UPDATE servers SET default_charset = 'UTF-8' WHERE kind = 'nntp'"));
  };
  steps << add("groups", {s("notify_override")});                             // 15
  steps << step16;                                                            // 16
  steps << add("servers", {s("areafix_dialect"), s("uplink_product_code")});  // 17
  steps << step18;                                                            // 18
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {               // 19
    db.addColumn(t.groups(), u"last_entered_msg_id");
    db.statement(QStringLiteral(
        "UPDATE groups SET last_entered_msg_id = (SELECT IFNULL(MAX(id), 0) FROM messages)"));
  };
  steps << step20;                                               // 20
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 21
    addColumns(db, t.servers(),
               {QStringLiteral("schedule_mode"), QStringLiteral("schedule_minutes")});
    db.addColumn(t.syncStates(), u"last_attempt_at");
  };
  steps << step22;                                      // 22
  steps << add("servers", {s("pack_bundles")});         // 23
  steps << add("spool_entries", {s("toss_progress")});  // 24
  steps << add("sync_states",
               {s("last_failure_kind"), s("last_failure_phase"), s("last_failure_detail"),
                s("last_failure_waiting_for"), s("last_warning_count"), s("last_warning")});  // 25
  steps << add("servers", {s("address_family")});                                             // 26
  steps << add("servers", {s("areafix_robot")});                                              // 27
  steps << add("servers", {s("answer_ping")});                                                // 28
  steps << add("drafts", {s("forward_of"), s("reply_msg_id")});                               // 29
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {                               // 30
    addColumns(db, t.drafts(), {QStringLiteral("attrs"), QStringLiteral("flags")});
    db.addColumn(t.messages(), u"local_flags");
    addColumns(db, t.servers(),
               {QStringLiteral("return_receipts"), QStringLiteral("read_confirmations")});
    addColumns(db, t.spoolEntries(),
               {QStringLiteral("session_id"), QStringLiteral("wire_name"),
                QStringLiteral("group_id"), QStringLiteral("kind")});
    db.createTable(t.draftFiles());
    createIndex(db, t, QStringLiteral("idx_draft_files_draft"));
    db.createTable(t.messageFiles());
    createIndex(db, t, QStringLiteral("idx_message_files_message"));
    createIndex(db, t, QStringLiteral("idx_message_files_state"));
    db.createTable(t.receiptMarks());
  };
  steps << add("drafts", {s("omit_signature")});                 // 31
  steps << step32;                                               // 32
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 33
    db.createTable(t.nodelistNetworks());
    db.statement(defaultNodelistNetworkSql());
  };
  steps << step34;                                               // 34
  steps << step35;                                               // 35
  steps << add("groups", {s("description_override")});           // 36
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 37
    // The list orders' keys, so that pages of every order read an index range.
    for (const char* name : {"idx_messages_group_arrival_key", "idx_messages_group_date_key",
                             "idx_messages_group_subject_key", "idx_messages_group_from_key"})
      createIndex(db, t, QString::fromLatin1(name));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 38
    // Each group's total and unread count, kept by triggers from here on.
    db.createTable(t.table(u"group_message_counts"));
    db.createTrigger(version43CountsInsertTriggerSql());
    for (const char* name :
         {"group_message_counts_after_delete", "group_message_counts_after_update"})
      db.createTrigger(currentTriggerSql(QString::fromLatin1(name)));
    db.statement(
        QStringLiteral("INSERT INTO group_message_counts (group_id, total, unread) SELECT "
                       "group_id, COUNT(*), SUM(is_read = 0) FROM messages GROUP BY group_id"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot&) {  // 39
    // The body trigger leaves the bodies of an open full-text batch to the batch's own statement.
    db.statement(QStringLiteral("DROP TRIGGER IF EXISTS messages_fts_after_body_insert"));
    db.createTrigger(version40TriggerSql(QStringLiteral("messages_fts_after_body_insert")));
    db.statement(fullTextSettingsSql());
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 40
    // The messages whose texts hold a rare character, newest first per group, for the substring
    // search; and the starred messages of each group.
    createIndex(db, t, QStringLiteral("idx_messages_group_rare_chars"));
    createIndex(db, t, QStringLiteral("idx_messages_starred"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 41
    // The full-text index moves to a file of its own, filled from the bodies when the file opens
    // (db/full_text_index.h); the main file keeps the queue of changes it has to follow.
    db.statement(QStringLiteral("DROP TRIGGER IF EXISTS messages_fts_after_body_insert"));
    db.statement(QStringLiteral("DROP TRIGGER IF EXISTS messages_fts_after_delete"));
    db.statement(QStringLiteral("DROP TABLE IF EXISTS messages_fts"));
    db.createTable(t.fullTextChanges());
    db.createTable(t.fullTextState());
    for (const char* name :
         {"full_text_changes_after_message_delete", "full_text_changes_after_body_delete"})
      db.createTrigger(currentTriggerSql(QString::fromLatin1(name)));
    db.createTrigger(version42LateBodyTriggerSql());
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 42
    // The thread keys of each group in id order, read from the index alone.
    createIndex(db, t, QStringLiteral("idx_messages_group_thread_keys"));
    // The rows of each group whose raw address the full-text index lacks, for the quick filter.
    createIndex(db, t, QStringLiteral("idx_messages_group_odd_addresses"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot&) {  // 43
    // Every index of messages but one begins with the group, so the index of the group alone only
    // cost each stored message its entry.
    db.statement(QStringLiteral("DROP INDEX IF EXISTS idx_messages_group"));
    // The message store queues a body stored later than its message for the full-text index
    // itself: with an insert trigger on message_bodies, SQLite copied every multi-row insert of
    // bodies into a temporary table before it wrote a row.
    db.statement(QStringLiteral("DROP TRIGGER IF EXISTS full_text_changes_after_late_body"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot&) {  // 44
    // The message store adds the rows it stores to their groups' counts itself, one change per
    // group and batch: with an insert trigger on messages, SQLite copied every multi-row insert
    // into a temporary table first, and every insert kept a statement journal.
    db.statement(QStringLiteral("DROP TRIGGER IF EXISTS group_message_counts_after_insert"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 45
    // A draft whose message is already in the outbound keeps the record of what it still owes
    // (its local copy, the sent files), so that sending it again never queues it twice.
    db.addColumn(t.drafts(), u"queued_json");
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 46
    // The messages of each group scoring below 0, so that a reader holding a group's key rows
    // reads their flags from indexes alone.
    createIndex(db, t, QStringLiteral("idx_messages_group_negative"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 47
    // The unread messages of each group by date, so that a reader finds the row a group opens at
    // without reading the group's rows.
    createIndex(db, t, QStringLiteral("idx_messages_group_unread_date"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 48
    // The thread keys' index holds the thread identities as numbers, which a thread view reads
    // much faster than their texts.
    db.statement(QStringLiteral("DROP INDEX IF EXISTS idx_messages_group_thread_keys"));
    createIndex(db, t, QStringLiteral("idx_messages_group_thread_hashes"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 49
    // The starred messages with their read flags, times and scores, so that a view of them reads
    // its rows' keys from the index alone.
    createIndex(db, t, QStringLiteral("idx_messages_starred_keys"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 50
    // The starred messages with their keys and thread identities, so that a view of them in
    // threads reads its rows from the index alone.
    createIndex(db, t, QStringLiteral("idx_messages_starred_threads"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 51
    // The messages by recipient with their read flags, times and scores, so that a personal view
    // reads its rows' keys from the index alone.
    createIndex(db, t, QStringLiteral("idx_messages_personal_keys"));
  };
  steps << [](MigrationDatabase& db, const SchemaSnapshot& t) {  // 52
    // The messages of each group by their sender's name as stored, so that a reader judging each
    // sender once reads the group's distinct senders without reading its rows.
    createIndex(db, t, QStringLiteral("idx_messages_group_from_name"));
  };
  return steps;
}

}  // namespace migration_steps_detail
}  // namespace

const MigrationSteps& larkwingMigrationSteps() {
  static const MigrationSteps steps(allSteps());
  return steps;
}

}  // namespace lw
