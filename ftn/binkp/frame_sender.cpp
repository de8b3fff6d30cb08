/*
 * Keeps one queue and works on its front: a command is written and removed, a stream first sends
 * its M_FILE and then one data frame per round until its reader has no more. Nothing here waits
 * for the network, so after the high-water mark stops the loop, someone must call pump() again
 * once bytes have drained.
 */
#include "ftn/binkp/frame_sender.h"

namespace lw {

void FrameSender::write(const QByteArray& bytes) {
  if (beforeFrame) beforeFrame();
  _connection.send(bytes);
}

void FrameSender::sendNow(const CommandFrame& frame) {
  if (_failure) return;  // 3
  write(frame.encode());
}

void FrameSender::sendOrdered(const CommandFrame& frame) {
  if (_failure) return;
  // With nothing queued there is no stream to wait for, so the frame skips the queue and the
  // high-water check.
  if (_queue.empty()) {
    write(frame.encode());
    return;
  }
  _queue.emplace_back(frame);  // 2
}

void FrameSender::stream(const BinkpOutboundFile& file, qint64 offset, QString offer) {
  if (_failure) return;
  auto s = std::make_unique<Stream>();
  s->file = file;
  s->offset = offset;
  s->offer = std::move(offer);
  // The replacement starts with `started` unset, so even a stream that was already running
  // announces itself again with the new offer and offset.
  for (Item& item : _queue) {
    auto* queued = std::get_if<std::unique_ptr<Stream>>(&item);
    if (queued && (*queued)->file.name == file.name) {
      item = std::move(s);
      pump();
      return;
    }
  }
  _queue.emplace_back(std::move(s));
  pump();
}

void FrameSender::cancel(const QString& name) {
  for (auto it = _queue.begin(); it != _queue.end(); ++it) {
    auto* queued = std::get_if<std::unique_ptr<Stream>>(&*it);
    if (queued && (*queued)->file.name == name) {
      _queue.erase(it);
      break;
    }
  }
  // The removed stream may have been holding back commands or streams behind it, which can go now.
  pump();
}

qint64 FrameSender::queuedStreams() const {
  qint64 n = 0;
  for (const Item& item : _queue) n += std::holds_alternative<std::unique_ptr<Stream>>(item);
  return n;
}

void FrameSender::pump() {
  // A callback run from within write() may call pump() again; the nested call returns and the
  // outer loop carries on.
  if (_pumping || _failure) return;
  _pumping = true;
  try {
    while (!_queue.empty() && _connection.bytesToWrite() < kHighWater) {  // 1
      Item& head = _queue.front();
      if (auto* frame = std::get_if<CommandFrame>(&head)) {
        write(frame->encode());
        _queue.pop_front();
        continue;
      }
      Stream& s = *std::get<std::unique_ptr<Stream>>(head);
      if (!s.started) {
        s.started = true;
        write(CommandFrame(BinkpCommand::file, s.offer).encode());
        // The reader keeps a reference to `s.file`. This holds because the Stream lives on the
        // heap and does not move when the queue changes.
        s.reader = std::make_unique<OutboundChunkReader>(s.file, s.offset);
        continue;
      }
      std::optional<QByteArray> piece = s.reader->next();
      if (!piece) {
        if (!s.sentData) write(DataFrame::encode(QByteArrayView()));
        _queue.pop_front();
        continue;
      }
      s.sentData = true;
      write(DataFrame::encode(*piece));
    }
  } catch (...) {
    // Set before onFailure runs, so whatever the callback tries to send is already ignored.
    _failure = std::current_exception();  // 3
    _queue.clear();
    _pumping = false;
    if (onFailure) onFailure();
    return;
  }
  _pumping = false;
}

}  // namespace lw
