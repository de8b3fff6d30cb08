// Sending is bounded: a file's data is read only as the connection drains, commands slip in
// between whole frames, and M_EOB waits behind the files.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ftn/binkp/frame_sender.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace binkp_frame_sender_test_detail {

// A connection whose output only drains when the test says so.
class SlowConnection final : public BinkpConnection {
 public:
  void setListener(Listener) override {}
  void setInputPaused(bool) override {}
  // Nothing drains by itself: pending grows with every send until a test sets it to 0, so peak
  // keeps the largest backlog the sender ever let build up.
  void send(const QByteArray& bytes) override {
    wire += bytes;
    pending += bytes.size();
    peak = std::max(peak, pending);
  }
  qint64 bytesToWrite() const override { return pending; }
  QCoro::Task<void> shutdownSend() override { co_return; }
  QCoro::Task<void> close() override { co_return; }

  QByteArray wire;
  qint64 pending = 0;
  qint64 peak = 0;
};

}  // namespace binkp_frame_sender_test_detail
}  // namespace

using namespace binkp_frame_sender_test_detail;

TEST(BinkpFrameSender, ReadsFileDataOnlyAsTheConnectionDrains) {
  QTemporaryDir dir;
  QByteArray content(10 * 1024 * 1024 + 123, 0);
  // The values repeat every 253 bytes, out of step with the frame size, so a lost or repeated
  // frame shifts the pattern and fails the comparison.
  for (qsizetype i = 0; i < content.size(); ++i) content[i] = char(i * 31 % 253);
  QFile f(dir.filePath("big.bin"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
  f.close();
  BinkpOutboundFile file;
  file.name = "big.bin";
  file.path = dir.filePath("big.bin");
  file.length = content.size();

  SlowConnection c;
  FrameSender sender(c);
  sender.stream(file, 0, "big.bin 10485883 0 0");
  // Queued while most of the file is still unread; it must come out after the last data frame.
  sender.sendOrdered(CommandFrame(BinkpCommand::eob, ""));
  // The backlog may pass the high-water mark by one whole frame: two header bytes and the largest
  // payload.
  const qint64 bound = FrameSender::kHighWater + 2 + kBinkpMaxPayload;
  EXPECT_LE(c.wire.size(), bound);
  int drains = 0;
  while (!sender.idle()) {
    c.pending = 0;  // the socket wrote everything
    // By the fourth round the file is still streaming, so this command has to land between two
    // data frames without breaking either.
    if (drains == 3) sender.sendNow(CommandFrame(BinkpCommand::got, "theirs 1 2"));
    sender.pump();
    ++drains;
    // Stops a sender that never becomes idle from hanging the test.
    ASSERT_LT(drains, 1000);
  }
  EXPECT_LE(c.peak, bound);
  EXPECT_GT(drains, 5);
  const QList<BinkpFrame> frames = FrameDecoder().add(c.wire);
  QByteArray data;
  QStringList commands;
  for (const BinkpFrame& fr : frames) {
    if (const auto* d = std::get_if<DataFrame>(&fr))
      data += d->data();
    else
      commands.append(std::get<CommandFrame>(fr).toString());
  }
  EXPECT_EQ(data, content);
  EXPECT_EQ(commands, (QStringList{"M_FILE big.bin 10485883 0 0", "M_GOT theirs 1 2", "M_EOB "}));
}

TEST(BinkpFrameSender, AnUnreadableFileFailsOnceAndStopsSending) {
  BinkpOutboundFile file;
  file.name = "gone.bin";
  file.path = "/nonexistent/gone.bin";
  file.length = 10;
  SlowConnection c;
  FrameSender sender(c);
  int failures = 0;
  // Set before stream(), because the failure is expected during that call, without any pump().
  sender.onFailure = [&] { ++failures; };
  sender.stream(file, 0, "gone.bin 10 0 0");
  EXPECT_EQ(failures, 1);
  ASSERT_TRUE(sender.failure());
  sender.sendOrdered(CommandFrame(BinkpCommand::eob, ""));
  const QList<BinkpFrame> frames = FrameDecoder().add(c.wire);
  EXPECT_EQ(frames.size(), 1);  // the M_FILE, nothing after the failure
}
