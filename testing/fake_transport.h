// Transports for tests of the sync side:
// - FakeTransport records every sync call (config and scope, when listened to) and completes an
//   empty successful session that keeps the state's transport data.
// - ScriptedTransport hands each session's sink to the test, which then sends the events, errors
//   and the end itself, and sees pauses, resumes and the cancel.
#pragma once

#include <QList>
#include <memory>

#include "core/ports/mail_transport.h"

namespace lw::testing {

class FakeTransport : public MailTransport {
 public:
  struct Call {
    ServerConfig config;
    SyncScope scope;
  };

  const QList<Call>& calls() const { return *_calls; }

  EventStream<SyncEvent> sync(ServerConfig config, SyncScope scope, SyncState state) override {
    auto calls = _calls;
    Json data = state.transportData();
    return EventStream<SyncEvent>([calls, config, scope, data](StreamSink<SyncEvent> sink) {
      calls->append(Call{config, scope});
      sink.add(SyncCompleted{SyncResult{true, 0, 0, {}, std::nullopt, data}, 0, std::nullopt});
      sink.close();
    });
  }

 private:
  std::shared_ptr<QList<Call>> _calls = std::make_shared<QList<Call>>();
};

class ScriptedTransport : public MailTransport {
 public:
  struct Session {
    ServerConfig config;
    SyncScope scope;
    SyncState state;
    StreamSink<SyncEvent> sink;
    int pauses = 0;
    int resumes = 0;
    bool cancelled = false;

    bool paused() const { return sink.isPaused(); }
    void add(SyncEvent event) const { sink.add(std::move(event)); }
    void complete(SyncResult result = SyncResult{
                      true, 0, 0, {}, std::nullopt, emptyJsonObject()}) const {
      sink.add(SyncCompleted{std::move(result), 0, std::nullopt});
    }
    void close() const { sink.close(); }
  };

  // Sessions in the order they were listened to.
  const QList<std::shared_ptr<Session>>& sessions() const { return *_sessions; }
  std::shared_ptr<Session> last() const {
    return _sessions->isEmpty() ? nullptr : _sessions->last();
  }
  // Runs inside listen, for sources that send synchronously.
  std::function<void(Session&)> onListen;

  EventStream<SyncEvent> sync(ServerConfig config, SyncScope scope, SyncState state) override {
    auto sessions = _sessions;
    auto onListenCopy = onListen;
    return EventStream<SyncEvent>(
        [sessions, config, scope, state, onListenCopy](StreamSink<SyncEvent> sink) {
          auto session = std::make_shared<Session>(Session{config, scope, state, sink});
          std::weak_ptr<Session> weak = session;
          sink.onPause([weak]() {
            if (auto s = weak.lock()) ++s->pauses;
          });
          sink.onResume([weak]() {
            if (auto s = weak.lock()) ++s->resumes;
          });
          sink.onCancel([weak]() {
            if (auto s = weak.lock()) s->cancelled = true;
          });
          sessions->append(session);
          if (onListenCopy) onListenCopy(*session);
        });
  }

 private:
  std::shared_ptr<QList<std::shared_ptr<Session>>> _sessions =
      std::make_shared<QList<std::shared_ptr<Session>>>();
};

}  // namespace lw::testing
