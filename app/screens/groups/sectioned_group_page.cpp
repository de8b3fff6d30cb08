/*
 * Keeps a scrolling list of rows in step with the servers and their groups. Every published change
 * updates the kept data and asks for a build; a zero timer then runs rebuildNow(), which makes an
 * empty body, lets the subclass fill it in build() and swaps it into the scroll area. The row
 * helpers append to the layout of the body under construction and chain the tab order through
 * _lastFocusable, so they belong inside build(), with finishBody() as the last call. Scroll
 * position and focus are carried over from the old body.
 */
#include "app/screens/groups/sectioned_group_page.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/theme/app_look.h"
#include "backend/groups/group_providers.h"

namespace lw {

SectionedGroupPage::SectionedGroupPage(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent),
      _scope(&scope),
      _watch(new WidgetWatch(this, scope)),
      _texts(&uiTexts(scope)),
      _title(new QLabel(this)),
      _banner(new QLabel(this)),
      _scroll(new QScrollArea(this)) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("groupPageHeader"));
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Window);
  auto* headerLayout = new QHBoxLayout(header);
  _title->setObjectName(QStringLiteral("groupPageTitle"));
  QFont heading = _title->font();
  heading.setBold(true);
  _title->setFont(heading);
  headerLayout->addWidget(_title, 1);
  layout->addWidget(header);

  _banner->setObjectName(QStringLiteral("groupPageBanner"));
  _banner->setWordWrap(true);
  _banner->setMargin(QFontMetrics(font()).height() / 2);
  _banner->setAutoFillBackground(true);
  _banner->hide();
  layout->addWidget(_banner);

  _scroll->setObjectName(QStringLiteral("groupPageScroll"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  layout->addWidget(_scroll, 1);
  // A watch of its own, so that followGroups() can drop the group subscriptions without ending the
  // one to the servers.
  _groupsWatch = new WidgetWatch(this, scope);
}

void SectionedGroupPage::followServerGroups(
    std::function<QList<Group>(const QList<Group>&)> rowsOf) {
  // Stored before anything is followed, because the group callbacks call it.
  _rowsOf = std::move(rowsOf);
  watch().follow<AsyncValue<QList<ServerConfig>>>(
      serversProvider, [this](const AsyncValue<QList<ServerConfig>>& servers) {
        // While the servers are loading or have failed without a value, the last known list stays.
        if (const auto* list = servers.valueOrNull()) _servers = *list;
        followGroups();
        scheduleBuild();
      });
}

// Subscribes anew for the current servers but keeps the groups already known. When servers 1 and 2
// become 2 and 3, the groups of 1 are dropped, those of 2 stay on view and 3 has no entry until
// its groups arrive.
void SectionedGroupPage::followGroups() {
  _groupsWatch->unwatchAll();
  std::map<qint64, QList<Group>> shown;
  for (const ServerConfig& server : _servers) {
    if (auto it = _groups.find(server.id()); it != _groups.end()) shown.insert(*it);
  }
  _groups = std::move(shown);
  for (const ServerConfig& server : _servers) {
    const qint64 id = server.id();
    _groupsWatch->follow<AsyncValue<QList<Group>>>(
        groupsProvider(id), [this, id](const AsyncValue<QList<Group>>& groups) {
          if (const auto* list = groups.valueOrNull()) {
            _groups[id] = _rowsOf(*list);
            scheduleBuild();
          }
        });
  }
}

void SectionedGroupPage::setTitle(const QString& title) {
  _title->setText(title);
  setWindowTitle(title);
  _scroll->setAccessibleName(title);
}

void SectionedGroupPage::setBanner(const std::optional<QString>& text) {
  _banner->setText(text.value_or(QString()));
  _banner->setAccessibleName(text.value_or(QString()));
  _banner->setVisible(text.has_value());
}

void SectionedGroupPage::scheduleBuild() {
  if (_buildPending) return;
  _buildPending = true;
  QPointer<SectionedGroupPage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->rebuildNow();
  });
}

