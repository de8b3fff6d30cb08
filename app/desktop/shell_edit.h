// The Edit menu's commands: cut, copy, paste and select all go to the text control that holds the
// keyboard focus; the two find commands open the find bar of the active composer. And the marker
// a composer puts on its root widget, through which the search command finds the composer around
// the focused control.
#pragma once

#include <QObject>

#include "backend/compose/compose_find.h"
#include "backend/desktop/shell_actions.h"

class QWidget;

namespace lw {

// Marks its parent widget as a composer that handles ComposeFindIntent (opens its find bar).
class ComposeFindScope : public QObject {
  Q_OBJECT

 public:
  ComposeFindScope(QWidget* composer, ComposeFindOpener opener);

  void open(bool replace) const;
  // The scope of the nearest composer around `context` (none allowed), or none.
  static const ComposeFindScope* around(const QWidget* context);

 private:
  ComposeFindOpener _opener;
};

// Runs an Edit command. With the focus in a text control, cut, copy, paste and select all act on
// it (cut and paste only where it is editable); elsewhere they do nothing. The find commands open
// the active composer's find bar (for find and replace with replaceInDraft); nothing happens
// without an active composer.
void runShellEdit(ShellEditKind kind);

// When the focused control lies inside a composer, opens that composer's find bar and returns
// true; otherwise false.
bool findInComposerIfFocused();

}  // namespace lw
