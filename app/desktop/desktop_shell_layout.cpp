/*
 * Builds the shell's widget tree in one pass and hands back raw pointers to its parts.
 * buildDesktopShellLayout lays out the rows and calls the helpers, which fill their own fields of
 * one shared DesktopShellWidgets; the main column's helper calls those for the dock tabs and the
 * empty reader. Most widgets start without a parent and get one when a layout, stack or splitter
 * takes them, so a new widget must also be placed. The custom splitter handle turns the end of a
 * mouse drag into a signal of the splitter.
 */
#include "app/desktop/desktop_shell_layout.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QSizePolicy>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QString>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/desktop/shell_density_scope.h"
#include "app/theme/theme_metrics.h"
#include "app/widgets/app_icons.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

namespace {
namespace desktop_shell_layout_detail {

// The handle reports the end of a drag; only then is the width stored.
class ShellSplitterHandle : public QSplitterHandle {
 public:
  ShellSplitterHandle(Qt::Orientation o, ShellSplitter* parent)
      : QSplitterHandle(o, parent), _owner(parent) {}

 protected:
  // The base class handles the release first, so the drag is over before listeners read the pane
  // sizes. A plain left click on the handle also reports, so a listener can find the sizes
  // unchanged.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QSplitterHandle::mouseReleaseEvent(event);
    // The signal is called by name through the meta-object: renaming dragFinished without changing
    // this string still compiles and fails only at run time.
    if (event->button() == Qt::LeftButton) QMetaObject::invokeMethod(_owner, "dragFinished");
  }

