// Closing a window of its own (a wide route) takes every page above it along; each of those with
// edits that are not stored asks first, and a cancel keeps the window and the edits. Forms opened
// from such a window show inside it, in front of it.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <any>
#include <gtest/gtest.h>
#include <vector>

#include "app/desktop/desktop_dialog.h"
#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/tests/event_loop_waits.h"
#include "backend/compose/unsaved_work.h"
#include "backend/navigation/routes.h"

namespace lw {
namespace {

using R = RouteId;

struct WindowCloseFixture : ::testing::Test {
  QMainWindow main;
  Router router{&main, [] { return true; }};
  // The editors built so far, newest last, and how many saves they were asked for.
  std::vector<QPointer<UnsavedChangesGuard>> editors;
  int saves = 0;

  WindowCloseFixture() {
    main.resize(1200, 900);
    main.setCentralWidget(router.view());
    main.show();
    router.registerScreen(R::compose, editorFor(QStringLiteral("Save draft?")));
    router.registerScreen(R::settingsTemplate, editorFor(QStringLiteral("Save changes?")));
    router.registerScreen(R::settingsTemplateNew, editorFor(QStringLiteral("Save changes?")));
  }

  // The composer and the template editor: a field under a guard whose save stores and closes.
  ScreenFactory editorFor(const QString& title) {
    return [this, title](const RouteState&) -> QWidget* {
      auto* field = new QLineEdit;
      field->setObjectName(QStringLiteral("editorField"));
      auto* guard = new UnsavedChangesGuard(
          field, {title, QStringLiteral("There are unsaved changes."), QStringLiteral("Save")},
          nullptr);
      QPointer<UnsavedChangesGuard> self(guard);
      guard->state().setOnSave([this, self]() -> QCoro::Task<> {
        ++saves;
        if (self) {
          self->setDirty(false);
          router.closePageOf(self);
        }
        co_return;
      });
      QObject::connect(field, &QLineEdit::textEdited, guard, [self] {
        if (self) self->setDirty(true);
      });
      editors.push_back(guard);
      return guard;
    };
  }

  ~WindowCloseFixture() override { setUnsavedWorkFrameWait(nullptr); }

  QDialog* topWindow() {
    const auto windows = main.findChildren<QDialog*>(QStringLiteral("desktopDialogPage"));
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      if ((*it)->isVisible()) return *it;
    }
    return nullptr;
  }

  QLineEdit* fieldOf(UnsavedChangesGuard* guard) {
    return guard ? guard->findChild<QLineEdit*>(QStringLiteral("editorField")) : nullptr;
  }
};

TEST_F(WindowCloseFixture, ClosingAWindowAsksAboutTheEditsAboveIt) {
  const struct Row {
    const char* window;
    const char* editor;
    R editorRoute;
    const char* question;
  } rows[] = {
      {"/server/1/drafts", "/compose", R::compose, "Save draft?"},
      {"/settings/templates", "/settings/templates/3", R::settingsTemplate, "Save changes?"},
      {"/settings", "/settings/templates/new", R::settingsTemplateNew, "Save changes?"},
      {"/server/1/subscriptions", "/compose", R::compose, "Save draft?"},
  };
  enum class Answer { cancel, discard, save };
  for (const Row& row : rows) {
    for (const Answer answer : {Answer::cancel, Answer::discard, Answer::save}) {
      SCOPED_TRACE(std::string(row.window) + " " + std::to_string(int(answer)));
      router.go(QStringLiteral("/desktop"));
      std::vector<QCoro::Task<std::any>> pushes;
      pushes.push_back(router.push(QString::fromUtf8(row.window)));
      QPointer<QDialog> window = topWindow();
      ASSERT_NE(window, nullptr);
      pushes.push_back(router.push(QString::fromUtf8(row.editor), std::any(QString())));
      QPointer<UnsavedChangesGuard> editor = editors.back();
      ASSERT_NE(editor, nullptr);
      // A form opened from the window shows in front of it, inside it; the composer is a page
      // of the main window.
      EXPECT_EQ(editor->window(),
                row.editorRoute == R::compose ? static_cast<QWidget*>(&main) : window.data());
      fieldOf(editor)->setFocus();
      fieldOf(editor)->insert(QStringLiteral("words"));
      emit fieldOf(editor)->textEdited(fieldOf(editor)->text());
      ASSERT_TRUE(editor->isDirty());
      const int savesBefore = saves;

      window->close();
      ASSERT_TRUE(testing::settleUntil([&] { return editor && editor->question(); }, 2000))
          << "closing the window did not ask";
      QMessageBox* question = editor->question();
      EXPECT_EQ(question->text(), QString::fromUtf8(row.question));
      // Cancel, Discard, Save; Cancel the default.
      auto x = [question](const char* name) {
        return question->findChild<QAbstractButton*>(QString::fromUtf8(name))->x();
      };
      EXPECT_LT(x("cancelButton"), x("discardButton"));
      EXPECT_LT(x("discardButton"), x("saveButton"));
      EXPECT_EQ(question->defaultButton(),
                question->findChild<QAbstractButton*>(QStringLiteral("cancelButton")));
      EXPECT_TRUE(window && window->isVisible()) << "the window went before the answer";
      const char* button = answer == Answer::cancel    ? "cancelButton"
                           : answer == Answer::discard ? "discardButton"
                                                       : "saveButton";
      question->findChild<QAbstractButton*>(QString::fromUtf8(button))->click();
      // A cancel leaves the window: a short look is enough to see that it stays.
      testing::settleUntil([&] { return !window || !window->isVisible(); },
                           answer == Answer::cancel ? 50 : 2000);

      if (answer == Answer::cancel) {
        EXPECT_TRUE(window && window->isVisible());
        ASSERT_TRUE(editor);
        EXPECT_TRUE(editor->isDirty());
        EXPECT_EQ(fieldOf(editor)->text(), u"words");
        EXPECT_EQ(router.stackRoutes().last(), row.editorRoute);
        EXPECT_EQ(saves, savesBefore);
      } else {
        EXPECT_TRUE(!window || !window->isVisible());
        EXPECT_EQ(router.stackRoutes(), QList<R>{R::desktop});
        EXPECT_EQ(saves, savesBefore + (answer == Answer::save ? 1 : 0));
      }
      router.go(QStringLiteral("/desktop"));
      // Cancelled before: the same question comes again, now answered Discard.
      if (answer == Answer::cancel) {
        ASSERT_TRUE(testing::settleUntil([&] { return editor && editor->question(); }, 2000));
        editor->question()->findChild<QAbstractButton*>(QStringLiteral("discardButton"))->click();
      }
      ASSERT_TRUE(
          testing::settleUntil([&] { return router.stackRoutes() == QList<R>{R::desktop}; }, 2000));
    }
  }
}

}  // namespace
}  // namespace lw
