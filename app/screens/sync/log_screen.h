// The mail activity log at "/log": the sync log's lines oldest first (protocol detail only while
// "Protocol details" is on), in the fixed font, warnings and errors in the warning colour; Copy
// puts the diagnostics report with every line on the clipboard, Clear empties the log at once.
#pragma once

#include <QWidget>
#include <memory>

#include "core/runtime/event_stream.h"
#include "sync/sync_log.h"

class QLabel;
class QListWidget;
class QStackedWidget;
class QToolButton;

namespace lw {

class AppLocalizations;
class ProviderContainer;
class SnackBarHost;
class WidgetWatch;

class LogScreen : public QWidget {
  Q_OBJECT

 public:
  explicit LogScreen(ProviderContainer& scope, QWidget* parent = nullptr);
  ~LogScreen() override;

  QListWidget* list() const { return _list; }
  QLabel* emptyLabel() const { return _empty; }
  QToolButton* detailsButton() const { return _details; }
  QToolButton* copyButton() const { return _copy; }
  QToolButton* clearButton() const { return _clear; }
  SnackBarHost* messages() const { return _messages; }

  void copyDiagnostics();

 private:
  void showLines(const QList<SyncLogLine>& lines);
  void refill();
  // The texts in the user-interface language, now and after each change of it.
  void relabel(const AppLocalizations& texts);

  ProviderContainer& _scope;
  const AppLocalizations* _texts;
  WidgetWatch* _watch;
  std::shared_ptr<SyncLogModel> _log;
  Subscription<QList<SyncLogLine>> _changes;
  QList<SyncLogLine> _lines;
  QHash<qint64, QString> _names;
  bool _showDebug = false;
  QLabel* _title;
  QStackedWidget* _body;
  QListWidget* _list;
  QLabel* _empty;
  QToolButton* _details;
  QToolButton* _copy;
  QToolButton* _clear;
  SnackBarHost* _messages;
};

}  // namespace lw
