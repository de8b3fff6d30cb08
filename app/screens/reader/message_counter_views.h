// The counter views of the reader: the thin bar under the list, the two-line title with the
// group's counters, and the summary that stands in for the message while several messages are
// marked.
#pragma once

#include <QList>
#include <QWidget>
#include <optional>
#include <utility>

#include "backend/providers/async_providers.h"
#include "backend/reader/message_counter.h"
#include "core/model/records.h"

class QLabel;
class QPushButton;

namespace lw {

class AppLocalizations;

// "Read {read} · Remaining {unread}" in a 24-pixel bar; hidden without live counts.
class MessageCounterBar : public QWidget {
  Q_OBJECT

 public:
  explicit MessageCounterBar(const AppLocalizations& texts, QWidget* parent = nullptr);
  void setCounts(const AsyncValue<GroupCounts>& counts);
  // The counters in `texts`' language.
  void setTexts(const AppLocalizations& texts);
  QString text() const;

 private:
  AsyncValue<GroupCounts> _counts = AsyncValue<GroupCounts>::loading();
  const AppLocalizations* _texts;
  QLabel* _label;
};

// The group's name and, under it, the position of the selected message in a fully read group or
// the counters; only the name without live counts.
class HeaderCounterTitle : public QWidget {
  Q_OBJECT

 public:
  explicit HeaderCounterTitle(const AppLocalizations& texts, QWidget* parent = nullptr);
  void setName(const QString& name);
  void setCounts(const AsyncValue<GroupCounts>& counts);
  void setPosition(std::optional<MessagePosition> position);
  // The setting "group_counters_read".
  void setShowRead(bool showRead);
  // The counter line in `texts`' language.
  void setTexts(const AppLocalizations& texts);
  QString name() const;
  // The second line; empty while it is hidden.
  QString counterLine() const;

 private:
  void refresh();

  const AppLocalizations* _texts;
  QLabel* _name;
  QLabel* _counter;
  AsyncValue<GroupCounts> _counts = AsyncValue<GroupCounts>::loading();
  std::optional<MessagePosition> _position;
  bool _showRead = false;
};

// "{count} messages selected", the unread count and the commands for the marked messages.
class MultiSelectionSummary : public QWidget {
  Q_OBJECT

 public:
  explicit MultiSelectionSummary(const AppLocalizations& texts, QWidget* parent = nullptr);
  void setCounts(int count, int unread);
  // The title, the unread count and the buttons in `texts`' language.
  void setTexts(const AppLocalizations& texts);

 signals:
  void markReadRequested();
  void markUnreadRequested();
  void toggleStarRequested();
  void deleteRequested();
  void clearRequested();

 private:
  const AppLocalizations* _texts;
  QLabel* _title;
  QLabel* _unread;
  QList<std::pair<QPushButton*, QString (AppLocalizations::*)() const>> _buttons;
  int _count = 0;
  int _unreadCount = 0;
};

}  // namespace lw
