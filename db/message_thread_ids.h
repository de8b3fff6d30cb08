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

// Registers fido_thread_id and fido_thread_parent_id: the identity as TEXT, NULL for a row
// without one. References that are no JSON array of texts (which the store never writes) give a
// zero-length BLOB instead of failing the write: the summary of such a row fails to read, and so
// does its thread key (the reader reads the references again to fail as the summary does).
// Deterministic and innocuous, so the index may call them. Every SqlConnection does this when it
// opens.
void registerThreadIdFunctions(SqlConnection& connection);

}  // namespace lw
