// Reads a packet's messages and maps them on a thread of its own, a bounded number ahead of the
// caller, who takes them in packet order.
//
// States: reading (the thread reads and maps while fewer than `capacity` items wait), full (the
// thread waits until the caller has taken half of them; a caller finding none waits until an
// eighth is queued or the end), ended (the thread has queued its last item: the end
// or a failure, and has stopped), closed (the destructor asked the thread to stop and joined it).
// Events: next() takes the oldest item (waiting for one when none is queued); the destructor
// closes from any state.
// Invariants:
//   1. Items come out in the order the packet holds them: each message after the warnings met
//      before it, the end after the warnings met past the last message.
//   2. A message whose index is below `skip` is read but neither mapped nor given out; the
//      indexes count on from `firstIndex`.
//   3. A failure of the reading or the mapping is thrown by next() at its place: after every
//      message read before it, and nothing after it is read.
//   4. stop(), messagesRead() and nextIndex() hold once next() has given the end, and only then.
//   5. The reader and the mapping belong to the thread from construction to the end; the caller
//      touches them again only after the thread is done with them.
#pragma once

#include <QStringList>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/model/message_types.h"
#include "ftn/pkt_reader.h"

namespace lw {

class PacketReadAhead {
 public:
  // Maps one packed message; called on the reading thread only.
  using Map = std::function<IncomingMessage(const PackedMessage&)>;

  struct Item {
    // The reader's warnings met since the previous item (the header's are the caller's).
    QStringList warnings;
    // The next message; none at the end, and none for the warnings met before a failure.
    std::optional<IncomingMessage> message;
    // The end of the packet: no message follows (and index is nextIndex()).
    bool end = false;
    qint64 index = 0;
  };

  PacketReadAhead(PktReader reader, qint64 firstIndex, qint64 skip, Map map,
                  qsizetype capacity = 256);
  ~PacketReadAhead();
  PacketReadAhead(const PacketReadAhead&) = delete;
  PacketReadAhead& operator=(const PacketReadAhead&) = delete;

  // The next item, waiting for the thread if needed; rethrows the thread's failure at its place.
  // Not to be called past the end.
  Item next();

  // After the end (invariant 4): where reading stopped short, the messages read, and the index
  // after the packet's last message.
  const std::optional<PktStop>& stop() const { return _reader.stop(); }
  qsizetype messagesRead() const { return _reader.messagesRead(); }
  qint64 nextIndex() const { return _nextIndex; }

 private:
  void run();

  PktReader _reader;
  qint64 _nextIndex;
  const qint64 _skip;
  const Map _map;
  const qsizetype _capacity;

  std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<Item> _items;
  std::exception_ptr _failure;  // queued after the items
  bool _ended = false;
  bool _closing = false;
  bool _producerWaiting = false;  // the thread waits for room
  bool _consumerWaiting = false;  // next() waits for an item
  std::thread _thread;
};

}  // namespace lw
