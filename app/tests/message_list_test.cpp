// The message list, its header and the counter views, offscreen: the row geometry and colours,
// the model's change signals, the header's sorting, grips, column drags and chooser, and the
// counter texts as the views show them.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/screens/reader/message_counter_views.h"
#include "app/screens/reader/message_list.h"
#include "app/screens/reader/message_list_header.h"
#include "app/theme/app_look.h"
#include "backend/l10n/app_localizations.h"

namespace message_list_test {

using lw::ColumnLayout;
using lw::FoldInfo;
using lw::MessageColumn;
using lw::MessageColumnsSpec;
using lw::MessageList;
using lw::MessageRowsModel;
using lw::MessageSummary;
using lw::ReaderRow;

const lw::AppLocalizations& en() {
  return lw::lookupAppLocalizations(QStringLiteral("en"));
}

MessageSummary message(qint64 id, bool read = true, qint64 score = 0, bool starred = false,
                       QString subject = QStringLiteral("Re: Wonderful weather")) {
  MessageSummary::Fields f;
  f.id = id;
  f.state = lw::MessageState(read, starred, score);
  f.envelope.subject = std::move(subject);
  f.envelope.from = lw::MessageAddressee(QStringLiteral("Ann"));
  f.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
  f.envelope.arrivedAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::LocalTime);
  return MessageSummary(std::move(f));
}

QList<ReaderRow> flatRows(int n) {
  QList<ReaderRow> rows;
  for (int i = 0; i < n; ++i) rows.append(ReaderRow{message(i + 1), 0, false});
  return rows;
}

TEST(MessageRowsModel, ChangesAreRowSignalsNeverAReset) {
  MessageRowsModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(flatRows(5));
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // One row read: one dataChanged for that row.
  QList<ReaderRow> next = flatRows(5);
  next[2] = ReaderRow{message(3, false), 0, false};
  model.setRows(next);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);
  changed.clear();
  model.setCursorIndex(1);
  model.setCursorIndex(4);
  EXPECT_EQ(changed.size(), 3);  // row 1, then rows 1 and 4
  changed.clear();
  model.setMarkedIds({2});
  // Row 1 (id 2) is marked, and the cursor row gains its cursor mark.
  EXPECT_EQ(changed.size(), 2);
  EXPECT_TRUE(model.selectedAt(1));
  EXPECT_TRUE(model.cursorMarkAt(4));
  // A new list grows and shrinks through inserts and removals.
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  model.setRows(flatRows(8));
  model.setRows(flatRows(3));
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(model.cursorIndex(), -1);
  model.setRows({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(reset.size(), 0);
}

// A store of summaries by id that counts what the model reads.
struct FakeSummaries {
  QHash<qint64, MessageSummary> byId;
  QList<qint64> lastRead;
  int reads = 0;

  explicit FakeSummaries(int n) {
    for (int i = 1; i <= n; ++i) byId.insert(i, message(i, i % 2 == 0));
  }
  lw::MessageRowsModel::SummaryReader reader() {
    return [this](QList<qint64> ids) -> QCoro::Task<QList<MessageSummary>> {
      ++reads;
      lastRead = ids;
      QList<MessageSummary> out;
      for (qint64 id : ids)
        if (const auto it = byId.constFind(id); it != byId.cend()) out.append(*it);
      co_return out;
    };
  }
};

QList<lw::ThreadRow<qint64>> keyRows(qint64 from, qint64 to) {
  QList<lw::ThreadRow<qint64>> keys;
  for (qint64 id = from; id <= to; ++id) keys.append(lw::ThreadRow<qint64>{id, 0, false});
  return keys;
}

TEST(MessageRowsModel, WindowedRowsAreReadInViewAndFollowTheirIds) {
  FakeSummaries store(20000);
  MessageRowsModel model;
  model.setSummaryReader(store.reader());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setKeys(keyRows(1, 10000));
  // The row count is the list's; nothing is read before the view asks.
  EXPECT_EQ(model.rowCount(), 10000);
  EXPECT_FALSE(model.loadedAt(500));
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.requestRows(500, 519);
  // The rows in view first, then a screenful on either side.
  ASSERT_EQ(store.lastRead.size(), 60);
  EXPECT_EQ(store.lastRead.first(), 501);
  EXPECT_TRUE(model.loadedAt(500));
  EXPECT_TRUE(model.rangeLoaded());
  EXPECT_EQ(model.rowAt(500).item.subject(), QStringLiteral("Re: Wonderful weather"));
  EXPECT_FALSE(model.loadedAt(300));
  EXPECT_EQ(model.heldSummaries(), 60);

  // A read mark: the same keys again, and the one row that changed is reported alone.
  changed.clear();
  store.byId.insert(506, message(506, false).withState(lw::MessageState(true, true, 0)));
  model.setKeys(keyRows(1, 10000));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 505);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 505);
  EXPECT_TRUE(model.rowAt(505).item.state().isStarred());

  // The cursor stays on its message when a message is sorted in above it and taken out again.
  model.setCursorId(511);
  EXPECT_EQ(model.cursorIndex(), 510);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QList<lw::ThreadRow<qint64>> withNew = keyRows(1, 10000);
  withNew.insert(3, lw::ThreadRow<qint64>{15000, 0, false});
  model.setKeys(withNew);
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(model.cursorIndex(), 511);
  EXPECT_EQ(model.cursorId(), 511);
  EXPECT_TRUE(model.data(model.index(511), MessageRowsModel::kCursorRole).toBool());
  model.setKeys(keyRows(1, 10000));
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(model.cursorIndex(), 510);
  // The cursor's message leaves the list: no cursor; it comes back: the cursor with it.
  QList<lw::ThreadRow<qint64>> without = keyRows(1, 10000);
  without.removeAt(510);
  model.setKeys(without);
  EXPECT_EQ(model.cursorIndex(), -1);
  model.setKeys(keyRows(1, 10000));
  EXPECT_EQ(model.cursorIndex(), 510);
  // Marks follow their ids too.
  model.setMarkedIds({600, 601});
  EXPECT_TRUE(model.selectedAt(599));
  EXPECT_EQ(reset.size(), 0);

  // Far jumps keep only the summaries around the view.
  for (int first = 0; first < 10000; first += 450) model.requestRows(first, first + 30);
  EXPECT_LE(model.heldSummaries(), MessageRowsModel::kMaxHeld + 93);
  EXPECT_TRUE(model.loadedAt(9930));
  EXPECT_FALSE(model.loadedAt(500));
}