void SectionedGroupPage::rebuildNow() {
  // Cleared before build(), so that a change published during the build can schedule another one.
  _buildPending = false;
  // The focused control goes with the old body; the new one of the same row (its key, else its
  // place) takes the focus.
  int at = -1;
  QVariant key;
  if (_body) {
    const auto controls = _body->findChildren<QAbstractButton*>();
    for (int i = 0; i < controls.size(); ++i) {
      if (!controls[i]->hasFocus()) continue;
      at = i;
      // Heading buttons carry no key, so the variant stays invalid and their place decides.
      key = controls[i]->property(kRowKey);
    }
  }
  _body = new QWidget;
  _body->setObjectName(QStringLiteral("groupPageBody"));
  _rows = new QVBoxLayout(_body);
  _rows->setSpacing(2);
  // It points into the old body, and the tab chain must start afresh in the new one.
  _lastFocusable = nullptr;
  build();
  const int scrolled = _scroll->verticalScrollBar()->value();
  _scroll->setWidget(_body);  // deletes the old body
  // The scroll bar limits values to its range, so the new rows are laid out before the old
  // position is set.
  _rows->activate();
  _scroll->verticalScrollBar()->setValue(scrolled);
  ++_builds;
  if (at >= 0) {
    const auto controls = _body->findChildren<QAbstractButton*>();
    // With the focus on control 3, key "42", and a row added above it, place 3 now holds another
    // row; the search by key finds the right one at 4. If the key is gone, the control at the old
    // place takes the focus.
    QAbstractButton* again = at < controls.size() ? controls[at] : nullptr;
    if (key.isValid()) {
      for (QAbstractButton* c : controls) {
        if (c->property(kRowKey) == key) again = c;
      }
    }
    if (again) again->setFocus();
  }
}

QWidget* SectionedGroupPage::addHeading(const QString& text, const QList<QWidget*>& trailing) {
  auto* row = new QWidget(_body);
  row->setObjectName(QStringLiteral("sectionHeading"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, QFontMetrics(font()).height() / 2, 0, 0);
  auto* label = new QLabel(text, row);
  label->setObjectName(QStringLiteral("sectionHeadingText"));
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  layout->addWidget(label, 1);
  // The controls may come without a parent; the heading row takes them over, and they go with the
  // body.
  for (QWidget* w : trailing) {
    w->setParent(row);
    layout->addWidget(w);
    if (_lastFocusable) setTabOrder(_lastFocusable, w);
    _lastFocusable = w;
  }
  _rows->addWidget(row);
  return row;
}

void SectionedGroupPage::addDivider() {
  auto* line = new QFrame(_body);
  line->setObjectName(QStringLiteral("sectionDivider"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  _rows->addWidget(line);
}

// Takes over the control and puts it at the end of both the body and the tab order. An empty key
// sets no property, which leaves the row to be found by its place.
QWidget* SectionedGroupPage::addRow(QAbstractButton* control,
                                    const std::optional<QString>& subtitle, const QString& key) {
  auto* row = new QWidget(_body);
  row->setObjectName(QStringLiteral("groupPageRow"));
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  control->setParent(row);
  if (!key.isEmpty()) control->setProperty(kRowKey, key);
  layout->addWidget(control);
  if (subtitle) {
    auto* second = new QLabel(*subtitle, row);
    second->setObjectName(QStringLiteral("groupPageRowSubtitle"));
    second->setFont(atLeastReadable(second->font()));
    second->setForegroundRole(QPalette::PlaceholderText);
    second->setWordWrap(true);
    // Under the control's text, past its indicator.
    const int indent = control->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                       control->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    second->setContentsMargins(indent, 0, 0, 0);
    layout->addWidget(second);
    control->setAccessibleDescription(*subtitle);
  }
  if (_lastFocusable) setTabOrder(_lastFocusable, control);
  _lastFocusable = control;
  _rows->addWidget(row);
  return row;
}

void SectionedGroupPage::finishBody() {
  // The scroll area stretches the body to its own height; without this the spare room would be
  // spread among the rows.
  _rows->addStretch(1);
}

}  // namespace lw