 private:
  ShellSplitter* _owner;
};

// Returns a button without a parent or text; the caller places it. The two tabs are checkable but
// not exclusive, so checking one does not uncheck the other.
QToolButton* dockTab(const char* name, const ThemeMetrics& m) {
  auto* tab = new QToolButton;
  tab->setObjectName(QString::fromLatin1(name));
  tab->setCheckable(true);
  tab->setAutoRaise(true);
  tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tab->setMaximumWidth(m.dockTabMaxWidth);
  // Expanding makes the tab fill the strip's fixed height, where a tool button would otherwise
  // keep its own; the width stays flexible up to the maximum above.
  tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  return tab;
}

// The bar at the left edge that shows the hidden folder pane again.
void buildShowSidebarBar(DesktopShellWidgets& w, const AppLocalizations& t, const ThemeMetrics& m) {
  w.showSidebarBar = new QWidget;
  w.showSidebarBar->setObjectName(QStringLiteral("shell-show-sidebar-bar"));
  w.showSidebarBar->setAutoFillBackground(true);
  // A plain QWidget paints this role only because autoFillBackground is on.
  w.showSidebarBar->setBackgroundRole(QPalette::AlternateBase);
  auto* column = new QVBoxLayout(w.showSidebarBar);
  const int inset = m.sidebarRailInset;
  column->setContentsMargins(inset, inset, inset, inset);
  w.showSidebar = new QToolButton;
  w.showSidebar->setObjectName(QStringLiteral("shell-show-sidebar"));
  w.showSidebar->setIcon(themeIcon(QStringLiteral("go-last")));
  // In its default style a tool button draws its text only when its icon is null, so this is the
  // fallback for a missing icon.
  w.showSidebar->setText(QStringLiteral("»"));
  w.showSidebar->setToolTip(t.desktopSidebarShow());
  // Without a name of its own, the button would be announced by its text, the bare arrow.
  w.showSidebar->setAccessibleName(t.desktopSidebarShow());
  w.showSidebar->setAutoRaise(true);
  column->addWidget(w.showSidebar);
  // Takes the spare height, which keeps the button at the top of the bar.
  column->addStretch(1);
}

// The strip of the reader and composer tabs, hidden until a composer docks.
void buildDockTabs(DesktopShellWidgets& w, const ThemeMetrics& m) {
  w.dockTabs = new QWidget;
  w.dockTabs->setObjectName(QStringLiteral("dock-tabs"));
  w.dockTabs->setFixedHeight(m.dockTabHeight);
  auto* tabs = new QHBoxLayout(w.dockTabs);
  tabs->setContentsMargins(m.dockTabInset, 0, m.dockTabInset, 0);
  tabs->setSpacing(m.dockTabSpacing);
  w.readerTab = dockTab("dock-tab-reader", m);
  w.readerTab->setIcon(themeIcon(QStringLiteral("view-list-details")));
  w.composerTab = dockTab("dock-tab-composer", m);
  // The toggle gets neither text nor icon here, and the tabs get no text; the user of the struct
  // has to set them.
  w.originalToggle = new QToolButton;
  w.originalToggle->setObjectName(QStringLiteral("dock-original-toggle"));
  w.originalToggle->setAutoRaise(true);
  tabs->addWidget(w.readerTab);
  tabs->addWidget(w.composerTab);
  // Keeps the tabs at the left and pushes the toggle to the right edge.
  tabs->addStretch(1);
  tabs->addWidget(w.originalToggle);
  // An explicit hide is needed: otherwise the strip would appear together with its parent.
  w.dockTabs->hide();
}

// What the reader area shows without a group: a title and, without servers, the set-up button
// and its hint.
void buildEmptyReader(DesktopShellWidgets& w, const AppLocalizations& t, const ThemeMetrics& m) {
  w.empty = new QWidget;
  w.empty->setObjectName(QStringLiteral("shell-empty-reader"));
  auto* column = new QVBoxLayout(w.empty);
  const int inset = m.emptyPageInset;
  column->setContentsMargins(inset, inset, inset, inset);
  // This stretch and the equal one at the end share the spare height, which centres the content
  // vertically.
  column->addStretch(1);
  w.emptyTitle = new QLabel;
  w.emptyTitle->setObjectName(QStringLiteral("shell-empty-title"));
  w.emptyTitle->setAlignment(Qt::AlignCenter);
  w.emptyTitle->setWordWrap(true);
  QFont large = w.emptyTitle->font();
  // Works in fractions of a point: with a scale of 1.5, a 9 pt font becomes 13.5 pt.
  large.setPointSizeF(large.pointSizeF() * m.emptyTitleScale);
  w.emptyTitle->setFont(large);
  w.emptyButton = new QPushButton(themeIcon(QStringLiteral("tools-wizard")), t.welcomeTitle());
  w.emptyButton->setObjectName(QStringLiteral("shell-empty-setup"));
  w.emptyButton->setDefault(true);
  w.emptyHint = new QLabel(t.serverListEmptyHint());
  w.emptyHint->setObjectName(QStringLiteral("shell-empty-hint"));
  w.emptyHint->setAlignment(Qt::AlignCenter);
  w.emptyHint->setWordWrap(true);
  column->addWidget(w.emptyTitle);
  column->addSpacing(m.emptyTitleGap);
  // The alignment keeps the button at its natural width; without it the layout may stretch it
  // across the column.
  column->addWidget(w.emptyButton, 0, Qt::AlignHCenter);
  column->addSpacing(m.emptyButtonGap);
  column->addWidget(w.emptyHint);
  column->addStretch(1);
}

// The main column: the dock tabs over the reader and dock layers.
void buildMainColumn(DesktopShellWidgets& w, const AppLocalizations& t, const ThemeMetrics& m) {
  w.mainColumn = new QWidget;
  w.mainColumn->setObjectName(QStringLiteral("shell-reader-area"));
  // With collapsing turned off in the splitter, this is the limit at which a drag stops squeezing
  // the reader.
  w.mainColumn->setMinimumWidth(m.readerMinWidth);
  auto* column = new QVBoxLayout(w.mainColumn);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  buildDockTabs(w, m);
  column->addWidget(w.dockTabs);

  w.layers = new QStackedWidget;
  w.layers->setObjectName(QStringLiteral("shell-layers"));
  w.readerLayer = new QWidget;
  w.readerLayer->setObjectName(QStringLiteral("shell-reader-layer"));
  auto* readerColumn = new QVBoxLayout(w.readerLayer);
  readerColumn->setContentsMargins(0, 0, 0, 0);
  w.readerStack = new QStackedWidget;
  readerColumn->addWidget(w.readerStack);
  // The first page added to a stack becomes the current one, so the reader layer shows until
  // something switches to the dock layer. The empty reader starts as the current page of its own
  // stack in the same way.
  w.layers->addWidget(w.readerLayer);
  buildEmptyReader(w, t, m);
  w.readerStack->addWidget(w.empty);

  w.dockLayer = new QWidget;
  w.dockLayer->setObjectName(QStringLiteral("shell-dock-layer"));
  auto* dockColumn = new QVBoxLayout(w.dockLayer);
  dockColumn->setContentsMargins(0, 0, 0, 0);
  dockColumn->setSpacing(0);
  w.layers->addWidget(w.dockLayer);
  // The layers take the height left by the tab strip, or all of it while the strip is hidden.
  column->addWidget(w.layers, 1);
}

}  // namespace desktop_shell_layout_detail
}  // namespace