// What a watch of the rows in view needs: the ids it reads, told as they change, and its fresh
// summaries taken for the held rows before the keys come again.
TEST(MessageRowsModel, TheRowsInViewAreToldAndTheirFreshSummariesTaken) {
  FakeSummaries store(20000);
  MessageRowsModel model;
  model.setSummaryReader(store.reader());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QList<QList<qint64>> told;
  model.setRangeListener([&told](const QList<qint64>& ids) { told.append(ids); });
  model.setKeys(keyRows(1, 10000));
  model.requestRows(500, 519);
  ASSERT_EQ(told.size(), 1);
  // The rows it reads: those in view and a screenful on either side, in row order.
  EXPECT_EQ(told[0], [] {
    QList<qint64> ids;
    for (qint64 id = 481; id <= 540; ++id) ids.append(id);
    return ids;
  }());
  // The same range again, or new keys over the same ids: nothing new to tell.
  model.requestRows(500, 519);
  model.setKeys(keyRows(1, 10000));
  EXPECT_EQ(told.size(), 1);
  model.requestRows(600, 619);
  ASSERT_EQ(told.size(), 2);
  EXPECT_EQ(told[1].first(), 581);

  // Fresh summaries: the one that changed is taken and its row alone reported; ids not held are
  // left to the next read.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const int reads = store.reads;
  QList<MessageSummary> fresh;
  for (qint64 id = 600; id <= 605; ++id) fresh.append(*store.byId.constFind(id));
  fresh[2] = fresh[2].withState(lw::MessageState(false, true, 0));
  fresh.append(store.byId.constFind(9000)->withState(lw::MessageState(true, false, 0)));
  model.takeSummaries(fresh, model.readBegun());
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 601);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 601);
  EXPECT_TRUE(model.rowAt(601).item.state().isStarred());
  EXPECT_FALSE(model.loadedAt(8999));
  EXPECT_EQ(store.reads, reads);

  // Two reads that end out of order (the star taken off between them): the one begun last
  // stands, whichever ends last.
  const quint64 before = model.readBegun();
  const quint64 after = model.readBegun();
  model.takeSummaries({fresh[2].withState(lw::MessageState(false, false, 0))}, after);
  EXPECT_FALSE(model.rowAt(601).item.state().isStarred());
  model.takeSummaries({fresh[2]}, before);
  EXPECT_FALSE(model.rowAt(601).item.state().isStarred());
  EXPECT_EQ(changed.size(), 2);

  // The read state of the key rows shows at once, the rest of the summary kept; a summary read
  // begun before it puts back neither.
  model.takeSummaries({fresh[2]}, model.readBegun());
  const quint64 summaryRead = model.readBegun();
  const bool wasRead = model.rowAt(601).item.state().isRead();
  model.takeReadStates({{602, !wasRead}, {9000, true}}, model.readBegun());
  EXPECT_EQ(model.rowAt(601).item.state().isRead(), !wasRead);
  EXPECT_TRUE(model.rowAt(601).item.state().isStarred());
  EXPECT_EQ(changed.size(), 4);
  model.takeSummaries({fresh[2].withState(lw::MessageState(wasRead, false, 0))}, summaryRead);
  EXPECT_EQ(model.rowAt(601).item.state().isRead(), !wasRead);
  EXPECT_TRUE(model.rowAt(601).item.state().isStarred());
  EXPECT_EQ(changed.size(), 4);
}

