/*
 * Builds the recipient lookup dialog and turns a picked row into an address-book entry for the
 * caller. Typing or a change of mode updates the query; address-book mode then starts an
 * asynchronous search, while nodelist mode filters an index held in memory. Both paths end in
 * showRows, which rebuilds the list from the current members and so can be called after a change
 * to any of them. The coroutines may outlast the dialog, so after a wait they test a QPointer
 * before touching members. lookupAddress opens the dialog and waits for its end.
 */
#include "app/screens/compose/address_lookup_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcoro/qcorosignal.h>

#include "app/providers/ui_providers.h"
#include "app/theme/app_look.h"
#include "app/widgets/dialog_finished.h"
#include "app/widgets/line_edit_clear_button.h"
#include "app/widgets/striped_two_line_row.h"
#include "backend/app_storage.h"
#include "backend/compose/address_lookup.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "nodelist/index.h"
#include "nodelist/model.h"

namespace lw {

namespace {
namespace address_lookup_dialog_detail {

// Checkable, so that the button of the mode in force stays pressed; the Expanding width lets the
// segments share the row.
QToolButton* segment(QWidget* parent, const QString& name, const QString& text) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setAccessibleName(text);
  button->setCheckable(true);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

}  // namespace address_lookup_dialog_detail
}  // namespace

// The scope is kept as a reference and read again at each search, so it must outlive the dialog. A
// null nodelist service leaves both segment pointers null.
AddressLookupDialog::AddressLookupDialog(ProviderContainer& scope,
                                         std::optional<ServerConfig> server, QWidget* parent)
    : QDialog(parent),
      _scope(scope),
      _texts(uiTexts(scope)),
      _server(std::move(server)),
      _nodelist(scope.read(lookupNodelistProvider)) {
  setObjectName(QStringLiteral("compose-address-lookup"));
  resize(480, 480);
  auto* column = new QVBoxLayout(this);
  if (_nodelist) {
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    _bookSegment = address_lookup_dialog_detail::segment(
        this, QStringLiteral("lookup-address-book"), _texts.nodelistComposePickAddressBook());
    _nodelistSegment = address_lookup_dialog_detail::segment(
        this, QStringLiteral("lookup-nodelist"), _texts.nodelistComposePickNodelist());
    // In an exclusive group a click on the pressed segment cannot release it, so the buttons never
    // show "no mode".
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(_bookSegment);
    group->addButton(_nodelistSegment);
    _bookSegment->setChecked(true);
    segments->addWidget(_bookSegment);
    segments->addWidget(_nodelistSegment);
    column->addLayout(segments);
    column->addSpacing(8);
    // setChecked does not emit clicked, unlike toggled, so setNodelistMode can set the segments
    // without calling itself again.
    connect(_bookSegment, &QToolButton::clicked, this, [this] { setNodelistMode(false); });
    connect(_nodelistSegment, &QToolButton::clicked, this, [this] { setNodelistMode(true); });
  }
  _search = new QLineEdit(this);
  _search->setObjectName(QStringLiteral("lookup-search"));
  enableClearButton(_search, _texts);
  column->addWidget(_search);
  column->addSpacing(8);
  _stack = new QStackedWidget(this);
  _stack->setMinimumHeight(360);
  _empty = new QLabel(_stack);
  _empty->setObjectName(QStringLiteral("lookup-empty"));
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setWordWrap(true);
  _list = new StripedRowList(_stack);
  _list->setObjectName(QStringLiteral("lookup-results"));
  _list->setSelectionMode(QAbstractItemView::SingleSelection);
  _model = new QStandardItemModel(this);
  _list->setModel(_model);
  _stack->addWidget(_empty);
  _stack->addWidget(_list);
  column->addWidget(_stack, 1);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* cancel = buttons->addButton(commonCancel(_texts), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("lookup-cancel"));
  // An auto-default Cancel would be pressed by Enter in the search field and close the dialog.
  cancel->setAutoDefault(false);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(_list, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { pickRow(index.row()); });
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Nodelist mode needs no search here; the query is stored so that a return to the address book
    // searches with it.
    if (_nodelistMode) {
      _query = text;
      showRows();
    } else {
      detach(search(text), QStringLiteral("address lookup search"));
    }
  });
  // Down from the field moves into the rows; Enter there picks the current row.
  connect(_search, &QLineEdit::returnPressed, this, [this] {
    // Without a current row the index gives -1, which max turns into 0, the first row.
    if (_model->rowCount() > 0) pickRow(std::max(0, _list->currentIndex().row()));
  });
  _list->setLook(scope.read(wendrickThemeProvider), scope.read(textSizeProvider));
  setTabOrder(_search, _list);
  // Sets the title, hints and empty text before the first search has answered.
  showRows();
  detach(search(QString()), QStringLiteral("address lookup search"));
  _search->setFocus();
}

