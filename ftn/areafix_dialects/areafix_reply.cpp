/*
 * Turns reply classes into text and back, and prints and hashes parsed entries and results. The
 * switch in valueName holds the spelling, name puts the prefix before it, and the reverse lookup
 * compares with name, so both directions follow one spelling. The hashes cover the same fields
 * that equality compares.
 */
#include "ftn/areafix_dialects/areafix_reply.h"

#include <QHashFunctions>

namespace lw {

QString valueName(AreafixReplyClass replyClass) {
  switch (replyClass) {
    case AreafixReplyClass::help:
      return QStringLiteral("help");
    case AreafixReplyClass::list:
      return QStringLiteral("list");
    case AreafixReplyClass::query:
      return QStringLiteral("query");
    case AreafixReplyClass::unlinked:
      return QStringLiteral("unlinked");
    case AreafixReplyClass::add:
      return QStringLiteral("add");
    case AreafixReplyClass::remove:
      return QStringLiteral("remove");
    case AreafixReplyClass::rescan:
      return QStringLiteral("rescan");
    case AreafixReplyClass::unknown:
      break;
  }
  // Also reached by a value outside the enum, which no case matches.
  return QStringLiteral("unknown");
}

QString name(AreafixReplyClass replyClass) {
  return QStringLiteral("AreafixReplyClass.") + valueName(replyClass);
}

std::optional<AreafixReplyClass> areafixReplyClassFromName(QStringView text) {
  // A class added to the enum must be added to this list too, or its name no longer reads back.
  // The prefix is required: "AreafixReplyClass.add" gives add, plain "add" gives none.
  for (AreafixReplyClass c :
       {AreafixReplyClass::help, AreafixReplyClass::list, AreafixReplyClass::query,
        AreafixReplyClass::unlinked, AreafixReplyClass::add, AreafixReplyClass::remove,
        AreafixReplyClass::rescan, AreafixReplyClass::unknown}) {
    if (text == name(c)) return c;
  }
  return std::nullopt;
}

QString AreafixEntry::toString() const {
  QString s = QStringLiteral("AreafixEntry(") + _area + QStringLiteral(", ") + name(_status);
  if (!_detail.isEmpty()) s += QStringLiteral(", \"") + _detail + u'"';
  return s + u')';
}

size_t qHash(const AreafixEntry& entry, size_t seed) {
  return qHashMulti(seed, entry.area(), entry.detail(), static_cast<int>(entry.status()));
}

size_t qHash(const AreafixParseResult& result, size_t seed) {
  return qHashMulti(seed, result.entries(), result.errorLines(), result.claimedAreaCount(),
                    result.stoppedAtUplinkList(), result.emptyListing());
}

}  // namespace lw
