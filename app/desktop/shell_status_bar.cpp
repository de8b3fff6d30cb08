/*
 * Composes the status line from four labels and keeps it current by watching providers. The
 * watches form three layers: _watch lives as long as the widget, _targetWatch holds the selected
 * server and group, and _countsWatch the counters of the loaded group. A change of selection goes
 * through follow(), which renews the lower layers, and followGroup() renews the last one once the
 * group is known. Changes then end in refresh(), which reads the values anew, lets
 * shellStatusTexts() word them, fills the labels and calls place() to share out the width.
 */
#include "app/desktop/shell_status_bar.h"

#include <QFont>
#include <QResizeEvent>
#include <algorithm>

#include "app/desktop/elided_spans_label.h"
#include "app/providers/ui_providers.h"
#include "app/theme/app_look.h"
#include "backend/desktop/shell_selection.h"
#include "backend/groups/group_providers.h"
#include "backend/settings/setting_notifiers.h"
#include "backend/sync/server_sync_status_provider.h"
#include "backend/theme/theme_providers.h"

namespace lw {
namespace {
namespace shell_status_bar_detail {

// Sizes in device-independent pixels. kCounterGap counts only when both the counter and the group
// text are there, and kStatusGap falls away on a side with nothing to keep clear of at the right
// end.
constexpr int kHeight = 24;
constexpr int kMargin = 12;
constexpr int kStatusGap = 12;
constexpr int kCounterGap = 16;

QList<ElidedSpansLabel::Span> spansOf(const QList<CounterSpan>& spans, const WendrickTheme& theme,
                                      const QString& lead) {
  QList<ElidedSpansLabel::Span> out;
  // The lead comes first and without a colour of its own, so a group with no counter spans still
  // gives one span with its name.
  out.append({lead, {}, -1});
  for (const CounterSpan& span : spans) {
    // Stays an invalid QColor for the roles not picked out below.
    QColor colour;
    if (span.role == CounterSpan::link) colour = toQColor(theme.fields().link);
    if (span.role == CounterSpan::scoreNegative) colour = toQColor(theme.fields().scoreNegative);
    out.append({span.text, colour, -1});
  }
  return out;
}

}  // namespace shell_status_bar_detail
}  // namespace

ShellStatusBar::ShellStatusBar(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent),
      _scope(scope),
      _watch(new WidgetWatch(this, scope)),
      _targetWatch(new WidgetWatch(this, scope)),
      _countsWatch(new WidgetWatch(this, scope)),
      _server(new ElidedSpansLabel(this)),
      _status(new ElidedSpansLabel(this)),
      _counter(new ElidedSpansLabel(this)),
      _group(new ElidedSpansLabel(this)) {
  setObjectName(QStringLiteral("shell-status-bar"));
  setFixedHeight(shell_status_bar_detail::kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _server->setObjectName(QStringLiteral("status-server"));
  _status->setObjectName(QStringLiteral("status-sync"));
  _counter->setObjectName(QStringLiteral("status-counter"));
  _group->setObjectName(QStringLiteral("status-group"));
  // One generic handler serves the settings, whose value it ignores: refresh() reads them all
  // again anyway.
  auto again = [this](const auto&) { refresh(); };
  _watch->watch<ShellSelection>(shellSelectionProvider,
                                [this](const ShellSelection&) { follow(); });
  _watch->watch<MessageCounterPlacement>(messageCounterPlacementProvider, again);
  _watch->watch<bool>(groupCountersShowReadProvider, again);
  _watch->watch<DateStamps>(dateStampsProvider, again);
  _watch->watch<WendrickTheme>(wendrickThemeProvider, again);
  _watch->watch<double>(textSizeProvider, again);
  // Picks up the selection that is already there, since the watch above is set up for changes to
  // it.
  follow();
}

QColor ShellStatusBar::errorColour() const {
  // The two reds are fixed rather than taken from the theme: a pale one for a dark background, a
  // deep one otherwise.
  const bool dark = _watch->read(wendrickThemeProvider).brightness() == ThemeBrightness::dark;
  return dark ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
}

void ShellStatusBar::setFilterCount(std::optional<std::pair<int, int>> filterCount) {
  // The host can pass the count as often as it likes; equal values cost no new layout.
  if (filterCount == _filterCount) return;
  _filterCount = filterCount;
  refresh();
}

void ShellStatusBar::follow() {
  const ShellSelection selection = _watch->read(shellSelectionProvider);
  // A selection that names the same server and group keeps its watches and texts.
  if (selection.sid == _sid && selection.gid == _gid) return;
  _sid = selection.sid;
  _gid = selection.gid;
  // Runs from a callback of _watch and clears only the other two, so the watch that is calling
  // stays in place.
  _targetWatch->unwatchAll();
  _countsWatch->unwatchAll();
  // Forgets the counted group along with its watch; otherwise followGroup() could take an equal id
  // for one that is still watched.
  _countedGroup.reset();
  auto again = [this](const auto&) { refresh(); };
  if (_sid) {
    _targetWatch->watch<std::optional<ServerConfig>>(serverConfigProvider(*_sid), again);
    _targetWatch->watch<ServerSyncStatus>(serverSyncStatusProvider(*_sid), again);
  }
  if (_gid) {
    _targetWatch->watch<AsyncValue<std::optional<Group>>>(groupProvider(*_gid),
                                                          [this](const auto&) {
                                                            // The counters' provider depends on the loaded
                                                            // group, so its watch is renewed before refresh()
                                                            // reads the counts.
                                                            followGroup();
                                                            refresh();
                                                          });
  }
  followGroup();
  refresh();
}

void ShellStatusBar::followGroup() {
  std::optional<Group> group;
  if (_gid) {
    const AsyncValue<std::optional<Group>> now = _targetWatch->read(groupProvider(*_gid));
    // Two levels can be empty: the pointer is null without a value, and the optional it points to
    // is empty when there is no such group.
    if (const auto* g = now.valueOrNull()) group = *g;
  }
  const std::optional<qint64> id = group ? std::optional<qint64>(group->id()) : std::nullopt;
  // A changed record of the same group keeps the watch on its counts; only another id, or none,
  // replaces it.
  if (id == _countedGroup) return;
  _countsWatch->unwatchAll();
  _countedGroup = id;
  if (group)
    _countsWatch->watch<AsyncValue<GroupCounts>>(countsProviderFor(*group),
                                                 [this](const auto&) { refresh(); });
}

void ShellStatusBar::refresh() {
  ShellStatusInputs in;
  if (_sid) {
    in.server = _targetWatch->read(serverConfigProvider(*_sid));
    in.sync = _targetWatch->read(serverSyncStatusProvider(*_sid));
  }
  if (_gid) {
    const AsyncValue<std::optional<Group>> now = _targetWatch->read(groupProvider(*_gid));
    // Group and counts are filled in together, so the texts never get counts without the group
    // they belong to.
    if (const auto* g = now.valueOrNull(); g && *g) {
      in.group = **g;
      in.counts = _countsWatch->read(countsProviderFor(**g));
    }
  }
  in.placement = _watch->read(messageCounterPlacementProvider);
  in.showRead = _watch->read(groupCountersShowReadProvider);
  in.filterCount = _filterCount;
  _texts = shellStatusTexts(uiTexts(_scope), in, _watch->read(dateStampsProvider));

  QFont small = scaledSystemFont(_watch->read(textSizeProvider));
  // Scales the text size by 12/14, so 14 points become 12 and 10.5 become 9. The readable minimum
  // is applied last, since the scaling could otherwise go below it.
  small.setPointSizeF(small.pointSizeF() * 12.0 / 14.0);
  small = atLeastReadable(small);
  for (ElidedSpansLabel* label : {_server, _status, _counter, _group}) label->setFont(small);
  const WendrickTheme theme = _watch->read(wendrickThemeProvider);
  _server->setText(_texts.server.value_or(QString()));
  // An invalid QColor stands for no colour of its own; the error colour is looked up at each
  // refresh, so it follows the theme.
  _status->setText(_texts.status.value_or(QString()),
                   _texts.statusIsError ? errorColour() : QColor());
  _counter->setText(_texts.counter.value_or(QString()));
  if (_texts.hasGroupText())
    _group->setSpans(
        shell_status_bar_detail::spansOf(_texts.groupCounters, theme, _texts.groupName));
  else
    _group->setSpans({});
  // New texts or a new font change the widths without any resize event, so the labels are placed
  // here too.
  place();
}

void ShellStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The texts don't depend on the width, so a resize needs only new positions.
  place();
}

void ShellStatusBar::place() {
  using namespace shell_status_bar_detail;
  const int w = width();
  const int h = height();
  int left = kMargin;
  int right = w - kMargin;
  auto put = [h](ElidedSpansLabel* label, int x, int width) {
    // A label with no spans or no room is hidden, and the width is floored at 0 because the status
    // text can come out negative in a narrow window.
    label->setVisible(width > 0 && !label->spans().isEmpty());
    label->setGeometry(x, 0, std::max(0, width), h);
  };
  // At the left, the server text up to 0.3 W.
  const int serverWidth =
      _server->spans().isEmpty() ? 0 : std::min(_server->fullWidth(), int(0.3 * w));
  put(_server, left, serverWidth);
  left += serverWidth;
  // At the right, up to 0.6 W: the counter, a 16 gap, the group text.
  const bool hasCounter = !_counter->spans().isEmpty();
  const bool hasGroup = !_group->spans().isEmpty();
  const int block = int(0.6 * w);
  const int counterWidth = hasCounter ? std::min(_counter->fullWidth(), block) : 0;
  const int gap = hasCounter && hasGroup ? kCounterGap : 0;
  // The counter is served first and the group text gets what is left. The inner max keeps the
  // upper bound from falling below 0, which std::clamp doesn't allow.
  const int groupWidth =
      hasGroup ? std::clamp(_group->fullWidth(), 0, std::max(0, block - counterWidth - gap)) : 0;
  const int blockWidth = counterWidth + gap + groupWidth;
  // With w = 1000, a server text of 200, a counter of 80 and a group text of 700, the block is 600
  // and the group gets 600 - 80 - 16 = 504. The block then starts at 988 - 600 = 388, and the
  // status text runs from 224 for 388 - 224 - 12 = 152.
  const int blockLeft = right - blockWidth;
  put(_counter, blockLeft, counterWidth);
  put(_group, blockLeft + counterWidth + gap, groupWidth);
  // Between them, after a 12 gap, the status text.
  const int statusLeft = left + kStatusGap;
  // With nothing in the right block, blockLeft equals right and the second gap is dropped, so the
  // status text reaches the margin.
  put(_status, statusLeft, blockLeft - statusLeft - (blockWidth > 0 ? kStatusGap : 0));
}

}  // namespace lw
