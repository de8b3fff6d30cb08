/*
 * Decides whether a message comes from an areafix robot and turns the reply's text into a view
 * with one entry per area. The sender, subject and kludges select a dialect, the registry
 * classifies the reply, and the class decides between a command reading and a list reading. A
 * command reading joins the dialect's result with the generic one. The rows are then merged by
 * area, and descriptions are taken from what remains of a listing.
 */
#include "ftn/areafix_dialects/areafix_reply_view.h"

#include <QHashFunctions>
#include <QSet>

#include "core/text/text.h"
#include "ftn/areafix_dialects/areafix_dialect.h"

namespace lw {

namespace {
namespace areafix_reply_view_detail {

// Reads the body as a listing and looks for one row whose detail the dialect understands as a
// definite status. A verdict of unknown does not count.
bool hasVerdicts(const AreafixDialect& d, const QString& body) {
  const AreafixParseResult listing = d.parseListReply(body);
  for (const AreafixEntry& e : listing.entries()) {
    const auto s = d.verdictStatus(e.detail());
    if (s && *s != AreafixAreaStatus::unknown) return true;
  }
  return false;
}

QList<AreafixEntry> mergeByArea(const QList<AreafixEntry>& entries) {
  QList<AreafixEntry> out;
  QHash<QString, qsizetype> index;
  for (const AreafixEntry& e : entries) {
    const auto it = index.constFind(e.area());
    if (it == index.constEnd()) {
      // Holds the position in `out`, which stays valid because entries are only appended or
      // replaced in place.
      index.insert(e.area(), out.size());
      out << e;
      continue;
    }
    // A later row without a status adds nothing, so it cannot wipe out a status already found.
    if (e.status() == AreafixAreaStatus::unknown) continue;
    const AreafixEntry& earlier = out[*it];
    // The later status wins but the first non-empty detail stays: ("A", "Chat", available)
    // followed by ("A", "", subscribed) gives ("A", "Chat", subscribed).
    out[*it] = AreafixEntry(e.area(), earlier.detail().isEmpty() ? e.detail() : earlier.detail(),
                            e.status());
  }
  return out;
}

}  // namespace areafix_reply_view_detail
}  // namespace

size_t qHash(const AreafixReplyView& view, size_t seed) {
  size_t h = qHashMulti(seed, static_cast<int>(view.replyClass()), view.entries(),
                        view.otherLines(), view.emptyListing(), view.commandAnswer());
  // QMap iterates in key order, so equal maps feed the hash in the same sequence whatever order
  // they were filled in.
  for (auto it = view.descriptions().begin(); it != view.descriptions().end(); ++it)
    h = qHashMulti(h, it.key(), it.value());
  return h;
}

bool isAreafixSender(const QString& name) {
  return AreafixDialectRegistry::builtin().matchesBotName(name);
}

bool isAreafixReplyMessage(const QString& fromName, bool inEchoGroup, const QString& subject) {
  if (isAreafixSender(fromName)) return true;
  // In an echo group a subject that matches a robot's name proves nothing; there only the sender
  // counts.
  if (inEchoGroup) return false;
  return isAreafixSender(subject);
}

AreafixParseResult parseAreafixCommandResult(const AreafixDialect& dialect,
                                             const AreafixDialect& generic, const QString& body) {
  const AreafixParseResult base = generic.parseCommandReply(body);
  // Compares addresses: when the generic dialect itself was resolved, there is no second reading
  // to merge.
  if (&dialect == &generic) return base;
  const AreafixParseResult own = dialect.parseCommandReply(body);
  if (own.entries().isEmpty() && own.errorLines().isEmpty()) return base;

  QSet<QString> areas;
  for (const AreafixEntry& e : own.entries()) areas.insert(e.area());
  QList<AreafixEntry> entries = own.entries();
  const AreafixParseResult listing = generic.parseListReply(body);
  for (const AreafixEntry& e : listing.entries()) {
    // The dialect's own reading of an area has priority; the generic listing only fills in areas
    // it did not name.
    if (areas.contains(e.area())) continue;
    const auto s = generic.verdictStatus(e.detail());
    if (!s || *s == AreafixAreaStatus::unknown) continue;
    // The detail was the verdict itself, now held by the status, so it is not passed on as text.
    entries << AreafixEntry(e.area(), {}, *s);
    areas.insert(e.area());
  }
  QStringList errors = own.errorLines();
  for (const QString& line : base.errorLines()) {
    if (!own.errorLines().contains(line)) errors << line;
  }
  return AreafixParseResult(entries, errors, own.claimedAreaCount(), own.stoppedAtUplinkList(),
                            own.emptyListing() || base.emptyListing());
}

AreafixReplyView parseAreafixReply(const QString& body,
                                   const std::optional<AreafixReplyKludges>& extras,
                                   const QString& fromName, const QString& subject,
                                   std::optional<quint32> productCode) {
  using namespace areafix_reply_view_detail;
  const AreafixDialectRegistry& registry = AreafixDialectRegistry::builtin();
  const AreafixReplyKludges k = extras.value_or(AreafixReplyKludges{});
  const AreafixReplyIdentity identity(fromName, subject, k.pid, k.tid, k.via, k.tearline,
                                      AreafixReplyIdentity::codesFrom(productCode));
  const AreafixDialect& dialect = registry.resolve(identity);
  const AreafixDialect& generic = registry.generic();
  const AreafixReplyClass replyClass = registry.classifyReply(dialect, subject, body);

  bool command = replyClass == AreafixReplyClass::add || replyClass == AreafixReplyClass::remove;
  AreafixParseResult result = command ? parseAreafixCommandResult(dialect, generic, body)
                                      : dialect.parseListReply(body, replyClass);
  // An answer that mixes added and removed areas has no single class. Rows with verdicts reveal
  // it, and it is read again as a command reply while the class stays unknown.
  if (replyClass == AreafixReplyClass::unknown &&
      (hasVerdicts(generic, body) || hasVerdicts(dialect, body))) {
    result = parseAreafixCommandResult(dialect, generic, body);
    command = true;
  }
  // An explicit empty list is needed, since copyWith keeps the old entries when given none. Error
  // lines survive.
  if (replyClass == AreafixReplyClass::help) result = result.copyWith(QList<AreafixEntry>());

  const QList<AreafixEntry> entries = mergeByArea(result.entries());
  QMap<QString, QString> descriptions;
  const bool describes =
      !command &&
      (replyClass == AreafixReplyClass::list || replyClass == AreafixReplyClass::query ||
       replyClass == AreafixReplyClass::unlinked || replyClass == AreafixReplyClass::unknown);
  if (describes) {
    for (const AreafixEntry& e : entries) {
      const QString d = trimText(e.detail());
      // A detail that either dialect reads as a verdict is a status, not a description.
      if (d.isEmpty() || dialect.verdictStatus(e.detail()) || generic.verdictStatus(e.detail()))
        continue;
      descriptions.insert(e.area(), d);
    }
  }
  return AreafixReplyView(replyClass, entries, result.errorLines(), descriptions,
                          result.emptyListing(), command);
}

}  // namespace lw
