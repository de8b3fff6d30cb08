// How this program names itself on the wire.
#pragma once

#include <QString>

namespace lw {

// The program's version and build: the only place that states them. The about screen, the
// update check and the backup archive read them from here; every fixed identity form below is
// built from them.
inline constexpr const char* kAppVersion = "0.1.20";
inline constexpr int kAppBuild = 102;
QString appVersion();  // "0.1.20"

// "LarkwingZireze/0.1.20+102 (Linux)" on this build ("(Windows)" on Windows): how the program
// identifies itself in protocols and outgoing messages.
QString appWireIdent();

// The same text as appWireIdent, under its older name.
// "LarkwingZireze/0.1.20+102 (<platform>)": the PID and tearline of composed FTN mail and robot
// replies, and the start of the binkp version text. The platform is the running system's name.
QString wireUserAgent();
// "LarkwingZireze 0.1.20+102": the ident that ends every Via line.
QString wireViaIdent();
// "LarkwingZireze": the binkp system name.
QString wireSystemName();

}  // namespace lw