ShellSplitter::ShellSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {}

// QSplitter calls this as widgets are added, so each handle of this splitter reports its drags.
QSplitterHandle* ShellSplitter::createHandle() {
  return new desktop_shell_layout_detail::ShellSplitterHandle(orientation(), this);
}

DesktopShellWidgets buildDesktopShellLayout(QWidget* shell, const DesktopShellChromeWidgets& chrome,
                                            const AppLocalizations& texts, ShellDensity density) {
  const ThemeMetrics& m = themeMetrics();
  DesktopShellWidgets w;
  // Installs itself as the layout of `shell`, which must not have one yet, since a widget holds
  // only one.
  auto* column = new QVBoxLayout(shell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* top = new QWidget;
  top->setObjectName(QStringLiteral("shell-top-row"));
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(0, 0, 0, 0);
  // The toolbar takes the spare width of the row; the search widget gets no stretch.
  topRow->addWidget(chrome.toolbar, 1);
  topRow->addWidget(chrome.search);
  column->addWidget(top);

  auto* panes = new QWidget;
  panes->setObjectName(QStringLiteral("shell-panes"));
  auto* paneRow = new QHBoxLayout(panes);
  paneRow->setContentsMargins(0, 0, 0, 0);
  paneRow->setSpacing(0);
  desktop_shell_layout_detail::buildShowSidebarBar(w, texts, m);
  // Unlike the dock tabs, the bar is not hidden here; showing it only while the folder pane is
  // hidden is up to the shell.
  paneRow->addWidget(w.showSidebarBar);

  w.split = new ShellSplitter;
  w.split->setObjectName(QStringLiteral("shell-split"));
  w.split->setHandleWidth(m.shellSplitHandle);
  // Otherwise a drag beyond a pane's minimum width would snap that pane shut.
  w.split->setChildrenCollapsible(false);
  // Not a new widget but the caller's own, which must not be null because its width limits are set
  // right here.
  w.sidebarArea = chrome.sidebar;
  w.sidebarArea->setMinimumWidth(m.sidebarMinWidth);
  w.sidebarArea->setMaximumWidth(m.sidebarMaxWidth);
  w.split->addWidget(w.sidebarArea);
  desktop_shell_layout_detail::buildMainColumn(w, texts, m);
  w.split->addWidget(w.mainColumn);
  // The indexes follow the order of the addWidget calls: 0 is the sidebar, 1 the main column. When
  // the window grows by 200 px, the sidebar keeps its width and the main column takes all 200,
  // within the limits set above.
  w.split->setStretchFactor(0, 0);
  w.split->setStretchFactor(1, 1);
  paneRow->addWidget(w.split, 1);
  // The rows below ask it for their padding.
  w.density = new ShellDensityScope(density, panes);
  // The density scope is placed here instead of `panes`, which was passed to its constructor. Its
  // stretch gives it the height the top row and status bar leave.
  column->addWidget(w.density, 1);
  column->addWidget(chrome.status);
  // Only pointers are copied out; the widgets belong to the tree under `shell` and the pointers
  // are valid as long as that tree is.
  return w;
}

}  // namespace lw
