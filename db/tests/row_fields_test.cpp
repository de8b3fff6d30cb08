// Every typed row lists the fields of its table: the same SQL names, in the table's column order,
// so a change set built from a row writes each value into its own column; and every change-set
// type writes into its row's table.
#include <gtest/gtest.h>

#include "db/rows/address_book_row.h"
#include "db/rows/drafts_row.h"
#include "db/rows/groups_row.h"
#include "db/rows/messages_row.h"
#include "db/rows/nodelist_network_row.h"
#include "db/rows/servers_row.h"
#include "db/rows/spool_rows.h"
#include "db/rows/sync_state_row.h"
#include "db/rows/template_rows.h"
#include "db/tables.h"
#include "testing/qt_printers.h"

namespace row_fields_test_detail {

// The table is held by reference, so Row::table() has to return a descriptor that outlives the
// case.
struct RowCase {
  const char* row;
  QStringList fields;
  const lw::TableDescriptor& table;
};

// The name is passed by hand and serves only to label a failure; the fields and the table both
// come from the row type.
template <typename Row>
RowCase rowCase(const char* name) {
  return RowCase{name, Row::sqlNames(), Row::table()};
}

// Keeps the order in which the table lists its columns, since the comparison below goes position
// by position.
QStringList columnNames(const lw::TableDescriptor& table) {
  QStringList out;
  for (const lw::Column& c : table.columns()) out << c.sqlName;
  return out;
}

struct CompanionCase {
  const char* companion;
  lw::TableDescriptor written;       // the table its change sets write
  const lw::TableDescriptor& table;  // its row's table
};

// Builds an empty companion, so a change set must know its table even with no values set. That
// table is copied into the case because the companion is gone once the return statement ends.
// Unlike in rowCase, the name is itself checked later.
template <typename Companion, typename Row>
CompanionCase companionCase(const char* name) {
  return CompanionCase{name, Companion{}.toChangeSet().table(), Row::table()};
}

}  // namespace row_fields_test_detail

using namespace row_fields_test_detail;

TEST(RowFields, EveryRowListsItsTablesColumnsInOrder) {
  // A new table needs its row type added here and the count below raised with it.
  const QList<RowCase> cases{
      rowCase<lw::ServerRow>("ServerRow"),
      rowCase<lw::GroupRow>("GroupRow"),
      rowCase<lw::MessageRow>("MessageRow"),
      rowCase<lw::MessageBodyRow>("MessageBodyRow"),
      rowCase<lw::DraftRow>("DraftRow"),
      rowCase<lw::DraftFileRow>("DraftFileRow"),
      rowCase<lw::MessageFileRow>("MessageFileRow"),
      rowCase<lw::SpoolEntryRow>("SpoolEntryRow"),
      rowCase<lw::DupeKeyRow>("DupeKeyRow"),
      rowCase<lw::ReceiptMarkRow>("ReceiptMarkRow"),
      rowCase<lw::FlagOpRow>("FlagOpRow"),
      rowCase<lw::ComposeTemplateRow>("ComposeTemplateRow"),
      rowCase<lw::SavedFilterRow>("SavedFilterRow"),
      rowCase<lw::SyncStateRow>("SyncStateRow"),
      rowCase<lw::AddressBookRow>("AddressBookRow"),
      rowCase<lw::NodelistNetworkRow>("NodelistNetworkRow"),
  };
  // Collects distinct table names, so two row types that point at one table count once: sixteen
  // cases with one such pair would give 15 and fail.
  QSet<QString> tables;
  for (const RowCase& c : cases) {
    // The lists must agree in order as well as content: fields of id, name against columns of
    // name, id would fail.
    EXPECT_EQ(c.fields, columnNames(c.table))
        << c.row << " against " << c.table.sqlName().toStdString();
    tables.insert(c.table.sqlName());
  }
  EXPECT_EQ(tables.size(), 16) << "one row type for each declared table";
}

// A change set writes into its row's table, which names it in its refusals.
TEST(RowFields, EveryCompanionWritesItsRowsTable) {
  // Each entry pairs a companion with the row type it belongs to, companion first. The string must
  // spell the companion's type name exactly, without its namespace.
  const QList<CompanionCase> cases{
      companionCase<lw::ServersCompanion, lw::ServerRow>("ServersCompanion"),
      companionCase<lw::GroupsCompanion, lw::GroupRow>("GroupsCompanion"),
      companionCase<lw::MessagesCompanion, lw::MessageRow>("MessagesCompanion"),
      companionCase<lw::MessageBodiesCompanion, lw::MessageBodyRow>("MessageBodiesCompanion"),
      companionCase<lw::DraftsCompanion, lw::DraftRow>("DraftsCompanion"),
      companionCase<lw::DraftFilesCompanion, lw::DraftFileRow>("DraftFilesCompanion"),
      companionCase<lw::MessageFilesCompanion, lw::MessageFileRow>("MessageFilesCompanion"),
      companionCase<lw::SpoolEntriesCompanion, lw::SpoolEntryRow>("SpoolEntriesCompanion"),
      companionCase<lw::DupeKeysCompanion, lw::DupeKeyRow>("DupeKeysCompanion"),
      companionCase<lw::ReceiptMarksCompanion, lw::ReceiptMarkRow>("ReceiptMarksCompanion"),
      companionCase<lw::FlagOpsCompanion, lw::FlagOpRow>("FlagOpsCompanion"),
      companionCase<lw::ComposeTemplatesCompanion, lw::ComposeTemplateRow>(
          "ComposeTemplatesCompanion"),
      companionCase<lw::SavedFiltersCompanion, lw::SavedFilterRow>("SavedFiltersCompanion"),
      companionCase<lw::SyncStatesCompanion, lw::SyncStateRow>("SyncStatesCompanion"),
      companionCase<lw::AddressBookEntriesCompanion, lw::AddressBookRow>(
          "AddressBookEntriesCompanion"),
      companionCase<lw::NodelistNetworksCompanion, lw::NodelistNetworkRow>(
          "NodelistNetworksCompanion"),
  };
  for (const CompanionCase& c : cases) {
    // The left side comes from the change set and the right side from the row type, so a companion
    // built on another table's descriptor shows up here. They are compared by SQL name, as one of
    // them is a copy.
    EXPECT_EQ(c.written.sqlName(), c.table.sqlName()) << c.companion;
    // The table stores the companion's name as text, which the compiler can't check, so renaming a
    // companion means changing it there and in the list above.
    EXPECT_EQ(c.table.changeSetTypeName(), QString::fromLatin1(c.companion)) << c.companion;
  }
}
