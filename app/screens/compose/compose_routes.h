// The composer's places: "/compose" builds a ComposeScreen from the navigation's Draft (or
// ComposeArgs with a file to attach); "/server/<sid>/drafts" the server's drafts;
// "/settings/templates", "/settings/templates/new" and "/settings/templates/<id>" the templates
// and their editor; the desktop shell builds the docked composer with
// buildDockedComposer, inside the scope that keeps the shell's plain keys out of it.
#pragma once

#include "backend/desktop/docked_compose.h"

class QWidget;

namespace lw {

class ProviderContainer;
class Router;

void registerComposeScreens(Router& router, ProviderContainer& scope);

// The docked composer for `docked`, closed through its own dock host.
QWidget* buildDockedComposer(ProviderContainer& scope, const DockedCompose& docked,
                             QWidget* parent = nullptr);

}  // namespace lw
