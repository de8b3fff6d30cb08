/*
 * Builds the descriptors that the change sets, row readers and write statements of the ordinary
 * tables work from. Each accessor keeps its list or descriptor in a function-local static, made on
 * the first call (thread-safe under C++11 rules) and returned by reference, so callers share one
 * object and start-up order between source files does not matter. Enumeration columns draw their
 * value lists from the stored_names functions, and short column helpers keep the table listings
 * readable. Column order matters: change-set entries, their text form and the lists of refused
 * fields follow it.
 */
#include "db/tables.h"

namespace lw {

namespace stored_names {
// The variadic part becomes the list's initialiser, so a name may be appended without touching
// anything else in the macro. It is undefined again right after the last list.
#define LW_STORED_NAMES(fn, ...)                 \
  const QStringList& fn() {                      \
    static const QStringList names{__VA_ARGS__}; \
    return names;                                \
  }
// These strings go into rows as they stand and are matched exactly on reading. Changing the
// spelling or case of one makes rows that already hold it unreadable: "tossed" reads as a spool
// status, "Tossed" ends in a RowReadError.
LW_STORED_NAMES(serverKind, "ftn", "nntp", "imap")
LW_STORED_NAMES(tlsMode, "auto", "implicitTls", "starttls", "plain")
LW_STORED_NAMES(addressFamilyPolicy, "auto", "preferIpv6", "forceIpv4")
LW_STORED_NAMES(serverScheduleMode, "global", "custom", "off")
LW_STORED_NAMES(tosserDialect, "auto", "hpt", "fsc0057", "fmail", "dbridge", "fastecho", "confmgr",
                "sbbsecho")
LW_STORED_NAMES(readConfirmationMode, "never", "ask", "always")
LW_STORED_NAMES(groupKind, "echo", "netmail", "drafts", "outgoing", "sent", "deleted", "starred",
                "filter", "personal", "dupes", "badMail")
LW_STORED_NAMES(sessionSecurity, "secure", "insecure", "local")
LW_STORED_NAMES(badMailReason, "insecureSession", "unknownArea", "malformed", "notForUs", "other")
LW_STORED_NAMES(spoolDirection, "inbound", "outbound")
LW_STORED_NAMES(spoolStatus, "received", "tossed", "quarantined")
LW_STORED_NAMES(spoolFileKind, "packet", "bundle", "file", "tic", "req")
LW_STORED_NAMES(authMechanism, "none", "plain", "cramMd5", "cramSha1")
LW_STORED_NAMES(syncFailureKind, "hostLookup", "connectionRefused", "networkUnreachable",
                "connectTimeout", "tlsFailure", "remoteBusy", "authRejected", "remoteError",
                "protocolTimeout", "connectionClosed", "protocolViolation", "storage", "cancelled",
                "other")
LW_STORED_NAMES(syncPhase, "connecting", "handshake", "authenticating", "receiving", "sending",
                "finishing")
LW_STORED_NAMES(nodelistSourceKind, "url", "file", "freq", "fileecho")
LW_STORED_NAMES(nodelistInstalledFrom, "bundled", "url", "file", "freq", "fileecho")
LW_STORED_NAMES(routeFlavor, "normal", "crash", "hold", "direct")
#undef LW_STORED_NAMES
}  // namespace stored_names

namespace {
namespace tables_detail {

// Tables that start with this column pass no primary key list, because the descriptor takes the
// auto-increment column as the key. An insert may leave the id out and gets it back as the
// returned rowid.
Column key() {
  return Column::integer("id").autoIncrementKey();
}
// Required as it stands, since a column is not nullable and has no default until a modifier says
// so. The modifiers are const and return a changed copy, so they have to be chained onto the call;
// a modifier called on its own line would have no effect.
Column integer(const char* n) {
  return Column::integer(n);
}
Column text(const char* n) {
  return Column::text(n);
}
// Carries a default in both cases, so an insert may omit it and it is never NULL. A boolean that
// needs a third, unknown state is declared with Column::boolean(...).orNull() instead, as
// notify_override and crc_ok are.
Column flag(const char* n, bool byDefault) {
  return Column::boolean(n).withDefault(byDefault);
}
// Left out of an insert, the column holds an empty text and not NULL, so rows read it as a plain
// string instead of an optional one.
Column emptyText(const char* n) {
  return Column::text(n).withDefault(QString());
}
// A constraint text replaces the generated NULL, DEFAULT and CHECK parts, so NOT NULL has to be
// spelled out here. NOCASE folds the 26 ASCII letters and nothing else: in a unique key "Plain"
// collides with "PLAIN", but "Шаблон" and "шаблон" stay two values.
Column nocase(const char* n) {
  return Column::text(n).withConstraint("NOT NULL COLLATE NOCASE");
}
// The database itself accepts a text outside the list; the row reader is what rejects it, with a
// RowReadError for the row. Code that writes such a column through raw SQL must therefore use one
// of the listed names exactly.
Column choice(const char* n, const char* enumName, const QStringList& values) {
  return Column::enumeration(n, enumName, values);
}

}  // namespace tables_detail
}  // namespace

using namespace tables_detail;

// Neither name nor host is under a unique key, so two servers may share both; id alone tells them
// apart.
const TableDescriptor& serversTable() {
  // The columns marked secretValue() are left out of a change set's text form, so a new password
  // column needs the same mark. read_confirmations is plain text and not a choice, so an unknown
  // stored value does not make the row unreadable. areafix_dialect would get the field name
  // "areafixDialect" from its SQL name; named() replaces that while the column in the database
  // keeps its name. Defaults are wrapped in QString(...) to pick the text alternative of
  // ColumnDefault outright, since a bare literal is a pointer and pointers also convert to bool.
  static const TableDescriptor table(
      "servers", "ServerRow", "ServersCompanion",
      {key(),
       text("name"),
       choice("kind", "ServerKind", stored_names::serverKind()),
       emptyText("description"),
       flag("active", true),
       text("host"),
       integer("port").orNull(),
       choice("tls_mode", "TlsMode", stored_names::tlsMode()).withDefault(QString("auto")),
       text("tls_cert_sha256").orNull(),
       choice("address_family", "AddressFamilyPolicy", stored_names::addressFamilyPolicy())
           .withDefault(QString("auto")),
       text("username").orNull(),
       text("password").orNull().secretValue(),
       text("pkt_password").orNull().secretValue(),
       text("areafix_password").orNull().secretValue(),
       text("areafix_robot").orNull(),
       text("identity_json").orNull(),
       text("uplink").orNull(),
       text("areas_url").orNull(),
       text("default_charset").withDefault(QString("CP866")),
       emptyText("user_name"),
       emptyText("location"),
       integer("template_id").orNull(),
       text("push_json").orNull(),
       integer("keep_days").orNull(),
       integer("keep_count").orNull(),
       choice("schedule_mode", "ServerScheduleMode", stored_names::serverScheduleMode())
           .withDefault(QString("global")),
       integer("schedule_minutes").orNull(),
       choice("areafix_dialect", "TosserDialect", stored_names::tosserDialect())
           .withDefault(QString("auto"))
           .named("tosserDialect"),
       integer("uplink_product_code").orNull(),
       flag("pack_bundles", true),
       flag("answer_ping", false),
       flag("return_receipts", true),
       text("read_confirmations").withDefault(QString("ask"))});
  return table;
}

// The unique key combines server_id with a NOCASE name: one server cannot hold both "Test.Area"
// and "TEST.AREA", while another server may have its own. The empty braces before it stand for the
// primary key list, which has to be passed to reach the unique keys. notify_override is nullable
// without a default, so "not set" stays apart from false.
const TableDescriptor& groupsTable() {
  static const TableDescriptor table(
      "groups", "GroupRow", "GroupsCompanion",
      {key(), integer("server_id"), nocase("name"), emptyText("description"),
       choice("kind", "GroupKind", stored_names::groupKind()), flag("subscribed", true),
       flag("visible", true), integer("filter_id").orNull(), integer("keep_days_override").orNull(),
       integer("keep_count_override").orNull(), flag("purge_read", false),
       integer("purged_at").orNull(), Column::boolean("notify_override").orNull(),
       text("charset_override").orNull(), integer("template_id_override").orNull(),
       text("description_override").orNull(), integer("last_entered_msg_id").orNull()},
      {}, {{"server_id", "name"}});
  return table;
}

// No unique key covers msgid_origin and msgid_serial, so the table itself accepts two messages
// with the same pair. written_at is text and arrived_at an integer, so the two cannot be compared
// directly in SQL. to_name compares without regard to ASCII case, from_name with it.
// nntp_references starts as an empty JSON array, never NULL.
const TableDescriptor& messagesTable() {
  static const TableDescriptor table(
      "messages", "MessageRow", "MessagesCompanion",
      {key(),
       integer("group_id"),
       text("from_name"),
       text("from_ftn").orNull(),
       text("from_raw").orNull(),
       nocase("to_name"),
       text("to_ftn").orNull(),
       text("to_raw").orNull(),
       text("subject"),
       text("written_at").orNull(),
       integer("arrived_at"),
       text("msgid_origin").orNull(),
       text("msgid_serial").orNull(),
       text("reply_origin").orNull(),
       text("reply_serial").orNull(),
       text("nntp_message_id").orNull(),
       text("nntp_references").withDefault(QString("[]")),
       integer("article_number").orNull(),
       integer("attrs").withDefault(qint64(0)),
       integer("local_flags").withDefault(qint64(0)),
       choice("security", "SessionSecurity", stored_names::sessionSecurity()),
       flag("is_read", false),
       flag("is_starred", false),
       integer("score").withDefault(qint64(0)),
       choice("bad_mail_reason", "BadMailReason", stored_names::badMailReason()).orNull()});
  return table;
}

// message_id is the key and is not generated, so the writer has to supply it, and a second body
// for the same message is refused. body_raw is required, raw_bytes may be NULL.
const TableDescriptor& messageBodiesTable() {
  static const TableDescriptor table(
      "message_bodies", "MessageBodyRow", "MessageBodiesCompanion",
      {integer("message_id"), text("body_text"), text("body_codec"), Column::blob("body_raw"),
       text("body_warnings").withDefault(QString("[]")), text("ftn_json").orNull(),
       text("raw_header_lines").withDefault(QString("[]")), Column::blob("raw_bytes").orNull()},
      {"message_id"});
  return table;
}

// attrs has no default on purpose of meaning: NULL and 0 are read differently, NULL becoming 1 in
// the finished draft and 0 staying 0. Giving the column a default of 0 would change drafts that
// leave it unset.
const TableDescriptor& draftsTable() {
  static const TableDescriptor table(
      "drafts", "DraftRow", "DraftsCompanion",
      {key(), integer("server_id"), integer("group_id"), text("to_name"), text("to_ftn").orNull(),
       text("to_raw").orNull(), text("subject"), text("body"), integer("reply_to").orNull(),
       integer("saved_at").orNull(), flag("send_utf8", false), integer("forward_of").orNull(),
       text("reply_msg_id").orNull(), integer("attrs").orNull(), emptyText("flags"),
       integer("template_id").orNull(), flag("omit_signature", false),
       text("queued_json").orNull()});
  return table;
}

// Apart from the generated id, a row must name all its columns. Nothing is unique here, so one
// draft may list the same wire_name twice.
const TableDescriptor& draftFilesTable() {
  static const TableDescriptor table(
      "draft_files", "DraftFileRow", "DraftFilesCompanion",
      {key(), integer("draft_id"), text("wire_name"), text("stored_rel"), integer("size_bytes")});
  return table;
}

// direction and state are plain text, so the row reader accepts whatever they hold and the
// conversion to a message file decides: an unknown direction becomes inbound, an unknown state
// pending. Making them choices would turn such rows into read errors.
const TableDescriptor& messageFilesTable() {
  static const TableDescriptor table(
      "message_files", "MessageFileRow", "MessageFilesCompanion",
      {key(), integer("message_id"), text("direction"), text("wire_name"),
       text("stored_rel").orNull(), integer("size_bytes").withDefault(qint64(0)), text("state"),
       text("session_id").orNull(), integer("source_spool_id").orNull()});
  return table;
}

// direction and status are choices and make the row unreadable when they hold an unknown name,
// whereas kind is text and an unknown one just yields no kind. group_id is text in this table,
// unlike the integer group_id of messages and drafts, so do not join on it as if the types
// matched.
const TableDescriptor& spoolEntriesTable() {
  static const TableDescriptor table(
      "spool_entries", "SpoolEntryRow", "SpoolEntriesCompanion",
      {key(), integer("server_id"),
       choice("direction", "SpoolDirection", stored_names::spoolDirection()), text("filename"),
       integer("size_bytes"), integer("received_at"), integer("acked_at").orNull(),
       integer("tossed_at").orNull(), choice("status", "SpoolStatus", stored_names::spoolStatus()),
       text("diagnostics").orNull(), integer("toss_progress").withDefault(qint64(0)),
       text("session_id").orNull(), text("wire_name").orNull(), text("group_id").orNull(),
       text("kind").orNull()});
  return table;
}

// The three columns together form the key, so the same dupe_key may occur once per area of a
// server. area defaults to an empty text and not to NULL because SQLite treats NULLs in such a key
// as distinct, which would let repeated keys without an area pile up.
const TableDescriptor& dupeKeysTable() {
  static const TableDescriptor table(
      "dupe_keys", "DupeKeyRow", "DupeKeysCompanion",
      {integer("server_id"), text("area").withDefault(QString()), text("dupe_key"),
       integer("created_at").orNull(), flag("legacy_wildcard", false)},
      {"server_id", "area", "dupe_key"});
  return table;
}

// The unique key makes INSERT OR IGNORE usable as a claim: one changed row means the mark is new,
// none means it was there already.
const TableDescriptor& receiptMarksTable() {
  static const TableDescriptor table("receipt_marks", "ReceiptMarkRow", "ReceiptMarksCompanion",
                                     {key(), integer("server_id"), text("kind"), text("key")}, {},
                                     {{"server_id", "kind", "key"}});
  return table;
}

// One row exists per server, folder and uid, so a further change for the same message has to be
// merged into it, for instance by an upsert on those three columns. identity is not part of the
// key: rows that differ in it alone still collide. Both flags may be NULL, which is not the same
// as false.
const TableDescriptor& flagOpsTable() {
  static const TableDescriptor table(
      "flag_ops", "FlagOpRow", "FlagOpsCompanion",
      {key(), integer("server_id"), text("folder"), integer("uid"),
       Column::boolean("is_read").orNull(), Column::boolean("is_starred").orNull(),
       integer("queued_at"), text("identity").orNull()},
      {}, {{"server_id", "folder", "uid"}});
  return table;
}

// Names are unique without regard to ASCII case. Nothing in the table limits is_default to one
// row, so code that sets the mark has to clear it elsewhere itself.
const TableDescriptor& composeTemplatesTable() {
  static const TableDescriptor table(
      "compose_templates", "ComposeTemplateRow", "ComposeTemplatesCompanion",
      {key(), nocase("name"), emptyText("greeting"), emptyText("reply_greeting"),
       emptyText("quote_header"), emptyText("signature"), emptyText("origin"),
       flag("is_default", false)},
      {}, {{"name"}});
  return table;
}

// Two filters may share a name, and filter_json is stored as given, without a check by the table
// that it is JSON.
const TableDescriptor& savedFiltersTable() {
  static const TableDescriptor table("saved_filters", "SavedFilterRow", "SavedFiltersCompanion",
                                     {key(), text("name"), text("filter_json")});
  return table;
}

// At most one row per server. Everything but server_id is nullable or has a default, so an insert
// with the id alone is enough. transport_json starts as "{}" because the conversion to a sync
// state demands a JSON object and rejects an array or null.
const TableDescriptor& syncStatesTable() {
  static const TableDescriptor table(
      "sync_states", "SyncStateRow", "SyncStatesCompanion",
      {integer("server_id"), integer("last_sync_at").orNull(),
       Column::boolean("last_sync_ok").orNull(), integer("last_attempt_at").orNull(),
       integer("last_success_at").orNull(),
       choice("last_auth", "AuthMechanism", stored_names::authMechanism()).orNull(),
       choice("last_failure_kind", "SyncFailureKind", stored_names::syncFailureKind()).orNull(),
       choice("last_failure_phase", "SyncPhase", stored_names::syncPhase()).orNull(),
       text("last_failure_detail").orNull(), text("last_failure_waiting_for").orNull(),
       integer("last_warning_count").orNull(), text("last_warning").orNull(),
       text("transport_json").withDefault(QString("{}"))},
      {"server_id"});
  return table;
}

// ftn_address and email are neither required nor unique, so several entries may carry the same
// address. route_flavor has no default.
const TableDescriptor& addressBookEntriesTable() {
  static const TableDescriptor table(
      "address_book_entries", "AddressBookRow", "AddressBookEntriesCompanion",
      {key(), text("name"), text("category").orNull(), text("ftn_address").orNull(),
       text("email").orNull(), text("binkp_host").orNull(),
       text("session_password").orNull().secretValue(),
       choice("route_flavor", "RouteFlavor", stored_names::routeFlavor()),
       flag("collected_from_traffic", false)});
  return table;
}

// The key is a text compared byte for byte, so "fidonet" and "FidoNet" would be two networks.
// aliases and zones hold JSON arrays and start as "[]"; the conversion fails on aliases that are
// not an array. installed_from uses a list of its own, which has "bundled" in addition to the
// names source_kind allows. crc_ok is nullable, so an unchecked file differs from a failed check.
const TableDescriptor& nodelistNetworksTable() {
  static const TableDescriptor table(
      "nodelist_networks", "NodelistNetworkRow", "NodelistNetworksCompanion",
      {text("domain"),
       text("display_name"),
       integer("default_zone"),
       flag("default_zone_explicit", false),
       text("charset").withDefault(QString("CP437")),
       text("aliases").withDefault(QString("[]")),
       flag("accept_crc_mismatch", false),
       flag("enabled", true),
       choice("source_kind", "NodelistSourceKind", stored_names::nodelistSourceKind()),
       text("source_url").orNull(),
       flag("auto_update", true),
       text("current_file").orNull(),
       text("display_filename").orNull(),
       integer("issue_year").orNull(),
       integer("issue_day").orNull(),
       text("issue_date").orNull(),
       flag("issue_unverified", false),
       flag("issue_baseline_reset", false),
       integer("declared_crc").orNull(),
       Column::boolean("crc_ok").orNull(),
       integer("entry_count").withDefault(qint64(0)),
       integer("problem_count").withDefault(qint64(0)),
       text("zones").withDefault(QString("[]")),
       text("etag").orNull(),
       text("sha256").orNull(),
       integer("size").orNull(),
       choice("installed_from", "NodelistInstalledFrom", stored_names::nodelistInstalledFrom())
           .orNull(),
       integer("last_attempt_at").orNull(),
       integer("last_check_at").orNull(),
       integer("last_success_at").orNull(),
       integer("failure_count").withDefault(qint64(0)),
       text("last_error").orNull(),
       integer("generation").withDefault(qint64(0))},
      {"domain"});
  return table;
}

// The zero defaults let a row start from its group_id alone and then be counted up.
const TableDescriptor& groupMessageCountsTable() {
  static const TableDescriptor table("group_message_counts", "GroupMessageCountRow",
                                     "GroupMessageCountsCompanion",
                                     {integer("group_id"), integer("total").withDefault(qint64(0)),
                                      integer("unread").withDefault(qint64(0))},
                                     {"group_id"});
  return table;
}

// message_id is not unique here, so a message may stand in several rows, told apart by their own
// id.
const TableDescriptor& fullTextChangesTable() {
  static const TableDescriptor table("full_text_changes", "FullTextChangeRow",
                                     "FullTextChangesCompanion", {key(), integer("message_id")});
  return table;
}

// The id is a plain key column and not generated, so the writer must name it; a second row under
// the same id is refused.
const TableDescriptor& fullTextStateTable() {
  static const TableDescriptor table("full_text_state", "FullTextStateRow",
                                     "FullTextStatesCompanion", {integer("id"), text("token")},
                                     {"id"});
  return table;
}

}  // namespace lw
