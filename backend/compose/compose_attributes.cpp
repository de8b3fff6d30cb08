/*
 * Keeps the table of attribute switches and the rules for reading and turning them. A row's bit
 * decides where its state lives: a nonzero bit is looked up in the attribute word, a zero bit
 * sends the row to its token in the flag set. The rows hold functions instead of texts, so a label
 * is fetched from whichever localization the caller passes in.
 */
#include "backend/compose/compose_attributes.h"

#include <QStringList>
#include <algorithm>

#include "backend/l10n/app_localizations.h"
#include "core/model/attr_word.h"

namespace lw {

const QList<AttributeChoice>& attributeChoices() {
  using L = AppLocalizations;
  using S = AttributeSection;
  // Built on the first call and kept for the life of the process, so callers may hold the returned
  // reference. The lambdas capture nothing, which is what lets them convert to the plain function
  // pointers of a row.
  static const QList<AttributeChoice> choices{
      {u"private"_qs,
       AttrWord::kPrivate,
       {},
       S::main,
       [](const L& t) { return t.attrPrivate(); },
       [](const L& t) { return t.attrPrivateHint(); }},
      {u"crash"_qs,
       AttrWord::kCrash,
       {},
       S::main,
       [](const L& t) { return t.attrCrash(); },
       [](const L& t) { return t.attrCrashHint(); }},
      {u"hold"_qs,
       AttrWord::kHold,
       {},
       S::main,
       [](const L& t) { return t.attrHold(); },
       [](const L& t) { return t.attrHoldHint(); }},
      {u"direct"_qs, 0, u"DIR"_qs, S::main, [](const L& t) { return t.attrDirect(); },
       [](const L& t) { return t.attrDirectHint(); }},
      {u"immediate"_qs, 0, u"IMM"_qs, S::main, [](const L& t) { return t.attrImmediate(); },
       [](const L& t) { return t.attrImmediateHint(); }},
      {u"kill-sent"_qs,
       AttrWord::kKillSent,
       {},
       S::main,
       [](const L& t) { return t.attrKillSent(); },
       [](const L& t) { return t.attrKillSentHint(); }},
      {u"return-receipt"_qs,
       AttrWord::kReturnReceiptRequest,
       {},
       S::main,
       [](const L& t) { return t.attrReturnReceipt(); },
       [](const L& t) { return t.attrReturnReceiptHint(); }},
      {u"read-confirmation"_qs, 0, u"CFM"_qs, S::main,
       [](const L& t) { return t.attrReadConfirmation(); },
       [](const L& t) { return t.attrReadConfirmationHint(); }},
      {u"audit"_qs,
       AttrWord::kAuditRequest,
       {},
       S::advanced,
       [](const L& t) { return t.attrAudit(); },
       [](const L& t) { return t.attrAuditHint(); }},
      {u"file-request"_qs,
       AttrWord::kFileRequest,
       {},
       S::advanced,
       [](const L& t) { return t.attrFileRequest(); },
       [](const L& t) { return t.attrFileRequestHint(); }},
      {u"file-update-request"_qs,
       AttrWord::kFileUpdateRequest,
       {},
       S::advanced,
       [](const L& t) { return t.attrFileUpdateRequest(); },
       [](const L& t) { return t.attrFileUpdateRequestHint(); }},
  };
  return choices;
}

bool AttributeValues::isOn(const AttributeChoice& choice) const {
  return choice.bit != 0 ? (attrs & choice.bit) != 0 : flags.contains(choice.token);
}

// Works on a copy and touches only the row's own bit or token, apart from the coupled pair below;
// everything else is carried over.
AttributeValues AttributeValues::switched(const AttributeChoice& choice, bool on) const {
  AttributeValues next = *this;
  if (choice.bit == 0) {
    if (on) {
      next.flags.insert(choice.token);
    } else {
      next.flags.remove(choice.token);
    }
    return next;
  }
  next.attrs = AttrWord::withFlag(attrs, choice.bit, on);
  // The two request bits keep one rule: an update request implies a file request. From 0, turning
  // the update request on sets both bits, and turning the file request off then clears both.
  // Turning the update request off leaves the file request set.
  if (choice.bit == AttrWord::kFileUpdateRequest && on) {
    next.attrs = AttrWord::withFlag(next.attrs, AttrWord::kFileRequest, true);
  }
  if (choice.bit == AttrWord::kFileRequest && !on) {
    next.attrs = AttrWord::withFlag(next.attrs, AttrWord::kFileUpdateRequest, false);
  }
  return next;
}

std::optional<QString> attributesDescription(int attrs, const QSet<QString>& flags) {
  QStringList names(flags.begin(), flags.end());
  // A set has no order of its own: the wire form orders DIR, IMM, CFM first, the rest sorted.
  std::sort(names.begin(), names.end());
  const QString text = AttrWord::describeWith(attrs, FtnFlags::forWire(names));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace lw
