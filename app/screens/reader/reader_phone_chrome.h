// The reader pane's phone frame: the app bar (the title, reply, go to newest, mark all read and
// the overflow menu) and the view sheet, a pop-up of exclusive choices for the sort, the layout
// and showing read messages that stays open while the user picks, so each choice shows at once.
#pragma once

#include <QList>
#include <QMenu>
#include <QWidget>
#include <functional>
#include <optional>

#include "backend/reader/article_gates.h"
#include "backend/reader/reader_rows.h"
#include "backend/settings/settings_enums.h"

class QActionGroup;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace lw {

class AppLocalizations;
class HeaderCounterTitle;
struct OverflowItem;

class ReaderAppBar : public QWidget {
  Q_OBJECT

 public:
  explicit ReaderAppBar(const AppLocalizations& texts, QWidget* parent = nullptr);

  // The plain title (the group's display name, or "…" while it loads), or the two-line title
  // with the group's counters.
  void setTitle(const QString& title);
  void showCounterTitle(bool on);
  QLabel* title() const { return _title; }
  HeaderCounterTitle* counterTitle() const { return _counterTitle; }

  void setReplyShown(bool shown);
  // The buttons and the counter line in `texts`' language (the menu's items come anew).
  void setTexts(const AppLocalizations& texts);
  // The overflow menu's items, in order (an item without action is a divider); the menu is
  // built again only for other items.
  void setOverflowItems(const QList<OverflowItem>& items);
  QToolButton* replyButton() const { return _reply; }
  QToolButton* newestButton() const { return _newest; }
  QToolButton* markAllReadButton() const { return _markAllRead; }
  QToolButton* menuButton() const { return _menuButton; }
  QMenu* overflowMenu() const { return _menu; }

 signals:
  void actionChosen(lw::ArticleAction action);

 private:
  QStackedWidget* _titles;
  QLabel* _title;
  HeaderCounterTitle* _counterTitle;
  QToolButton* _reply;
  QToolButton* _newest;
  QToolButton* _markAllRead;
  QToolButton* _menuButton;
  QMenu* _menu;
  // The shown items: labels and actions (none: a divider).
  QList<std::pair<QString, std::optional<ArticleAction>>> _items;
};

// What the view sheet shows as chosen.
struct ViewSheetChoices {
  MessageSortChoice sort;
  MessagesLayout layout = MessagesLayout::automatic;
  bool showRead = false;
};

class ReaderViewSheet : public QMenu {
  Q_OBJECT

 public:
  explicit ReaderViewSheet(const AppLocalizations& texts, QWidget* parent = nullptr);

  void setChoices(const ViewSheetChoices& choices);
  QAction* sortAction(MessageSortMode mode) const;
  QAction* descendingAction() const { return _descending; }
  QAction* layoutAction(MessagesLayout layout) const;
  QAction* showReadAction() const { return _showRead; }

 signals:
  // A sort mode row, or the direction (none: flip the direction).
  void sortChosen(std::optional<lw::MessageSortMode> mode);
  // The article action of the chosen layout.
  void layoutChosen(lw::ArticleAction action);
  void showReadChosen(bool showRead);

 protected:
  // A choice is made without closing the sheet; Escape or a click outside closes it.
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QAction* heading(const QString& text);
  // A checkable entry of an exclusive `group` that runs `chosen` when picked.
  QAction* choice(QActionGroup* group, const QString& label, std::function<void()> chosen);

  QList<std::pair<MessageSortMode, QAction*>> _sorts;
  QList<std::pair<MessagesLayout, QAction*>> _layouts;
  QAction* _descending = nullptr;
  QAction* _showRead = nullptr;
};

// The sort after a choice on the sheet: a mode keeps the direction, none flips the direction.
MessageSortChoice sortAfterChoice(MessageSortChoice current, std::optional<MessageSortMode> mode);

}  // namespace lw
