/*
 * Turns a group's counts and the size of a multi-selection into localized text in three widgets.
 * Each keeps its last input next to a pointer to the texts, so that a new language or one changed
 * value can rebuild the display from stored state. For the bar and the title, messageCounterText
 * and headerCounterLine decide both wording and visibility: an empty optional hides the line. The
 * selection summary pairs its buttons with the text getters that label them and passes clicks on
 * as signals.
 */
#include "app/screens/reader/message_counter_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

// The texts are held by address, so they must outlive the bar or be replaced through setTexts
// first. It starts hidden because no counts have arrived yet.
MessageCounterBar::MessageCounterBar(const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _texts(&texts), _label(new QLabel(this)) {
  setObjectName(QStringLiteral("message-counter-bar"));
  setFixedHeight(24);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  _label->setObjectName(QStringLiteral("message-counter-text"));
  _label->setFont(atLeastReadable(font()));
  _label->setTextFormat(Qt::PlainText);
  row->addWidget(_label);
  setVisible(false);
}

void MessageCounterBar::setTexts(const AppLocalizations& texts) {
  _texts = &texts;
  setCounts(_counts);
}

// One optional drives all three properties, so a hidden bar also loses its label text and
// accessible name instead of keeping stale numbers.
void MessageCounterBar::setCounts(const AsyncValue<GroupCounts>& counts) {
  _counts = counts;
  const std::optional<QString> text = messageCounterText(*_texts, counts);
  _label->setText(text.value_or(QString()));
  setAccessibleName(text.value_or(QString()));
  setVisible(text.has_value());
}

// Asks isHidden, not isVisible: the latter is also false while a parent window has not been shown,
// and the text would then look empty although counts are there.
QString MessageCounterBar::text() const {
  return isHidden() ? QString() : _label->text();
}

HeaderCounterTitle::HeaderCounterTitle(const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _texts(&texts), _name(new QLabel(this)), _counter(new QLabel(this)) {
  setObjectName(QStringLiteral("header-counter-title"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Plain text keeps a name containing angle brackets from being drawn as markup, which a label's
  // automatic format could do.
  _name->setTextFormat(Qt::PlainText);
  _counter->setTextFormat(Qt::PlainText);
  _counter->setObjectName(QStringLiteral("header-counter-line"));
  _counter->setFont(atLeastReadable(font()));
  _counter->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(_name);
  column->addWidget(_counter);
  refresh();
}

void HeaderCounterTitle::setName(const QString& name) {
  _name->setText(name);
  refresh();
}
void HeaderCounterTitle::setCounts(const AsyncValue<GroupCounts>& counts) {
  _counts = counts;
  refresh();
}
void HeaderCounterTitle::setPosition(std::optional<MessagePosition> position) {
  _position = position;
  refresh();
}
void HeaderCounterTitle::setShowRead(bool showRead) {
  _showRead = showRead;
  refresh();
}
void HeaderCounterTitle::setTexts(const AppLocalizations& texts) {
  _texts = &texts;
  refresh();
}
QString HeaderCounterTitle::name() const {
  return _name->text();
}
QString HeaderCounterTitle::counterLine() const {
  return _counter->isHidden() ? QString() : _counter->text();
}

// Every setter ends here, because the line depends on counts, position, setting and texts together
// and the accessible name joins it to the group name. Name A with line B is announced as "A, B",
// without a line as "A".
void HeaderCounterTitle::refresh() {
  const std::optional<QString> line = headerCounterLine(*_texts, _counts, _position, _showRead);
  _counter->setText(line.value_or(QString()));
  _counter->setVisible(line.has_value());
  setAccessibleName(line ? _name->text() + QStringLiteral(", ") + *line : _name->text());
}

MultiSelectionSummary::MultiSelectionSummary(const AppLocalizations& texts, QWidget* parent)
    : QWidget(parent), _texts(&texts), _title(new QLabel(this)), _unread(new QLabel(this)) {
  setObjectName(QStringLiteral("multi-selection-summary"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* inner = new QWidget(scroll);
  inner->setBackgroundRole(QPalette::Base);
  inner->setAutoFillBackground(true);
  scroll->setWidget(inner);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(0);
  // This stretch and the one at the end share the spare height, which centres the block; when
  // there is none, the scroll area takes over.
  column->addStretch();
  _title->setObjectName(QStringLiteral("multi-selection-title"));
  QFont big = font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  _title->setFont(big);
  _title->setAlignment(Qt::AlignCenter);
  _unread->setAlignment(Qt::AlignCenter);
  _unread->setObjectName(QStringLiteral("multi-selection-unread"));
  column->addWidget(_title);
  column->addSpacing(4);
  column->addWidget(_unread);
  column->addSpacing(20);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch();
  // Creates a button without text and records it with its getter, so setTexts can label it now and
  // relabel it after a language change. The bool that clicked carries is dropped, as the connected
  // signals take no argument.
  auto button = [&](QString (AppLocalizations::*text)() const, const char* key, QIcon icon,
                    auto signal) {
    auto* b = new QPushButton(icon, QString(), inner);
    b->setObjectName(QString::fromLatin1(key));
    connect(b, &QPushButton::clicked, this, signal);
    buttons->addWidget(b);
    _buttons.append({b, text});
    return b;
  };
  button(&AppLocalizations::messagesMarkRead, "multi-mark-read", appIcon(AppIcon::mail),
         &MultiSelectionSummary::markReadRequested);
  button(&AppLocalizations::messagesMarkUnread, "multi-mark-unread", appIcon(AppIcon::mail),
         &MultiSelectionSummary::markUnreadRequested);
  button(&AppLocalizations::actionStarToggle, "multi-star", QIcon(),
         &MultiSelectionSummary::toggleStarRequested);
  button(&AppLocalizations::commonDelete, "multi-delete", appIcon(AppIcon::remove),
         &MultiSelectionSummary::deleteRequested);
  buttons->addStretch();
  column->addLayout(buttons);
  column->addSpacing(12);
  auto* clear = new QPushButton(QString(), inner);
  clear->setObjectName(QStringLiteral("multi-clear"));
  clear->setFlat(true);
  connect(clear, &QPushButton::clicked, this, &MultiSelectionSummary::clearRequested);
  _buttons.append({clear, &AppLocalizations::multiSelectionClear});
  column->addWidget(clear, 0, Qt::AlignHCenter);
  column->addStretch();
  // Comes last: it labels the recorded buttons, so one appended later would stay blank until the
  // next call.
  setTexts(texts);
}

void MultiSelectionSummary::setTexts(const AppLocalizations& texts) {
  _texts = &texts;
  for (const auto& [button, text] : _buttons) {
    button->setText((_texts->*text)());
    // The clear button is named by its text alone.
    if (button->objectName() != u"multi-clear") button->setAccessibleName((_texts->*text)());
  }
  setCounts(_count, _unreadCount);
}

// The unread line shows only above zero: 5 marked with 0 unread leaves just the title.
void MultiSelectionSummary::setCounts(int count, int unread) {
  _count = count;
  _unreadCount = unread;
  _title->setText(_texts->multiSelectionTitle(count));
  _unread->setText(_texts->multiSelectionUnread(unread));
  _unread->setVisible(unread > 0);
  setAccessibleName(_title->text());
}

}  // namespace lw
