// Any bytes as a binkp byte stream, cut into chunks at the places the input's first byte picks:
// decoding never faults, fails only with a FormatError, holds back at most one incomplete frame,
// and gives every data byte once, in order, whatever the chunking.
#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "core/runtime/errors.h"
#include "ftn/binkp/frame.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const QByteArray stream = input.rest();
  const qsizetype step = 1 + input.first() % 97;

  // Decodes the stream in chunks of `chunk` bytes; the data frames' bytes and the frame count.
  const auto decode = [&](qsizetype chunk, QByteArray& dataBytes) {
    lw::FrameDecoder decoder;
    qsizetype frames = 0;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
      const QList<lw::BinkpFrame> out =
          decoder.add(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)));
      for (const lw::BinkpFrame& frame : out) {
        ++frames;
        if (const auto* d = std::get_if<lw::DataFrame>(&frame)) {
          if (d->data().size() > lw::kBinkpMaxPayload) std::abort();
          dataBytes += d->data();
        } else {
          (void)std::get<lw::CommandFrame>(frame).toString();
        }
      }
      if (decoder.buffered() > 2 + lw::kBinkpMaxPayload) std::abort();
    }
    return frames;
  };

  QByteArray whole;
  qsizetype wholeFrames = 0;
  try {
    wholeFrames = decode(stream.size() + 1, whole);
  } catch (const lw::FormatError&) {
    return 0;
  }
  QByteArray chunked;
  if (decode(step, chunked) != wholeFrames || chunked != whole) std::abort();
  return 0;
}
