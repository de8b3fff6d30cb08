// The header of an editor page (a settings screen, the theme editor, the editors of a server, a
// nodelist network, a group's settings, an address book entry, a template, a message's
// attributes): the page's title in bold at the left, on the window colour, and the page's
// actions (Save, Delete, Done, a menu button) at the right, in the order they are added.
//
//   auto* header = new EditorPageHeader(title, this);
//   header->addButton(_save);      // the header becomes its parent
//   column->addWidget(header);
#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace lw {

class EditorPageHeader : public QWidget {
  Q_OBJECT

 public:
  explicit EditorPageHeader(const QString& title, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return _title; }
  void setTitle(const QString& title);
  // Puts `button` at the right end of the actions row.
  void addButton(QWidget* button);
  // The row of the title and the actions (for its margins).
  QHBoxLayout* row() const { return _row; }

 private:
  QHBoxLayout* _row;
  QLabel* _title;
};

}  // namespace lw
