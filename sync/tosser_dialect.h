// The tosser product of a server's uplink as far as areafix rescans care: which dialect a
// product code means, whether the uplink refuses rescans, and how a rescan request is spelled.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "core/model/sync_types.h"
#include "core/runtime/enum_names.h"

namespace lw {

// Products that answer no rescan request at all.
enum class RescanRefusal { gecho, bbbs };

template <>
struct EnumInfo<RescanRefusal> {
  static constexpr const char* typeName = "RescanRefusal";
  static constexpr std::array<const char*, 2> names = {"gecho", "bbbs"};
};

// The largest message count a rescan may ask for.
inline constexpr int maxRescanCount = 1000000;

// For `auto_` only: the refusal of the uplink's product (codes 272 and 511 are BBBS, 97 is
// GEcho); none for every other code and every explicit dialect.
std::optional<RescanRefusal> rescanRefusal(TosserDialect dialect,
                                           std::optional<int> uplinkProductCode);

// The dialect to speak: an explicit one answers itself; `auto_` goes by the product code (HPT
// for any code it does not know, and for none) and answers none for a product that refuses.
std::optional<TosserDialect> resolveTosserDialect(TosserDialect dialect,
                                                  std::optional<int> uplinkProductCode);

// Whether a rescan may carry a message count: all resolved dialects but D'Bridge. A StateError
// "resolve() the dialect before asking" for `auto_`.
bool supportsRescanCount(TosserDialect dialect);

// The request lines for the areafix robot, one per tag (trimmed and upper-cased) unless the
// dialect heads them with "%RESCAN". ArgumentError on "count" for a count outside
// 1..maxRescanCount and for a count in D'Bridge; StateError for `auto_`.
QStringList renderRescanLines(TosserDialect dialect, const QStringList& tags,
                              std::optional<int> count = std::nullopt);

}  // namespace lw
