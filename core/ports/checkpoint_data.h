// The transport state a checkpoint carries, as one immutable value shared by every copy of the
// event: the engine's queue, the forwarded event, the consumer and the checkpoint the engine
// keeps all hold the same payload, so passing a checkpoint on costs a reference count.
//
// A payload may also be given as a function that writes the JSON: it runs once, the first time
// anyone reads the data, and never when the checkpoint is superseded unread. A transport that
// sends a checkpoint after every message thus pays for writing its whole state only for the
// checkpoint that is kept.
//
// A consumer that stores messages in batches holds a checkpoint until the messages before it are
// written; the engine keeps a checkpoint only once it, and every checkpoint before it, is no
// longer held (a batch that fails leaves its checkpoints held for good), and saves the kept one
// while the session runs, so that a process killed mid-session resumes after it.
#pragma once

#include <QByteArray>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/runtime/json.h"
#include "core/runtime/shared_json.h"

namespace lw {

class CheckpointData : public ReadsAsJson<CheckpointData> {
 public:
  CheckpointData() : CheckpointData(emptyJsonObject()) {}
  // NOLINTNEXTLINE(google-explicit-constructor): a checkpoint is written from its JSON
  CheckpointData(Json data) : _state(std::make_shared<State>()) {
    _state->data = SharedJson(std::move(data));
    std::call_once(_state->written, [] {});
  }
  // `write` runs at most once, on the first read; it must not depend on state that changes
  // after the checkpoint is made (capture copies).
  static CheckpointData deferred(std::function<Json()> write) {
    CheckpointData out(nullptr);
    out._state->write = [write = std::move(write)] { return SharedJson(write()); };
    return out;
  }
  // The same, for a writer of the JSON's text (see SharedJson::fromText): the state saved from
  // the checkpoint is that text, and only a reader of the JSON itself reads it back.
  static CheckpointData deferredText(std::function<QByteArray()> write) {
    CheckpointData out(nullptr);
    out._state->write = [write = std::move(write)] { return SharedJson::fromText(write()); };
    return out;
  }

  const Json& get() const { return shared().get(); }
  // The payload as a shared value (written first when it is deferred), for the state that is
  // saved from it: no copy, and a text stays a text.
  const SharedJson& shared() const {
    State& s = *_state;
    std::call_once(s.written, [&s] {
      s.data = s.write();
      s.write = nullptr;
    });
    return s.data;
  }
  void hold() const {
    _state->wasHeld = true;
    _state->held = true;
  }
  void release() const { _state->held = false; }
  bool held() const { return _state->held; }
  // Whether a consumer ever held it: released, it marks the end of a batch that was stored.
  bool wasHeld() const { return _state->wasHeld; }

  friend bool operator==(const CheckpointData& a, const CheckpointData& b) {
    return a._state == b._state || a.get() == b.get();
  }
  friend bool operator==(const CheckpointData& a, const Json& b) { return a.get() == b; }

 private:
  struct State {
    std::once_flag written;
    std::function<SharedJson()> write;
    SharedJson data;
    std::atomic<bool> held = false;
    std::atomic<bool> wasHeld = false;
  };
  explicit CheckpointData(std::nullptr_t) : _state(std::make_shared<State>()) {}
  std::shared_ptr<State> _state;
};

}  // namespace lw
