/*
 * Drives a Router through a real main window in desktop and phone mode, and checks the location,
 * page stack, dialogs and window geometry it ends up with. The fixture registers small label pages
 * that record each build, and a flag read through a callback switches the mode between
 * navigations. Pushes are coroutines that run at once up to their wait, so the opened page can be
 * checked on the next line; popping or closing it resumes the waiting code before the call
 * returns.
 */
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QScreen>
#include <QStackedWidget>
#include <any>
#include <gtest/gtest.h>
#include <vector>

#include "app/desktop/desktop_dialog.h"
#include "app/navigation/router.h"
#include "backend/desktop/window_placement.h"

namespace lw {
namespace {

using R = RouteId;

struct RouterFixture : ::testing::Test {
  QMainWindow window;
  bool desktop = true;
  // The router asks the callback for the mode, so a test switches it by assigning desktop before
  // the next go or push. The flag is declared first, so it already has its value if the
  // constructor asks.
  Router router{&window, [this] { return desktop; }};
  QList<RouteState> built;

  RouterFixture() {
    window.resize(1200, 900);
    window.setCentralWidget(router.view());
    for (R r : {R::desktop, R::serverList, R::server, R::group, R::serverInbound, R::settings,
                R::settingsTemplate, R::settingsTemplateNew}) {
      router.registerScreen(r, [this](const RouteState& s) {
        built.append(s);
        auto* page = new QLabel(routePath(s.route));
        page->setObjectName(QStringLiteral("page"));
        return page;
      });
    }
    // The pointer form of any_cast gives null for an empty or differently typed attachment instead
    // of throwing, so the router gets this RouteArgumentError. This screen adds nothing to built.
    router.registerScreen(R::compose, [](const RouteState& s) -> QWidget* {
      if (!std::any_cast<QString>(&s.attached)) throw RouteArgumentError(u"no draft"_qs);
      return new QLabel(u"composer"_qs);
    });
  }
};

// On the desktop the numbers in the path move into the query (server 5 to sid, group 7 to gid) and
// the stack is one page. Off it, the same address stacks its ancestors too.
TEST_F(RouterFixture, RedirectsToTheDesktopWhileItIsActive) {
  router.go(u"/server/5/group/7?mid=9"_qs);
  EXPECT_EQ(router.location(), u"/desktop?sid=5&gid=7&mid=9");
  EXPECT_EQ(router.stackRoutes(), QList<R>{R::desktop});
  desktop = false;
  router.go(u"/server/5/group/7?mid=9"_qs);
  EXPECT_EQ(router.location(), u"/server/5/group/7?mid=9");
  EXPECT_EQ(router.stackRoutes(), (QList<R>{R::serverList, R::server, R::group}));
}

TEST_F(RouterFixture, PagesAreDialogsOnlyOnTheDesktopAndKeepTheirStateBeneath) {
  router.go(u"/desktop?sid=5"_qs);
  QWidget* shell = router.topPage();
  bool done = false;
  std::any result;
  // The closure needs a name: the suspended coroutine reaches done and result through it, and a
  // temporary would be gone when pop resumes the coroutine.
  auto run = [&]() -> QCoro::Task<> {
    auto pushing = router.push(u"/settings/templates/new"_qs);
    result = co_await pushing;
    done = true;
  };
  auto task = run();
  EXPECT_EQ(router.stackDialogs(), (QList<bool>{false, true}));
  auto* dialog = window.findChild<DesktopDialogLayer*>(u"desktopDialogPage"_qs);
  ASSERT_NE(dialog, nullptr);
  EXPECT_LE(dialog->frame()->width(), 720);
  router.pop(QString(u"picked"_qs));
  EXPECT_TRUE(done);
  EXPECT_EQ(std::any_cast<QString>(result), u"picked");
  EXPECT_EQ(router.topPage(), shell);  // the same page, not rebuilt

  // Closing the dialog (a click beside it) pops it with no result.
  done = false;
  auto again = run();
  // result still holds "picked" from the first round, so finding it empty shows that this close
  // delivered its own, empty result.
  emit router.dialogs()->layers().last()->barrierClicked();
  EXPECT_TRUE(done);
  EXPECT_FALSE(result.has_value());

  desktop = false;
  router.go(u"/server/5"_qs);
  auto phone = run();
  EXPECT_EQ(router.stackDialogs(), (QList<bool>{false, false, false}));
  // Resumes the last push while the locals it writes to still exist.
  router.pop();
}

TEST_F(RouterFixture, WideRoutesAreWindowsThatKeepTheirGeometry) {
  // The router outlives this map, which its store lambdas refer to, so the window still open at
  // the end is popped before the test returns.
  QMap<QString, QByteArray> stored;
  router.setGeometryStore({[&](const QString& route) { return stored.value(route); },
                           [&](const QString& route, const QByteArray& g) { stored[route] = g; }});
  router.go(u"/desktop?sid=5"_qs);
  auto run = [&]() -> QCoro::Task<> {
    auto pushing = router.push(u"/server/5/inbound"_qs);
    co_await pushing;
  };
  auto first = run();
  auto* window1 = window.findChildren<QDialog*>(u"desktopDialogPage"_qs).last();
  EXPECT_EQ(window1->windowModality(), Qt::NonModal);
  EXPECT_TRUE(window1->windowFlags() & Qt::Window);
  window1->resize(700, 500);
  // Closing stores the geometry under the route's own path, which has no server number, so 5 plays
  // no part in the key.
  window1->reject();
  ASSERT_TRUE(stored.contains(routePath(R::serverInbound)));
  // Opened again: the size the user left it at.
  auto second = run();
  auto* window2 = window.findChildren<QDialog*>(u"desktopDialogPage"_qs).last();
  EXPECT_NE(window2, window1);
  EXPECT_EQ(window2->size(), QSize(700, 500));
  router.pop();
}

TEST_F(RouterFixture, WideRouteWindowsOpenWholeOnTheScreenOverTheMainWindow) {
  QMap<QString, QByteArray> stored;
  router.setGeometryStore({[&](const QString& route) { return stored.value(route); },
                           [&](const QString& route, const QByteArray& g) { stored[route] = g; }});
  const QRect screen = window.screen()->availableGeometry();
  window.resize(screen.width() / 2, screen.height() / 2);
  window.move(screen.topLeft() + QPoint(40, 30));
  window.show();
  router.go(u"/desktop?sid=5"_qs);
  // The pushes wait until their windows close.
  std::vector<QCoro::Task<std::any>> pushes;
  auto open = [&] {
    pushes.push_back(router.push(u"/server/5/inbound"_qs));
    return window.findChildren<QDialog*>(u"desktopDialogPage"_qs).last();
  };
  QDialog* first = open();
  EXPECT_TRUE(screen.contains(first->frameGeometry()));
  const QPoint centre = window.frameGeometry().center();
  // The expected frame keeps the dialog's size, is centred on the main window and then goes
  // through fittedFrame.
  QRect wanted(QPoint(), first->frameGeometry().size());
  wanted.moveCenter(centre);
  EXPECT_EQ(first->frameGeometry(), fittedFrame(wanted, screen));
  // Left hanging over the top left corner: opened again, it is back inside, as large.
  first->resize(300, 200);
  // A 300x200 window moved 150 px left of and 120 px above the screen's corner is mostly out of
  // sight, so its stored position cannot be reused as it is.
  first->move(screen.topLeft() - QPoint(150, 120));
  first->reject();
  QDialog* again = open();
  EXPECT_TRUE(screen.contains(again->frameGeometry()));
  EXPECT_EQ(again->size(), QSize(300, 200));
  router.pop();
}

TEST_F(RouterFixture, GoKeepsTheSharedPrefix) {
  desktop = false;
  router.go(u"/server/5/group/7"_qs);
  const int before = built.size();
  router.go(u"/server/5"_qs);
  EXPECT_EQ(built.size(), before);  // list and server pages kept
  router.go(u"/server/5/group/8"_qs);
  EXPECT_EQ(built.size(), before + 1);
  EXPECT_EQ(built.last().match.integer(u"gid"_qs), 8);
}

TEST_F(RouterFixture, NewTemplatesErrorsAndPlaceholders) {
  desktop = false;
  // "abc" still matches the template route; only reading its id as an integer gives nothing.
  router.go(u"/settings/templates/abc"_qs);
  EXPECT_EQ(built.last().route, R::settingsTemplate);
  EXPECT_EQ(built.last().match.integer(u"id"_qs), std::nullopt);

  router.go(u"/compose"_qs);  // no draft attached
  EXPECT_EQ(router.topPage()->objectName(), u"routeErrorPage");
  router.go(u"/compose"_qs, QString(u"draft"_qs));
  EXPECT_NE(router.topPage()->objectName(), u"routeErrorPage");

  router.go(u"/nowhere"_qs);
  EXPECT_EQ(router.topPage()->objectName(), u"routeErrorPage");
  router.go(u"/about"_qs);
  EXPECT_EQ(router.topPage()->objectName(), u"routePlaceholderPage");
}

}  // namespace
}  // namespace lw