// Windowed with the folded rows alone: a row with deeper rows after it shows open, a folded one
// its count, a row without replies no twisty; back to full fold entries, only those count.
TEST(MessageRowsModel, WindowedFoldsOfTheFoldedRowsAloneShowTheOthersOpen) {
  FakeSummaries store(10);
  MessageRowsModel model;
  model.setSummaryReader(store.reader());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // 1 > 2 > 3, 4 > 5, 6 alone.
  model.setKeys(
      {{1, 0, false}, {2, 1, false}, {3, 2, false}, {4, 0, false}, {5, 1, false}, {6, 0, false}});
  const auto foldRoles = [&model] {
    QList<int> out;
    for (int i = 0; i < model.rowCount(); ++i)
      out << model.data(model.index(i), MessageRowsModel::kFoldRole).toInt();
    return out;
  };
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setFoldedOfKeys({{4, FoldInfo{true, 1, 0}}});
  EXPECT_EQ(foldRoles(), (QList<int>{0, 0, -1, 1, -1, -1}));
  EXPECT_EQ(model.foldAt(3)->hiddenCount, 1);
  EXPECT_EQ(changed.size(), 1);
  // Another folded row: only the rows whose state changed are told.
  changed.clear();
  model.setFoldedOfKeys({{1, FoldInfo{true, 2, 0}}});
  EXPECT_EQ(foldRoles(), (QList<int>{1, 0, -1, 0, -1, -1}));
  ASSERT_EQ(changed.size(), 2);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changed[1][0].toModelIndex().row(), 3);
  // Full entries again: a row without one has no twisty.
  model.setFolds({{2, FoldInfo{}}});
  EXPECT_EQ(foldRoles(), (QList<int>{-1, 0, -1, -1, -1, -1}));
}

TEST(MessageList, AWindowedListScrollsByRowPositionAndReadsWhatItShows) {
  FakeSummaries store(200000);
  MessageList list;
  list.rowsModel()->setSummaryReader(store.reader());
  list.resize(600, 400);
  list.show();
  list.setKeys(keyRows(1, 200000));
  QApplication::processEvents();
  list.viewport()->repaint();
  EXPECT_TRUE(list.rowsModel()->loadedAt(0));
  const int readsAtTop = store.reads;
  // A jump to row 150,000 by its position: that screen is read and painted, and only it.
  list.revealRow(150000);
  list.viewport()->repaint();
  const auto [first, last] = list.visibleRows();
  EXPECT_LE(first, 150000);
  EXPECT_GE(last, 150000);
  EXPECT_GT(store.reads, readsAtTop);
  EXPECT_TRUE(list.rowsModel()->loadedAt(150000));
  EXPECT_FALSE(list.rowsModel()->loadedAt(100000));
  EXPECT_LT(list.rowsModel()->heldSummaries(), 200);
  EXPECT_EQ(list.rowsModel()->data(list.rowsModel()->index(150000), MessageRowsModel::kIdRole),
            150001);
  // Back to the rows the pane holds: one reset, and the windowed state is gone.
  QSignalSpy reset(list.rowsModel(), &QAbstractItemModel::modelReset);
  list.setRows(flatRows(3));
  EXPECT_EQ(reset.size(), 1);
  EXPECT_FALSE(list.rowsModel()->windowed());
  EXPECT_EQ(list.rowsModel()->rowCount(), 3);
}

// The rows as a view reaches them: every index() and data() call counted.
class CountingRows : public MessageRowsModel {
 public:
  using MessageRowsModel::MessageRowsModel;
  QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override {
    ++calls;
    return MessageRowsModel::index(row, column, parent);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    ++calls;
    return MessageRowsModel::data(index, role);
  }
  mutable qint64 calls = 0;
};

