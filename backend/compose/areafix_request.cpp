/*
 * Renders a request to an areafix robot into message lines, in two stages. The argument checks
 * come first and throw on a malformed request without needing a server or a dialect; rendering
 * comes after, once the dialect is known. Rendering does not repeat the checks: a rescan count
 * without rescan tags, for one, would simply be ignored there.
 */
#include "backend/compose/areafix_request.h"

#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace areafix_request_detail {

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

void checkAreafixArguments(const AreafixRequest& request) {
  using namespace areafix_request_detail;
  // Only leading white space is forgiven, and rendering trims it off again: "  %HELP " passes here
  // and goes out as "%HELP".
  for (const QString& command : request.commands) {
    if (!trimLeft(command).startsWith(u'%')) {
      throw ArgumentError(QStringLiteral("Areafix meta-command must start with %: \"") + command +
                          u'"');
    }
  }
  // An absent dialect compares unequal to auto_ and passes, so the dereference below has a value.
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
    // Without rescan tags the dialect may stay unset. Rescan tags go to the renderer as given, not
    // through tagOf().
    if (!dialect) throw StateError(QStringLiteral("resolve() the dialect before rendering"));
    lines << renderRescanLines(*dialect, request.rescan, request.rescanCount);
  }
  // Tested on the finished lines, so a request of any one kind is enough.
  if (lines.isEmpty())
    throw ArgumentError(QStringLiteral("queueAreafix needs at least one command"));
  return lines;
}

}  // namespace lw
