/*
 * Gives the router two factories that turn a matched location into a screen. A missing required id
 * throws RouteArgumentError before a widget is made.
 */
#include "app/screens/reader/reader_routes.h"

#include <QString>
#include <optional>

#include "app/navigation/router.h"
#include "app/screens/reader/messages_screen.h"
#include "app/screens/reader/raw_message_screen.h"
#include "app/screens/reader/reader_pane.h"

namespace lw {

void registerReaderScreens(Router& router, ProviderContainer& scope) {
  // The factories run long after this call returns, so they hold pointers to the scope and router,
  // not references to the parameters.
  ProviderContainer* s = &scope;
  Router* r = &router;
  router.registerScreen(RouteId::group, [s, r](const RouteState& state) -> QWidget* {
    const std::optional<qint64> gid = state.match.integer(QStringLiteral("gid"));
    if (!gid) throw RouteArgumentError(QStringLiteral("No group id in the location"));
    std::optional<qint64> mid;
    if (const std::optional<QString> q = state.match.query(QStringLiteral("mid"))) {
      bool ok = false;
      // An id that is no number, such as "12x", leaves `ok` false, and the group opens as if no
      // message was named.
      const qint64 id = q->toLongLong(&ok);
      if (ok) mid = id;
    }
    auto* screen = new MessagesScreen(*s, *gid, mid);
    // A page over the group's screen (the raw article, a composer) covers its reader.
    if (auto* pane = qobject_cast<ReaderPane*>(screen->pane())) {
      // With the pane as context the connection ends when the pane dies, so the captured pointer
      // is not used afterwards.
      QObject::connect(r, &Router::locationChanged, pane,
                       [pane, r] { pane->setCovered(!r->isTopPage(pane)); });
    }
    return screen;
  });
  router.registerScreen(RouteId::rawMessage, [s](const RouteState& state) -> QWidget* {
    const std::optional<qint64> mid = state.match.integer(QStringLiteral("mid"));
    if (!mid) throw RouteArgumentError(QStringLiteral("No message id in the location"));
    auto* screen = new RawMessageScreen(*s, *mid);
    return screen;
  });
}

}  // namespace lw
