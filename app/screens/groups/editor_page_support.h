// What the group editors (group settings, filter group editor, file request dialog) share: the
// unsaved-changes host of a routed page that may live in a window of its own, and the two places
// a message goes (the screen's own area, and the area that outlives the screen).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "backend/compose/unsaved_work.h"

namespace lw {

class ProviderContainer;
class Router;
class SnackBarHost;

// The page of `router` that holds the widget: closed once the router no longer holds it, on top
// while nothing lies above it. Works for wide routes shown as windows beside the main window.
class RouterPageHost final : public UnsavedHost {
 public:
  RouterPageHost(Router* router, QWidget* page);
  bool isClosed() const override;
  bool isTop() const override;
  void close() override;

 private:
  QPointer<Router> _router;
  QPointer<QWidget> _page;
};

// The screen's own message area (a desktop dialog's, the window's), else the notice line of its
// window.
void showScreenMessage(ProviderContainer& scope, QWidget* screen, const QString& text);
// The area for a message that must outlive the screen: the main window's one inside a desktop
// dialog or a window of the router, else the screen's own; none when there is none.
SnackBarHost* messengerAfterClose(QWidget* screen, Router* router);

}  // namespace lw
