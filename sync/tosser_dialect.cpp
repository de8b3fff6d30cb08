/*
 * Turns the product code of an uplink into the spelling of a rescan request. Callers resolve a
 * dialect first; that step consults the refusal table and then its own product table. The result
 * goes to the count check and to the renderer, which both throw StateError on auto_, so the order
 * matters. No state is kept between calls.
 */
#include "sync/tosser_dialect.h"

#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace tosser_dialect_detail {

ArgumentError countError(const QString& why) {
  return ArgumentError(QStringLiteral("Invalid argument (count): ") + why);
}

}  // namespace tosser_dialect_detail
}  // namespace

std::optional<RescanRefusal> rescanRefusal(TosserDialect dialect,
                                           std::optional<int> uplinkProductCode) {
  // An explicit dialect is not refused, even if the product code is one of those listed below.
  if (dialect != TosserDialect::auto_ || !uplinkProductCode) return std::nullopt;
  switch (*uplinkProductCode) {
    case 0x110:
    case 0x1FF:
      return RescanRefusal::bbbs;
    case 0x61:
      return RescanRefusal::gecho;
    default:
      return std::nullopt;
  }
}

std::optional<TosserDialect> resolveTosserDialect(TosserDialect dialect,
                                                  std::optional<int> uplinkProductCode) {
  if (dialect != TosserDialect::auto_) return dialect;
  // Must run before the table, which has no entry for the refusing codes: 0x61 would fall to the
  // default and be answered as hpt.
  if (rescanRefusal(dialect, uplinkProductCode)) return std::nullopt;
  // -1 matches no case, so a missing code takes the hpt default just as an unknown one does.
  switch (uplinkProductCode.value_or(-1)) {
    case 0x1A:
    case 0xA4:
      return TosserDialect::dbridge;
    case 0x81:
      return TosserDialect::fmail;
    case 0xAF:
      return TosserDialect::fastecho;
    case 0x12FF:
      return TosserDialect::sbbsecho;
    case 0xFEFE:
      return TosserDialect::confmgr;
    default:
      return TosserDialect::hpt;
  }
}

bool supportsRescanCount(TosserDialect dialect) {
  if (dialect == TosserDialect::auto_)
    throw StateError(QStringLiteral("resolve() the dialect before asking"));
  return dialect != TosserDialect::dbridge;
}

QStringList renderRescanLines(TosserDialect dialect, const QStringList& tags,
                              std::optional<int> count) {
  using tosser_dialect_detail::countError;
  // Checked ahead of the dialect, so a count of 0 with auto_ raises ArgumentError, not StateError.
  // The message spells the limit out and has to change together with maxRescanCount.
  if (count && (*count < 1 || *count > maxRescanCount))
    throw countError(QStringLiteral("must be 1..1000000 messages"));
  if (dialect == TosserDialect::auto_)
    throw StateError(QStringLiteral("resolve() the dialect before rendering"));
  if (dialect == TosserDialect::dbridge && count)
    throw countError(
        QStringLiteral("the D'Bridge %RESCAN form has no count cap — the returned "
                       "amount is decided by the remote sysop"));
  QStringList upper;
  for (const QString& tag : tags) upper << tag.trimmed().toUpper();
  const QString n = count ? QString::number(*count) : QString();
  QStringList lines;
  // One heading serves the whole list: fastecho with tags a, b and count 50 gives "%RESCAN",
  // "%MSGS 50", "A", "B". An empty tag list still yields the heading, while the loop below yields
  // nothing.
  if (dialect == TosserDialect::dbridge || dialect == TosserDialect::fastecho) {
    lines << QStringLiteral("%RESCAN");
    if (count) lines << QStringLiteral("%MSGS ") + n;
    return lines + upper;
  }
  for (const QString& tag : upper) {
    switch (dialect) {
      case TosserDialect::hpt:
        lines << QStringLiteral("%RESCAN ") + tag + (count ? u' ' + n : QString());
        break;
      case TosserDialect::fsc0057:
        // Without a count the bare ",R" stays, so tag X gives "=X,R", or "=X,R=50" with one; fmail
        // and confmgr shorten to "=X".
        lines << u'=' + tag + (count ? QStringLiteral(",R=") + n : QStringLiteral(",R"));
        break;
      case TosserDialect::fmail:
        lines << u'=' + tag + (count ? QStringLiteral(" /R=") + n : QString());
        break;
      case TosserDialect::confmgr:
        lines << u'=' + tag + (count ? QStringLiteral(", R=") + n : QString());
        break;
      case TosserDialect::sbbsecho:
        lines << QStringLiteral("%RESCAN ") + tag + (count ? QStringLiteral(" R=") + n : QString());
        break;
      default:
        break;
    }
  }
  return lines;
}

}  // namespace lw
