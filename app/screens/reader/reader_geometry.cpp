/*
 * Works out the default width of a message list's date column from sample dates, and records on
 * widgets whether the pane around them is shown. The measured text width is remembered under a
 * key, while the limits that depend on the list's width are applied at every call. Pane visibility
 * is a dynamic property that a view finds by walking up its parents.
 */
#include "app/screens/reader/reader_geometry.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QVariant>
#include <QWidget>

#include "app/theme/text_styles.h"
#include "backend/locale/date_stamps.h"
#include "backend/reader/message_column_layout.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace {
namespace reader_geometry_detail {

constexpr const char* kVisibleProperty = "larkwingPaneVisible";

}  // namespace reader_geometry_detail
}  // namespace

double dateColumnDefaultWidth(const std::function<QString(const QDateTime&)>& dateText,
                              const QString& formatterKey, ListLook look, double listWidth,
                              double textSize, const QFont& ambient) {
  // The list width is left out because the remembered value is the unclamped one: resizing a list
  // measures nothing again.
  const QString key =
      QStringList{QStringLiteral("date"), formatterKey,          QString::number(textSize),
                  enumName(look),         QStringLiteral("100"), ambient.family()}
          .join(QLatin1Char('|'));
  DateWidthMemo& memo = dateWidthMemo();
  std::optional<double> measured = memo.lookup(key);
  if (!measured) {
    // A text size of 16 is measured in the monospace font at 12.
    QFont font = monospaceFont(textSize - 4);
    const QFontMetricsF fm(font);
    double widest = 0;
    for (int month = 1; month <= 12; ++month) {
      const QDateTime when(QDate(2026, month, 28), QTime(23, 59, 59), Qt::LocalTime);
      const QString text = dateText ? dateText(when) : when.toString(Qt::ISODate);
      widest = std::max(widest, fm.horizontalAdvance(text));
    }
    memo.store(key, widest);
    measured = widest;
  }
  return clampedDateColumnWidth(*measured, listWidth);
}

std::function<QString(const QDateTime&)> messageDateText(const DateStamps& stamps) {
  return [stamps](const QDateTime& when) { return stamps.message(when); };
}

MessageColumnsSpec withDefaultDateWidth(const MessageColumnsSpec& spec, const DateStamps& stamps,
                                        ListLook look, double listWidth, double textSize) {
  if (spec.widths().contains(MessageColumn::date)) return spec;
  return spec.withWidth(MessageColumn::date,
                        dateColumnDefaultWidth(messageDateText(stamps), stamps.key(), look,
                                               listWidth, textSize, QApplication::font()));
}

void PaneVisibility::set(QWidget* pane, bool visible) {
  if (!pane) return;
  pane->setProperty(reader_geometry_detail::kVisibleProperty, visible);
  // Keys must not keep going to a view inside a pane that is no longer shown.
  if (!visible && pane->isAncestorOf(QApplication::focusWidget())) pane->window()->setFocus();
}

bool PaneVisibility::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(reader_geometry_detail::kVisibleProperty);
    // The nearest flag decides, even when a pane further out carries the opposite one.
    if (v.isValid()) return v.toBool();
  }
  return true;
}

}  // namespace lw
