// How this program names itself on the wire.
#pragma once

#include <QString>

namespace lw {

// "LarkwingZireze/0.1.20+102 (<platform>)": the PID and tearline of composed FTN mail and robot
// replies, and the start of the binkp version text. The platform is the running system's name.
QString wireUserAgent();
// "LarkwingZireze 0.1.20+102": the ident that ends every Via line.
QString wireViaIdent();
// "LarkwingZireze": the binkp system name.
QString wireSystemName();

}  // namespace lw
