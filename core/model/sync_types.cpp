/*
 * Builds the text and hash of a sync failure and guards the one rule of a sync state: its
 * transport data is a JSON object. A new state, including one made by copyWith, passes through the
 * checking constructor; copies and moves take over a checked value.
 */
#include "core/model/sync_types.h"

#include "core/runtime/errors.h"

namespace lw {

QString SyncFailure::toString() const {
  QString out =
      QStringLiteral("SyncFailure(") + enumName(_kind) + QStringLiteral(", ") + enumName(_phase);
  // Without a wait the text reads "SyncFailure(storage, receiving: disk full)".
  if (_waitingFor) out += QStringLiteral(", waiting for ") + *_waitingFor;
  return out + QStringLiteral(": ") + _detail + u')';
}

// Covers the fields operator== compares, so equal failures hash alike.
size_t qHash(const SyncFailure& value, size_t seed) {
  size_t h = qHashMulti(seed, int(value.kind()), int(value.phase()), value.detail());
  return value.waitingFor() ? qHash(*value.waitingFor(), h) : h;
}

SyncState::SyncState(Fields f) : _f(std::move(f)) {
  // Tests the member, since f has been moved from.
  if (!_f.transportData.isObject()) {
    throw ArgumentError(QStringLiteral("Sync transport data must be a JSON object, not ") +
                        jsonKindName(_f.transportData));
  }
}

SyncState::SyncState(const SyncState& other) = default;
SyncState::SyncState(SyncState&& other) noexcept = default;
SyncState& SyncState::operator=(const SyncState& other) = default;
SyncState& SyncState::operator=(SyncState&& other) noexcept = default;
SyncState::~SyncState() = default;

// Built once, on first use; callers share the reference.
const SyncState& SyncState::neverSynced() {
  static const SyncState state{Fields{}};
  return state;
}

SyncState SyncState::copyWith(std::optional<SharedJson> transportData) const {
  Fields f = _f;
  // Absent transportData keeps the present one.
  if (transportData) f.transportData = std::move(*transportData);
  return SyncState(std::move(f));
}

}  // namespace lw
