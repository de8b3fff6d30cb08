// The user's choice, per message, of how pipe colour codes are shown: one object for the running
// program, kept in memory only (a restart forgets every choice). The message display and the
// compose service (when it quotes) read it through policyFor.
#pragma once

#include <QHash>
#include <optional>

#include "backend/reader/observable_counter.h"
#include "core/render/pipe_colours.h"

namespace lw {

class PipePolicyOverrides {
 public:
  // The message's own choice when there is one; otherwise auto with the ANSI-art setting on and
  // never with it off.
  PipePolicy policyFor(qint64 messageId, bool ansiArt) const;
  // The message's own choice, or none.
  std::optional<PipePolicy> operator[](qint64 messageId) const;
  // Stores the choice (none removes it). Setting what is already held (none included) changes
  // nothing and leaves the revision alone; any other call increases the revision by 1. A choice
  // equal to the default is stored all the same, so it no longer follows the setting.
  void set(qint64 messageId, std::optional<PipePolicy> policy);

  // Grows by 1 with every change of the choices.
  ObservableCounter& revision() { return _revision; }
  const ObservableCounter& revision() const { return _revision; }

 private:
  QHash<qint64, PipePolicy> _choices;
  ObservableCounter _revision;
};

}  // namespace lw