// A million rows: the first layout and paint, a row inserted above the screen and one removed
// each cost what the screen holds, and row k sits at k times the row height.
TEST(MessageList, GeometryIsRowTimesHeightWithoutAPassOverTheRows) {
  constexpr int n = 1000000;
  MessageList list;
  CountingRows rows;
  list.setModel(&rows);
  list.resize(600, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QList<lw::ThreadRow<qint64>> keys = keyRows(1, n);
  rows.setKeys(keys);
  // What a screen of rows costs: row 0 measured, about 20 rows painted.
  constexpr qint64 screenCalls = 2000;
  const auto frame = [&] {
    rows.calls = 0;
    list.settleLayout();
    list.viewport()->repaint();
    return rows.calls;
  };
  EXPECT_LT(frame(), screenCalls);
  const int h = list.visualRect(rows.index(0)).height();
  ASSERT_GT(h, 0);
  QScrollBar* bar = list.verticalScrollBar();
  const int viewport = list.viewport()->height();
  EXPECT_EQ(bar->maximum(), qint64(n) * h - viewport);

  // The geometry of rows on screen and far off it, after the rows change above the screen.
  const auto checkAround = [&](int row, int count) {
    SCOPED_TRACE(row);
    EXPECT_EQ(bar->maximum(), qint64(count) * h - viewport);
    const QRect r = list.visualRect(rows.index(row));
    EXPECT_EQ(r.top(), qint64(row) * h - bar->value());
    EXPECT_EQ(r.height(), h);
    EXPECT_EQ(r.width(), list.viewport()->width());
    EXPECT_TRUE(list.viewport()->rect().contains(r));
    EXPECT_EQ(list.indexAt(r.center()).row(), row);
    EXPECT_EQ(list.indexAt(QPoint(r.left() + 1, r.top())).row(), row);
    EXPECT_EQ(list.indexAt(QPoint(r.left() + 1, r.bottom())).row(), row);
    EXPECT_EQ(list.visualRect(rows.index(0)).top(), -bar->value());
  };
  list.scrollTo(rows.index(n / 2), QAbstractItemView::EnsureVisible);
  checkAround(n / 2, n);
  // One row inserted above the screen, then two removed: a frame costs a screen, and the rows
  // move by their height.
  keys.insert(1000, lw::ThreadRow<qint64>{n + 1, 0, false});
  rows.setKeys(keys);
  EXPECT_LT(frame(), screenCalls);
  list.scrollTo(rows.index(n / 2 + 1), QAbstractItemView::EnsureVisible);
  checkAround(n / 2 + 1, n + 1);
  keys.remove(10, 2);
  rows.setKeys(keys);
  EXPECT_LT(frame(), screenCalls);
  checkAround(n / 2 - 1, n - 1);
  // Scrolled to the last row, at the bottom; to a row at the top, it is the first shown.
  list.scrollTo(rows.index(n - 2), QAbstractItemView::EnsureVisible);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(list.indexAt(QPoint(1, viewport - 1)).row(), n - 2);
  list.scrollTo(rows.index(1234), QAbstractItemView::PositionAtTop);
  EXPECT_EQ(bar->value(), 1234 * h);
  EXPECT_EQ(list.indexAt(QPoint(1, 0)).row(), 1234);
  list.scrollTo(rows.index(1233), QAbstractItemView::EnsureVisible);
  EXPECT_EQ(bar->value(), 1233 * h);
  // Three rows left: nothing to scroll, and below the last row is no row.
  rows.setKeys(keyRows(1, 3));
  EXPECT_LT(frame(), screenCalls);
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_EQ(list.visualRect(rows.index(2)).top(), 2 * h);
  EXPECT_EQ(list.indexAt(QPoint(1, 2 * h + 1)).row(), 2);
  EXPECT_FALSE(list.indexAt(QPoint(1, 3 * h + 1)).isValid());
  EXPECT_FALSE(list.indexAt(QPoint(-1, 1)).isValid());
}

TEST(MessageList, RowsShareOneHeightAndDeepRepliesKeepTheirSubject) {
  MessageList list;
  list.resize(260, 300);
  EXPECT_EQ(list.rowsModel()->rowCount(), 0);
  QList<ReaderRow> rows = {ReaderRow{message(1), 0, false}, ReaderRow{message(2), 2, false},
                           ReaderRow{message(3, false), 30, false}};
  list.setRows(rows);
  list.setFolds({{2, FoldInfo{false, 0, 0}}});
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const int h = list.sizeHintForRow(0);
  EXPECT_GT(h, 0);
  EXPECT_EQ(list.visualRect(list.rowsModel()->index(2)).height(), h);
  EXPECT_TRUE(list.uniformItemSizes());
  EXPECT_EQ(list.selectionMode(), QAbstractItemView::NoSelection);

  const lw::MessageRowDelegate* d = list.rowDelegate();
  const double w = list.viewport()->width();
  EXPECT_DOUBLE_EQ(d->cardIndent(rows[1], w), 20);
  // Depth 30 asks for 300 pixels; it gets only what leaves "Re: Wo" its room.
  const double deep = d->cardIndent(rows[2], w);
  EXPECT_LT(deep, 300);
  EXPECT_GT(deep, 0);
  // The twisty of row 2 sits after the 20-pixel indent and the 4-pixel margin.
  const QRect r1 = list.visualRect(list.rowsModel()->index(1));
  EXPECT_EQ(list.hitTest(QPoint(r1.left() + 24 + 8, r1.center().y())), "twisty-open");
  EXPECT_EQ(list.hitTest(QPoint(r1.left() + 18, r1.center().y())), "");
  QSignalSpy fold(&list, &MessageList::foldToggled);
  QSignalSpy tap(&list, &MessageList::rowTapped);
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(r1.left() + 32, r1.center().y()));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(r1.right() - 10, r1.center().y()));
  ASSERT_EQ(fold.size(), 1);
  EXPECT_EQ(fold[0][0].toInt(), 1);
  ASSERT_EQ(tap.size(), 1);
  EXPECT_EQ(tap[0][0].toInt(), 1);
}

