/*
 * Keeps a list widget in step with the sync log. New log lines, server names, the debug setting
 * and the theme all lead to refill(), which rebuilds every row from the state kept in _lines,
 * _names and _showDebug. The buttons do not edit the rows themselves: one writes the setting, one
 * clears the log, and one copies the kept lines. The constructor builds the widgets before it
 * subscribes, because the callbacks use them.
 */
#include "app/screens/sync/log_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/snack_bar_host.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_format.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/sync_services.h"
#include "backend/theme/theme_providers.h"

namespace lw {

LogScreen::LogScreen(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _watch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("logScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  _title = new QLabel(header);
  QFont titleFont = _title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  titleFont.setBold(true);
  _title->setFont(titleFont);
  row->addWidget(_title, 1);
  const auto button = [header, row](const QString& name, const char* icon) {
    auto* b = new QToolButton(header);
    b->setObjectName(name);
    b->setIcon(themeIcon(QString::fromLatin1(icon)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    row->addWidget(b);
    return b;
  };
  _details = button(QStringLiteral("logDetails"), "code-context");
  _details->setCheckable(true);
  // The code icon while the details show, struck through while they do not.
  _details->setIcon(struckWhenOff(themeIcon(QStringLiteral("code-context"))));
  _copy = button(QStringLiteral("logCopy"), "edit-copy");
  _clear = button(QStringLiteral("logClear"), "edit-clear-history");
  outer->addWidget(header);

  _body = new QStackedWidget(this);
  _body->setObjectName(QStringLiteral("logBody"));
  // The body stands on the message background, the empty state too.
  _body->setAutoFillBackground(true);
  _list = new QListWidget(_body);
  _list->setObjectName(QStringLiteral("logList"));
  _list->setUniformItemSizes(true);
  _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  _list->setFont(monospaceFont(13));
  _list->setSpacing(0);
  _list->setContentsMargins(8, 8, 8, 8);
  _empty = new QLabel(_body);
  _empty->setObjectName(QStringLiteral("logEmpty"));
  _empty->setAlignment(Qt::AlignCenter);
  _body->addWidget(_list);
  _body->addWidget(_empty);
  outer->addWidget(_body, 1);
  _messages = new SnackBarHost(this);
  _watch->follow<QString>(uiLocaleProvider, [this](const QString&) { relabel(uiTexts(_scope)); });

  _watch->follow<bool>(logShowDebugProvider, [this](const bool& on) {
    _showDebug = on;
    _details->setChecked(on);
    refill();
  });
  // Writes the opposite of the last value heard; the callback above then sets the check mark.
  // setChecked() does not emit clicked(), so showing the stored value never writes it back.
  connect(_details, &QToolButton::clicked, this,
          [this] { _watch->notifier<PrefNotifier<bool>>(logShowDebugProvider).set(!_showDebug); });
  connect(_copy, &QToolButton::clicked, this, &LogScreen::copyDiagnostics);
  // _log is read at the moment of the click, so it may be assigned further down; without a log the
  // button does nothing.
  connect(_clear, &QToolButton::clicked, this, [this] {
    if (_log) _log->clear();
  });
  _watch->follow<AsyncValue<QList<ServerConfig>>>(
      serversProvider, [this](const AsyncValue<QList<ServerConfig>>& servers) {
        // Built anew each time, so removed or renamed servers leave no old name behind. While
        // there is no server list the names are empty and the lines are formatted without them.
        _names.clear();
        if (const auto* list = servers.valueOrNull()) {
          for (const ServerConfig& s : *list) _names.insert(s.id(), s.name());
        }
        refill();
      });
  // The passed theme is not used, since refill() reads the current one itself; the row colours are
  // set per item and so need a rebuild.
  _watch->watch<WendrickTheme>(wendrickThemeProvider, [this](const WendrickTheme&) { refill(); });
  _log = _scope.read(syncLogProvider);
  if (_log) {
    _changes =
        _log->changes().listen([this](const QList<SyncLogLine>& lines) { showLines(lines); });
    showLines(_log->lines());
  } else {
    showLines({});
  }
}

LogScreen::~LogScreen() {
  // The listener captures this, so it is ended before the members it uses are destroyed.
  _changes.cancel();
}

void LogScreen::relabel(const AppLocalizations& t) {
  // Kept for texts needed later, such as the notice after copying, so that they too follow the
  // language.
  _texts = &t;
  setWindowTitle(t.logTitle());
  _title->setText(t.logTitle());
  _list->setAccessibleName(t.logTitle());
  _empty->setText(t.logEmpty());
  const std::pair<QToolButton*, QString> buttons[] = {
      {_details, t.logShowProtocolDetails()}, {_copy, t.logCopy()}, {_clear, t.commonClear()}};
  for (const auto& [b, text] : buttons) {
    b->setToolTip(text);
    b->setAccessibleName(text);
    b->setText(text);
  }
}

void LogScreen::showLines(const QList<SyncLogLine>& lines) {
  // A copy of the lines lets a change of setting, names or theme refill the list without asking
  // the log again.
  _lines = lines;
  refill();
}

void LogScreen::refill() {
  if (!_list) return;
  const WendrickTheme theme = _watch->read(wendrickThemeProvider);
  const QColor normal = toQColor(theme.fields().messageForeground);
  const QColor warning = toQColor(theme.fields().scoreNegative);
  QPalette palette = _list->palette();
  palette.setColor(QPalette::Base, toQColor(theme.fields().messageBackground));
  _list->setPalette(palette);
  // The list paints its own Base colour, while the empty label lets the stack's Window colour show
  // through, so both palettes need the background.
  QPalette body = _body->palette();
  body.setColor(QPalette::Window, toQColor(theme.fields().messageBackground));
  body.setColor(QPalette::WindowText, normal);
  _body->setPalette(body);
  // Must be measured before clear(), which resets the scroll range. At 40 of 40 the view follows
  // new lines, at 35 of 40 it does not; an empty list has 0 of 0 and counts as being at the
  // bottom.
  const bool atBottom =
      _list->verticalScrollBar()->value() == _list->verticalScrollBar()->maximum();
  _list->clear();
  for (const SyncLogLine& line : _lines) {
    // Hidden lines are skipped only here and stay in _lines, so switching the details on brings
    // them back.
    if (line.level == SyncLogLevel::debug && !_showDebug) continue;
    // A line without a server id, or with an id that is not in _names, is formatted with no name.
    const auto name = line.serverId && _names.contains(*line.serverId)
                          ? std::optional<QString>(_names.value(*line.serverId))
                          : std::nullopt;
    auto* item = new QListWidgetItem(line.format(name), _list);
    const bool warns = line.level == SyncLogLevel::warning || line.level == SyncLogLevel::error;
    item->setForeground(warns ? warning : normal);
  }
  // Counts the rows after filtering: with the details off, three debug lines give 0 rows and the
  // empty text shows.
  _body->setCurrentWidget(_list->count() == 0 ? static_cast<QWidget*>(_empty) : _list);
  // Opens, and stays, at the newest line while the user has not scrolled up.
  if (atBottom) _list->scrollToBottom();
}

// Works from _lines, not from the rows or the selection, so debug lines are copied even while the
// list hides them.
void LogScreen::copyDiagnostics() {
  QStringList lines;
  for (const SyncLogLine& line : _lines) lines.append(line.formatWithId());
  QGuiApplication::clipboard()->setText(diagnosticsReport(lines));
  _messages->showMessage(_texts->logCopied());
}

}  // namespace lw
