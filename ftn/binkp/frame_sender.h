// The sending side of a binkp session: commands go out at once; file data is read and handed to
// the connection only as it drains, so a file (or a whole batch) never sits in memory.
//
// States of the ordered queue: idle (nothing queued) → streaming (a file's M_FILE went out and
// its data is being fed) → idle; an M_FILE or M_EOB queued behind a stream waits its turn.
// Invariants:
//   1. The connection never holds more than kHighWater bytes plus one frame of ours.
//   2. Data frames always follow the M_FILE of their own file: a command that opens a file or
//      ends a batch (M_FILE, M_EOB) is ordered behind every queued stream; every other command
//      goes out at once, between two whole frames.
//   3. After a failure (a file that cannot be read) nothing more is sent; the failure is kept
//      for the session and reported once through onFailure.
#pragma once

#include <QByteArray>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <variant>

#include "ftn/binkp/connection.h"
#include "ftn/binkp/frame.h"
#include "ftn/binkp/outbound_file.h"

namespace lw {

class FrameSender {
 public:
  static constexpr qint64 kHighWater = 1024 * 1024;

  explicit FrameSender(BinkpConnection& connection) : _connection(connection) {}

  // Called before every frame that goes to the connection.
  std::function<void()> beforeFrame;
  std::function<void()> onFailure;

  // A command that neither opens a file nor ends a batch: at once.
  void sendNow(const CommandFrame& frame);
  // M_FILE without data (an offer at -1, an ND status answer) or M_EOB: after queued streams.
  void sendOrdered(const CommandFrame& frame);
  // M_FILE with `offer` as argument, then the file's content from `offset` (one empty data frame
  // when there is none). A queued or running stream of the same name is replaced in its place.
  void stream(const BinkpOutboundFile& file, qint64 offset, QString offer);
  // Drops the queued or running stream of that name (the receiver has the file).
  void cancel(const QString& name);
  // Feeds the connection up to the high-water mark (also called when it drained).
  void pump();

  bool idle() const { return _queue.empty(); }
  std::exception_ptr failure() const { return _failure; }
  qint64 queuedStreams() const;

 private:
  struct Stream {
    BinkpOutboundFile file;  // a copy: the reader refers to it
    qint64 offset;
    QString offer;
    bool started = false;
    bool sentData = false;
    std::unique_ptr<OutboundChunkReader> reader;
  };
  using Item = std::variant<CommandFrame, std::unique_ptr<Stream>>;

  void write(const QByteArray& bytes);

  BinkpConnection& _connection;
  std::deque<Item> _queue;
  std::exception_ptr _failure;
  bool _pumping = false;
};

}  // namespace lw
