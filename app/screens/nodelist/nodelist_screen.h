// The nodelist browser at "/nodelist?domain=…&q=…": one installed nodelist at a time, as a tree
// of zones, regions, nets, hubs, nodes and points or as the hits of a search typed into the
// field (searched again on every keystroke, at most 500 hits). Activating an entry opens its
// node card. It only reads what the nodelist service has installed.
//
// States: no network offered → loading (a network is shown, its index not yet loaded) → shown
// (the tree or the hits) or unreadable (the load gave no index). A new load key of the shown
// network (another issue installed, the generation moved) or another chosen network loads again.
// Invariants:
//   I1. At most one load runs (_loading); a load finishing after another key was asked is
//       followed by a load of the new key.
//   I2. The rows of the model belong to _index, which the screen holds while they are shown;
//       the model holds the index of its old rows until they are removed.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/nodelist/nodelist_browser_logic.h"
#include "core/model/nodelist_network.h"
#include "nodelist/index.h"

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QStackedWidget;
class QWidget;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class WidgetWatch;

// The visible rows of the browser, kept in step by inserts and removals.
class NodelistRowsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    kSubtitleRole = Qt::UserRole + 1,
    kDepthRole,
    kHasChildrenRole,
    kExpandedRole,
    kBadgesRole,
    kEmphasisedRole,
    kAddressRole,
    kSystemRole,
  };
  explicit NodelistRowsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Replaces the rows: the rows both lists start and end with stay, the rest is removed and
  // inserted; `expanded` tells which rows show as unfolded.
  // `owner` holds the index the rows point into; the model keeps the one of its old rows until
  // they are gone, since views read rows while they are being removed.
  void setRows(QList<NodelistTreeRow> rows, const QSet<QString>& expanded,
               std::shared_ptr<const void> owner);
  const NodelistTreeRow& row(int i) const { return _rows[i]; }

 private:
  QList<NodelistTreeRow> _rows;
  std::shared_ptr<const void> _owner;
  QSet<QString> _expanded;
};

class NodelistScreen : public QWidget {
  Q_OBJECT

 public:
  NodelistScreen(ProviderContainer& scope, std::optional<QString> domain,
                 std::optional<QString> query, QWidget* parent = nullptr);

  // For tests and the shell.
  QLineEdit* searchField() const { return _search; }
  QListView* list() const { return _list; }
  NodelistRowsModel* model() const { return _model; }
  // The chooser of the networks (hidden with fewer than two).
  QWidget* chooser() const { return _chooser; }
  QLabel* issueLine() const { return _issue; }
  QLabel* message() const { return _message; }
  NodelistListArea area() const { return _area; }
  std::optional<QString> shownDomain() const { return _shown; }
  const QSet<QString>& expanded() const { return _expanded; }
  int loadCount() const { return _loads; }
  // Folds or unfolds the row.
  void toggle(int row);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void networksChanged(const QList<NodelistNetwork>& networks);
  void rebuild();
  void rebuildChooser();
  void showRows();
  QCoro::Task<> load(QString domain, QString key);
  void activate(const QModelIndex& index);

  ProviderContainer& _scope;
  const AppLocalizations& _texts;
  WidgetWatch* _watch;
  std::optional<QString> _selected;
  QList<NodelistNetwork> _offered;
  std::optional<QString> _shown;
  QSet<QString> _expanded;
  std::shared_ptr<const NodelistIndex> _index;
  std::optional<QString> _loadedDomain;
  std::optional<QString> _loadedKey;
  bool _loading = false;
  bool _loadFailed = false;
  int _loads = 0;
  NodelistListArea _area = NodelistListArea::noNetwork;
  QStringList _chooserDomains;

  QWidget* _chooser;
  QHBoxLayout* _chooserRow;
  QButtonGroup* _chooserGroup;
  QLineEdit* _search;
  QLabel* _issue;
  QStackedWidget* _pages;
  QLabel* _message;
  QProgressBar* _progress;
  QListView* _list;
  NodelistRowsModel* _model;
};

}  // namespace lw
