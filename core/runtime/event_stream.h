// EventStream<T>: the program's streams. A stream is cold: each subscription calls the stream's
// start function with a sink of its own (a watched query runs its query for each subscriber, so
// its first value is the current content). StreamController<T> makes a hot stream that fans
// values out to every current subscriber. Subscriptions pause (events wait, in order), resume and
// cancel. Listener callbacks are guarded: an exception they throw is recorded and delivery goes
// on. Streams, sinks and subscriptions belong to one thread. Streams from a pull function, the
// ordered asynchronous map and the watermark-buffered reader are in stream_helpers.h.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "core/runtime/async.h"

namespace lw {

// Sync delivery calls the listener inside add(); async delivery calls it from the event loop.
enum class Delivery { sync, async };

namespace event_stream_detail {

struct DoneEvent {};

template <typename T>
struct SubscriptionState : std::enable_shared_from_this<SubscriptionState<T>> {
  using Event = std::variant<T, std::exception_ptr, DoneEvent>;

  std::function<void(const T&)> onData;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
  std::function<void()> sourceCancel, sourcePause, sourceResume;
  std::deque<Event> queue;
  Delivery delivery = Delivery::sync;
  std::unique_ptr<QObject> context;
  int pauseCount = 0;
  bool cancelled = false;
  bool closed = false;    // the source sent done
  bool finished = false;  // done was delivered
  bool delivering = false;
  bool drainPosted = false;

  template <std::size_t Index, typename V>
  void push(V&& v) {
    if (cancelled || closed) return;
    if constexpr (Index == 2) closed = true;
    queue.emplace_back(std::in_place_index<Index>, std::forward<V>(v));
    schedule();
  }

  void schedule() {
    if (delivery == Delivery::sync) {
      drain();
      return;
    }
    if (drainPosted || !context) return;
    drainPosted = true;
    std::weak_ptr<SubscriptionState> weak = this->shared_from_this();
    QMetaObject::invokeMethod(
        context.get(),
        [weak]() {
          if (auto self = weak.lock()) {
            self->drainPosted = false;
            self->drain();
          }
        },
        Qt::QueuedConnection);
  }

  void drain() {
    if (delivering) return;
    auto keep = this->shared_from_this();
    delivering = true;
    while (!cancelled && pauseCount == 0 && !queue.empty()) {
      Event event = std::move(queue.front());
      queue.pop_front();
      try {
        // Handlers are called through copies: a handler may cancel, which drops the originals.
        if (auto* value = std::get_if<T>(&event)) {
          if (auto handler = onData) handler(*value);
        } else if (auto* error = std::get_if<std::exception_ptr>(&event)) {
          if (auto handler = onError)
            handler(*error);
          else
            reportUncaught(QStringLiteral("unhandled stream error"), *error);
        } else {
          finished = true;
          auto done = std::move(onDone);
          release();
          if (done) done();
        }
      } catch (...) {
        reportUncaught(QStringLiteral("stream listener"), std::current_exception());
      }
    }
    delivering = false;
  }

  void release() {
    onData = nullptr;
    onError = nullptr;
    onDone = nullptr;
    sourceCancel = sourcePause = sourceResume = nullptr;
    queue.clear();
  }

  void callSource(std::function<void()>& hook, const char* what) {
    if (!hook) return;
    auto h = hook;
    try {
      h();
    } catch (...) {
      reportUncaught(QString::fromLatin1(what), std::current_exception());
    }
  }
};

}  // namespace event_stream_detail

// The producing side of one subscription.
template <typename T>
class StreamSink {
  using State = event_stream_detail::SubscriptionState<T>;

 public:
  StreamSink() = default;
  explicit StreamSink(std::shared_ptr<State> state) : _state(std::move(state)) {}

  void add(T value) const {
    if (auto& s = _state) s->template push<0>(std::move(value));
  }
  void addError(std::exception_ptr error) const {
    if (auto& s = _state) s->template push<1>(std::move(error));
  }
  void close() const {
    if (auto& s = _state) s->template push<2>(event_stream_detail::DoneEvent{});
  }
  bool isCancelled() const { return !_state || _state->cancelled; }
  bool isPaused() const { return _state && _state->pauseCount > 0; }
  // Hooks the subscriber's cancel, pause and resume (each optional). A subscription that is
  // over (cancelled, or its done delivered) calls no hook again, so it keeps none: a hook set
  // after the end, as a source that closes within its start function does, would otherwise keep
  // whatever it holds (often this very sink) alive for good.
  void onCancel(std::function<void()> f) const {
    if (auto s = live()) s->sourceCancel = std::move(f);
  }
  void onPause(std::function<void()> f) const {
    if (auto s = live()) s->sourcePause = std::move(f);
  }
  void onResume(std::function<void()> f) const {
    if (auto s = live()) s->sourceResume = std::move(f);
  }
  bool operator==(const StreamSink& other) const { return _state == other._state; }

 private:
  State* live() const {
    return _state && !_state->cancelled && !_state->finished ? _state.get() : nullptr;
  }
  std::shared_ptr<State> _state;
};

// The listening side. Dropping the handle does not cancel the subscription: it runs until it is
// cancelled or the source closes it.
template <typename T>
class Subscription {
  using State = event_stream_detail::SubscriptionState<T>;

 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<State> state) : _state(std::move(state)) {}

