/*
 * Supplies the rows that settings sections are put together from, and the context through which
 * they reach the router. A section is a column with its header on top. Most add functions start a
 * row with newRow(), which marks it with a property, and put the control inside; rowOf() later
 * climbs from the control to that mark, so a caller keeps just the control and can still disable,
 * hide or re-caption the whole row. Locations and notices go out through callbacks, which are
 * skipped when empty, and setting writes run as detached tasks.
 */
#include "app/screens/settings/settings_section.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/navigation/router.h"
#include "app/screens/settings/setting_fields.h"
#include "app/theme/app_look.h"
#include "app/widgets/app_icons.h"
#include "app/widgets/editor_page_header.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/theme/theme_providers.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace settings_section_detail {

// Links secondLine(), which gives the label this name, with setSubtitle(), which finds it again by
// the name.
constexpr const char* kSubtitleName = "settingsRowSubtitle";

QLabel* secondLine(const QString& text, QWidget* row) {
  auto* label = new QLabel(text, row);
  label->setObjectName(QString::fromLatin1(kSubtitleName));
  label->setFont(atLeastReadable(label->font()));
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setWordWrap(true);
  return label;
}

}  // namespace settings_section_detail
}  // namespace

using namespace settings_section_detail;

// The callbacks capture nothing: each looks the router up from the widget it is called with, and
// does nothing where there is none.
SettingsContext programSettingsContext(ProviderContainer& scope) {
  SettingsContext context;
  context.scope = &scope;
  context.open = [](QWidget* from, const QString& location) {
    if (Router* router = Router::of(from))
      detach(router->push(location), QStringLiteral("settings open ") + location);
  };
  context.go = [](QWidget* from, const QString& location) {
    if (Router* router = Router::of(from)) router->go(location);
  };
  return context;
}

EditorPageHeader* settingsAppBar(const QString& title, QWidget* parent) {
  auto* bar = new EditorPageHeader(title, parent);
  bar->setObjectName(QStringLiteral("settingsAppBar"));
  bar->titleLabel()->setObjectName(QStringLiteral("settingsScreenTitle"));
  return bar;
}

SettingsLinkRow::SettingsLinkRow(const QString& title, const QString& subtitle, QWidget* parent)
    : QCommandLinkButton(title, subtitle, parent) {
  // Enter in a field of the settings window must never press a row.
  setAutoDefault(false);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
}

// Gives the height the button's own size lacks: the lines wrapped one by one, less the whole text
// wrapped as one paragraph. With 15 px lines, two short lines measure 30 against 15, so 15 is
// added.
int SettingsLinkRow::extraLinesHeight(int width) const {
  const QString text = description();
  if (!text.contains(u'\n')) return 0;
  // The command link lays its description out as one paragraph, where a line break is no break;
  // it draws it with the breaks. The difference is what the row must add.
  QFont font = this->font();
  font.setPointSizeF(9.0);
  // What the icon and the fixed amounts leave for text: a width of 300 with a 20 px icon gives 300
  // - 20 - 17 = 263. The floor of 1 keeps the line width positive in a very narrow row.
  const int lineWidth = std::max(1, width - icon().actualSize(iconSize()).width() - 7 - 6 - 4);
  const auto height = [&](const QString& paragraph) {
    QTextLayout layout(paragraph, font);
    qreal total = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(lineWidth);
      line.setPosition(QPointF(0, total));
      total += line.height();
    }
    layout.endLayout();
    return total;
  };
  qreal lines = 0;
  for (const QString& paragraph : text.split(u'\n')) lines += height(paragraph);
  // Rounded up so that a fraction of a pixel is not cut off: 15.2 becomes 16. The result is never
  // negative, so a row does not get smaller than the button asks for.
  return std::max(0, int(std::ceil(lines - height(text))));
}

// Measures the extra at the hinted width; heightForWidth() does the same for a width the layout
// proposes.
QSize SettingsLinkRow::sizeHint() const {
  QSize size = QCommandLinkButton::sizeHint();
  size.setHeight(size.height() + extraLinesHeight(size.width()));
  return size;
}

int SettingsLinkRow::heightForWidth(int width) const {
  return QCommandLinkButton::heightForWidth(width) + extraLinesHeight(width);
}

void SettingsLinkRow::setSubtitle(const QString& subtitle) {
  setDescription(subtitle);
  setAccessibleDescription(subtitle);
}

// Enter, also the keypad's, presses the row that has the focus, which auto-default being off would
// otherwise prevent. Returning without ignoring the event keeps it from reaching the window's
// default button.
void SettingsLinkRow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QCommandLinkButton::keyPressEvent(event);
}

