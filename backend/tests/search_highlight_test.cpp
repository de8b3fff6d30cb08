// The search-hit request between the search screen and the reader: the provider, the highlight of
// each shown message and the tracking that clears the request once the user has moved on.
#include <gtest/gtest.h>

#include "backend/reader/search_highlight.h"
#include "testing/virtual_time.h"

namespace search_highlight_test {

using lw::MessageHighlight;
using lw::SearchHighlightRequest;
using Request = std::optional<SearchHighlightRequest>;

TEST(SearchHighlight, TheProviderStartsEmptyAndIsClearedOnlyOfTheRequestWithTheStamp) {
  lw::ProviderContainer scope;
  EXPECT_EQ(scope.read(lw::searchHighlightProvider), std::nullopt);
  lw::testing::VirtualTime time(1767225600123LL);
  const SearchHighlightRequest first = SearchHighlightRequest::now(2147483653LL, "golf", time);
  EXPECT_EQ(first, (SearchHighlightRequest{2147483653LL, "golf", 1767225600123000LL}));
  time.advance(std::chrono::milliseconds(5));
  const SearchHighlightRequest second = SearchHighlightRequest::now(7, "tee", time);
  EXPECT_NE(first.stamp, second.stamp);

  auto& holder = scope.notifier<lw::SettableNotifier<Request>>(lw::searchHighlightProvider);
  holder.set(second);
  lw::clearSearchHighlight(scope, first.stamp);  // an older request's clear: the newer one stays
  EXPECT_EQ(scope.read(lw::searchHighlightProvider), second);
  lw::clearSearchHighlight(scope, second.stamp);
  EXPECT_EQ(scope.read(lw::searchHighlightProvider), std::nullopt);
}

TEST(SearchHighlight, TheRequestedMessageGetsTheQueryAndStampOthersTheQuickFilter) {
  const SearchHighlightRequest request{5, "golf", 100};
  struct Case {
    const char* name;
    Request request;
    qint64 shown;
    QString quickFilter;
    std::optional<MessageHighlight> highlight;
  };
  const Case cases[] = {
      {"the requested message", request, 5, " tee ", MessageHighlight{"golf", 100}},
      {"another message", request, 6, " tee\t", MessageHighlight{"tee", std::nullopt}},
      {"another message, blank filter", request, 6, QString::fromUtf16(u" \uFEFF"), std::nullopt},
      {"no request", std::nullopt, 5, QString::fromUtf16(u"\uFEFFtee"),
       MessageHighlight{"tee", std::nullopt}},
      {"no request, no filter", std::nullopt, 5, "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lw::messageHighlightFor(c.request, c.shown, c.quickFilter), c.highlight) << c.name;
}

TEST(SearchHighlight, TheTrackerAsksForAClearOnceTheUserMovesOnFromTheRequestedMessage) {
  const SearchHighlightRequest hit{5, "golf", 100};
  lw::SearchHitTracker tracker;
  // The request arrives while another message is still selected: nothing to clear yet.
  EXPECT_EQ(tracker.track(hit, 3), std::nullopt);
  EXPECT_EQ(tracker.hitStamp(), std::nullopt);
  EXPECT_EQ(tracker.track(hit, 5), std::nullopt);
  EXPECT_EQ(tracker.hitStamp(), 100);
  EXPECT_EQ(tracker.track(hit, std::nullopt), std::nullopt);  // nothing selected: keep it
  EXPECT_EQ(tracker.hitStamp(), 100);
  EXPECT_EQ(tracker.track(hit, 7), 100);  // moved on
  EXPECT_EQ(tracker.hitStamp(), std::nullopt);
  EXPECT_EQ(tracker.track(hit, 8), std::nullopt);  // asked once

  // A newer request for another message while the old hit is shown takes over when selected.
  EXPECT_EQ(tracker.track(hit, 5), std::nullopt);
  const SearchHighlightRequest newer{9, "tee", 200};
  EXPECT_EQ(tracker.track(newer, 5), std::nullopt);
  EXPECT_EQ(tracker.track(newer, 9), std::nullopt);
  EXPECT_EQ(tracker.hitStamp(), 200);
  EXPECT_EQ(tracker.track(std::nullopt, 9), std::nullopt);
  EXPECT_EQ(tracker.hitStamp(), std::nullopt);
}

}  // namespace search_highlight_test
