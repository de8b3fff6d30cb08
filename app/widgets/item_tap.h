// A tap on a list row, as this desktop has it: one click, or Enter (and the desktop's own
// activation where it opens rows on a single click). A double click taps once: its first click
// has tapped already, and the activation the second click brings is dropped.
//
//   connectTap(_list, this, [this](const QModelIndex& index) { open(index.row()); });
//
// `skip` (optional) is asked first for a click: true leaves it alone (a click that the row's own
// button took, as an arrow that folds the row). Such a delegate takes the release as well, so
// that a desktop activating on a single click does not open the row either.
#pragma once

#include <QModelIndex>
#include <functional>

class QAbstractItemView;
class QObject;

namespace lw {

void connectTap(QAbstractItemView* view, QObject* context,
                std::function<void(const QModelIndex&)> tap,
                std::function<bool(const QModelIndex&)> skip = {});

}  // namespace lw
