// Picks one group of a server that messages can be written to (echo and netmail groups, hidden
// ones too), for posting into another group, forwarding to a group or replying in one. The
// list follows the server's groups while the dialog is open.
#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

#include "core/model/records.h"

class QListWidget;

namespace lw {

class ProviderContainer;
class WidgetWatch;

class GroupPickerDialog : public QDialog {
  Q_OBJECT

 public:
  GroupPickerDialog(ProviderContainer& scope, qint64 serverId, const QString& title,
                    QWidget* parent = nullptr);
  QListWidget* list() const { return _list; }
  // The chosen group once accepted.
  const std::optional<Group>& chosen() const { return _chosen; }

  // Shows the dialog; the chosen group, or none when dismissed.
  static QCoro::Task<std::optional<Group>> pick(QWidget* parent, ProviderContainer& scope,
                                                qint64 serverId, QString title);

 private:
  void showGroups(const QList<Group>& groups);
  // Closes with the option of `row`; nothing for a row that is none.
  void choose(int row);

  WidgetWatch* _watch;
  QListWidget* _list;
  QList<Group> _options;
  std::optional<Group> _chosen;
};

}  // namespace lw
