/*
 * Works out the footer for the composer's current inputs and shows it as a one-line summary button
 * and as a full preview. Each view has its own ComposeFooterSource, which stays idle until
 * setInputs(), then watches the providers the footer depends on and emits changed() after each
 * resolve; the views redraw from it. The expanded state lives in a provider, so a click on one
 * summary reaches every source that has inputs.
 */
#include "app/screens/compose/compose_footer_views.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/providers/widget_watch.h"
#include "app/theme/app_look.h"
#include "app/theme/text_styles.h"
#include "backend/groups/group_providers.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/theme/theme_providers.h"

namespace lw {

namespace {
namespace compose_footer_views_detail {

// Pixels, shared by the size hints and paintEvent(), which must agree or the text is cut short.
constexpr int kChevron = 16;
constexpr int kGap = 4;

}  // namespace compose_footer_views_detail
}  // namespace

// The source is a child of the widget it serves and is deleted with it.
ComposeFooterSource::ComposeFooterSource(ProviderContainer& scope, QWidget* owner)
    : QObject(owner), _scope(scope), _watch(new WidgetWatch(owner, scope)) {}

void ComposeFooterSource::setInputs(const ComposeFooterInputs& inputs) {
  // Equal inputs keep the running watches. Other inputs drop them all, since the group and
  // template providers are keyed by the ids and the old ones would go on reporting.
  if (_inputs == inputs) return;
  _inputs = inputs;
  _watch->unwatchAll();
  // The reported value is ignored: whichever provider changes, resolve() reads all of them afresh.
  const auto again = [this](const auto&) { resolve(); };
  _watch->watch<AsyncValue<QList<ServerConfig>>>(serversProvider, again);
  _watch->watch<AsyncValue<std::optional<Group>>>(groupProvider(inputs.groupId), again);
  _watch->watch<std::optional<ComposeTemplate>>(
      resolvedTemplateProvider(
          ResolvedTemplateKey{inputs.templateId, inputs.groupId, inputs.serverId}),
      again);
  _watch->watch<bool>(composeFooterExpandedProvider, again);
  resolve();
}

void ComposeFooterSource::resolve() {
  if (!_inputs) return;
  const AsyncValue<QList<ServerConfig>> servers = _scope.read(serversProvider);
  const AsyncValue<std::optional<Group>> group = _scope.read(groupProvider(_inputs->groupId));
  const std::optional<ComposeTemplate> resolved = _scope.read(resolvedTemplateProvider(
      ResolvedTemplateKey{_inputs->templateId, _inputs->groupId, _inputs->serverId}));
  // A server list without a value counts as empty and a group without one as none, so a footer is
  // resolved while they load; the watches run this again when they arrive.
  _footer = ComposeFooter::resolve(servers.hasValue() ? servers.value() : QList<ServerConfig>(),
                                   group.hasValue() ? group.value() : std::nullopt, resolved,
                                   _inputs->omitSignature, _inputs->serverId);
  _expanded = _scope.read(composeFooterExpandedProvider);
  emit changed();
}

void ComposeFooterSource::toggleExpanded() {
  // Writes only the provider; the watch set up in setInputs() brings the new value back through
  // resolve(), which updates _expanded and emits changed().
  _scope.notifier<PrefNotifier<bool>>(composeFooterExpandedProvider)
      .set(!_scope.read(composeFooterExpandedProvider));
}

// ---- Summary ------------------------------------------------------------------------------------

ComposeFooterSummary::ComposeFooterSummary(ProviderContainer& scope, QWidget* parent)
    : QAbstractButton(parent),
      _scope(scope),
      _texts(&uiTexts(scope)),
      _source(new ComposeFooterSource(scope, this)) {
  setObjectName(QStringLiteral("compose-footer-toggle"));
  // Tab reaches the button but a click does not take the focus, so the caret stays in the field
  // being typed in.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  // The width may shrink below sizeHint() down to minimumSizeHint(), with the text elided, but
  // does not grow past the hint.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(_source, &ComposeFooterSource::changed, this, [this] { refresh(); });
  connect(this, &QAbstractButton::clicked, this, [this] { _source->toggleExpanded(); });
  auto* watch = new WidgetWatch(this, scope);
  watch->watch<QString>(uiLocaleProvider, [this](const QString&) {
    _texts = &uiTexts(_scope);
    refresh();
  });
  refresh();
}

void ComposeFooterSummary::refresh() {
  const std::optional<QString> summary = composeFooterSummary(*_texts, _source->footer());
  setText(summary.value_or(QString()));
  const QString tip =
      _source->expanded() ? _texts->composeFooterHide() : _texts->composeFooterShow();
  setToolTip(tip);
  setAccessibleName(summary ? *summary : QString());
  setAccessibleDescription(tip);
  setVisible(summary.has_value());
  // The size hint depends on the text. The explicit update() is needed when only the expanded
  // state changed: setText() with the same text repaints nothing, and the chevron would keep its
  // old direction.
  updateGeometry();
  update();
}

QSize ComposeFooterSummary::sizeHint() const {
  // Text, gap, chevron and 2 pixels at each side: a text 100 wide gives 100 + 4 + 16 + 4 = 124.
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + compose_footer_views_detail::kGap +
              compose_footer_views_detail::kChevron + 4,
          std::max(metrics.height(), compose_footer_views_detail::kChevron) + 2};
}

