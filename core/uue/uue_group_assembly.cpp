/*
 * Collects the stored sections of one posted file and joins them. Summaries of the open message's
 * group are read in pages and filtered by date and, for subject-keyed parts, by subject; the
 * survivors are ordered by distance in time. Their bodies are then scanned one after another, and
 * matching parts go into a single assembler until the chosen posting is complete. That posting's
 * state decides which outcome the coroutine returns.
 */
#include "core/uue/uue_group_assembly.h"

#include <algorithm>

#include "core/ports/repositories.h"
#include "core/uue/uue_assembler.h"

namespace lw {

namespace {
namespace uue_group_assembly_detail {

constexpr int kPageSize = 500;
constexpr int kMaxListed = 20000;
// Fourteen days: 14 * 86400 seconds, applied to either side of the open message's date.
constexpr qint64 kWindowSeconds = 1209600;
constexpr int kMaxScanned = 2000;

std::optional<QDateTime> writtenUtc(const MessageSummary& summary) {
  if (!summary.writtenAt()) return std::nullopt;
  return summary.writtenAt()->asUtc();
}

// The posting the open message belongs to, else a complete one, else the first.
std::optional<UueGroup> chooseGroup(const UueAssembler& assembler, const UuePart& part,
                                    qint64 openId) {
  QList<UueGroup> candidates;
  for (const UueGroup& g : assembler.groups()) {
    if (g.key() == part.key && g.kind() == part.kind) candidates.append(g);
  }
  if (candidates.isEmpty()) return std::nullopt;
  // The group holding the open message wins even while incomplete, so a complete group under the
  // same key does not end the caller's scan before this one has its sections.
  for (const UueGroup& g : candidates) {
    for (const UueHeldSection& held : g.held()) {
      if (held.origin.messageId == openId) return g;
    }
  }
  for (const UueGroup& g : candidates) {
    if (g.complete().first) return g;
  }
  return candidates.first();
}

}  // namespace uue_group_assembly_detail
}  // namespace

// Part and message are taken by value because they must survive in the coroutine frame across the
// suspensions; the filter below refers to part by reference.
QCoro::Task<UueAssemblyOutcome> assembleUueFromGroup(GroupRepository& groups,
                                                     MessageRepository& messages, UuePart part,
                                                     MessageSummary message) {
  using namespace uue_group_assembly_detail;
  std::optional<Group> group;
  {
    auto loading = groups.getById(message.groupId());
    group = co_await loading;
  }
  if (!group) co_return UueAssemblyOutcome(UueAssemblyNotFound{});

  // The window and the subject filter apply while the pages are read, so that the cap counts
  // the summaries that can matter and a recent posting in a large group is still seen.
  const std::optional<QDateTime> anchor = writtenUtc(message);
  // A message is dropped only on evidence: when either date is missing the window test is passed,
  // and part kinds other than subject are left for the body scan to decide.
  auto keep = [&](const MessageSummary& s) {
    if (anchor) {
      const auto written = writtenUtc(s);
      if (written && std::abs(anchor->secsTo(*written)) > kWindowSeconds) return false;
    }
    if (part.kind == UueGroupKind::subject) {
      const auto counter = parseUueSubjectCounter(s.subject());
      if (!counter || counter->key != part.key) return false;
    }
    return true;
  };
  QList<MessageSummary> kept;
  std::optional<QString> cursor;
  for (;;) {
    auto paging = messages.getPage(group->id(), kPageSize, MessageOrder::byArrival, cursor, false);
    Page<MessageSummary> page = co_await paging;
    for (const MessageSummary& s : page.items) {
      if (keep(s)) kept.append(s);
    }
    cursor = page.nextCursor;
    if (!cursor || kept.size() >= kMaxListed) break;
  }

  if (anchor) {
    auto distance = [&](const MessageSummary& s) -> std::optional<qint64> {
      const auto written = writtenUtc(s);
      if (!written) return std::nullopt;
      return std::abs(anchor->msecsTo(*written));
    };
    QList<std::pair<std::optional<qint64>, MessageSummary>> keyed;
    keyed.reserve(kept.size());
    for (const MessageSummary& s : kept) keyed.append({distance(s), s});
    // Dated messages come first, nearest leading, and undated ones last; equal distances keep
    // their listed order. Distances of 5000, none and 200 ms become 200, 5000, none.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
      return a.first && *a.first < *b.first;
    });
    kept.clear();
    for (const auto& [d, s] : keyed) kept.append(s);
  }
  // When the open message is dated, cutting after the sort means the messages farthest in time are
  // the ones given up.
  if (kept.size() > kMaxScanned) kept = kept.mid(0, kMaxScanned);

  UueAssembler assembler;
  const QString server = QStringLiteral("server:") + QString::number(group->serverId());
  for (const MessageSummary& s : kept) {
    std::optional<MessageBody> body;
    {
      auto reading = messages.getBody(s.id());
      body = co_await reading;
    }
    if (!body) continue;
    UueScanInput input;
    input.subject = s.subject();
    // The scanner breaks lines at LF alone, so CRLF and lone CR must be converted first.
    input.body = normalizeWireNewlines(body->body().text());
    if (body->extras())
      input.splitKludge = body->extras()->kludge(QStringLiteral("SPLIT")).value_or(QString());
    const UueOrigin origin{s.id(), server, group->name(), writtenUtc(s)};
    bool accepted = false;
    for (const UuePart& found : scanUue(input)) {
      if (found.key == part.key && found.kind == part.kind && assembler.add(found, origin))
        accepted = true;
    }
    // Completeness can only change when a part was added, so other bodies skip this check.
    if (accepted) {
      const auto chosen = chooseGroup(assembler, part, message.id());
      if (chosen && chosen->complete().first) break;
    }
  }

  const auto chosen = chooseGroup(assembler, part, message.id());
  if (!chosen) co_return UueAssemblyOutcome(UueAssemblyNotFound{});
  const auto [done, reason] = chosen->complete();
  if (!done) co_return UueAssemblyOutcome(UueAssemblyIncomplete{reason});
  try {
    UueDecodeResult decoded = chosen->decodeBytes();
    co_return UueAssemblyOutcome(UueAssemblyComplete{chosen->fileName(), decoded.bytes});
  } catch (const UueChecksumError& mismatch) {
    co_return UueAssemblyOutcome(UueAssemblyCorrupt{mismatch.detail()});
  }
}

}  // namespace lw