  // Pauses may nest; events wait until the last pause is resumed. The source's hook may deliver
  // the stream's end at once, and a listener may drop this very handle then: both work on a copy
  // of the state.
  void pause() {
    auto state = _state;
    if (!state || state->cancelled || state->finished) return;
    if (++state->pauseCount == 1) state->callSource(state->sourcePause, "stream pause");
  }
  void resume() {
    auto state = _state;
    if (!state || state->cancelled || state->pauseCount == 0) return;
    if (--state->pauseCount == 0) {
      state->callSource(state->sourceResume, "stream resume");
      state->schedule();
    }
  }
  // Stops delivery at once (waiting events are dropped) and tells the source.
  void cancel() {
    auto state = _state;  // this handle may live in a callback that release() destroys
    if (!state || state->cancelled) return;
    state->cancelled = true;
    auto hook = std::move(state->sourceCancel);
    state->release();
    state->callSource(hook, "stream cancel");
  }
  bool isPaused() const { return _state && _state->pauseCount > 0; }
  bool isCancelled() const { return _state && _state->cancelled; }
  bool isDone() const { return _state && _state->finished; }

 private:
  std::shared_ptr<State> _state;
};

template <typename T>
class EventStream {
  using State = event_stream_detail::SubscriptionState<T>;

 public:
  using Start = std::function<void(StreamSink<T>)>;

  EventStream() = default;
  EventStream(Start start, Delivery delivery = Delivery::sync)
      : _start(std::make_shared<Start>(std::move(start))), _delivery(delivery) {}

  Subscription<T> listen(std::function<void(const T&)> onData,
                         std::function<void(std::exception_ptr)> onError = {},
                         std::function<void()> onDone = {}) const {
    auto state = std::make_shared<State>();
    state->onData = std::move(onData);
    state->onError = std::move(onError);
    state->onDone = std::move(onDone);
    state->delivery = _delivery;
    if (_delivery == Delivery::async) state->context = std::make_unique<QObject>();
    StreamSink<T> sink{state};
    if (!_start) {
      sink.close();
    } else {
      try {
        (*_start)(sink);
      } catch (...) {
        sink.addError(std::current_exception());
      }
    }
    return Subscription<T>(state);
  }

  // A stream that gives the values of this one converted by `f`.
  template <typename F>
  auto map(F f) const -> EventStream<std::invoke_result_t<F, const T&>> {
    using U = std::invoke_result_t<F, const T&>;
    EventStream self = *this;
    return EventStream<U>(
        [self, f](StreamSink<U> out) {
          auto sub = std::make_shared<Subscription<T>>();
          *sub = self.listen([out, f](const T& v) { out.add(f(v)); },
                             [out](std::exception_ptr e) { out.addError(e); },
                             [out]() { out.close(); });
          out.onCancel([sub]() { sub->cancel(); });
          out.onPause([sub]() { sub->pause(); });
          out.onResume([sub]() { sub->resume(); });
        },
        Delivery::sync);
  }

 private:
  std::shared_ptr<Start> _start;
  Delivery _delivery = Delivery::sync;
};

// The first value of a stream (the subscription is cancelled after it). Fails with the stream's
// first error, or a state error "No element" when the stream ends without a value.
template <typename T>
QCoro::Task<T> firstValue(EventStream<T> stream) {
  QCoro::Task<T> result;
  {
    Completer<T> completer;
    result = completer.task();
    auto sub = std::make_shared<Subscription<T>>();
    auto cancelLater = [sub]() {
      // Cancelling inside the listener is fine: delivery stops after it returns.
      sub->cancel();
    };
    *sub = stream.listen(
        [completer, cancelLater](const T& v) mutable {
          if (completer.complete(v)) cancelLater();
        },
        [completer, cancelLater](std::exception_ptr e) mutable {
          if (completer.fail(e)) cancelLater();
        },
        [completer]() mutable {
          completer.fail(std::make_exception_ptr(StateError(QStringLiteral("No element"))));
        });
    if (completer.isCompleted()) sub->cancel();
  }
  co_return co_await result;
}

// A hot stream: values added go to every subscription present at that moment.
template <typename T>
class StreamController {
 public:
  explicit StreamController(Delivery delivery = Delivery::sync)
      : _shared(std::make_shared<Shared>()), _delivery(delivery) {}

  EventStream<T> stream() const {
    std::weak_ptr<Shared> weak = _shared;
    return EventStream<T>(
        [weak](StreamSink<T> sink) {
          auto shared = weak.lock();
          if (!shared || shared->closed) {
            sink.close();
            return;
          }
          shared->sinks.push_back(sink);
          // The hook lives in the sink's own state: it must not hold the sink, or a subscription
          // that is never cancelled would keep itself (and its waiting events) alive for good.
          // The state is marked cancelled before the hook runs.
          sink.onCancel([weak]() {
            if (auto s = weak.lock())
              std::erase_if(s->sinks, [](const StreamSink<T>& x) { return x.isCancelled(); });
          });
        },
        _delivery);
  }

  void add(const T& value) {
    for (const auto& sink : snapshot()) sink.add(value);
  }
  void addError(std::exception_ptr error) {
    for (const auto& sink : snapshot()) sink.addError(error);
  }
  void close() {
    _shared->closed = true;
    auto sinks = std::move(_shared->sinks);
    _shared->sinks.clear();
    for (const auto& sink : sinks) sink.close();
  }
  bool hasListener() const { return !_shared->sinks.empty(); }
  bool isClosed() const { return _shared->closed; }

 private:
  struct Shared {
    std::vector<StreamSink<T>> sinks;
    bool closed = false;
  };
  std::vector<StreamSink<T>> snapshot() const {
    std::erase_if(_shared->sinks, [](const StreamSink<T>& s) { return s.isCancelled(); });
    return _shared->sinks;
  }
  std::shared_ptr<Shared> _shared;
  Delivery _delivery;
};

}  // namespace lw
