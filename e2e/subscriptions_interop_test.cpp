// Subscribing through crashmail's AreaFix at the hub: our "%LIST" request reaches it, its list
// comes back into our Netmail and is the subscriptions catalogue with its descriptions; a ticked
// area queues our "+TAG" request, crashmail links the area, and its "AreaFix response" reads back
// as subscribed.
#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include "backend/app_backend.h"
#include "backend/groups/areafix_flows.h"
#include "backend/groups/subscription_source.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "core/ports/repositories.h"
#include "e2e/ftn_hub.h"
#include "e2e/hub_point.h"
#include "e2e/point_support.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"
#include "sync/default_sync_engine.h"
#include "testing/async_testing.h"
#include "testing/peer_process.h"

using namespace lw;
using namespace lw::e2e;
using lw::testing::runTask;
using lw::testing::spinUntil;

namespace {
namespace subscriptions_interop_test {

// Adds what both tests drive: an exchange that keeps its log, a subscription source, and the
// robot's reply in parsed form. The transcript grows over the exchanges of one test, so a failed
// later session also shows the lines of the earlier ones.
class Point : public HubPoint {
 public:
  explicit Point(quint16 port) : HubPoint(port, 30000) {}
  QStringList transcript;

  // Waits at most 90000 ms for the SyncCompleted and then at most 10000 ms for the closing steps.
  // When no result comes in time, the failure is recorded here and the caller gets a default
  // SyncResult, so an empty optional is not dereferenced.
  SyncResult exchange() {
    const std::optional<SyncResult> result = exchangeThroughEngine(
        *backend, serverId,
        [this](const SyncEvent& e) {
          if (const auto* log = std::get_if<SyncLog>(&e)) transcript.append(log->text);
        },
        90000, 10000);
    EXPECT_TRUE(result.has_value());
    return result.value_or(SyncResult{});
  }

  // Read from the storage anew on each call. The server must be stored already, because the result
  // is dereferenced at once.
  ServerConfig config() { return *runTask(backend->storage->servers->getById(serverId)); }

  // The source gets the configuration as it is now. The lambda holds its own shared pointer to the
  // compose service, which so lives at least as long as the source. The English texts matter: the
  // first test compares a shown line with its English wording.
  std::shared_ptr<AreafixSubscriptionSource> source() {
    std::shared_ptr<ComposeService> compose = backend->composeService;
    return std::make_shared<AreafixSubscriptionSource>(
        config(), backend->storage, lookupAppLocalizations(QStringLiteral("en")), [compose] {
          return AreafixServices{compose, {}};
        });
  }

  // The newest netmail of the robot, parsed.
  std::optional<AreafixReplyView> newestRobotReply() {
    const auto netmail =
        runTask(backend->storage->groups->getByName(serverId, QStringLiteral("Netmail")));
    if (!netmail) return std::nullopt;
    // The first match on this page is the one returned, so the order by arrival decides which
    // reply counts as the newest.
    const auto page = runTask(backend->storage->messages->getPage(
        netmail->id(), 10, MessageOrder::byArrival, std::nullopt, true));
    for (const MessageSummary& m : page.items) {
      // The area may also hold netmail that is no robot answer; such messages are passed over, as
      // is a reply whose body is not stored.
      if (!isAreafixReplyMessage(m.from().name(), false, m.subject())) continue;
      const auto body = runTask(backend->storage->messages->getBody(m.id()));
      if (!body) continue;
      return parseAreafixReply(body->body().text(), std::nullopt, m.from().name(), m.subject(),
                               std::nullopt);
    }
    return std::nullopt;
  }
};

// Our request to the hub, crashmail's answer, and the answer back at the point.
void roundTrip(FtnHub& hub, Point& point) {
  // The order is fixed: the first exchange carries the queued request to the hub, the toss makes
  // crashmail answer it, and the second exchange fetches the answer. A failed ASSERT leaves only
  // this function, so the calling test still goes on to its own checks.
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
  ASSERT_TRUE(hub.toss()) << hub.errorText().toStdString();
  ASSERT_TRUE(point.exchange().ok) << point.transcript.join(u'\n').toStdString();
}

// The hub with crashmail's AreaFix, and our point of it.
class SubscriptionsInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    LW_REQUIRE_PEER_PROGRAM(binkd, "binkd");
    LW_REQUIRE_PEER_PROGRAM(crashmail, "crashmail");
    LW_REQUIRE_PEER_PROGRAM(crashwrite, "crashwrite");
    // The hub has to run before the point is made, since the point is given its port.
    ASSERT_TRUE(hub.start()) << hub.errorText().toStdString();
    started = std::make_unique<Point>(hub.port());
  }

  // Members are destroyed in reverse order, so the point goes first, while the hub object still
  // exists.
  FtnHub hub;
  std::unique_ptr<Point> started;
};

