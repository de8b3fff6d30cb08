// The declarations of the database's ordinary tables: columns in order, keys, stored enumeration
// names, and the row and change-set type names. Each descriptor is made once and shared.
#pragma once

#include <QStringList>

#include "db/table.h"

namespace lw {

// Stored names of the enumerations that table columns hold, in declaration order.
namespace stored_names {
const QStringList& serverKind();
const QStringList& tlsMode();
const QStringList& addressFamilyPolicy();
const QStringList& serverScheduleMode();
const QStringList& tosserDialect();
const QStringList& readConfirmationMode();  // a plain text column, read leniently
const QStringList& groupKind();
const QStringList& sessionSecurity();
const QStringList& badMailReason();
const QStringList& spoolDirection();
const QStringList& spoolStatus();
const QStringList& spoolFileKind();  // a plain text column, read leniently
const QStringList& authMechanism();
const QStringList& syncFailureKind();
const QStringList& syncPhase();
const QStringList& nodelistSourceKind();
const QStringList& nodelistInstalledFrom();
const QStringList& routeFlavor();
}  // namespace stored_names

const TableDescriptor& serversTable();
const TableDescriptor& groupsTable();
const TableDescriptor& messagesTable();
const TableDescriptor& messageBodiesTable();
const TableDescriptor& draftsTable();
const TableDescriptor& draftFilesTable();
const TableDescriptor& messageFilesTable();
const TableDescriptor& spoolEntriesTable();
const TableDescriptor& dupeKeysTable();
const TableDescriptor& receiptMarksTable();
const TableDescriptor& flagOpsTable();
const TableDescriptor& composeTemplatesTable();
const TableDescriptor& savedFiltersTable();
const TableDescriptor& syncStatesTable();
const TableDescriptor& addressBookEntriesTable();
const TableDescriptor& nodelistNetworksTable();
// Each group's message total and unread count, kept by triggers on messages (never written by
// the program itself), so that lists and counts read one row instead of counting the group.
const TableDescriptor& groupMessageCountsTable();
// The deletions of messages and bodies, and the bodies stored for messages committed before,
// that the full-text index file has still to follow (db/full_text_index.h); triggers fill it.
const TableDescriptor& fullTextChangesTable();
// One row: the token that ties the full-text index file to this database file.
const TableDescriptor& fullTextStateTable();

}  // namespace lw
