// The frame of the settings pages that list every server's groups in sections (the launch group
// and the notification groups screens): a header with the title, an optional banner under it,
// and a scrolling body of rows that the page builds again whenever its data changes. A row is a
// control (a radio button, a check box) with an optional dimmed second line under its text. The
// page follows the servers and their groups for both of them.
//
// Rebuilding is deferred to the next event-loop turn and coalesced, so that a provider that
// publishes while a row's own signal runs never destroys that row under it.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "app/providers/ui_providers.h"
#include "core/model/records.h"

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace lw {

class SectionedGroupPage : public QWidget {
  Q_OBJECT

 public:
  QLabel* titleLabel() const { return _title; }
  QLabel* bannerLabel() const { return _banner; }
  QWidget* body() const { return _body; }
  // How often the rows were built.
  int buildCount() const { return _builds; }

 protected:
  SectionedGroupPage(ProviderContainer& scope, QWidget* parent);

  void setTitle(const QString& title);
  // The banner under the title; none hides it.
  void setBanner(const std::optional<QString>& text);

  // Builds the rows again at the next event-loop turn (once however often it is asked).
  void scheduleBuild();
  // Clears the body and calls build(); the page's own rows go in through the helpers below.
  virtual void build() = 0;

  // A section heading: the text in bold with optional controls at its end.
  QWidget* addHeading(const QString& text, const QList<QWidget*>& trailing = {});
  void addDivider();
  // A row of `control` with the second line under it (none: no second line). `key` names the
  // row across rebuilds, so that the focus stays on it when rows come or go above it.
  QWidget* addRow(QAbstractButton* control, const std::optional<QString>& subtitle,
                  const QString& key = {});
  // Ends the body (the rows stay at the top).
  void finishBody();

  // Follows the servers and, for each of them, its groups as `rowsOf` keeps them; every change
  // builds the rows again. The groups of a server no longer listed are dropped.
  void followServerGroups(std::function<QList<Group>(const QList<Group>&)> rowsOf);
  const QList<ServerConfig>& servers() const { return _servers; }
  // The kept groups of every listed server whose groups have arrived, by server id.
  const std::map<qint64, QList<Group>>& serverGroups() const { return _groups; }

  ProviderContainer& scope() const { return *_scope; }
  WidgetWatch& watch() const { return *_watch; }
  const AppLocalizations& texts() const { return *_texts; }

 private:
  void rebuildNow();
  void followGroups();

  static constexpr const char* kRowKey = "groupPageRowKey";

  ProviderContainer* _scope;
  WidgetWatch* _watch;
  WidgetWatch* _groupsWatch = nullptr;
  std::function<QList<Group>(const QList<Group>&)> _rowsOf;
  QList<ServerConfig> _servers;
  std::map<qint64, QList<Group>> _groups;
  const AppLocalizations* _texts;
  QLabel* _title;
  QLabel* _banner;
  QScrollArea* _scroll;
  QWidget* _body = nullptr;
  QVBoxLayout* _rows = nullptr;
  bool _buildPending = false;
  int _builds = 0;
  QWidget* _lastFocusable = nullptr;
};

}  // namespace lw
