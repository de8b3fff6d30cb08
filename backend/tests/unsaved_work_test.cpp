/*
 * Drives the questions asked before unsaved work is lost, without any window. A Screen pairs a
 * guard with a fake host and leaves each question open until the test calls answer, so a run can
 * be inspected while it is suspended. Settle starts a run over all registered work and keeps its
 * result. The fixture replaces the frame wait with one that finishes at once, so each step has
 * happened by the time the call returns.
 */
#include <QList>
#include <QString>
#include <gtest/gtest.h>

#include "backend/compose/unsaved_work.h"
#include "core/runtime/async.h"

namespace lw {
namespace {

struct FakeHost : UnsavedHost {
  bool closed = false;
  bool top = true;
  // Counts calls rather than states, so a second close would show.
  int closes = 0;
  bool isClosed() const override { return closed; }
  bool isTop() const override { return top; }
  void close() override {
    ++closes;
    closed = true;
  }
};

// One guarded screen whose question the test answers.
struct Screen {
  QString name;
  QList<QString>* log;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::optional<Completer<std::optional<LeaveChoice>>> question;
  QList<bool> offeredSave;
  int saves = 0;
  bool saveCloses = true;
  // Declared last because its callbacks use the members above: it is built after them and
  // destroyed before them.
  UnsavedChangesGuardState state{[this](bool offerSave) {
                                   log->append(name);
                                   offeredSave.append(offerSave);
                                   // Each question gets a new completer, and the guard stays
                                   // suspended on its task until answer is called.
                                   question.emplace();
                                   return question->task();
                                 },
                                 [this] { return host; },
                                 [this]() -> QCoro::Task<> {
                                   ++saves;
                                   // A save that leaves the host open stands for one that failed.
                                   if (saveCloses) host->close();
                                   co_return;
                                 }};

