/*
 * Shows the address book as a filtered list grouped under category headers. Entries arrive from
 * the provider into _entries, and rebuild() turns them and the filter text into _rows, which it
 * hands to the model. The delegate draws each row from the values role() returns and knows nothing
 * of the entries themselves. Changes of filter, language or nodelist service also end in
 * rebuild(). Clicks and actions come back as row numbers into _rows, so _rows and the model's
 * records have to be replaced together.
 */
#include "app/screens/addressbook/address_book_screen.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/screens/nodelist/nodelist_card.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/async_state_pane.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/line_edit_clear_button.h"
#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace address_book_screen_detail {

constexpr int kButtonPad = 4;

}  // namespace address_book_screen_detail
}  // namespace

AddressBookRowDelegate::AddressBookRowDelegate(QObject* parent) : RowButtonDelegate(parent) {}

// Derives the fonts and the row height from the text size, so the list needs a new layout when the
// size changes. With line heights of 20 and 16 a row is 20 + 16 + 12 = 48 pixels high; the 12 are
// the insets of 6 above and below the text in paint().
void AddressBookRowDelegate::setLook(const WendrickTheme& theme, double textSize) {
  _theme = theme;
  _title = scaledSystemFont(textSize - 1);
  _subtitle = atLeastReadable(scaledSystemFont(textSize - 4));
  _header = scaledSystemFont(textSize - 1);
  _header.setBold(true);
  _height = QFontMetrics(_title).height() + QFontMetrics(_subtitle).height() + 12;
  // The icon is as tall as the name's line, with a little room around it to click.
  setButtonSize(QFontMetrics(_title).height() + 2 * address_book_screen_detail::kButtonPad, 8);
}

// Uses the same role as paint(), so the button reacts exactly in the rows that show its icon.
bool AddressBookRowDelegate::hasButton(const QModelIndex& index) const {
  return index.data(AddressBookRole::kLookupRole).toBool();
}

QSize AddressBookRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
  if (index.data(AddressBookRole::kHeaderRole).toBool())
    return QSize(option.rect.width(), QFontMetrics(_header).height() + 14);
  return QSize(option.rect.width(), _height);
}

void AddressBookRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  // Paired with a restore() on both ways out, the early return for headers included, so that fonts
  // and pens do not leak into the next row.
  painter->save();
  const QRect r = option.rect;
  const QColor link = toQColor(_theme.fields().link);
  if (index.data(AddressBookRole::kHeaderRole).toBool()) {
    painter->setFont(_header);
    painter->setPen(link);
    // Bottom alignment puts the header's 14 spare pixels above the text, setting it apart from the
    // group before.
    painter->drawText(r.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignBottom,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
    return;
  }
  const bool selected = option.state & QStyle::State_Selected;
  const int stripe = index.data(AddressBookRole::kStripeRole).toInt();
  painter->fillRect(
      r, toQColor(selected ? _theme.fields().rowSelectedBackground : _theme.rowStripe(stripe)));
  const QColor fg =
      toQColor(selected ? _theme.fields().rowSelectedForeground : _theme.fields().rowForeground);
  const bool lookup = index.data(AddressBookRole::kLookupRole).toBool();
  // Rows with a lookup button keep room for it at the right: a button side of 28 reserves 44
  // pixels instead of 12, so long names are elided before they reach the icon.
  const QRect text = r.adjusted(12, 6, lookup ? -(buttonSide() + 16) : -12, -6);
  const QString subtitle = index.data(AddressBookRole::kSubtitleRole).toString();
  painter->setFont(_title);
  painter->setPen(fg);
  const QFontMetrics tm(_title);
  const int titleHeight = tm.height();
  // Without a subtitle the name takes the whole text area and is centred in the row. With one, a
  // row of 48 leaves 36 pixels, just the 20 of the name and the 16 of the subtitle.
  const QRect titleRect =
      subtitle.isEmpty() ? text : QRect(text.left(), text.top(), text.width(), titleHeight);
  painter->drawText(
      titleRect, Qt::AlignLeft | Qt::AlignVCenter,
      tm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
  if (!subtitle.isEmpty()) {
    painter->setFont(_subtitle);
    painter->setPen(selected ? fg : link);
    const QFontMetrics sm(_subtitle);
    painter->drawText(QRect(text.left(), text.top() + titleHeight, text.width(), sm.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      sm.elidedText(subtitle, Qt::ElideRight, text.width()));
  }
  if (lookup) {
    paintButtonIcon(painter, r, AppIcon::search, selected ? fg : link,
                    address_book_screen_detail::kButtonPad);
  }
  // Painted last, so that the row's background does not cover the frame.
  paintFocusFrame(painter, option, toQColor(_theme.rowStripe(stripe)));
  painter->restore();
}

// Builds the widgets first and subscribes afterwards. The order matters because
// WidgetWatch::follow() calls its callback at once, and those callbacks use the delegate, the
// model, the list and the pane.
AddressBookScreen::AddressBookScreen(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("addressBookScreen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(8, 6, 8, 6);
  _filter = new QLineEdit(header);
  _filter->setObjectName(QStringLiteral("addressbook-filter"));
  _filter->setFrame(false);
  _add = new QToolButton(header);
  _add->setObjectName(QStringLiteral("addressbook-add"));
  _add->setIcon(appIcon(AppIcon::contactNew));
  _add->setShortcut(QKeySequence::New);
  headerRow->addWidget(_filter, 1);
  headerRow->addWidget(_add);
  column->addWidget(header);

  _list = new QListView;
  _list->setObjectName(QStringLiteral("addressbook-list"));
  _list->setSelectionMode(QAbstractItemView::SingleSelection);
  _list->setContextMenuPolicy(Qt::ActionsContextMenu);
  _delegate = new AddressBookRowDelegate(_list);
  _list->setItemDelegate(_delegate);
  _model = new RecordListModel<AddressBookListRow>(
      [this](const AddressBookListRow& r) { return keyOf(r); },
      [this](const AddressBookListRow& r, int role) { return this->role(r, role); }, this);
  _list->setModel(_model);
  _pane = new AsyncStatePane(_list, *_texts, this);
  column->addWidget(_pane, 1);

  _lookup = new QAction(appIcon(AppIcon::search), QString(), this);
  _lookup->setObjectName(QStringLiteral("addressbook-lookup"));
  // Stays disabled until the current row is a contact that can be looked up; the currentChanged
  // handler below decides that.
  _lookup->setEnabled(false);
  _list->addAction(_lookup);
  connect(_lookup, &QAction::triggered, this, [this] { lookUpRow(_list->currentIndex().row()); });

  relabel();
  // Uses watch() and not follow(), since the texts are already loaded and relabel() has just run;
  // only later changes matter.
  _watch->watch<QString>(uiLocaleProvider, [this](const QString&) {
    _texts = &uiTexts(_scope);
    _pane->setTexts(*_texts);
    relabel();
    // The category headers and the empty text say the new language; the filter stays.
    rebuild();
  });

  connect(_filter, &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(_add, &QToolButton::clicked, this, [this] {
    // Without a router around the screen the click does nothing.
    if (Router* router = Router::of(this))
      detach(router->push(QStringLiteral("/addressbook/new")), QStringLiteral("new contact"));
  });
  connect(_list, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { openRow(index.row()); });
  connect(_delegate, &AddressBookRowDelegate::buttonClicked, this,
          [this](const QModelIndex& index) { lookUpRow(index.row()); });
  connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // With no current row the index is invalid and its row is -1, so the range test
            // disables the action before _rows is touched.
            const int row = current.row();
            _lookup->setEnabled(row >= 0 && row < _rows.size() && !_rows[row].header &&
                                lookupOffered(*_rows[row].entry));
          });

  // setLook() needs theme and text size together, so either change reads both. A new theme only
  // repaints, while a new text size alters row heights and needs a fresh layout.
  _watch->follow<WendrickTheme>(wendrickThemeProvider, [this](const WendrickTheme&) {
    _delegate->setLook(_scope.read(wendrickThemeProvider), _scope.read(textSizeProvider));
    _list->viewport()->update();
  });
  _watch->follow<double>(textSizeProvider, [this](const double&) {
    _delegate->setLook(_scope.read(wendrickThemeProvider), _scope.read(textSizeProvider));
    _list->doItemsLayout();
  });
  // Whether a lookup is offered depends on the service, so the rows are rebuilt when it opens or
  // closes. The first call comes at once, with _entries still empty.
  _watch->follow<std::shared_ptr<NodelistService>>(
      nodelistServiceProvider, [this](const std::shared_ptr<NodelistService>&) { rebuild(); });
  _pane->follow<QList<AddressBookEntry>>(*_watch, addressBookProvider,
                                         [this](const QList<AddressBookEntry>& entries) {
                                           _entries = entries;
                                           // Must run before the return, which reports whether any
                                           // rows are left after filtering, not whether there are
                                           // entries.
                                           rebuild();
                                           return !_rows.isEmpty();
                                         });
  // Focus given to the screen lands in the filter, ready for typing.
  setFocusProxy(_filter);
}

void AddressBookScreen::relabel() {
  setWindowTitle(_texts->addressBookTitle());
  _filter->setPlaceholderText(_texts->addressBookFilterHint());
  _filter->setAccessibleName(_texts->addressBookFilterHint());
  enableClearButton(_filter, *_texts);
  _add->setToolTip(_texts->addressBookAddContact());
  _add->setAccessibleName(_texts->addressBookAddContact());
  _list->setAccessibleName(_texts->addressBookTitle());
  _lookup->setText(withMnemonic(_texts->nodelistLookup()));
}

// Gives each row a stable key for the model. Contacts use their id; headers have none and get
// negative numbers in order of appearance, -1 for the first category, -2 for the second. The map
// remembers them, so a category that is filtered away and returns has its old key. This relies on
// entry ids not being negative.
qint64 AddressBookScreen::keyOf(const AddressBookListRow& row) {
  if (!row.header) return row.entry->id();
  auto it = _headerKeys.find(row.category);
  if (it == _headerKeys.end()) it = _headerKeys.insert(row.category, -1 - _headerKeys.size());
  return *it;
}

// The one rule for the row's button, the menu action and lookUpRow(): the entry has an FTN address
// and a nodelist service is open.
bool AddressBookScreen::lookupOffered(const AddressBookEntry& entry) const {
  return entry.ftnAddress() && _scope.read(nodelistServiceProvider) != nullptr;
}

// Header rows carry no entry, so each case that reads row.entry tests row.header first; a new role
// has to do the same.
QVariant AddressBookScreen::role(const AddressBookListRow& row, int role) const {
  switch (role) {
    case Qt::DisplayRole:
      return row.header ? row.category : row.entry->name();
    case Qt::AccessibleTextRole: {
      if (row.header) return row.category;
      const QString line = addressBookContactLine(*row.entry);
      // Joins the name and the contact line with a comma, since assistive tools read one text for
      // the row while the delegate paints two lines.
      return line.isEmpty() ? row.entry->name() : row.entry->name() + QStringLiteral(", ") + line;
    }
    case AddressBookRole::kSubtitleRole:
      return row.header ? QString() : addressBookContactLine(*row.entry);
    case AddressBookRole::kHeaderRole:
      return row.header;
    case AddressBookRole::kStripeRole:
      return row.stripe;
    case AddressBookRole::kLookupRole:
      return !row.header && lookupOffered(*row.entry);
    case AddressBookRole::kEntryIdRole:
      return row.header ? QVariant() : QVariant(row.entry->id());
    default:
      return {};
  }
}

// Recomputes all rows from the entries, the filter and the texts, then settles what the pane
// shows. It is safe to call before entries have arrived, as an empty list simply gives the pane
// its empty text.
void AddressBookScreen::rebuild() {
  _rows = addressBookRows(_entries, _filter->text(), _texts->addressBookUncategorized());
  _model->setRecords(_rows);
  // The lookup role depends on the nodelist service as well as on the record, so an unchanged
  // record can still need its values read again.
  _model->refreshAll();
  const bool desktop = _scope.read(desktopShellActiveProvider);
  // Tells an address book without entries from a filter that matches none of them; the first has a
  // wording of its own for the desktop shell.
  _pane->setEmpty(_entries.isEmpty()
                      ? (desktop ? _texts->addressBookEmptyDesktop() : _texts->addressBookEmpty())
                      : _texts->commonNoMatches());
  const auto state = _pane->state();
  // Only content and empty are swapped here. In any other state the pane is left as it is, so
  // typing in the filter cannot replace what it currently shows.
  if (state == AsyncStatePane::State::content || state == AsyncStatePane::State::empty) {
    if (_rows.isEmpty())
      _pane->showEmpty();
    else
      _pane->showContent();
  }
}

// Ignores headers and numbers out of range, including the -1 of an invalid index. A contact with
// id 7 opens "/addressbook/7/edit".
void AddressBookScreen::openRow(int row) {
  if (row < 0 || row >= _rows.size() || _rows[row].header) return;
  if (Router* router = Router::of(this))
    detach(router->push(QStringLiteral("/addressbook/%1/edit").arg(_rows[row].entry->id())),
           QStringLiteral("edit contact"));
}

void AddressBookScreen::lookUpRow(int row) {
  if (row < 0 || row >= _rows.size() || _rows[row].header) return;
  const AddressBookEntry& entry = *_rows[row].entry;
  // Checked again here, because the action's enabled state dates from the last change of the
  // current row and the service may have changed since.
  if (!lookupOffered(entry)) return;
  detach(showNodelistCard(this, _scope, *entry.ftnAddress()), QStringLiteral("node card"));
}

}  // namespace lw