TEST(MessageList, ScoresColoursSelectionAndSuffixes) {
  MessageList list;
  lw::MessageRowStyle style;
  style.scoringEnabled = false;
  list.setRowStyle(style);
  const lw::MessageRowDelegate* d = list.rowDelegate();
  const MessageSummary scored = message(1, true, 5);
  const auto& t = style.theme.fields();
  EXPECT_EQ(d->scorePrefix(scored), "");
  EXPECT_EQ(d->foreground(scored, false), lw::toQColor(t.rowForeground));
  style.scoringEnabled = true;
  list.setRowStyle(style);
  EXPECT_EQ(d->scorePrefix(scored), "[5] ");
  EXPECT_EQ(d->foreground(scored, true), lw::toQColor(t.scorePositive));  // desktop look
  style.look = lw::ListLook::classic;
  list.setRowStyle(style);
  EXPECT_EQ(d->foreground(scored, true), lw::toQColor(t.scorePositiveSelected));
  EXPECT_EQ(d->foreground(message(2, true, 0), true), lw::toQColor(t.rowSelectedForeground));
  // The column style shows the score in its own cell when there is one.
  list.setColumnLayout(lw::columnLayout(MessageColumnsSpec(), 700));
  EXPECT_EQ(d->scorePrefix(scored), "[5] ");
  list.setColumnLayout(
      lw::columnLayout(MessageColumnsSpec().withVisible(MessageColumn::score, true), 900));
  EXPECT_EQ(d->scorePrefix(scored), "");

  const QColor row(10, 20, 30);
  const FoldInfo quiet{true, 5, 0}, lively{true, 5, 1}, open{false, 0, 0};
  const auto dim = d->foldSuffix(&quiet, row);
  ASSERT_TRUE(dim);
  EXPECT_EQ(dim->text, "  +5");
  EXPECT_FALSE(dim->bold);
  EXPECT_DOUBLE_EQ(dim->color.alphaF(), 0.6f);
  const auto bold = d->foldSuffix(&lively, row);
  EXPECT_TRUE(bold->bold);
  EXPECT_EQ(bold->color, lw::toQColor(t.scorePositive));
  EXPECT_FALSE(d->foldSuffix(&open, row));
  EXPECT_FALSE(d->foldSuffix(nullptr, row));
}

TEST(MessageList, CursorMarksCellsAndTheRowMenu) {
  MessageList list;
  list.resize(700, 300);
  list.setColumnLayout(lw::columnLayout(MessageColumnsSpec(), 700));
  list.setRows({ReaderRow{message(1, false, 0, true), 0, false}, ReaderRow{message(2), 0, false}});
  list.setCursorIndex(0);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  const MessageRowsModel* m = list.rowsModel();
  EXPECT_TRUE(m->selectedAt(0));
  EXPECT_FALSE(m->cursorMarkAt(0));
  list.setMarkedIds({1, 2});
  EXPECT_TRUE(m->cursorMarkAt(0));
  EXPECT_TRUE(m->selectedAt(1));
  EXPECT_FALSE(m->cursorMarkAt(1));
  const QRect r0 = list.visualRect(m->index(0));
  const int y = r0.center().y();
  EXPECT_EQ(list.hitTest(QPoint(r0.left() + 3, y)), "mark-unread");
  EXPECT_EQ(list.hitTest(QPoint(r0.left() + 14, y)), "mark-starred");
  EXPECT_EQ(list.hitTest(QPoint(r0.left() + 100, y)), "cell-from");
  EXPECT_EQ(list.hitTest(QPoint(r0.left() + 650, y)), "cell-date");

  QSignalSpy menu(&list, &MessageList::rowMenuRequested);
  const QRect r1 = list.visualRect(m->index(1));
  const QPoint local(r1.left() + 300, r1.center().y());
  const QPoint global = list.viewport()->mapToGlobal(local);
  QContextMenuEvent event(QContextMenuEvent::Mouse, local, global);
  QApplication::sendEvent(list.viewport(), &event);
  ASSERT_EQ(menu.size(), 1);
  EXPECT_EQ(menu[0][0].toInt(), 1);
  EXPECT_EQ(menu[0][1].toPoint(), global);
  // Keys move the cursor through the pane.
  QSignalSpy tap(&list, &MessageList::rowTapped);
  QTest::keyClick(&list, Qt::Key_Down);
  ASSERT_EQ(tap.size(), 1);
  EXPECT_EQ(tap[0][0].toInt(), 1);
}

struct HeaderFixture : ::testing::Test {
  lw::MessageListHeader header{en()};
  QSignalSpy preview{&header, &lw::MessageListHeader::previewRequested};
  QSignalSpy changed{&header, &lw::MessageListHeader::specChanged};
  QSignalSpy sorted{&header, &lw::MessageListHeader::sortRequested};

  void SetUp() override {
    header.resize(700, 26);
    header.setColumnLayout(lw::columnLayout(MessageColumnsSpec(), 700));
    header.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
  }
  MessageColumnsSpec lastChange() const { return changed.last()[0].value<MessageColumnsSpec>(); }
  std::optional<MessageColumnsSpec> lastPreview() const {
    return preview.last()[0].value<std::optional<MessageColumnsSpec>>();
  }
};

