// The scaffold that the IMAP and NNTP transports build one session on: `TransportSession` holds
// what a session is made with (the transport's ports, settings and charsets; the server, scope
// and state of the sync; the sink of its events) and its tally, and sends events through `push`,
// which unwinds a session whose listener has cancelled (`SyncSessionCancelled`, caught where the
// session closes) and whose body runs `guarded`. `recordSessionFailure` turns the failure of a session's body into the
// tally's entries and the one `SyncError` the stream shows. Both transports' sessions derive from
// it; `sessionStream` (sync_session.h) sets `cancelled`.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/charset/charset_registry.h"
#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/ports/mail_transport.h"
#include "core/ports/sync_events.h"
#include "core/ports/sync_session.h"
#include "core/runtime/event_stream.h"

namespace lw {

// Thrown inside a session once its listener has cancelled: unwinds to the close.
struct SyncSessionCancelled {};

// `Ports` has `now`, a std::function<QDateTime()> (unset: the local time now).
template <typename Ports, typename Settings>
struct TransportSession {
  TransportSession(Ports p, Settings s, CharsetCodecRegistry c, ServerConfig cfg, SyncScope sc,
                   SyncState st, StreamSink<SyncEvent> out)
      : ports(std::move(p)),
        settings(s),
        charsets(std::move(c)),
        config(std::move(cfg)),
        scope(std::move(sc)),
        state(std::move(st)),
        sink(std::move(out)) {}

  Ports ports;
  Settings settings;
  CharsetCodecRegistry charsets;
  ServerConfig config;
  SyncScope scope;
  SyncState state;
  StreamSink<SyncEvent> sink;
  SyncSessionTally tally;
  SyncPhase phase = SyncPhase::connecting;
  bool cancelled = false;

  // Unwinds a cancelled session.
  void checkCancelled() const {
    if (cancelled) throw SyncSessionCancelled{};
  }
  void push(SyncEvent event) {
    checkCancelled();
    sink.add(std::move(event));
  }
  // The tally's queued lines, in order.
  void drainQueued() {
    for (SyncEvent& e : tally.takeQueued()) push(std::move(e));
  }
  void queue(SyncLogLevel level, const QString& text) { tally.queueLog(level, text); }
  QDateTime now() const { return ports.now ? ports.now() : QDateTime::currentDateTime(); }

  // Waits for the session's body: the tally is ok when it ends; when it throws, `failed` gets
  // the error unless the session was cancelled meanwhile. False for a cancelled session, which
  // closes without finishing its stream.
  QCoro::Task<bool> guarded(QCoro::Task<> body, std::function<void(std::exception_ptr)> failed) {
    std::exception_ptr failure;
    bool wasCancelled = false;
    try {
      co_await body;
      tally.ok = true;
    } catch (const SyncSessionCancelled&) {
      wasCancelled = true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && !cancelled) failed(failure);
    co_return !wasCancelled && !cancelled;
  }
};

// The stream of one session of type `Session` (a TransportSession) made over copies of the
// transport's ports, settings and charsets and the sync's server, scope and state.
template <typename Session, typename Ports, typename Settings>
EventStream<SyncEvent> transportSessionStream(const Ports& ports, const Settings& settings,
                                              const CharsetCodecRegistry& charsets,
                                              ServerConfig config, SyncScope scope, SyncState state,
                                              QString where) {
  return sessionStream<Session>(
      [ports, settings, charsets, config, scope, state](StreamSink<SyncEvent> sink) {
        return std::make_shared<Session>(ports, settings, charsets, config, scope, state, sink);
      },
      std::move(where));
}

// Whether the error is a TimeoutError.
bool isTimeoutFailure(const std::exception_ptr& error);

// Records the failure of a session's body: a time-out as the error "session timed out" and the
// event SyncError("<protocol> session timed out"); anything else as its text form and
// SyncError("<protocol> session failed: <text>", error). `classify` makes the SyncFailure of the
// error with that detail (told whether it was a time-out).
void recordSessionFailure(
    SyncSessionTally& tally, StreamSink<SyncEvent>& sink, const QString& protocol,
    const std::exception_ptr& failure,
    const std::function<SyncFailure(const QString& detail, bool timedOut)>& classify);

}  // namespace lw
