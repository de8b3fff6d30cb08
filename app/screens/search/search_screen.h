// The full-text search of one server or one group: the query field, a thin busy bar, the scope
// chips ("This group" / "All groups", only with a group), and the results as the reader's rows,
// each with a snippet around its first body hit. Searches are last-wins: each takes the next
// generation and a newer one makes it end at its next step without touching the screen. An
// opened hit goes to the reader with a search-highlight request.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/message_types.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace lw {

class AppLocalizations;
class MessageRowsModel;
class ProviderContainer;
class SearchResultDelegate;
class WidgetWatch;

class SearchScreen : public QWidget {
  Q_OBJECT

 public:
  // Navigates to the message in the group (by default through the screen's navigator).
  using Opener = std::function<void(qint64 serverId, qint64 groupId, qint64 messageId)>;

  SearchScreen(ProviderContainer& scope, qint64 serverId, std::optional<qint64> groupId,
               QString initialQuery = {}, QWidget* parent = nullptr);
  ~SearchScreen() override;

  void setOpener(Opener opener) { _opener = std::move(opener); }

  // Runs a search for the text (the field's submit, the chips and the initial query).
  QCoro::Task<> search(QString text);
  void open(const MessageSummary& summary);
  // The scope of the next search; choosing a chip sets it and searches again.
  void chooseServerScope(bool serverScope);

  bool busy() const { return _busy; }
  int generation() const { return _generation; }
  bool serverScope() const { return _serverScope; }
  const std::optional<QList<MessageSummary>>& results() const { return _results; }
  const QHash<qint64, QString>& snippets() const { return _snippets; }
  const QString& lastQuery() const { return _lastQuery; }
  // The results the list shows (blocked senders left out).
  const QList<MessageSummary>& shownResults() const { return _shown; }

  QLineEdit* queryField() const { return _field; }
  QProgressBar* busyBar() const { return _bar; }
  QPushButton* thisGroupChip() const { return _thisGroup; }
  QPushButton* allGroupsChip() const { return _allGroups; }
  QListView* resultList() const { return _list; }
  QLabel* promptLabel() const { return _prompt; }
  QLabel* emptyLabel() const { return _empty; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setBusy(bool on);
  void showResults();
  // The rows' look, fonts and columns from the theme, the text size and the list's width.
  void applyRowStyle();

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  WidgetWatch* _watch;
  qint64 _serverId;
  std::optional<qint64> _groupId;
  Opener _opener;
  std::optional<QList<MessageSummary>> _results;
  QList<MessageSummary> _shown;
  QHash<qint64, QString> _snippets;
  bool _serverScope;
  bool _resultsServerScope;
  QString _lastQuery;
  int _generation = 0;
  bool _busy = false;
  qint64 _lastStamp = 0;
  // The route's query until the screen is first shown.
  std::optional<QString> _initialQuery;
  QLineEdit* _field = nullptr;
  QProgressBar* _bar = nullptr;
  QWidget* _barSlot = nullptr;
  QPushButton* _thisGroup = nullptr;
  QPushButton* _allGroups = nullptr;
  QStackedWidget* _area = nullptr;
  QLabel* _prompt = nullptr;
  QLabel* _empty = nullptr;
  QListView* _list = nullptr;
  MessageRowsModel* _model = nullptr;
  SearchResultDelegate* _delegate = nullptr;
};

// Registers the search routes ("/server/<sid>/search" and "/server/<sid>/group/<gid>/search",
// both with an optional "q"). The screens read through `scope`, which outlives the router.
class Router;
void registerSearchScreens(Router& router, ProviderContainer& scope);

}  // namespace lw