// from 20..220, to ..380, subject ..576, date ..696.
TEST_F(HeaderFixture, ClicksSort) {
  header.setSort({true, lw::MessageSortMode::date});
  EXPECT_EQ(header.hitTest(QPoint(640, 13)), "header-date");
  QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(640, 13));
  ASSERT_EQ(sorted.size(), 1);
  const auto flipped = sorted[0][0].value<lw::MessageSortChoice>();
  EXPECT_EQ(flipped, (lw::MessageSortChoice{false, lw::MessageSortMode::date}));
  header.setSort(flipped);
  QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(100, 13));
  EXPECT_EQ(sorted.last()[0].value<lw::MessageSortChoice>(),
            (lw::MessageSortChoice{false, lw::MessageSortMode::from}));
  // "To" does not sort.
  QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(300, 13));
  EXPECT_EQ(sorted.size(), 2);
  // The card header: three labels 3 : 2 : 1.
  header.setColumnLayout(std::nullopt);
  EXPECT_EQ(header.hitTest(QPoint(100, 13)), "sort-subject");
  EXPECT_EQ(header.hitTest(QPoint(400, 13)), "sort-from");
  EXPECT_EQ(header.hitTest(QPoint(690, 13)), "sort-date");
  EXPECT_EQ(header.buildChooser(QPoint(100, 13)), nullptr);
}

TEST_F(HeaderFixture, GripsClampPreviewCommitAndReset) {
  EXPECT_EQ(header.hitTest(QPoint(577, 13)), "grip-date");
  EXPECT_EQ(header.hitTest(QPoint(219, 13)), "grip-from");
  QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(576, 13));
  QTest::mouseMove(&header, QPoint(100, 13));  // widens the date column: 120 + 476 = 596
  ASSERT_EQ(preview.size(), 1);
  EXPECT_EQ(lastPreview()->widths().value(MessageColumn::date), 596);
  QTest::mouseMove(&header, QPoint(0, 13));
  EXPECT_EQ(lastPreview()->widths().value(MessageColumn::date), 600);
  QTest::mouseRelease(&header, Qt::LeftButton, {}, QPoint(0, 13));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(lastChange().widths().value(MessageColumn::date), 600);

  QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(220, 13));
  QTest::mouseMove(&header, QPoint(20, 13));
  EXPECT_EQ(lastPreview()->widths().value(MessageColumn::from), 40);
  header.cancelDrag();
  EXPECT_EQ(lastPreview(), std::nullopt);
  EXPECT_EQ(changed.size(), 1);

  header.setSpec(MessageColumnsSpec().withWidth(MessageColumn::from, 90));
  QTest::mouseDClick(&header, Qt::LeftButton, {}, QPoint(220, 13));
  EXPECT_FALSE(lastChange().widths().contains(MessageColumn::from));
}

TEST_F(HeaderFixture, ColumnsDragAfterSixPixels) {
  QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(300, 13));
  QTest::mouseMove(&header, QPoint(306, 13));
  EXPECT_NE(header.hitTest(QPoint(306, 13)), "header-ghost");
  QTest::mouseMove(&header, QPoint(307, 13));
  EXPECT_EQ(header.hitTest(QPoint(307, 13)), "header-ghost");
  // Over its own slot there is no marker; past the date's centre there is one at the end.
  QTest::mouseMove(&header, QPoint(690, 13));
  EXPECT_EQ(header.hitTest(QPoint(696, 13)), "header-drop-marker");
  QTest::mouseRelease(&header, Qt::LeftButton, {}, QPoint(690, 13));
  EXPECT_EQ(sorted.size(), 0);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(lastChange().shown(), QList<MessageColumn>({MessageColumn::from, MessageColumn::subject,
                                                        MessageColumn::date, MessageColumn::to}));
  // A drop onto its own place changes nothing.
  QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(300, 13));
  QTest::mouseMove(&header, QPoint(320, 13));
  QTest::mouseRelease(&header, Qt::LeftButton, {}, QPoint(320, 13));
  EXPECT_EQ(changed.size(), 1);
}

QStringList actionKeys(QMenu* menu) {
  QStringList keys;
  for (QAction* a : menu->actions())
    keys << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
  return keys;
}

TEST_F(HeaderFixture, TheChooser) {
  QMenu* first = header.buildChooser(QPoint(100, 13));
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(actionKeys(first).contains("column-move-left"));
  EXPECT_EQ(first->actions()[0]->text(), "Move “From” right");
  QMenu* marks = header.buildChooser(QPoint(5, 13));
  EXPECT_EQ(actionKeys(marks), QStringList({"column-from", "column-to", "column-date",
                                            "column-score", "-", "column-reset"}));
  marks->actions()[3]->trigger();  // show the score
  EXPECT_TRUE(lastChange().shows(MessageColumn::score));
  first->actions()[0]->trigger();  // move "From" right
  EXPECT_EQ(lastChange().shown().mid(0, 2),
            QList<MessageColumn>({MessageColumn::to, MessageColumn::from}));
  header.setSpec(MessageColumnsSpec().withWidth(MessageColumn::to, 99));
  marks->actions().last()->trigger();
  EXPECT_EQ(lastChange(), MessageColumnsSpec());
  delete first;
  delete marks;
}

