// Ways to build and read EventStreams without hand-written pumps:
//   - pullStream: a stream whose values come from an asynchronous pull function, pulled only
//     while the subscription is neither paused nor cancelled;
//   - asyncMap: a stream of the values of another converted by an asynchronous function, in the
//     order of the source even when the conversions finish out of order;
//   - BufferedSubscription: a subscription read by awaiting take(), which pauses its source when
//     the high watermark of queued events is reached and resumes it once a take leaves fewer
//     than the low watermark.
// All of them belong to one thread and follow the co_await rule of core/runtime/async.h.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"

namespace lw {

namespace stream_helpers_detail {

// Completes on a later turn of the event loop of the current thread.
inline QCoro::Task<> nextLoopTurn() {
  Completer<void> turn;
  QCoro::Task<> waited = turn.task();
  QObject* context = QCoreApplication::instance();
  QMetaObject::invokeMethod(
      context, [turn]() mutable { turn.complete(); }, Qt::QueuedConnection);
  co_await waited;
}

template <typename T>
struct PullState {
  std::function<QCoro::Task<std::optional<T>>()> pull;
  std::optional<Completer<void>> resumed;  // set while the pump waits for a resume

  void wake() {
    if (resumed) {
      auto c = std::move(*resumed);
      resumed.reset();
      c.complete();
    }
  }
};

template <typename T>
QCoro::Task<> pumpPulls(std::shared_ptr<PullState<T>> state, StreamSink<T> sink) {
  try {
    QCoro::Task<> firstTurn = nextLoopTurn();  // the subscriber holds its handle first
    co_await firstTurn;
    for (;;) {
      while (sink.isPaused() && !sink.isCancelled()) {
        state->resumed.emplace();
        QCoro::Task<> waiting = state->resumed->task();
        co_await waiting;
      }
      if (sink.isCancelled()) co_return;
      QCoro::Task<std::optional<T>> pulled = state->pull();
      std::optional<T> value = co_await pulled;
      if (sink.isCancelled()) co_return;  // a late value is dropped
      if (!value) {
        sink.close();
        co_return;
      }
      sink.add(std::move(*value));
    }
  } catch (...) {
    if (!sink.isCancelled()) {
      sink.addError(std::current_exception());
      sink.close();
    }
  }
}

}  // namespace stream_helpers_detail

// Feeds one subscription's sink from `pull`, starting on the next turn of the event loop (the
// subscriber holds its handle first). A value pulled is added, none (nullopt) closes the stream,
// and a failure is added as an error that closes it. While the subscription is paused nothing is
// pulled; after a cancel nothing is pulled again and a pull still running has its result dropped.
template <typename T>
void pullInto(StreamSink<T> sink, std::function<QCoro::Task<std::optional<T>>()> pull,
              QString where = QStringLiteral("pull stream")) {
  auto state = std::make_shared<stream_helpers_detail::PullState<T>>();
  state->pull = std::move(pull);
  sink.onResume([state]() { state->wake(); });
  sink.onCancel([state]() { state->wake(); });
  detach(stream_helpers_detail::pumpPulls<T>(state, sink), std::move(where));
}

// A cold stream whose subscriptions each pull from `pull` as pullInto does.
template <typename T>
EventStream<T> pullStream(std::function<QCoro::Task<std::optional<T>>()> pull,
                          QString where = QStringLiteral("pull stream")) {
  return EventStream<T>(
      [pull = std::move(pull), where](StreamSink<T> sink) { pullInto<T>(sink, pull, where); });
}

namespace stream_helpers_detail {

template <typename T, typename U>
struct MapState : std::enable_shared_from_this<MapState<T, U>> {
  struct Slot {
    bool ready = false;
    std::optional<U> value;
    std::exception_ptr error;
  };
  std::function<QCoro::Task<U>(T)> convert;
  int concurrency = 1;
  StreamSink<U> out;
  Subscription<T> source;
  std::deque<std::shared_ptr<Slot>> inOrder;                // in source order, running or ready
  std::deque<std::variant<T, std::exception_ptr>> waiting;  // not started yet, in source order
  int running = 0;
  bool sourceDone = false;
  bool finished = false;  // closed or cancelled
  bool holding = false;   // the source is paused because values wait for a free conversion

