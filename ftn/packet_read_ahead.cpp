#include "ftn/packet_read_ahead.h"

#include <algorithm>
#include <pthread.h>

#include "core/runtime/errors.h"

namespace lw {

PacketReadAhead::PacketReadAhead(PktReader reader, qint64 firstIndex, qint64 skip, Map map,
                                 qsizetype capacity)
    : _reader(std::move(reader)),
      _nextIndex(firstIndex),
      _skip(skip),
      _map(std::move(map)),
      _capacity(capacity > 0 ? capacity : 1) {
  _thread = std::thread([this] { run(); });
}

PacketReadAhead::~PacketReadAhead() {
  {
    std::lock_guard lock(_mutex);
    _closing = true;
  }
  _changed.notify_all();
  _thread.join();
}

void PacketReadAhead::run() {
  pthread_setname_np(pthread_self(), "lw-pkt-read");  // for profilers and debuggers
  qsizetype logged = _reader.warnings().size();       // the header's, logged by the caller
  const auto warningsSince = [&] {
    QStringList out;
    const QStringList& all = _reader.warnings();
    for (; logged < all.size(); ++logged) out.append(all[logged]);
    return out;
  };
  for (;;) {
    Item item;
    bool end = false;
    std::exception_ptr failure;
    try {
      for (;;) {
        std::optional<PackedMessage> packed = _reader.next();
        item.warnings += warningsSince();
        if (!packed) {
          end = true;
          break;
        }
        const qint64 index = _nextIndex++;
        if (index < _skip) continue;
        item.message = _map(*packed);
        item.index = index;
        break;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (end) {
      item.end = true;
      item.index = _nextIndex;
    }
    std::unique_lock lock(_mutex);
    if (!_closing && qsizetype(_items.size()) >= _capacity) {
      // Full: wait until the caller has taken half, so that the two threads do not wake each
      // other for every message.
      _producerWaiting = true;
      _changed.wait(lock, [&] { return _closing || qsizetype(_items.size()) <= _capacity / 2; });
      _producerWaiting = false;
    }
    if (_closing) return;
    if (failure) {
      // What was met before the failure is still given out ahead of it.
      if (!item.warnings.isEmpty()) _items.push_back(std::move(item));
      _failure = failure;
      _ended = true;
    } else {
      _items.push_back(std::move(item));
      _ended = end;
    }
    // A waiting caller is woken once a few items are queued, or at the end.
    const bool wake = _consumerWaiting &&
                      (_ended || qsizetype(_items.size()) >= std::max<qsizetype>(1, _capacity / 8));
    const bool ended = _ended;
    lock.unlock();
    if (wake) _changed.notify_all();
    if (ended) return;
  }
}

PacketReadAhead::Item PacketReadAhead::next() {
  std::unique_lock lock(_mutex);
  if (_items.empty() && !_ended) {
    _consumerWaiting = true;
    _changed.wait(lock, [&] { return !_items.empty() || _ended; });
    _consumerWaiting = false;
  }
  if (_items.empty()) {
    // Only a failure ends the thread without a last item.
    std::exception_ptr failure = std::exchange(_failure, nullptr);
    if (failure) std::rethrow_exception(failure);
    throw StateError(QStringLiteral("The packet was read to its end"));
  }
  Item item = std::move(_items.front());
  _items.pop_front();
  const bool wake = _producerWaiting && qsizetype(_items.size()) <= _capacity / 2;
  lock.unlock();
  if (wake) _changed.notify_all();
  return item;
}

}  // namespace lw
