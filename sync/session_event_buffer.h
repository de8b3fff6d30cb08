// The bounded queue between a transport's stream and the engine's session loop. It asks for the
// stream to be paused when the 16th event is queued and resumed when a take leaves fewer than 9,
// so that pause and resume do not alternate on every event. Kept behind this small class so that
// a shared watermark buffer can replace it.
#pragma once

#include <deque>
#include <functional>

#include "core/ports/sync_events.h"

namespace lw {

class SessionEventBuffer {
 public:
  static constexpr int pauseAt = 16;
  static constexpr int resumeBelow = 9;

  // `pause` and `resume` reach the stream's subscription; each is called once per crossing.
  SessionEventBuffer(std::function<void()> pause, std::function<void()> resume)
      : _pause(std::move(pause)), _resume(std::move(resume)) {}

  void push(SyncEvent event) {
    _events.push_back(std::move(event));
    if (!_paused && int(_events.size()) >= pauseAt) {
      _paused = true;
      if (_pause) _pause();
    }
  }
  // The first event. The buffer must not be empty.
  SyncEvent take() {
    SyncEvent event = std::move(_events.front());
    _events.pop_front();
    if (_paused && int(_events.size()) < resumeBelow) {
      _paused = false;
      if (_resume) _resume();
    }
    return event;
  }
  const SyncEvent& front() const { return _events.front(); }
  bool empty() const { return _events.empty(); }
  int size() const { return int(_events.size()); }
  bool paused() const { return _paused; }
  // Drops every event without resuming (the session is over).
  void clear() { _events.clear(); }

 private:
  std::function<void()> _pause, _resume;
  std::deque<SyncEvent> _events;
  bool _paused = false;
};

}  // namespace lw
