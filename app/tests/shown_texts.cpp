/*
 * Walks the object tree under a widget, gathers its non-empty texts into one map, and compares two
 * such maps. shownTexts recurses through the children, building a path as it goes, and hands the
 * model of an item view to putRows, which adds the row texts under the view's path.
 * textDifferences reads nothing from widgets, so it also works on maps kept from screens that are
 * gone.
 */
#include "app/tests/shown_texts.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLatin1String>
#include <QLineEdit>
#include <QWidget>
#include <functional>

namespace lw::testing {

namespace {
namespace shown_texts_detail {

// The roles a row's texts are read from: Qt's own and the first custom ones.
bool textRole(int role) {
  // The upper bound must stay the same as that of the loop in putRows; with Qt::UserRole at 256 it
  // lets in the custom roles 256 to 555.
  return role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::StatusTipRole ||
         role == Qt::WhatsThisRole || role == Qt::AccessibleTextRole ||
         role == Qt::AccessibleDescriptionRole ||
         (role >= Qt::UserRole && role < Qt::UserRole + 300);
}

// Reads the first column of the top-level rows; the children of a tree's rows are not visited.
void putRows(QMap<QString, QString>& texts, const QString& at, const QAbstractItemModel& model) {
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row, 0);
    for (int role = 0; role < Qt::UserRole + 300; ++role) {
      if (!textRole(role)) continue;
      const QVariant value = model.data(index, role);
      // Without this check a number or a date would be turned into text by toString() and counted
      // as shown.
      if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QStringList)
        continue;
      const QString text = value.typeId() == QMetaType::QStringList
                               ? value.toStringList().join(QLatin1Char('\n'))
                               : value.toString();
      // The tool tip (role 3) of row 2 is stored under the view's path followed by "@2:3".
      if (!text.isEmpty())
        texts.insert(
            QStringLiteral("%1@%2:%3").arg(at, QString::number(row), QString::number(role)), text);
    }
  }
}

}  // namespace shown_texts_detail
}  // namespace

QMap<QString, QString> shownTexts(QWidget* root) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QMap<QString, QString> texts;
  std::function<void(QObject*, const QString&)> walk = [&](QObject* o, const QString& at) {
    const auto put = [&](const char* what, const QString& value) {
      if (!value.isEmpty()) texts.insert(at + u'|' + QLatin1String(what), value);
    };
    if (auto* w = qobject_cast<QWidget*>(o)) {
      put("name", w->accessibleName());
      put("description", w->accessibleDescription());
      put("tip", w->toolTip());
      put("title", w->windowTitle());
    }
    if (auto* label = qobject_cast<QLabel*>(o)) put("text", label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(o)) put("text", button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(o)) put("placeholder", edit->placeholderText());
    if (auto* action = qobject_cast<QAction*>(o)) {
      put("text", action->text());
      // An action without a tool tip of its own reports one made from its text, so this key can be
      // present even when none was set.
      put("tip", action->toolTip());
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(o); view && view->model())
      shown_texts_detail::putRows(texts, at, *view->model());
    // Numbers start at 0 for each name: two unnamed labels become QLabel#0 and QLabel#1, whatever
    // other siblings stand between them.
    QMap<QString, int> seen;
    for (QObject* child : o->children()) {
      const QString name = child->objectName().isEmpty()
                               ? QString::fromLatin1(child->metaObject()->className())
                               : child->objectName();
      walk(child, at + u'/' + name + u'#' + QString::number(seen[name]++));
    }
  };
  walk(root, QStringLiteral("screen"));
  return texts;
}

QString textDifferences(const QMap<QString, QString>& got, const QMap<QString, QString>& want) {
  QString out;
  for (auto it = want.begin(); it != want.end(); ++it) {
    if (!got.contains(it.key()))
      out += it.key() + QStringLiteral(": missing, want \"") + it.value() + QStringLiteral("\"\n");
    else if (got.value(it.key()) != it.value())
      out += it.key() + QStringLiteral(": \"") + got.value(it.key()) +
             QStringLiteral("\", want \"") + it.value() + QStringLiteral("\"\n");
  }
  // The first pass cannot see keys that want lacks. Equal maps leave the result empty.
  for (auto it = got.begin(); it != got.end(); ++it) {
    if (!want.contains(it.key()))
      out += it.key() + QStringLiteral(": only here, \"") + it.value() + QStringLiteral("\"\n");
  }
  return out;
}

}  // namespace lw::testing
