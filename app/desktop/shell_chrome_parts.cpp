#include "app/desktop/shell_chrome_parts.h"

#include <QEvent>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QStatusBar>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>

#include "app/desktop/shell_search_field.h"
#include "app/desktop/shell_sidebar.h"
#include "app/desktop/shell_status_bar.h"
#include "app/desktop/shell_toolbar.h"
#include "app/providers/ui_providers.h"
#include "backend/desktop/shell_actions.h"
#include "core/model/records.h"
#include "core/runtime/async.h"

namespace lw {
namespace {
namespace shell_chrome_parts_detail {

void runOnShell(DesktopShell& shell, ShellAction action) {
  detach(shell.run(action), QStringLiteral("shell: ") + shellActionName(action));
}

// The toolbar: its items, style and busy ring follow the providers; the shell gives the enabled
// set and whether the selected messages are read.
class ToolbarPart final : public ShellChromePart {
 public:
  explicit ToolbarPart(DesktopShell& shell)
      : _bar(new ShellToolbar(shell.scope(), [s = QPointer<DesktopShell>(&shell)](ShellAction a) {
          if (s) runOnShell(*s, a);
        })) {}
  QWidget* widget() override { return _bar; }
  ShellToolbar* toolbar() const { return _bar; }
  void update(const ShellChromeState& state) override {
    _bar->setEnabledActions(state.enabled);
    _bar->setSelectedRead(state.selectedRead);
  }

 private:
  ShellToolbar* _bar;
};

// The search field; the shell owns its text and focus.
class SearchPart final : public QObject, public ShellSearchPart {
 public:
  explicit SearchPart(DesktopShell& shell) : _shell(&shell) {
    QPointer<DesktopShell> s = &shell;
    ShellSearchField::Callbacks c;
    c.onExpand = [s] {
      if (s) s->focusSearch();
    };
    c.onDone = [s] {
      if (s) s->searchDone();
    };
    c.onSearchAll = [s](const QString&) {
      if (s) s->searchAll();
    };
    c.onChanged = [s](const QString& text) {
      if (s) s->searchChanged(text);
    };
    _field = new ShellSearchField(shell.scope(), std::move(c));
    _field->lineEdit()->installEventFilter(this);
    // Inside the real toolbar's row, right of its buttons; the shell's top row gets a
    // placeholder.
    if (auto* toolbar = dynamic_cast<ToolbarPart*>(shell.toolbarPart())) {
      toolbar->toolbar()->setSearchField(_field);
      _placeholder = new QWidget;
      _placeholder->setObjectName(QStringLiteral("shell-search-place"));
      _placeholder->hide();
    }
  }
  QWidget* widget() override { return _placeholder ? _placeholder.data() : _field.data(); }
  QWidget* focusWidget() override { return _field ? _field->lineEdit() : nullptr; }
  QString text() const override { return _field ? _field->lineEdit()->text() : QString(); }
  // The field reports only the user's edits, so this does not call back.
  void clear() override {
    if (_field) _field->lineEdit()->clear();
  }
  void update(const ShellChromeState& state) override {
    if (!_field) return;
    _field->setFieldEnabled(state.searchEnabled);
    _field->setCollapsed(state.searchCollapsed);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (_field && watched == _field->lineEdit() &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
      // After the focus moved: the folding rule reads where it is now.
      QTimer::singleShot(0, _field, [s = _shell] {
        if (s) s->searchFocusChanged();
      });
    return false;
  }

 private:
  QPointer<DesktopShell> _shell;
  QPointer<ShellSearchField> _field;
  QPointer<QWidget> _placeholder;
};

// The folder pane follows the selection, its scope and mode through the providers.
class SidebarPart final : public ShellChromePart {
 public:
  explicit SidebarPart(DesktopShell& shell) {
    QPointer<DesktopShell> s = &shell;
    ShellSidebar::Callbacks c;
    c.onSelectServer = [s](qint64 sid) {
      if (s) s->chooseServer(sid);
    };
    c.onSelectGroup = [s](const Group& group) {
      if (s) s->chooseGroup(group.serverId(), group.id());
    };
    c.onHide = [s] {
      if (s) runOnShell(*s, ShellAction::toggleSidebar);
    };
    _sidebar = new ShellSidebar(shell.scope(), std::move(c));
  }
  QWidget* widget() override { return _sidebar; }
  void update(const ShellChromeState&) override {}

 private:
  ShellSidebar* _sidebar;
};

// The status bar: the shell gives the quick filter's count and shows or hides the frame.
class StatusPart final : public ShellChromePart {
 public:
  explicit StatusPart(DesktopShell& shell)
      : _frame(new QStatusBar), _bar(new ShellStatusBar(shell.scope())) {
    _frame->setObjectName(QStringLiteral("shell-status-frame"));
    _frame->setProperty(kNoticeBarProperty, true);
    _frame->setSizeGripEnabled(false);
    _frame->addWidget(_bar, 1);
  }
  QWidget* widget() override { return _frame; }
  void update(const ShellChromeState& state) override { _bar->setFilterCount(state.filterCount); }

 private:
  QStatusBar* _frame;
  ShellStatusBar* _bar;
};

}  // namespace shell_chrome_parts_detail
}  // namespace

ShellChrome desktopShellChrome() {
  ShellChrome c;
  c.toolbar = [](DesktopShell& shell) -> std::unique_ptr<ShellChromePart> {
    return std::make_unique<shell_chrome_parts_detail::ToolbarPart>(shell);
  };
  c.searchField = [](DesktopShell& shell) -> std::unique_ptr<ShellSearchPart> {
    return std::make_unique<shell_chrome_parts_detail::SearchPart>(shell);
  };
  c.sidebar = [](DesktopShell& shell) -> std::unique_ptr<ShellChromePart> {
    return std::make_unique<shell_chrome_parts_detail::SidebarPart>(shell);
  };
  c.statusBar = [](DesktopShell& shell) -> std::unique_ptr<ShellChromePart> {
    return std::make_unique<shell_chrome_parts_detail::StatusPart>(shell);
  };
  return c;
}

}  // namespace lw