AddressLookupDialog::~AddressLookupDialog() = default;

// The query survives the switch. The closing showRows works with what is there at that moment: the
// last address-book results, or no rows while the index is loading.
void AddressLookupDialog::setNodelistMode(bool on) {
  if (!_nodelist) return;  // invariant 2
  _nodelistMode = on;
  if (_bookSegment) {
    // After a click the segments already stand right; these lines serve calls from code. The group
    // ignores unchecking the pressed segment, and checking the other one is what releases it.
    _bookSegment->setChecked(!on);
    _nodelistSegment->setChecked(on);
  }
  if (on) {
    // A loaded index is kept, so later switches load nothing; after a failed load it is still null
    // and the next switch tries again.
    if (!_index) detach(loadIndex(), QStringLiteral("address lookup nodelist"));
  } else {
    detach(search(_query), QStringLiteral("address lookup search"));
  }
  showRows();
}

// Takes the text by value because the coroutine can outlive the caller's string. The constructor's
// search is generation 1; typing two letters starts 2 and 3. If the answer to 2 arrives after 3
// has started, 2 != 3 and it is dropped. A failed search leaves `found` empty, so if it is the
// newest the rows are cleared.
QCoro::Task<> AddressLookupDialog::search(QString text) {
  QPointer<AddressLookupDialog> self(this);
  _query = text;
  const int generation = ++_generation;
  QList<AddressBookEntry> found;
  try {
    // The local shared pointer keeps the storage alive during the wait.
    const std::shared_ptr<AppStorage> storage = _scope.read(storageProvider);
    if (storage && storage->addressBook) {
      const QString trimmed = text.trimmed();
      found = co_await storage->addressBook->search(trimmed);
    }
  } catch (...) {
    // A search that ends after the dialog closed is nobody's concern any more.
    if (self) reportUncaught(QStringLiteral("address lookup search"), std::current_exception());
  }
  // The null test must come first, since _generation is a member of a dialog that may be gone.
  if (!self || generation != _generation) co_return;  // invariant 1
  _results = std::move(found);
  showRows();
}

// Returns at once while a load is under way, so quick switching back and forth does not start a
// second one. _loading is cleared after the catch, so a failure does not block the next try.
QCoro::Task<> AddressLookupDialog::loadIndex() {
  if (!_nodelist || _loading) co_return;
  QPointer<AddressLookupDialog> self(this);
  // This copy keeps the service alive if the dialog is deleted during a wait.
  const std::shared_ptr<LookupNodelist> nodelist = _nodelist;
  _loading = true;
  std::shared_ptr<const NodelistIndex> index;
  std::optional<QString> domain;
  try {
    const QList<NodelistNetwork> stored = co_await nodelist->networks();
    // Tested here already, because the next statement reads the member _server.
    if (!self) co_return;
    const std::optional<NodelistNetwork> network =
        chooseLookupNetwork(_server, lookupNetworkCandidates(stored));
    if (network) {
      domain = network->domain();
      const QString wanted = network->domain();
      index = co_await nodelist->index(wanted);
    }
  } catch (...) {
    // An index that cannot be loaded stays absent: the mode shows no matches.
    reportUncaught(QStringLiteral("address lookup nodelist"), std::current_exception());
  }
  if (!self) co_return;
  _loading = false;
  _index = std::move(index);
  // A later try that finds no network leaves the earlier domain in place.
  if (domain) _domain = domain;
  showRows();
}

