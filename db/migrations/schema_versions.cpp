/*
 * Holds the database schema of versions 2 to 52 as constant rows of text and turns them into SQL
 * for creating tables, indexes and columns; it runs no SQL itself. The first request builds one
 * SchemaHistory, which parses the rows into column, table and index objects and links each table
 * to its columns by key. A SchemaSnapshot then picks the definitions in force at one version and
 * keeps pointers into that history. Tables take their order from the order rows, and a listed
 * table with no definition at that version ends in a StateError.
 */
#include "db/migrations/schema_versions.h"

#include <QHash>

#include "core/runtime/errors.h"
#include "db/table.h"

namespace lw {

namespace {
namespace schema_versions_detail {

// One column definition: a key that table rows name it by (the SQL name, with "@table" for a
// second definition under the same name), its SQL name, storage type and constraint text.
struct ColumnRow {
  // Must be unique and free of spaces: the history maps keys to rows in a hash, where a later
  // duplicate would replace the earlier one, and table rows list keys split at spaces. The part
  // after @ is only a label and ties the key to no table: name@groups, with its NOCASE comparison,
  // serves compose_templates too.
  const char* key;
  // The name that goes into the SQL and that lookups such as hasColumn compare with. It need not
  // be unique: is_read and is_read@messages both give is_read, the first nullable, the second NOT
  // NULL DEFAULT 0.
  const char* name;
  const char* type;
  // The history also reads this text, it does not just copy it: NOT NULL has to come first to be
  // seen, AUTOINCREMENT may stand anywhere, and the default is what follows the first DEFAULT and
  // one space, all in capitals. An empty text, as the full-text columns have, counts as nullable
  // without a default.
  const char* constraint;
};

// One table definition, in force from `first` to `last`: its columns by key, in order, and its
// table constraints, one a line. The full-text table has a module text instead.
struct TableRow {
  const char* table;
  // Both ends of the range count. The ranges of one table must not overlap, since the lookup
  // returns the first row that fits and would hide the other. A changed table gets a new row: the
  // first servers row ends at 2 and the next begins at 3.
  int first;
  // A plain number, not tied to SchemaSnapshot::lastVersion as in the index rows. When a version
  // is added, each row still in force has to be raised by hand, here and in the order rows.
  int last;
  // Keys of kColumnRows, not SQL names, separated by spaces.
  const char* columns;
  // Split at line breaks, because a constraint such as UNIQUE(server_id, folder, uid) has commas
  // and spaces of its own. The text goes into the SQL as it stands, so a column name that needs
  // quotes must have them here, as key does in receipt_marks.
  const char* constraints;
  // Null for an ordinary table. Where it is set, it names the columns itself, so a change to the
  // full-text columns must be made both here and in the column keys.
  const char* module;
};

// The order in which the tables of a version are created.
struct OrderRow {
  // The ranges must cover each version exactly once. A version in two rows would get its tables
  // twice, and a version in none would get a snapshot with indexes but no tables, without an
  // error.
  int first;
  int last;
  // Table names separated by spaces. A table is part of a snapshot only if it is listed here; a
  // row in kTableRows alone does not put it there, and nothing reports the gap. The list from 41
  // on leaves out messages_fts, whose definition ends at 40; were it still listed, the snapshot
  // would fail.
  const char* tables;
};

// An index of versions `since` to `last`.
struct IndexRow {
  // Has to match the name inside the SQL text. Lookups use this one and the database uses the
  // other, and nothing compares the two.
  const char* name;
  const char* table;
  // Must not be earlier than the columns that the SQL names. idx_dupe_keys_server_created starts
  // at 11, for instance, because dupe_keys has had created_at since that version.
  int since;
  // Some of these texts call functions that are not SQLite's own, such as fido_date_key. SQLite
  // accepts them in an index only if they are registered as deterministic, and it needs them on
  // each connection that creates the index or writes to the table. If such a function began to
  // return other values, the entries already stored would no longer agree with it.
  const char* sql;
  // Stands at the end of the struct so that rows can leave it out; an index still in force then
  // follows lastVersion by itself. Two rows give it: idx_messages_group with 42 and
  // idx_messages_group_thread_keys with 47.
  int last = SchemaSnapshot::lastVersion;
};

// With content='' FTS5 keeps the search index but not the text, so column values cannot be read
// back from this table. contentless_delete=1 allows a row to be deleted without handing in its old
// text again. With remove_diacritics 0 a letter with an accent and the same letter without one
// stay different in a search.
const char* const kFtsModule =
    "fts5(subject, sender, recipient, body, content='', contentless_delete=1, "
    "tokenize='unicode61 remove_diacritics 0')";

// clang-format off
// Every column definition of versions 2 to 52.
const ColumnRow kColumnRows[] = {
    {"id", "id", "INTEGER", "NOT NULL PRIMARY KEY AUTOINCREMENT"},
    {"name", "name", "TEXT", "NOT NULL"},
    {"kind", "kind", "TEXT", "NOT NULL"},
    {"description", "description", "TEXT", "NOT NULL DEFAULT ''"},
    {"active", "active", "INTEGER", "NOT NULL DEFAULT 1 CHECK (active IN (0, 1))"},
    {"host", "host", "TEXT", "NOT NULL"},
    {"port", "port", "INTEGER", "NULL"},
    {"username", "username", "TEXT", "NULL"},
    {"password", "password", "TEXT", "NULL"},
    {"identity_json", "identity_json", "TEXT", "NULL"},
    {"uplink", "uplink", "TEXT", "NULL"},
    {"areas_url", "areas_url", "TEXT", "NULL"},
    {"default_charset", "default_charset", "TEXT", "NOT NULL DEFAULT 'CP866'"},
    {"user_name", "user_name", "TEXT", "NOT NULL DEFAULT ''"},
    {"origin", "origin", "TEXT", "NULL"},
    {"signature", "signature", "TEXT", "NULL"},
    {"push_json", "push_json", "TEXT", "NULL"},
    {"pkt_password", "pkt_password", "TEXT", "NULL"},
    {"tls_cert_sha256", "tls_cert_sha256", "TEXT", "NULL"},
    {"areafix_password", "areafix_password", "TEXT", "NULL"},
    {"template_greeting", "template_greeting", "TEXT", "NULL"},
    {"template_reply_greeting", "template_reply_greeting", "TEXT", "NULL"},
    {"template_quote_header", "template_quote_header", "TEXT", "NULL"},
    {"keep_days", "keep_days", "INTEGER", "NULL"},
    {"keep_count", "keep_count", "INTEGER", "NULL"},
    {"location", "location", "TEXT", "NOT NULL DEFAULT ''"},
    {"tls_mode", "tls_mode", "TEXT", "NOT NULL DEFAULT 'auto'"},
    {"areafix_dialect", "areafix_dialect", "TEXT", "NOT NULL DEFAULT 'auto'"},
    {"uplink_product_code", "uplink_product_code", "INTEGER", "NULL"},
    {"schedule_mode", "schedule_mode", "TEXT", "NOT NULL DEFAULT 'global'"},
    {"schedule_minutes", "schedule_minutes", "INTEGER", "NULL"},
    {"pack_bundles", "pack_bundles", "INTEGER", "NOT NULL DEFAULT 1 CHECK (pack_bundles IN (0, 1))"},
    {"address_family", "address_family", "TEXT", "NOT NULL DEFAULT 'auto'"},
    {"areafix_robot", "areafix_robot", "TEXT", "NULL"},
    {"answer_ping", "answer_ping", "INTEGER", "NOT NULL DEFAULT 0 CHECK (answer_ping IN (0, 1))"},
    {"return_receipts", "return_receipts", "INTEGER", "NOT NULL DEFAULT 1 CHECK (return_receipts IN (0, 1))"},
    {"read_confirmations", "read_confirmations", "TEXT", "NOT NULL DEFAULT 'ask'"},
    {"template_id", "template_id", "INTEGER", "NULL"},
    {"server_id", "server_id", "INTEGER", "NOT NULL"},
    {"folder", "folder", "TEXT", "NOT NULL"},
    {"uid", "uid", "INTEGER", "NOT NULL"},
    {"is_read", "is_read", "INTEGER", "NULL CHECK (is_read IN (0, 1))"},
    {"is_starred", "is_starred", "INTEGER", "NULL CHECK (is_starred IN (0, 1))"},
    {"queued_at", "queued_at", "INTEGER", "NOT NULL"},
    {"identity", "identity", "TEXT", "NULL"},
    {"name@groups", "name", "TEXT", "NOT NULL COLLATE NOCASE"},
    {"subscribed", "subscribed", "INTEGER", "NOT NULL DEFAULT 1 CHECK (subscribed IN (0, 1))"},
    {"visible", "visible", "INTEGER", "NOT NULL DEFAULT 1 CHECK (visible IN (0, 1))"},
    {"filter_id", "filter_id", "INTEGER", "NULL"},
    {"keep_days_override", "keep_days_override", "INTEGER", "NULL"},
    {"keep_count_override", "keep_count_override", "INTEGER", "NULL"},
    {"purge_read", "purge_read", "INTEGER", "NOT NULL DEFAULT 0 CHECK (purge_read IN (0, 1))"},
    {"purged_at", "purged_at", "INTEGER", "NULL"},
    {"notify_override", "notify_override", "INTEGER", "NULL CHECK (notify_override IN (0, 1))"},
    {"charset_override", "charset_override", "TEXT", "NULL"},
    {"last_entered_msg_id", "last_entered_msg_id", "INTEGER", "NULL"},
    {"template_id_override", "template_id_override", "INTEGER", "NULL"},
    {"description_override", "description_override", "TEXT", "NULL"},
    {"group_id", "group_id", "INTEGER", "NOT NULL"},
    {"from_name", "from_name", "TEXT", "NOT NULL"},
    {"from_ftn", "from_ftn", "TEXT", "NULL"},
    {"from_raw", "from_raw", "TEXT", "NULL"},
    {"to_name", "to_name", "TEXT", "NOT NULL"},
    {"to_ftn", "to_ftn", "TEXT", "NULL"},
    {"to_raw", "to_raw", "TEXT", "NULL"},
    {"subject", "subject", "TEXT", "NOT NULL"},
    {"written_at", "written_at", "TEXT", "NULL"},
    {"arrived_at", "arrived_at", "INTEGER", "NOT NULL"},
    {"msgid_origin", "msgid_origin", "TEXT", "NULL"},
    {"msgid_serial", "msgid_serial", "TEXT", "NULL"},
    {"reply_origin", "reply_origin", "TEXT", "NULL"},
    {"reply_serial", "reply_serial", "TEXT", "NULL"},
    {"nntp_message_id", "nntp_message_id", "TEXT", "NULL"},
    {"nntp_references", "nntp_references", "TEXT", "NOT NULL DEFAULT '[]'"},
    {"attrs", "attrs", "INTEGER", "NOT NULL DEFAULT 0"},
    {"security", "security", "TEXT", "NOT NULL"},
    {"is_read@messages", "is_read", "INTEGER", "NOT NULL DEFAULT 0 CHECK (is_read IN (0, 1))"},
    {"is_starred@messages", "is_starred", "INTEGER", "NOT NULL DEFAULT 0 CHECK (is_starred IN (0, 1))"},
    {"score", "score", "INTEGER", "NOT NULL DEFAULT 0"},
    {"total", "total", "INTEGER", "NOT NULL DEFAULT 0"},
    {"unread", "unread", "INTEGER", "NOT NULL DEFAULT 0"},
    {"bad_mail_reason", "bad_mail_reason", "TEXT", "NULL"},
    {"article_number", "article_number", "INTEGER", "NULL"},
    {"to_name@messages", "to_name", "TEXT", "NOT NULL COLLATE NOCASE"},
    {"local_flags", "local_flags", "INTEGER", "NOT NULL DEFAULT 0"},
    {"message_id", "message_id", "INTEGER", "NOT NULL"},
    {"id@full_text_state", "id", "INTEGER", "NOT NULL"},
    {"token", "token", "TEXT", "NOT NULL"},
    {"body_text", "body_text", "TEXT", "NOT NULL"},
    {"body_codec", "body_codec", "TEXT", "NOT NULL"},
    {"body_raw", "body_raw", "BLOB", "NOT NULL"},
    {"body_warnings", "body_warnings", "TEXT", "NOT NULL DEFAULT '[]'"},
    {"ftn_json", "ftn_json", "TEXT", "NULL"},
    {"raw_header_lines", "raw_header_lines", "TEXT", "NOT NULL DEFAULT '[]'"},
    {"raw_bytes", "raw_bytes", "BLOB", "NULL"},
    {"body", "body", "TEXT", "NOT NULL"},
    {"reply_to", "reply_to", "INTEGER", "NULL"},
    {"saved_at", "saved_at", "INTEGER", "NULL"},
    {"send_utf8", "send_utf8", "INTEGER", "NOT NULL DEFAULT 0 CHECK (send_utf8 IN (0, 1))"},
    {"forward_of", "forward_of", "INTEGER", "NULL"},
    {"reply_msg_id", "reply_msg_id", "TEXT", "NULL"},
    {"attrs@drafts", "attrs", "INTEGER", "NULL"},
    {"flags", "flags", "TEXT", "NOT NULL DEFAULT ''"},
    {"omit_signature", "omit_signature", "INTEGER", "NOT NULL DEFAULT 0 CHECK (omit_signature IN (0, 1))"},
    {"queued_json", "queued_json", "TEXT", "NULL"},
    {"category", "category", "TEXT", "NULL"},
    {"ftn_address", "ftn_address", "TEXT", "NULL"},
    {"email", "email", "TEXT", "NULL"},
    {"binkp_host", "binkp_host", "TEXT", "NULL"},
    {"session_password", "session_password", "TEXT", "NULL"},
    {"route_flavor", "route_flavor", "TEXT", "NOT NULL"},
    {"collected_from_traffic", "collected_from_traffic", "INTEGER", "NOT NULL DEFAULT 0 CHECK (collected_from_traffic IN (0, 1))"},
    {"filter_json", "filter_json", "TEXT", "NOT NULL"},
    {"greeting", "greeting", "TEXT", "NOT NULL DEFAULT ''"},
    {"reply_greeting", "reply_greeting", "TEXT", "NOT NULL DEFAULT ''"},
    {"quote_header", "quote_header", "TEXT", "NOT NULL DEFAULT ''"},
    {"signature@compose_templates", "signature", "TEXT", "NOT NULL DEFAULT ''"},
    {"origin@compose_templates", "origin", "TEXT", "NOT NULL DEFAULT ''"},
    {"is_default", "is_default", "INTEGER", "NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1))"},
    {"last_sync_at", "last_sync_at", "INTEGER", "NULL"},
    {"last_sync_ok", "last_sync_ok", "INTEGER", "NULL CHECK (last_sync_ok IN (0, 1))"},
    {"last_success_at", "last_success_at", "INTEGER", "NULL"},
    {"last_auth", "last_auth", "TEXT", "NULL"},
    {"transport_json", "transport_json", "TEXT", "NOT NULL DEFAULT '{}'"},
    {"last_attempt_at", "last_attempt_at", "INTEGER", "NULL"},
    {"last_failure_kind", "last_failure_kind", "TEXT", "NULL"},
    {"last_failure_phase", "last_failure_phase", "TEXT", "NULL"},
    {"last_failure_detail", "last_failure_detail", "TEXT", "NULL"},
    {"last_failure_waiting_for", "last_failure_waiting_for", "TEXT", "NULL"},
    {"last_warning_count", "last_warning_count", "INTEGER", "NULL"},
    {"last_warning", "last_warning", "TEXT", "NULL"},
    {"dupe_key", "dupe_key", "TEXT", "NOT NULL"},
    {"created_at", "created_at", "INTEGER", "NULL"},
    {"area", "area", "TEXT", "NOT NULL DEFAULT ''"},
    {"legacy_wildcard", "legacy_wildcard", "INTEGER", "NOT NULL DEFAULT 0 CHECK (legacy_wildcard IN (0, 1))"},
    {"direction", "direction", "TEXT", "NOT NULL"},
    {"filename", "filename", "TEXT", "NOT NULL"},
    {"size_bytes", "size_bytes", "INTEGER", "NOT NULL"},
    {"received_at", "received_at", "INTEGER", "NOT NULL"},
    {"acked_at", "acked_at", "INTEGER", "NULL"},
    {"tossed_at", "tossed_at", "INTEGER", "NULL"},
    {"status", "status", "TEXT", "NOT NULL"},
    {"diagnostics", "diagnostics", "TEXT", "NULL"},
    {"toss_progress", "toss_progress", "INTEGER", "NOT NULL DEFAULT 0"},
    {"session_id", "session_id", "TEXT", "NULL"},
    {"wire_name", "wire_name", "TEXT", "NULL"},
    {"group_id@spool_entries", "group_id", "TEXT", "NULL"},
    {"kind@spool_entries", "kind", "TEXT", "NULL"},
    {"subject@messages_fts", "subject", "TEXT", ""},
    {"sender", "sender", "TEXT", ""},
    {"recipient", "recipient", "TEXT", ""},
    {"body@messages_fts", "body", "TEXT", ""},
    {"draft_id", "draft_id", "INTEGER", "NOT NULL"},
    {"wire_name@draft_files", "wire_name", "TEXT", "NOT NULL"},
    {"stored_rel", "stored_rel", "TEXT", "NOT NULL"},
    {"stored_rel@message_files", "stored_rel", "TEXT", "NULL"},
    {"size_bytes@message_files", "size_bytes", "INTEGER", "NOT NULL DEFAULT 0"},
    {"state", "state", "TEXT", "NOT NULL"},
    {"source_spool_id", "source_spool_id", "INTEGER", "NULL"},
    {"key", "key", "TEXT", "NOT NULL"},
    {"domain", "domain", "TEXT", "NOT NULL"},
    {"display_name", "display_name", "TEXT", "NOT NULL"},
    {"default_zone", "default_zone", "INTEGER", "NOT NULL"},
    {"default_zone_explicit", "default_zone_explicit", "INTEGER", "NOT NULL DEFAULT 0 CHECK (default_zone_explicit IN (0, 1))"},
    {"charset", "charset", "TEXT", "NOT NULL DEFAULT 'CP437'"},
    {"aliases", "aliases", "TEXT", "NOT NULL DEFAULT '[]'"},
    {"accept_crc_mismatch", "accept_crc_mismatch", "INTEGER", "NOT NULL DEFAULT 0 CHECK (accept_crc_mismatch IN (0, 1))"},
    {"enabled", "enabled", "INTEGER", "NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1))"},
    {"source_kind", "source_kind", "TEXT", "NOT NULL"},
    {"source_url", "source_url", "TEXT", "NULL"},
    {"auto_update", "auto_update", "INTEGER", "NOT NULL DEFAULT 1 CHECK (auto_update IN (0, 1))"},
    {"current_file", "current_file", "TEXT", "NULL"},
    {"display_filename", "display_filename", "TEXT", "NULL"},
    {"issue_year", "issue_year", "INTEGER", "NULL"},
    {"issue_day", "issue_day", "INTEGER", "NULL"},
    {"issue_date", "issue_date", "TEXT", "NULL"},
    {"issue_unverified", "issue_unverified", "INTEGER", "NOT NULL DEFAULT 0 CHECK (issue_unverified IN (0, 1))"},
    {"issue_baseline_reset", "issue_baseline_reset", "INTEGER", "NOT NULL DEFAULT 0 CHECK (issue_baseline_reset IN (0, 1))"},
    {"declared_crc", "declared_crc", "INTEGER", "NULL"},
    {"crc_ok", "crc_ok", "INTEGER", "NULL CHECK (crc_ok IN (0, 1))"},
    {"entry_count", "entry_count", "INTEGER", "NOT NULL DEFAULT 0"},
    {"problem_count", "problem_count", "INTEGER", "NOT NULL DEFAULT 0"},
    {"zones", "zones", "TEXT", "NOT NULL DEFAULT '[]'"},
    {"etag", "etag", "TEXT", "NULL"},
    {"sha256", "sha256", "TEXT", "NULL"},
    {"size", "size", "INTEGER", "NULL"},
    {"installed_from", "installed_from", "TEXT", "NULL"},
    {"last_check_at", "last_check_at", "INTEGER", "NULL"},
    {"failure_count", "failure_count", "INTEGER", "NOT NULL DEFAULT 0"},
    {"last_error", "last_error", "TEXT", "NULL"},
    {"generation", "generation", "INTEGER", "NOT NULL DEFAULT 0"},
};

// Every table definition with the versions it is in force over.
const TableRow kTableRows[] = {
    {"servers", 2, 2, "id name kind description active host port username password identity_json uplink areas_url default_charset user_name origin signature push_json",
     "", nullptr},
    {"servers", 3, 3, "id name kind description active host port username password pkt_password identity_json uplink areas_url default_charset user_name origin signature push_json",
     "", nullptr},
    {"servers", 4, 5, "id name kind description active host port tls_cert_sha256 username password pkt_password identity_json uplink areas_url default_charset user_name origin signature push_json",
     "", nullptr},
    {"servers", 6, 6, "id name kind description active host port tls_cert_sha256 username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name origin signature push_json",
     "", nullptr},
    {"servers", 7, 9, "id name kind description active host port tls_cert_sha256 username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name origin signature template_greeting template_reply_greeting template_quote_header push_json",
     "", nullptr},
    {"servers", 10, 11, "id name kind description active host port tls_cert_sha256 username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count",
     "", nullptr},
    {"servers", 12, 12, "id name kind description active host port tls_cert_sha256 username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count",
     "", nullptr},
    {"servers", 13, 16, "id name kind description active host port tls_mode tls_cert_sha256 username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count",
     "", nullptr},
    {"servers", 17, 20, "id name kind description active host port tls_mode tls_cert_sha256 username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count areafix_dialect uplink_product_code",
     "", nullptr},
    {"servers", 21, 22, "id name kind description active host port tls_mode tls_cert_sha256 username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count schedule_mode schedule_minutes areafix_dialect uplink_product_code",
     "", nullptr},
    {"servers", 23, 25, "id name kind description active host port tls_mode tls_cert_sha256 username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count schedule_mode schedule_minutes areafix_dialect uplink_product_code pack_bundles",
     "", nullptr},
    {"servers", 26, 26, "id name kind description active host port tls_mode tls_cert_sha256 address_family username password pkt_password areafix_password identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count schedule_mode schedule_minutes areafix_dialect uplink_product_code pack_bundles",
     "", nullptr},
    {"servers", 27, 27, "id name kind description active host port tls_mode tls_cert_sha256 address_family username password pkt_password areafix_password areafix_robot identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count schedule_mode schedule_minutes areafix_dialect uplink_product_code pack_bundles",
     "", nullptr},
    {"servers", 28, 29, "id name kind description active host port tls_mode tls_cert_sha256 address_family username password pkt_password areafix_password areafix_robot identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count schedule_mode schedule_minutes areafix_dialect uplink_product_code pack_bundles answer_ping",
     "", nullptr},
    {"servers", 30, 34, "id name kind description active host port tls_mode tls_cert_sha256 address_family username password pkt_password areafix_password areafix_robot identity_json uplink areas_url default_charset user_name location origin signature template_greeting template_reply_greeting template_quote_header push_json keep_days keep_count schedule_mode schedule_minutes areafix_dialect uplink_product_code pack_bundles answer_ping return_receipts read_confirmations",
     "", nullptr},
    {"servers", 35, 52, "id name kind description active host port tls_mode tls_cert_sha256 address_family username password pkt_password areafix_password areafix_robot identity_json uplink areas_url default_charset user_name location template_id push_json keep_days keep_count schedule_mode schedule_minutes areafix_dialect uplink_product_code pack_bundles answer_ping return_receipts read_confirmations",
     "", nullptr},
    {"flag_ops", 5, 33, "id server_id folder uid is_read is_starred queued_at",
     "UNIQUE(server_id, folder, uid)", nullptr},
    {"flag_ops", 34, 52, "id server_id folder uid is_read is_starred queued_at identity",
     "UNIQUE(server_id, folder, uid)", nullptr},
    {"groups", 2, 9, "id server_id name@groups description kind subscribed visible filter_id",
     "UNIQUE(server_id, name)", nullptr},
    {"groups", 10, 14, "id server_id name@groups description kind subscribed visible filter_id keep_days_override keep_count_override purge_read purged_at",
     "UNIQUE(server_id, name)", nullptr},
    {"groups", 15, 15, "id server_id name@groups description kind subscribed visible filter_id keep_days_override keep_count_override purge_read purged_at notify_override",
     "UNIQUE(server_id, name)", nullptr},
    {"groups", 16, 18, "id server_id name@groups description kind subscribed visible filter_id keep_days_override keep_count_override purge_read purged_at notify_override charset_override",
     "UNIQUE(server_id, name)", nullptr},
    {"groups", 19, 34, "id server_id name@groups description kind subscribed visible filter_id keep_days_override keep_count_override purge_read purged_at notify_override charset_override last_entered_msg_id",
     "UNIQUE(server_id, name)", nullptr},
    {"groups", 35, 35, "id server_id name@groups description kind subscribed visible filter_id keep_days_override keep_count_override purge_read purged_at notify_override charset_override template_id_override last_entered_msg_id",
     "UNIQUE(server_id, name)", nullptr},
    {"groups", 36, 52, "id server_id name@groups description kind subscribed visible filter_id keep_days_override keep_count_override purge_read purged_at notify_override charset_override template_id_override description_override last_entered_msg_id",
     "UNIQUE(server_id, name)", nullptr},
    {"messages", 2, 4, "id group_id from_name from_ftn from_raw to_name to_ftn to_raw subject written_at arrived_at msgid_origin msgid_serial reply_origin reply_serial nntp_message_id nntp_references attrs security is_read@messages is_starred@messages score bad_mail_reason",
     "", nullptr},
    {"messages", 5, 8, "id group_id from_name from_ftn from_raw to_name to_ftn to_raw subject written_at arrived_at msgid_origin msgid_serial reply_origin reply_serial nntp_message_id nntp_references article_number attrs security is_read@messages is_starred@messages score bad_mail_reason",
     "", nullptr},
    {"messages", 9, 29, "id group_id from_name from_ftn from_raw to_name@messages to_ftn to_raw subject written_at arrived_at msgid_origin msgid_serial reply_origin reply_serial nntp_message_id nntp_references article_number attrs security is_read@messages is_starred@messages score bad_mail_reason",
     "", nullptr},
    {"messages", 30, 52, "id group_id from_name from_ftn from_raw to_name@messages to_ftn to_raw subject written_at arrived_at msgid_origin msgid_serial reply_origin reply_serial nntp_message_id nntp_references article_number attrs local_flags security is_read@messages is_starred@messages score bad_mail_reason",
     "", nullptr},
    {"message_bodies", 2, 52, "message_id body_text body_codec body_raw body_warnings ftn_json raw_header_lines raw_bytes",
     "PRIMARY KEY(message_id)", nullptr},
    {"drafts", 2, 7, "id server_id group_id to_name to_ftn to_raw subject body reply_to saved_at",
     "", nullptr},
    {"drafts", 8, 28, "id server_id group_id to_name to_ftn to_raw subject body reply_to saved_at send_utf8",
     "", nullptr},
    {"drafts", 29, 29, "id server_id group_id to_name to_ftn to_raw subject body reply_to saved_at send_utf8 forward_of reply_msg_id",
     "", nullptr},
    {"drafts", 30, 30, "id server_id group_id to_name to_ftn to_raw subject body reply_to saved_at send_utf8 forward_of reply_msg_id attrs@drafts flags",
     "", nullptr},
    {"drafts", 31, 34, "id server_id group_id to_name to_ftn to_raw subject body reply_to saved_at send_utf8 forward_of reply_msg_id attrs@drafts flags omit_signature",
     "", nullptr},
    {"drafts", 35, 44, "id server_id group_id to_name to_ftn to_raw subject body reply_to saved_at send_utf8 forward_of reply_msg_id attrs@drafts flags template_id omit_signature",
     "", nullptr},
    {"drafts", 45, 52, "id server_id group_id to_name to_ftn to_raw subject body reply_to saved_at send_utf8 forward_of reply_msg_id attrs@drafts flags template_id omit_signature queued_json",
     "", nullptr},
    {"address_book_entries", 2, 52, "id name category ftn_address email binkp_host session_password route_flavor collected_from_traffic",
     "", nullptr},
    {"saved_filters", 2, 52, "id name filter_json",
     "", nullptr},
    {"compose_templates", 35, 52, "id name@groups greeting reply_greeting quote_header signature@compose_templates origin@compose_templates is_default",
     "UNIQUE(name)", nullptr},
    {"sync_states", 2, 20, "server_id last_sync_at last_sync_ok last_success_at last_auth transport_json",
     "PRIMARY KEY(server_id)", nullptr},
    {"sync_states", 21, 24, "server_id last_sync_at last_sync_ok last_attempt_at last_success_at last_auth transport_json",
     "PRIMARY KEY(server_id)", nullptr},
    {"sync_states", 25, 52, "server_id last_sync_at last_sync_ok last_attempt_at last_success_at last_auth last_failure_kind last_failure_phase last_failure_detail last_failure_waiting_for last_warning_count last_warning transport_json",
     "PRIMARY KEY(server_id)", nullptr},
    {"dupe_keys", 2, 10, "server_id dupe_key",
     "PRIMARY KEY(server_id, dupe_key)", nullptr},
    {"dupe_keys", 11, 17, "server_id dupe_key created_at",
     "PRIMARY KEY(server_id, dupe_key)", nullptr},
    {"dupe_keys", 18, 52, "server_id area dupe_key created_at legacy_wildcard",
     "PRIMARY KEY(server_id, area, dupe_key)", nullptr},
    {"spool_entries", 2, 23, "id server_id direction filename size_bytes received_at acked_at tossed_at status diagnostics",
     "", nullptr},
    {"spool_entries", 24, 29, "id server_id direction filename size_bytes received_at acked_at tossed_at status diagnostics toss_progress",
     "", nullptr},
    {"spool_entries", 30, 52, "id server_id direction filename size_bytes received_at acked_at tossed_at status diagnostics toss_progress session_id wire_name group_id@spool_entries kind@spool_entries",
     "", nullptr},
    {"messages_fts", 20, 40, "subject@messages_fts sender recipient body@messages_fts",
     "", kFtsModule},
    {"draft_files", 30, 52, "id draft_id wire_name@draft_files stored_rel size_bytes",
     "", nullptr},
    {"message_files", 30, 52, "id message_id direction wire_name@draft_files stored_rel@message_files size_bytes@message_files state session_id source_spool_id",
     "", nullptr},
    {"receipt_marks", 30, 52, "id server_id kind key",
     "UNIQUE(server_id, kind, \"key\")", nullptr},
    {"nodelist_networks", 33, 52, "domain display_name default_zone default_zone_explicit charset aliases accept_crc_mismatch enabled source_kind source_url auto_update current_file display_filename issue_year issue_day issue_date issue_unverified issue_baseline_reset declared_crc crc_ok entry_count problem_count zones etag sha256 size installed_from last_attempt_at last_check_at last_success_at failure_count last_error generation",
     "PRIMARY KEY(domain)", nullptr},
    {"group_message_counts", 38, 52, "group_id total unread",
     "PRIMARY KEY(group_id)", nullptr},
    {"full_text_changes", 41, 52, "id message_id",
     "", nullptr},
    {"full_text_state", 41, 52, "id@full_text_state token",
     "PRIMARY KEY(id)", nullptr},
};
// clang-format on

const OrderRow kOrderRows[] = {
    {2, 4,
     "servers groups messages message_bodies drafts address_book_entries saved_filters "
     "sync_states dupe_keys spool_entries"},
    {5, 19,
     "servers flag_ops groups messages message_bodies drafts address_book_entries "
     "saved_filters sync_states dupe_keys spool_entries"},
    {20, 29,
     "messages_fts message_bodies messages servers flag_ops groups drafts "
     "address_book_entries saved_filters sync_states dupe_keys spool_entries"},
    {30, 32,
     "messages_fts message_bodies messages servers flag_ops groups drafts "
     "address_book_entries saved_filters sync_states dupe_keys spool_entries draft_files "
     "message_files receipt_marks"},
    {33, 34,
     "messages_fts message_bodies messages servers flag_ops groups drafts "
     "address_book_entries saved_filters sync_states dupe_keys spool_entries draft_files "
     "message_files receipt_marks nodelist_networks"},
    {35, 37,
     "messages_fts message_bodies messages servers flag_ops groups drafts "
     "address_book_entries saved_filters compose_templates sync_states dupe_keys "
     "spool_entries draft_files message_files receipt_marks nodelist_networks"},
    {38, 40,
     "messages_fts message_bodies messages servers flag_ops groups drafts "
     "address_book_entries saved_filters compose_templates sync_states dupe_keys "
     "spool_entries draft_files message_files receipt_marks nodelist_networks "
     "group_message_counts"},
    {41, 52,
     "message_bodies messages servers flag_ops groups drafts address_book_entries "
     "saved_filters compose_templates sync_states dupe_keys spool_entries draft_files "
     "message_files receipt_marks nodelist_networks group_message_counts full_text_changes "
     "full_text_state"},
};

// No index is ever changed; each version has those whose range holds it. Version 43 dropped the
// index of messages by group alone: every other index of messages but one begins with the group.
const IndexRow kIndexRows[] = {
    {"idx_flag_ops_server", "flag_ops", 5,
     "CREATE INDEX idx_flag_ops_server ON flag_ops (server_id)"},
    {"idx_groups_server", "groups", 2, "CREATE INDEX idx_groups_server ON \"groups\" (server_id)"},
    {"idx_messages_group", "messages", 2, "CREATE INDEX idx_messages_group ON messages (group_id)",
     42},
    {"idx_messages_group_read", "messages", 2,
     "CREATE INDEX idx_messages_group_read ON messages (group_id, is_read)"},
    {"idx_messages_group_arrived", "messages", 2,
     "CREATE INDEX idx_messages_group_arrived ON messages (group_id, arrived_at)"},
    {"idx_messages_to_name", "messages", 9,
     "CREATE INDEX idx_messages_to_name ON messages (to_name, group_id)"},
    {"idx_messages_personal_keys", "messages", 51,
     "CREATE INDEX idx_messages_personal_keys ON messages (to_name, group_id, is_read, "
     "written_at, arrived_at, score)"},
    {"idx_messages_group_arrival_key", "messages", 37,
     "CREATE INDEX idx_messages_group_arrival_key ON messages (group_id, ((arrived_at - "
     "(((arrived_at % 1000) + 1000) % 1000)) / 1000))"},
    {"idx_messages_group_date_key", "messages", 37,
     "CREATE INDEX idx_messages_group_date_key ON messages (group_id, fido_date_key(written_at, "
     "arrived_at))"},
    {"idx_messages_group_subject_key", "messages", 37,
     "CREATE INDEX idx_messages_group_subject_key ON messages (group_id, fido_fold_key(subject))"},
    {"idx_messages_group_from_key", "messages", 37,
     "CREATE INDEX idx_messages_group_from_key ON messages (group_id, fido_fold_key(from_name))"},
    {"idx_messages_group_from_name", "messages", 52,
     "CREATE INDEX idx_messages_group_from_name ON messages (group_id, from_name)"},
    {"idx_messages_group_rare_chars", "messages", 40,
     "CREATE INDEX idx_messages_group_rare_chars ON messages (group_id, arrived_at, id, "
     "fido_rare_chars(subject, from_name, from_ftn, from_raw, to_name, to_ftn, to_raw)) WHERE "
     "fido_rare_chars(subject, from_name, from_ftn, from_raw, to_name, to_ftn, to_raw) != 0"},
    {"idx_messages_starred", "messages", 40,
     "CREATE INDEX idx_messages_starred ON messages (group_id) WHERE is_starred = 1"},
    {"idx_messages_starred_keys", "messages", 49,
     "CREATE INDEX idx_messages_starred_keys ON messages (group_id, is_read, written_at, "
     "arrived_at, score) WHERE is_starred = 1"},
    {"idx_messages_starred_threads", "messages", 50,
     "CREATE INDEX idx_messages_starred_threads ON messages (group_id, is_read, written_at, "
     "arrived_at, score, is_starred, fido_thread_hash(msgid_origin, msgid_serial, "
     "nntp_message_id), fido_thread_parent_hash(reply_origin, reply_serial, nntp_references)) "
     "WHERE is_starred = 1"},
    {"idx_messages_group_thread_keys", "messages", 42,
     "CREATE INDEX idx_messages_group_thread_keys ON messages (group_id, id, is_read, "
     "fido_date_key(written_at, arrived_at), fido_thread_id(msgid_origin, msgid_serial, "
     "nntp_message_id), fido_thread_parent_id(reply_origin, reply_serial, nntp_references))",
     47},
    {"idx_messages_group_thread_hashes", "messages", 48,
     "CREATE INDEX idx_messages_group_thread_hashes ON messages (group_id, id, is_read, "
     "fido_date_key(written_at, arrived_at), fido_thread_hash(msgid_origin, msgid_serial, "
     "nntp_message_id), fido_thread_parent_hash(reply_origin, reply_serial, nntp_references))"},
    {"idx_messages_group_odd_addresses", "messages", 42,
     "CREATE INDEX idx_messages_group_odd_addresses ON messages (group_id) WHERE (from_ftn IS NOT "
     "NULL AND from_raw <> '') OR (to_ftn IS NOT NULL AND to_raw <> '')"},
    {"idx_messages_group_negative", "messages", 46,
     "CREATE INDEX idx_messages_group_negative ON messages (group_id, score) WHERE score < 0"},
    {"idx_messages_group_unread_date", "messages", 47,
     "CREATE INDEX idx_messages_group_unread_date ON messages (group_id, fido_date_key(written_at, "
     "arrived_at)) WHERE is_read = 0"},
    {"idx_drafts_group", "drafts", 2, "CREATE INDEX idx_drafts_group ON drafts (group_id)"},
    {"idx_drafts_server", "drafts", 2, "CREATE INDEX idx_drafts_server ON drafts (server_id)"},
    {"idx_draft_files_draft", "draft_files", 30,
     "CREATE INDEX idx_draft_files_draft ON draft_files (draft_id)"},
    {"idx_message_files_message", "message_files", 30,
     "CREATE INDEX idx_message_files_message ON message_files (message_id)"},
    {"idx_message_files_state", "message_files", 30,
     "CREATE INDEX idx_message_files_state ON message_files (message_id, wire_name)"},
    {"idx_compose_templates_default", "compose_templates", 35,
     "CREATE UNIQUE INDEX idx_compose_templates_default ON compose_templates (is_default) WHERE "
     "is_default = 1"},
    {"idx_dupe_keys_server_created", "dupe_keys", 11,
     "CREATE INDEX idx_dupe_keys_server_created ON dupe_keys (server_id, created_at)"},
    {"idx_dupe_keys_server_key", "dupe_keys", 18,
     "CREATE INDEX idx_dupe_keys_server_key ON dupe_keys (server_id, dupe_key)"},
    {"idx_spool_server_status", "spool_entries", 2,
     "CREATE INDEX idx_spool_server_status ON spool_entries (server_id, status)"},
};

// The expression of a DEFAULT clause: a quoted literal (with doubled quotes inside) or one word.
std::optional<QString> defaultOf(const QString& constraint) {
  // The space belongs to the keyword, so that the text after a match starts at the value itself.
  static const QString keyword = QStringLiteral("DEFAULT ");
  const qsizetype at = constraint.indexOf(keyword);
  // No default is kept apart from an empty one: DEFAULT '' gives the two quote characters, not
  // nullopt.
  if (at < 0) return std::nullopt;
  // In NOT NULL DEFAULT 'CP866' the keyword is found at 9 and is 8 long, so the value starts at
  // 17. The scan below ends at 24, just past the closing quote, and the result is 'CP866' with
  // both quotes, ready to stand in SQL again.
  qsizetype i = at + keyword.size();
  const qsizetype start = i;
  // A quoted value needs a scan of its own, since it may hold spaces, and the scan for a single
  // word stops at the first one.
  if (i < constraint.size() && constraint[i] == u'\'') {
    ++i;
    while (i < constraint.size()) {
      if (constraint[i] == u'\'') {
        // SQL writes a quote inside a literal as two, so a pair is text and both are skipped: in
        // 'it''s' the scan goes on to the quote after the s. The bound is tested first because the
        // literal may end the constraint, as in DEFAULT '', where the second quote is the last
        // character.
        if (i + 1 < constraint.size() && constraint[i + 1] == u'\'') {
          i += 2;
          continue;
        }
        // Steps past the closing quote, so that the result includes it.
        ++i;
        break;
      }
      ++i;
    }
  } else {
    while (i < constraint.size() && constraint[i] != u' ') ++i;
  }
  // For DEFAULT 1 CHECK (active IN (0, 1)) the word scan stops at the space after 1 and gives 1. A
  // default in brackets with spaces inside would be cut at its first space too, so rows have to
  // use literals or single words. A literal without a closing quote gives the whole rest of the
  // text.
  return constraint.mid(start, i - start);
}

}  // namespace schema_versions_detail
}  // namespace

using namespace schema_versions_detail;

// Built once from the rows above; every snapshot points into it.
struct SchemaHistory {
  // Table objects hold addresses of these elements, so the list must not change once the first
  // table is built. One element can serve many tables: the one for id is shared by each table row
  // that lists that key.
  QList<SnapshotColumn> columns;
  // Snapshots hold addresses of these elements, one element for each row of kTableRows and so for
  // each stretch of versions, not for each table name.
  QList<SnapshotTable> tables;
  // Kept in the order of kIndexRows, which is also the order in which a snapshot lists its
  // indexes.
  QList<SnapshotIndex> indexes;
  // The three pointer lists refer to the elements of the lists above, in the same order. They are
  // built once so that the schema_history functions can return a reference instead of making a
  // list at each call.
  QList<const SnapshotColumn*> columnList;
  QList<const SnapshotTable*> tableList;
  QList<const SnapshotIndex*> indexList;

