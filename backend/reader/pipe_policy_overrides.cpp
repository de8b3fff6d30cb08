/*
 * Keeps one pipe-code choice per message, where a missing entry means that the message follows the
 * setting, and bumps the revision only on a real change.
 */
#include "backend/reader/pipe_policy_overrides.h"

namespace lw {

PipePolicy PipePolicyOverrides::policyFor(qint64 messageId, bool ansiArt) const {
  if (const auto it = _choices.constFind(messageId); it != _choices.cend()) return *it;
  return ansiArt ? PipePolicy::auto_ : PipePolicy::never;
}

std::optional<PipePolicy> PipePolicyOverrides::operator[](qint64 messageId) const {
  if (const auto it = _choices.constFind(messageId); it != _choices.cend()) return *it;
  return std::nullopt;
}

void PipePolicyOverrides::set(qint64 messageId, std::optional<PipePolicy> policy) {
  if ((*this)[messageId] == policy) return;
  if (policy)
    _choices.insert(messageId, *policy);
  else
    _choices.remove(messageId);
  // Listeners run inside bump, so the new choice must already be in place.
  _revision.bump();
}

}  // namespace lw