QSize ComposeFooterSummary::minimumSizeHint() const {
  // Room for the ellipsis and the chevron, the least that still shows there is something to open.
  const QFontMetrics metrics(font());
  return {compose_footer_views_detail::kChevron + compose_footer_views_detail::kGap +
              metrics.horizontalAdvance(QStringLiteral("\u2026")) + 4,
          std::max(metrics.height(), compose_footer_views_detail::kChevron) + 2};
}

void ComposeFooterSummary::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect().adjusted(2, 0, -2, 0);
  const QRect textRect = area.adjusted(
      0, 0, -(compose_footer_views_detail::kGap + compose_footer_views_detail::kChevron), 0);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
  QStyleOption arrow;
  arrow.initFrom(this);
  // The chevron follows the text, not the right edge: a text 60 wide puts its box at 2 + 60 + 4 =
  // 66, and the inset of 4 leaves an 8 × 8 arrow from 70. An elided text counts as the full text
  // width. The rectangle is set after initFrom(), which would overwrite it.
  const int textWidth = std::min(fontMetrics().horizontalAdvance(text()), textRect.width());
  arrow.rect = QRect(area.left() + textWidth + compose_footer_views_detail::kGap,
                     (height() - compose_footer_views_detail::kChevron) / 2,
                     compose_footer_views_detail::kChevron, compose_footer_views_detail::kChevron)
                   .adjusted(4, 4, -4, -4);
  style()->drawPrimitive(
      _source->expanded() ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowUp, &arrow,
      &painter, this);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

ComposeFooterSummaryRow::ComposeFooterSummaryRow(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent), _summary(new ComposeFooterSummary(scope, this)) {
  setObjectName(QStringLiteral("compose-footer-summary"));
  setFixedHeight(24);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->addWidget(_summary, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->addStretch(1);
  _summary->setFont(atLeastReadable(font()));
  // paintEvent() takes its pen from this role.
  _summary->setForegroundRole(QPalette::PlaceholderText);
  // The summary connected to the same signal first, so its visibility is already up to date here.
  // isVisibleTo() ignores that the row itself is hidden; isVisible() would stay false then and the
  // row could never come back.
  connect(_summary->source(), &ComposeFooterSource::changed, this,
          [this] { setVisible(_summary->isVisibleTo(this)); });
}

// ---- Preview ------------------------------------------------------------------------------------

ComposeFooterPreview::ComposeFooterPreview(ProviderContainer& scope, bool captioned,
                                           QWidget* parent)
    : QWidget(parent), _scope(scope), _source(new ComposeFooterSource(scope, this)) {
  setObjectName(QStringLiteral("compose-footer-preview"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, captioned ? 10 : 4, 12, captioned ? 24 : 8);
  column->setSpacing(4);
  if (captioned) {
    _caption = new QLabel(uiTexts(scope).composeFooterCaption(), this);
    _caption->setObjectName(QStringLiteral("compose-footer-caption"));
    // Eleven fourteenths of the default size. The multiplication comes first, as 11 / 14 alone
    // would be 0 in integers.
    QFont italic = atLeastReadable(scaledSystemFont(11 * kDefaultTextSize / 14));
    italic.setItalic(true);
    _caption->setFont(italic);
    column->addWidget(_caption);
  }
  _lines = new QLabel(this);
  _lines->setObjectName(QStringLiteral("compose-footer-lines"));
  _lines->setFont(monospaceFont(14));
  // Signature text with tags in it is shown as typed; by default a label may take it for rich
  // text.
  _lines->setTextFormat(Qt::PlainText);
  _lines->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(_lines);
  connect(_source, &ComposeFooterSource::changed, this, [this] { refresh(); });
  auto* watch = new WidgetWatch(this, scope);
  watch->watch<WendrickTheme>(wendrickThemeProvider,
                              [this](const WendrickTheme&) { applyColour(); });
  // Without a caption nothing here is worded from the locale's texts.
  if (_caption) {
    watch->watch<QString>(uiLocaleProvider, [this](const QString&) {
      _caption->setText(uiTexts(_scope).composeFooterCaption());
    });
  }
  applyColour();
  refresh();
}

QString ComposeFooterPreview::text() const {
  return _lines->text();
}

void ComposeFooterPreview::refresh() {
  const std::optional<ComposeFooter>& footer = _source->footer();
  // No footer and an empty one are treated alike: the text is cleared, so text() returns nothing
  // stale, and the preview takes no room.
  const bool shown = footer && !footer->isEmpty();
  _lines->setText(shown ? footer->previewText() : QString());
  setVisible(shown);
}

void ComposeFooterPreview::applyColour() {
  QColor colour = toQColor(_scope.read(wendrickThemeProvider).fields().messageForeground);
  colour.setAlphaF(0.45);
  for (QLabel* label : {_caption, _lines}) {
    // _caption is null in a preview without one. Each label's palette is copied and only its text
    // colour replaced.
    if (!label) continue;
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
  }
}

}  // namespace lw