  // The passes depend on their order: columns come first because each table looks up its columns
  // by key and keeps their addresses, then tables and indexes, and the pointer lists last. An
  // unknown key throws and leaves no half-built history behind.
  SchemaHistory() {
    // Needed only while the rows are read. It maps a key to a position and not to an address,
    // because the column list is still being filled when the entry is made.
    QHash<QString, qsizetype> byKey;
    // This only saves regrowing the list. The column addresses stay good for another reason: no
    // table takes one before the last column has been appended.
    columns.reserve(std::size(kColumnRows));
    for (const ColumnRow& row : kColumnRows) {
      SnapshotColumn c;
      c._name = QString::fromUtf8(row.name);
      c._type = QString::fromUtf8(row.type);
      c._constraint = QString::fromUtf8(row.constraint);
      // Tests the start of the text, because the word NULL occurs in both forms: NULL CHECK (...)
      // is nullable, NOT NULL DEFAULT 0 is not. An empty constraint comes out as nullable, as it
      // is in SQL.
      c._nullable = !c._constraint.startsWith(QStringLiteral("NOT NULL"));
      c._defaultSql = defaultOf(c._constraint);
      // Of the rows above, only the one with the key id has this word. id@full_text_state goes
      // without it, so full_text_state does not count as auto-incrementing although it has a
      // column named id.
      c._autoIncrement = c._constraint.contains(QStringLiteral("AUTOINCREMENT"));
      // Has to run before the append: the size at this point is the position that the new column
      // is about to take, 0 for id and 1 for name.
      byKey.insert(QString::fromUtf8(row.key), columns.size());
      columns.append(std::move(c));
    }
    tables.reserve(std::size(kTableRows));
    for (const TableRow& row : kTableRows) {
      SnapshotTable t;
      t._name = QString::fromUtf8(row.table);
      t._first = row.first;
      t._last = row.last;
      // The order of the keys is kept and becomes the column order in the CREATE TABLE text. Empty
      // parts are dropped, so a doubled space does not turn into an empty key.
      const QStringList keys = QString::fromUtf8(row.columns).split(u' ', Qt::SkipEmptyParts);
      for (const QString& key : keys) {
        const auto it = byKey.constFind(key);
        // A mistyped key shows up on the first use of the history, whatever version is asked for,
        // because the rows of every version are read together.
        if (it == byKey.constEnd())
          throw StateError(QStringLiteral("Schema history names an unknown column ") + key);
        // Keeps the address and not a copy, so every table row with this key points to the same
        // column object. A definition is therefore changed by adding a key, not by editing a
        // column row. From version 9 on, messages uses to_name@messages for its NOCASE column; an
        // edit of the to_name row would have changed versions 2 to 8 as well, and drafts too.
        t._columns.append(&columns[*it]);
      }
      // An empty text gives an empty list, not a list with one empty constraint, which would leave
      // a stray comma at the end of the CREATE TABLE text.
      t._constraints = QString::fromUtf8(row.constraints).split(u'\n', Qt::SkipEmptyParts);
      if (row.module) t._module = QString::fromUtf8(row.module);
      tables.append(std::move(t));
    }
    for (const IndexRow& row : kIndexRows) {
      SnapshotIndex i;
      i._name = QString::fromUtf8(row.name);
      i._table = QString::fromUtf8(row.table);
      i._since = row.since;
      i._last = row.last;
      // Taken over whole, with its expressions. SQLite uses an index on an expression only where a
      // query has the same expression, so the queries must follow this text. The one in
      // idx_messages_group_arrival_key divides by 1000 and rounds down for negative values too:
      // -1500 has the remainder 500, becomes -2000 and gives -2, where a plain division would give
      // -1; 1500 gives 1.
      i._sql = QString::fromUtf8(row.sql);
      indexes.append(std::move(i));
    }
    // Addresses are taken only now because appending to a list can move its elements. The loop
    // variables have to be references: with copies, the lists would point to objects that are gone
    // after each round.
    for (const auto& c : columns) columnList.append(&c);
    for (const auto& t : tables) tableList.append(&t);
    for (const auto& i : indexes) indexList.append(&i);
  }