// `context.scope` must not be null, as the initialisers already dereference it. The texts are
// those of the language at construction; a new language needs a new section.
SettingsSection::SettingsSection(const SettingsContext& context, const QString& objectName,
                                 const QString& title, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _watch(new WidgetWatch(this, *context.scope)),
      _texts(&uiTexts(*context.scope)),
      _title(title) {
  setObjectName(objectName);
  _rows = new QVBoxLayout(this);
  _rows->setContentsMargins(12, 4, 12, 8);
  _rows->setSpacing(6);
  _header = new SectionHeader(title, context.scope->read(wendrickThemeProvider), this);
  _rows->addWidget(_header);
}

PrefsStore& SettingsSection::prefs() const {
  return *_context.scope->read(prefsProvider);
}

// The caller gets no result and nothing to wait for.
void SettingsSection::write(QCoro::Task<> task) {
  detach(std::move(task), QStringLiteral("settings write"));
}

// The row is named after the key plus "Row", which leaves the plain key to the control: "x" sits
// in "xRow". Its layout has to stay a QVBoxLayout, because setSubtitle() and addLine() cast to
// that type.
QWidget* SettingsSection::newRow(const QString& key) {
  auto* row = new QWidget(this);
  row->setObjectName(key + QStringLiteral("Row"));
  row->setProperty("settingsRow", true);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  _rows->addWidget(row);
  return row;
}

// A control outside any marked row is returned itself, so the callers then act on it alone.
QWidget* SettingsSection::rowOf(QWidget* control) {
  for (QWidget* w = control; w; w = w->parentWidget()) {
    if (w->property("settingsRow").toBool()) return w;
  }
  return control;
}

// Disabling the row greys its caption and second line along with the control.
void SettingsSection::setRowEnabled(QWidget* control, bool enabled) {
  rowOf(control)->setEnabled(enabled);
}

void SettingsSection::setRowVisible(QWidget* control, bool visible) {
  rowOf(control)->setVisible(visible);
}

// The control must sit in a row from newRow(). The label is made when a text first comes and is
// only hidden for no text, so a later text reuses it.
void SettingsSection::setSubtitle(QWidget* control, const std::optional<QString>& subtitle) {
  QWidget* row = rowOf(control);
  auto* label = row->findChild<QLabel*>(QString::fromLatin1(kSubtitleName));
  if (!label && subtitle) {
    label = secondLine(*subtitle, row);
    // Position 1 is where the add functions put it too: between caption and box in a choice, below
    // the first item in other rows.
    static_cast<QVBoxLayout*>(row->layout())->insertWidget(1, label);
  }
  if (label) {
    label->setText(subtitle.value_or(QString()));
    label->setVisible(subtitle.has_value());
  }
  control->setAccessibleDescription(subtitle.value_or(QString()));
}

QCheckBox* SettingsSection::addSwitch(const QString& key, const QString& title,
                                      const std::optional<QString>& subtitle) {
  QWidget* row = newRow(key);
  auto* box = new QCheckBox(title, row);
  box->setObjectName(key);
  row->layout()->addWidget(box);
  if (subtitle) {
    QLabel* second = secondLine(*subtitle, row);
    // Under the switch's text, past its indicator.
    const int indent = box->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                       box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    // With a 16 px indicator and 6 px spacing the line starts 22 px in.
    second->setContentsMargins(indent, 0, 0, 0);
    row->layout()->addWidget(second);
    box->setAccessibleDescription(*subtitle);
  }
  return box;
}

QComboBox* SettingsSection::addChoice(const QString& key, const QString& title,
                                      const std::optional<QString>& subtitle,
                                      const QStringList& items) {
  QWidget* row = newRow(key);
  auto* caption = new QLabel(title, row);
  caption->setObjectName(QStringLiteral("settingsRowTitle"));
  caption->setWordWrap(true);
  row->layout()->addWidget(caption);
  if (subtitle) row->layout()->addWidget(secondLine(*subtitle, row));
  auto* box = new QComboBox(row);
  box->setObjectName(key);
  // Filling the box selects its first item. That happens before the caller can connect to it, so
  // no change is reported for it.
  box->addItems(items);
  // The width hint does not follow the longest item, so a long entry cannot force the column
  // wider; the expanding policy still lets the box fill the row.
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  box->setAccessibleName(title);
  if (subtitle) box->setAccessibleDescription(*subtitle);
  caption->setBuddy(box);
  row->layout()->addWidget(box);
  return box;
}

SettingsLinkRow* SettingsSection::addLink(const QString& key, const QString& iconName,
                                          const QString& title, const QString& subtitle,
                                          const QString& location) {
  QWidget* row = newRow(key);
  auto* link = new SettingsLinkRow(title, subtitle, row);
  link->setObjectName(key);
  // Without the icon the row keeps the arrow of a command link.
  if (!iconName.isEmpty()) link->setIcon(themeIcon(iconName, link->icon()));
  row->layout()->addWidget(link);
  // An empty location leaves the click unconnected, for a caller that connects the returned link
  // itself.
  if (!location.isEmpty())
    connect(link, &QAbstractButton::clicked, this, [this, location] { open(location); });
  return link;
}

// The field needs its object name before this call, because the row takes its key from it. The row
// then owns the field.
void SettingsSection::addField(SettingField* field) {
  QWidget* row = newRow(field->objectName());
  field->setParent(row);
  row->layout()->addWidget(field);
}

QHBoxLayout* SettingsSection::addLine(const QString& key, const QString& title,
                                      const std::optional<QString>& subtitle) {
  QWidget* row = newRow(key);
  auto* line = new QHBoxLayout;
  line->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel(title, row);
  caption->setObjectName(QStringLiteral("settingsRowTitle"));
  caption->setWordWrap(true);
  line->addWidget(caption, 1);
  // Attached to the row before it is returned, so widgets the caller adds become children of the
  // row and rowOf() finds it from them. They stand at the right, as the caption takes the spare
  // width.
  static_cast<QVBoxLayout*>(row->layout())->addLayout(line);
  if (subtitle) row->layout()->addWidget(secondLine(*subtitle, row));
  return line;
}

// Takes ownership but sets no mark, so rowOf() does not stop at this widget unless the caller has
// marked it.
void SettingsSection::addRow(QWidget* row) {
  row->setParent(this);
  _rows->addWidget(row);
}

void SettingsSection::open(const QString& location) {
  if (_context.open) _context.open(this, location);
}

void SettingsSection::go(const QString& location) {
  if (_context.go) _context.go(this, location);
}

void SettingsSection::notice(const QString& text) {
  // The sink is read anew for each notice; an empty one drops the text.
  if (const NoticeSink sink = scope().read(noticeProvider)) sink(this, text);
}

}  // namespace lw
