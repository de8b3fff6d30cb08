#include "app/screens/spool/spool_list_page.h"

#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"

namespace lw {

namespace spool_page_detail {

QLabel* centred(QWidget* parent, const QString& objectName) {
  auto* label = new QLabel(parent);
  label->setObjectName(objectName);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace spool_page_detail

using namespace spool_page_detail;

QIcon spoolRowIcon(SpoolRowIcon icon) {
  switch (icon) {
    case SpoolRowIcon::none:
      return {};
    case SpoolRowIcon::file:
      return appIcon(AppIcon::file);
    case SpoolRowIcon::document:
      return appIcon(AppIcon::document);
    case SpoolRowIcon::mail:
      return appIcon(AppIcon::mail);
    case SpoolRowIcon::warning:
      return appIcon(AppIcon::warning);
    case SpoolRowIcon::paperclip:
      return appIcon(AppIcon::paperclip);
    case SpoolRowIcon::download:
      return appIcon(AppIcon::download);
  }
  return {};
}

SpoolListPage::SpoolListPage(SpoolScreenInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("spoolHeader"));
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Window);
  auto* headerLayout = new QHBoxLayout(header);
  _title = new QLabel(header);
  _title->setObjectName(QStringLiteral("spoolTitle"));
  QFont heading = font();
  heading.setBold(true);
  _title->setFont(heading);
  headerLayout->addWidget(_title, 1);
  _refresh = new QToolButton(header);
  _refresh->setObjectName(QStringLiteral("refreshButton"));
  _refresh->setIcon(appIcon(AppIcon::refresh));
  _refresh->setAutoRaise(true);
  _refresh->setToolTip(l10n().commonRefresh());
  _refresh->setAccessibleName(l10n().commonRefresh());
  connect(_refresh, &QToolButton::clicked, this, &SpoolListPage::reload);
  headerLayout->addWidget(_refresh);
  layout->addWidget(header);

  _pages = new QStackedWidget(this);
  layout->addWidget(_pages, 1);

  _loading = new QWidget(_pages);
  _loading->setObjectName(QStringLiteral("spoolLoading"));
  auto* loadingLayout = new QVBoxLayout(_loading);
  auto* progress = new QProgressBar(_loading);
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  loadingLayout->addStretch();
  loadingLayout->addWidget(progress);
  loadingLayout->addStretch();
  _pages->addWidget(_loading);

  _message = centred(_pages, QStringLiteral("spoolMessage"));
  _pages->addWidget(_message);

  _listPage = new QWidget(_pages);
  auto* listLayout = new QVBoxLayout(_listPage);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(0);
  _hint = new QLabel(_listPage);
  _hint->setObjectName(QStringLiteral("spoolHint"));
  _hint->setWordWrap(true);
  _hint->setMargin(QFontMetrics(font()).height() / 2);
  _hint->hide();
  listLayout->addWidget(_hint);
  _list = new StripedRowList(RowLook{_inputs.theme, _inputs.textSize}, _listPage);
  _list->setObjectName(QStringLiteral("spoolList"));
  _list->setFrameShape(QFrame::NoFrame);
  listLayout->addWidget(_list, 1);
  _pages->addWidget(_listPage);

  connect(_list, &StripedRowList::tapped, this, [this](int row) { rowTapped(row); });
  connect(_list, &StripedRowList::trailingPressed, this, [this](int row) { rowTrailing(row); });
  connect(_list, &StripedRowList::deleteRequested, this, [this](int row) { rowDelete(row); });
  setState(State::loading);
}

void SpoolListPage::setTitle(const QString& title) {
  _title->setText(title);
  setWindowTitle(title);
}

void SpoolListPage::setHint(const std::optional<QString>& hint) {
  _hint->setText(hint.value_or(QString()));
  _hint->setVisible(hint.has_value());
}

void SpoolListPage::setState(State state) {
  _state = state;
  switch (state) {
    case State::loading:
      _pages->setCurrentWidget(_loading);
      break;
    case State::error:
    case State::empty:
      _pages->setCurrentWidget(_message);
      break;
    case State::list:
      _pages->setCurrentWidget(_listPage);
      break;
  }
}

void SpoolListPage::load() {
  const int generation = ++_generation;
  setState(State::loading);
  startLoad(generation);
}

void SpoolListPage::reload() {
  ++_reloadCount;
  load();
}

void SpoolListPage::showRows(int generation, QList<StripedTwoLineRowData> rows,
                             const QString& emptyText) {
  if (!current(generation)) return;  // invariant 1
  const bool hadFocus = _list->hasFocus();
  _list->setRows(std::move(rows));  // invariant 2
  if (_list->rows().isEmpty()) {
    _message->setText(emptyText);
    setState(State::empty);
    return;
  }
  setState(State::list);
  if (hadFocus || !focusWidget() || focusWidget() == _refresh) _list->setFocus();
}

void SpoolListPage::showError(int generation, const QString& error) {
  if (!current(generation)) return;
  _list->setRows({});
  _message->setText(l10n().commonError(error));
  setState(State::error);
}

void SpoolListPage::notify(const QString& text) {
  if (_inputs.notify) {
    _inputs.notify(text);
    return;
  }
  for (QWidget* w = this; w; w = w->parentWidget()) {
    if (auto* main = qobject_cast<QMainWindow*>(w)) {
      main->statusBar()->showMessage(text, kSpoolNoticeMs);
      return;
    }
  }
}

const AppLocalizations& SpoolListPage::l10n() const {
  if (_inputs.localizations) return _inputs.localizations();
  // The default locale is the view's language once the application view has set it.
  const QString locale = QLocale().name();
  return lookupAppLocalizations(appLanguageOf(locale) ? locale : QStringLiteral("en"));
}

QString SpoolListPage::rowDate(const QDateTime& time) const {
  return _inputs.rowDate ? _inputs.rowDate(time) : numericRowDate(time);
}

std::optional<QString> SpoolListPage::spoolRoot() const {
  return _inputs.spoolRoot ? _inputs.spoolRoot() : std::nullopt;
}

}  // namespace lw