TEST(MessageCounterViews, BarTitleAndSummary) {
  using V = lw::AsyncValue<lw::GroupCounts>;
  lw::MessageCounterBar bar(en());
  bar.setCounts(V::loading());
  EXPECT_TRUE(bar.isHidden());
  bar.setCounts(V::data(lw::GroupCounts(3, 5, 0, 0)));
  EXPECT_FALSE(bar.isHidden());
  EXPECT_EQ(bar.text(), "Read 0 · Remaining 5");
  EXPECT_EQ(bar.height(), 24);

  lw::HeaderCounterTitle title(en());
  title.setName("fido.general");
  title.setPosition(lw::MessagePosition{3, 12});
  EXPECT_EQ(title.counterLine(), "");
  title.setCounts(V::data(lw::GroupCounts(12, 0, 0, 0)));
  EXPECT_EQ(title.counterLine(), "3 of 12");
  title.setCounts(V::data(lw::GroupCounts(12, 1, 0, 0)));
  EXPECT_EQ(title.counterLine(), "1/12");
  title.setShowRead(true);
  EXPECT_EQ(title.counterLine(), "11/12");

  lw::MultiSelectionSummary summary(en());
  summary.setCounts(1, 0);
  EXPECT_EQ(summary.findChild<QLabel*>("multi-selection-title")->text(), "1 message selected");
  EXPECT_TRUE(summary.findChild<QLabel*>("multi-selection-unread")->isHidden());
  summary.setCounts(4, 2);
  EXPECT_EQ(summary.findChild<QLabel*>("multi-selection-unread")->text(), "2 unread");
  QSignalSpy clear(&summary, &lw::MultiSelectionSummary::clearRequested);
  QSignalSpy del(&summary, &lw::MultiSelectionSummary::deleteRequested);
  summary.findChild<QPushButton*>("multi-clear")->click();
  summary.findChild<QPushButton*>("multi-delete")->click();
  EXPECT_EQ(clear.size(), 1);
  EXPECT_EQ(del.size(), 1);
}

}  // namespace message_list_test

#include <QDialog>

#include "app/screens/reader/read_confirmation_dialog.h"

namespace message_list_test {

TEST(ReadConfirmationDialog, TheKeysAnswer) {
  struct Case {
    const char* key;
    int result;
  };
  for (const Case& c : {Case{"cfm-never", int(lw::ReadConfirmationAnswer::never) + 1},
                        Case{"cfm-not-now", int(lw::ReadConfirmationAnswer::notNow) + 1},
                        Case{"cfm-send", int(lw::ReadConfirmationAnswer::send) + 1}}) {
    SCOPED_TRACE(c.key);
    QPointer<QDialog> dialog = lw::buildReadConfirmationDialog(nullptr, en(), "T", "B");
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    auto* button = dialog->findChild<QPushButton*>(c.key);
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toInt(), c.result);
    delete dialog;
  }
  QDialog* dialog = lw::buildReadConfirmationDialog(nullptr, en(), "T", "B");
  EXPECT_TRUE(dialog->findChild<QPushButton*>("cfm-send")->isDefault());
  EXPECT_EQ(dialog->findChild<QPushButton*>("cfm-not-now")->accessibleName(), "Not now");
  delete dialog;
}

// The actions stand left to right as "Never for this message", "Not now", then the filled send
// button, whatever order the platform's button box would give their roles; Tab walks them alike.
TEST(ReadConfirmationDialog, TheActionsKeepTheirOrder) {
  QDialog* dialog = lw::buildReadConfirmationDialog(nullptr, en(), "T", "B");
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  auto* never = dialog->findChild<QPushButton*>("cfm-never");
  auto* notNow = dialog->findChild<QPushButton*>("cfm-not-now");
  auto* send = dialog->findChild<QPushButton*>("cfm-send");
  ASSERT_TRUE(never && notNow && send);
  const auto x = [dialog](QWidget* w) { return w->mapTo(dialog, QPoint(0, 0)).x(); };
  EXPECT_LT(x(never), x(notNow));
  EXPECT_LT(x(notNow), x(send));
  EXPECT_EQ(never->nextInFocusChain(), notNow);
  EXPECT_EQ(notNow->nextInFocusChain(), send);
  EXPECT_TRUE(send->font().bold());
  delete dialog;
}

}  // namespace message_list_test

#include <QPlainTextEdit>

#include "app/screens/reader/raw_message_screen.h"
#include "app/widgets/async_state_pane.h"
#include "backend/providers/app_providers.h"
#include "backend/reader/message_providers.h"
#include "backend/settings/prefs_store.h"
#include "testing/async_testing.h"

