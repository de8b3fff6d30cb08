// The node card: what the installed nodelists say about one FTN address, with the actions that
// follow from it (write netmail, add to the address book, the node's history page, copy the
// address, share a summary, search the browser).
//
//   co_await showNodelistCard(this, scope, address);            // from a message or a list
//   co_await showNodelistCard(this, scope, address, serverId);  // the message's server first
//
// On the desktop shell the card is a dialog 640 wide and at most 85 % of the screen high with a
// button bar and an overflow menu; in the phone layout a dialog listing every action as a row.
// Controls carry the object names "nodelist-card-close", "nodelist-card-more" and
// "nodelist-card-action-<full label>".
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/nodelist/nodelist_card_logic.h"
#include "core/model/ftn_address.h"
#include "core/model/records.h"
#include "nodelist/service.h"

class QGridLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class Router;
class SnackBarHost;
class WidgetWatch;

enum class NodelistCardLayout { dialog, sheet };

// Looks the address up and shows its card; completes when the card is closed. Does nothing
// without a nodelist service or when `context` went away during the lookup. `serverId` is the
// server the address was seen on (it is preferred for netmail).
QCoro::Task<> showNodelistCard(QWidget* context, ProviderContainer& scope, FtnAddress address,
                               std::optional<qint64> serverId = std::nullopt);

// The card of a nodelist entry of the network `domain` (the browser's rows).
QCoro::Task<> showNodelistCardFor(QWidget* context, ProviderContainer& scope,
                                  const NodelistEntry& entry, QString domain);

// The facts of an entry as label and value pairs: a two-column table (labels 120 wide) from
// 480 of width on, each label above its value when narrower.
class NodelistFactsBlock : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTableWidth = 480;
  NodelistFactsBlock(const QList<NodelistCardFact>& facts, QWidget* parent = nullptr);
  bool isTable() const { return _table; }
  // The hint under the chips of "Flags" (empty until a chip was pressed).
  QLabel* flagHint() const { return _flagHint; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange(bool table);

  QList<QWidget*> _labels;
  QList<QWidget*> _values;
  QLabel* _flagHint = nullptr;
  bool _table = false;
  bool _arranged = false;
};

class NodelistCard : public QDialog {
  Q_OBJECT

 public:
  // `router` is where the card's navigation goes (none: it goes nowhere).
  NodelistCard(ProviderContainer& scope, NodelistLookup lookup, std::optional<qint64> serverId,
               NodelistCardLayout layout, Router* router, QWidget* parent = nullptr);

  const NodelistLookup& lookup() const { return _lookup; }
  NodelistCardLayout cardLayout() const { return _layout; }
  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }
  // The status band; null when the entry has none.
  QLabel* band() const { return _band; }
  NodelistFactsBlock* facts() const { return _facts; }
  SnackBarHost* messages() const { return _messages; }
  // The actions offered now, in their order.
  const QList<NodelistCardAction>& actions() const { return _actions; }
  // Runs an action as its button would.
  void trigger(NodelistCardActionKind kind);

 private:
  void rebuildActions();
  void run(const NodelistCardAction& action);
  QCoro::Task<> writeNetmail();
  QCoro::Task<std::optional<ServerConfig>> chooseServer(QList<ServerConfig> servers);
  QCoro::Task<> share();
  void copyAddress();
  // Closes the card, then after the next turn of the event loop pushes the location.
  void closeAndPush(const QString& location, std::any attached = {});
  std::optional<QUrl> historyBase();

  ProviderContainer& _scope;
  const AppLocalizations& _texts;
  WidgetWatch* _watch;
  NodelistLookup _lookup;
  std::optional<qint64> _serverId;
  NodelistCardLayout _layout;
  QPointer<Router> _router;
  QList<ServerConfig> _servers;
  QList<NodelistCardAction> _actions;
  QLabel* _title;
  QLabel* _subtitle;
  QLabel* _band = nullptr;
  NodelistFactsBlock* _facts = nullptr;
  QWidget* _actionArea = nullptr;
  SnackBarHost* _messages;
  QVBoxLayout* _outer;
};

}  // namespace lw
