/*
 * Builds the frame of an edit page: a header over a stack with a busy bar and a scrolled form, all
 * wrapped in an UnsavedChangesGuard that fills the page. The busy bar shows until showForm is
 * called. The owner reports its state through follow, which passes it on to the guard and the save
 * button, while notices and leaving go through the provider scope and the page's router.
 */
#include "app/desktop/guarded_edit_page.h"

#include <QFrame>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "app/desktop/unsaved_changes_guard.h"
#include "app/navigation/router.h"
#include "app/providers/ui_providers.h"
#include "app/widgets/editor_page_header.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

namespace {
namespace guarded_edit_page_detail {

UnsavedChangesGuard::Texts guardTexts(const AppLocalizations& texts) {
  return {texts.serverEditUnsavedTitle(), texts.unsavedChangesBody(), texts.commonSave()};
}

}  // namespace guarded_edit_page_detail
}  // namespace

GuardedEditPage::GuardedEditPage(QWidget* page, ProviderContainer& scope, const QString& title,
                                 Save save)
    : _page(page), _scope(scope) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  _header = new EditorPageHeader(title, content);
  column->addWidget(_header);

  _stack = new QStackedWidget(content);
  auto* busyBox = new QWidget(_stack);
  auto* busyLayout = new QVBoxLayout(busyBox);
  auto* busy = new QProgressBar(busyBox);
  busy->setObjectName(QStringLiteral("edit-page-loading"));
  // An empty range makes the bar show activity without a percentage.
  busy->setRange(0, 0);
  busy->setMaximumWidth(160);
  busyLayout->addWidget(busy, 0, Qt::AlignCenter);
  // Must be added before the form: the first page shows at the start, and showForm relies on the
  // form having index 1.
  _stack->addWidget(busyBox);

  _scroll = new QScrollArea(_stack);
  _scroll->setAccessibleName(title);
  // Lets the form follow the width of the viewport instead of keeping its own size.
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _form = new QWidget(_scroll);
  _rows = new QVBoxLayout(_form);
  _rows->setContentsMargins(16, 12, 16, 16);
  _scroll->setWidget(_form);
  _stack->addWidget(_scroll);
  column->addWidget(_stack, 1);

  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  _guard = new UnsavedChangesGuard(content, guarded_edit_page_detail::guardTexts(uiTexts(scope)),
                                   std::move(save), nullptr, page);
  outer->addWidget(_guard);
}

GuardedEditPage::~GuardedEditPage() {
  // The guard is also a child of the page, so this object must go before the page deletes its
  // children, or the pointer would dangle. Deleting it here detaches it from the page, which then
  // does not delete it again.
  delete _guard;
}

void GuardedEditPage::relabel(const QString& title) {
  _header->setTitle(title);
  _scroll->setAccessibleName(title);
  _guard->setTexts(guarded_edit_page_detail::guardTexts(uiTexts(_scope)));
}

void GuardedEditPage::showForm() {
  _stack->setCurrentIndex(1);
}

void GuardedEditPage::follow(bool dirty, bool saving, bool loading, QWidget* saveButton) {
  _guard->setDirty(dirty);
  _guard->setBusy(saving);
  // The button may be null. It is off while saving or loading; `dirty` does not affect it.
  if (saveButton) saveButton->setEnabled(!saving && !loading);
}

void GuardedEditPage::notice(const QString& text) {
  // Kept even when no sink is set to show it.
  _lastNotice = text;
  if (const NoticeSink sink = _scope.read(noticeProvider)) sink(_page, text);
}

void GuardedEditPage::leave() {
  // Does nothing when the page has no router.
  if (Router* router = Router::of(_page)) router->closePageOf(_page);
}

}  // namespace lw
