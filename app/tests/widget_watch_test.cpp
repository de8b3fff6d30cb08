// A widget follows a provider through its WidgetWatch until the widget is destroyed.
#include <QLabel>
#include <gtest/gtest.h>

#include "app/providers/widget_watch.h"
#include "testing/async_testing.h"

namespace {

using lw::Notifier;
using lw::NotifierProvider;
using lw::ProviderContainer;

class Title : public Notifier<QString> {
 public:
  QString build() override { return QStringLiteral("first"); }
  void set(QString v) { setState(std::move(v)); }
};
const NotifierProvider<Title> titleProvider{"title", [] { return std::make_unique<Title>(); }};

int upperBuilds = 0;
// The counter rises on every build, so a build nobody asked for shows up as a number.
const lw::Provider<QString> upperTitleProvider{"upperTitle",
                                               [](lw::Ref& ref) {
                                                 ++upperBuilds;
                                                 return ref.watch(titleProvider).toUpper();
                                               },
                                               lw::Lifetime::autoDispose};

TEST(WidgetWatch, AWidgetFollowsUntilItIsDestroyed) {
  ProviderContainer scope;
  // On the heap because the test deletes it midway; its destruction is what ends the following.
  auto* label = new QLabel;
  auto* watch = new lw::WidgetWatch(label, scope);
  watch->follow<QString>(upperTitleProvider, [label](const QString& t) { label->setText(t); });
  // `follow` hands over the current value at once: "first" arrives as "FIRST" before anything has
  // changed.
  EXPECT_EQ(label->text(), QStringLiteral("FIRST"));

  scope.notifier<Title>(titleProvider).set(QStringLiteral("second"));
  EXPECT_EQ(label->text(), QStringLiteral("SECOND"));

  delete label;  // takes the watch and its subscription with it
  // The event loop gets a turn before the provider's absence is checked.
  lw::testing::settleEvents();
  EXPECT_FALSE(scope.contains(upperTitleProvider));  // nobody watches it any more
  // Taken after the label is gone, so a rebuild set off by "third" would make the two counts
  // differ.
  const int builds = upperBuilds;
  scope.notifier<Title>(titleProvider).set(QStringLiteral("third"));  // no widget to call
  EXPECT_EQ(upperBuilds, builds);
}

TEST(WidgetWatch, UnwatchAllStopsFollowing) {
  ProviderContainer scope;
  QLabel label;
  auto* watch = new lw::WidgetWatch(&label, scope);
  int calls = 0;
  // `watch` returns the current value without calling back: `calls` is 0 here, 1 after "x", and
  // still 1 after "y", which comes after `unwatchAll`.
  EXPECT_EQ(watch->watch<QString>(titleProvider, [&](const QString&) { ++calls; }),
            QStringLiteral("first"));
  watch->notifier<Title>(titleProvider).set(QStringLiteral("x"));
  watch->unwatchAll();
  watch->notifier<Title>(titleProvider).set(QStringLiteral("y"));
  EXPECT_EQ(calls, 1);
  // Reading needs no subscription, so the watch still sees the newest value.
  EXPECT_EQ(watch->read(titleProvider), QStringLiteral("y"));
}

}  // namespace
