/*
 * Checks the route table and the functions that turn URLs into decisions. Matching resolves a URL
 * into a chain of routes, outermost first, with values from the path and the query. While the
 * desktop shell is active, some page URLs are redirected to /desktop with their ids in the query.
 * The remaining checks cover which routes open as dialogs and when the composer docks. The cases
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "backend/navigation/routes.h"

namespace lw {
namespace {

using R = RouteId;

TEST(Routes, TableShape) {
  // No parent means the top level. The lists are compared in order, so reordering the table fails
  // here too.
  EXPECT_EQ(childRoutes(std::nullopt), (QList<R>{R::welcome, R::desktop, R::serverList}));
  EXPECT_EQ(childRoutes(R::desktop), QList<R>{R::desktopServerNew});
  EXPECT_EQ(childRoutes(R::group), (QList<R>{R::groupSettings, R::rawMessage, R::groupSearch}));
  EXPECT_EQ(childRoutes(R::serverList).size(), 8);
  EXPECT_EQ(childRoutes(R::server).size(), 9);
  EXPECT_EQ(routePath(R::rawMessage), u"/server/:sid/group/:gid/message/:mid/raw");
  EXPECT_EQ(routePath(R::serverList), u"/");
  EXPECT_EQ(routePath(R::desktopServerNew), u"/desktop/server/new");
  int full = 0;
  // Each comparison adds 0 or 1. The cast relies on RouteId values running from 0 to kRouteCount -
  // 1 without gaps.
  for (int i = 0; i < kRouteCount; ++i) full += routeInfo(R(i)).page == RoutePage::full;
  EXPECT_EQ(full, 6);  // welcome, desktop, server list, compose, server, group
}

struct MatchCase {
  const char* location;
  std::optional<QList<R>> chain;
};

TEST(Routes, Matching) {
  // The literal "new" must win over a template id in the same place. The path
  // /server/5/group/7/message/9 matches nothing, because the table knows that message path just
  // with /raw at the end.
  const std::vector<MatchCase> cases{
      {"/", QList<R>{R::serverList}},
      {"/welcome", QList<R>{R::welcome}},
      {"/desktop?sid=5", QList<R>{R::desktop}},
      {"/desktop/server/new", QList<R>{R::desktop, R::desktopServerNew}},
      {"/settings/templates/new", QList<R>{R::serverList, R::settings, R::settingsTemplateNew}},
      {"/settings/templates/abc", QList<R>{R::serverList, R::settings, R::settingsTemplate}},
      {"/settings/nodelist/fidonet", QList<R>{R::serverList, R::settings, R::settingsNodelist}},
      {"/nodelist?domain=fidonet&q=2:5020", QList<R>{R::serverList, R::nodelist}},
      {"/server/new", QList<R>{R::serverList, R::serverNew}},
      {"/server/5/group/7/message/9/raw",
       QList<R>{R::serverList, R::server, R::group, R::rawMessage}},
      {"/server/5/filter/3/edit", QList<R>{R::serverList, R::server, R::serverFilterEdit}},
      {"/addressbook/4/edit", QList<R>{R::serverList, R::addressBook, R::addressBookEdit}},
      {"/server/5/group/7/message/9", std::nullopt},
      {"/nosuch", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = matchRoute(QUrl(QString::fromUtf8(c.location)));
    // Stops the test on a mismatch, so the chain below is not dereferenced when it is empty.
    ASSERT_EQ(m.has_value(), c.chain.has_value()) << c.location;
    if (m) {
      EXPECT_EQ(m->chain, *c.chain) << c.location;
    }
  }
  const auto m = matchRoute(QUrl(u"/server/5/group/7?mid=9&sid=6"_qs));
  ASSERT_TRUE(m);
  // The URL carries sid twice. integer() reads the 5 from the path, while arguments() lets the
  // query's 6 win.
  EXPECT_EQ(m->integer(u"sid"_qs), 5);
  EXPECT_EQ(m->arguments().value(u"sid"_qs), u"6");  // the query over the path
  EXPECT_EQ(m->query(u"mid"_qs), u"9");
  // Index 1 in the chain of server list, server and group: the path up to that route with its ids
  // filled in and without the query.
  EXPECT_EQ(m->locationAt(1), u"/server/5");
  EXPECT_EQ(m->locationAt(0), u"/");
  // A template id that is not a decimal integer is no id: a new template.
  EXPECT_EQ(matchRoute(QUrl(u"/settings/templates/abc"_qs))->integer(u"id"_qs), std::nullopt);
  EXPECT_EQ(matchRoute(QUrl(u"/settings/templates/12"_qs))->integer(u"id"_qs), 12);
}

TEST(Routes, RedirectsOnlyWhileTheDesktopShellIsActive) {
  struct Case {
    const char* from;
    std::optional<QString> to;
  };
  // A mid survives just as a number below a group: mid=x is dropped, and so is mid=9 without a
  // group. A /desktop location gives no redirect, which keeps a redirect from leading to another.
  const std::vector<Case> cases{
      {"/", u"/desktop"_qs},
      {"/server/5", u"/desktop?sid=5"_qs},
      {"/server/5/group/7?mid=9", u"/desktop?sid=5&gid=7&mid=9"_qs},
      {"/server/5/group/7?mid=x", u"/desktop?sid=5&gid=7"_qs},
      {"/server/5?mid=9", u"/desktop?sid=5"_qs},
      {"/server/5/drafts", std::nullopt},
      {"/compose", std::nullopt},
      {"/desktop?sid=5", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routerRedirect(QUrl(QString::fromUtf8(c.from)), true), c.to) << c.from;
    EXPECT_EQ(routerRedirect(QUrl(QString::fromUtf8(c.from)), false), std::nullopt) << c.from;
  }
}

TEST(Routes, DialogOrFullPageAndTheComposerDecision) {
  EXPECT_TRUE(routeOpensAsDialog(R::serverInbound, true));
  EXPECT_FALSE(routeOpensAsDialog(R::serverInbound, false));
  EXPECT_FALSE(routeOpensAsDialog(R::compose, true));
  EXPECT_TRUE(routeOpensAsDialog(R::settingsTemplateNew, true));
  EXPECT_EQ(routeInfo(R::settingsTemplateNew).page, RoutePage::form);

  EXPECT_EQ(desktopLocation(5, 7, 9, 1234), u"/desktop?sid=5&gid=7&mid=9&n=1234");
  // Absent ids leave out their parameter altogether instead of writing an empty one.
  EXPECT_EQ(desktopLocation(std::nullopt, std::nullopt, 9, 1), u"/desktop?mid=9&n=1");

  // The width limit is inclusive: 420 docks and 419.9 does not. A false first or second argument
  // refuses even at 800.
  EXPECT_TRUE(composerDocks(true, true, true, 420, false));
  EXPECT_FALSE(composerDocks(true, true, true, 419.9, false));
  EXPECT_FALSE(composerDocks(true, true, false, 800, false));
  EXPECT_TRUE(composerDocks(true, true, false, 800, true));  // from a dialog: foreground not asked
  EXPECT_FALSE(composerDocks(true, false, true, 800, false));
  EXPECT_FALSE(composerDocks(false, true, true, 800, false));
}

}  // namespace
}  // namespace lw