  void arrive(std::variant<T, std::exception_ptr> item) {
    waiting.push_back(std::move(item));
    startMore();
  }
  void arriveDone() {
    sourceDone = true;
    flush();
  }

  void startMore() {
    while (!finished && !waiting.empty()) {
      auto slot = std::make_shared<Slot>();
      if (auto* error = std::get_if<1>(&waiting.front())) {
        // An error of the source takes its place behind the values before it.
        slot->ready = true;
        slot->error = *error;
        waiting.pop_front();
        inOrder.push_back(std::move(slot));
        continue;
      }
      if (running >= concurrency) break;
      T value = std::get<0>(std::move(waiting.front()));
      waiting.pop_front();
      inOrder.push_back(slot);
      ++running;
      detach(run(this->shared_from_this(), slot, std::move(value)), QStringLiteral("async map"));
    }
    // A value that has to wait holds the source back, so no more than one piles up here.
    if (!finished && !holding && !waiting.empty()) {
      holding = true;
      source.pause();
    } else if (holding && waiting.empty()) {
      holding = false;
      source.resume();
    }
    flush();
  }

  static QCoro::Task<> run(std::shared_ptr<MapState> self, std::shared_ptr<Slot> slot, T value) {
    try {
      QCoro::Task<U> converting = self->convert(std::move(value));
      U result = co_await converting;
      slot->value.emplace(std::move(result));
    } catch (...) {
      slot->error = std::current_exception();
    }
    slot->ready = true;
    --self->running;
    if (self->finished) co_return;  // cancelled: the result is dropped
    self->startMore();
  }

  void flush() {
    while (!finished && !inOrder.empty() && inOrder.front()->ready) {
      auto slot = std::move(inOrder.front());
      inOrder.pop_front();
      if (slot->error)
        out.addError(slot->error);
      else
        out.add(std::move(*slot->value));
    }
    if (!finished && sourceDone && inOrder.empty() && waiting.empty() && running == 0) {
      finished = true;
      out.close();
    }
  }
};

}  // namespace stream_helpers_detail

// The values of `source`, each converted by the asynchronous `convert`, in the source's order:
// a conversion that finishes early waits for those before it. At most `concurrency` conversions
// run at once; while a value waits for a free one, the source is paused. A failed conversion and an error of the source become errors at their place; the
// stream closes once the source has closed and every conversion has been delivered. Pause and
// resume reach the source; cancel cancels it and drops the results of conversions still running
// (they run on to their end, like every task).
template <typename T, typename F>
auto asyncMap(EventStream<T> source, F convert, int concurrency = 1)
    -> EventStream<typename std::invoke_result_t<F, T>::value_type> {
  using U = typename std::invoke_result_t<F, T>::value_type;
  using State = stream_helpers_detail::MapState<T, U>;
  std::function<QCoro::Task<U>(T)> f = std::move(convert);
  return EventStream<U>([source, f, concurrency](StreamSink<U> out) {
    auto state = std::make_shared<State>();
    state->convert = f;
    state->concurrency = concurrency < 1 ? 1 : concurrency;
    state->out = out;
    std::weak_ptr<State> weak = state;
    state->source = source.listen(
        [state](const T& v) { state->arrive(std::variant<T, std::exception_ptr>(v)); },
        [state](std::exception_ptr e) { state->arrive(std::variant<T, std::exception_ptr>(e)); },
        [state]() { state->arriveDone(); });
    out.onPause([weak]() {
      if (auto s = weak.lock()) s->source.pause();
    });
    out.onResume([weak]() {
      if (auto s = weak.lock()) s->source.resume();
    });
    out.onCancel([state]() {
      state->finished = true;
      state->waiting.clear();
      state->inOrder.clear();
      state->source.cancel();
    });
  });
}

// A subscription to `stream` read one event at a time. Events queue here; when `high` of them
// are queued the source subscription is paused, and it is resumed when a take leaves fewer than
// `low` (so with 16/9: paused as the 16th event is queued, resumed when a take leaves 8).
// Destroying the reader cancels the subscription.
template <typename T>
class BufferedSubscription {
 public:
  explicit BufferedSubscription(EventStream<T> stream, int high = 16, int low = 9)
      : _state(std::make_shared<State>()) {
    if (high < 1 || low < 1 || low > high)
      throw ArgumentError(QStringLiteral("Watermarks need 1 <= low <= high"));
    _state->high = high;
    _state->low = low;
    auto state = _state;
    _state->subscription = stream.listen(
        [state](const T& v) { state->push(Event(std::in_place_index<0>, v)); },
        [state](std::exception_ptr e) { state->push(Event(std::in_place_index<1>, e)); },
        [state]() { state->push(Event(std::in_place_index<2>, Done{})); });
  }
  ~BufferedSubscription() { cancel(); }
  BufferedSubscription(const BufferedSubscription&) = delete;
  BufferedSubscription& operator=(const BufferedSubscription&) = delete;

