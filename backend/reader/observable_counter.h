// An integer that only grows, with listeners told after every increase: the change tokens of the
// reader's in-memory choices (text repair overrides, pipe-code overrides).
#pragma once

#include <QtGlobal>
#include <functional>
#include <map>

namespace lw {

class ObservableCounter {
 public:
  using Listener = std::function<void()>;

  qint64 value() const { return _value; }
  // Increases the value by 1 and then calls every listener present before the call, in the order
  // they were added. A listener may add or remove listeners.
  void bump() {
    ++_value;
    const auto snapshot = _listeners;
    for (const auto& [token, listener] : snapshot)
      if (_listeners.contains(token)) listener();
  }
  // Returns the token that removes the listener again.
  qint64 addListener(Listener listener) {
    const qint64 token = ++_nextToken;
    _listeners.emplace(token, std::move(listener));
    return token;
  }
  void removeListener(qint64 token) { _listeners.erase(token); }
  qsizetype listenerCount() const { return qsizetype(_listeners.size()); }

 private:
  qint64 _value = 0;
  qint64 _nextToken = 0;
  std::map<qint64, Listener> _listeners;
};

}  // namespace lw
