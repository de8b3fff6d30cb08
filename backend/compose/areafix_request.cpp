#include "backend/compose/areafix_request.h"

#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace areafix_request_detail {

constexpr int kMaxRescanCount = 1000000;

// "Invalid argument (<name>): <message>: <value>", the text of a rejected argument value.
ArgumentError invalidArgument(const QString& name, const QString& message, const QString& value) {
  return ArgumentError(QStringLiteral("Invalid argument (") + name + QStringLiteral("): ") +
                       message + QStringLiteral(": ") + value);
}

QString tagOf(const QString& tag) {
  return trimText(tag).toUpper();
}

}  // namespace areafix_request_detail
}  // namespace

std::optional<RescanRefusal> areafixRescanRefusal(TosserDialect dialect,
                                                  std::optional<int> productCode) {
  if (dialect != TosserDialect::auto_ || !productCode) return std::nullopt;
  if (*productCode == 272 || *productCode == 511) return RescanRefusal::bbbs;
  if (*productCode == 0x61) return RescanRefusal::gecho;
  return std::nullopt;
}

std::optional<TosserDialect> areafixRescanDialect(TosserDialect dialect,
                                                  std::optional<int> productCode) {
  if (dialect != TosserDialect::auto_) return dialect;
  if (areafixRescanRefusal(dialect, productCode)) return std::nullopt;
  switch (productCode.value_or(-1)) {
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

QStringList areafixRescanLines(TosserDialect dialect, const QStringList& tags,
                               std::optional<int> count) {
  using namespace areafix_request_detail;
  if (dialect == TosserDialect::auto_) {
    throw StateError(QStringLiteral("resolve() the dialect before rendering"));
  }
  if (count && (*count < 1 || *count > kMaxRescanCount)) {
    throw invalidArgument(QStringLiteral("count"), QStringLiteral("must be 1..1000000 messages"),
                          QString::number(*count));
  }
  const QString n = count ? QString::number(*count) : QString();
  QStringList out;
  switch (dialect) {
    case TosserDialect::dbridge:
      if (count) {
        throw invalidArgument(QStringLiteral("count"),
                              QStringLiteral("the D'Bridge %RESCAN form has no count cap — the "
                                             "returned amount is decided by the remote sysop"),
                              n);
      }
      out << QStringLiteral("%RESCAN");
      for (const QString& t : tags) out << tagOf(t);
      return out;
    case TosserDialect::fastecho:
      out << QStringLiteral("%RESCAN");
      if (count) out << QStringLiteral("%MSGS ") + n;
      for (const QString& t : tags) out << tagOf(t);
      return out;
    default:
      break;
  }
  for (const QString& raw : tags) {
    const QString t = tagOf(raw);
    switch (dialect) {
      case TosserDialect::hpt:
        out << QStringLiteral("%RESCAN ") + t + (count ? u' ' + n : QString());
        break;
      case TosserDialect::fsc0057:
        out << u'=' + t + (count ? QStringLiteral(",R=") + n : QStringLiteral(",R"));
        break;
      case TosserDialect::fmail:
        out << u'=' + t + (count ? QStringLiteral(" /R=") + n : QString());
        break;
      case TosserDialect::confmgr:
        out << u'=' + t + (count ? QStringLiteral(", R=") + n : QString());
        break;
      case TosserDialect::sbbsecho:
        out << QStringLiteral("%RESCAN ") + t + (count ? QStringLiteral(" R=") + n : QString());
        break;
      default:
        break;
    }
  }
  return out;
}

void checkAreafixArguments(const AreafixRequest& request) {
  using namespace areafix_request_detail;
  for (const QString& command : request.commands) {
    if (!trimLeft(command).startsWith(u'%')) {
      throw ArgumentError(QStringLiteral("Areafix meta-command must start with %: \"") + command +
                          u'"');
    }
  }
  if (request.rescanDialect == TosserDialect::auto_) {
    throw invalidArgument(QStringLiteral("rescanDialect"),
                          QStringLiteral("pass a resolved dialect (or null to resolve here)"),
                          enumName(*request.rescanDialect));
  }
  if ((request.rescanCount || request.rescanDialect) && request.rescan.isEmpty()) {
    throw ArgumentError(QStringLiteral("rescanCount/rescanDialect need at least one rescan tag"));
  }
}

QString areafixRefusalText(RescanRefusal refusal) {
  const QString why = refusal == RescanRefusal::gecho
                          ? QStringLiteral(
                                "GEcho, whose AreaMgr rescans only areas connected by "
                                "the same request")
                          : QStringLiteral("BBBS, whose BRoboCop has no rescan command");
  return why + QStringLiteral("; pick a tosser dialect explicitly to override");
}

QStringList areafixRequestLines(const AreafixRequest& request,
                                std::optional<TosserDialect> dialect) {
  using namespace areafix_request_detail;
  QStringList lines;
  for (const QString& t : request.subscribe) lines << u'+' + tagOf(t);
  for (const QString& t : request.unsubscribe) lines << u'-' + tagOf(t);
  for (const QString& c : request.commands) lines << trimText(c);
  if (!request.rescan.isEmpty()) {
    if (!dialect) throw StateError(QStringLiteral("resolve() the dialect before rendering"));
    lines << areafixRescanLines(*dialect, request.rescan, request.rescanCount);
  }
  if (lines.isEmpty())
    throw ArgumentError(QStringLiteral("queueAreafix needs at least one command"));
  return lines;
}

}  // namespace lw
