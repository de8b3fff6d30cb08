/*
 * Shows a search box that can shrink to a single icon button, and reports typing, clearing,
 * searching everywhere and leaving through callbacks. The enabled and collapsed flags and the
 * current text decide what is visible and usable, and refresh() applies all of them together. Keys
 * pass through an event filter on the line edit, which handles Escape and Enter before the edit
 * sees them. Texts follow the interface language, and the largest width is refitted to the hint
 * whenever the language or the font changes.
 */
#include "app/desktop/shell_search_field.h"

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "app/desktop/keyboard_filters.h"
#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/widgets/app_icons.h"
#include "backend/l10n/app_localizations.h"

namespace lw {
namespace {
namespace shell_search_field_detail {

// QLineEdit makes a tool button for each action it is given but returns only the action, so the
// button is found among the action's associated objects. Null when there is none.
QToolButton* buttonOf(QAction* action) {
  for (QObject* object : action->associatedObjects())
    if (auto* b = qobject_cast<QToolButton*>(object)) return b;
  return nullptr;
}

bool isEnter(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace shell_search_field_detail
}  // namespace

ShellSearchField::ShellSearchField(ProviderContainer& scope, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      _callbacks(std::move(callbacks)),
      _edit(new QLineEdit(this)),
      _collapsed(new QToolButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(_edit);
  layout->addWidget(_collapsed);

  _edit->setObjectName(QStringLiteral("shell-search"));
  _edit->setMinimumWidth(140);
  _edit->setMaximumWidth(260);
  _edit->setTextMargins(2, 0, 2, 0);
  QAction* lead = _edit->addAction(appIcon(AppIcon::search), QLineEdit::LeadingPosition);
  lead->setObjectName(QStringLiteral("shell-search-icon"));
  _clear = _edit->addAction(appIcon(AppIcon::close), QLineEdit::TrailingPosition);
  _clear->setObjectName(QStringLiteral("shell-search-clear"));
  _searchAll =
      _edit->addAction(themeIcon(QStringLiteral("edit-find-replace"), appIcon(AppIcon::search)),
                       QLineEdit::TrailingPosition);
  _searchAll->setObjectName(QStringLiteral("shell-search-all"));
  for (QAction* action : {lead, _clear, _searchAll}) {
    if (QToolButton* b = shell_search_field_detail::buttonOf(action)) {
      b->setObjectName(action->objectName());
      // A click on an icon leaves the keyboard focus where it was.
      b->setFocusPolicy(Qt::NoFocus);
    }
  }
  // The texts, now and in each later language.
  auto* watch = new WidgetWatch(this, scope);
  ProviderContainer* texts = &scope;
  // Started only now because relabel() writes to the clear and search-all actions made above. The
  // callback keeps a pointer to the scope, which must stay alive as long as texts are followed.
  watch->follow<QString>(uiLocaleProvider,
                         [this, texts](const QString&) { relabel(uiTexts(*texts)); });
  connect(_clear, &QAction::triggered, this, [this] { clearText(); });
  connect(_searchAll, &QAction::triggered, this, [this] {
    if (_enabled && _callbacks.onSearchAll) _callbacks.onSearchAll(_edit->text());
  });
  // textEdited comes only from the user's editing, so text set by code does not call onChanged.
  // The textChanged connection below covers both cases and keeps the clear button right.
  connect(_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (_callbacks.onChanged) _callbacks.onChanged(text);
  });
  connect(_edit, &QLineEdit::textChanged, this, [this] { refresh(); });
  _edit->installEventFilter(this);

  _collapsed->setObjectName(QStringLiteral("shell-search-collapsed"));
  _collapsed->setIcon(appIcon(AppIcon::search));
  _collapsed->setIconSize(QSize(18, 18));
  _collapsed->setAutoRaise(true);
  _collapsed->setFocusPolicy(Qt::NoFocus);
  connect(_collapsed, &QToolButton::clicked, this, [this] {
    if (_enabled && _callbacks.onExpand) _callbacks.onExpand();
  });
  // The setters return early when a flag already has the value, so the initial state has to be
  // applied here; otherwise the box and the icon button would both show.
  refresh();
}

QToolButton* ShellSearchField::clearButton() const {
  return shell_search_field_detail::buttonOf(_clear);
}

QToolButton* ShellSearchField::searchAllButton() const {
  return shell_search_field_detail::buttonOf(_searchAll);
}

void ShellSearchField::relabel(const AppLocalizations& t) {
  _edit->setPlaceholderText(t.desktopSearchHint());
  _edit->setAccessibleName(t.desktopSearchHint());
  _clear->setText(t.desktopSearchClear());
  _clear->setToolTip(t.desktopSearchClear());
  _searchAll->setText(t.desktopSearchAll());
  _searchAll->setToolTip(t.desktopSearchAll());
  // These buttons show only an icon, so a screen reader needs the name set on the button itself.
  for (QAction* action : {_clear, _searchAll}) {
    if (QToolButton* b = shell_search_field_detail::buttonOf(action))
      b->setAccessibleName(action->text());
  }
  _collapsed->setToolTip(t.desktopSearchHint());
  _collapsed->setAccessibleName(t.desktopSearchHint());
  // Last, as it measures the placeholder set above.
  fitPlaceholder();
}

void ShellSearchField::fitPlaceholder() {
  // Room for the whole hint beside the leading icon and the two trailing buttons, at any text
  // size and in every language; never narrower than the usual field.
  const int side = _edit->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, _edit) + 10;
  const int frame = 2 * _edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, _edit);
  const int hint = _edit->fontMetrics().horizontalAdvance(_edit->placeholderText());
  // With 16-pixel icons side is 26, and a frame width of 1 gives frame 2: a hint of 200 pixels
  // yields 200 + 78 + 2 + 16 = 296, while one of 120 yields 216 and stays at 260. Only the upper
  // limit moves; a tight row can still shrink the field to 140.
  _edit->setMaximumWidth(std::max(260, hint + 3 * side + frame + 16));
}

void ShellSearchField::setFieldEnabled(bool enabled) {
  if (enabled == _enabled) return;
  _enabled = enabled;
  refresh();
}

void ShellSearchField::setCollapsed(bool collapsed) {
  if (collapsed == _isCollapsed) return;
  _isCollapsed = collapsed;
  refresh();
}

void ShellSearchField::refresh() {
  // Hiding the box keeps its text, which is there again when the field expands.
  _edit->setVisible(!_isCollapsed);
  _collapsed->setVisible(_isCollapsed);
  _edit->setEnabled(_enabled);
  _collapsed->setEnabled(_enabled);
  _searchAll->setEnabled(_enabled);
  _clear->setVisible(!_edit->text().isEmpty());
}

void ShellSearchField::clearText() {
  _edit->clear();
  // clear() does not emit textEdited, so the callback is called by hand, after the box is already
  // empty.
  if (_callbacks.onChanged) _callbacks.onChanged(QString());
}

bool ShellSearchField::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _edit) return QWidget::eventFilter(watched, event);
  // Not consumed: the event goes on to the edit as usual.
  if (event->type() == QEvent::FontChange) fitPlaceholder();
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
  const bool enter = shell_search_field_detail::isEnter(key->key());
  if (!escape && !enter) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::ShortcutOverride) {
    // The field answers these keys itself, before any window shortcut.
    event->accept();
    // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which comes back to
    // this filter and is handled below.
    return true;
  }
  if (escape) {
    // One Escape takes one step: it dismisses a transient if there was one, else clears the text,
    // else reports done. With "ab" typed and nothing to dismiss, the first press clears and the
    // second calls onDone.
    if (escapeDismissedTransient()) return true;
    if (!_edit->text().isEmpty())
      clearText();
    else if (_callbacks.onDone)
      _callbacks.onDone();
    return true;
  }
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  // Enter with Control or Meta searches everywhere; any other Enter, with Shift too, reports done.
  // In a disabled field the first form does nothing but is still consumed.
  if (mods & (Qt::ControlModifier | Qt::MetaModifier)) {
    if (_enabled && _callbacks.onSearchAll) _callbacks.onSearchAll(_edit->text());
  } else if (_callbacks.onDone) {
    _callbacks.onDone();
  }
  // The edit never receives these keys, so its own returnPressed signal is not emitted.
  return true;
}

}  // namespace lw
