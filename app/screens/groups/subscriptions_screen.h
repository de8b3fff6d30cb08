// "Subscriptions": what one server offers (the uplink's echo areas, the gateway's IMAP echo
// folders, the news server's newsgroups) as a tree of checkable areas with "(3/10)" on the
// folders, a filter that lists the matches flat, the banners of a local-only or partial list,
// and one Apply that goes through the server's SubscriptionSource. AreafixPickerScreen is the
// same over the areas of a robot reply opened from the reader.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/groups/subscription_picks.h"
#include "backend/groups/subscription_source.h"

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class SnackBarHost;
class WidgetWatch;

class SubscriptionsScreen : public QWidget {
  Q_OBJECT

 public:
  // Roles of the list's first column.
  static constexpr int kEntryRole = Qt::UserRole + 1;   // the entry's index (leaves)
  static constexpr int kBranchRole = Qt::UserRole + 2;  // the folder's path (branches)

  SubscriptionsScreen(ProviderContainer& scope, qint64 serverId,
                      std::optional<QList<AreafixEntry>> entries = std::nullopt,
                      QStringList otherLines = {}, QMap<QString, QString> descriptions = {},
                      QWidget* parent = nullptr);

  QTreeView* view() const { return _view; }
  QStandardItemModel* model() const { return _model; }
  QLineEdit* filterField() const { return _filter; }
  QToolButton* refreshButton() const { return _refresh; }
  QToolButton* addButton() const { return _add; }
  QToolButton* applyButton() const { return _apply; }
  // The small busy indicator beside Apply, shown while an apply runs.
  QProgressBar* busyIndicator() const { return _progress; }
  SnackBarHost* messages() const { return _messages; }
  // The text the body shows instead of the list (loading, error, empty, no match), or "".
  QString statusText() const;
  QLabel* bannerLabel() const { return _banner; }
  QLabel* otherLinesLabel() const { return _otherLines; }
  const std::optional<SubscriptionPicks>& picks() const { return _picks; }
  bool busy() const { return _busy; }
  // The source, once the server's configuration is known; tests may put their own in place
  // before it loads.
  std::shared_ptr<SubscriptionSource> source() const { return _source; }
  void useSource(std::shared_ptr<SubscriptionSource> source);

  // The item of an entry's key (in the tree: only once its folders are open), or none.
  QStandardItem* itemOf(const QString& key) const;
  // Ticks or unticks an entry as a click on its box would.
  void setChecked(const QString& key, bool checked);

  QCoro::Task<> apply();
  QCoro::Task<> addByName();
  QCoro::Task<> reload();

 signals:
  // The apply succeeded and the screen asks to be closed.
  void closeRequested();

 private:
  void start();
  QCoro::Task<> loadFirst();
  QCoro::Task<> resolve(SubscriptionCatalogue catalogue, QHash<QString, bool> edits);
  void showBody();
  void rebuildList();
  void addTreeRows(QStandardItem* parent, const QList<std::shared_ptr<const EchoTreeNode<int>>>&,
                   const QHash<QString, qint64>& ticked);
  QList<QStandardItem*> leafRow(int index);
  void updateBranchCounts();
  void onItemChanged(QStandardItem* item);
  void setBusy(bool busy);
  void updateActions();
  SubscriptionScreenLink link();

  ProviderContainer& _scope;
  WidgetWatch* _watch;
  const AppLocalizations* _texts;
  qint64 _serverId;
  std::optional<QList<AreafixEntry>> _entries;
  QStringList _replyLines;
  QMap<QString, QString> _replyDescriptions;

  std::shared_ptr<SubscriptionSource> _source;
  std::optional<SubscriptionPicks> _picks;
  std::optional<QString> _loadError;
  bool _loading = true;
  bool _busy = false;
  bool _filling = false;
  QSet<QString> _expanded;

  QToolButton* _refresh;
  QToolButton* _add;
  QToolButton* _apply;
  QProgressBar* _progress;
  QStackedWidget* _body;
  QLabel* _status;
  QWidget* _emptyPage;
  QLabel* _emptyText;
  QPushButton* _emptyRequest;
  QPushButton* _emptyAdd;
  QLabel* _otherLines;
  QWidget* _bannerRow;
  QLabel* _banner;
  QPushButton* _bannerRequest;
  QLabel* _hint;
  QLineEdit* _filter;
  QStackedWidget* _listStack;
  QTreeView* _view;
  QLabel* _noMatch;
  QStandardItemModel* _model;
  SnackBarHost* _messages;
};

class AreafixPickerScreen : public SubscriptionsScreen {
  Q_OBJECT

 public:
  AreafixPickerScreen(ProviderContainer& scope, qint64 serverId, QList<AreafixEntry> entries,
                      QStringList otherLines = {}, QMap<QString, QString> descriptions = {},
                      QWidget* parent = nullptr)
      : SubscriptionsScreen(scope, serverId, std::move(entries), std::move(otherLines),
                            std::move(descriptions), parent) {}
};

// "Apply subscription changes?": the number of areas to add, the FTN unsubscribe note with the
// "Also delete the local groups" box, or the deletion text. Built without being shown, so tests
// can press its buttons ("cancelButton", "applyButton", the box "alsoDeleteBox").
QDialog* buildConfirmChangesDialog(QWidget* parent, const AppLocalizations& texts, int adds,
                                   const QStringList& removes, const QStringList& deleteNames,
                                   bool ftn);
// Shows it; none for Cancel, else whether the local groups go too (always true for IMAP/NNTP).
QCoro::Task<std::optional<bool>> askConfirmChanges(QWidget* parent, const AppLocalizations& texts,
                                                   int adds, QStringList removes,
                                                   QStringList deleteNames, bool ftn);

}  // namespace lw
