// How a widget follows providers: a WidgetWatch is a child object of the widget that holds the
// widget's subscriptions, so they end when the widget is destroyed (and autoDispose values it
// alone watched go away at the next event-loop turn).
//
//   auto* watch = new WidgetWatch(this, scope);
//   watch->follow(textSizeProvider, [this](const double& size) { applyTextSize(size); });
//   watch->notifier<PrefNotifier<double>>(textSizeProvider).set(20);  // applyTextSize(20)
//
// The scope must outlive the widget (the root scope lives as long as the program).
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>
#include <vector>

#include "backend/providers/provider_registry.h"

namespace lw {

class WidgetWatch final : public QObject {
 public:
  WidgetWatch(QWidget* widget, ProviderContainer& scope) : QObject(widget), _scope(scope) {}

  // The current value; `onChange` hears every later one while the widget lives.
  template <typename T>
  T watch(const ProviderOf<T>& provider, std::function<void(const T&)> onChange) {
    _subscriptions.push_back(_scope.listen<T>(provider, std::move(onChange)));
    return _scope.read(provider);
  }

  // Calls `apply` with the current value now and with every later one.
  template <typename T>
  void follow(const ProviderOf<T>& provider, std::function<void(const T&)> apply) {
    apply(watch<T>(provider, apply));
  }

  template <typename T>
  T read(const ProviderOf<T>& provider) {
    return _scope.read(provider);
  }

  template <typename N>
  N& notifier(const ProviderOf<typename N::Value>& provider) {
    return _scope.notifier<N>(provider);
  }

  // Ends every subscription now (a widget that rebuilds what it watches).
  void unwatchAll() { _subscriptions.clear(); }
  int watchCount() const { return int(_subscriptions.size()); }
  ProviderContainer& scope() { return _scope; }

 private:
  ProviderContainer& _scope;
  std::vector<ProviderSubscription> _subscriptions;
};

}  // namespace lw
