// The one loading / empty / error / content pane of every screen that shows loaded data.
//
//   loading  nothing for the first ~300 ms, then a busy indicator (a fast load never flickers)
//   empty    the empty text and, when given, the action that fills the list
//   error    "Error: <text>" and a Retry button that reads again
//   content  the screen's own widget
// Invariants:
//  1. The busy indicator shows only after kLoadingDelayMs of one uninterrupted load.
//  2. A reload while content is shown keeps the content (and so the list's current row and
//     scroll position) until the new value arrives.
//  3. The error state always offers Retry; the empty state offers its fill action when it has one.
//
// Driven by an AsyncValue provider through the screen's WidgetWatch:
//
//   pane->follow<QList<SpoolEntry>>(*watch, outboxEntriesProvider(serverId),
//       [this](const QList<SpoolEntry>& entries) { show(entries); return !entries.isEmpty(); });
//   pane->retry();  // invalidates the provider: Retry and the screen's refresh action
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/providers/widget_watch.h"
#include "backend/providers/async_providers.h"
#include "core/runtime/uncaught.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QAction;

namespace lw {

class AppLocalizations;

class AsyncStatePane : public QWidget {
  Q_OBJECT

 public:
  enum class State { waiting, loading, empty, error, content };
  static constexpr int kLoadingDelayMs = 300;

  AsyncStatePane(QWidget* content, const AppLocalizations& texts, QWidget* parent = nullptr);

  State state() const { return _state; }
  // The text of the empty state, and the action it offers (none: no button).
  void setEmpty(const QString& text, QAction* fill = nullptr);
  // The texts of a new user-interface language; the error and Retry texts shown take them now.
  void setTexts(const AppLocalizations& texts);

  void showLoading();
  void showEmpty();
  void showError(const QString& error);
  void showContent();
  // Reads again (Retry, refresh).
  void retry();

  QLabel* messageLabel() const { return _message; }
  QPushButton* actionButton() const { return _button; }

  template <typename T>
  void follow(WidgetWatch& watch, const ProviderOf<AsyncValue<T>>& provider,
              std::function<bool(const T&)> present) {
    ProviderContainer* scope = &watch.scope();
    const ProviderOf<AsyncValue<T>>* source = &provider;
    _retry = [scope, source] { scope->invalidate(*source); };
    watch.follow<AsyncValue<T>>(provider, [this, present](const AsyncValue<T>& value) {
      if (value.isLoading()) {
        showLoading();
      } else if (value.hasError()) {
        showError(exceptionText(value.errorOrNull()));
      } else if (present(*value.valueOrNull())) {
        showContent();
      } else {
        showEmpty();
      }
    });
  }

 signals:
  void stateChanged(State state);

 private:
  void setState(State state);

  const AppLocalizations* _texts;
  QString _error;
  QStackedLayout* _pages;
  QWidget* _waiting;
  QWidget* _loading;
  QWidget* _messagePage;
  QLabel* _message;
  QPushButton* _button;
  QWidget* _content;
  QTimer _delay;
  State _state = State::waiting;
  QString _emptyText;
  QPointer<QAction> _fill;
  std::function<void()> _retry;
};

}  // namespace lw
