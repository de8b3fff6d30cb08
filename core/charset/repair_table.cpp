/*
 * Finds the replacement text for a code point by binary search; a row points into a shared
 * character pool by offset and length, and the rows must stay sorted by ascending key.
 */
#include "core/charset/repair_table.h"

#include <algorithm>

namespace lw {

std::span<const RepairTableRow> repairTableRows() {
  return {repair_table_data::kRows, repair_table_data::kRowCount};
}

QStringView repairTableValue(const RepairTableRow& row) {
  return QStringView(repair_table_data::kPool + row.offset, row.length);
}

std::optional<QStringView> repairTableEntry(char32_t cp) {
  const auto rows = repairTableRows();
  const auto it =
      std::lower_bound(rows.begin(), rows.end(), cp,
                       [](const RepairTableRow& r, char32_t key) { return r.key < key; });
  if (it == rows.end() || it->key != cp) return std::nullopt;
  return repairTableValue(*it);
}

}  // namespace lw