TEST_F(SubscriptionsInterop, CrashmailsListIsTheCatalogueAndATickedAreaComesBackSubscribed) {
  Point& point = *started;
  std::shared_ptr<AreafixSubscriptionSource> source = point.source();
  QStringList shown;
  // This only queues the "%LIST" request, as the shown text says; the mail moves in the round trip
  // below.
  runTask(source->refresh({.show = [&](const QString& t) { shown << t; }}));
  ASSERT_EQ(shown.size(), 1);
  ASSERT_TRUE(shown[0].endsWith(QStringLiteral("areafix queued; reply on the next mail exchange")))
      << shown[0].toStdString();
  roundTrip(hub, point);

  const SubscriptionCatalogue list = runTask(source->load());
  ASSERT_TRUE(list.replyDate.has_value()) << hub.crashmailLog().toStdString();
  EXPECT_FALSE(list.localOnly);
  EXPECT_FALSE(list.partial);
  const QString tag = QString::fromLatin1(FtnHub::kAreafixArea);
  std::optional<SubscriptionEntry> entry;
  for (const SubscriptionEntry& e : list.entries) {
    // Copied out of the list; it stays empty when the hub's list lacks the tag, which the
    // assertion below reports.
    if (e.key == tag) entry = e;
  }
  ASSERT_TRUE(entry) << hub.crashmailLog().toStdString();
  EXPECT_EQ(list.descriptions.value(tag), QString::fromLatin1(FtnHub::kAreafixAreaDescription));
  // The area starts out not linked. Without this check, "subscribed" at the end would not prove
  // that our request had any effect.
  EXPECT_FALSE(source->initiallyChecked(*entry, false));

  // Ticked: the local group and the "+FIDO.TEST" request.
  SubscriptionChanges changes;
  // The tag goes into both lists: `subscribe` asks the hub for the area, `create` makes the local
  // group, which is looked up below before any further exchange.
  changes.subscribe = {tag};
  changes.create = {tag};
  changes.descriptions = list.descriptions;
  const SubscriptionApplyReport report = runTask(source->apply({}, changes));
  ASSERT_FALSE(report.error) << report.error->toStdString();
  const auto local = runTask(point.backend->storage->groups->getByName(point.serverId, tag));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->description(), QString::fromLatin1(FtnHub::kAreafixAreaDescription));
  roundTrip(hub, point);

  const std::optional<AreafixReplyView> answer = point.newestRobotReply();
  ASSERT_TRUE(answer) << hub.crashmailLog().toStdString();
  // Left empty when the answer does not name the tag. An empty optional never equals `subscribed`,
  // so a missing area fails the comparison as well.
  std::optional<AreafixAreaStatus> status;
  for (const AreafixEntry& e : answer->entries()) {
    if (e.area() == tag) status = e.status();
  }
  EXPECT_EQ(status, AreafixAreaStatus::subscribed) << hub.crashmailLog().toStdString();
}

// The first entry with this tag, as a copy, or none. Callers assert that it is there before they
// dereference it.
std::optional<SubscriptionEntry> entryOf(const SubscriptionCatalogue& c, const char* tag) {
  for (const SubscriptionEntry& e : c.entries) {
    if (e.key == QString::fromLatin1(tag)) return e;
  }
  return std::nullopt;
}

// One request that links one area and unlinks another: crashmail answers both in one reply. The
// catalogue stays the whole list of the earlier %LIST, with the two areas' new statuses.
TEST_F(SubscriptionsInterop, AMixedAnswerKeepsTheCatalogueAndUpdatesTheAreasItNames) {
  Point& point = *started;
  std::shared_ptr<AreafixSubscriptionSource> source = point.source();
  runTask(source->refresh({.show = [](const QString&) {}}));
  roundTrip(hub, point);

  const SubscriptionCatalogue list = runTask(source->load());
  ASSERT_FALSE(list.partial) << hub.crashmailLog().toStdString();
  // Kept to compare with the catalogue after the second answer, which names two areas only.
  const qsizetype areas = list.entries.size();
  ASSERT_GE(areas, 3);
  for (const char* tag : {FtnHub::kAreafixArea, FtnHub::kLinkedArea, FtnHub::kOtherArea})
    ASSERT_TRUE(entryOf(list, tag)) << tag;
  // The starting point is the reverse of what is asked for below: one area is linked and will be
  // dropped, the other is not linked and will be added.
  EXPECT_EQ(entryOf(list, FtnHub::kLinkedArea)->areafixStatus, AreafixAreaStatus::subscribed);
  EXPECT_NE(entryOf(list, FtnHub::kAreafixArea)->areafixStatus, AreafixAreaStatus::subscribed);

  SubscriptionChanges changes;
  changes.subscribe = {QString::fromLatin1(FtnHub::kAreafixArea)};
  changes.create = changes.subscribe;
  changes.unsubscribe = {QString::fromLatin1(FtnHub::kLinkedArea)};
  changes.descriptions = list.descriptions;
  const SubscriptionApplyReport report = runTask(source->apply({}, changes));
  ASSERT_FALSE(report.error) << report.error->toStdString();
  roundTrip(hub, point);

  // crashmail's answer names just the two areas, one attached and one detached.
  const std::optional<AreafixReplyView> answer = point.newestRobotReply();
  ASSERT_TRUE(answer) << hub.crashmailLog().toStdString();
  EXPECT_TRUE(answer->commandAnswer());
  ASSERT_EQ(answer->entries().size(), 2);

  const SubscriptionCatalogue after = runTask(source->load());
  // The short answer must not take the place of the full list: the count and the descriptions stay
  // as they were, although the newest reply has just two entries.
  EXPECT_FALSE(after.partial);
  EXPECT_EQ(after.entries.size(), areas);
  EXPECT_EQ(after.descriptions, list.descriptions);
  ASSERT_TRUE(entryOf(after, FtnHub::kOtherArea));
  ASSERT_TRUE(entryOf(after, FtnHub::kAreafixArea));
  ASSERT_TRUE(entryOf(after, FtnHub::kLinkedArea));
  EXPECT_EQ(entryOf(after, FtnHub::kAreafixArea)->areafixStatus, AreafixAreaStatus::subscribed);
  // An area given up stays in the catalogue and turns to `available`; it does not vanish.
  EXPECT_EQ(entryOf(after, FtnHub::kLinkedArea)->areafixStatus, AreafixAreaStatus::available);
  // The third area is in neither request nor answer, so its status must be the one from the
  // earlier list.
  EXPECT_EQ(entryOf(after, FtnHub::kOtherArea)->areafixStatus,
            entryOf(list, FtnHub::kOtherArea)->areafixStatus);
}

}  // namespace subscriptions_interop_test
}  // namespace