  // The next value; none once the stream is done (or cancelled); the stream's error is thrown at
  // its place. One take at a time.
  QCoro::Task<std::optional<T>> take() {
    auto state = _state;
    if (state->waiter) throw StateError(QStringLiteral("Another take is waiting"));
    if (state->queue.empty()) {
      if (state->done || state->cancelled) co_return std::nullopt;
      Completer<void> arrived;
      state->waiter = arrived;
      QCoro::Task<> waiting = arrived.task();
      co_await waiting;
      if (state->queue.empty()) co_return std::nullopt;  // cancelled meanwhile
    }
    Event event = std::move(state->queue.front());
    state->queue.pop_front();
    state->relieve();
    if (auto* value = std::get_if<0>(&event)) co_return std::optional<T>(std::move(*value));
    if (auto* error = std::get_if<1>(&event)) std::rethrow_exception(*error);
    state->done = true;
    co_return std::nullopt;
  }

  qsizetype queued() const { return qsizetype(_state->queue.size()); }
  bool isPaused() const { return _state->paused; }
  bool isDone() const { return _state->done; }
  // Called with true when the source is paused and false when it is resumed (for traces).
  void onFlowChange(std::function<void(bool paused)> f) { _state->onFlow = std::move(f); }
  void cancel() {
    auto state = _state;
    if (state->cancelled) return;
    state->cancelled = true;
    state->queue.clear();
    state->subscription.cancel();
    state->wake();
  }

 private:
  struct Done {};
  using Event = std::variant<T, std::exception_ptr, Done>;
  struct State {
    Subscription<T> subscription;
    std::deque<Event> queue;
    std::optional<Completer<void>> waiter;
    std::function<void(bool)> onFlow;
    int high = 16, low = 9;
    bool paused = false, done = false, cancelled = false;

    void push(Event event) {
      if (cancelled) return;
      queue.push_back(std::move(event));
      if (!paused && qsizetype(queue.size()) >= high) {
        paused = true;
        subscription.pause();
        if (onFlow) onFlow(true);
      }
      wake();
    }
    void relieve() {
      if (paused && qsizetype(queue.size()) < low) {
        paused = false;
        if (onFlow) onFlow(false);
        subscription.resume();  // may deliver waiting events at once
      }
    }
    void wake() {
      if (waiter) {
        auto w = std::move(*waiter);
        waiter.reset();
        w.complete();
      }
    }
  };
  std::shared_ptr<State> _state;
};

}  // namespace lw
