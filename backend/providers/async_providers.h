// Providers of values that arrive later: a future (one result) or a stream (a value per event).
// Their value is an AsyncValue<T>: loading, data or error; watchers are rebuilt as it changes.
//
//   AsyncValue<T>                   loading / data / error, compared by state and data
//   FutureNotifier<T>               runs a build that returns a task; publishes its outcome
//   StreamNotifier<T>               listens to the stream a build returns; publishes each value
//   futureProvider, futureFamily    make the providers (families: one per argument)
//   streamProvider, streamFamily
//   readFuture(scope, provider)     a task for the first data (or error) of such a provider
//
// A build may watch other providers only before its first co_await (while the registry builds
// it); a change of those rebuilds it: the running task's late result is dropped, a stream's
// subscription is cancelled. Build functions should capture nothing that may go away before the
// task ends. A result that is ready at once is published as data right away, without a loading
// state in between.
//
// Example
//   const auto layoutProvider = futureFamily<ImapFolderLayout, qint64>(
//       "imapFolderLayout", [](Ref& ref, const qint64& serverId) -> QCoro::Task<ImapFolderLayout> {
//         auto storage = ref.watch(storageProvider);  // before the first co_await
//         co_return layoutOf(co_await storage->syncState().load(serverId));
//       }, Lifetime::autoDispose);
#pragma once

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <variant>

#include "backend/providers/provider_registry.h"
#include "core/runtime/async.h"
#include "core/runtime/event_stream.h"

namespace lw {

template <typename T>
class AsyncValue {
 public:
  static AsyncValue loading() { return AsyncValue(); }
  static AsyncValue data(T value) {
    AsyncValue v;
    v._state.template emplace<1>(std::move(value));
    return v;
  }
  static AsyncValue error(std::exception_ptr error) {
    AsyncValue v;
    v._state.template emplace<2>(std::move(error));
    return v;
  }

  bool isLoading() const { return _state.index() == 0; }
  bool hasValue() const { return _state.index() == 1; }
  bool hasError() const { return _state.index() == 2; }
  // The data; rethrows the error; fails with a StateError while loading.
  const T& value() const {
    if (hasError()) std::rethrow_exception(std::get<2>(_state));
    if (isLoading()) throw StateError(QStringLiteral("The value is still loading"));
    return std::get<1>(_state);
  }
  const T* valueOrNull() const { return hasValue() ? &std::get<1>(_state) : nullptr; }
  std::exception_ptr errorOrNull() const { return hasError() ? std::get<2>(_state) : nullptr; }

  // Loading equals loading, data equal data; two errors never count as equal.
  bool operator==(const AsyncValue& other) const requires std::equality_comparable<T> {
    if (_state.index() != other._state.index() || hasError()) return false;
    return isLoading() || std::get<1>(_state) == std::get<1>(other._state);
  }

 private:
  AsyncValue() = default;
  std::variant<std::monostate, T, std::exception_ptr> _state;
};

template <typename T>
class FutureNotifier : public Notifier<AsyncValue<T>> {
 public:
  using Build = std::function<QCoro::Task<T>(Ref&)>;
  explicit FutureNotifier(Build build) : _build(std::move(build)) {}
  ~FutureNotifier() override {
    if (_run) _run->alive = false;
  }

  AsyncValue<T> build() override {
    if (_run) _run->alive = false;  // a late result of the previous build is dropped
    auto run = std::make_shared<Run>();
    _run = run;
    run->building = true;
    QCoro::Task<T> task;
    try {
      task = _build(this->ref());
    } catch (...) {
      run->building = false;
      return AsyncValue<T>::error(std::current_exception());
    }
    awaitOutcome(std::move(task), run, this);
    run->building = false;
    if (run->early) return std::move(*run->early);
    return AsyncValue<T>::loading();
  }

 private:
  struct Run {
    bool alive = true;
    bool building = false;
    std::optional<AsyncValue<T>> early;
  };

  static QCoro::Task<> awaitOutcome(QCoro::Task<T> task, std::shared_ptr<Run> run,
                                    FutureNotifier* self) {
    std::optional<AsyncValue<T>> outcome;
    try {
      outcome.emplace(AsyncValue<T>::data(co_await std::move(task)));
    } catch (...) {
      outcome.emplace(AsyncValue<T>::error(std::current_exception()));
    }
    if (!run->alive) co_return;
    if (run->building) {
      run->early = std::move(outcome);
      co_return;
    }
    try {
      self->setState(std::move(*outcome));
    } catch (...) {
      reportUncaught(QStringLiteral("future provider"), std::current_exception());
    }
  }

