/*
 * Keeps a page's title and its buttons in one row; the title takes the stretch, so buttons
 * appended later gather at the right edge.
 */
#include "app/widgets/editor_page_header.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

namespace lw {

EditorPageHeader::EditorPageHeader(const QString& title, QWidget* parent)
    : QWidget(parent), _row(new QHBoxLayout(this)), _title(new QLabel(title, this)) {
  // Without this the parent's background would show through.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  QFont heading = _title->font();
  heading.setBold(true);
  _title->setFont(heading);
  _row->addWidget(_title, 1);
}

void EditorPageHeader::setTitle(const QString& title) {
  _title->setText(title);
}

void EditorPageHeader::addButton(QWidget* button) {
  _row->addWidget(button);
}

}  // namespace lw
