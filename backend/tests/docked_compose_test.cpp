/*
 * Checks how one docked composer replaces another when the first has unsaved changes.
 * dockComposer() publishes its result in dockedComposeProvider, and the guard of an edited
 * composer is asked before it is replaced. DockedScreen plays that composer: its guard leaves the
 * question open until answer() is called, so the test can look at the busy state in between. Dock
 * ids come from a running serial and are compared relative to its value at the start.
 */
#include <gtest/gtest.h>

#include "backend/desktop/docked_compose.h"
#include "backend/providers/provider_registry_impl.h"
#include "core/runtime/async.h"

namespace lw {
namespace {

ComposeArgs argsFor(const QString& subject) {
  Draft::Fields fields;
  fields.subject = subject;
  return ComposeArgs{Draft(fields), std::nullopt};
}

// The docked composer's guard: its question is answered by the test.
struct DockedScreen {
  std::shared_ptr<DockUnsavedHost> host;
  std::optional<Completer<std::optional<LeaveChoice>>> question;
  int asked = 0;
  // Each question gets a fresh completer, and the guard waits on its task until answer(). The
  // lambdas capture this, so the object must not move while the guard is in use.
  UnsavedChangesGuardState state{[this](bool) {
                                   ++asked;
                                   question.emplace();
                                   return question->task();
                                 },
                                 [this] { return host; }, nullptr};
  DockedScreen(ProviderContainer& scope, int dockId)
      : host(std::make_shared<DockUnsavedHost>(scope, dockId)) {}
  void answer(std::optional<LeaveChoice> choice) {
    // The completer is taken out and the field cleared first, because completing it resumes the
    // waiting docking at once.
    auto q = std::move(*question);
    question.reset();
    q.complete(choice);
  }
};

TEST(DockComposer, AsksTheEditedDockedComposerAndDropsADockingWhileOneRuns) {
  ProviderContainer scope;
  EXPECT_FALSE(scope.read(shellForegroundProvider));
  EXPECT_FALSE(scope.read(dockedComposeProvider));
  const int serial = dockSerial();
  // Nothing docked: docked at once.
  auto first = dockComposer(scope, argsFor(u"one"_qs));
  ASSERT_TRUE(scope.read(dockedComposeProvider));
  EXPECT_EQ(scope.read(dockedComposeProvider)->dockId, serial + 1);

  DockedScreen screen(scope, serial + 1);
  screen.state.setDirty(true);
  auto second = dockComposer(scope, argsFor(u"two"_qs));
  EXPECT_EQ(screen.asked, 1);
  EXPECT_TRUE(dockBusy());
  auto dropped = dockComposer(scope, argsFor(u"three"_qs));  // while the question is open
  EXPECT_EQ(screen.asked, 1);
  screen.answer(std::nullopt);  // Cancel keeps the docked one
  EXPECT_FALSE(dockBusy());
  EXPECT_EQ(scope.read(dockedComposeProvider)->dockId, serial + 1);
  EXPECT_EQ(scope.read(dockedComposeProvider)->args.draft.subject(), u"one");

  auto third = dockComposer(scope, argsFor(u"four"_qs));
  screen.answer(LeaveChoice::discard);
  // The id is serial + 2 although four dockings were requested: the cancelled one and the dropped
  // one used up no number.
  EXPECT_EQ(scope.read(dockedComposeProvider)->dockId, serial + 2);
  EXPECT_EQ(scope.read(dockedComposeProvider)->args.draft.subject(), u"four");
  // The replaced composer's host reports closed; its close leaves the new one docked.
  EXPECT_TRUE(screen.host->isClosed());
  EXPECT_TRUE(screen.host->isTop());
  // This host belongs to serial + 1 while serial + 2 is docked, so closing it must not empty the
  // dock.
  screen.host->close();
  EXPECT_EQ(scope.read(dockedComposeProvider)->dockId, serial + 2);
  DockUnsavedHost current(scope, serial + 2);
  EXPECT_FALSE(current.isClosed());
  current.close();
  EXPECT_FALSE(scope.read(dockedComposeProvider));
}

}  // namespace
}  // namespace lw
