// Finding the other sections of a posted file among the stored messages of the open message's
// group and joining them. Reads storage only: summaries page by page, then bodies one at a time,
// nearest in time to the open message first, stopping once the posting is complete.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <variant>

#include "core/uue/uue_scan.h"

namespace lw {

class GroupRepository;
class MessageRepository;
class MessageSummary;

struct UueAssemblyComplete {
  QString fileName;
  QByteArray bytes;
  friend bool operator==(const UueAssemblyComplete&, const UueAssemblyComplete&) = default;
};

// Sections were found but the file is not complete; the reason is UueGroup::complete's.
struct UueAssemblyIncomplete {
  QString reason;
  friend bool operator==(const UueAssemblyIncomplete&, const UueAssemblyIncomplete&) = default;
};

// The joined bytes fail the whole-file footer; the detail is UueChecksumError's.
struct UueAssemblyCorrupt {
  QString detail;
  friend bool operator==(const UueAssemblyCorrupt&, const UueAssemblyCorrupt&) = default;
};

// No group, or no section with the part's key and kind was accepted.
struct UueAssemblyNotFound {
  friend bool operator==(const UueAssemblyNotFound&, const UueAssemblyNotFound&) = default;
};

using UueAssemblyOutcome = std::variant<UueAssemblyComplete, UueAssemblyIncomplete,
                                        UueAssemblyCorrupt, UueAssemblyNotFound>;

// `part` is the run on screen, `message` the open message holding it. The repositories must
// outlive the task. Storage failures and decoding failures other than a checksum mismatch reach
// the caller.
QCoro::Task<UueAssemblyOutcome> assembleUueFromGroup(GroupRepository& groups,
                                                     MessageRepository& messages, UuePart part,
                                                     MessageSummary message);

}  // namespace lw
