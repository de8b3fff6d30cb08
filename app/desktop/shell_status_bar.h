// The status line of the desktop main window, one widget for the window's QStatusBar, 24 high:
// the selected server with its FTN address (at most 0.3 of the width), the line about its last
// mail exchange (the error colour after a failure or warnings), and at the right end (at most 0.6
// of the width) the group's message counter, or the quick filter's count, and the group's name
// with its counters. Each text stays on one line and is cut with an ellipsis.
//
// What it follows by itself: the selection (shellSelectionProvider), the server's configuration
// and sync status, the group and its counters, the counter settings, the theme and text size.
//
// What the host connects:
//   auto* bar = new ShellStatusBar(scope);
//   window->statusBar()->addWidget(bar, 1);          // notices (showMessage) cover it a while
//   bar->setFilterCount(std::pair(matches, total));  // while either is above 0, else nullopt
// The host shows or hides the QStatusBar by DesktopShellPrefs::statusBarVisible.
#pragma once

#include <QWidget>
#include <optional>
#include <utility>

#include "backend/desktop/shell_status_texts.h"

namespace lw {

class ElidedSpansLabel;
class ProviderContainer;
class WidgetWatch;

class ShellStatusBar : public QWidget {
  Q_OBJECT

 public:
  explicit ShellStatusBar(ProviderContainer& scope, QWidget* parent = nullptr);

  void setFilterCount(std::optional<std::pair<int, int>> filterCount);

  const ShellStatusTexts& texts() const { return _texts; }
  ElidedSpansLabel* serverLabel() const { return _server; }
  ElidedSpansLabel* statusLabel() const { return _status; }
  ElidedSpansLabel* counterLabel() const { return _counter; }
  ElidedSpansLabel* groupLabel() const { return _group; }
  // The colour of an exchange that failed or had warnings.
  QColor errorColour() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void follow();
  void followGroup();
  void refresh();
  void place();

  ProviderContainer& _scope;
  WidgetWatch* _watch;
  WidgetWatch* _targetWatch;
  WidgetWatch* _countsWatch;
  std::optional<qint64> _sid;
  std::optional<qint64> _gid;
  std::optional<qint64> _countedGroup;
  std::optional<std::pair<int, int>> _filterCount;
  ShellStatusTexts _texts;
  ElidedSpansLabel* _server;
  ElidedSpansLabel* _status;
  ElidedSpansLabel* _counter;
  ElidedSpansLabel* _group;
};

}  // namespace lw
