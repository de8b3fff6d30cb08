// The reader's split body and its divider, offscreen: which parts each layout shows, the
// minimum sizes, clamped drags, the reset by double click and a cancelled drag.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/reader/reader_split_view.h"
#include "app/screens/reader/split_drag_handle.h"
#include "backend/reader/reader_layout.h"

namespace reader_split_test {

using lw::MessagesLayout;
using lw::SplitAxis;

void mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  const QPointF global = w->mapToGlobal(QPointF(local));
  QMouseEvent e(type, QPointF(local), global, Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Presses the handle, moves it by `delta` along its axis in two steps, and ends unless told.
void drag(lw::SplitDragHandle* h, int delta, bool release = true) {
  const QPoint start(h->width() / 2, h->height() / 2);
  const QPoint step =
      h->axis() == SplitAxis::horizontal ? QPoint(delta / 2, 0) : QPoint(0, delta / 2);
  mouse(h, QEvent::MouseButtonPress, start, Qt::LeftButton);
  mouse(h, QEvent::MouseMove, start + step, Qt::LeftButton);
  mouse(h, QEvent::MouseMove, start + 2 * step, Qt::LeftButton);
  if (release) mouse(h, QEvent::MouseButtonRelease, start + 2 * step, Qt::NoButton);
}

struct Split {
  lw::ReaderSplitView view;
  QWidget* list = new QWidget;
  QWidget* content = new QWidget;
  QList<std::pair<SplitAxis, std::optional<double>>> reported;
  Split(MessagesLayout layout, QSize size) {
    view.setParts(list, content);
    view.setLayoutMode(layout);
    view.resize(size);
    QObject::connect(&view, &lw::ReaderSplitView::fractionChanged,
                     [this](SplitAxis a, std::optional<double> f) { reported << std::pair(a, f); });
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
};

TEST(ReaderSplitView, WhatEachLayoutShows) {
  Split tall(MessagesLayout::automatic, QSize(500, 800));
  EXPECT_EQ(tall.view.shownLayout(), MessagesLayout::verticalSplit);
  ASSERT_NE(tall.view.handle(), nullptr);
  EXPECT_EQ(tall.view.handle()->axis(), SplitAxis::vertical);
  EXPECT_EQ(tall.view.handle()->height(), 24);
  EXPECT_EQ(tall.view.handle()->cursor().shape(), Qt::SplitVCursor);
  tall.view.resize(900, 500);
  EXPECT_EQ(tall.view.shownLayout(), MessagesLayout::horizontalSplit);
  EXPECT_EQ(tall.view.handle()->width(), 12);
  EXPECT_EQ(tall.view.handle()->cursor().shape(), Qt::SplitHCursor);
  // 900 wide without a fraction: the list takes at most 420.
  EXPECT_EQ(tall.list->width(), 420);
  EXPECT_EQ(tall.content->x(), 432);

  Split narrow(MessagesLayout::horizontalSplit, QSize(12, 400));
  EXPECT_FALSE(narrow.view.listShown());
  EXPECT_TRUE(narrow.view.contentShown());
  Split low(MessagesLayout::verticalSplit, QSize(400, 24));
  EXPECT_FALSE(low.view.listShown());
  EXPECT_TRUE(low.view.contentShown());
  low.view.resize(400, 25);
  EXPECT_TRUE(low.view.listShown());

  Split listOnly(MessagesLayout::listOnly, QSize(600, 400));
  EXPECT_TRUE(listOnly.view.listShown());
  EXPECT_FALSE(listOnly.view.contentShown());
  listOnly.view.setContentOpen(true);
  EXPECT_FALSE(listOnly.view.listShown());
  EXPECT_TRUE(listOnly.view.contentShown());
  Split contentOnly(MessagesLayout::contentOnly, QSize(600, 400));
  EXPECT_FALSE(contentOnly.view.listShown());
}

TEST(ReaderSplitView, DragsClampResetAndCancel) {
  Split side(MessagesLayout::horizontalSplit, QSize(1200, 600));
  drag(side.view.handle(), 2000);
  // The content keeps the smaller of a third and 320.
  ASSERT_EQ(side.reported.size(), 1);
  EXPECT_EQ(side.reported[0].first, SplitAxis::horizontal);
  EXPECT_DOUBLE_EQ(*side.reported[0].second, 880.0 / 1200);
  EXPECT_EQ(side.list->width(), 880);
  drag(side.view.handle(), -4000);
  EXPECT_DOUBLE_EQ(*side.reported.last().second, 180.0 / 1200);
  // A double click resets: none is reported.
  QTest::mouseDClick(side.view.handle(), Qt::LeftButton);
  EXPECT_EQ(side.reported.last(),
            (std::pair<SplitAxis, std::optional<double>>{SplitAxis::horizontal, std::nullopt}));
  // A press and release without movement reports nothing.
  const qsizetype before = side.reported.size();
  drag(side.view.handle(), 0);
  EXPECT_EQ(side.reported.size(), before);

  Split stacked(MessagesLayout::verticalSplit, QSize(800, 624));
  stacked.view.setBandInputs(100, 20, 16, 26);
  stacked.view.setFractions(std::nullopt, 0.3);
  const int band = stacked.list->height();
  drag(stacked.view.handle(), 60, false);
  ASSERT_TRUE(stacked.view.dragFraction(SplitAxis::vertical));
  EXPECT_GT(stacked.list->height(), band);
  // Escape cancels: nothing reported, the stored fraction shows again.
  QTest::keyClick(stacked.view.handle(), Qt::Key_Escape);
  EXPECT_TRUE(stacked.reported.isEmpty());
  EXPECT_EQ(stacked.view.dragFraction(SplitAxis::vertical), std::nullopt);
  EXPECT_EQ(stacked.list->height(), band);
  // A committed drag is clamped to two thirds of the height less the counter band.
  drag(stacked.view.handle(), 4000);
  ASSERT_EQ(stacked.reported.size(), 1);
  EXPECT_DOUBLE_EQ(*stacked.reported[0].second, 2.0 / 3);
}

}  // namespace reader_split_test
