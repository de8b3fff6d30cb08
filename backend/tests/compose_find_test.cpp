#include <gtest/gtest.h>

#include "backend/compose/compose_find.h"
#include "backend/compose/quote_tint.h"
#include "core/compose/quote_chain.h"

namespace lw {
namespace {

using namespace Qt::StringLiterals;
using Ranges = QList<HitRange>;

TEST(ComposeFindController, FindsPlainSubstrings) {
  struct Case {
    QString query, body;
    Ranges hits;
  } cases[] = {
      {u"ab"_s, u"abab"_s, {{0, 2}, {2, 4}}},
      {u"aa"_s, u"aaa"_s, {{0, 2}}},
      {u"ABC"_s, u"x abc"_s, {{2, 5}}},
      // Lower-casing İ changes its length: matched exactly, case included.
      {u"\u0130"_s, u"i \u0130 I"_s, {{2, 3}}},
      {u"\u0130x"_s, u"\u0130X \u0130x"_s, {{3, 5}}},
      {QString(), u"abc"_s, {}},
      {u"zz"_s, u"abc"_s, {}},
  };
  for (const auto& c : cases) {
    ComposeFindController find;
    find.setQuery(c.query);
    find.update(c.body);
    EXPECT_EQ(find.hits(), c.hits) << c.query.toStdString() << " in " << c.body.toStdString();
    EXPECT_EQ(find.current(), c.hits.isEmpty() ? -1 : 0);
  }
}

TEST(ComposeFindController, CurrentHitFollowsEditsAndWraps) {
  ComposeFindController find;
  find.setQuery(u"ab"_s);
  find.update(u"ab ab ab"_s, 4);
  EXPECT_EQ(find.current(), 2);  // the first hit at or after the caret
  find.next();
  EXPECT_EQ(find.current(), 0);
  find.previous();
  EXPECT_EQ(find.current(), 2);
  find.previous();
  // An edit elsewhere keeps the current hit when its range survives.
  find.update(u"ab ab abX"_s, 9);
  EXPECT_EQ(find.current(), 1);
  // The current hit gone: the first from its old start on.
  find.update(u"ab a ab"_s, std::nullopt);
  EXPECT_EQ(find.currentRange(), (HitRange{5, 7}));
  find.update(u"ab"_s, 10);
  EXPECT_EQ(find.current(), 0);  // wraps to the top
  find.update(u"none"_s);
  EXPECT_EQ(find.current(), -1);
  EXPECT_FALSE(find.currentRange());
}

// A body field over a plain string.
struct FakeBody : FindBodyField {
  QString value;
  std::optional<FieldSelection> sel = FieldSelection{};
  Ranges paintedHits;
  int paintedCurrent = -1;
  int focused = 0, queryFocused = 0, revealed = 0;
  QString text() const override { return value; }
  std::optional<FieldSelection> selection() const override { return sel; }
  void setValue(const QString& text, FieldSelection selection) override {
    value = text;
    sel = selection;
  }
  void select(FieldSelection selection) override { sel = selection; }
  void focus() override { ++focused; }
  void setHits(const Ranges& hits, int current) override {
    paintedHits = hits;
    paintedCurrent = current;
  }
  void revealHit(HitRange) override { ++revealed; }
  void focusQuery() override { ++queryFocused; }
};

TEST(ComposeFind, OpeningTakesAOneLineSelectionAsTheQuery) {
  ComposeFindController controller;
  FakeBody body;
  ComposeFind find(controller, body);
  body.value = u"foo bar foo\nbaz"_s;
  body.sel = FieldSelection{8, 11};
  find.openFind();
  EXPECT_TRUE(controller.isOpen());
  EXPECT_FALSE(controller.replaceMode());
  EXPECT_EQ(controller.query(), u"foo"_s);
  EXPECT_EQ(controller.querySelection(), (std::pair<qsizetype, qsizetype>{0, 3}));
  EXPECT_EQ(controller.current(), 1);  // the selected occurrence
  EXPECT_EQ(body.paintedHits, (Ranges{{0, 3}, {8, 11}}));
  EXPECT_EQ(body.paintedCurrent, 1);

  // A two-line selection keeps the previous query; opening with replace turns the row on and
  // opening again never turns it off.
  find.closeFind();
  EXPECT_EQ(body.sel->start(), 8);
  EXPECT_EQ(body.sel->end(), 11);
  body.sel = FieldSelection{4, 14};
  find.openFind(true);
  EXPECT_EQ(controller.query(), u"foo"_s);
  EXPECT_TRUE(controller.replaceMode());
  EXPECT_EQ(controller.current(), 1);
  find.openFind(false);
  EXPECT_TRUE(controller.replaceMode());

  // Typing in the body updates the hits; the current one stays while its text is untouched.
  body.value = u"foo bar foo\nbaz foo"_s;
  body.sel = FieldSelection{19, 19};
  find.refindOnEdit();
  EXPECT_EQ(controller.hits().size(), 3);
  EXPECT_EQ(controller.current(), 1);
}

// Hits that follow an edit reveal the current hit only when it changed: the view stays where the
// user types while the hit shown stays current.
TEST(ComposeFind, AnEditRevealsOnlyANewCurrentHit) {
  ComposeFindController controller;
  FakeBody body;
  ComposeFind find(controller, body);
  body.value = u"foo bar foo"_s;
  controller.setQuery(u"foo"_s);
  find.openFind();
  ASSERT_EQ(controller.currentRange(), (HitRange{0, 3}));
  const int revealed = body.revealed;
  body.value = u"foo bar foo and more"_s;
  body.sel = FieldSelection{20, 20};
  find.refindOnEdit();
  EXPECT_EQ(controller.currentRange(), (HitRange{0, 3}));
  EXPECT_EQ(body.paintedHits, (Ranges{{0, 3}, {8, 11}}));
  EXPECT_EQ(body.revealed, revealed);
  // The same with hits found elsewhere.
  body.value = u"foo bar foo and more foo"_s;
  find.refindOnEdit(body.value, substringHitRanges(body.value, u"foo"_s));
  EXPECT_EQ(controller.hits().size(), 3);
  EXPECT_EQ(body.revealed, revealed);
  // The current hit's text edited: the first hit from the caret is current and shown.
  body.value = u"fo bar foo and more foo"_s;
  body.sel = FieldSelection{2, 2};
  find.refindOnEdit();
  EXPECT_EQ(controller.currentRange(), (HitRange{7, 10}));
  EXPECT_EQ(body.revealed, revealed + 1);
  // Next still reveals.
  controller.next();
  EXPECT_EQ(body.revealed, revealed + 2);
}

TEST(ComposeFind, ReplaceAndReplaceAll) {
  ComposeFindController controller;
  FakeBody body;
  ComposeFind find(controller, body);
  body.value = u"a a"_s;
  controller.setQuery(u"a"_s);
  controller.setReplacement(u"aa"_s);
  find.openFind(true);
  ASSERT_EQ(controller.current(), 0);
  find.replaceCurrent();
  EXPECT_EQ(body.value, u"aa a"_s);
  EXPECT_EQ(body.sel->base, 2);
  EXPECT_TRUE(body.sel->isCollapsed());
  EXPECT_EQ(controller.currentRange(), (HitRange{3, 4}));  // the last "a"
  EXPECT_EQ(find.lastFindText(), u"aa a"_s);

  body.value = u"a a"_s;
  find.refindOnEdit();
  find.replaceAll();
  EXPECT_EQ(body.value, u"aa aa"_s);
  EXPECT_EQ(body.sel->base, 5);

  // Without hits nothing changes.
  controller.setQuery(u"zz"_s);
  find.queryChanged();
  find.replaceCurrent();
  find.replaceAll();
  EXPECT_EQ(body.value, u"aa aa"_s);
}

TEST(ActiveComposeFind, ClearedOnlyByItsOwner) {
  ActiveComposeFind active;
  QList<std::pair<int, bool>> opened;
  const quint64 older = active.set([&](bool replace) { opened.append({1, replace}); });
  const quint64 newer = active.set([&](bool replace) { opened.append({2, replace}); });
  EXPECT_TRUE(active.open(true));
  active.clear(older);  // the older composer closes: the newer one still answers
  EXPECT_TRUE(active.open());
  active.clear(newer);
  EXPECT_FALSE(active.open());
  EXPECT_EQ(opened, (QList<std::pair<int, bool>>{{2, true}, {2, false}}));
}

TEST(QuoteTint, StepsMatchTheQuoteDepths) {
  const QStringList lines = {u"> a"_s,  u">> b"_s,          u"text"_s,      u"> glued"_s,
                             QString(), u"> after blank"_s, u">>>> deep"_s, QString()};
  const QList<int> depths = quoteLineDepths(lines);
  int state = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const auto step = quoteTintStep(state, lines[i]);
    EXPECT_EQ(step.depth, depths[i]) << i;
    state = step.state;
  }
  EXPECT_EQ(depths, (QList<int>{1, 2, 0, 0, 0, 1, 4, 0}));
  const QList<Argb> shades = {0xFF000001, 0xFF000002, 0xFF000003};
  EXPECT_EQ(quoteTintColour(4, 0xFF000000, shades), 0xFF000003u);
  EXPECT_EQ(quoteTintColour(0, 0xFF000000, shades), 0xFF000000u);
}

TEST(QuoteTint, RunsKeepTheTextAndSetOnlyRealChanges) {
  const QList<Argb> shades = {0xFF000001, 0xFF000002, 0xFF000003};
  QuoteTintOverlays overlays;
  EXPECT_FALSE(overlays.setHits({}, -1));
  EXPECT_TRUE(overlays.setHits({{0, 1}}, 0));
  EXPECT_FALSE(overlays.setHits({{0, 1}}, 0));
  EXPECT_TRUE(overlays.setHits({{0, 1}}, 1));
  EXPECT_FALSE(overlays.currentHit());
  EXPECT_TRUE(overlays.setMisspellings({{2, 4}}));
  EXPECT_FALSE(overlays.setMisspellings({{2, 4}}));

  const QString text = u"> ab\n> cd\nplain\n"_s;
  const auto runs =
      quoteTintRuns(text, 0xFF000000, shades, QuoteTintOverlays{}, std::nullopt, std::nullopt);
  ASSERT_EQ(runs.size(), 2);
  EXPECT_EQ(runs[0].text, u"> ab\n> cd\n"_s);
  EXPECT_EQ(runs[0].style.colour, 0xFF000001u);
  EXPECT_EQ(runsText(runs), text);
  EXPECT_EQ(quoteTintRuns(QString(), 0xFF000000, shades, {}, {}, {}).size(), 1);

  QuoteTintOverlays both;
  both.setHits({{2, 4}}, 0);
  both.setMisspellings({{2, 4}});
  const HitPaint hit = HitPaint::themed(QString(), 0xFFFFFF00, 0xFF000000);
  const HitPaint current = HitPaint::themed(QString(), 0xFF0000FF, 0xFFFFFFFF);
  const auto painted = quoteTintRuns(text, 0xFF000000, shades, both, hit, current);
  EXPECT_EQ(runsText(painted), text);
  ASSERT_EQ(painted[1].text, u"ab"_s);
  EXPECT_TRUE(painted[1].style.underline);
  EXPECT_EQ(painted[1].style.background, 0xFF0000FFu);  // the current hit over the hit colour
}

}  // namespace
}  // namespace lw
