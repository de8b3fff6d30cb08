// The thread identities of a message row as SQL computes them, so that an index can hold them
// beside the group, id, read state and date key: a thread view then reads its keys from that
// index alone. Each is the UTF-8 of messageThreadId / messageThreadParentId of the row's summary
// (core/search/threading.h), well-formed, so two identities are equal exactly when their bytes
// are.
#pragma once

#include <QString>

namespace lw {

class SqlConnection;

// fido_thread_id(msgid_origin, msgid_serial, nntp_message_id) as the index has it.
QString messageThreadIdSql();
// fido_thread_parent_id(reply_origin, reply_serial, nntp_references) as the index has it.
QString messageThreadParentIdSql();

// The same identities as numbers, for an index whose entries must be small: the first eight bytes
// of the BLAKE2b digest of each identity's text (NULL for none; the zero-length BLOB of unreadable
// references as for the text). Two identities of a group's messages hash alike only when their
// texts are equal, but for a chance of about one in 10^7 for a group of a million messages.
// fido_thread_hash(msgid_origin, msgid_serial, nntp_message_id).
QString messageThreadHashSql();
// fido_thread_parent_hash(reply_origin, reply_serial, nntp_references).
QString messageThreadParentHashSql();

// Registers fido_thread_id and fido_thread_parent_id, and their hash forms: the identity as TEXT, NULL for a row
// without one. References that are no JSON array of texts (which the store never writes) give a
// zero-length BLOB instead of failing the write: the summary of such a row fails to read, and so
// does its thread key (the reader reads the references again to fail as the summary does).
// Deterministic and innocuous, so the index may call them. Every SqlConnection does this when it
// opens.
void registerThreadIdFunctions(SqlConnection& connection);

}  // namespace lw