namespace message_list_test {

using lw::FutureNotifier;
using lw::MessageBody;

// The raw view over overridden providers: a body read after a moment, or none.
struct RawScreenWorld {
  std::optional<MessageBody> body;
  lw::ProviderContainer scope{{
      lw::prefsProvider.overrideWithValue(std::make_shared<lw::PrefsStore>()),
      lw::messageBodyProvider.overrideWith([this](const qint64&) {
        return std::make_unique<FutureNotifier<std::optional<MessageBody>>>(
            [this](lw::Ref&) -> QCoro::Task<std::optional<MessageBody>> { co_return body; });
      }),
      lw::messageSummaryProvider.overrideWith([](const qint64& id) {
        return std::make_unique<FutureNotifier<std::optional<MessageSummary>>>(
            [id](lw::Ref&) -> QCoro::Task<std::optional<MessageSummary>> {
              co_return message(id, true, 0, false, QStringLiteral("Raw subject"));
            });
      }),
  }};
};

TEST(RawMessageScreen, ShowsTheBytesOrBodyNotFound) {
  RawScreenWorld world;
  world.body = MessageBody(4, lw::EncodedText("b", "b", "UTF-8"), std::nullopt, {},
                           QByteArray("Subject: x\r\n\r\nline\r"));
  lw::RawMessageScreen screen(world.scope, 4);
  EXPECT_TRUE(lw::testing::spinUntil([&] { return screen.title() == "Raw subject"; }));
  EXPECT_TRUE(lw::testing::spinUntil(
      [&] { return screen.pane()->state() == lw::AsyncStatePane::State::content; }));
  EXPECT_EQ(screen.textView()->toPlainText(), "Subject: x\n\nline\n");
  EXPECT_EQ(screen.textView()->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(screen.textView()->isReadOnly());

  RawScreenWorld none;
  lw::RawMessageScreen missing(none.scope, 5);
  EXPECT_TRUE(lw::testing::spinUntil(
      [&] { return missing.pane()->state() == lw::AsyncStatePane::State::empty; }));
  EXPECT_EQ(missing.pane()->messageLabel()->text(), "Body not found");
}

}  // namespace message_list_test

#include "app/screens/reader/reader_geometry.h"

namespace message_list_test {

TEST(ReaderGeometry, DateWidthIsMeasuredOncePerKeyAndClamped) {
  int calls = 0;
  const auto shortDates = [&](const QDateTime& d) {
    ++calls;
    return d.toString("dd.MM");
  };
  EXPECT_DOUBLE_EQ(lw::dateColumnDefaultWidth(shortDates, "k1", lw::ListLook::desktop, 700, 18),
                   120);
  EXPECT_EQ(calls, 12);
  lw::dateColumnDefaultWidth(shortDates, "k1", lw::ListLook::desktop, 900, 18);
  EXPECT_EQ(calls, 12);
  const auto longDates = [](const QDateTime& d) {
    return d.toString("dddd, d MMMM yyyy hh:mm:ss");
  };
  const double w = lw::dateColumnDefaultWidth(longDates, "k2", lw::ListLook::desktop, 400, 18);
  EXPECT_DOUBLE_EQ(w, 140);  // 0.35 × 400
}

TEST(ReaderGeometry, PaneVisibilityIsThatOfTheNearestPane) {
  QWidget outer;
  auto* pane = new QWidget(&outer);
  auto* inner = new QWidget(pane);
  EXPECT_TRUE(lw::PaneVisibility::of(inner));
  lw::PaneVisibility::set(pane, false);
  EXPECT_FALSE(lw::PaneVisibility::of(inner));
  lw::PaneVisibility::set(inner, true);
  EXPECT_TRUE(lw::PaneVisibility::of(inner));
  EXPECT_TRUE(lw::PaneVisibility::of(&outer));
}

}  // namespace message_list_test

#include "app/screens/reader/messages_screen.h"
#include "backend/settings/setting_notifiers.h"

namespace message_list_test {

TEST(MessagesScreen, ThePhonePaneAndItsStoredFractions) {
  auto prefs = std::make_shared<lw::PrefsStore>();
  lw::ProviderContainer scope({lw::prefsProvider.overrideWithValue(prefs)});
  QList<lw::MessagesScreenInputs> built;
  std::function<void(lw::SplitAxis, std::optional<double>)> report;
  lw::MessagesScreen::setPaneFactory([&](lw::ProviderContainer&, const lw::MessagesScreenInputs& in,
                                         auto r, lw::MessagesScreen* parent) {
    built << in;
    report = r;
    return new QWidget(parent);
  });
  {
    lw::MessagesScreen screen(scope, 7, 42);
    ASSERT_EQ(built.size(), 1);
    const lw::MessagesScreenInputs& in = built.last();
    EXPECT_EQ(in.groupId, 7);
    EXPECT_EQ(in.openMessageId, 42);
    EXPECT_EQ(in.openSerial, 0);
    EXPECT_EQ(in.chrome, lw::ReaderChrome::phone);
    EXPECT_EQ(in.listStyle, lw::MessageListStyle::cards);
    EXPECT_EQ(in.look, lw::ListLook::classic);
    EXPECT_TRUE(in.quickFilter.isEmpty());
    EXPECT_EQ(in.columns, MessageColumnsSpec());
    EXPECT_EQ(in.verticalFraction, std::nullopt);
    report(lw::SplitAxis::vertical, 0.3);
    EXPECT_EQ(prefs->splitListFractionVertical(), 0.3);
    EXPECT_EQ(prefs->splitListFraction(), std::nullopt);
    EXPECT_EQ(screen.inputs().verticalFraction, 0.3);
    EXPECT_EQ(built.size(), 1);
    report(lw::SplitAxis::horizontal, 0.4);
    EXPECT_EQ(prefs->splitListFraction(), 0.4);
    report(lw::SplitAxis::horizontal, std::nullopt);
    EXPECT_EQ(prefs->splitListFraction(), std::nullopt);
  }
  lw::MessagesScreen::setPaneFactory({});
}

}  // namespace message_list_test
