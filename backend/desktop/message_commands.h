// The message commands, listed once: what acts on the selected message or messages, as the
// Message menu and the message row's context menu both list it. Each row of the table gives
//   id           the command (its catalogue text is shellActionLabel's, its key the binding
//                table's: the menu bar shows its chord, the context menu its key hint);
//   enabled when the reader's status in which it may run;
//   one message  whether a multi-selection of two or more leaves it out;
//   places       its section in the Message menu and in the context menu (sections are set
//                apart by dividers) and, in the context menu, whether it sits in "Reply…".
// Both menus are built from the table in its order (shellMenus, contextMenuEntries), and the
// enabled set reads its rules from it (enabledShellActions). Every message command is withheld
// while the docked composer is in front.
#pragma once

#include <span>

#include "backend/desktop/shell_actions.h"
#include "backend/reader/reader_types.h"

namespace lw {

struct MessageCommand {
  ShellAction id;
  bool (*enabledWhen)(const ReaderPaneStatus& status);
  bool oneMessage;
  int menuSection;
  int contextSection;
  bool inReplyMore;
};

// The sixteen rows in the order both menus list them.
std::span<const MessageCommand> messageCommands();
// The row of a message command, or none for another action.
const MessageCommand* messageCommand(ShellAction action);

}  // namespace lw
