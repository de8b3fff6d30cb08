/*
 * Wraps a screen and links three parties: UnsavedChangesGuardState, which holds the dirty and busy
 * flags, the question box, and the host that can close the page. The state calls back into
 * choose() for the user's answer and into hostNow() for the page. Leaving starts either from the
 * router through allowsPop() or from a widget inside the screen through requestLeave(); both run
 * the state's task detached, so neither caller waits for the answer.
 */
#include "app/desktop/unsaved_changes_guard.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/navigation/router.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "backend/l10n/l10n_support.h"
#include "backend/locale/app_locale.h"
#include "core/runtime/async.h"

namespace lw {

namespace unsaved_changes_guard_detail {

// A routed page: closed once the router no longer shows it, on top while no page lies above it;
// a guard shown outside every router is never closed and always on top.
class RouteUnsavedHost final : public UnsavedHost {
 public:
  // The router is looked up once, here, so the widget must already be in its page when the host is
  // made.
  explicit RouteUnsavedHost(QWidget* element) : _element(element), _router(Router::of(element)) {}
  bool isClosed() const override {
    if (!_router) return false;
    // A destroyed widget counts as closed as long as its router lives.
    return !_element || !_router->holdsPage(_element);
  }
  bool isTop() const override { return !_router || (_element && _router->isTopPage(_element)); }
  void close() override {
    if (_router && _element) _router->closePageOf(_element);
  }

 private:
  QPointer<QWidget> _element;
  QPointer<Router> _router;
};

}  // namespace unsaved_changes_guard_detail

using namespace unsaved_changes_guard_detail;

UnsavedChangesGuard::UnsavedChangesGuard(QWidget* child, Texts texts,
                                         UnsavedChangesGuardState::Save onSave,
                                         std::shared_ptr<UnsavedHost> host, QWidget* parent)
    : QWidget(parent), _texts(std::move(texts)), _host(std::move(host)) {
  setObjectName(QStringLiteral("unsavedChangesGuard"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  // The callbacks capture `this`, which is sound because the guard owns the state. The question's
  // texts are not captured: choose() reads them when it asks, so setTexts() reaches the next
  // question.
  _state = std::make_unique<UnsavedChangesGuardState>(
      [this](bool offerSave) { return choose(offerSave); }, [this] { return hostNow(); },
      std::move(onSave));
}

UnsavedChangesGuard::~UnsavedChangesGuard() = default;

std::shared_ptr<UnsavedHost> UnsavedChangesGuard::hostNow() {
  if (_host) return _host;
  // Made anew on each call, since the router builds a page before placing it, and a lookup in the
  // guard's constructor would find no router.
  return std::make_shared<RouteUnsavedHost>(this);
}

bool UnsavedChangesGuard::allowsPop() {
  // A guard with a host of its own lets the router's pops through; its questions come by way of
  // requestLeave() or the state.
  if (_host || _state->allowsPop()) return true;
  detach(_state->ask(), QStringLiteral("unsaved changes question"));
  return false;
}

UnsavedChangesGuard* UnsavedChangesGuard::around(const QWidget* context) {
  // Starts at `context` itself, so a guard passed in finds itself; null yields none.
  for (QWidget* w = const_cast<QWidget*>(context); w; w = w->parentWidget()) {
    if (auto* guard = qobject_cast<UnsavedChangesGuard*>(w)) return guard;
  }
  return nullptr;
}

void UnsavedChangesGuard::requestLeave(QWidget* context) {
  if (auto* guard = around(context)) {
    detach(guard->_state->requestLeave(), QStringLiteral("leave request"));
  }
}

QCoro::Task<std::optional<LeaveChoice>> UnsavedChangesGuard::choose(bool offerSave) {
  // The view's language is the default locale; anything else falls back to a supported one.
  const AppLocalizations& l10n = lookupAppLocalizations(
      resolveAppLocale(QStringList{QLocale().bcp47Name()}, supportedAppLocales()));
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("unsavedChangesQuestion"));
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(_texts.title);
  box->setText(_texts.title);
  box->setInformativeText(_texts.body);
  auto* cancel = box->addButton(commonCancel(l10n), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  auto* discard = box->addButton(l10n.commonDiscard(), QMessageBox::DestructiveRole);
  discard->setObjectName(QStringLiteral("discardButton"));
  // Stays null when saving is not offered, which the comparison in the finished handler has to
  // allow for.
  QAbstractButton* save = nullptr;
  if (offerSave) {
    save = box->addButton(_texts.saveLabel, QMessageBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
  }
  // Cancel, Discard, the save label, unless the desktop has an order of its own.
  orderQuestionButtons(box->findChild<QDialogButtonBox*>());
  // Enter never throws edits away.
  box->setDefaultButton(cancel);
  // Escape counts as Cancel and so ends without a choice.
  box->setEscapeButton(cancel);
  _question = box;

  Completer<std::optional<LeaveChoice>> answer;
  connect(box, &QMessageBox::finished, box, [box, discard, save, answer]() mutable {
    // May be null when the box closes without a click. Without the null test, a null `clicked`
    // would equal a null `save` and be answered as a save.
    const QAbstractButton* clicked = box->clickedButton();
    if (clicked && clicked == discard) {
      answer.complete(LeaveChoice::discard);
    } else if (clicked && clicked == save) {
      answer.complete(LeaveChoice::save);
    } else {
      answer.complete(std::nullopt);
    }
    // Deleting the box raises destroyed, which completes the answer a second time with no choice;
    // the code relies on the first answer standing.
    box->deleteLater();
  });
  // A box that goes with its guard ends without a choice.
  connect(box, &QObject::destroyed, [answer]() mutable { answer.complete(std::nullopt); });
  // open() returns at once; the coroutine waits on the answer, not in a nested event loop.
  box->open();
  co_return co_await answer.task();
}

}  // namespace lw
