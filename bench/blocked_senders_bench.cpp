// Leaving blocked senders out of a message list: isBlockedSender over 50,000 senders against 500
// blocked entries, through the prepared matcher (each entry's address parsed once) and, for
// reference, entry by entry (BlockedSender::matches, which parses on every name match). Every
// tenth sender shares a blocked name, half of those also its address. Prints one line per
// figure; each time is the best of several runs.
#include <QList>
#include <QRandomGenerator>
#include <cstdio>

#include "backend/groups/blocked_senders.h"
#include "bench/bench_support.h"
#include "core/model/message_types.h"

using namespace lw;

namespace {

constexpr int kRuns = 5;
constexpr int kEntries = 500;
constexpr int kSenders = 50'000;

QString nameOf(int i) {
  return QStringLiteral("Sender Number %1").arg(i);
}
QString addressOf(int i) {
  return QStringLiteral("2:%1/%2").arg(QString::number(5000 + i % 90),
                                       QString::number(i % 400 + 1));
}

}  // namespace

int main() {
  QList<BlockedSender> entries;
  for (int i = 0; i < kEntries; ++i) {
    // A fifth blocked by name alone, the rest with an FTN or an e-mail address.
    QString address;
    if (i % 5 == 1) address = addressOf(i);
    if (i % 5 == 2) address = QStringLiteral("user%1@example.org").arg(i);
    if (i % 5 >= 3) address = addressOf(i);
    entries << BlockedSender{nameOf(i), address};
  }
  QList<MessageAddressee> senders;
  QRandomGenerator rng(11);
  for (int i = 0; i < kSenders; ++i) {
    const int n = int(rng.bounded(kEntries));
    if (i % 10 == 0) {
      const QString address = i % 20 == 0 ? addressOf(n) : addressOf(n + 1);
      senders << MessageAddressee(nameOf(n).toUpper(), FtnAddress::tryParse(address));
    } else {
      senders << MessageAddressee(QStringLiteral("Someone Else %1").arg(i),
                                  FtnAddress::tryParse(addressOf(i)));
    }
  }

  int blocked = 0;
  const double prepared = lw::bench::bestSeconds(kRuns, [&] {
    const BlockedSenderMatcher matcher(entries);
    blocked = 0;
    for (const MessageAddressee& s : senders) blocked += isBlockedSender(s, matcher) ? 1 : 0;
  });
  int blockedPlain = 0;
  const double plain = lw::bench::bestSeconds(kRuns, [&] {
    blockedPlain = 0;
    for (const MessageAddressee& s : senders) blockedPlain += isBlockedSender(s, entries) ? 1 : 0;
  });
  std::printf("isBlockedSender, %d senders x %d entries, prepared matcher: %.1f ms (%d blocked)\n",
              kSenders, kEntries, prepared * 1000, blocked);
  std::printf(
      "isBlockedSender, %d senders x %d entries, entry by entry: %.1f ms (%d blocked, "
      "%.1fx the matcher)\n",
      kSenders, kEntries, plain * 1000, blockedPlain, plain / prepared);
  return blocked == blockedPlain ? 0 : 1;
}