  static const SchemaHistory& instance() {
    // Built on the first call, while C++ makes other threads wait for it. If the constructor
    // throws, the object stays unbuilt, and the next call tries again and fails in the same way.
    // It lives until the program ends, which is why tables and snapshots may hold bare pointers
    // into it.
    static const SchemaHistory history;
    return history;
  }

  // Finds the definition of a table in force at a version. For servers at version 5 it passes over
  // the rows for 2 and 3 and returns the one for 4 to 5. For flag_ops at version 4 it finds
  // nothing, as the first row of that table begins at 5.
  const SnapshotTable* tableAt(QStringView name, int version) const {
    for (const SnapshotTable& t : tables)
      if (t._name == name && t._first <= version && version <= t._last) return &t;
    // Whether a missing table is an error is left to the caller; the snapshot constructor treats
    // it as one.
    return nullptr;
  }
};

// ---- SnapshotColumn ------------------------------------------------------------------------------

QString SnapshotColumn::sql() const {
  // The name is quoted because some column names, such as key, are SQL keywords. The type goes in
  // as it stands.
  QString out = quoteIdentifier(_name) + u' ' + _type;
  // Without this test the full-text columns, which have no constraint, would end in a space.
  if (!_constraint.isEmpty()) out += u' ' + _constraint;
  return out;
}

// ---- SnapshotTable -------------------------------------------------------------------------------

QStringList SnapshotTable::columnNames() const {
  // Gives SQL names without the labels of the keys, in the order of the table row: for messages
  // the list has to_name, not to_name@messages.
  QStringList names;
  for (const SnapshotColumn* c : _columns) names << c->name();
  return names;
}

// Compares SQL names exactly, upper and lower case included, although SQLite itself ignores case
// in column names. A key with a label, such as is_read@messages, is not found.
bool SnapshotTable::hasColumn(QStringView name) const {
  for (const SnapshotColumn* c : _columns)
    if (c->name() == name) return true;
  return false;
}

// The strict counterpart of hasColumn, for a column that the caller counts on. The result refers
// to the shared history, so it stays valid after the snapshot it was reached through is gone.
const SnapshotColumn& SnapshotTable::column(QStringView name) const {
  for (const SnapshotColumn* c : _columns)
    if (c->name() == name) return *c;
  // The message gives the range of the definition, because a table object serves several versions
  // and does not know which snapshot led to it. Passing the four values in one call of arg() keeps
  // a percent sign in a name from being taken for a place marker.
  throw ArgumentError(QStringLiteral("The table %1 of versions %2 to %3 has no column %4")
                          .arg(_name, QString::number(_first), QString::number(_last), name));
}

// True for tables that list the key id, such as messages, and false for message_bodies. SQLite
// notes the highest id ever used in such a table in sqlite_sequence, apart from the rows. A table
// rebuilt by copying its rows alone can lose that number if the newest rows had been deleted, and
// would then give out old ids again.
bool SnapshotTable::hasAutoIncrement() const {
  for (const SnapshotColumn* c : _columns)
    if (c->isAutoIncrement()) return true;
  return false;
}

// With another name, the same definition is written for a second table, which can then be filled
// beside the first. An empty name stands for the table's own. Indexes are not part of the text and
// have to be created separately.
QString SnapshotTable::createSql(const QString& otherName) const {
  const QString name = quoteIdentifier(otherName.isEmpty() ? _name : otherName);
  // Returns before the columns are read: the module text is the whole definition, and any table
  // constraints in the row would be left out as well.
  if (isVirtual())
    return QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS ") + name +
           QStringLiteral(" USING ") + _module + u';';
  // SQLite wants the column definitions before the table constraints. For group_message_counts
  // this makes four parts: group_id, total, unread and PRIMARY KEY(group_id).
  QStringList parts;
  for (const SnapshotColumn* c : _columns) parts << c->sql();
  parts += _constraints;
  // IF NOT EXISTS passes over a table that is already there, even one with other columns, so
  // running this statement does not bring an old table up to date.
  return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + name + QStringLiteral(" (") +
         parts.join(QStringLiteral(", ")) + QStringLiteral(");");
}

// Takes only the name from this table and does not check that the column belongs to it. SQLite
// does not add a primary key this way, nor a NOT NULL column without a default to a table that has
// rows, so from_name would not do. It puts the added column last, whatever the rows say:
// pkt_password stands between password and identity_json at version 3. Statements should therefore
// name their columns and not rely on position.
QString SnapshotTable::addColumnSql(const SnapshotColumn& column) const {
  return QStringLiteral("ALTER TABLE ") + quoteIdentifier(_name) + QStringLiteral(" ADD COLUMN ") +
         column.sql() + u';';
}

// ---- SchemaSnapshot ------------------------------------------------------------------------------

SchemaSnapshot::SchemaSnapshot(int version) : _version(version) {
  // Both limits are allowed values. The test comes before the history is requested, so a bad
  // number fails without building it.
  if (version < firstVersion || version > lastVersion)
    throw ArgumentError(QStringLiteral("No schema snapshot of version %1").arg(version));
  const SchemaHistory& history = SchemaHistory::instance();
  for (const OrderRow& row : kOrderRows) {
    // Version 31 passes over three rows, takes the fifteen tables of the row 30 to 32 and skips
    // the rest. The loop does not stop at a match.
    if (version < row.first || version > row.last) continue;
    const QStringList names = QString::fromUtf8(row.tables).split(u' ', Qt::SkipEmptyParts);
    for (const QString& name : names) {
      // The order row gives only a name; the version decides which definition it stands for. For
      // servers at 31 that is the row 30 to 34.
      const SnapshotTable* t = history.tableAt(name, version);
      // The table rows have to cover the whole range of the order row. If a row ended at 31 while
      // the order row ran to 32, only the snapshot of 32 would fail, so a test of the rows has to
      // build every version.
      if (!t)
        throw StateError(QStringLiteral("Schema history lacks %1 at version %2")
                             .arg(name, QString::number(version)));
      _tables.append(t);
    }
  }
  // Both ends count: version 47 has idx_messages_group_thread_keys, version 48 has
  // idx_messages_group_thread_hashes, and no version has both. The table of an index is not
  // compared with the tables gathered above.
  for (const SnapshotIndex& i : history.indexes)
    if (i.sinceVersion() <= version && version <= i.lastVersion()) _indexes.append(&i);
}

// Answers for this version alone: messages_fts is found from 20 to 40, but not at 19 or 41. Ask
// this first where a table may be absent, since table() throws.
bool SchemaSnapshot::hasTable(QStringView name) const {
  for (const SnapshotTable* t : _tables)
    if (t->name() == name) return true;
  return false;
}

// Gives the definition in force at this version, so one name can lead to different objects:
// dupe_keys has two columns at 10, three at 11 and five at 18. Snapshots of 18 and 52 return the
// same object for it.
const SnapshotTable& SchemaSnapshot::table(QStringView name) const {
  for (const SnapshotTable* t : _tables)
    if (t->name() == name) return *t;
  throw ArgumentError(QStringLiteral("No table %1 in the schema of version %2")
                          .arg(name, QString::number(_version)));
}

// Knows the indexes of kIndexRows only. Those that SQLite makes by itself for UNIQUE and PRIMARY
// KEY constraints are not among them.
bool SchemaSnapshot::hasIndex(QStringView name) const {
  for (const SnapshotIndex* i : _indexes)
    if (i->name() == name) return true;
  return false;
}

// An index is found only inside its range: idx_messages_group at 42, but not at 43. Code that
// needs the text of a dropped index has to ask a snapshot from before the drop.
const SnapshotIndex& SchemaSnapshot::index(QStringView name) const {
  for (const SnapshotIndex* i : _indexes)
    if (i->name() == name) return *i;
  throw ArgumentError(QStringLiteral("No index %1 in the schema of version %2")
                          .arg(name, QString::number(_version)));
}

// Lists what a database of this version consists of, in an order in which it can be created:
// tables first, since CREATE INDEX fails without its table. The SQL text is put together anew at
// each call, so keep the result if it is needed again.
QList<SnapshotEntity> SchemaSnapshot::entities() const {
  QList<SnapshotEntity> out;
  for (const SnapshotTable* t : _tables)
    out.append({t->isVirtual() ? SnapshotEntityKind::virtualTable : SnapshotEntityKind::table,
                t->name(), t->createSql()});
  // Unlike the table texts, the index texts have no semicolon at the end and no IF NOT EXISTS.
  // Joining them into one script needs a separator, and running one again fails while the index is
  // there.
  for (const SnapshotIndex* i : _indexes)
    out.append({SnapshotEntityKind::index, i->name(), i->sql()});
  return out;
}

namespace schema_history {
// Has one entry for each key, taken from all versions together, so an SQL name can occur more than
// once: subject is there for messages and again for messages_fts.
const QList<const SnapshotColumn*>& allColumns() {
  return SchemaHistory::instance().columnList;
}
// Has one entry for each stretch of versions, so a table name can repeat; servers alone has
// sixteen. To get the definition that holds at one version, go through a snapshot.
const QList<const SnapshotTable*>& allTables() {
  return SchemaHistory::instance().tableList;
}
// Includes the indexes whose range has ended, so an entry need not exist at the newest version;
// sinceVersion() and lastVersion() tell.
const QList<const SnapshotIndex*>& allIndexes() {
  return SchemaHistory::instance().indexList;
}
}  // namespace schema_history

}  // namespace lw