void AddressLookupDialog::showRows() {
  setWindowTitle(_nodelistMode ? _texts.addressLookupNodelist() : _texts.addressBookTitle());
  const QString hint = _nodelistMode ? _texts.nodelistSearchHint() : _texts.commonSearch();
  _search->setPlaceholderText(hint);
  _search->setAccessibleName(hint);
  _list->setAccessibleName(windowTitle());
  QList<AddressBookEntry> rows;
  QStringList subtitles;
  QString empty = _texts.commonNoMatches();
  if (!_nodelistMode) {
    rows = _results;
    for (const AddressBookEntry& e : rows) subtitles.append(lookupContactLine(e));
  } else if (!_index) {
    // With a blank query and no network chosen the nodelist's own empty text shows; otherwise it
    // is "no matches".
    if (!_domain && _query.trimmed().isEmpty()) empty = _texts.nodelistBrowserEmpty();
  } else {
    for (const NodelistEntry* node : lookupNodelistHits(*_index, _query)) {
      rows.append(lookupEntryOf(*node));
      subtitles.append(lookupNodeSubtitle(*node));
    }
  }
  // pickRow looks entries up here by row number, so _shown and the model must hold the same rows
  // in the same order.
  _shown = rows;
  _model->clear();
  for (qsizetype i = 0; i < rows.size(); ++i) {
    auto* item = new QStandardItem(rows[i].name());
    item->setEditable(false);
    if (!subtitles[i].isEmpty()) item->setData(subtitles[i], StripedRow::kSubtitleRole);
    item->setData(subtitles[i].isEmpty() ? rows[i].name()
                                         : rows[i].name() + QStringLiteral(", ") + subtitles[i],
                  Qt::AccessibleTextRole);
    _model->appendRow(item);
  }
  // Makes Enter in the search field pick the first hit.
  if (!rows.isEmpty()) _list->setCurrentIndex(_model->index(0, 0));
  _empty->setText(rows.isEmpty() ? empty : QString());
  _stack->setCurrentWidget(rows.isEmpty() ? static_cast<QWidget*>(_empty) : _list);
}

QStringList AddressLookupDialog::rowTitles() const {
  QStringList out;
  for (int i = 0; i < _model->rowCount(); ++i) out.append(_model->item(i)->text());
  return out;
}

QStringList AddressLookupDialog::rowSubtitles() const {
  QStringList out;
  for (int i = 0; i < _model->rowCount(); ++i) {
    // A row without a subtitle adds an empty string, so the positions match those of rowTitles.
    out.append(_model->item(i)->data(StripedRow::kSubtitleRole).toString());
  }
  return out;
}

QString AddressLookupDialog::emptyText() const {
  return _empty->text();
}

// _chosen is set before accept, so that whoever reacts to the closing finds it. A row out of range
// leaves the dialog open.
void AddressLookupDialog::pickRow(int row) {
  if (row < 0 || row >= _shown.size()) return;
  _chosen = _shown[row];
  accept();
}

QCoro::Task<std::optional<AddressBookEntry>> lookupAddress(QWidget* parent,
                                                           ProviderContainer& scope,
                                                           std::optional<ServerConfig> server) {
  QPointer<AddressLookupDialog> dialog = new AddressLookupDialog(scope, std::move(server), parent);
  dialog->open();
  AddressLookupDialog* shown = dialog.data();
  std::function<std::optional<AddressBookEntry>(int)> read =
      [shown](int result) -> std::optional<AddressBookEntry> {
    if (result != QDialog::Accepted) return std::nullopt;
    return shown->chosen();
  };
  const std::optional<AddressBookEntry> chosen =
      co_await dialogAnswer<std::optional<AddressBookEntry>>(shown, std::move(read));
  // The parent may have deleted the dialog during the wait; then the QPointer is null.
  if (dialog) dialog->deleteLater();
  co_return chosen;
}

}  // namespace lw
