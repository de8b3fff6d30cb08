// The address book: a filter field in the title row, an add button, and the contacts grouped by
// category (a bold header per category, "Uncategorized" last) on stripes that continue across the
// groups. A row opens its contact's editor; a contact with an FTN address has a nodelist lookup
// button while a nodelist service exists.
#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

#include "app/widgets/keyed_list_model.h"
#include "app/widgets/row_button_delegate.h"
#include "backend/files/address_book_rules.h"
#include "backend/theme/wendrick_theme.h"

class QAction;
class QLineEdit;
class QListView;
class QToolButton;

namespace lw {

class AppLocalizations;
class AsyncStatePane;
class ProviderContainer;
class WidgetWatch;

namespace AddressBookRole {
inline constexpr int kSubtitleRole = Qt::UserRole + 1;
inline constexpr int kHeaderRole = Qt::UserRole + 2;
inline constexpr int kStripeRole = Qt::UserRole + 3;
// Whether the row shows the nodelist lookup button.
inline constexpr int kLookupRole = Qt::UserRole + 4;
inline constexpr int kEntryIdRole = Qt::UserRole + 5;
}  // namespace AddressBookRole

// Paints a header row (bold, in the link colour) or an entry row on its stripe: the name in the
// row foreground at the text size less 1, the contact line in the link colour at the size less
// 4 (never below the smallest readable size), the lookup button at the right (buttonClicked) with
// the search icon at the name's height in the contact line's colour.
class AddressBookRowDelegate : public RowButtonDelegate {
  Q_OBJECT

 public:
  explicit AddressBookRowDelegate(QObject* parent = nullptr);
  void setLook(const WendrickTheme& theme, double textSize);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool hasButton(const QModelIndex& index) const override;

 private:
  WendrickTheme _theme;
  QFont _title;
  QFont _subtitle;
  QFont _header;
  int _height = 40;
};

class AddressBookScreen : public QWidget {
  Q_OBJECT

 public:
  explicit AddressBookScreen(ProviderContainer& scope, QWidget* parent = nullptr);

  QLineEdit* filterField() const { return _filter; }
  QToolButton* addButton() const { return _add; }
  QListView* list() const { return _list; }
  AsyncStatePane* pane() const { return _pane; }
  KeyedListModel* model() const { return _model; }
  QAction* lookupAction() const { return _lookup; }
  const QList<AddressBookListRow>& rows() const { return _rows; }

  // Opens the editor of the row's entry (header rows do nothing).
  void openRow(int row);
  // Shows the node card of the row's entry.
  void lookUpRow(int row);

 private:
  void rebuild();
  // The labels in the current user-interface language.
  void relabel();
  bool lookupOffered(const AddressBookEntry& entry) const;
  QVariant role(const AddressBookListRow& row, int role) const;
  qint64 keyOf(const AddressBookListRow& row);

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  WidgetWatch* _watch;
  QLineEdit* _filter;
  QToolButton* _add;
  QListView* _list;
  AsyncStatePane* _pane;
  RecordListModel<AddressBookListRow>* _model;
  AddressBookRowDelegate* _delegate;
  QAction* _lookup;
  QList<AddressBookEntry> _entries;
  QList<AddressBookListRow> _rows;
  // Header keys: negative and one per category text, so that two texts never share one.
  QHash<QString, qint64> _headerKeys;
};

}  // namespace lw