  Build _build;
  std::shared_ptr<Run> _run;
};

template <typename T>
class StreamNotifier : public Notifier<AsyncValue<T>> {
 public:
  using Build = std::function<EventStream<T>(Ref&)>;
  explicit StreamNotifier(Build build) : _build(std::move(build)) {}
  ~StreamNotifier() override { stop(); }

  AsyncValue<T> build() override {
    stop();
    auto run = std::make_shared<Run>();
    _run = run;
    run->building = true;
    try {
      EventStream<T> stream = _build(this->ref());
      auto publish = [run, this](AsyncValue<T> value) {
        if (!run->alive) return;
        if (run->building) {
          run->early = std::move(value);
          return;
        }
        this->setState(std::move(value));
      };
      _subscription = stream.listen(
          [publish](const T& value) { publish(AsyncValue<T>::data(value)); },
          [publish](std::exception_ptr error) { publish(AsyncValue<T>::error(error)); });
    } catch (...) {
      run->building = false;
      return AsyncValue<T>::error(std::current_exception());
    }
    run->building = false;
    if (run->early) return std::move(*run->early);
    return AsyncValue<T>::loading();
  }

 private:
  struct Run {
    bool alive = true;
    bool building = false;
    std::optional<AsyncValue<T>> early;
  };
  void stop() {
    if (_run) _run->alive = false;
    _subscription.cancel();
  }

  Build _build;
  std::shared_ptr<Run> _run;
  Subscription<T> _subscription;
};

template <typename T>
NotifierProvider<FutureNotifier<T>> futureProvider(QString name,
                                                   typename FutureNotifier<T>::Build build,
                                                   Lifetime lifetime = Lifetime::keepAlive) {
  return NotifierProvider<FutureNotifier<T>>(
      std::move(name), [build] { return std::make_unique<FutureNotifier<T>>(build); }, lifetime);
}

template <typename T, typename A>
NotifierFamily<FutureNotifier<T>, A> futureFamily(
    QString name, std::function<QCoro::Task<T>(Ref&, const A&)> build,
    Lifetime lifetime = Lifetime::keepAlive) {
  return NotifierFamily<FutureNotifier<T>, A>(
      std::move(name),
      [build](const A& argument) {
        return std::make_unique<FutureNotifier<T>>(
            [build, argument](Ref& ref) { return build(ref, argument); });
      },
      lifetime);
}

template <typename T>
NotifierProvider<StreamNotifier<T>> streamProvider(QString name,
                                                   typename StreamNotifier<T>::Build build,
                                                   Lifetime lifetime = Lifetime::keepAlive) {
  return NotifierProvider<StreamNotifier<T>>(
      std::move(name), [build] { return std::make_unique<StreamNotifier<T>>(build); }, lifetime);
}

template <typename T, typename A>
NotifierFamily<StreamNotifier<T>, A> streamFamily(
    QString name, std::function<EventStream<T>(Ref&, const A&)> build,
    Lifetime lifetime = Lifetime::keepAlive) {
  return NotifierFamily<StreamNotifier<T>, A>(
      std::move(name),
      [build](const A& argument) {
        return std::make_unique<StreamNotifier<T>>(
            [build, argument](Ref& ref) { return build(ref, argument); });
      },
      lifetime);
}

// The first data of the provider (now, when it has some), or its first error. Keeps the provider
// listened (so alive) while it waits. The scope must outlive the wait.
template <typename T>
QCoro::Task<T> readFuture(ProviderContainer& scope, const ProviderOf<AsyncValue<T>>& provider) {
  AsyncValue<T> current = scope.read(provider);
  if (!current.isLoading()) co_return current.value();
  Completer<T> completer;
  auto task = completer.task();
  ProviderSubscription subscription =
      scope.listen<AsyncValue<T>>(provider, [completer](const AsyncValue<T>& v) mutable {
        if (v.hasValue()) completer.complete(*v.valueOrNull());
        if (v.hasError()) completer.fail(v.errorOrNull());
      });
  co_return co_await std::move(task);
}

}  // namespace lw
