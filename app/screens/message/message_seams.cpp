/*
 * Holds one shared set of hooks, created empty at first use.
 */
#include "app/screens/message/message_seams.h"

namespace lw {

MessageViewHooks& messageViewHooks() {
  static MessageViewHooks hooks;
  return hooks;
}

}  // namespace lw
