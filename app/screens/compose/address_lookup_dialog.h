// The recipient lookup of the composer: a dialog that finds a contact in the address book or,
// when the program has a nodelist service, a node in the installed nodelist of the server's
// network, and returns it as an address-book entry.
//
// States: address-book mode (the start, with every entry) ⇄ nodelist mode. The first switch to
// nodelist mode (and each later one while no index is loaded) chooses the network and loads its
// index; switching back searches the address book again with the current query.
// Invariants:
//   1. The shown address-book rows are the answer to the newest search started (the search
//      generation): an older answer arriving late is dropped.
//   2. Without a nodelist service there is no mode switch and the mode stays address book.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/model/records.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;

namespace lw {

class AppLocalizations;
class LookupNodelist;
class NodelistIndex;
class ProviderContainer;
class StripedRowList;

class AddressLookupDialog : public QDialog {
  Q_OBJECT

 public:
  AddressLookupDialog(ProviderContainer& scope, std::optional<ServerConfig> server,
                      QWidget* parent = nullptr);
  ~AddressLookupDialog() override;

  const std::optional<AddressBookEntry>& chosen() const { return _chosen; }
  bool nodelistMode() const { return _nodelistMode; }
  int generation() const { return _generation; }
  const std::optional<QString>& domain() const { return _domain; }
  // The rows shown: titles and subtitles.
  QStringList rowTitles() const;
  QStringList rowSubtitles() const;
  // The centred text when there are no rows, empty while rows show.
  QString emptyText() const;

  QLineEdit* searchField() const { return _search; }
  QToolButton* addressBookSegment() const { return _bookSegment; }
  QToolButton* nodelistSegment() const { return _nodelistSegment; }
  StripedRowList* list() const { return _list; }
  // Picks the row as a tap would.
  void pickRow(int row);

  void setNodelistMode(bool on);

 private:
  QCoro::Task<> search(QString text);
  QCoro::Task<> loadIndex();
  void showRows();

  ProviderContainer& _scope;
  const AppLocalizations& _texts;
  std::optional<ServerConfig> _server;
  std::shared_ptr<LookupNodelist> _nodelist;
  QList<AddressBookEntry> _results;
  bool _nodelistMode = false;
  QString _query;
  std::shared_ptr<const NodelistIndex> _index;
  std::optional<QString> _domain;
  int _generation = 0;
  bool _loading = false;
  QList<AddressBookEntry> _shown;
  std::optional<AddressBookEntry> _chosen;

  QToolButton* _bookSegment = nullptr;
  QToolButton* _nodelistSegment = nullptr;
  QLineEdit* _search;
  QStackedWidget* _stack;
  QLabel* _empty;
  StripedRowList* _list;
  QStandardItemModel* _model;
};

// Opens the dialog; the picked entry, none when cancelled.
QCoro::Task<std::optional<AddressBookEntry>> lookupAddress(QWidget* parent,
                                                           ProviderContainer& scope,
                                                           std::optional<ServerConfig> server);

}  // namespace lw
