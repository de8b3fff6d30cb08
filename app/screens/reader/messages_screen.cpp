/*
 * Gathers what the reader pane of one group needs and leaves building the pane to a registered
 * factory. The constructor takes the current layout and split fractions first, so the factory sees
 * complete inputs; later changes update `_inputs` and then emit `inputsChanged`. A committed
 * fraction runs the other way, through `storeFraction` into its setting, and reaches `_inputs`
 * only through the watch. `setPaneFactory` must run before a screen is constructed, since the
 * constructor alone consults the factory.
 */
#include "app/screens/reader/messages_screen.h"

#include <QVBoxLayout>

#include "app/providers/widget_watch.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {

namespace {
namespace messages_screen_detail {

// A function-local static exists from its first use, so a factory can be registered at any point
// of start-up.
MessagesScreen::PaneFactory& paneFactory() {
  static MessagesScreen::PaneFactory factory;
  return factory;
}

}  // namespace messages_screen_detail
}  // namespace

void MessagesScreen::setPaneFactory(PaneFactory factory) {
  messages_screen_detail::paneFactory() = std::move(factory);
}

MessagesScreen::MessagesScreen(ProviderContainer& scope, qint64 groupId,
                               std::optional<qint64> messageId, QWidget* parent)
    : QWidget(parent), _scope(scope), _watch(new WidgetWatch(this, scope)) {
  setObjectName(QStringLiteral("messages-screen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _inputs.groupId = groupId;
  _inputs.openMessageId = messageId;
  _inputs.layout =
      _watch->watch<MessagesLayout>(messagesLayoutProvider, [this](const MessagesLayout& l) {
        _inputs.layout = l;
        changed();
      });
  _inputs.horizontalFraction = _watch->watch<std::optional<double>>(
      splitListFractionProvider, [this](const std::optional<double>& f) {
        _inputs.horizontalFraction = f;
        changed();
      });
  _inputs.verticalFraction = _watch->watch<std::optional<double>>(
      splitListFractionVProvider, [this](const std::optional<double>& f) {
        _inputs.verticalFraction = f;
        changed();
      });
  if (messages_screen_detail::paneFactory()) {
    // The pane may hold the report callback longer than the screen lives; the guarded pointer
    // turns a late report into nothing.
    QPointer<MessagesScreen> self(this);
    _pane = messages_screen_detail::paneFactory()(
        _scope, _inputs,
        [self](SplitAxis axis, std::optional<double> f) {
          if (self) self->storeFraction(axis, f);
        },
        this);
    if (_pane) column->addWidget(_pane);
  }
}

void MessagesScreen::storeFraction(SplitAxis axis, std::optional<double> fraction) {
  const auto& provider =
      axis == SplitAxis::vertical ? splitListFractionVProvider : splitListFractionProvider;
  _watch->notifier<PrefNotifier<std::optional<double>>>(provider).set(fraction);
}

void MessagesScreen::changed() {
  emit inputsChanged();
}

}  // namespace lw
