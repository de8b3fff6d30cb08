// Assembling a 256-section UUE posting (2,304,000 bytes) from a group of 5,000 stored messages:
// the sections were written ten seconds apart, the other messages at random over the two weeks
// around them, and all arrived in random order. Prints the time (best of 5), the bodies read and
// the peak resident memory.
#include "core/uue/uue_group_assembly.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>

#include "core/uue/uue_posting.h"
#include "testing/await_task.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_message_repository.h"

using namespace lw;

namespace {

// VmHWM of this process, in MiB.
double peakMiB() {
  // Without a readable /proc the result is -1, which main prints like a measured figure instead of
  // stopping.
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    // A line such as "VmHWM:   204800 kB" loses its six-character label, is trimmed to "204800
    // kB", and its first word divided by 1024 gives 200.0 MiB.
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The fixed seed gives the same file, message order and dates on each run, so that timings of
  // different builds can be compared.
  QRandomGenerator rng(2024);
  QByteArray bytes(2304000, '\0');
  for (char& b : bytes) b = static_cast<char>(rng.generate());
  const QList<UueSection> sections = renderUueSections(bytes, QStringLiteral("big.zip"));

  testing::FakeGroupRepository groups;
  testing::FakeMessageRepository messages;
  const qint64 groupId = groups.add(Group({.serverId = 1, .name = QStringLiteral("FILES")}));
  const QDateTime base(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);
  const int total = 5000;
  QList<int> sectionAt;  // message index -> section index or -1
  for (int i = 0; i < total; ++i) sectionAt.append(i < sections.size() ? i : -1);
  // Fisher-Yates shuffle: bounded(i + 1) excludes its bound, so position i swaps with one of 0 to
  // i, itself included.
  for (int i = total - 1; i > 0; --i) std::swap(sectionAt[i], sectionAt[rng.bounded(i + 1)]);
  const QString filler = QStringLiteral("Some ordinary text of a message.\n").repeated(30);
  qint64 openId = 0;
  for (int i = 0; i < total; ++i) {
    const int k = sectionAt[i];
    const QString body = k >= 0 ? sections[k].text : filler;
    // Section k is dated 10 * k seconds after base, so section 127 falls at 12:21:10, while
    // chatter lies from seven days before base to just under seven days after. Arrival follows the
    // shuffled index i and so says nothing about section order.
    const IncomingMessage m({
        .envelope = {.subject = k >= 0 ? QStringLiteral("big.zip") + sections[k].subjectSuffix
                                       : QStringLiteral("chatter"),
                     .writtenAt = NaiveDateTime::fromDateTime(
                         k >= 0 ? base.addSecs(10 * k)
                                : base.addSecs(qint64(rng.bounded(14 * 86400)) - 7 * 86400)),
                     .arrivedAt = base.addSecs(i)},
        .serverId = 1,
        .body = EncodedText(body, {}, QStringLiteral("UTF-8")),
    });
    const qint64 id = messages.store(groupId, m);
    // Section 127 counts from 0 and sits in the middle of 256, so the assembly has to look both
    // before and after the opened message.
    if (k == 127) openId = id;
  }
  const MessageSummary open = *testing::awaitTask(messages.getSummary(openId));
  const MessageBody openBody = *testing::awaitTask(messages.getBody(openId));
  const UuePart part = scanUue(UueScanInput{open.subject(), openBody.body().text(), {}}).value(0);

  // VmHWM is a high-water mark that does not fall, so the starting level has to be read before the
  // first round.
  const double before = peakMiB();
  double best = 1e300;
  qsizetype reads = 0;
  bool ok = false;
  for (int round = 0; round < 5; ++round) {
    // Clearing here makes the count cover one round instead of adding up five.
    messages.bodyReads.clear();
    QElapsedTimer t;
    t.start();
    const UueAssemblyOutcome outcome =
        testing::awaitTask(assembleUueFromGroup(groups, messages, part, open));
    best = std::min(best, t.nsecsElapsed() / 1e6);
    reads = messages.bodyReads.size();
    // Another outcome gives a null pointer and so a failure; a complete one must also match the
    // generated bytes.
    const auto* done = std::get_if<UueAssemblyComplete>(&outcome);
    ok = done && done->bytes == bytes;
  }
  std::printf("uue assembly of 256 sections among %d messages: %.1f ms (best of 5)%s\n", total,
              best, ok ? "" : " FAILED");
  std::printf("uue assembly bodies read: %lld of %d\n", static_cast<long long>(reads), total);
  std::printf("uue assembly peak memory: %.1f MiB (%.1f MiB before assembling)\n", peakMiB(),
              before);
  return ok ? 0 : 1;
}
