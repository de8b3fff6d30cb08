// The widgets of the desktop shell and the one function that builds them, as uic's forms do: the
// function creates and places every widget of the shell's layout, with the sizes of the theme's
// metrics, and fills a struct with the widgets the shell goes on to use; the shell only wires
// them (signals, watches, event filters) and changes what they show.
//
//   column:  [ toolbar | search ]                                   the top row
//            [ show-sidebar bar | sidebar ‖ main column ]           inside the density scope
//            [ status bar ]
//   main column: the dock tabs (hidden until a composer docks) over the layers, a stack of the
//   reader layer (a stack of the empty reader and the reader pane) and the dock layer.
#pragma once

#include <QSplitter>

#include "backend/desktop/desktop_shell_prefs.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace lw {

class AppLocalizations;
class ShellDensityScope;

// The split between the folder pane and the main column; its handle tells when a drag ends.
class ShellSplitter : public QSplitter {
  Q_OBJECT

 public:
  explicit ShellSplitter(QWidget* parent = nullptr);

 signals:
  void dragFinished();

 protected:
  QSplitterHandle* createHandle() override;
};

// The chrome parts' widgets, placed by the layout and owned by the shell's widget tree after.
struct DesktopShellChromeWidgets {
  QWidget* toolbar = nullptr;
  QWidget* search = nullptr;
  QWidget* sidebar = nullptr;
  QWidget* status = nullptr;
};

// Every widget of the layout the shell reads or changes after it was built.
struct DesktopShellWidgets {
  // The bar at the left edge while the folder pane is hidden, and its button.
  QWidget* showSidebarBar = nullptr;
  QToolButton* showSidebar = nullptr;
  ShellDensityScope* density = nullptr;
  ShellSplitter* split = nullptr;
  // The sidebar part's widget inside the split, and the main column beside it.
  QWidget* sidebarArea = nullptr;
  QWidget* mainColumn = nullptr;
  // The strip of tabs over a docked composer (hidden), its tabs and the answered message's toggle.
  QWidget* dockTabs = nullptr;
  QToolButton* readerTab = nullptr;
  QToolButton* composerTab = nullptr;
  QToolButton* originalToggle = nullptr;
  QStackedWidget* layers = nullptr;
  QWidget* readerLayer = nullptr;
  // The empty reader, and later the reader pane, in the reader layer.
  QStackedWidget* readerStack = nullptr;
  QWidget* empty = nullptr;
  QLabel* emptyTitle = nullptr;
  QPushButton* emptyButton = nullptr;
  QLabel* emptyHint = nullptr;
  // The docked composer's column (empty until one docks).
  QWidget* dockLayer = nullptr;
};

// Builds the layout into `shell` (which gets its top layout) around the chrome's widgets, with
// the rows in `density`, and returns its widgets. Texts that never change (the show-sidebar
// button's, the empty reader's button and hint) come from `texts`.
DesktopShellWidgets buildDesktopShellLayout(QWidget* shell, const DesktopShellChromeWidgets& chrome,
                                            const AppLocalizations& texts, ShellDensity density);

}  // namespace lw
