// What the group editors (group settings, filter group editor, file request dialog) share: the
// two places a message goes (the screen's own area, and the area that outlives the screen).
#pragma once

#include <QString>
#include <QWidget>

namespace lw {

class ProviderContainer;
class Router;
class SnackBarHost;

// The screen's own message area (a desktop dialog's, the window's), else the notice line of its
// window.
void showScreenMessage(ProviderContainer& scope, QWidget* screen, const QString& text);
// The area for a message that must outlive the screen: the main window's one inside a desktop
// dialog or a window of the router, else the screen's own; none when there is none.
SnackBarHost* messengerAfterClose(QWidget* screen, Router* router);

}  // namespace lw