  Screen(QString n, QList<QString>* l, bool dirty = true) : name(std::move(n)), log(l) {
    state.setDirty(dirty);
  }
  void answer(std::optional<LeaveChoice> choice) {
    // The completer is moved out before it completes, because completing resumes the waiting run,
    // which may ask this screen again and fill question anew.
    auto q = std::move(*question);
    question.reset();
    q.complete(choice);
  }
};

struct Settle {
  // Empty while the run is still waiting for an answer.
  std::optional<bool> result;
  QCoro::Task<> task;
  void start() {
    // The lambda captures nothing and takes the pointer as a parameter, which the coroutine frame
    // copies; captures would vanish with the temporary lambda. The Settle must therefore stay in
    // place until the run ends.
    task = [](Settle* self) -> QCoro::Task<> {
      self->result = co_await settleUnsavedWorkForClose();
    }(this);
  }
};

struct UnsavedWorkTest : ::testing::Test {
  QList<QString> asked;
  int frames = 0;
  UnsavedWorkTest() {
    setUnsavedWorkFrameWait([this]() -> QCoro::Task<> {
      ++frames;
      co_return;
    });
  }
  // The installed wait captures this fixture, so it has to be removed before the fixture goes.
  ~UnsavedWorkTest() override { setUnsavedWorkFrameWait({}); }
};

TEST_F(UnsavedWorkTest, SettlingAsksNewestFirstEachOnceAndStopsAtACancel) {
  // The order of construction is the order of age, and the clean screen is never asked.
  Screen older(u"older"_qs, &asked), clean(u"clean"_qs, &asked, false), newer(u"newer"_qs, &asked);
  EXPECT_TRUE(hasUnsavedWork());
  Settle run;
  run.start();
  EXPECT_EQ(asked, QList<QString>{u"newer"_qs});
  // A second run while the first waits for an answer is refused at once.
  Settle second;
  second.start();
  EXPECT_EQ(second.result, false);
  // Discard settles without closing; the older one is asked next; Cancel ends the run.
  newer.answer(LeaveChoice::discard);
  EXPECT_EQ(newer.host->closes, 0);
  EXPECT_EQ(asked, (QList<QString>{u"newer"_qs, u"older"_qs}));
  older.answer(std::nullopt);
  EXPECT_EQ(run.result, false);

  // A new run asks again; still dirty after settling, nobody is asked twice.
  asked.clear();
  Settle again;
  again.start();
  newer.answer(LeaveChoice::discard);
  older.answer(LeaveChoice::save);
  EXPECT_EQ(older.saves, 1);
  EXPECT_EQ(asked, (QList<QString>{u"newer"_qs, u"older"_qs}));
  EXPECT_EQ(again.result, true);
}

TEST_F(UnsavedWorkTest, BusyRefusesWithoutAQuestionAndAFailedSaveKeepsTheClose) {
  Screen sending(u"sending"_qs, &asked, false);
  sending.state.setBusy(true);
  EXPECT_TRUE(hasUnsavedWork());
  Settle run;
  run.start();
  // Busy work ends the run with a refusal, although the screen isn't dirty.
  EXPECT_EQ(run.result, false);
  EXPECT_TRUE(asked.isEmpty());

  sending.state.setBusy(false);
  sending.state.setDirty(true);
  sending.saveCloses = false;  // the save failed: the screen stays open
  sending.host->top = false;
  Settle save;
  save.start();
  EXPECT_EQ(sending.offeredSave, QList<bool>{false});  // not the foremost route
  sending.answer(LeaveChoice::save);
  // Choosing to save isn't enough: the host is still open afterwards, so the run reports false.
  EXPECT_EQ(save.result, false);
}

TEST_F(UnsavedWorkTest, AHandOnWaitsTwoFramesAndAGoneGuardCountsAsSettled) {
  // Still reports unsaved work after handing on, which shows that the run doesn't come back to it.
  struct HandsOn : UnsavedWork {
    bool hasUnsavedWork() const override { return true; }
    QCoro::Task<CloseStep> settleForClose() override { co_return CloseStep::handedOn; }
  } handsOn;
  auto gone = std::make_unique<Screen>(u"gone"_qs, &asked);
  // Registered after the screen, so it is newer and is settled first; the two frames pass before
  // the screen is asked.
  registerUnsavedWork(&handsOn);
  Settle run;
  run.start();
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(asked, QList<QString>{u"gone"_qs});
  // The screen went away while its question was open.
  auto question = std::move(*gone->question);
  gone.reset();
  question.complete(std::nullopt);
  EXPECT_EQ(run.result, true);
  // handsOn is a local, so it must leave the registry before the test returns.
  unregisterUnsavedWork(&handsOn);
  EXPECT_FALSE(hasUnsavedWork());
}

TEST_F(UnsavedWorkTest, LeavingClosesACleanScreenAndAsksADirtyOneOnce) {
  Screen screen(u"s"_qs, &asked, false);
  auto leave = screen.state.requestLeave();
  EXPECT_EQ(screen.host->closes, 1);
  EXPECT_TRUE(asked.isEmpty());

  // Reopened by hand; the count of closes runs on, so the later expectations are totals.
  screen.host->closed = false;
  screen.state.setDirty(true);
  EXPECT_FALSE(screen.state.allowsPop());
  auto first = screen.state.requestLeave();
  auto repeated = screen.state.requestLeave();  // ignored while the question is open
  EXPECT_EQ(asked.size(), 1);
  EXPECT_EQ(screen.offeredSave, QList<bool>{true});
  screen.answer(std::nullopt);  // Cancel keeps it
  EXPECT_EQ(screen.host->closes, 1);
  auto second = screen.state.requestLeave();
  screen.answer(LeaveChoice::discard);
  EXPECT_EQ(screen.host->closes, 2);
  EXPECT_EQ(screen.saves, 0);

  screen.state.setBusy(true);
  auto busy = screen.state.requestLeave();
  // Still the two questions from before: a busy screen isn't asked when leaving.
  EXPECT_EQ(asked.size(), 2);
}

}  // namespace
}  // namespace lw
